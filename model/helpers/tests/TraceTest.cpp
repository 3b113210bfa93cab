/*
 * Tests the trace facility from both sides of its bridge, a library loaded at run time that does
 * the writing. The tests choose a bridge folder, load the bridge, write through the functions,
 * scopes, streams or separate logs, and read the files back line by line. They also cover what
 * happens when the bridge is absent, incomplete or given a bad log name, and how several threads
 * and a second library share the facility. The binding is global to the process, so the fixture
 * undoes it after each test.
 */
#include "model/helpers/Trace.h"

#include "platform/module/Module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder with an empty subfolder for the case without a bridge. The logs
// folder is named in the environment but not created here, so its presence later shows that
// something was written.
class TraceTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        // Process id and test name keep parallel runs apart.
        m_dir = fs::path(root ? root : fs::temp_directory_path().c_str()) /
                ("trace-" + std::to_string(getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "empty");
        setenv("QVLD_TRACE_DIR", (m_dir / "logs").c_str(), 1);
    }
    // Unloads before removing the folder, and clears the folder override and variable so that the
    // next test starts unbound.
    void TearDown() override
    {
        TraceBridgeUnload();
        TraceBridgeSetFolderForTests(nullptr);
        unsetenv("QVLD_TRACE_DIR");
        fs::remove_all(m_dir);
    }
    // The folder must be chosen before loading. A failed ASSERT returns from this helper alone,
    // not from the test that called it.
    void LoadRealBridge(const char* logName = "Trace.txt")
    {
        TraceBridgeSetFolderForTests(QVLD_TRACE_BRIDGE_FOLDER);
        TraceBridgeLoad(logName, 2);
        ASSERT_TRUE(TraceBridgeIsBound());
    }
    std::vector<std::string> LogLines(const char* logName = "Trace.txt") const
    {
        std::ifstream in(m_dir / "logs" / logName);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    fs::path m_dir;
};

} // namespace

TEST_F(TraceTest, WithoutTheBridgeNothingIsFormattedOrWritten)
{
    // A folder without the library in it, so loading finds nothing to bind.
    TraceBridgeSetFolderForTests((m_dir / "empty").c_str());
    TraceBridgeLoad("Trace.txt", 2);
    EXPECT_FALSE(TraceBridgeIsBound());
    // Formatting this argument would read an invalid address.
    const char* poison = reinterpret_cast<const char*>(std::uintptr_t{1});
    TracePrintf(0, "%s", poison);
    TraceRaw("%s", poison);
    CTraceStream().Printf(2, "%s", poison);
    { CTraceScope scope("CFoo::Bar"); }
    CTraceStream().Write("text").Write(CTraceStream().Endl());
    TraceBridgeUnload();
    // Not even the folder for the logs may appear when no bridge is bound.
    EXPECT_FALSE(fs::exists(m_dir / "logs"));
}

