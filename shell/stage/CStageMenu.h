#pragma once
// A menu as the stage fills and shows it: items with a command id and a text, pop-ups
// with their items, separators, greyed and checked states. The menus of the program
// (by resource id) are described here; the main window turns one into a real menu and
// hands back the chosen command. Plain data, no UI toolkit. UI thread.

#include "shell/prefs/RecentFileMenu.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CStageMenuItem {
    uint32_t id = 0; // 0 for a separator or a pop-up
    std::string text;
    bool separator = false;
    bool enabled = true;
    bool checked = false;
    std::vector<CStageMenuItem> items; // a pop-up's items
    [[nodiscard]] bool IsPopup() const noexcept { return !items.empty(); }
};

class CStageMenu final : public IRecentFileMenu {
public:
    CStageMenu() = default;
    explicit CStageMenu(std::vector<CStageMenuItem> items) : m_items(std::move(items)) {}

    [[nodiscard]] const std::vector<CStageMenuItem>& Items() const noexcept { return m_items; }
    [[nodiscard]] std::vector<CStageMenuItem>& Items() noexcept { return m_items; }
    // The first item with the id, searched depth first; null for none.
    [[nodiscard]] CStageMenuItem* Find(uint32_t id);
    [[nodiscard]] const CStageMenuItem* Find(uint32_t id) const;
    // Every command item (not pop-ups or separators), depth first.
    [[nodiscard]] std::vector<CStageMenuItem*> Commands();

    [[nodiscard]] bool HasItem(uint32_t id) const override { return Find(id) != nullptr; }
    // Inserts before the first item with beforeId, in that item's pop-up; nothing when
    // there is none.
    void InsertItemBefore(uint32_t beforeId, uint32_t id, const std::string& text) override;
    void InsertSeparatorBefore(uint32_t beforeId);
    // Removes the first item with the id.
    void DeleteItem(uint32_t id) override;

private:
    std::vector<CStageMenuItem> m_items;
};

// The pop-up menus of the program by resource id: each top-level item is a sub-menu.
// Nothing for an id the program has no menu for.
[[nodiscard]] std::optional<CStageMenu> LoadStageMenu(uint32_t id);
