#pragma once
// Manual- and auto-reset events with timed waits and a wait on several events at once.
//
// Design: each event keeps its state under its own mutex and an intrusive list of the
// waits currently registered on it; Set wakes every registered wait, which then
// re-checks the events in index order. An auto-reset event is consumed by exactly one
// released wait. Waiting allocates nothing, so real-time threads may wait too.

#include "platform/sync/Clock.h"

#include <cstddef>
#include <mutex>
#include <span>

namespace platform {

enum class EventReset { Manual, Auto };

// Most events one WaitAny accepts.
inline constexpr std::size_t kMaxWaitEvents = 64;
// WaitAny results besides an index.
inline constexpr std::size_t kWaitTimeout = static_cast<std::size_t>(-1);
inline constexpr std::size_t kWaitFailed = static_cast<std::size_t>(-2);

class Event final {
public:
    explicit Event(EventReset reset, bool initiallySet = false) noexcept;
    // No wait may be in progress on the event when it is destroyed.
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Signals the event: a manual-reset event stays set until Reset; an auto-reset
    // event releases one wait (now or the next one) and clears itself. Any thread.
    void Set() noexcept;
    // Clears the event. Any thread.
    void Reset() noexcept;

    // Waits up to `timeoutMs` milliseconds of `clock` (kInfinite: no limit; 0: test
    // only). True when the event was set; an auto-reset event is then consumed.
    [[nodiscard]] bool Wait(uint32_t timeoutMs = kInfinite, Clock& clock = SystemClock()) noexcept;

    // Whether the event is set, without consuming it. Any thread.
    [[nodiscard]] bool IsSet() const noexcept;

    struct WaitNode;

private:
    friend std::size_t WaitAny(std::span<Event* const>, uint32_t, Clock&) noexcept;

    // Under m_mutex: if set, consume (auto-reset) and return true.
    bool TryTakeLocked() noexcept;

    mutable std::mutex m_mutex;
    const EventReset m_reset;
    bool m_set;
    WaitNode* m_waiters = nullptr;
};

// Waits until any of `events` is set or `timeoutMs` milliseconds of `clock` pass.
// Returns the index of the event that released the wait; when several are set, the
// lowest index wins and only that event is consumed (if auto-reset). Returns
// kWaitTimeout on timeout, kWaitFailed for an empty list, a null entry or more than
// kMaxWaitEvents events. Any thread.
[[nodiscard]] std::size_t WaitAny(std::span<Event* const> events, uint32_t timeoutMs = kInfinite,
                                  Clock& clock = SystemClock()) noexcept;

} // namespace platform
