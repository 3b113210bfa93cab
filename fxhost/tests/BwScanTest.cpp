/*
 * Runs the plug-in folder scan on real test modules, copied into a temporary folder under chosen
 * names. Modules are examined by a separate probe program, so one that crashes or hangs costs the
 * scan only a failed entry. The fixture makes a fresh folder and points the scan options at it;
 * each test then places modules with Put, adds folders, calls Scan and checks the lists. Record,
 * the scan's callback, notes the codes for each file: 0 and 1 come before the probe, then 2 for a
 * listed module, 3 for a crash or time-out, or 4 for a file that is no usable module.
 */
#include "fxhost/vst/BwVstList.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace fxhost;
namespace fs = std::filesystem;

namespace {

// What the scan reported, by file name: the codes in order.
std::map<std::string, std::vector<int>> g_codes;
// Left empty, nothing is refused.
std::string g_cancelBelow; // code 0 for a path containing this is refused

bool Record(const char16_t* path, int32_t code, intptr_t)
{
    const std::string p = platform::Utf16ToUtf8(path);
    // Keyed by file name alone, so files of the same name in different folders add to one entry.
    g_codes[fs::path(p).filename().string()].push_back(code);
    return g_cancelBelow.empty() || code != 0 || p.find(g_cancelBelow) == std::string::npos;
}

class BwScanTest : public ::testing::Test {
protected:
    // The recorded codes and the cancel text are globals that outlive the fixture, so they are
    // cleared for each test.
    void SetUp() override
    {
        const char* base = std::getenv("QVLD_TEST_TMP");
        fs::path root = base ? fs::path(base) : fs::temp_directory_path();
        fs::create_directories(root);
        std::string tmpl = (root / "fxscan-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs a writable string.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        g_codes.clear();
        g_cancelBelow.clear();
        list.PathList().options.probeTimeLimitMs = 10000;
        list.PathList().options.systemFolders = {m_dir / "sys"};
        list.PathList().options.probeProgram = QVLD_VST_PROBE;
    }
    void TearDown() override
    {
        // Processes the test modules left running.
        std::ifstream pids(m_dir / "pids");
        // Without a pid file the stream fails at once and the loop does not run. Only positive
        // numbers may reach kill, as zero or a negative one would signal whole groups of
        // processes.
        for (int pid = 0; pids >> pid;)
            if (pid > 0)
                kill(pid, SIGKILL);
        unsetenv("FXTEST_PID_FILE");
        fs::remove_all(m_dir);
    }

    // Copies the test module under any name, so a test can choose both its place in the folder and
    // the name it is reported by.
    void Put(const char* module, const fs::path& to)
    {
        fs::create_directories((m_dir / to).parent_path());
        fs::copy_file(fs::path(FXTEST_MODULE_DIR) / (std::string("fxtest_") + module + ".so"), m_dir / to);
    }
    std::u16string Folder(const char* sub) const { return platform::Utf8ToUtf16((m_dir / sub).string()); }
    // Returns names in list order. An unknown folder has a count of -1 and gives an empty result.
    std::vector<std::string> Names(int folder, bool instrument) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < list.GetVstValue(instrument, folder); ++i) {
            char16_t name[64], path[256], product[64], vendor[64];
            int32_t version = 0;
            // The one size, 64, applies to all four texts, so a long path may come back cut; only
            // the name is used here.
            EXPECT_TRUE(list.GetVstEntry(instrument, folder, i, name, path, product, vendor, 64, &version, nullptr));
            out.push_back(platform::Utf16ToUtf8(name));
        }
        return out;
    }
    std::vector<std::string> Failed(int folder) const
    {
        std::vector<std::string> out;
        for (const auto& f : list.PathList().folders.at(static_cast<size_t>(folder)).failed)
            out.push_back(f.Utf8());
        return out;
    }
    bool Scan() { return list.ScanVstPlugins(u"QVLD", u"Quenvar Corporation", 100, Record, 0, nullptr); }

    fs::path m_dir;
    BW_VSTLIST_effectlib1 list;
};

} // namespace

