/*
 * Passes packets from one producer to a consumer callback through a ring of 32 slots. Acquire and
 * Publish fill a slot and advance m_head; the stage's thread runs slots in order and advances
 * m_tail, and both counters only grow. The mutex guards sleeping and waking, not the planes, which
 * the counters hand from side to side. Without a thread, Drain runs the slots on the caller.
 */
#include "dsd-engine/chain/CBehindStage.h"

#include "dsd-engine/chain/CProcessUnit.h"
#include "model/helpers/Trace.h"

#include <chrono>
#include <cstring>
#include <exception>

namespace {

// The steps of every wait: one that lasts longer is logged once and goes on waiting.
constexpr auto kWaitStep = std::chrono::seconds(2);

} // namespace

// Storage is 2 * (32 + 8) = 80 planes: 64 for the slots, then 8 scratch inputs and 8 scratch
// outputs. m_storage must never be resized, since every plane pointer leads into it.
CBehindStage::CBehindStage(int64_t planeFloats, Consume consume, void* context)
    : m_planeFloats(planeFloats < 0 ? 0 : planeFloats), m_consume(consume), m_context(context),
      m_storage(static_cast<size_t>(2 * (kSlots + kPlaneCount)) * static_cast<size_t>(m_planeFloats)),
      m_positions(kSlots)
{
    // Idle DSD everywhere, so that a plane nobody fills still reads as silence.
    std::memset(m_storage.data(), kDsdIdleByte, m_storage.size() * sizeof(float));
    float* p = m_storage.data();
    const auto next = [&] {
        float* plane = p;
        p += m_planeFloats;
        return plane;
    };
    for (auto& slot : m_slot) {
        slot[0] = next();
        slot[1] = next();
    }
    for (auto& plane : m_scratchIn)
        plane = next();
    for (auto& plane : m_scratchOut)
        plane = next();
}

CBehindStage::~CBehindStage()
{
    // The thread uses the members, so it must be joined before they go.
    Stop();
}

bool CBehindStage::Start()
{
    if (m_thread.Joinable())
        return true;
    m_stop.store(false);
    try {
        m_thread = platform::StartThread([this] { ThreadBody(); }, platform::ThreadPriority::Normal, "dsd-behind");
    } catch (const std::exception& e) {
        // At the process's thread limit (or out of memory) the caller runs the unit
        // itself; it asks again at its next packet, and the log tells once a spell.
        if (!m_startFailed)
            TracePrintf(2, "DSD engine: the decimation behind the loop got no thread (%s); the loop runs it", e.what());
        // Keeps repeated failures silent until a start succeeds.
        m_startFailed = true;
        return false;
    }
    m_startFailed = false;
    return m_thread.Joinable();
}

void CBehindStage::Stop() noexcept
{
    if (!m_thread.Joinable())
        return;
    {
        // Under the mutex, the store cannot fall between the thread's check and its sleep, where
        // the notify would be lost and the stop delayed by up to a wait step.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop.store(true);
    }
    m_dataCv.notify_one();
    m_thread.Join();
    m_stop.store(false);
}

template <typename Done>
void CBehindStage::Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Done done,
                        const char* what) noexcept
{
    int steps = 0;
    while (!done())
        if (cv.wait_for(lock, kWaitStep) == std::cv_status::timeout && !done() && ++steps == 1)
            TracePrintf(2, "DSD engine: the decimation behind the loop has waited %d s for %s",
                        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kWaitStep).count()), what);
}

void CBehindStage::RunSlot(uint64_t index) noexcept
{
    // Indexes keep counting, so index 37 means slot 5.
    const size_t slot = index % kSlots;
    float* in[kPlaneCount];
    for (int i = 0; i < kPlaneCount; ++i)
        in[i] = m_scratchIn[i];
    in[0] = m_slot[slot][0];
    in[1] = m_slot[slot][1];
    m_consume(m_context, m_positions[slot], in, m_scratchOut);
}

