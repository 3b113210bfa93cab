/*
 * Exercises the effect list manager and the module gate with scanners that the tests supply, so
 * most lists are known in advance and no real plug-in has to be loaded. A scanner lambda fills the
 * list it is handed, ScanVst or ScanDx runs it, and the test then reads the result back through
 * counts, entries, posted messages, saved files and permission queries. Lists on disk are compared
 * byte by byte, before and after a save. The save tests depend on order: KeepStoredLists has to
 * run while the old files still exist, and SaveLists afterwards decides which lists survive. One
 * test uses real test modules with the build's probe instead.
 */
#include "effects/effect-list/CEffectListManager.h"
#include "effects/tests/ProbeScan.h"
#include "effects/units/EffectState.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/text/Utf.h"
#include "shell/common/tests/FakeMessageBoxSink.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A folder record of the VST list holding effects with the given module paths.
fxhost::BW_VSTFOLDER Folder(const std::vector<std::string>& paths, const std::string& root = "/plugins")
{
    fxhost::BW_VSTFOLDER folder;
    // The root is independent of the paths. A folder built from "/more/d.so" alone still has
    // "/plugins" as its scan root, and the permission checks in the first test depend on that.
    folder.scanRoot = fxhost::BW_WSTRING(platform::Utf8ToUtf16(root));
    for (const std::string& path : paths) {
        fxhost::BW_VSTFILEDATA_vsthost2 entry;
        entry.fullPath = fxhost::BW_WSTRING(platform::Utf8ToUtf16(path));
        entry.product = fxhost::BW_WSTRING(u"Product");
        entry.vendor = fxhost::BW_WSTRING(u"Vendor");
        entry.version = 7;
        entry.pairs = {{15, 15}};
        folder.effects.push_back(entry);
    }
    return folder;
}

// The messages posted to a target of this thread.
struct Inbox {
    // Declared before the target, so it is destroyed after it and the handler never writes into a
    // dead vector.
    std::vector<std::pair<platform::WParam, platform::LParam>> got;
    // The handler captures this, so an Inbox has to stay where it was constructed; a copy or move
    // would leave the handler pointing at the old object.
    platform::MessageTarget target{"", [this](platform::Message& m) -> platform::LResult {
                                       got.emplace_back(m.wParam, m.lParam);
                                       return 0;
                                   }};
    // Posted messages wait in the thread's queue until they are dispatched, so got stays empty
    // after a scan until this has run. The loop ends when the queue has nothing left.
    void Pump()
    {
        platform::Message m;
        while (platform::PeekMessage(m))
            (void)platform::DispatchMessage(m);
    }
};

