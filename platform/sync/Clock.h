#pragma once
// Millisecond clock behind every timed wait, sleep and tick count of the suite. Code
// that waits or measures time takes a Clock& so tests can pass a ManualClock and run
// long waits without real time passing; production code passes SystemClock().

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Timeout value meaning "wait without limit".
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since an arbitrary fixed start; monotonic, never wraps. Any thread.
    [[nodiscard]] virtual uint64_t NowMs() const noexcept = 0;

    // The 32-bit tick count in milliseconds (wraps after ~49.7 days). Any thread.
    [[nodiscard]] uint32_t TickCount() const noexcept { return static_cast<uint32_t>(NowMs()); }

    // Blocks the calling thread for `ms` milliseconds of this clock's time.
    virtual void Sleep(uint32_t ms) = 0;

    // Blocks on `cv` (with `lock` held by the caller, as std::condition_variable
    // wants) until notified, woken spuriously, or this clock reaches `deadlineMs`
    // (in NowMs() units). The caller re-checks its condition and the deadline.
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           uint64_t deadlineMs) = 0;

    // The deadline `timeoutMs` from now, or UINT64_MAX for kInfinite.
    [[nodiscard]] uint64_t DeadlineAfter(uint32_t timeoutMs) const noexcept
    {
        return timeoutMs == kInfinite ? UINT64_MAX : NowMs() + timeoutMs;
    }
};

// The real monotonic clock (std::chrono::steady_clock). One per process, never destroyed.
[[nodiscard]] Clock& SystemClock() noexcept;

} // namespace platform
