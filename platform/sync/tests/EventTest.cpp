/*
 * Checks event state and WaitAny's choice on one thread, mostly with zero timeouts, then releases
 * and timeouts with real worker threads. Timed waits run on a ManualClock that the test thread
 * keeps advancing. The threaded tests poll an atomic or the event itself and call EndIfLate in
 * each round, before they join the workers.
 */
#include "platform/sync/Event.h"
#include "platform/sync/ManualClock.h"
#include "platform/sync/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace platform {
namespace {

// A worker stuck in a wait cannot be joined: past a minute the run ends with the reason
// (a lost wake-up shows here instead of as a hang).
void EndIfLate(std::chrono::steady_clock::time_point deadline, const char* what)
{
    if (std::chrono::steady_clock::now() < deadline)
        return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

std::chrono::steady_clock::time_point AMinuteFromNow()
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(60);
}

TEST(Event, ManualStaysSetAutoIsConsumedByOneWait)
{
    struct Case {
        EventReset reset;
        bool initiallySet;
        bool firstWait, secondWait;
    };
    const Case cases[] = {
        {EventReset::Manual, false, true, true},
        {EventReset::Auto, false, true, false},
        {EventReset::Manual, true, true, true},
        {EventReset::Auto, true, true, false},
    };
    for (const Case& c : cases) {
        Event e(c.reset, c.initiallySet);
        if (!c.initiallySet) {
            EXPECT_FALSE(e.Wait(0));
            e.Set();
        }
        EXPECT_EQ(e.Wait(0), c.firstWait);
        EXPECT_EQ(e.Wait(0), c.secondWait);
        // A Reset straight after a Set drops the signal for both kinds, because no wait took it in
        // between.
        e.Set();
        e.Reset();
        EXPECT_FALSE(e.IsSet());
        EXPECT_FALSE(e.Wait(0));
    }
}

TEST(Event, WaitAnyLowestSetIndexWinsAndOnlyItIsConsumed)
{
    Event a(EventReset::Auto), b(EventReset::Auto), c(EventReset::Manual);
    Event* all[] = {&a, &b, &c};
    c.Set();
    b.Set();
    // c was set first, yet b is taken, so the index decides and not the order of the Set calls.
    // That clears b, and the next scan gets as far as c, index 2.
    EXPECT_EQ(WaitAny(all, 0), 1u);
    EXPECT_TRUE(c.IsSet());
    // Waiting without limit cannot block here, because c is still set.
    EXPECT_EQ(WaitAny(all, kInfinite), 2u);
    EXPECT_EQ(WaitAny(all, 0), 2u) << "manual event stays set";
    c.Reset();
    EXPECT_EQ(WaitAny(all, 0), kWaitTimeout);
}

TEST(Event, WaitAnyRejectsBadLists)
{
    // Set from the start, so a bad list that was scanned by mistake would return index 0 rather
    // than kWaitFailed.
    Event e(EventReset::Manual, true);
    std::vector<Event*> tooMany(kMaxWaitEvents + 1, &e);
    Event* withNull[] = {&e, nullptr};
    EXPECT_EQ(WaitAny(std::span<Event* const>(), 0), kWaitFailed);
    EXPECT_EQ(WaitAny(withNull, 0), kWaitFailed);
    EXPECT_EQ(WaitAny(tooMany, 0), kWaitFailed);
}

TEST(Event, TimedWaitEndsWhenClockPassesDeadline)
{
    ManualClock clock;
    Event e(EventReset::Auto);
    std::atomic<int> result{-1};
    Thread t = StartThread([&] { result = e.Wait(60000, clock) ? 1 : 0; });
    // Advance until the waiter has seen its deadline pass; no real minute goes by.
    const auto deadline = AMinuteFromNow();
    while (result.load() < 0) {
        EndIfLate(deadline, "the timed wait never saw the moved clock");
        // Repeated because the worker may fix its deadline only after some of these steps; one
        // single Advance could come too early and leave it 60000 ms short.
        clock.Advance(60000);
        std::this_thread::yield();
    }
    t.Join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, SetFromOtherThreadReleasesWaitOnSeveral)
{
    Event stop(EventReset::Manual), work(EventReset::Auto);
    Event* both[] = {&stop, &work};
    std::atomic<int> handled{0};
    Thread worker = StartThread([&] {
        for (;;) {
            const std::size_t i = WaitAny(both);
            // Index 0 is stop, so every result other than the work event ends the worker.
            if (i != 1)
                return;
            ++handled;
        }
    });
    const auto deadline = AMinuteFromNow();
    for (int i = 0; i < 200; ++i) {
        work.Set();
        // Waits until the worker has taken this signal, as a second Set on an event still set
        // would merge with the first.
        while (work.IsSet()) {
            EndIfLate(deadline, "the worker's wait on several events never took the work event");
            std::this_thread::yield();
        }
    }
    stop.Set();
    worker.Join();
    EXPECT_GE(handled.load(), 1);
    // More than 200 would mean that one Set released two waits. The count is final because the
    // worker was joined first.
    EXPECT_LE(handled.load(), 200);
}

TEST(Event, AutoResetReleasesExactlyOneOfManyWaiters)
{
    ManualClock clock;
    Event e(EventReset::Auto);
    constexpr int kWaiters = 6;
    std::atomic<int> released{0}, finished{0};
    std::vector<Thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.push_back(StartThread([&] {
            if (e.Wait(1000, clock))
                ++released;
            ++finished;
        }));
    // May run before any of the six threads waits. The event then stays set until the first scan
    // takes it, so one release is expected either way.
    e.Set();
    const auto deadline = AMinuteFromNow();
    while (finished.load() < kWaiters) {
        EndIfLate(deadline, "a timed waiter never saw the moved clock");
        clock.Advance(1000);
        std::this_thread::yield();
    }
    // Destroying the Thread objects joins them, so no worker still uses the locals captured by
    // reference.
    threads.clear();
    EXPECT_EQ(released.load(), 1);
}

TEST(ManualClock, SleepMovesTimeAtOnceAndTickCountWraps)
{
    // Starts 16 ms below 2^32, so adding 3600000 ms crosses the 32-bit edge: NowMs keeps counting
    // while TickCount wraps round to 3599984.
    ManualClock clock(0xFFFFFFF0ull);
    clock.Sleep(3600 * 1000);
    EXPECT_EQ(clock.NowMs(), 0xFFFFFFF0ull + 3600 * 1000);
    EXPECT_EQ(clock.TickCount(), static_cast<uint32_t>(0xFFFFFFF0ull + 3600 * 1000));
    EXPECT_EQ(clock.DeadlineAfter(kInfinite), UINT64_MAX);
}

} // namespace
} // namespace platform
