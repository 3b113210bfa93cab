// The exports of libTwCsDsfFile.so: the framework's class information, the class
// objects of the class and the file object, and registration.
#include "framework-components/ComponentModule.h"
#include "framework-components/dsf-file/CTwCsDsfFile.h"

#include "platform/com/ClassFactory.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const platform::CLSID* clsid,
                                                                            const platform::IID* iid, void** out)
{
    // The two ids are dereferenced in the call below, so null has to be caught here.
    if (!clsid || !iid || !out)
        return E_POINTER;
    return twcsdsf::DsfFileClassObject(*clsid, *iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return fwcomp::ModuleCanUnloadNow();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    // No exception may cross the C interface to the caller. Anything thrown while the module path
    // is built or the entries are written is reported as E_OUTOFMEMORY.
    try {
        return twcsdsf::RegisterDsfFileServer(fwcomp::ThisModulePath());
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return twcsdsf::UnregisterDsfFileServer();
}

extern "C" __attribute__((visibility("default"))) HRESULT TwCsGetClassInfo(int32_t reserved, platform::CLSID* clsid,
                                                                           int32_t* category, int32_t* kind)
{
    return twcsdsf::DsfFileClassInfo(reserved, clsid, category, kind);
}

// Ties the exports to the shared function pointer types: since a symbol looked up by name carries
// no type, a changed parameter would otherwise go unnoticed until a call went wrong. Here it stops
// the build.
static_assert(std::is_same_v<decltype(TwCsGetClassInfo), TwCsGetClassInfoFn>);
static_assert(std::is_same_v<decltype(DllGetClassObject), DllGetClassObjectFn>);
