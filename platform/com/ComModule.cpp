/*
 * Loads a module, looks up its class entry point and passes class requests on to it.
 */
#include "platform/com/ComModule.h"

namespace platform {

HRESULT ComModule::Load(const std::filesystem::path& path, std::unique_ptr<ComModule>& out)
{
    out.reset();
    std::unique_ptr<Module> module;
    if (const HRESULT hr = Module::Load(path, module); FAILED(hr))
        return hr;
    auto* entry = module->Function<DllGetClassObjectFn>("DllGetClassObject");
    if (!entry)
        return E_FAIL;
    // Made only once the entry point is found, so GetClassObject can call m_entry without a check.
    out.reset(new ComModule(std::move(module), entry));
    return S_OK;
}

HRESULT ComModule::GetClassObject(const CLSID& clsid, const IID& iid, void** out) const noexcept
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return m_entry(&clsid, &iid, out);
}

} // namespace platform
