/*
 * Covers the scoped lock and the questions about rights and system version. The lock tests check
 * that leaving a block releases the lock, also by exception, and that threads exclude each other.
 * The rights tests show that group membership is answered by whether a target path can be written.
 */
#include "model/helpers/CCriticalSectionWrapper.h"
#include "model/helpers/CScopedLock.h"
#include "model/helpers/SystemHelpers.h"

#include "model/helpers/tests/ScopedTempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Takes and releases the lock on another thread; hangs (and the run times out) when
// the lock was left held.
void LockFromOtherThread(CCriticalSectionWrapper& lock)
{
    // A second thread is needed because the owner could enter its own lock again and would not
    // notice that it was still held.
    std::thread([&lock] {
        lock.Lock();
        lock.Unlock();
    }).join();
}

TEST(CScopedLock, ReleasesOnExceptionAndAfterRecursiveUse)
{
    CCriticalSectionWrapper lock;
    try {
        CScopedLock outer(&lock);
        CScopedLock inner(&lock); // the same thread may enter again
        // Unwinding destroys inner and then outer, which must undo both entries.
        throw std::runtime_error("leave the block");
    } catch (const std::runtime_error&) {
    }
    LockFromOtherThread(lock);
    // A null lock is accepted and the guard then does nothing.
    CScopedLock none(nullptr);
}

TEST(CScopedLock, SerialisesThreads)
{
    CCriticalSectionWrapper lock;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CScopedLock hold(&lock);
            // A separate read and write; without the lock two threads could read the same value
            // and lose an increment, ending below 40000.
            counter = counter + 1;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST(SystemHelpers, RightsQuestionsAskWhetherTheTargetIsWritable)
{
    ScopedTempFolder dir;
    const std::string readOnly = dir / "ro";
    std::ofstream(readOnly).put('x');
    ::chmod(readOnly.c_str(), 0444);
    const bool root = ::geteuid() == 0; // root may write anything

    struct Case {
        uint32_t rid;
        std::string target;
        bool answered;
        bool member;
    };
    // A missing or empty target, or a group other than the two known ones, gives no answer, and
    // member is then set to false.
    const Case cases[] = {
        {kAdministratorsRid, dir.Path(), true, true},
        {kPowerUsersRid, dir.Path(), true, true},
        {kAdministratorsRid, readOnly, true, root},
        {kAdministratorsRid, dir / "missing", false, false},
        {kAdministratorsRid, "", false, false},
        {545, dir.Path(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " rid " + std::to_string(c.rid));
        // Starts as the opposite of the expected value, so a call that leaves it untouched fails
        // the test.
        bool member = !c.member;
        EXPECT_EQ(CheckBuiltinGroupMembership(c.rid, member, c.target), c.answered);
        EXPECT_EQ(member, c.member);
    }
    int out = -1;
    IsAdminOrPowerUser(out, dir.Path());
    EXPECT_EQ(out, 1);
    IsAdminOrPowerUser(out, readOnly);
    EXPECT_EQ(out, root ? 1 : 0);
}

TEST(SystemHelpers, VersionAnswersAsTheNtLine)
{
    EXPECT_TRUE(IsWindowsNT());
    EXPECT_TRUE(IsWindowsNTCached());
    EXPECT_EQ(GetOsVersionInfo().platformId, kPlatformIdNT);
    // Equal addresses show that one stored object is handed out, not a fresh one per call.
    EXPECT_EQ(&GetOsVersionInfo(), &GetOsVersionInfo());
}

} // namespace