TEST_F(BwScanTest, SortsModulesAndListsFailuresWithoutHarmingTheHost)
{
    Put("gain", "a/gain.so");
    Put("synth", "a/Synth.so");
    Put("faultopen", "a/crash.so");
    Put("hang", "a/hang.so");
    Put("noentry", "a/noentry.so");
    Put("badmagic", "a/magic.so");
    Put("chunk", "a/deep/chunk.so");
    Put("gain", "a/sys/gain2.so"); // a system folder: never entered
    std::ofstream(m_dir / "a/readme.txt") << "not a module";
    std::ofstream(m_dir / "a/text.so") << "not a module either";
    // Long enough for a freshly started helper on a busy machine; only the hanging module waits it out.
    list.PathList().options.probeTimeLimitMs = 5000;
    list.PathList().options.systemFolders = {m_dir / "a/sys"};
    list.AddVstFolder(Folder("a"));
    // Depth 0 scans only the folder itself, so deep/chunk.so must not show up yet.
    list.SetFolderDepth(0);
    ASSERT_TRUE(Scan());

    EXPECT_EQ(Names(0, false), (std::vector<std::string>{"gain.so"}));
    EXPECT_EQ(Names(0, true), (std::vector<std::string>{"Synth.so"}));
    // Within one folder the lists run in descending name order.
    EXPECT_EQ(Failed(0), (std::vector<std::string>{"text.so", "noentry.so", "magic.so", "hang.so", "crash.so"}));
    const std::map<std::string, std::vector<int>> codes = {
        {"gain.so", {0, 1, 2}},     {"Synth.so", {0, 1, 2}}, {"crash.so", {0, 1, 3}}, {"hang.so", {0, 1, 3}},
        {"noentry.so", {0, 1, 4}}, {"magic.so", {0, 1, 4}}, {"text.so", {0, 1, 4}},
    };
    // Comparing the whole map also proves that readme.txt, the system folder's gain2.so and the
    // deeper chunk.so were never reported.
    EXPECT_EQ(g_codes, codes);

    const auto& folder = list.PathList().folders[0];
    const auto& gain = folder.effects.at(0);
    EXPECT_TRUE(gain.product.Equals(u"Test Plugin 1"));
    EXPECT_TRUE(gain.vendor.Equals(u"Quenvar Test"));
    EXPECT_EQ(gain.version, 1001);
    EXPECT_EQ(gain.pairs, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {0, 1}, {0, 0}}));
    const auto& synth = folder.instruments.at(0);
    EXPECT_TRUE(synth.vendor.Equals(u"---"));
    EXPECT_EQ(synth.pairs.size(), 3u);

    // Depth 1 reaches the sub-folder; known and failed files are not probed again.
    g_codes.clear();
    list.SetFolderDepth(1);
    ASSERT_TRUE(Scan());
    // With sub-folders now in reach, gain2.so is still missing, so it is the system folder setting
    // that keeps it out. Modules from a sub-folder follow those of the folder itself.
    EXPECT_EQ(g_codes, (std::map<std::string, std::vector<int>>{{"chunk.so", {0, 1, 2}}}));
    EXPECT_EQ(Names(0, false), (std::vector<std::string>{"gain.so", "chunk.so"}));

    // A failed file that disappears leaves the failed list at the next scan.
    fs::remove(m_dir / "a/crash.so");
    fs::remove(m_dir / "a/gain.so");
    ASSERT_TRUE(Scan());
    EXPECT_EQ(Failed(0), (std::vector<std::string>{"text.so", "noentry.so", "magic.so", "hang.so"}));
    // A listed module whose file is gone is dropped in the same way as a failed one.
    EXPECT_EQ(Names(0, false), (std::vector<std::string>{"chunk.so"}));
}

TEST_F(BwScanTest, CancelKeepsEarlierFoldersAndTheRestUnchanged)
{
    Put("gain", "one/gain.so");
    Put("gain", "two/gain.so");
    Put("synth", "two/synth.so");
    list.AddVstFolder(Folder("one"));
    list.AddVstFolder(Folder("two"));
    // Refusing code 0 for two/synth.so stops the whole scan, whereas refusing code 1, tried below,
    // only fails the one file.
    g_cancelBelow = "synth";
    EXPECT_FALSE(Scan());
    EXPECT_EQ(Names(0, false), (std::vector<std::string>{"gain.so"}));
    EXPECT_TRUE(Names(1, false).empty()); // the stopped folder keeps its old (empty) lists

    // Refusing code 1 lists the file as failed without probing it.
    struct Refuse {
        static bool Cb(const char16_t*, int32_t code, intptr_t) { return code != 1; }
    };
    ASSERT_TRUE(list.ScanVstPlugins(u"QVLD", u"Q", 1, Refuse::Cb, 0, nullptr));
    // The scan goes on after each refusal and returns true. Folder one is not affected, because
    // its module is already listed.
    EXPECT_EQ(Failed(1), (std::vector<std::string>{"synth.so", "gain.so"}));
}

TEST_F(BwScanTest, ModulesThatPrintOrLeaveAProcessRunningAreListedAsTheyAnswer)
{
    Put("chatty", "a/chatty.so");
    Put("lingering", "a/lingering.so");
    Put("gain", "a/gain.so");
    // Set before the scan so that the probe processes inherit it; TearDown reads the same file to
    // end what is still running.
    setenv("FXTEST_PID_FILE", (m_dir / "pids").c_str(), 1);
    list.PathList().options.probeTimeLimitMs = 20000;
    list.AddVstFolder(Folder("a"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Scan());
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(g_codes, (std::map<std::string, std::vector<int>>{
                           {"chatty.so", {0, 1, 2}}, {"lingering.so", {0, 1, 2}}, {"gain.so", {0, 1, 2}}}));
    EXPECT_EQ(Names(0, false), (std::vector<std::string>{"lingering.so", "gain.so", "chatty.so"}));
    EXPECT_TRUE(Failed(0).empty());
    const auto& effects = list.PathList().folders.at(0).effects;
    // Stops the test here if a module is missing, since the checks below index up to 2.
    ASSERT_EQ(effects.size(), 3u);
    EXPECT_EQ(effects[0].product.Utf8(), "Test Plugin 10");
    EXPECT_EQ(effects[2].product.Utf8(), "Test Plugin 9");
    EXPECT_EQ(effects[2].version, 1009);
    EXPECT_EQ(effects[2].pairs, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {0, 1}, {0, 0}}));
    // The process the module left running holds the channel it had; the scan does not wait for it.
    // The lingering process lives a minute: well under that, however busy the machine.
    EXPECT_LT(took, std::chrono::seconds(40));
    // The pid is on record, so TearDown can kill the process.
    std::ifstream pids(m_dir / "pids");
    int pid = 0;
    EXPECT_TRUE(pids >> pid) << "the lingering module left no process running";
}

