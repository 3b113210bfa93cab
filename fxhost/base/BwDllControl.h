#pragma once
// The holder of one loaded module, by absolute path only.

#include "fxhost/base/BwString.h"
#include "platform/module/Module.h"

#include <memory>

namespace fxhost {

class BW_BS_DLL_dllcontrol1 {
public:
    BW_BS_DLL_dllcontrol1() = default;
    ~BW_BS_DLL_dllcontrol1() { (void)Unload(); }
    BW_BS_DLL_dllcontrol1(const BW_BS_DLL_dllcontrol1&) = delete;
    BW_BS_DLL_dllcontrol1& operator=(const BW_BS_DLL_dllcontrol1&) = delete;

    // Frees any held module first; false when the module does not load or faults
    // while it starts.
    [[nodiscard]] bool Load(std::u16string_view path);
    // 1 when a module was freed, 0 when none was held.
    int Unload();
    [[nodiscard]] void* GetProc(std::string_view name) const;
    [[nodiscard]] const BW_WSTRING& GetModuleName() const noexcept { return m_name; }
    [[nodiscard]] bool IsLoaded() const noexcept { return m_module != nullptr; }

private:
    std::unique_ptr<platform::Module> m_module;
    BW_WSTRING m_name;
};

} // namespace fxhost