TEST(EffectListManager, FlatIndexesMapOntoModules)
{
    CEffectListManager list("Quenvar", "QVLD", 100, nullptr);
    // This scanner ignores the search folders and the callback and simply sets the result, so the
    // test controls exactly which flat indexes exist.
    list.SetVstScanner([](fxhost::BW_VSTLIST_effectlib1& l, const std::u16string&, const std::u16string&, int,
                          fxhost::BwVstScanCallback, intptr_t, void*) {
        l.PathList().folders = {Folder({"/plugins/a.so", "/plugins/b.so", "/plugins/c.so"}), Folder({"/more/d.so"})};
        return true;
    });
    int total = 0;
    ASSERT_EQ(list.ScanVst({}, &total, true), S_OK);
    EXPECT_EQ(total, 4);
    // Flat indexes run through the folders in order. The first folder holds indexes 0 to 2, so
    // index 3 becomes folder 1, entry 3 - 3 = 0.
    const std::pair<int, int> expected[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        int module = -1, sub = -1;
        ASSERT_TRUE(list.MapVstIndex(i, &module, &sub));
        EXPECT_EQ(std::make_pair(module, sub), expected[i]);
    }
    // Four entries end at index 3, so 4 is the first index out of range. Null output pointers are
    // acceptable here.
    EXPECT_FALSE(list.MapVstIndex(4, nullptr, nullptr));
    std::string product = "x", vendor = "x", path = "x";
    int version = 0;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    ASSERT_EQ(list.GetVstEntry(3, &product, &vendor, &version, &path, &pairs), S_OK);
    EXPECT_EQ(path, "/more/d.so");
    EXPECT_EQ(product, "Product");
    EXPECT_EQ(version, 7);
    EXPECT_EQ(pairs.size(), 1u);
    // A bad index must also clear the outputs. They still hold the values of entry 3 from the call
    // above, so stale data would show in the next check.
    EXPECT_EQ(list.GetVstEntry(4, &product, &vendor, &version, &path, &pairs), E_INVALIDARG);
    EXPECT_TRUE(path.empty() && product.empty() && pairs.empty());

    // An unforced scan keeps the list it has.
    ASSERT_EQ(list.ScanVst({"/elsewhere"}, &total, false), S_OK);
    EXPECT_EQ(total, 4);

    // Documents may name the listed modules and modules below the scanned folders.
    list.SetPluginFolders({"/home/u/vst"});
    // "/plugins/sub/new.so" passes without being listed because it lies below the scan root.
    // "/more/d.so" passes because it is listed, while its neighbour "/more/other.so" fails since
    // "/more" is no scan root. "/pluginsX" shares only leading characters with the root, not a
    // whole path component, and ".." may not be used to climb out of a folder.
    const std::pair<const char*, bool> allowed[] = {
        {"/plugins/a.so", true},        {"/plugins/sub/new.so", true}, {"/more/d.so", true},
        {"/more/other.so", false},      {"/home/u/vst/x.so", true},    {"/plugins/../etc/x.so", false},
        {"/pluginsX/a.so", false},      {"relative/a.so", false},      {"C:\\VST\\a.dll", false},
        {"", false},
    };
    for (const auto& [path2, ok] : allowed)
        EXPECT_EQ(list.IsModuleAllowed(path2), ok) << path2;
}

TEST(EffectListManager, ScansPostTheirProgressToALiveTarget)
{
    // The second pass sets no target. The scans and the callback's return values must be the same
    // then, with nothing posted.
    for (bool withTarget : {true, false}) {
        SCOPED_TRACE(withTarget);
        // The inboxes are declared before the manager, so the manager is destroyed first and its
        // targets outlive it.
        Inbox vst, dx;
        CEffectListManager list("Quenvar", "QVLD", 100, nullptr);
        if (withTarget)
            list.SetNotifyWindow(vst.target.Handle());
        list.SetVstScanner([](fxhost::BW_VSTLIST_effectlib1&, const std::u16string&, const std::u16string&, int,
                              fxhost::BwVstScanCallback callback, intptr_t user, void*) {
            // 150 modules with three codes each make 450 callbacks, far more than the messages
            // expected below. The callback must go on returning true after the posting has
            // stopped.
            for (int module = 0; module < 150; ++module)
                for (int32_t code : {0, 1, 2})
                    EXPECT_TRUE(callback(u"/plugins/m.so", code, user));
            // Code 4 is the one code in this test for which the callback returns false.
            EXPECT_FALSE(callback(u"/plugins/bad.so", 4, user));
            return true;
        });
        int total = -1;
        ASSERT_EQ(list.ScanVst({"/plugins"}, &total, true), S_OK);
        vst.Pump();
        if (withTarget) {
            // 100 progress messages, numbered 0 to 99 in the order they were posted, plus one
            // closing message with a different wParam.
            ASSERT_EQ(vst.got.size(), 101u);
            for (int i = 0; i < 100; ++i)
                EXPECT_EQ(vst.got[static_cast<size_t>(i)], std::make_pair(platform::WParam{1}, platform::LParam{i}));
            EXPECT_EQ(vst.got.back(), std::make_pair(platform::WParam{2}, platform::LParam{0}));
        } else {
            EXPECT_TRUE(vst.got.empty());
        }

        // The same manager is pointed at a second inbox, so DX messages are collected apart from
        // the VST ones.
        if (withTarget)
            list.SetNotifyWindow(dx.target.Handle());
        // Four steps are reported but no entry is added to the list, which is why the count below
        // is 0: it comes from the list and not from the callbacks.
        list.SetDxScanner([](fxhost::BW_DXLIST&, fxhost::DxScanCallback callback, void* user) {
            for (int32_t i = 0; i < 4; ++i)
                for (int32_t code : {0, 1, 2})
                    (void)callback(u"dx", nullptr, code, 4, i, user);
            return true;
        });
        int count = -1;
        ASSERT_EQ(list.ScanDx(&count, true), S_OK);
        EXPECT_EQ(count, 0);
        dx.Pump();
        if (withTarget) {
            // The position arrives as a percentage of the total: step i of 4 gives i * 100 / 4, so
            // 0, 25, 50 and 75. Each of the three codes posts one message, which makes twelve, and
            // the closing message is the thirteenth.
            std::vector<std::pair<platform::WParam, platform::LParam>> expected;
            for (int percent : {0, 25, 50, 75})
                for (int k = 0; k < 3; ++k)
                    expected.emplace_back(4097, percent);
            expected.emplace_back(4098, 0);
            EXPECT_EQ(dx.got, expected);
        } else {
            EXPECT_TRUE(dx.got.empty());
        }
    }
    // The real DX scan finds nothing and still reports its end.
    Inbox done;
    CEffectListManager list("Quenvar", "QVLD", 100, nullptr);
    list.SetNotifyWindow(done.target.Handle());
    int count = -1;
    ASSERT_EQ(list.ScanDx(&count, true), S_OK);
    done.Pump();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(done.got, (std::vector<std::pair<platform::WParam, platform::LParam>>{{4098, 0}}));
}

