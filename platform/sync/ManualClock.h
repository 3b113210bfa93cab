#pragma once
// A clock for tests: time moves only when told. Sleep(ms) moves it forward by ms and
// returns at once, so sleeping loops run instantly; a timed wait ends when the event
// it waits on is set or when some thread moves the clock past its deadline.

#include "platform/sync/Clock.h"

#include <atomic>

namespace platform {

class ManualClock final : public Clock {
public:
    explicit ManualClock(uint64_t startMs = 0) noexcept : m_now(startMs) {}

    uint64_t NowMs() const noexcept override { return m_now.load(std::memory_order_acquire); }

    // Moves time forward by `ms` at once; any thread.
    void Sleep(uint32_t ms) override { Advance(ms); }

    // Moves time forward by `ms`; waits whose deadline is now past end shortly after.
    // Any thread.
    void Advance(uint64_t ms) noexcept { m_now.fetch_add(ms, std::memory_order_acq_rel); }

    // Waits in short real-time slices so an Advance from any thread is seen without
    // the clock having to know its waiters.
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   uint64_t deadlineMs) override;

private:
    std::atomic<uint64_t> m_now;
};

} // namespace platform
