/*
 * Carries notices from threads that must not block into the message layer. Post claims a ring cell
 * and publishes it through the cell's sequence number; Drain takes cells in claim order, and
 * Forward turns each notice into a PostMessage. CNoticePump calls Forward from messages handled on
 * its own thread, and slows down or sleeps after a run of empty rounds. Sleeping rests on a
 * handshake: the drainer raises m_asleep and then looks at its next cell, while a post publishes
 * its cell and then looks at m_asleep.
 */
#include "platform/messages/NoticeQueue.h"

#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/sync/Thread.h"

#include <algorithm>
#include <bit>

namespace platform {

CNoticeQueue::CNoticeQueue(std::size_t capacity)
{
    // Positions map to cells through a mask, which needs a power of two: a capacity of 5 gives 8
    // cells and a mask of 7.
    const std::size_t size = std::bit_ceil(capacity < 2 ? std::size_t{2} : capacity);
    m_cells = std::make_unique<Cell[]>(size);
    m_mask = size - 1;
    for (std::size_t i = 0; i < size; ++i)
        m_cells[i].sequence.store(i, std::memory_order_relaxed);
}

CNoticeQueue::~CNoticeQueue() = default;

bool CNoticeQueue::Post(TargetHandle target, MessageId id, WParam wParam, LParam lParam) noexcept
{
    if (!target || id == 0)
        return false;
    std::size_t pos = m_head.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = m_cells[pos & m_mask];
        const std::size_t seq = cell.sequence.load(std::memory_order_acquire);
        // With 8 cells, cell 0 starts at 0, takes position 0 and becomes 1; draining sets it to 8,
        // which admits position 8. If position 8 comes while the cell still holds 1, the
        // difference is -7 and the ring is full.
        const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
        if (diff == 0) {
            // A failed exchange reloads pos with the current head, so the next turn tries that
            // cell.
            if (m_head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                cell.notice = Notice{target, id, wParam, lParam};
                cell.sequence.store(pos + 1, std::memory_order_release);
                // Pairs with the fence in Sleep: either the drainer sees this notice
                // after it went to sleep, or this post sees the sleep and ends it.
                std::atomic_thread_fence(std::memory_order_seq_cst);
                if (m_asleep.load(std::memory_order_relaxed) && m_asleep.exchange(false, std::memory_order_acq_rel))
                    m_wake.release();
                return true;
            }
        } else if (diff < 0) {
            m_refused.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = m_head.load(std::memory_order_relaxed);
        }
    }
}

std::size_t CNoticeQueue::Drain(const std::function<void(const Notice&)>& sink)
{
    std::size_t count = 0;
    for (;;) {
        Cell& cell = m_cells[m_tail & m_mask];
        if (cell.sequence.load(std::memory_order_acquire) != m_tail + 1)
            return count;
        // Copied first, because a producer may overwrite the cell once its sequence is stored.
        const Notice notice = cell.notice;
        cell.sequence.store(m_tail + m_mask + 1, std::memory_order_release);
        ++m_tail;
        ++count;
        // The cell is already released here, so the sink may itself post into this queue. An empty
        // sink discards the notices.
        if (sink)
            sink(notice);
    }
}

bool CNoticeQueue::Sleep() noexcept
{
    m_asleep.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_cells[m_tail & m_mask].sequence.load(std::memory_order_acquire) != m_tail + 1)
        return true;
    // A notice came before the sleep: stay awake, unless its post has ended the sleep
    // already (its wake then only brings one more round).
    (void)StayAwake();
    return false;
}

// PostMessage's answer is ignored, so a notice whose target is gone is dropped but still counted.
std::size_t CNoticeQueue::Forward()
{
    return Drain([](const Notice& n) { (void)PostMessage(n.target, n.id, n.wParam, n.lParam); });
}

CNoticeQueue& ProcessNoticeQueue() noexcept
{
    static CNoticeQueue queue;
    return queue;
}

namespace {
// Posted to the pump by its waking thread when a post ended the pump's sleep.
constexpr MessageId kPumpWake = kMessageUser + 1;
} // namespace

struct CNoticePump::Impl {
    // A busy period of 0 becomes 1, and a nonzero idle period is raised to at least the busy one:
    // 10 and 5 give 10 and 10. An idle period of 0 selects sleeping.
    Impl(CNoticeQueue& q, uint32_t busy, uint32_t idle)
        : queue(q), busyMs(busy == 0 ? 1 : busy), idleMs(idle == 0 ? 0 : std::max(idle, busyMs)), periodMs(busyMs),
          target("QVLDNoticePump", [this](Message& m) -> LResult {
              if (m.id == kMessageTimer || m.id == kPumpWake)
                  Round();
              return 0;
          })
    {
        if (idleMs == 0)
            waker = StartThread(
                [this, handle = target.Handle()] {
                    for (;;) {
                        queue.WakeSignal().acquire();
                        if (ending.load(std::memory_order_acquire))
                            return;
                        (void)PostMessage(handle, kPumpWake);
                    }
                },
                ThreadPriority::Normal, "NoticePumpWake");
    }
    void Round()
    {
        if (queue.Forward() > 0) {
            emptyRounds = 0;
            Use(busyMs);
        } else if (++emptyRounds >= kIdleRounds) {
            if (idleMs > 0)
                Use(idleMs);
            else if (periodMs != 0 && queue.Sleep())
                Use(0);
        }
    }
    void Use(uint32_t ms)
    {
        // SetTimer restarts a running timer, so an unchanged period must leave it alone.
        if (ms == periodMs)
            return;
        if (periodMs == 0)
            (void)queue.StayAwake();
        periodMs = ms;
        if (ms == 0)
            (void)KillTimer(target.Handle(), 1);
        else
            (void)SetTimer(target.Handle(), 1, ms);
    }
    void End()
    {
        (void)KillTimer(target.Handle(), 1);
        if (waker.Joinable()) {
            // Set before the release, so the waker sees it after its acquire and returns. Without
            // the release, Join would wait for a thread still blocked on the signal.
            ending.store(true, std::memory_order_release);
            queue.WakeSignal().release();
            waker.Join();
            (void)queue.StayAwake();
        }
        queue.Forward();
    }
    CNoticeQueue& queue;
    // Members initialise in declaration order: idleMs and periodMs both read busyMs.
    const uint32_t busyMs;
    const uint32_t idleMs;
    uint32_t periodMs;
    uint32_t emptyRounds = 0;
    MessageTarget target;
    std::atomic<bool> ending{false};
    Thread waker;
};

CNoticePump::CNoticePump(CNoticeQueue& queue, uint32_t periodMs, uint32_t idlePeriodMs)
    : m_impl(std::make_unique<Impl>(queue, periodMs, idlePeriodMs))
{
    (void)SetTimer(m_impl->target.Handle(), 1, m_impl->periodMs);
}

CNoticePump::~CNoticePump()
{
    m_impl->End();
}

uint32_t CNoticePump::PeriodMs() const noexcept
{
    return m_impl->periodMs;
}

} // namespace platform
