// The module entry points of libVirAzozodOZ.so: the class objects of its two helpers.
#include "platform/framework/cdhelper/CdHelper.h"

#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"

#include <atomic>
#include <new>

namespace {

using platform::cdhelper::CreateCdTextHelper;
using platform::cdhelper::CreateDataImageHelper;

// Counts LockServer calls only; helper objects are counted separately, and DllCanUnloadNow needs
// both counts.
std::atomic<int> g_locks{0};

using CreateFn = HRESULT(platform::IUnknown*, const platform::IID&, void**) noexcept;

// One factory type serves both classes, because the create function it is given decides which
// helper CreateInstance returns.
class CHelperFactory final : public platform::ComObject<platform::IClassFactory> {
public:
    explicit CHelperFactory(CreateFn* create) noexcept : m_create(create) {}
    HRESULT CreateInstance(platform::IUnknown* outer, const platform::IID& iid, void** out) noexcept override
    {
        return m_create(outer, iid, out);
    }
    HRESULT LockServer(bool lock) noexcept override
    {
        // Each lock needs its matching unlock: any count other than zero, even a negative one,
        // makes DllCanUnloadNow answer S_FALSE.
        g_locks += lock ? 1 : -1;
        return S_OK;
    }

private:
    CreateFn* m_create;
};

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const platform::CLSID* clsid,
                                                                            const platform::IID* iid, void** out)
{
    if (!clsid || !iid || !out)
        return E_POINTER;
    *out = nullptr;
    CreateFn* create = nullptr;
    // An unknown class id is refused before anything is allocated, with the caller's pointer
    // already null.
    if (*clsid == platform::cdhelper::CLSID_CdDataImageHelper)
        create = &CreateDataImageHelper;
    else if (*clsid == platform::cdhelper::CLSID_CdTextHelper)
        create = &CreateCdTextHelper;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CHelperFactory(create);
    if (!factory)
        return E_OUTOFMEMORY;
    // The owner holds the factory during QueryInterface and lets go on return, so a refused
    // interface does not leave the factory behind.
    platform::ComPtr<CHelperFactory> owner;
    owner.Attach(factory);
    return owner->QueryInterface(*iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    // One remaining lock or one live helper is enough to keep the module loaded.
    return g_locks.load() == 0 && platform::cdhelper::LiveHelperObjects() == 0 ? S_OK : S_FALSE;
}
