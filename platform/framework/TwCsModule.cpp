// The core module's entry points: the class objects of the manager, the media
// descriptor, the media list and the binary item.
#include "platform/com/ClassFactory.h"
#include "platform/framework/TwCsCore.h"
#include "platform/module/Module.h"

#include <atomic>

namespace {

using namespace platform;
using namespace platform::twcs;

// DllGetClassObject matches the class id and has Offer make a CoreFactory around the functor that
// builds that class; the factory's CreateInstance later runs the functor and asks the new object
// for the interface wanted. The four class objects share this one lock count. DllCanUnloadNow
// weighs it together with the number of live core objects, so a LockServer(true) without its
// LockServer(false) keeps the module loaded.
std::atomic<int> g_locks{0};

// The folder the manager looks for plug-in modules in: the core module's own, which
// is the program's.
std::filesystem::path CoreFolder()
{
    // The function's own address lies in this module, whichever program loaded it.
    return ModuleFolderOf(reinterpret_cast<const void*>(&CoreFolder));
}

template <class Make>
class CoreFactory final : public ComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) noexcept override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The method is noexcept, so an exception from building the object, CoreFolder included,
        // has to end here as a result code.
        try {
            return Make{}()->QueryInterface(iid, out);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT LockServer(bool lock) noexcept override
    {
        g_locks += lock ? 1 : -1;
        return S_OK;
    }
};

struct MakeManager {
    ComPtr<IUnknown> operator()() const
    {
        // The MakeCom temporary lives until the end of the full expression, so the object still
        // exists while the returned pointer is made from it.
        return ComPtr<IUnknown>(static_cast<ITwCsManager*>(MakeCom<CTwCsManager>(CoreFolder()).Get()));
    }
};
template <class T, class I>
struct MakeCore {
    ComPtr<IUnknown> operator()() const { return ComPtr<IUnknown>(static_cast<I*>(MakeCom<T>().Get())); }
};

template <class Make>
HRESULT Offer(const IID& iid, void** out) noexcept
{
    try {
        return MakeCom<CoreFactory<Make>>()->QueryInterface(iid, out);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid,
                                                                            void** out)
{
    if (!clsid || !iid || !out)
        return E_POINTER;
    *out = nullptr;
    if (*clsid == CLSID_TwCsManager)
        return Offer<MakeManager>(*iid, out);
    if (*clsid == CLSID_TwCsMedia)
        return Offer<MakeCore<CTwCsMedia, ITwCsMedia>>(*iid, out);
    if (*clsid == CLSID_TwCsMediaList)
        return Offer<MakeCore<CTwCsMediaList, ITwCsMediaList>>(*iid, out);
    if (*clsid == CLSID_TwCsBinaryItem)
        return Offer<MakeCore<CTwCsBinaryItem, ITwCsBinaryItem>>(*iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    // Either count above zero gives S_FALSE, which tells the loader to keep the module.
    return g_locks.load() == 0 && LiveCoreObjects() == 0 ? S_OK : S_FALSE;
}
