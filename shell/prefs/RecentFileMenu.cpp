#include "shell/prefs/RecentFileMenu.h"

#include "shell/prefs/CBWRecentFileList.h"

#include <algorithm>

std::string EscapeMenuText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '&')
            out += '&';
    }
    return out;
}

void FillRecentFileMenu(const CBWRecentFileList& list, IRecentFileMenu& menu)
{
    if (!menu.HasItem(kRecentFilesPlaceholderId))
        return;
    // The menu commands reach only as many entries as the list keeps; a longer stored
    // list (read uncut) would give ids that open nothing.
    const size_t count = std::min(list.GetCount(), kRecentFileMenuEntries);
    for (size_t i = 0; i < count; ++i) {
        // Appended piece by piece: GCC 12 warns (-Wrestrict) on "literal" + std::string.
        std::string text = "&";
        text += std::to_string(i + 1);
        text += ' ';
        text += EscapeMenuText(list.GetDisplayText(i, kRecentFileMenuTextLimit));
        menu.InsertItemBefore(kRecentFilesPlaceholderId, kFirstRecentFileCommandId + static_cast<uint32_t>(i), text);
    }
    if (count > 0)
        menu.DeleteItem(kRecentFilesPlaceholderId);
}
