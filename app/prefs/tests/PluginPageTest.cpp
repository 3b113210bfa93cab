// The effect plug-in page: the folder list's limits, its whole rewrite, and the rescan
// with a fake effect list manager.

#include "app/prefs/tests/PrefsTestSupport.h"

#include "app/prefs/CBWPropEffectPluginPage.h"
#include "app/prefs/EditingStepDialogs.h"
#include "shell/prefs/CBWPlugin.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

#include <cstring>

namespace {

using namespace prefstest;

// Stands in for the effect list manager and records the order of the calls. The log belongs to the
// fixture, because the fake is handed over in a unique_ptr and may be gone when the test compares
// the entries.
class FakeList final : public IEffectListScan {
public:
    std::vector<std::string>* log;
    explicit FakeList(std::vector<std::string>& l) : log(&l) {}
    HRESULT ScanVst(const std::vector<std::string>& folders, int* total, bool) override
    {
        // The folder count goes into the entry, so "ScanVst 3" also proves how many folders
        // reached the scan.
        log->push_back("ScanVst " + std::to_string(folders.size()));
        *total = 3;
        return S_OK;
    }
    HRESULT ScanDx(int* count, bool) override
    {
        log->push_back("ScanDx");
        *count = 0;
        return S_OK;
    }
    HRESULT SaveLists(const std::string& vst, const std::string& dx) override
    {
        log->push_back("SaveLists");
        // Real files with known contents let a test tell a rewritten list from the "old" one it
        // put there.
        platform::testing::RegistrySandbox::WriteFile(vst, "v");
        platform::testing::RegistrySandbox::WriteFile(dx, "d");
        return S_OK;
    }
};

// Runs the page against a sandboxed registry and data folder, with the folder browser, the list
// maker and the messages replaced. The replacements are static hooks that outlive a test, so
// TearDown has to take them out again.
class PluginPageTest : public testing::Test, public platform::ui::uitest::WithApplication {
protected:
    platform::testing::RegistrySandbox sandbox{false};
    TextSink sink;
    FakeConfig config;
    QWidget host;
    std::vector<std::string> log;
    int browses = 0;
    std::string nextFolder;
    std::string savedData;

    void SetUp() override
    {
        // Copied at once, because the pointer from getenv may no longer be valid after the setenv
        // below.
        if (const char* d = std::getenv("XDG_DATA_HOME"))
            savedData = d;
        std::filesystem::create_directories(sandbox.Root() / "data");
        ::setenv("XDG_DATA_HOME", (sandbox.Root() / "data").c_str(), 1);
        // Acts as a user who picks nextFolder and confirms; the counter shows whether browsing was
        // reached at all.
        CBWPropEffectPluginPage::SetFolderBrowser([this](QWidget*, const std::string&, std::string& folder) {
            ++browses;
            folder = nextFolder;
            return true;
        });
        // Each rescan gets a new fake, all writing to the same log. The "make" entry records the
        // arguments the rescan passed.
        CPluginListRescan::SetListMaker([this](const std::string& vendor, const std::string& host, int version) {
            log.push_back("make " + vendor + "/" + host + "/" + std::to_string(version));
            return std::make_unique<FakeList>(log);
        });
    }
    void TearDown() override
    {
        // The hooks capture the fixture or a test's local variables, so leaving them set would let
        // a later test call into destroyed objects.
        CBWPropEffectPluginPage::SetFolderBrowser({});
        CPluginListRescan::SetListMaker({});
        CPluginListRescan::SetDialogRunner({});
        // An empty copy means that the variable was unset or empty before; both cases end as
        // unset.
        if (savedData.empty())
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    }
    // Tests that need stored folders must Put them before calling this, so that the opened page
    // finds them.
    std::unique_ptr<CBWPropEffectPluginPage> Open()
    {
        auto page = std::make_unique<CBWPropEffectPluginPage>(nullptr);
        page->SetConfig(&config);
        page->CreatePageWindow(host);
        return page;
    }
    // Returns void because ASSERT_TRUE needs that; a failure leaves only this helper, and the test
    // goes on.
    static void Put(const std::string& name, const std::string& folder)
    {
        ASSERT_TRUE(Key("Settings\\Effect\\Plugin").WriteString(name, folder, false));
    }
};

TEST_F(PluginPageTest, DuplicateValuesOpenAsOneEntryAndAreDeleted)
{
    // Value 2 repeats value 1 in other letter case and value 3 is empty, so only 1 and 4 should
    // survive.
    Put("1", "/opt/vst");
    Put("2", "/OPT/VST");
    Put("3", "");
    Put("4", "/home/u/vst");
    auto page = Open();
    EXPECT_EQ(page->Folders(), (std::vector<std::string>{"/opt/vst", "/home/u/vst"}));
    std::vector<std::string> names;
    // Reads the store again without an OnApply, which shows that opening the page already deletes
    // the dropped values. The remaining ones keep their names 1 and 4 and are not renumbered.
    for (const PluginFolderValue& v : ReadPluginFolderValues())
        names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"1", "4"}));
}

