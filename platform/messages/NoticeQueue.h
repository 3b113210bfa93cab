#pragma once
// Notices for threads that may neither allocate nor block (audio and driver threads):
// a bounded queue of two-word messages, posted without a lock or an allocation and
// forwarded to their targets by the thread that drains the queue.
//
// Design: a fixed ring of cells with per-cell sequence numbers (multi-producer,
// single-consumer). A post claims a cell with one compare-exchange and publishes it
// with a release store; a full queue refuses the notice and counts it. The drainer
// (normally the UI thread, through CNoticePump's timer) takes the cells in order and
// posts each as an ordinary message, where allocation is allowed.

#include "platform/messages/Message.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>

namespace platform {

struct Notice {
    TargetHandle target;
    MessageId id = 0;
    WParam wParam = 0;
    LParam lParam = 0;
    friend bool operator==(const Notice&, const Notice&) = default;
};

class CNoticeQueue final {
public:
    // Room for at least `capacity` notices (rounded up to a power of two, at least 2).
    explicit CNoticeQueue(std::size_t capacity = 4096);
    ~CNoticeQueue();
    CNoticeQueue(const CNoticeQueue&) = delete;
    CNoticeQueue& operator=(const CNoticeQueue&) = delete;

    // Queues the notice; false (and counted) when the queue is full, the target is
    // empty or the id is 0. Never blocks, never allocates. Any thread.
    bool Post(TargetHandle target, MessageId id, WParam wParam = 0, LParam lParam = 0) noexcept;

    // Hands every queued notice, oldest first, to `sink`; returns how many. One
    // draining thread at a time.
    std::size_t Drain(const std::function<void(const Notice&)>& sink);
    // Drain into PostMessage of the message layer.
    std::size_t Forward();

    // Notices refused because the queue was full, since construction. Any thread.
    [[nodiscard]] uint64_t Refused() const noexcept { return m_refused.load(std::memory_order_relaxed); }

    // Sleeping drainer: once the drainer has called Sleep, the next post releases
    // WakeSignal (one release per Sleep; a post stays lock-free, a release is one
    // futex wake). Sleep returns false, and the drainer stays awake, when a notice is
    // already queued. Drainer only; a post may also end the sleep.
    [[nodiscard]] bool Sleep() noexcept;
    // Ends a sleep that no post has ended; true when it was still on. Drainer only.
    bool StayAwake() noexcept { return m_asleep.exchange(false, std::memory_order_acq_rel); }
    [[nodiscard]] std::counting_semaphore<>& WakeSignal() noexcept { return m_wake; }

private:
    struct Cell {
        std::atomic<std::size_t> sequence;
        Notice notice;
    };

    std::unique_ptr<Cell[]> m_cells;
    std::size_t m_mask;
    alignas(64) std::atomic<std::size_t> m_head{0}; // next cell to post into
    alignas(64) std::size_t m_tail = 0;             // next cell to drain (drainer only)
    std::atomic<uint64_t> m_refused{0};
    std::atomic<bool> m_asleep{false};
    std::counting_semaphore<> m_wake{0};
};

// The process's queue, drained by the pump of the UI thread.
[[nodiscard]] CNoticeQueue& ProcessNoticeQueue() noexcept;

// Forwards a queue's notices on the thread that creates the pump, every `periodMs`
// milliseconds of that thread's message clock while notices come, and once more at
// destruction. After `kIdleRounds` rounds that found nothing it looks only every
// `idlePeriodMs`, so an idle program is not woken a hundred times a second; the first
// round that finds a notice brings the short period back. With an `idlePeriodMs` of 0
// the idle pump does not look at all: it sleeps until the next post wakes it (through
// a thread of its own that waits for the queue's wake signal and posts the pump a
// message), so an idle program is not woken by it. The pump lives on one thread and
// must be destroyed there.
class CNoticePump final {
public:
    static constexpr uint32_t kIdleRounds = 50;

    explicit CNoticePump(CNoticeQueue& queue = ProcessNoticeQueue(), uint32_t periodMs = 10,
                         uint32_t idlePeriodMs = 100);
    ~CNoticePump();
    CNoticePump(const CNoticePump&) = delete;
    CNoticePump& operator=(const CNoticePump&) = delete;

    // The period the pump looks at its queue with now; 0 while it sleeps.
    [[nodiscard]] uint32_t PeriodMs() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform
