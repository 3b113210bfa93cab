/*
 * Tests the recent file list and the menu filled from it against a sandboxed registry. A list
 * loads its entries from the "Recent Files" section when it is built and saves them on Remove and
 * on destruction. The tests therefore check what was stored by enumerating the key or building
 * another list, and the lifetime of each list matters. FakeMenu records the items so that their
 * order and ids can be compared.
 */
#include "shell/prefs/CBWRecentFileList.h"
#include "shell/prefs/RecentFileMenu.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "shell/common/tests/FakeMessageBoxSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

class CBWRecentFileListTest : public testing::Test {
protected:
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink messages;

    static CBWRegistry Key()
    {
        CBWRegistry reg;
        reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Recent Files");
        return reg;
    }
    // Stores entries n = 1.. as "File<n>" / "Display<n>".
    static void Store(const std::vector<std::pair<int, std::string>>& files)
    {
        // Nothing is cleared first: a number that is not passed keeps whatever was stored under
        // it.
        CBWRegistry reg = Key();
        for (const auto& [n, path] : files) {
            EXPECT_TRUE(reg.WriteString("File" + std::to_string(n), path, false));
            EXPECT_TRUE(reg.WriteString("Display" + std::to_string(n), "name" + std::to_string(n), false));
        }
    }
    static std::vector<std::string> Paths(const CBWRecentFileList& list)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < list.GetCount(); ++i)
            out.push_back(list.GetPath(i));
        return out;
    }
};

// With no File3, loading ends after two entries and File4 is never reached. An index past the end
// gives an empty path.
TEST_F(CBWRecentFileListTest, LoadStopsAtTheFirstGapAndIsNotCutToTheCapacity)
{
    Store({{1, "/p/a.smp"}, {2, "/p/b.smp"}, {4, "/p/d.smp"}});
    {
        // The inner block ends the list's life, and with it triggers the save, before the key is
        // enumerated.
        CBWRecentFileList list(5);
        EXPECT_EQ(Paths(list), (std::vector<std::string>{"/p/a.smp", "/p/b.smp"}));
        EXPECT_EQ(list.GetDisplayText(1, 0), "name2");
        EXPECT_EQ(list.GetPath(2), "");
    }
    // Destruction saved the two loaded entries and nothing else.
    std::vector<std::string> names, texts;
    EXPECT_TRUE(Key().EnumValues(names, texts));
    EXPECT_EQ(names, (std::vector<std::string>{"File1", "Display1", "File2", "Display2"}));

    Store({{1, "/1.smp"}, {2, "/2.smp"}, {3, "/3.smp"}, {4, "/4.smp"}, {5, "/5.smp"}, {6, "/6.smp"}, {7, "/7.smp"}});
    // All seven stored entries load although the capacity is 5. Only Add applies the limit: the
    // new entry makes eight, then the last three, /5.smp to /7.smp, are dropped.
    CBWRecentFileList seven(5);
    EXPECT_EQ(seven.GetCount(), 7u);
    EXPECT_EQ(seven.Add("/new.smp", "new"), S_OK);
    EXPECT_EQ(Paths(seven), (std::vector<std::string>{"/new.smp", "/1.smp", "/2.smp", "/3.smp", "/4.smp"}));
}

// The newest entry stands first, so adding e to a gives the order a to e.
TEST_F(CBWRecentFileListTest, AddMovesAKnownPathToTheFrontAndDropsTheOldestWhenFull)
{
    CBWRecentFileList list(5);
    for (const char* p : {"/e.smp", "/d.smp", "/c.smp", "/b.smp", "/a.smp"})
        EXPECT_EQ(list.Add(p, p), S_OK);
    // Paths are compared without regard to case, so this moves the entry for /c.smp, gives it the
    // new spelling and text, and drops nothing.
    EXPECT_EQ(list.Add("/C.SMP", "renamed"), S_OK);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/C.SMP", "/a.smp", "/b.smp", "/d.smp", "/e.smp"}));
    EXPECT_EQ(list.GetDisplayText(0, 0), "renamed");
    // A sixth path exceeds the capacity, and /e.smp at the end goes.
    EXPECT_EQ(list.Add("/f.smp", "f"), S_OK);
    EXPECT_EQ(Paths(list), (std::vector<std::string>{"/f.smp", "/C.SMP", "/a.smp", "/b.smp", "/d.smp"}));

    // Valid indexes are 0 to 4. A bad one is refused and leaves the list as it was.
    EXPECT_EQ(list.Remove(5), E_INVALIDARG);
    EXPECT_EQ(list.GetCount(), 5u);
    EXPECT_EQ(list.Remove(1), S_OK);
    CBWRecentFileList reloaded(5); // Remove saved at once
    EXPECT_EQ(Paths(reloaded), (std::vector<std::string>{"/f.smp", "/a.smp", "/b.smp", "/d.smp"}));
}