TEST_F(PluginPageTest, AddKeepsTheLimitsOfCountLengthRootAndRepeats)
{
    auto page = Open();
    const int limit = GetPluginFolderMaxPath();
    ASSERT_EQ(limit, 249);
    // One slash and 248 letters make exactly 249 characters, the longest folder accepted; the next
    // case adds one letter and is refused with message 5038.
    const std::string exact = "/" + std::string(static_cast<size_t>(limit - 1), 'a');
    struct Case {
        std::string folder;
        std::vector<uint32_t> messages;
        size_t count;
    } cases[] = {{exact, {}, 1},
                 {exact + "b", {5038}, 1},
                 {"/", {}, 1},
                 {exact, {5023}, 1},
                 {"/b", {}, 2},
                 {"/c", {}, 3},
                 {"/d", {}, 4},
                 {"/e", {}, 5}};
    // The cases share one page, so their order matters and each count includes the folders added
    // before. The root folder is refused without a message, a repeated one with 5023.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.substr(0, 8));
        nextFolder = c.folder;
        page->OnAdd();
        EXPECT_EQ(sink.TakeIds(), c.messages);
        EXPECT_EQ(page->Folders().size(), c.count);
    }
    EXPECT_FALSE(CBWPropEffectPluginPage::IsSelectableFolder("/"));
    EXPECT_FALSE(CBWPropEffectPluginPage::IsSelectableFolder("//"));
    EXPECT_TRUE(CBWPropEffectPluginPage::IsSelectableFolder("/media/disk"));
    // Five folders: the message, and no browse.
    browses = 0;
    // The count is checked before browsing, so the user is not asked to choose a folder that could
    // not be added.
    page->OnAdd();
    EXPECT_EQ(sink.TakeIds(), std::vector<uint32_t>{5029});
    EXPECT_EQ(browses, 0);
}

