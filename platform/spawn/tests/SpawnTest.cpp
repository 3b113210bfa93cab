#include "platform/spawn/Spawn.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using platform::Spawn;
using platform::SpawnOptions;

namespace {

fs::path TempFolder(const char* name)
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    fs::path dir = fs::path(root ? root : "/tmp") / (std::string(name) + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return fs::canonical(dir);
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(Spawn, WaitsAndReportsTheExitCode)
{
    struct Case { std::string program; std::vector<std::string> args; int code; };
    const Case cases[] = {
        {"/bin/sh", {"-c", "exit 7"}, 7},
        {"true", {}, 0},                         // found in PATH
        {"/bin/sh", {"-c", "kill -TERM $$"}, 128 + 15},
    };
    for (const Case& c : cases) {
        int code = -1;
        EXPECT_EQ(Spawn(c.program, c.args, {.workingFolder = {}, .wait = true}, &code), S_OK) << c.program;
        EXPECT_EQ(code, c.code) << c.program;
    }
}

TEST(Spawn, PassesArgumentsVerbatimInTheWorkingFolder)
{
    const fs::path dir = TempFolder("spawn");
    const std::string tricky = "a b; $(touch injected) `x` \"q\" 'r' *";
    int code = -1;
    ASSERT_EQ(Spawn("/bin/sh", {"-c", "printf '%s' \"$1\" > out; pwd > where", "sh", tricky},
                    {.workingFolder = dir, .wait = true}, &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadAll(dir / "out"), tricky);
    EXPECT_EQ(ReadAll(dir / "where"), dir.string() + "\n");
    EXPECT_FALSE(fs::exists(dir / "injected"));
    fs::remove_all(dir);
}

TEST(Spawn, RefusesBadProgramsAndFolders)
{
    struct Case { std::string program; SpawnOptions options; HRESULT expected; };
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
    ASSERT_EQ(Spawn("/bin/sh", {"-c", "echo done > out.tmp && mv out.tmp out"}, {.workingFolder = dir}), S_OK);
    for (int i = 0; i < 500 && !fs::exists(dir / "out"); ++i)
        usleep(10000);
    EXPECT_EQ(ReadAll(dir / "out"), "done\n");
    // The program was handed on: this process has no child left to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    fs::remove_all(dir);
}
