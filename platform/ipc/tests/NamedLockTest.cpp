/*
 * Checks a named lock against rival holders inside one process and in forked children, in user
 * scope and in machine scope. The fixture points two environment variables at a fresh directory,
 * so each test opens its locks there. Where a child must hold the lock, it takes it, reports one
 * byte over a pipe and pauses; the parent reads that byte before testing, so the order of events
 * is fixed, and then kills the child. Children leave through _exit and so never run the parent's
 * teardown, which would delete the directory under the running test.
 */
#include "platform/ipc/NamedLock.h"

#include "platform/ipc/IpcFolders.h"
#include "platform/tests/ChildWaits.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;
using platform::LockScope;
using platform::NamedLock;

namespace {

class NamedLockTest : public testing::TestWithParam<LockScope> {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        // The process id keeps test programs that run at the same time out of each other's
        // directory.
        m_dir = fs::path(root ? root : "/tmp") / ("lock-" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "runtime");
        fs::create_directories(m_dir / "machine");
        // create_directories leaves the mode to the umask; chmod makes the folder owner-only
        // whatever the umask is.
        chmod((m_dir / "runtime").c_str(), 0700);
        m_environment.Set("XDG_RUNTIME_DIR", (m_dir / "runtime").string());
        m_environment.Set("QVLD_MACHINE_LOCK_DIR", (m_dir / "machine").string());
    }
    void TearDown() override
    {
        m_environment.Restore();
        fs::remove_all(m_dir);
    }
    platform::testing::ScopedEnvironment m_environment;
    // Each call makes a separate object, so two calls with the same name give two rivals. A failed
    // open is only recorded, not fatal, so a caller can get null back.
    std::unique_ptr<NamedLock> Open(const char* name = "Marovane Loomdeck App") const
    {
        std::unique_ptr<NamedLock> lock;
        EXPECT_EQ(NamedLock::Open(GetParam(), name, lock), S_OK);
        return lock;
    }
    fs::path m_dir;
};

// Runs body in a child process and returns its exit code.
template <class Body>
int InChild(Body body)
{
    // An exit code lies between 0 and 255, so -1 can stand for a child that was not reaped or that
    // a signal ended.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    const std::optional<int> status = testwait::ReapChild(pid);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

} // namespace

TEST_P(NamedLockTest, ExcludesOtherHoldersInThisProcess)
{
    auto first = Open();
    auto second = Open();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->TryLock());
    // Two objects of one process must exclude each other too, which a lock owned by the process as
    // a whole would not do.
    EXPECT_FALSE(second->TryLock());
    EXPECT_FALSE(second->LockFor(std::chrono::milliseconds(20)));
    // The temporary object dies at the end of this statement, so the other name is free again at
    // once.
    EXPECT_TRUE(Open("Another Name")->TryLock());
    first->Unlock();
    EXPECT_TRUE(second->LockFor(std::chrono::milliseconds(1000)));
    EXPECT_TRUE(second->IsHeld());
    second.reset(); // destruction frees the lock
    EXPECT_TRUE(first->TryLock());
}

TEST_P(NamedLockTest, AnotherProcessWaitsUntilTheHolderDies)
{
    auto lock = Open();
    ASSERT_TRUE(lock && lock->TryLock());
    const LockScope scope = GetParam();
    // The child's exit code tells what happened: 2 when the open failed, 1 when it got the lock, 0
    // when it was refused. The parent still holds the lock here, so 0 is the right answer.
    EXPECT_EQ(InChild([scope] {
                  std::unique_ptr<NamedLock> other;
                  return FAILED(NamedLock::Open(scope, "Marovane Loomdeck App", other)) ? 2 : other->TryLock() ? 1 : 0;
              }),
              0);
    // Must come before the next fork, or the child could not take the lock it is meant to hold.
    lock->Unlock();

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        std::unique_ptr<NamedLock> held;
        const char ok = SUCCEEDED(NamedLock::Open(scope, "Marovane Loomdeck App", held)) && held->TryLock();
        (void)!write(ready[1], &ok, 1);
        // Keeps `held` alive until a signal ends the process. The child never unlocks, so its
        // death alone has to free the lock.
        pause();
        _exit(0);
    }
    // Only the child writes: a child that dies first gives an end of file, not a block.
    close(ready[1]);
    char ok = 0;
    const ssize_t got = testwait::ReadWithin(ready[0], &ok, 1);
    close(ready[0]);
    // A failed ASSERT returns from the test at once, so the paused child has to be ended before
    // it.
    if (got != 1)
        testwait::KillChild(holder);
    ASSERT_EQ(got, 1) << "the holder never reported";
    EXPECT_TRUE(ok);
    EXPECT_FALSE(lock->TryLock());
    testwait::KillChild(holder);
    EXPECT_TRUE(lock->TryLock());
}

INSTANTIATE_TEST_SUITE_P(Scopes, NamedLockTest, testing::Values(LockScope::User, LockScope::Machine),
                         [](const auto& info) { return info.param == LockScope::User ? "User" : "Machine"; });