void CBehindStage::ThreadBody() noexcept
{
    uint64_t tail = m_tail.load(std::memory_order_relaxed);
    for (;;) {
        uint64_t head = m_head.load(std::memory_order_seq_cst);
        // Five pending slots are left to wait, unless a Drain has set m_flush.
        if (head == tail || (head - tail < kBatch && !m_flush.load(std::memory_order_seq_cst))) {
            // Too little to be worth a wake-up of its own: wait for a batch, a Drain or
            // the stop.
            std::unique_lock<std::mutex> lock(m_mutex);
            // Set before m_head is read again, while Publish stores m_head before it reads this
            // flag. With sequential consistency at least one side sees the other, so no batch is
            // missed.
            m_stageWaiting.store(true, std::memory_order_seq_cst);
            Wait(
                lock, m_dataCv,
                [&] {
                    head = m_head.load(std::memory_order_seq_cst);
                    return m_stop.load() || head - tail >= kBatch || (head != tail && m_flush.load());
                },
                "packets from the loop");
            m_stageWaiting.store(false, std::memory_order_relaxed);
        }
        if (m_stop.load(std::memory_order_acquire))
            return;
        for (; tail != head && !m_stop.load(std::memory_order_acquire); ++tail) {
            RunSlot(tail);
            // Gives the slot back to the producer, so it must follow RunSlot.
            m_tail.store(tail + 1, std::memory_order_seq_cst);
            WakeProducer();
        }
    }
}

void CBehindStage::WakeStage() noexcept
{
    if (!m_stageWaiting.load(std::memory_order_seq_cst))
        return;
    if (m_head.load(std::memory_order_relaxed) - m_tail.load(std::memory_order_seq_cst) < kBatch)
        return;
    { const std::lock_guard<std::mutex> lock(m_mutex); }
    // Taking the mutex once ensures that the stage is either asleep or has yet to check its
    // condition; otherwise the notify could fall in between.
    m_dataCv.notify_one();
}

void CBehindStage::WakeProducer() noexcept
{
    if (!m_producerWaiting.load(std::memory_order_seq_cst))
        return;
    // Wakes from 8 free slots on. The stage sleeps only with fewer than 8 pending, so at least 25
    // are free by then and a waiting producer has been woken.
    if (kSlots - (m_head.load(std::memory_order_seq_cst) - m_tail.load(std::memory_order_relaxed)) < kBatch)
        return;
    { const std::lock_guard<std::mutex> lock(m_mutex); }
    m_roomCv.notify_one();
}

float* const* CBehindStage::Acquire() noexcept
{
    const uint64_t head = m_head.load(std::memory_order_relaxed);
    if (head - m_tail.load(std::memory_order_acquire) >= kSlots) {
        if (!m_thread.Joinable()) {
            Drain();
        } else {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_producerWaiting.store(true, std::memory_order_seq_cst);
            Wait(
                lock, m_roomCv, [&] { return head - m_tail.load(std::memory_order_seq_cst) < kSlots; },
                "room for the loop's next packet");
            m_producerWaiting.store(false, std::memory_order_relaxed);
        }
    }
    // The planes still hold an older packet, so the caller must fill both. Until Publish, another
    // call returns the same slot.
    return m_slot[head % kSlots];
}

void CBehindStage::Publish(int64_t position) noexcept
{
    const uint64_t head = m_head.load(std::memory_order_relaxed);
    m_positions[head % kSlots] = position;
    // Makes the planes and the position visible to the stage, so both must be written before it.
    m_head.store(head + 1, std::memory_order_seq_cst);
    WakeStage();
}

void CBehindStage::Drain() noexcept
{
    if (!m_thread.Joinable()) {
        // No thread: the caller runs what is left, in order.
        const uint64_t head = m_head.load(std::memory_order_acquire);
        for (uint64_t tail = m_tail.load(std::memory_order_acquire); tail != head; ++tail) {
            RunSlot(tail);
            m_tail.store(tail + 1, std::memory_order_release);
        }
        return;
    }
    if (IsEmpty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Lets the stage run a remainder smaller than a batch, say 3 slots, which would otherwise wait
    // for more.
    m_flush.store(true, std::memory_order_seq_cst);
    m_producerWaiting.store(true, std::memory_order_seq_cst);
    m_dataCv.notify_one();
    Wait(
        lock, m_roomCv,
        [&] { return m_tail.load(std::memory_order_seq_cst) == m_head.load(std::memory_order_relaxed); },
        "the last packets to be decimated");
    m_producerWaiting.store(false, std::memory_order_relaxed);
    m_flush.store(false, std::memory_order_seq_cst);
}

void CBehindStage::Discard() noexcept
{
    // A running thread keeps its own copy of the tail and would overwrite this one.
    m_tail.store(m_head.load(std::memory_order_acquire), std::memory_order_release);
}
