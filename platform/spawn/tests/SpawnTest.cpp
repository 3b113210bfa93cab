/*
 * Runs real programs, mostly small /bin/sh scripts, through Spawn and SpawnAndCollect and compares
 * the result code, exit code, output and limit flags with what each script must produce. Tests
 * that need files take a scratch folder from TempFolder, let the program write there, read the
 * result back with ReadAll and remove the folder as their last step. Most checks inside the table
 * loops print the program or script, so a failing row can be told from its neighbours. The last
 * test starts no program and only changes permission bits around a file.
 */
#include "platform/spawn/Spawn.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using platform::Spawn;
using platform::SpawnOptions;

namespace {

// The process id in the name keeps test runs side by side apart, and leftovers under the same name
// are removed first. The path is made canonical because one test compares it with the output of
// pwd, which may differ if the root is reached through a symbolic link.
fs::path TempFolder(const char* name)
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    fs::path dir = fs::path(root ? root : "/tmp") / (std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return fs::canonical(dir);
}

// A file that cannot be opened reads as an empty string, so a missing result shows up as a failed
// comparison in the caller.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(Spawn, WaitsAndReportsTheExitCode)
{
    struct Case { std::string program; std::vector<std::string> args; int code; };
    // A program ended by a signal is reported as 128 plus the signal number: the third script
    // sends itself SIGTERM, 15, so 143 is expected.
    const Case cases[] = {
        {"/bin/sh", {"-c", "exit 7"}, 7},
        {"true", {}, 0},                         // found in PATH
        {"/bin/sh", {"-c", "kill -TERM $$"}, 128 + 15},
    };
    for (const Case& c : cases) {
        // No row expects -1, so a call that leaves the code unwritten fails the comparison below.
        int code = -1;
        EXPECT_EQ(Spawn(c.program, c.args, {.workingFolder = {}, .wait = true}, &code), S_OK) << c.program;
        EXPECT_EQ(code, c.code) << c.program;
    }
}

TEST(Spawn, PassesArgumentsVerbatimInTheWorkingFolder)
{
    const fs::path dir = TempFolder("spawn");
    // A shell that parsed this text would split it at the spaces, drop the quotes, run the two
    // command substitutions and expand the star, so it arrives unchanged only if it is passed as
    // one plain argument.
    const std::string tricky = "a b; $(touch injected) `x` \"q\" 'r' *";
    int code = -1;
    // After the script, sh takes the next argument as $0 and the one after it as $1, so "sh" only
    // fills a place and tricky becomes $1. The relative names out and where end up in dir only if
    // the working folder was applied.
    ASSERT_EQ(Spawn("/bin/sh", {"-c", "printf '%s' \"$1\" > out; pwd > where", "sh", tricky},
                    {.workingFolder = dir, .wait = true}, &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadAll(dir / "out"), tricky);
    EXPECT_EQ(ReadAll(dir / "where"), dir.string() + "\n");
    // The touch inside tricky would have created this file in the working folder if anything had
    // run it.
    EXPECT_FALSE(fs::exists(dir / "injected"));
    fs::remove_all(dir);
}

TEST(Spawn, RefusesBadProgramsAndFolders)
{
    struct Case { std::string program; SpawnOptions options; HRESULT expected; };
    // An empty name and a relative path with a slash are invalid arguments, while a well-formed
    // name that cannot be started gives E_FAIL. The last two rows repeat this without wait: a
    // failed start must reach a caller that does not wait, too.
    const Case cases[] = {
        {"", {}, E_INVALIDARG},
        {"bin/sh", {}, E_INVALIDARG},
        {"/nonexistent/program", {.workingFolder = {}, .wait = true}, E_FAIL},
        {"no-such-program-qvld", {.workingFolder = {}, .wait = true}, E_FAIL},
        {"/bin/true", {.workingFolder = "/nonexistent/folder", .wait = true}, E_FAIL},
        {"/nonexistent/program", {}, E_FAIL},
        {"no-such-program-qvld", {}, E_FAIL},
    };
    for (const Case& c : cases) {
        int code = -1;
        EXPECT_EQ(Spawn(c.program, {}, c.options, &code), c.expected) << c.program;
    }
}

TEST(Spawn, UnwaitedProgramRunsAndLeavesNoChildBehind)
{
    const fs::path dir = TempFolder("spawn-nowait");
    // The script writes under another name and renames at the end, so once out exists its content
    // is complete.
    ASSERT_EQ(Spawn("/bin/sh", {"-c", "echo done > out.tmp && mv out.tmp out"}, {.workingFolder = dir}), S_OK);
    // Polls up to 500 times with 10 ms between, about five seconds; if out never appears, the read
    // below gives an empty string and fails.
    for (int i = 0; i < 500 && !fs::exists(dir / "out"); ++i)
        usleep(10000);
    EXPECT_EQ(ReadAll(dir / "out"), "done\n");
    // The program was handed on: this process has no child left to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    // With WNOHANG a running child would give 0 and an ended one its process id; ECHILD says there
    // is no child at all.
    EXPECT_EQ(errno, ECHILD);
    fs::remove_all(dir);
}

TEST(Spawn, CollectsOutputAndHoldsTheProgramToItsLimits)
{
    struct Case {
        std::vector<std::string> args;
        int limitMs;
        size_t maxOutput;
        std::string output;
        int code;
        bool timedOut, overflowed;
    };
    // A program stopped for passing a limit ends by SIGKILL, 9, hence 137. The second row prints
    // ten bytes against a limit of four and expects no output at all, not the first four bytes.
    // The exec makes sleep replace the shell, so killing that one process leaves no sleep behind.
    const Case cases[] = {
        {{"-c", "read x; printf 'a%sb' \"$x\"; exit 3"}, 20000, 64, "ab", 3, false, false}, // empty input
        {{"-c", "printf '0123456789'; exec sleep 30"}, 20000, 4, "", 128 + 9, false, true},
        {{"-c", "exec sleep 30"}, 200, 64, "", 128 + 9, true, false},
        {{"-c", "exec 1>&-; exec sleep 30"}, 200, 64, "", 128 + 9, true, false}, // output closed, still running
    };
    for (const Case& c : cases) {
        platform::SpawnOutput out;
        ASSERT_EQ(platform::SpawnAndCollect("/bin/sh", c.args, c.limitMs, c.maxOutput, out), S_OK) << c.args[1];
        EXPECT_EQ(std::string(out.output.begin(), out.output.end()), c.output) << c.args[1];
        EXPECT_EQ(out.exitCode, c.code) << c.args[1];
        EXPECT_EQ(out.timedOut, c.timedOut) << c.args[1];
        EXPECT_EQ(out.overflowed, c.overflowed) << c.args[1];
    }
    platform::SpawnOutput out;
    // A bare name is refused here, although Spawn looks one up in PATH.
    EXPECT_EQ(platform::SpawnAndCollect("sh", {}, 100, 1, out), E_INVALIDARG);
    EXPECT_EQ(platform::SpawnAndCollect("/nonexistent/program", {}, 100, 1, out), E_FAIL);
}

TEST(Spawn, AnswerOnItsOwnDescriptorIsNotMixedWithPrintsNorHeldByALingeringProcess)
{
    // The program prints on both standard streams, leaves a process running that holds
    // every descriptor it had (the answer channel too), answers on descriptor 3 and ends.
    platform::SpawnOutput out;
    const auto start = std::chrono::steady_clock::now();
    // The last argument, 3, names the descriptor whose bytes are collected. Only the printf is
    // sent there, and $! is the process id of the sleep just put in the background.
    ASSERT_EQ(platform::SpawnAndCollect("/bin/sh",
                                        {"-c", "echo noise; echo more noise >&2; sleep 30 & printf 'answer %s' $! >&3"},
                                        20000, 64, out, 3),
              S_OK);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string answer(out.output.begin(), out.output.end());
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // prefix has seven characters, which is why the number is read from offset 7.
    ASSERT_EQ(answer.rfind("answer ", 0), 0u) << answer;
    const pid_t lingering = std::atoi(answer.c_str() + 7);
    // Must stop the test on failure: atoi gives 0 for text without a number, and kill with process
    // id 0 would signal this test's whole process group.
    ASSERT_GT(lingering, 0) << answer;
    // Signal 0 delivers nothing and only tells whether the process exists.
    EXPECT_EQ(kill(lingering, 0), 0) << "the lingering process still runs, holding the channel";
    kill(lingering, SIGKILL);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_FALSE(out.timedOut);
    EXPECT_LT(took, std::chrono::seconds(25)) << "the collection waited for the lingering process";

    // Without an answer descriptor the program's own output is the answer, as before.
    ASSERT_EQ(platform::SpawnAndCollect("/bin/sh", {"-c", "echo noise"}, 20000, 64, out), S_OK);
    EXPECT_EQ(std::string(out.output.begin(), out.output.end()), "noise\n");
    EXPECT_EQ(platform::SpawnAndCollect("/bin/sh", {}, 100, 1, out, 2), E_INVALIDARG);
    EXPECT_EQ(platform::SpawnAndCollect("/bin/sh", {}, 100, 1, out, 0), E_INVALIDARG);
}

TEST(Spawn, ProgramSourcesWritableByOthersAreNotTrusted)
{
    const fs::path dir = TempFolder("spawn-trust");
    // Sets the folder to 0755 and the file to 0744 whatever the umask left, so each step below
    // changes a single write bit and a changed answer comes from that bit.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const fs::path file = dir / "program";
    std::ofstream(file) << "#!/bin/sh\n";
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(platform::IsWritableOnlyByOwnerOrRoot(file));
    fs::permissions(file, fs::perms::group_write, fs::perm_options::add);
    EXPECT_FALSE(platform::IsWritableOnlyByOwnerOrRoot(file));
    fs::permissions(file, fs::perms::group_write, fs::perm_options::remove);
    fs::permissions(dir, fs::perms::others_write, fs::perm_options::add); // anyone may replace it
    EXPECT_FALSE(platform::IsWritableOnlyByOwnerOrRoot(file));
    fs::permissions(dir, fs::perms::others_write, fs::perm_options::remove);
    EXPECT_TRUE(platform::IsWritableOnlyByOwnerOrRoot(file));
    // A path that does not exist gets the same answer as one others may write.
    EXPECT_FALSE(platform::IsWritableOnlyByOwnerOrRoot(dir / "missing"));
    fs::remove_all(dir);
}