TEST_F(PluginPageTest, OkAfterAChangeAsksAndTheRescanRewritesBothLists)
{
    // The host name and version stored here must come back in the "make" entry of the log.
    ASSERT_TRUE(Key("Settings").WriteString("VSTHostName", "Loomdeck", false));
    uint32_t version = 3;
    ASSERT_TRUE(Key("Settings").WriteDword("VSTHostVersion", version, false));
    CBWRegistry fx;
    fx.SetKey("Quenvar Corporation", "Marovane Effect Plugins", "Settings");
    ASSERT_TRUE(fx.WriteString("AudioFxPath", "/usr/lib/qvld/fx", false));
    std::string listFolder;
    ASSERT_TRUE(CPluginListRescan::GetListFolder(listFolder));
    // An existing list file shows whether a rescan touched it.
    platform::testing::RegistrySandbox::WriteFile(listFolder + "/vstlist.dat", "old");

    auto page = Open();
    nextFolder = "/opt/vst";
    page->OnAdd();
    // Answered No: the folders are saved, the list files left alone.
    sink.answers = {IDNO};
    // The answer has to be queued before this call, because the question is asked inside it.
    page->OnApply();
    EXPECT_EQ(sink.TakeIds(), std::vector<uint32_t>{61003});
    EXPECT_EQ(Stored("Settings\\Effect\\Plugin", "1"), "/opt/vst");
    EXPECT_EQ(platform::testing::RegistrySandbox::ReadFile(listFolder + "/vstlist.dat"), "old");
    // Not even a list was made, so answering No stops the rescan before its first step.
    EXPECT_TRUE(log.empty());

    std::vector<std::string> folders;
    int flag = -1;
    // Looks at the dialog and then really runs it, since the scan calls expected in the log come
    // from that run. The folders are copied because the dialog lends only a pointer and a count.
    CPluginListRescan::SetDialogRunner([&](CDlgEffectListScan& dialog) {
        folders.assign(dialog.Folders(), dialog.Folders() + dialog.FolderCount());
        flag = dialog.Flag();
        // The list files are gone while the scan runs.
        EXPECT_FALSE(std::filesystem::exists(listFolder + "/vstlist.dat"));
        return dialog.exec();
    });
    nextFolder = "/home/u/vst";
    // The first OnApply has stored the earlier change, so a new one is made to bring the question
    // up again.
    page->OnAdd();
    sink.answers = {IDYES};
    page->OnApply();
    // The folder from AudioFxPath comes first, followed by the user's folders in the order they
    // were added.
    EXPECT_EQ(folders, (std::vector<std::string>{"/usr/lib/qvld/fx", "/opt/vst", "/home/u/vst"}));
    EXPECT_EQ(flag, 1);
    // Both scans must finish before the lists are saved, and one list object serves all three
    // calls.
    EXPECT_EQ(log, (std::vector<std::string>{"make /Loomdeck/3", "ScanVst 3", "ScanDx", "SaveLists"}));
    EXPECT_EQ(platform::testing::RegistrySandbox::ReadFile(listFolder + "/vstlist.dat"), "v");
    EXPECT_EQ(platform::testing::RegistrySandbox::ReadFile(listFolder + "/dxlist.dat"), "d");
    EXPECT_FALSE(page->IsChanged());
}

TEST_F(PluginPageTest, AListThatCannotBeSavedIsReportedAndKeptWhole)
{
    Put("1", "/a");
    Put("2", "/b");
    auto page = Open();
    nextFolder = "/c";
    page->OnAdd();
    // Made read-only only now, since the Put calls above still had to write.
    MakeUserStoreReadOnly();
    sink.answers = {IDNO};
    page->OnApply();
    // Only the error appears. The rescan question 61003 is not shown when saving the folders has
    // failed, although an answer was waiting.
    EXPECT_EQ(sink.TakeIds(), std::vector<uint32_t>{5002});
    // The old values are still there, so a failed rewrite must not delete them before the new ones
    // are stored.
    EXPECT_EQ(Stored("Settings\\Effect\\Plugin", "1"), "/a");
    EXPECT_EQ(Stored("Settings\\Effect\\Plugin", "2"), "/b");
}

