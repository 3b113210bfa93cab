#include "shell/stage/CStageMenu.h"

#include <functional>

namespace {

CStageMenuItem Command(uint32_t id, const char* text)
{
    CStageMenuItem item;
    item.id = id;
    item.text = text;
    return item;
}

CStageMenuItem Separator()
{
    CStageMenuItem item;
    item.separator = true;
    return item;
}

CStageMenuItem Popup(const char* text, std::vector<CStageMenuItem> items)
{
    CStageMenuItem item;
    item.text = text;
    item.items = std::move(items);
    return item;
}

// Finds the list that holds the first item with the id, and its place in it.
bool Locate(std::vector<CStageMenuItem>& items, uint32_t id, std::vector<CStageMenuItem>*& list, size_t& index)
{
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].separator && items[i].id == id && !items[i].IsPopup()) {
            list = &items;
            index = i;
            return true;
        }
        if (Locate(items[i].items, id, list, index))
            return true;
    }
    return false;
}

// The main menu: projects, editing, playing, the steps, tools and help.
CStageMenu MainMenu()
{
    CStageMenuItem recent = Command(kRecentFilesPlaceholderId, "Recent projects");
    recent.enabled = false;
    CStageMenuItem pluginHelp = Command(32886, "Effect plug-in help");
    pluginHelp.enabled = false;
    return CStageMenu({
        Popup("&Project", {Command(32771, "&New Project\tCtrl+N"), Command(32772, "&Open Project...\tCtrl+O"),
                           Separator(), recent, Separator(), Command(32773, "&Save Project\tCtrl+S"),
                           Command(32780, "Save Project &As...\tCtrl+Shift+S"), Command(32873, "Project &Manager..."),
                           Separator(), Command(57665, "E&xit")}),
        Popup("&Edit", {Command(57643, "&Undo\tCtrl+Z"), Command(57644, "&Redo\tCtrl+Y"), Separator(),
                        Command(57642, "Select &All\tCtrl+A"), Separator(), Command(32801, "&Noise Reduction..."),
                        Command(32802, "Nor&malize..."), Command(32804, "Realtime &Effect..."),
                        Command(32825, "Zoom &In\tAlt+Right"), Command(32826, "Zoom &Out\tAlt+Left")}),
        Popup("P&lay", {Command(32795, "&Play"), Command(32796, "&Stop"), Command(32820, "P&revious\tCtrl+Left"),
                        Command(32819, "&Next\tCtrl+Right")}),
        Popup("&Step", {Command(32883, "Step &1: Input and Recording"), Command(32885, "Step &2: Editing"),
                        Command(32884, "Step &3: Output"), Separator(), Command(32875, "Show &All\tCtrl+P"),
                        Separator(), Command(32937, "Master Effect (&2 ch)"),
                        Command(32938, "Master Effect (&6 ch)")}),
        Popup("&Tools", {Command(32837, "&Import Files...\tCtrl+I"), Command(32940, "Import &DV-RA1000 Project..."),
                         Separator(), Command(32782, "&Preferences...")}),
        Popup("&Help", {Command(32784, "&Help Topics\tF1"), Command(32785, "&Glossary"),
                        Command(32786, "&First User Guide"), Separator(), Command(32834, "UA-&5 Manual"),
                        Command(32836, "UA-&101 Manual"), pluginHelp, Separator(),
                        Command(32774, "&About Marovane Loomdeck...")}),
    });
}

} // namespace

CStageMenuItem* CStageMenu::Find(uint32_t id)
{
    std::vector<CStageMenuItem>* list = nullptr;
    size_t index = 0;
    return Locate(m_items, id, list, index) ? &(*list)[index] : nullptr;
}

const CStageMenuItem* CStageMenu::Find(uint32_t id) const
{
    return const_cast<CStageMenu*>(this)->Find(id);
}

std::vector<CStageMenuItem*> CStageMenu::Commands()
{
    std::vector<CStageMenuItem*> out;
    const std::function<void(std::vector<CStageMenuItem>&)> walk = [&](std::vector<CStageMenuItem>& items) {
        for (CStageMenuItem& item : items) {
            if (item.IsPopup())
                walk(item.items);
            else if (!item.separator)
                out.push_back(&item);
        }
    };
    walk(m_items);
    return out;
}

void CStageMenu::InsertItemBefore(uint32_t beforeId, uint32_t id, const std::string& text)
{
    std::vector<CStageMenuItem>* list = nullptr;
    size_t index = 0;
    if (Locate(m_items, beforeId, list, index))
        list->insert(list->begin() + static_cast<std::ptrdiff_t>(index), Command(id, text.c_str()));
}

void CStageMenu::InsertSeparatorBefore(uint32_t beforeId)
{
    std::vector<CStageMenuItem>* list = nullptr;
    size_t index = 0;
    if (Locate(m_items, beforeId, list, index))
        list->insert(list->begin() + static_cast<std::ptrdiff_t>(index), Separator());
}

void CStageMenu::DeleteItem(uint32_t id)
{
    std::vector<CStageMenuItem>* list = nullptr;
    size_t index = 0;
    if (Locate(m_items, id, list, index))
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
}

std::optional<CStageMenu> LoadStageMenu(uint32_t id)
{
    if (id == 208)
        return MainMenu();
    return std::nullopt;
}