// A file path removes that entry; a folder, with or without a closing slash, removes the projects
// directly inside it but not those in subfolders. "/work" therefore matches nothing, which still
// counts as success.
TEST_F(CBWRecentFileListTest, RemoveMatchingTakesAFileOrTheProjectsDirectlyInAFolder)
{
    struct Case {
        const char* argument;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {"/Work/Song/Song.smp", {"/work/song/sub/x.smp", "/work/other/y.smp"}},
        {"/work/song", {"/work/song/sub/x.smp", "/work/other/y.smp"}},
        {"/work/song/", {"/work/song/sub/x.smp", "/work/other/y.smp"}},
        {"/work", {"/work/song/song.smp", "/work/song/sub/x.smp", "/work/other/y.smp"}},
    };
    for (const Case& c : cases) {
        // Each round loads what the previous one saved. Adding the same three paths again moves
        // them to the front in the same order, so every case starts alike.
        CBWRecentFileList list(5);
        for (const char* p : {"/work/other/y.smp", "/work/song/sub/x.smp", "/work/song/song.smp"})
            EXPECT_EQ(list.Add(p, ""), S_OK);
        EXPECT_EQ(list.RemoveMatching(c.argument), S_OK);
        EXPECT_EQ(Paths(list), c.left) << c.argument;
    }
}

// Limits count bytes, and 0 means no limit. A text of exactly 30 bytes passes a limit of 30 uncut.
// In the wide text a cut at 20 would fall inside the letter at bytes 19 and 20, so it moves back
// to 19.
TEST_F(CBWRecentFileListTest, DisplayTextIsCutWithoutSplittingACharacter)
{
    messages.texts[12002] = "Untitled";
    CBWRecentFileList list(5);
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    const std::string wide = "abcdefghijklmnopqrs\u00e9xyz"; // the two-byte letter starts at byte 19
    EXPECT_EQ(list.Add("/1.smp", thirty), S_OK);
    EXPECT_EQ(list.Add("/2.smp", wide), S_OK);
    EXPECT_EQ(list.Add("/3.smp", ""), S_OK);
    struct Case {
        size_t index;
        size_t limit;
        std::string text;
    };
    // Index 0 is the entry added last. Its empty name gives "Untitled", as does index 7, which
    // does not exist; the substitute text is cut like any other.
    const Case cases[] = {
        {2, 20, thirty.substr(0, 20) + "..."},
        {2, 0, thirty},
        {2, 30, thirty},
        {1, 20, wide.substr(0, 19) + "..."},
        {0, 5, "Untit..."},
        {7, 0, "Untitled"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list.GetDisplayText(c.index, c.limit), c.text) << c.index << " " << c.limit;
}

// Starts with the place holder followed by "Exit", so a test can see that entries land before the
// items that follow.
class FakeMenu final : public IRecentFileMenu {
public:
    std::vector<std::pair<uint32_t, std::string>> items{{kRecentFilesPlaceholderId, ""}, {1, "Exit"}};

    bool HasItem(uint32_t id) const override
    {
        return std::any_of(items.begin(), items.end(), [id](const auto& i) { return i.first == id; });
    }
    void InsertItemBefore(uint32_t before, uint32_t id, const std::string& text) override
    {
        // Inserting repeatedly before the same id keeps the entries in call order. An unknown id
        // gives end(), so the item is appended.
        const auto at = std::find_if(items.begin(), items.end(), [before](const auto& i) { return i.first == before; });
        items.insert(at, {id, text});
    }
    void DeleteItem(uint32_t id) override
    {
        std::erase_if(items, [id](const auto& i) { return i.first == id; });
    }
};

TEST_F(CBWRecentFileListTest, MenuGetsNumberedEntriesInPlaceOfThePlaceHolder)
{
    CBWRecentFileList list(5);
    FakeMenu empty;
    // With no entries the place holder has to stay.
    FillRecentFileMenu(list, empty);
    EXPECT_TRUE(empty.HasItem(kRecentFilesPlaceholderId));

    EXPECT_EQ(list.Add("/b.smp", "Second"), S_OK);
    EXPECT_EQ(list.Add("/a.smp", "A very long project name that goes on"), S_OK);
    FakeMenu menu;
    FillRecentFileMenu(list, menu);
    // The thirtieth byte of the long name is the space after "that", hence the blank before the
    // dots.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {32787, "&1 A very long project name that ..."}, {32788, "&2 Second"}, {1, "Exit"}};
    EXPECT_EQ(menu.items, expected);

    // A longer list (stored lists load uncut) fills only the commands that open entries.
    CBWRecentFileList longList(9);
    // Seven different paths exceed the five menu commands, whatever the list loaded at the start.
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(longList.Add("/p" + std::to_string(i) + ".smp", "P"), S_OK);
    FakeMenu capped;
    FillRecentFileMenu(longList, capped);
    // Five entries plus "Exit"; the last entry's id is 32787 + 4 = 32791.
    ASSERT_EQ(capped.items.size(), kRecentFileMenuEntries + 1);
    EXPECT_EQ(capped.items[kRecentFileMenuEntries - 1].first, 32791u);
}

} // namespace
