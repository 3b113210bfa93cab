// Every test process's own folders (cmake/TestHome.cpp): two test programs run at once,
// each from a test folder deep enough that a socket path below it would not fit, never
// share the runtime folder or the machine-wide lock folder, nor take the system's.

#include "platform/ipc/IpcFolders.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Run in a process of its own by the test below: prints the folders this process has and
// checks that they are private folders of its own.
TEST(TestHomeChild, DISABLED_PrintsItsFolders)
{
    fs::path runtime, locks;
    ASSERT_EQ(platform::UserRuntimeFolder(runtime), S_OK);
    ASSERT_EQ(platform::MachineLockFolder(locks), S_OK);
    struct stat st{};
    ASSERT_EQ(::stat(runtime.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A socket in the runtime folder fits its 108 bytes.
    EXPECT_LT((runtime / "QVLD.instance-0123456789").string().size(), 100u);
    std::printf("runtime=%s\nlocks=%s\n", runtime.c_str(), locks.c_str());
}

struct ChildFolders {
    std::string runtime;
    std::string locks;
    std::string output;
};

std::string Field(const std::string& output, const std::string& name)
{
    const std::string key = "\n" + name + "=";
    const std::string text = "\n" + output;
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    const size_t from = at + key.size();
    return text.substr(from, text.find('\n', from) - from);
}

TEST(TestHome, TwoProcessesAtOnceFromADeepTestFolderShareNoRuntimeOrLockFolder)
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    const fs::path base = fs::path(root && *root ? root : "/tmp") / ("test-home-" + std::to_string(::getpid()));
    // Deeper than any socket path allows once the home folder's own name is added.
    const fs::path deep = base / std::string(40, 'd') / std::string(40, 'e');
    fs::create_directories(deep);
    platform::testing::ScopedEnvironment environment;
    environment.Set("QVLD_TEST_TMP", deep.string());
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command = "'" + self +
                                "' --gtest_also_run_disabled_tests --gtest_filter=TestHomeChild.DISABLED_PrintsItsFolders";
    // Both children start before either reads its folders, so both hold theirs at once.
    FILE* first = ::popen(command.c_str(), "r");
    FILE* second = ::popen(command.c_str(), "r");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ChildFolders children[2];
    FILE* pipes[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipes[i])) > 0)
            children[i].output.append(buffer, n);
        EXPECT_EQ(::pclose(pipes[i]), 0) << children[i].output;
        children[i].runtime = Field(children[i].output, "runtime");
        children[i].locks = Field(children[i].output, "locks");
        EXPECT_FALSE(children[i].runtime.empty()) << children[i].output;
        EXPECT_FALSE(children[i].locks.empty()) << children[i].output;
        EXPECT_NE(children[i].locks, "/run/lock");
        EXPECT_NE(children[i].locks, "/var/lock");
        EXPECT_NE(children[i].locks, "/tmp");
    }
    EXPECT_NE(children[0].runtime, children[1].runtime);
    EXPECT_NE(children[0].locks, children[1].locks);
    // Neither is the runtime folder this process would give them without folders of their own.
    fs::path mine;
    ASSERT_EQ(platform::UserRuntimeFolder(mine), S_OK);
    EXPECT_NE(children[0].runtime, mine.string());
    EXPECT_NE(children[1].runtime, mine.string());
    // A child's folders go when it ends.
    EXPECT_FALSE(fs::exists(fs::path(children[0].runtime).parent_path()));
    EXPECT_FALSE(fs::exists(fs::path(children[1].runtime).parent_path()));
    std::error_code ec;
    fs::remove_all(base, ec);
}

} // namespace
