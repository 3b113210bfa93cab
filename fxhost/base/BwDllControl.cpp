/*
 * Loads, frees and queries one module, guarding the load and the release because the module's own
 * code can run in both.
 */
#include "fxhost/base/BwDllControl.h"

#include "fxhost/base/BwFaultGuard.h"
#include "fxhost/base/BwString.h"
#include "platform/text/Utf.h"

#include <string>

namespace fxhost {

bool BW_BS_DLL_dllcontrol1::Load(std::u16string_view path)
{
    Unload();
    const std::string narrow = BwWideToFileName(path);
    std::unique_ptr<platform::Module> module;
    HRESULT hr = E_FAIL;
    if (!BwGuardedCall([&] { hr = platform::Module::Load(narrow, module); }) || FAILED(hr) || !module)
        return false;
    m_module = std::move(module);
    m_name.Assign(path);
    return true;
}

int BW_BS_DLL_dllcontrol1::Unload()
{
    if (!m_module)
        return 0;
    // Moved out first, so m_module is already null if the release faults.
    auto module = std::move(m_module);
    (void)BwGuardedCall([&] { module.reset(); });
    return 1;
}

void* BW_BS_DLL_dllcontrol1::GetProc(std::string_view name) const
{
    if (!m_module)
        return nullptr;
    // A string_view need not end in a null, which Symbol's C string requires.
    const std::string n(name);
    return m_module->Symbol(n.c_str());
}

} // namespace fxhost
