#include "playrec/pcm/CBWRecordCommandQueue.h"

#include <algorithm>
#include <new>

bool CBWRecordCommandQueue::Prepare(int maxChannels, int maxFrames, int slots) noexcept
{
    if (maxChannels <= 0 || maxFrames <= 0 || slots <= 0)
        return false;
    slots = std::max(slots, 2);
    try {
        std::vector<Slot> made(static_cast<std::size_t>(slots));
        for (Slot& slot : made) {
            slot.samples = std::make_unique<float[]>(static_cast<std::size_t>(maxChannels) * static_cast<std::size_t>(maxFrames));
            slot.channels.resize(static_cast<std::size_t>(maxChannels));
            for (int c = 0; c < maxChannels; ++c)
                slot.channels[static_cast<std::size_t>(c)] = slot.samples.get() + static_cast<std::size_t>(c) * maxFrames;
            slot.block.data = slot.channels.data();
        }
        m_slots = std::move(made);
    } catch (const std::bad_alloc&) {
        m_slots.clear();
        return false;
    }
    m_maxChannels = maxChannels;
    m_maxFrames = maxFrames;
    m_head.store(0, std::memory_order_relaxed);
    m_tail.store(0, std::memory_order_relaxed);
    m_refused.store(0, std::memory_order_relaxed);
    return true;
}

bool CBWRecordCommandQueue::Push(int channels, int frames, const float* const* buffers, uint64_t sequence) noexcept
{
    if (channels <= 0 || frames <= 0 || buffers == nullptr)
        return false;
    if (m_slots.empty() || channels > m_maxChannels || frames > m_maxFrames) {
        m_refused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    const std::size_t head = m_head.load(std::memory_order_acquire);
    if (tail - head >= m_slots.size()) {
        m_refused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Slot& slot = m_slots[tail % m_slots.size()];
    for (int c = 0; c < channels; ++c) {
        float* out = slot.channels[static_cast<std::size_t>(c)];
        if (buffers[c] != nullptr)
            std::copy_n(buffers[c], frames, out);
        else
            std::fill_n(out, frames, 0.0f);
    }
    slot.block.channels = channels;
    slot.block.frames = frames;
    slot.block.sequence = sequence;
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
}

const CBWRecordCommandQueue::CBWCaptureBlock* CBWRecordCommandQueue::Head() const noexcept
{
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire))
        return nullptr;
    return &m_slots[head % m_slots.size()].block;
}

void CBWRecordCommandQueue::DiscardHead() noexcept
{
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    if (head != m_tail.load(std::memory_order_acquire))
        m_head.store(head + 1, std::memory_order_release);
}

void CBWRecordCommandQueue::Clear() noexcept
{
    m_head.store(m_tail.load(std::memory_order_acquire), std::memory_order_release);
}

bool CBWRecordCommandQueue::Empty() const noexcept
{
    return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire);
}