TEST(EffectListManager, CachesSurviveSaveAndLoadAndAnEmptyVstCacheFails)
{
    const fs::path folder = fs::path(::testing::TempDir()) / "h37_lists";
    // Clears what an aborted earlier run may have left, since the folder name is fixed.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string vst = (folder / "vstlist.dat").string(), dx = (folder / "dxlist.dat").string();

    CEffectListManager list("Quenvar", "QVLD", 100, nullptr);
    list.SetVstScanner([](fxhost::BW_VSTLIST_effectlib1& l, const std::u16string&, const std::u16string&, int,
                          fxhost::BwVstScanCallback, intptr_t, void*) {
        l.PathList().folders = {Folder({"/plugins/a.so", "/plugins/b.so"})};
        return true;
    });
    int n = 0;
    ASSERT_EQ(list.ScanVst({}, &n, true), S_OK);
    ASSERT_EQ(list.ScanDx(&n, true), S_OK);
    ASSERT_EQ(list.SaveLists(vst, dx), S_OK);
    // The parent folder does not exist, and the save must report that as a failure instead of
    // creating it.
    EXPECT_EQ(list.SaveLists((folder / "missing" / "v.dat").string(), dx), E_FAIL);

    // A fresh manager without a scanner, so whatever it answers can only have come from the two
    // files.
    CEffectListManager back("Quenvar", "QVLD", 100, nullptr);
    ASSERT_EQ(back.LoadLists(vst, dx), S_OK);
    EXPECT_EQ(back.GetVstCount(), 2);
    std::string path;
    // Each output a caller has no use for may be null.
    ASSERT_EQ(back.GetVstEntry(1, nullptr, nullptr, nullptr, &path, nullptr), S_OK);
    EXPECT_EQ(path, "/plugins/b.so");
    // Saving the loaded lists again must give identical files. That catches a field that is
    // written but not read back, which the count and path checks above would miss.
    const fs::path again = folder / "again";
    fs::create_directories(again);
    ASSERT_EQ(back.SaveLists((again / "vstlist.dat").string(), (again / "dxlist.dat").string()), S_OK);
    for (const char* name : {"vstlist.dat", "dxlist.dat"}) {
        std::vector<uint8_t> a, b;
        ASSERT_EQ(effects::ReadWholeFile((folder / name).string(), a), S_OK);
        ASSERT_EQ(effects::ReadWholeFile((again / name).string(), b), S_OK);
        EXPECT_EQ(a, b) << name;
    }

    std::ofstream(vst, std::ios::trunc).close(); // size 0
    CEffectListManager empty("Quenvar", "QVLD", 100, nullptr);
    // The DX file is intact in both calls. An empty or absent VST file is enough to fail the whole
    // load.
    EXPECT_EQ(empty.LoadLists(vst, dx), E_FAIL);
    EXPECT_EQ(empty.LoadLists((folder / "none.dat").string(), dx), E_FAIL);
    fs::remove_all(folder);
}