TEST_F(BwScanTest, ModuleThatFaultsWhenOpenedForProcessingIsListedAsFailedAndTheScanGoesOn)
{
    Put("gain", "one/gain.so");
    Put("faultresume", "one/resume.so");
    Put("synth", "one/zsynth.so"); // after the faulting module in the walk
    Put("gain", "two/gain.so");
    list.AddVstFolder(Folder("one"));
    list.AddVstFolder(Folder("two"));
    ASSERT_TRUE(Scan());
    // Reported with code 3, like a module that crashes as soon as it is opened. gain.so is not
    // checked here because its two copies share one entry.
    EXPECT_EQ(g_codes["resume.so"], (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(g_codes["zsynth.so"], (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Names(0, false), (std::vector<std::string>{"gain.so"}));
    EXPECT_EQ(Names(0, true), (std::vector<std::string>{"zsynth.so"}));
    EXPECT_EQ(Failed(0), (std::vector<std::string>{"resume.so"}));
    EXPECT_EQ(Names(1, false), (std::vector<std::string>{"gain.so"}));

    // The next scan passes it by, probing nothing, and keeps every list.
    g_codes.clear();
    ASSERT_TRUE(Scan());
    // The failed module is remembered, so its fault is not triggered again on every scan.
    EXPECT_TRUE(g_codes.empty());
    EXPECT_EQ(Names(0, false), (std::vector<std::string>{"gain.so"}));
    EXPECT_EQ(Failed(0), (std::vector<std::string>{"resume.so"}));
    EXPECT_EQ(Names(1, false), (std::vector<std::string>{"gain.so"}));
}

TEST_F(BwScanTest, NamesThatAreNotUtf8AndSymlinkedFoldersAreScannedAsTheyAre)
{
    // A name in an older 8-bit encoding: "gäin.so" in Latin-1.
    const std::string latin = "g\xE4in.so";
    Put("gain", "root/" + latin);
    Put("synth", "elsewhere/synth.so");
    Put("chunk", "root/sub/chunk.so");
    fs::create_directory_symlink(m_dir / "elsewhere", m_dir / "root/linked");
    // With the unlimited depth set below, following this link without noticing the loop would
    // never end.
    fs::create_directory_symlink(m_dir / "root", m_dir / "root/sub/up"); // a cycle back to the root
    list.AddVstFolder(Folder("root"));
    list.SetFolderDepth(-1);
    ASSERT_TRUE(Scan());

    const auto& folder = list.PathList().folders.at(0);
    EXPECT_TRUE(folder.failed.empty());
    ASSERT_EQ(folder.effects.size(), 2u);
    // The name is not valid UTF-8, so it is compared as file name bytes: the conversion back must
    // give the 0xE4 byte unchanged, or the file could not be found again.
    EXPECT_EQ(BwWideToFileName(folder.effects[0].fileName.View()), latin);
    EXPECT_EQ(BwWideToFileName(folder.effects[0].fullPath.View()), (m_dir / "root" / latin).string());
    EXPECT_EQ(folder.effects[0].product.Utf8(), "Test Plugin 1");
    EXPECT_EQ(folder.effects[1].fileName.Utf8(), "chunk.so");
    ASSERT_EQ(folder.instruments.size(), 1u); // through the symlinked folder
    // The path keeps the link's name, not that of the folder it leads to.
    EXPECT_EQ(folder.instruments[0].fullPath.Utf8(), (m_dir / "root/linked/synth.so").string());
    for (const auto& [name, codes] : g_codes)
        EXPECT_EQ(codes, (std::vector<int>{0, 1, 2})) << name;
    // Three modules with exactly one run of codes each: a second visit through the cycle would
    // have added more codes under the same name.
    EXPECT_EQ(g_codes.size(), 3u);

    // The listed path opens the module it names.
    BW_BS_VSTHOST_vsthost2 host;
    ASSERT_TRUE(host.Open(nullptr, nullptr, std::u16string(folder.effects[0].fullPath.View()), 44100, 512, u"QVLD",
                          u"Quenvar Corporation", 1, 0));
    EXPECT_TRUE(host.PluginProduct().Equals(u"Test Plugin 1"));
}
