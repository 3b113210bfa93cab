#pragma once
// Fills the recent-projects place of a menu. The menu itself belongs to the UI layer;
// it is reached through this small interface.

#include <cstddef>
#include <cstdint>
#include <string>

class CBWRecentFileList;

inline constexpr uint32_t kRecentFilesPlaceholderId = 65535;
inline constexpr uint32_t kFirstRecentFileCommandId = 32787;
inline constexpr size_t kRecentFileMenuTextLimit = 30;
// The commands kFirstRecentFileCommandId onwards that open recent projects.
inline constexpr size_t kRecentFileMenuEntries = 5;

class IRecentFileMenu {
public:
    virtual ~IRecentFileMenu() = default;
    [[nodiscard]] virtual bool HasItem(uint32_t id) const = 0;
    virtual void InsertItemBefore(uint32_t beforeId, uint32_t id, const std::string& text) = 0;
    virtual void DeleteItem(uint32_t id) = 0;
};

// A name as a menu shows it: every ampersand doubled, so that none becomes a mnemonic.
[[nodiscard]] std::string EscapeMenuText(const std::string& text);

// When the menu holds the place holder: one item "&<n> <display text>" per entry with the
// ids from kFirstRecentFileCommandId, inserted before it; the place holder then goes when
// at least one entry was inserted.
void FillRecentFileMenu(const CBWRecentFileList& list, IRecentFileMenu& menu);
