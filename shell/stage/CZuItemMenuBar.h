#pragma once
// The menu bar item: which menu it shows, whether the window is active (its look) and
// whether it takes input. The menus themselves are drawn by the UI layer's menu bar.

#include "platform/ui/stage/CZuItem.h"

#include <cstdint>
#include <functional>
#include <utility>

class CZuItemMenuBar final : public platform::ui::stage::CZuItem {
public:
    [[nodiscard]] Look GetLook() const noexcept override { return Look::Custom; }
    void SetMenuID(uint32_t id) noexcept { m_menuId = id; }
    [[nodiscard]] uint32_t GetMenuID() const noexcept { return m_menuId; }
    // Rebuilds the bar from the menu: counts the builds and tells the view that draws
    // the bar.
    void CreateMenuBar()
    {
        ++m_builds;
        if (m_onBuild)
            m_onBuild();
    }
    void SetBuildNotify(std::function<void()> notify) { m_onBuild = std::move(notify); }
    [[nodiscard]] int BuildCount() const noexcept { return m_builds; }
    void SetActive(bool active) noexcept { m_active = active; }
    [[nodiscard]] bool IsActive() const noexcept { return m_active; }
    // A key for the bar's accelerators; 1 when it used the key, 0 otherwise. The bar
    // keeps no accelerators of its own yet.
    [[nodiscard]] int PreTranslateKey(int /*key*/) const noexcept { return 0; }

private:
    uint32_t m_menuId = 261;
    int m_builds = 0;
    bool m_active = true;
    std::function<void()> m_onBuild;
};
