#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/messages/NoticeQueue.h"
#include "platform/sync/ManualClock.h"
#include "platform/sync/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace platform {
namespace {

constexpr MessageId kLevel = kMessageUser + 9;

// Handles what is queued for the calling thread; the timer rounds among it are counted.
int HandlePending()
{
    int rounds = 0;
    Message m;
    while (PeekMessage(m)) {
        rounds += m.id == kMessageTimer ? 1 : 0;
        DispatchMessage(m);
    }
    return rounds;
}

// Handles the calling thread's messages until `done` holds or ten seconds pass.
template <class Done>
bool HandleUntil(Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        (void)HandlePending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A pump without an idle period stops looking once the queue has stayed empty: its
// clock can run on without a round. A notice posted from another thread while it
// sleeps wakes it and arrives; the pump is then busy until the queue is empty again.
TEST(NoticePumpSleep, AnIdlePumpSleepsAndANoticeFromAnotherThreadWakesIt)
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
        CNoticePump pump(queue, 10, 0);
        const auto advance = [&](uint32_t ms) {
            clock.Advance(ms);
            return HandlePending();
        };
        for (uint32_t i = 0; i < CNoticePump::kIdleRounds; ++i)
            ASSERT_EQ(advance(10), 1) << "round " << i;
        EXPECT_EQ(pump.PeriodMs(), 0u) << "asleep after the idle rounds";
        EXPECT_EQ(advance(60 * 60 * 1000), 0) << "an hour without a look";

        for (LParam value : {1, 2}) {
            StartThread([&] { EXPECT_TRUE(queue.Post(window.Handle(), kLevel, 0, value)); }).Join();
            ASSERT_TRUE(HandleUntil([&] { return got.size() == static_cast<size_t>(value); }))
                << "notice " << value << " did not arrive";
            EXPECT_EQ(got.back(), value);
            EXPECT_EQ(pump.PeriodMs(), 10u) << "a notice makes the pump busy";
            for (uint32_t i = 0; i < CNoticePump::kIdleRounds; ++i)
                ASSERT_EQ(advance(10), 1) << "round " << i;
            EXPECT_EQ(pump.PeriodMs(), 0u) << "asleep again";
        }
    }).Join();
}

// Posts that come while the pump goes to sleep are never lost: a poster sends each
// notice only once the last one arrived, and the pump runs out of rounds between
// them, so each post meets a pump that is about to sleep, asleep or just awake.
TEST(NoticePumpSleep, NoPostIsLostWhileThePumpFallsAsleep)
{
    constexpr int kCount = 300;
    ManualClock clock;
    StartThread([&] {
        SetThreadMessageClock(clock);
        std::atomic<int> arrived{0};
        MessageTarget window("NoticeWindow", [&](Message& m) -> LResult {
            if (m.id == kLevel && m.lParam == arrived.load())
                arrived.fetch_add(1);
            return 0;
        });
        CNoticeQueue queue(8);
        CNoticePump pump(queue, 10, 0);
        Thread poster = StartThread([&] {
            for (int i = 0; i < kCount; ++i) {
                // Varies the moment of the post against the pump's rounds.
                std::this_thread::sleep_for(std::chrono::microseconds((i * 37) % 400));
                EXPECT_TRUE(queue.Post(window.Handle(), kLevel, 0, i));
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (arrived.load() <= i && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                if (arrived.load() <= i) {
                    ADD_FAILURE() << "notice " << i << " did not arrive";
                    return;
                }
            }
        });
        // Rounds run out quickly: each pass lets the pump's clock jump past its period.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (arrived.load() < kCount && std::chrono::steady_clock::now() < end) {
            clock.Advance(10 * CNoticePump::kIdleRounds);
            (void)HandlePending();
        }
        poster.Join();
        EXPECT_EQ(arrived.load(), kCount);
    }).Join();
}

} // namespace
} // namespace platform
