#pragma once
// A menu as the stage fills and shows it: items with a command id and a text, pop-ups
// with their items, separators, greyed and checked states. The menus of the program
// (by resource id) are described here; the main window turns one into a real menu and
// hands back the chosen command. Plain data, no UI toolkit. UI thread.

#include "shell/prefs/RecentFileMenu.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

// The place of the effect plug-in packs' help files in the help menus.
inline constexpr uint32_t kPluginHelpPlaceholderId = 32886;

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

// The menus of the program by resource id, a fresh copy each time: each top-level item
// is a sub-menu. Nothing for an id the program has no menu for. The structure comes
// from the menu description file, read on first use, the texts from the text
// catalogue by id. The file's format, one entry a line ('#' starts a comment):
//   menu <menu id> ... end        a menu (its lines are its sub-menus)
//   popup <text id> ... end       a sub-menu
//   item <command id> [<text id>] a command; its text id is the command id unless given
//   separator
[[nodiscard]] std::optional<CStageMenu> LoadStageMenu(uint32_t id);
// The description file; empty (the start) is "Text/QVLDMenu.txt" beside the program.
// Read again on the next load.
void SetStageMenuFile(std::filesystem::path file);
// Whether the text is a valid description; else the first line at fault.
[[nodiscard]] bool CheckStageMenuText(std::string_view text, int& badLine);