// A manager whose scans found effects of these module paths and dx DX effects.
std::unique_ptr<CEffectListManager> Scanned(std::vector<std::string> paths, int dx)
{
    auto list = std::make_unique<CEffectListManager>("Quenvar", "QVLD", 100, nullptr);
    // The paths are captured by value because the manager keeps the scanner after this function's
    // parameters are gone.
    list->SetVstScanner([paths](fxhost::BW_VSTLIST_effectlib1& l, const std::u16string&, const std::u16string&, int,
                                fxhost::BwVstScanCallback, intptr_t, void*) {
        l.PathList().folders = {Folder(paths)};
        return true;
    });
    list->SetDxScanner([dx](fxhost::BW_DXLIST& l, fxhost::DxScanCallback, void*) {
        // entries holds the effects and EffectList holds indexes into it, so both are cleared and
        // filled together.
        fxhost::BW_DXENUMERATOR& found = l.Enumerator();
        found.entries.clear();
        found.EffectList().clear();
        for (int i = 0; i < dx; ++i) {
            fxhost::BW_DXENTRY entry;
            // Each entry gets its own identifier and name: i = 0 gives 1 and "Filter A", i = 1
            // gives 2 and "Filter B".
            entry.clsid.Data1 = static_cast<uint32_t>(i + 1);
            entry.name = fxhost::BW_WSTRING(u"Filter " + std::u16string(1, static_cast<char16_t>(u'A' + i)));
            found.entries.push_back(entry);
            found.EffectList().push_back(i);
        }
        return true;
    });
    int n = 0;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and would not
    // compile in a function that returns one.
    EXPECT_EQ(list->ScanVst({}, &n, true), S_OK);
    EXPECT_EQ(list->ScanDx(&n, true), S_OK);
    return list;
}

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    // A file that cannot be read gives an empty vector, so a comparison with non-empty stored
    // bytes fails instead of passing by accident.
    return effects::ReadWholeFile(path, bytes) == S_OK ? bytes : std::vector<uint8_t>{};
}

