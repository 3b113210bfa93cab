/*
 * Builds events from a mutex-guarded flag and a list of nodes that live on the waiting threads'
 * stacks. WaitAny links one node per event to a single Waiter, scans the events, then sleeps until
 * Set marks the waiter woken or the deadline passes. Set hands nothing over: a woken thread takes
 * the event itself through TryTakeLocked, and one that comes too late sleeps again. Where both
 * locks are held, the event's mutex is taken before the waiter's.
 */
#include "platform/sync/Event.h"

#include <array>
#include <cassert>
#include <condition_variable>

namespace platform {
namespace {

// One waiting thread; shared by the nodes it links into each event it waits on.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex. It remembers a Set that lands between a scan and the sleep, when a
    // notification alone would be lost.
    bool woken = false;
};

} // namespace

// Lives in WaitAny's stack array, so it must be unlinked before that call returns. The links are
// guarded by the mutex of the event whose list holds the node.
struct Event::WaitNode {
    Waiter* waiter = nullptr;
    WaitNode* prev = nullptr;
    WaitNode* next = nullptr;
};

Event::Event(EventReset reset, bool initiallySet) noexcept : m_reset(reset), m_set(initiallySet) {}

Event::~Event()
{
    assert(m_waiters == nullptr && "event destroyed while a wait is in progress");
}

void Event::Set() noexcept
{
    // Held through the whole walk, so no wait can unlink its node and destroy its Waiter while it
    // is being notified.
    std::lock_guard lock(m_mutex);
    m_set = true;
    for (WaitNode* node = m_waiters; node != nullptr; node = node->next) {
        std::lock_guard wl(node->waiter->mutex);
        node->waiter->woken = true;
        node->waiter->cv.notify_one();
    }
}

void Event::Reset() noexcept
{
    std::lock_guard lock(m_mutex);
    m_set = false;
}

bool Event::IsSet() const noexcept
{
    std::lock_guard lock(m_mutex);
    return m_set;
}

bool Event::TryTakeLocked() noexcept
{
    if (!m_set)
        return false;
    if (m_reset == EventReset::Auto)
        m_set = false;
    return true;
}

bool Event::Wait(uint32_t timeoutMs, Clock& clock) noexcept
{
    Event* self = this;
    return WaitAny(std::span<Event* const>(&self, 1), timeoutMs, clock) == 0;
}

std::size_t WaitAny(std::span<Event* const> events, uint32_t timeoutMs, Clock& clock) noexcept
{
    if (events.empty() || events.size() > kMaxWaitEvents)
        return kWaitFailed;
    for (Event* e : events)
        if (e == nullptr)
            return kWaitFailed;

    auto scan = [&]() -> std::size_t {
        for (std::size_t i = 0; i < events.size(); ++i) {
            std::lock_guard lock(events[i]->m_mutex);
            if (events[i]->TryTakeLocked())
                return i;
        }
        return kWaitTimeout;
    };

    if (timeoutMs == 0)
        return scan();

    const uint64_t deadline = clock.DeadlineAfter(timeoutMs);
    Waiter waiter;
    std::array<Event::WaitNode, kMaxWaitEvents> nodes;

    // Register before the first scan: a Set after registration marks the waiter
    // woken, a Set before it is seen by the scan, so no wake-up is lost.
    for (std::size_t i = 0; i < events.size(); ++i) {
        Event& e = *events[i];
        std::lock_guard lock(e.m_mutex);
        nodes[i].waiter = &waiter;
        nodes[i].prev = nullptr;
        nodes[i].next = e.m_waiters;
        if (e.m_waiters != nullptr)
            e.m_waiters->prev = &nodes[i];
        e.m_waiters = &nodes[i];
    }

    std::size_t result = kWaitTimeout;
    for (;;) {
        result = scan();
        if (result != kWaitTimeout)
            break;
        std::unique_lock lock(waiter.mutex);
        // If woken is already true, a Set came after the scan, so the deadline check and the sleep
        // are skipped and the events are scanned again.
        if (!waiter.woken) {
            if (clock.NowMs() >= deadline)
                break;
            clock.WaitUntil(lock, waiter.cv, deadline);
        }
        // Cleared under the waiter's mutex before the next scan; a Set from here on marks it
        // again.
        waiter.woken = false;
    }

    // Both a success and a timeout leave the loop to here, since nodes and waiter die with this
    // call. A node without prev is the list head, so the event's own pointer moves on.
    for (std::size_t i = 0; i < events.size(); ++i) {
        Event& e = *events[i];
        std::lock_guard lock(e.m_mutex);
        Event::WaitNode& n = nodes[i];
        if (n.prev != nullptr)
            n.prev->next = n.next;
        else
            e.m_waiters = n.next;
        if (n.next != nullptr)
            n.next->prev = n.prev;
    }
    return result;
}

} // namespace platform