// A rescan whose lists cannot be stored tells the user which file and why.
TEST_F(PluginPageTest, ARescanWhoseListsCannotBeStoredTellsTheFileAndTheReason)
{
    // Both scans succeed with nothing found, so the failure can come only from saving.
    class Unstored final : public IEffectListScan {
    public:
        HRESULT ScanVst(const std::vector<std::string>&, int* total, bool) override { return *total = 0, S_OK; }
        HRESULT ScanDx(int* count, bool) override { return *count = 0, S_OK; }
        HRESULT SaveLists(const std::string& vst, const std::string&) override
        {
            // The path is kept in the reason, so that the message can name the file that could not
            // be written.
            failure = vst + ": File too large";
            return E_FAIL;
        }
        std::string SaveFailure() const override { return failure; }
        std::string failure;
    };
    CPluginListRescan::SetListMaker(
        [](const std::string&, const std::string&, int) { return std::make_unique<Unstored>(); });
    CPluginListRescan::SetDialogRunner([](CDlgEffectListScan& dialog) { return dialog.exec(); });
    std::string listFolder;
    ASSERT_TRUE(CPluginListRescan::GetListFolder(listFolder));
    // Called without a page, so the result of SaveLists can be seen coming back from the rescan
    // itself.
    EXPECT_EQ(CPluginListRescan::Run(&host), E_FAIL);
    ASSERT_EQ(sink.shown.size(), 1u);
    // Searches for the reason inside the message instead of comparing the whole text, which leaves
    // the wording around it free.
    EXPECT_NE(sink.shown[0].text.find(listFolder + "/vstlist.dat: File too large"), std::string::npos)
        << sink.shown[0].text;
}

TEST(CBWPlugin, HelpFilesComeSortedByPriorityAndIncompleteOnesAreSkipped)
{
    platform::testing::RegistrySandbox sandbox{false};
    const std::string root = "SOFTWARE\\Quenvar Corporation\\Marovane Effect Plugins\\HelpFile\\";
    struct Entry {
        const char* key;
        const char* name;
        const char* path;
        int priority; // -1: none stored
    } entries[] = {{"First", "Five A", "/h/a.html", 5}, {"Second", "One", "/h/b.html", 1},
                   {"Third", "No path", nullptr, 0}, {"Fourth", "Five B", "/h/c.html", 5},
                   {"Fifth", "Default", "/h/d.html", -1}};
    // "Third" has priority 0 and would come first, but it has no HelpPath and is dropped, which
    // leaves four of the five entries.
    for (const Entry& e : entries) {
        platform::RegistryKey key;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, root + e.key, key), S_OK);
        // The size includes the terminating zero, as usual for REG_SZ data.
        ASSERT_EQ(key.SetValue("Name", platform::REG_SZ, e.name, static_cast<uint32_t>(strlen(e.name) + 1)), S_OK);
        if (e.path != nullptr) {
            ASSERT_EQ(key.SetValue("HelpPath", platform::REG_SZ, e.path, static_cast<uint32_t>(strlen(e.path) + 1)),
                      S_OK);
        }
        if (e.priority >= 0) {
            const uint32_t p = static_cast<uint32_t>(e.priority);
            ASSERT_EQ(key.SetValue("DisplayPriority", platform::REG_DWORD, &p, 4), S_OK);
        }
    }
    std::vector<std::string> names, paths;
    CBWPlugin plugin;
    EXPECT_EQ(plugin.GetHelpFiles(names, paths), 4);
    // Lower priorities come first, the two entries with 5 stay in the order First, Fourth, and the
    // one without a stored priority goes last.
    EXPECT_EQ(names, (std::vector<std::string>{"One", "Five A", "Five B", "Default"}));
    EXPECT_EQ(paths, (std::vector<std::string>{"/h/b.html", "/h/a.html", "/h/c.html", "/h/d.html"}));
}

TEST(CDlgEffectListScan, ConstructorKeepsItsArgumentsAndClearsTheCounts)
{
    platform::ui::uitest::EnsureApplication();
    const std::string folders[] = {"/a", "/b"};
    // A null scan object is enough here, because the dialog is built but never run.
    CDlgEffectListScan scan(nullptr, nullptr, 2, folders, 1);
    // Starting from -1 proves that the zeros below were written by GetScanCounts.
    int vst = -1, dx = -1;
    EXPECT_EQ(scan.GetScanCounts(vst, dx), S_OK);
    EXPECT_EQ(vst, 0);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(scan.FolderCount(), 2);
    // Compares addresses, not contents: the dialog keeps the caller's pointer, so the array must
    // live as long as the dialog uses it.
    EXPECT_EQ(scan.Folders(), folders);
}

} // namespace