TEST_F(TraceTest, BridgeMissingAnEntryPointIsUnloadedAgain)
{
    TraceBridgeSetFolderForTests(QVLD_TRACE_PARTIAL_BRIDGE_FOLDER);
    TraceBridgeLoad("Trace.txt", 2);
    EXPECT_FALSE(TraceBridgeIsBound());
    const std::string path = std::string(QVLD_TRACE_PARTIAL_BRIDGE_FOLDER) + "/librw.so";
    // RTLD_NOLOAD gives a handle just for a library that is already in memory, so null proves that
    // the rejected bridge was released.
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(TraceTest, LogNamesWithFoldersAreRefused)
{
    TraceBridgeSetFolderForTests(QVLD_TRACE_BRIDGE_FOLDER);
    // Names must be plain file names: separators, the parent folder, an empty name and a line
    // break are all refused.
    for (const char* name : {"../Trace.txt", "sub/Trace.txt", "", "..", "bad\nname"}) {
        TraceBridgeLoad(name, 2);
        EXPECT_FALSE(TraceBridgeIsBound()) << name;
        TraceBridgeUnload();
    }
}

TEST_F(TraceTest, ScopesLevelsAndStreamTextReachTheLog)
{
    LoadRealBridge();
    const CTraceStream trace;
    {
        CTraceScope scope("CFoo::Bar");
        TracePrintf(0, "error %d", 5);
        // Write takes finished text, so the percent signs stay as they are. No level is put in
        // front, and the line ends where Endl is written.
        trace.Write("100% done %s %d").Write(trace.Endl());
        trace.Write(trace.Format("count=%d", 3)).Write(trace.Endl());
    }
    try {
        CTraceScope scope("CFoo::Throws");
        // The scope object is destroyed during unwinding, which is what writes the leave line.
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    // Longer than one trace message may be: of 2000 characters 1023 reach the log, and of a scope
    // name of 400 just 255.
    const std::string longText(2000, 'x');
    TracePrintf(2, "%s", longText.c_str());
    { CTraceScope scope(std::string(400, 'n').c_str()); }
    TraceBridgeUnload();
    EXPECT_FALSE(TraceBridgeIsBound());
    // Must be dropped without effect, so it is absent from the expected lines.
    TracePrintf(2, "after unload");

    const std::vector<std::string> expected = {
        "2 CFoo::Bar enter", "0 error 5", "100% done %s %d", "count=3", "2 CFoo::Bar leave",
        "2 CFoo::Throws enter", "2 CFoo::Throws leave",
        "2 " + std::string(1023, 'x'),
        "2 " + std::string(255, 'n') + " enter", "2 " + std::string(255, 'n') + " leave",
    };
    EXPECT_EQ(LogLines(), expected);
}

TEST_F(TraceTest, ThreadsWritingAtOnceGiveWholeLines)
{
    LoadRealBridge();
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    // Makes the lines long enough that pieces written separately would be likely to mix.
    const std::string padding(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i)
                TracePrintf(2, "thread %d line %d %s", t, i, padding.c_str());
        });
    for (std::thread& thread : threads)
        thread.join();
    TraceBridgeUnload();

    std::vector<int> next(kThreads, 0);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
    for (const std::string& line : lines) {
        int t = -1, i = -1, used = 0;
        // The %n is not counted in the result, so 2 means both numbers were read. It stores the
        // offset behind the blank, where the padding begins.
        ASSERT_EQ(std::sscanf(line.c_str(), "2 thread %d line %d %n", &t, &i, &used), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        // Threads may interleave, but the lines of one thread must keep their order, so each has
        // its own counter.
        EXPECT_EQ(i, next[t]++);
        EXPECT_EQ(line.substr(static_cast<size_t>(used)), padding);
    }
}

TEST_F(TraceTest, FormatAndErrorTextsArePerThread)
{
    const CTraceStream trace;
    const char* mine = trace.Format("main %d", 1);
    const char* error = trace.ErrorText(ENOENT);
    // Formats other texts while the first two pointers are still held; with buffers shared between
    // threads, mine and error would change.
    std::thread([&trace] {
        trace.Format("worker %d", 2);
        trace.ErrorText(EACCES);
    }).join();
    EXPECT_STREQ(mine, "main 1");
    EXPECT_STREQ(error, "No such file or directory");

    errno = EACCES;
    // -1 asks for the text of the current errno, which is why errno is set directly before.
    EXPECT_STREQ(trace.ErrorText(-1), "Permission denied");
    // An unknown code still gives some text.
    EXPECT_STRNE(trace.ErrorText(987654), "");
}

TEST_F(TraceTest, ALibraryKeepsALogOfItsOwnBesideTheDefaultOne)
{
    LoadRealBridge();
    TracePrintf(1, "before");
    std::unique_ptr<platform::Module> module;
    ASSERT_EQ(platform::Module::Load(QVLD_TRACE_LOG_MODULE, module), S_OK);
    // Looked up by its plain name, which works because the module exports it with C linkage.
    auto* write = module->Function<int(const char*, const char*, int, int)>("TraceLogModuleWrite");
    ASSERT_NE(write, nullptr);
    constexpr int kThreads = 4, kLines = 300;
    // The module opens its own log while the default one stays bound in this program; the lines
    // written before, between and after must all end up in the default log.
    EXPECT_EQ(write(QVLD_TRACE_BRIDGE_FOLDER, "Devrix.log", kThreads, kLines), 1);
    TracePrintf(1, "between");
    for (const char* refused : {"logs/Devrix.log", "../Devrix.log", ""})
        EXPECT_EQ(write(QVLD_TRACE_BRIDGE_FOLDER, refused, 1, 1), 0) << refused;
    // Unloading the module must leave this program's own binding working.
    module.reset();
    TracePrintf(1, "after");

    EXPECT_EQ(LogLines(), (std::vector<std::string>{"1 before", "1 between", "1 after"}));
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            expected.push_back(i % 2 == 0 ? "2 module " + std::to_string(t) + " " + std::to_string(i)
                                          : "raw " + std::to_string(t) + " " + std::to_string(i));
    std::vector<std::string> lines = LogLines("Devrix.log");
    // The order among the four threads is not fixed, so both lists are sorted and compared as a
    // whole: 4 times 300 lines, none lost or torn.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    // The place ../Devrix.log would have reached from the logs folder.
    EXPECT_FALSE(fs::exists(m_dir / "Devrix.log"));

    // In this process too, with the bridge unloaded afterwards.
    {
        CTraceLog log("Own.log");
        ASSERT_TRUE(log.IsOpen());
        // Unloading drops the default log, while a log opened before stays usable until it is
        // destroyed.
        TraceBridgeUnload();
        log.Printf(0, "still %s", "open");
    }
    EXPECT_EQ(LogLines("Own.log"), (std::vector<std::string>{"0 still open"}));
    EXPECT_FALSE(CTraceLog("a/b.log").IsOpen());
}
