#pragma once
// CBehindStage: runs the chain's last unit on a thread of its own, one packet behind the
// other: the engine's worker leaves each packet's two DSD planes in a slot of a ring made
// once and goes on with the next packet, while the stage's thread hands the slots to the
// unit in the order they were filled. The ring, its planes and the thread's scratch
// planes are made at construction; nothing is allocated per packet.
//
// Neither side polls: each sleeps on a condition variable until the other has left it a
// batch of slots (data for the stage, room for the worker), so the two wake each other
// once a batch rather than once a packet. Every wait goes in bounded steps and logs a
// wait that lasts (a reader that has stopped reading holds both sides).
//
// One producer (the engine's worker, or whoever holds the engine's lock) and the stage's
// thread, which runs between Start and Stop. Slots left when the thread stops stay in
// the ring: the next Start takes them first, or Drain runs them on the caller's thread,
// so that a paused run goes on with exactly the packets it had.

#include "platform/sync/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CBehindStage final {
public:
    // Runs one packet (its position and its planes: 0 and 1 the packet's, the rest
    // scratch; `out` scratch planes) on the unit behind the worker.
    using Consume = void (*)(void* context, int64_t position, float** in, float** out);

    static constexpr uint32_t kSlots = 32;
    // Slots that one wake-up hands over.
    static constexpr uint32_t kBatch = 8;

    // The ring for packets of `planeFloats` floats a plane.
    CBehindStage(int64_t planeFloats, Consume consume, void* context);
    ~CBehindStage();
    CBehindStage(const CBehindStage&) = delete;
    CBehindStage& operator=(const CBehindStage&) = delete;

    [[nodiscard]] int64_t PlaneFloats() const noexcept { return m_planeFloats; }

    // Starts the thread; false when it could not be started (the caller then runs the
    // unit itself after a Drain).
    bool Start();
    // Lets the thread finish the slot it runs and joins it; the other slots stay.
    void Stop() noexcept;
    [[nodiscard]] bool IsStarted() const noexcept { return m_thread.Joinable(); }

    // Producer: the two planes of the next slot, once there is room.
    float* const* Acquire() noexcept;
    // Producer: hands the acquired slot, filled, to the stage.
    void Publish(int64_t position) noexcept;
    // Returns once every slot handed over has run: on the stage's thread when it runs,
    // otherwise here.
    void Drain() noexcept;
    // Forgets every slot (the units they were meant for are gone). Thread stopped.
    void Discard() noexcept;
    [[nodiscard]] bool IsEmpty() const noexcept
    {
        return m_tail.load(std::memory_order_acquire) == m_head.load(std::memory_order_acquire);
    }

private:
    void ThreadBody() noexcept;
    void RunSlot(uint64_t index) noexcept;
    // Waits under `lock` until done(), in bounded steps; `what` names it in the log.
    template <typename Done>
    void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Done done, const char* what) noexcept;
    void WakeStage() noexcept;
    void WakeProducer() noexcept;

    const int64_t m_planeFloats;
    const Consume m_consume;
    void* const m_context;
    std::vector<float> m_storage;  // kSlots x 2 planes, then the scratch planes
    std::vector<int64_t> m_positions;
    float* m_slot[kSlots][2] = {};
    float* m_scratchIn[8] = {};
    float* m_scratchOut[8] = {};
    // Slots filled (head) and run (tail) since construction.
    std::atomic<uint64_t> m_head{0};
    std::atomic<uint64_t> m_tail{0};
    std::mutex m_mutex;
    std::condition_variable m_dataCv;
    std::condition_variable m_roomCv;
    std::atomic<bool> m_stageWaiting{false};
    std::atomic<bool> m_producerWaiting{false};
    std::atomic<bool> m_flush{false}; // a Drain waits: every slot goes, batch or not
    std::atomic<bool> m_stop{false};
    bool m_startFailed = false; // the last Start got no thread (the producer's)
    platform::Thread m_thread;
};
