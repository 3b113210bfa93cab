/*
 * Implements Clock on std::chrono::steady_clock and hands out its one instance through
 * SystemClock. NowMs and WaitUntil count from the same epoch, so a deadline computed from NowMs
 * converts straight back into a time point.
 */
#include "platform/sync/Clock.h"

#include <chrono>
#include <thread>

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

class SteadyClock final : public Clock {
public:
    uint64_t NowMs() const noexcept override
    {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch())
                .count());
    }

    void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   uint64_t deadlineMs) override
    {
        // Converted to signed milliseconds this value would become -1, a moment in the past, and
        // the wait would end at once.
        if (deadlineMs == UINT64_MAX) {
            cv.wait(lock);
            return;
        }
        cv.wait_until(lock, Steady::time_point(std::chrono::milliseconds(deadlineMs)));
    }
};

} // namespace

Clock& SystemClock() noexcept
{
    static SteadyClock clock;
    return clock;
}

} // namespace platform