// The editing step saves after a scan without setting the stored lists aside: the save
// weighs what it would write against the files themselves. Fewer modules replace them
// only on the user's Yes; without an answer (No, no one to ask) both files stay as they
// were and the manager answers from them. As many modules as before need no question.
TEST(EffectListManager, ASaveOfFewerModulesThanStoredAsksAndKeepsTheStoredListsWithoutAYes)
{
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path folder = fs::path(::testing::TempDir()) / ("shorter-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string vst = (folder / "vstlist.dat").string(), dx = (folder / "dxlist.dat").string();
    // Three modules and two DX effects are stored.
    const auto scanned = [](std::vector<std::string> paths, int dx = 2) { return Scanned(std::move(paths), dx); };
    ASSERT_EQ(scanned({"/plugins/a.so", "/plugins/b.so", "/plugins/c.so"})->SaveLists(vst, dx), S_OK);
    std::vector<uint8_t> stored, storedDx;
    ASSERT_EQ(effects::ReadWholeFile(vst, stored), S_OK);
    ASSERT_EQ(effects::ReadWholeFile(dx, storedDx), S_OK);

    // sink tells whether there is a message box to answer, and answer matters only then. asked and
    // replaced are the expected outcome; dx is the number of DX effects the scan finds, against
    // two stored.
    struct Case {
        bool sink;
        int answer;
        std::vector<std::string> found;
        bool asked, replaced;
        int dx = 2;
    } cases[] = {
        {false, 0, {"/plugins/a.so"}, false, false},                         // no one to ask
        {true, IDNO, {"/plugins/a.so"}, true, false},                        // No
        {true, IDNO, {"/plugins/a.so", "/plugins/b.so", "/plugins/c.so"}, true, false, 1}, // fewer DX, No
        {true, IDYES, {"/plugins/x.so", "/plugins/y.so", "/plugins/z.so"}, false, true}, // as many
    };
    // The cases share the files on disk. The first three must leave them untouched, so the one
    // that replaces them has to come last.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.found.size() << " found, " << c.dx << " DX, answer " << c.answer);
        std::optional<FakeMessageBoxSink> messages;
        if (c.sink) {
            messages.emplace();
            // The short format makes the shown text reveal both numbers, found first and stored
            // second.
            messages->texts[CEffectListManager::kTextShorterList] = "%d < %d";
            messages->answer = c.answer;
        }
        const std::unique_ptr<CEffectListManager> list = scanned(c.found, c.dx);
        // Keeping the stored lists counts as success, so the result alone does not tell which
        // lists won; the files have to be read.
        ASSERT_EQ(list->SaveLists(vst, dx), S_OK);
        if (messages) {
            ASSERT_EQ(messages->shown.size(), c.asked ? 1u : 0u);
            if (c.asked) {
                // With one module found the text is "1 < 3". In the case with three modules and
                // one DX effect it is "1 < 2", so a shorter DX list alone is enough to raise the
                // question.
                const bool fewerVst = c.found.size() < 3;
                EXPECT_EQ(messages->shown[0].text,
                          fewerVst ? std::to_string(c.found.size()) + " < 3" : std::to_string(c.dx) + " < 2");
            }
        }
        std::vector<uint8_t> now;
        ASSERT_EQ(effects::ReadWholeFile(vst, now), S_OK);
        // In the replacing case the count is the same but the paths differ, so the bytes must
        // change.
        EXPECT_EQ(now == stored, !c.replaced);
        if (!c.replaced) {
            EXPECT_EQ(FileBytes(dx), storedDx);
            // The scan in the third case found one DX effect, so a 2 here shows that the manager
            // dropped its own result for the stored one.
            EXPECT_EQ(list->GetDxCount(), 2) << "the manager answers from the stored DX list";
            EXPECT_EQ(list->GetVstModuleCount(), 3) << "the manager answers from the stored list";
            std::string path;
            ASSERT_EQ(list->GetVstEntry(2, nullptr, nullptr, nullptr, &path, nullptr), S_OK);
            EXPECT_EQ(path, "/plugins/c.so");
        }
    }
    // The same with the files removed after they were set aside, as a rescan does: No
    // writes both back.
    FakeMessageBoxSink messages;
    messages.answer = IDNO;
    // The last case left other modules in the files, so the original lists are put back first.
    // Three modules and two DX effects match what is stored, so this save asks nothing and the
    // count of shown boxes below stays at one.
    ASSERT_EQ(scanned({"/plugins/a.so", "/plugins/b.so", "/plugins/c.so"})->SaveLists(vst, dx), S_OK);
    const std::unique_ptr<CEffectListManager> rescan = scanned({"/plugins/a.so"});
    // Has to come before the two removals, because afterwards there would be nothing left to set
    // aside.
    rescan->KeepStoredLists(vst, dx);
    fs::remove(vst);
    fs::remove(dx);
    ASSERT_EQ(rescan->SaveLists(vst, dx), S_OK);
    EXPECT_EQ(messages.shown.size(), 1u);
    std::vector<uint8_t> back, backDx;
    ASSERT_EQ(effects::ReadWholeFile(vst, back), S_OK);
    ASSERT_EQ(effects::ReadWholeFile(dx, backDx), S_OK);
    EXPECT_EQ(back, stored);
    EXPECT_EQ(backDx, storedDx);

    // No DX list stored: No leaves none on the disk, and the manager answers from none.
    ASSERT_TRUE(fs::remove(dx));
    // The scan does find two DX effects, so a file or a count of 2 afterwards would mean that the
    // refused scan had leaked through.
    const std::unique_ptr<CEffectListManager> withoutDx = scanned({"/plugins/a.so"}, 2);
    withoutDx->KeepStoredLists(vst, dx);
    fs::remove(vst);
    ASSERT_EQ(withoutDx->SaveLists(vst, dx), S_OK);
    // The sink is still the one from the rescan above, so this is one earlier question plus one
    // new one.
    EXPECT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(FileBytes(vst), stored);
    EXPECT_FALSE(fs::exists(dx));
    EXPECT_EQ(withoutDx->GetDxCount(), 0) << "the scan's DX list is on no disk";
    fs::remove_all(folder);
}

