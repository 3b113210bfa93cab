/*
 * Tests the notice queue by itself and together with its pump. The first two tests drain the queue
 * by hand and look at the notices directly, so their target handles need no window behind them.
 * The last two let a pump forward notices to its thread, where PeekMessage and DispatchMessage
 * bring them to a window. The last test runs on a thread of its own, whose message clock it
 * replaces, so timer rounds come due only when the test advances the time.
 */
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/messages/NoticeQueue.h"
#include "platform/sync/ManualClock.h"
#include "platform/sync/Thread.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

constexpr MessageId kLevel = kMessageUser + 7;

TEST(NoticeQueue, PostsFromSeveralThreadsArriveOncePerPosterInOrder)
{
    constexpr int kPosters = 4, kEach = 5000;
    CNoticeQueue queue(1024);
    std::vector<int> next(kPosters, 0);
    // Plain variables are enough here: the posters touch only the queue, and this thread alone
    // drains it.
    int received = 0;
    auto drain = [&] {
        return queue.Drain([&](const Notice& n) {
            const int poster = static_cast<int>(n.wParam);
            EXPECT_EQ(n.lParam, next[poster]);
            // Continues from the number just seen, so one gap fails once: if 3 comes after 1, it
            // fails against 2, and 4 is expected next.
            next[poster] = static_cast<int>(n.lParam) + 1;
            ++received;
        });
    };
    {
        std::vector<Thread> posters;
        for (int p = 0; p < kPosters; ++p)
            posters.push_back(StartThread([&queue, p] {
                // The 20000 notices exceed the queue's 1024 places, so a post can be refused. Only
                // an accepted post advances i; a refused number is tried again, which keeps each
                // poster's sequence without gaps.
                for (int i = 0; i < kEach;)
                    if (queue.Post(TargetHandle{1}, kLevel, static_cast<WParam>(p), i))
                        ++i;
            }));
        while (received < kPosters * kEach)
            drain();
    }
    EXPECT_EQ(drain(), 0u);
    for (int p = 0; p < kPosters; ++p)
        EXPECT_EQ(next[p], kEach);
}

TEST(NoticeQueue, AFullQueueRefusesAndCountsAndEmptyTargetsAreRefused)
{
    CNoticeQueue queue(3); // rounded up to 4
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(queue.Post(TargetHandle{9}, kLevel, 0, i));
    EXPECT_FALSE(queue.Post(TargetHandle{9}, kLevel, 0, 4));
    EXPECT_EQ(queue.Refused(), 1u);
    EXPECT_FALSE(queue.Post(TargetHandle{}, kLevel));
    EXPECT_FALSE(queue.Post(TargetHandle{9}, 0));
    std::vector<LParam> seen;
    EXPECT_EQ(queue.Drain([&](const Notice& n) { seen.push_back(n.lParam); }), 4u);
    EXPECT_EQ(seen, (std::vector<LParam>{0, 1, 2, 3}));
    EXPECT_TRUE(queue.Post(TargetHandle{9}, kLevel, 0, 5)); // room again after the drain
}

TEST(NoticeQueue, ThePumpForwardsAsOrdinaryMessagesOfItsThread)
{
    std::vector<Notice> got;
    MessageTarget window("NoticeWindow", [&](Message& m) -> LResult {
        got.push_back({m.target, m.id, m.wParam, m.lParam});
        return 0;
    });
    CNoticeQueue queue;
    {
        CNoticePump pump(queue);
        // Join makes sure the notice is queued before the pump goes. This thread handles no
        // messages inside the scope, so the forwarding is left to the pump's destructor.
        StartThread([&] { EXPECT_TRUE(queue.Post(window.Handle(), kLevel, 3, 4)); }).Join();
    } // the pump forwards what is left when it goes
    Message m;
    while (PeekMessage(m))
        DispatchMessage(m);
    EXPECT_EQ(got, (std::vector<Notice>{{window.Handle(), kLevel, 3, 4}}));
}

TEST(NoticeQueue, AnIdlePumpLooksSeldomAndANoticeBringsTheShortPeriodBack)
{
    ManualClock clock;
    StartThread([&] {
        SetThreadMessageClock(clock);
        std::vector<LParam> got;
        MessageTarget window("NoticeWindow", [&](Message& m) -> LResult {
            if (m.id == kLevel)
                got.push_back(m.lParam);
            return 0;
        });
        CNoticeQueue queue;
        CNoticePump pump(queue, 10, 100);
        // Advances the clock and handles what became due; returns the timer rounds run.
        const auto advance = [&](uint32_t ms) {
            clock.Advance(ms);
            int rounds = 0;
            Message m;
            while (PeekMessage(m)) {
                rounds += m.id == kMessageTimer ? 1 : 0;
                DispatchMessage(m);
            }
            return rounds;
        };
        EXPECT_EQ(pump.PeriodMs(), 10u);
        // Starts at 1 and so runs one round fewer than kIdleRounds; the single round after the
        // loop completes the count.
        for (uint32_t i = 1; i < CNoticePump::kIdleRounds; ++i)
            ASSERT_EQ(advance(10), 1) << "round " << i;
        EXPECT_EQ(pump.PeriodMs(), 10u) << "still busy one round before the idle count";
        ASSERT_EQ(advance(10), 1);
        EXPECT_EQ(pump.PeriodMs(), 100u);
        EXPECT_EQ(advance(10), 0) << "idle: no round after the short period";

        ASSERT_TRUE(queue.Post(window.Handle(), kLevel, 0, 1));
        // The long period began at the last round, and 10 ms of it have passed: 10 + 89 = 99
        // brings no round, one more makes 100. The post itself does not shorten the wait.
        EXPECT_EQ(advance(89), 0);
        EXPECT_EQ(advance(1), 1);
        Message m;
        while (PeekMessage(m))
            DispatchMessage(m);
        EXPECT_EQ(got, std::vector<LParam>{1});
        EXPECT_EQ(pump.PeriodMs(), 10u) << "a notice found makes the pump busy again";
        ASSERT_TRUE(queue.Post(window.Handle(), kLevel, 0, 2));
        EXPECT_EQ(advance(10), 1);
        while (PeekMessage(m))
            DispatchMessage(m);
        EXPECT_EQ(got, (std::vector<LParam>{1, 2}));
    }).Join();
}

} // namespace
} // namespace platform
