#include "platform/sync/Thread.h"

#include <gtest/gtest.h>

#include <atomic>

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

} // namespace
} // namespace platform
