#include "shell/prefs/RecentFileMenu.h"

#include "shell/prefs/CBWRecentFileList.h"

void FillRecentFileMenu(const CBWRecentFileList& list, IRecentFileMenu& menu)
{
    if (!menu.HasItem(kRecentFilesPlaceholderId))
        return;
    const size_t count = list.GetCount();
    for (size_t i = 0; i < count; ++i) {
        const std::string text =
            "&" + std::to_string(i + 1) + " " + list.GetDisplayText(i, kRecentFileMenuTextLimit);
        menu.InsertItemBefore(kRecentFilesPlaceholderId, kFirstRecentFileCommandId + static_cast<uint32_t>(i), text);
    }
    if (count > 0)
        menu.DeleteItem(kRecentFilesPlaceholderId);
}
