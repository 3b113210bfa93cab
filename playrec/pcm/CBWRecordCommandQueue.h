#pragma once
// The capture queue: copies of input buffers on their way from the driver thread to the
// capture worker while a take is recorded.
//
// Design: a ring of slots allocated once when a take is armed (Prepare), each holding
// `maxFrames` frames of the input channels the consumer reads (at most the six recorded
// ones, whatever the device's width: an interface of 32 inputs costs the ring no more
// than one of six). One producer (the driver thread) copies a buffer into the next free
// slots and publishes them; one consumer (the capture worker) reads the head slot in
// place and discards it. A buffer of any channel count is taken; one longer than a slot
// (a device whose period grew) goes into as many consecutive slots as it needs, all of
// them or none. Only the consumer releases a slot, so the producer never frees what the
// consumer reads. A buffer that finds the ring too full is refused and counted; the
// producer never blocks or allocates. Prepare and Clear are for the arming thread while
// neither side runs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class CBWRecordCommandQueue final {
public:
    // One queued buffer: `channels` pointers to `frames` floats, valid until DiscardHead.
    // Only the channels the ring copies have samples; the other pointers are null.
    struct CBWCaptureBlock {
        int channels = 0;
        int frames = 0;
        float* const* data = nullptr;
        uint64_t sequence = 0; // the driver's count of buffers before this one
    };

    CBWRecordCommandQueue() = default;
    CBWRecordCommandQueue(const CBWRecordCommandQueue&) = delete;
    CBWRecordCommandQueue& operator=(const CBWRecordCommandQueue&) = delete;

    // Allocates `slots` slots (at least 2) of `maxFrames` frames for the input channels
    // `copied` (indices into the driver's buffer array) and empties the ring. False when
    // a count is not positive or the allocation fails.
    [[nodiscard]] bool Prepare(std::span<const unsigned> copied, int maxFrames, int slots) noexcept;
    [[nodiscard]] bool IsPrepared() const noexcept { return !m_slots.empty(); }

    // Producer: copies the buffer's copied channels into free slots, a slot per
    // `maxFrames` frames. False (and counted as refused) when the ring has not room for
    // all of them; false without counting for an empty buffer (no frames, no channels or
    // no buffers).
    bool Push(int channels, int frames, const float* const* buffers, uint64_t sequence = 0) noexcept;
    // Consumer: the oldest queued buffer, or null when none.
    [[nodiscard]] const CBWCaptureBlock* Head() const noexcept;
    // Consumer: releases the head slot.
    void DiscardHead() noexcept;
    // Consumer (or the arming thread while no side runs): drops every queued buffer.
    void Clear() noexcept;

    [[nodiscard]] bool Empty() const noexcept;
    // Slots queued now. Any thread.
    [[nodiscard]] int Size() const noexcept
    {
        return static_cast<int>(m_tail.load(std::memory_order_acquire) - m_head.load(std::memory_order_acquire));
    }
    // Buffers refused because the ring was full.
    [[nodiscard]] uint64_t Refused() const noexcept { return m_refused.load(std::memory_order_relaxed); }
    void ResetRefused() noexcept { m_refused.store(0, std::memory_order_relaxed); }

private:
    struct Slot {
        std::unique_ptr<float[]> samples;
        std::vector<float*> channels; // by input channel; null where nothing is copied
        CBWCaptureBlock block;
    };

    std::vector<Slot> m_slots;
    std::vector<unsigned> m_copied; // the input channels copied, in slot order
    int m_width = 0;                // pointers per slot: the highest copied channel + 1
    int m_maxFrames = 0;
    alignas(64) std::atomic<std::size_t> m_head{0}; // next slot to read (consumer)
    alignas(64) std::atomic<std::size_t> m_tail{0}; // next slot to fill (producer)
    std::atomic<uint64_t> m_refused{0};
};