// A rescan's No on a disk that takes no more bytes (a file size limit of one byte, in a
// child process of its own) keeps both stored lists; a Yes there, or a write-back that
// finds no room, fails and names the file.
TEST(EffectListManager, AShorterListAnsweredOnAFullDiskKeepsTheStoredListsOrFails)
{
    const fs::path folder = fs::path(::testing::TempDir()) / ("full-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string vst = (folder / "vstlist.dat").string(), dx = (folder / "dxlist.dat").string();
    ASSERT_EQ(Scanned({"/plugins/a.so", "/plugins/b.so", "/plugins/c.so"}, 2)->SaveLists(vst, dx), S_OK);
    const std::vector<uint8_t> stored = FileBytes(vst), storedDx = FileBytes(dx);
    // The limit in the child is one byte. Each list has to be longer than that, or writing it
    // would succeed and the test would prove nothing.
    ASSERT_GT(stored.size(), 1u);
    ASSERT_GT(storedDx.size(), 1u);

    // "No" succeeds because the files set aside still hold the lists. Once those are gone the
    // lists must be written anew, which the limit prevents, and "Yes" fails for the same reason
    // while the stored files must survive.
    struct Case {
        const char* name;
        int answer;
        bool asideLost; // the set-aside files are gone too: the lists are written back
        HRESULT result;
    } cases[] = {
        {"No", IDNO, false, S_OK},
        {"No, written back", IDNO, true, E_FAIL},
        {"Yes", IDYES, false, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the full stored lists, because the one before may have lost them.
        ASSERT_EQ(effects::WriteWholeFile(vst, stored), S_OK);
        ASSERT_EQ(effects::WriteWholeFile(dx, storedDx), S_OK);
        // The file size limit and the signal setting belong to the whole process, so they are
        // changed in a child and the test runner keeps its own.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Bits of the exit code: 1 the result, 2 the VST file, 4 the DX file, 8 the
            // failure's text.
            int wrong = 0;
            {
                // The block around these objects ends before _exit, which would skip their
                // destructors.
                FakeMessageBoxSink messages;
                messages.answer = c.answer;
                const std::unique_ptr<CEffectListManager> rescan = Scanned({"/plugins/a.so"}, 2);
                rescan->KeepStoredLists(vst, dx);
                // With an error code, removing a file does not throw, so no exception can escape
                // in the child.
                std::error_code ec;
                fs::remove(vst, ec);
                fs::remove(dx, ec);
                if (c.asideLost) {
                    // The files set aside lie next to the originals under the same name with
                    // ".kept" appended.
                    fs::remove(vst + ".kept", ec);
                    fs::remove(dx + ".kept", ec);
                }
                ::signal(SIGXFSZ, SIG_IGN);
                // SIGXFSZ would end the process by default. Ignored, it lets a write past the
                // limit fail with an error that the save can report.
                rlimit limit{};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                // Only the soft limit is lowered, so the child may raise it again without
                // privileges. It does so right after the save, before the checks.
                const rlimit before = limit;
                limit.rlim_cur = 1;
                ::setrlimit(RLIMIT_FSIZE, &limit);
                const HRESULT hr = rescan->SaveLists(vst, dx);
                ::setrlimit(RLIMIT_FSIZE, &before);
                wrong |= hr != c.result ? 1 : 0;
                if (c.asideLost) {
                    // rfind with position 0 tests for a prefix: the failure text must begin with
                    // the VST path, a colon and a space.
                    wrong |= rescan->GetSaveFailure().rfind(vst + ": ", 0) != 0 ? 8 : 0;
                } else {
                    wrong |= FileBytes(vst) != stored ? 2 : 0;
                    wrong |= FileBytes(dx) != storedDx ? 4 : 0;
                    if (FAILED(c.result))
                        wrong |= rescan->GetSaveFailure().rfind(vst + ": ", 0) != 0 ? 8 : 0;
                }
            }
            ::_exit(wrong);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        // Several bits may be set at once. An exit code of 5, for example, is 1 + 4: a wrong
        // result and a lost DX list.
        const int wrong = WEXITSTATUS(status);
        EXPECT_EQ(wrong & 1, 0) << "the save answered other than " << std::hex << c.result;
        EXPECT_EQ(wrong & 2, 0) << "the stored VST list is lost";
        EXPECT_EQ(wrong & 4, 0) << "the stored DX list is lost";
        EXPECT_EQ(wrong & 8, 0) << "the failure does not name " << vst;
    }
    fs::remove_all(folder);
}

TEST(EffectListManager, ScanOfTheTestModulesListsTheirProductsAndVendors)
{
    CEffectListManager list("Quenvar", "QVLD", 100, nullptr);
    effecttest::ScanWithTheBuildsProbe(list);
    int total = 0;
    ASSERT_EQ(list.ScanVst({FXTEST_MODULE_DIR}, &total, true), S_OK);
    ASSERT_GE(total, 2); // gain, chunk, faultproc at least; the synth is an instrument
    std::vector<std::string> files;
    for (int i = 0; i < total; ++i) {
        std::string product, vendor, path;
        ASSERT_EQ(list.GetVstEntry(i, &product, &vendor, nullptr, &path, nullptr), S_OK);
        EXPECT_FALSE(product.empty()) << path;
        EXPECT_FALSE(vendor.empty()) << path;
        EXPECT_TRUE(list.IsModuleAllowed(path));
        // Only the file name is kept, so the search below depends neither on the build folder nor
        // on the order of the scan.
        files.push_back(fs::path(path).filename().string());
    }
    // The effect has to be listed and the instrument left out, although both are looked for in the
    // same scan.
    EXPECT_NE(std::find(files.begin(), files.end(), "fxtest_gain.so"), files.end());
    EXPECT_EQ(std::find(files.begin(), files.end(), "fxtest_synth.so"), files.end());
}

// The program's gate: the program folder's own modules always, the lists' modules and
// plug-in folders once the lists are in, nothing that only looks like it lies below.
TEST(ProgramModuleGate, AllowsTheProgramFolderAndWhatItsListsAllow)
{
    CProgramModuleGate gate("/opt/qvld/bin");
    auto lists = std::make_shared<CEffectListManager>("Quenvar", "QVLD", 100, nullptr);
    // No scan is run on this manager, so whatever it allows comes from the plug-in folder alone.
    lists->SetPluginFolders({"/home/u/vst"});
    // before is the answer while the gate has no lists, after the answer once it has them. Only
    // "/home/u/vst/gain.so" changes. "/opt/qvld/binary" and "/home/u/vstx" merely begin like an
    // allowed folder, one path climbs out through "..", and one lacks the leading slash.
    const struct {
        const char* path;
        bool before;
        bool after;
    } cases[] = {
        {"/opt/qvld/bin/QVLDSurroundPan.so", true, true},
        {"/opt/qvld/bin/sub/x.so", true, true},
        {"/opt/qvld/binary/x.so", false, false},
        {"/opt/qvld/bin/../lib/x.so", false, false},
        {"opt/qvld/bin/x.so", false, false},
        {"/home/u/vst/gain.so", false, true},
        {"/home/u/vstx/gain.so", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gate.IsModuleAllowed(c.path), c.before) << c.path;
    // The same gate object is asked again, so lists that arrive late must take effect without
    // building a new gate.
    gate.SetLists(lists);
    for (const auto& c : cases)
        EXPECT_EQ(gate.IsModuleAllowed(c.path), c.after) << c.path;
}

} // namespace