// A plain TEST_F has no parameter, and GetParam() may not be called in it. The test therefore
// names its scopes itself and keeps away from the Open() helper.
TEST_F(NamedLockTest, RefusesUnsafeNamesLinksAndOpenFolders)
{
    for (const char* name : {"", "a/b", "..", "a..b", ".hidden", "tab\there", "back\\slash", "del\x7F"}) {
        std::unique_ptr<NamedLock> lock;
        EXPECT_EQ(NamedLock::Open(LockScope::User, name, lock), E_INVALIDARG) << name;
        EXPECT_EQ(lock, nullptr);
    }
    EXPECT_FALSE(platform::IsSafeIpcName(std::string(201, 'a')));
    EXPECT_TRUE(platform::IsSafeIpcName("Drive sr0 writer-1.x"));

    // The link sits where the lock named "linked" has its file and points to a target that does
    // not exist. An open that followed the link would create the target, which the last check of
    // the three rules out.
    fs::create_symlink(m_dir / "target", m_dir / "machine" / "QVLD.linked.lock");
    std::unique_ptr<NamedLock> lock;
    EXPECT_TRUE(FAILED(NamedLock::Open(LockScope::Machine, "linked", lock)));
    EXPECT_FALSE(fs::exists(m_dir / "target"));

    fs::create_directory(m_dir / "runtime" / "QVLD");
    // A separate chmod is needed because the umask would strip write bits from the mode given at
    // creation.
    chmod((m_dir / "runtime" / "QVLD").c_str(), 0777);
    EXPECT_EQ(NamedLock::Open(LockScope::User, "open", lock), E_ACCESSDENIED);
}

TEST_P(NamedLockTest, SharedHoldersCoexistAndAnExclusiveLockExcludesThem)
{
    enum Mode { Shared, Exclusive };
    struct Case {
        bool childHolds; // the first holder is a forked child, else an object of this process
        Mode first, second;
        // Whether the second lock is granted while the first is still held: true only for two
        // shared ones.
        bool taken;
    };
    const Case cases[] = {
        {false, Shared, Shared, true},     {false, Shared, Exclusive, false}, {false, Exclusive, Shared, false},
        {false, Exclusive, Exclusive, false}, {true, Shared, Shared, true},   {true, Shared, Exclusive, false},
        {true, Exclusive, Shared, false},  {true, Exclusive, Exclusive, false},
    };
    const LockScope scope = GetParam();
    const auto take = [](NamedLock& lock, Mode mode) { return mode == Shared ? lock.TryLockShared() : lock.TryLock(); };
    for (const Case& c : cases) {
        // The modes print as numbers, so a trace of true01 means a child holding a shared lock
        // against an exclusive request.
        SCOPED_TRACE(testing::Message() << c.childHolds << c.first << c.second);
        std::unique_ptr<NamedLock> first;
        pid_t holder = -1;
        if (c.childHolds) {
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            holder = fork();
            if (holder == 0) {
                std::unique_ptr<NamedLock> held;
                const char ok = SUCCEEDED(NamedLock::Open(scope, "Marovane Loomdeck App", held)) &&
                                (c.first == Shared ? held->TryLockShared() : held->TryLock());
                (void)!write(ready[1], &ok, 1);
                pause();
                _exit(0);
            }
            close(ready[1]);
            char ok = 0;
            const ssize_t got = testwait::ReadWithin(ready[0], &ok, 1);
            close(ready[0]);
            // Either of the two checks below can leave the test, so the child is ended for both a
            // missing report and a failed lock.
            if (got != 1 || !ok)
                testwait::KillChild(holder);
            ASSERT_EQ(got, 1) << "the holder never reported";
            ASSERT_TRUE(ok);
        } else {
            first = Open();
            ASSERT_TRUE(take(*first, c.first));
        }
        auto second = Open();
        EXPECT_EQ(take(*second, c.second), c.taken);
        EXPECT_EQ(second->IsHeld(), c.taken);
        // A refused lock must not report itself as shared, even when a shared one was asked for.
        EXPECT_EQ(second->IsShared(), c.taken && c.second == Shared);
        if (!c.taken) {
            EXPECT_FALSE(c.second == Shared ? second->LockSharedFor(std::chrono::milliseconds(20))
                                            : second->LockFor(std::chrono::milliseconds(20)));
        }
        // Once the first holder is gone the second takes its lock.
        if (c.childHolds) {
            testwait::KillChild(holder);
        } else {
            first.reset();
        }
        // In the rows with two shared locks `second` already holds its lock here, so this also
        // checks that asking again in the same mode succeeds.
        EXPECT_TRUE(c.second == Shared ? second->LockSharedFor(std::chrono::milliseconds(5000))
                                       : second->LockFor(std::chrono::milliseconds(5000)));
        // A held lock is not converted to the other mode.
        EXPECT_FALSE(c.second == Shared ? second->TryLock() : second->TryLockShared());
        // The refused conversion must leave the lock that was already held in place.
        EXPECT_TRUE(second->IsHeld());
    }
}
