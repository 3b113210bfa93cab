#include "platform/sync/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sched.h>

namespace platform {
namespace {

TEST(Thread, RunsBodyAtEveryPriorityAndJoinsOnReassignAndDestruction)
{
    std::atomic<int> ran{0};
    std::thread::id seen;
    {
        Thread t = StartThread([&] { seen = std::this_thread::get_id(), ++ran; },
                               ThreadPriority::TimeCritical, "a-name-longer-than-fifteen");
        const std::thread::id id = t.Id();
        EXPECT_TRUE(t.Joinable());
        t.Join();
        EXPECT_EQ(seen, id);
        EXPECT_FALSE(t.Joinable());
        t = StartThread([&] { ++ran; }, ThreadPriority::Highest);
        t = StartThread([&] { ++ran; }); // joins the previous one first
        Thread moved(std::move(t));
        EXPECT_FALSE(t.Joinable());
        EXPECT_TRUE(moved.Joinable());
    }
    EXPECT_EQ(ran.load(), 3);
}

// A thread narrowed to one processor (as `taskset -c` narrows a process) sees one; the
// threads it starts inherit the mask and see one too.
TEST(Thread, UsableProcessorsFollowTheAffinityMask)
{
    int seen = 0, seenByChild = 0, wide = 0;
    std::thread probe([&] {
        wide = UsableProcessors();
        cpu_set_t all;
        CPU_ZERO(&all);
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        int first = 0;
        while (!CPU_ISSET(first, &all))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        seen = UsableProcessors();
        std::thread([&] { seenByChild = UsableProcessors(); }).join();
    });
    probe.join();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(seenByChild, 1);
    EXPECT_GE(wide, 1);
}

} // namespace
} // namespace platform
