// The exports of libTwCdbImport.so. The server is only ever created registration-free,
// so registration is refused.
#include "framework-components/ComponentModule.h"
#include "framework-components/importer/CTwCdbFileImport.h"

#include "platform/com/ClassFactory.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const platform::CLSID* clsid,
                                                                            const platform::IID* iid, void** out)
{
    // Checked here because the call below takes both identifiers by reference, and a null one must
    // not be dereferenced.
    if (!clsid || !iid || !out)
        return E_POINTER;
    return twcdbimport::ImporterClassObject(*clsid, *iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return fwcomp::ModuleCanUnloadNow();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    // A fixed failure, so a registration tool cannot report success for a server that was never
    // registered.
    return E_FAIL;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    return E_FAIL;
}

// Stops the build if the export's signature drifts from the function type, which a lookup by name
// at run time could not notice.
static_assert(std::is_same_v<decltype(DllGetClassObject), DllGetClassObjectFn>);
