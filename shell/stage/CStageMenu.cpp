/*
 * Parses the menu description into trees of nodes that carry text ids, caches them behind a lock,
 * and builds a fresh menu from them on each load, with the texts looked up at that time. Naming
 * another file drops the cache, and the next load parses again. Inserting and deleting both locate
 * a command depth first and then change the list that holds it, so they affect only that one copy
 * of the menu. A description that fails to parse leaves no menus at all, and loads then yield
 * nothing until a file is set again.
 */
#include "shell/stage/CStageMenu.h"

#include "model/helpers/Trace.h"
#include "platform/module/Module.h"
#include "shell/common/MessageBox.h"

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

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

// Finds the list that holds the first item with the id, and its place in it.
bool Locate(std::vector<CStageMenuItem>& items, uint32_t id, std::vector<CStageMenuItem>*& list, size_t& index)
{
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].separator && items[i].id == id && !items[i].IsPopup()) {
            list = &items;
            index = i;
            return true;
        }
        // The recursion hands back the innermost list, so callers insert or erase beside the item
        // itself rather than beside its pop-up.
        if (Locate(items[i].items, id, list, index))
            return true;
    }
    return false;
}

// A menu of the description: items carry text ids until the texts are looked up.
struct MenuNode {
    uint32_t id = 0;     // command id; 0 for a pop-up or a separator
    uint32_t textId = 0; // the catalogue text
    bool separator = false;
    std::vector<MenuNode> items;
};

struct Description {
    std::filesystem::path file;
    bool loaded = false;
    std::map<uint32_t, std::vector<MenuNode>> menus;
};

// Guards g_description and is held while the file is read and parsed, so that two first loads at
// once parse it only once.
std::mutex g_lock;
Description g_description;

std::filesystem::path DefaultMenuFile()
{
    return platform::ProgramFolder() / "Text" / "QVLDMenu.txt";
}

// One number after the word, or nothing.
std::optional<uint32_t> NumberOf(std::istringstream& words)
{
    // Read into 64 bits so that the range check also refuses -1, which wraps to the largest 64-bit
    // value; a 32-bit read would take it as 4294967295.
    uint64_t value = 0;
    if (!(words >> value) || value > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

CStageMenuItem Resolve(const MenuNode& node)
{
    if (node.separator)
        return Separator();
    CStageMenuItem item = Command(node.id, LoadMessageText(node.textId).c_str());
    for (const MenuNode& child : node.items)
        item.items.push_back(Resolve(child));
    // An empty pop-up is greyed, as are the places that filled menus replace.
    if ((node.id == 0 && node.items.empty()) || node.id == kRecentFilesPlaceholderId ||
        node.id == kPluginHelpPlaceholderId)
        item.enabled = false;
    return item;
}

// Keeps a stack of open lists: "menu" and "popup" push one, "end" pops one, and items and
// separators go to the top one. On failure menus is left empty and badLine holds the line, counted
// from 1 with blank and comment lines included; a block that is never closed reports the last
// line. Empty text is valid and gives no menus.
bool ParseInto(std::string_view text, std::map<uint32_t, std::vector<MenuNode>>& menus, int& badLine)
{
    menus.clear();
    badLine = 0;
    // The open lists: the menu's own, then each open pop-up's.
    std::vector<std::vector<MenuNode>*> open;
    std::istringstream lines{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word.front() == '#')
            continue;
        bool ok = true;
        if (word == "menu" && open.empty()) {
            const std::optional<uint32_t> id = NumberOf(words);
            // A menu id that appears twice is an error, so a second block cannot add to the first.
            ok = id.has_value() && !menus.contains(*id);
            if (ok)
                open.push_back(&menus[*id]);
        } else if (word == "popup" && !open.empty()) {
            const std::optional<uint32_t> textId = NumberOf(words);
            ok = textId.has_value();
            if (ok) {
                MenuNode node;
                node.textId = *textId;
                open.back()->push_back(std::move(node));
                // This pointer stays valid while the pop-up is open, because the list that holds
                // the new node can grow only after this one is popped.
                open.push_back(&open.back()->back().items);
            }
        } else if (word == "item" && open.size() > 1) {
            // Commands are accepted only inside a pop-up, since a menu's own list holds just
            // sub-menus. Id 0 is refused because it marks pop-ups and separators.
            const std::optional<uint32_t> id = NumberOf(words);
            ok = id.has_value() && *id != 0;
            if (ok) {
                MenuNode node;
                node.id = *id;
                // The text id is the command id unless the line names another.
                node.textId = NumberOf(words).value_or(*id);
                open.back()->push_back(std::move(node));
            }
        } else if (word == "separator" && open.size() > 1) {
            MenuNode node;
            node.separator = true;
            open.back()->push_back(std::move(node));
        } else if (word == "end" && !open.empty()) {
            open.pop_back();
        } else {
            ok = false;
        }
        if (!ok) {
            badLine = number;
            menus.clear();
            return false;
        }
    }
    if (!open.empty()) {
        badLine = number;
        menus.clear();
        return false;
    }
    return true;
}

} // namespace

// The result points into m_items, so it must not be kept across an insertion or a deletion.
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
    // A std::function, because the lambda has to call itself by name for nested pop-ups.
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

// The new item takes the place of the one found, which moves down by one. Inserting A and then B
// before X therefore gives A, B, X, in the order of the calls.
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

void SetStageMenuFile(std::filesystem::path file)
{
    std::lock_guard lock(g_lock);
    // Resetting the whole description also clears the loaded mark, which makes the next
    // LoadStageMenu read the file.
    g_description = {};
    g_description.file = std::move(file);
}

bool CheckStageMenuText(std::string_view text, int& badLine)
{
    // A throwaway map, so a check leaves the cached menus alone and needs no lock.
    std::map<uint32_t, std::vector<MenuNode>> menus;
    return ParseInto(text, menus, badLine);
}

std::optional<CStageMenu> LoadStageMenu(uint32_t id)
{
    std::vector<MenuNode> nodes;
    {
        std::lock_guard lock(g_lock);
        if (!g_description.loaded) {
            // Marked before the read, so a missing or malformed file is traced once and not tried
            // again on every load.
            g_description.loaded = true;
            const std::filesystem::path file = g_description.file.empty() ? DefaultMenuFile() : g_description.file;
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            int badLine = 0;
            if (!in.is_open())
                TracePrintf(0, "LoadStageMenu: the menu file %s cannot be read", file.c_str());
            else if (!ParseInto(text.str(), g_description.menus, badLine))
                TracePrintf(0, "LoadStageMenu: %s is not a menu description (line %d)", file.c_str(), badLine);
        }
        const auto it = g_description.menus.find(id);
        if (it == g_description.menus.end())
            return std::nullopt;
        // Copied so that the lock is released before Resolve looks up the texts.
        nodes = it->second;
    }
    CStageMenu menu;
    for (const MenuNode& node : nodes)
        menu.Items().push_back(Resolve(node));
    return menu;
}
