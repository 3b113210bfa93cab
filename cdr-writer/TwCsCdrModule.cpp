// The exports of libTwCsCdr.so: the framework's class information, the class objects
// of the component's three classes, and registration.
#include "cdr-writer/TwCsCdrModule.h"

#include "platform/com/ClassFactory.h"
#include "platform/framework/TwCs.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace {

// Asks the loader which file contains this very function, which gives the path of the library and
// not of the host program. A relative name is completed from the current directory. The path is
// empty when the loader has no answer.
std::string ModulePath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModulePath), &info) && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).string();
    return {};
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const platform::CLSID* clsid,
                                                                            const platform::IID* iid, void** out)
{
    // The pointers must be tested here, because the call below takes references and they are
    // dereferenced for it.
    if (!clsid || !iid || !out)
        return E_POINTER;
    return twcscdr::GetClassObject(*clsid, *iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return twcscdr::CanUnloadNow();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    try {
        return twcscdr::RegisterServer(ModulePath());
    } catch (...) {
        // Building the path can throw, and no exception may leave a C export; whatever its cause,
        // it is returned as this code.
        return E_OUTOFMEMORY;
    }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return twcscdr::UnregisterServer();
}

extern "C" __attribute__((visibility("default"))) HRESULT TwCsGetClassInfo(int32_t reserved, platform::CLSID* clsid,
                                                                           int32_t* category, int32_t* kind)
{
    return twcscdr::GetClassInfo(reserved, clsid, category, kind);
}

// The signatures are the ones the framework core and the loader bind.
static_assert(std::is_same_v<decltype(TwCsGetClassInfo), TwCsGetClassInfoFn>);
static_assert(std::is_same_v<decltype(DllGetClassObject), DllGetClassObjectFn>);
