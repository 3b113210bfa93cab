/*
 * Carries audio buffers from one producer thread to one consumer thread through a fixed ring,
 * without locks. Prepare lays out the memory, Push fills slots at the tail, and Head and
 * DiscardHead read and release them at the head. Both positions are running counts reduced modulo
 * the slot count only on access, so tail minus head is the fill and equal counts mean empty.
 */
#include "playrec/pcm/CBWRecordCommandQueue.h"

#include <algorithm>
#include <new>

bool CBWRecordCommandQueue::Prepare(std::span<const unsigned> copied, int maxFrames, int slots) noexcept
{
    if (maxFrames <= 0 || slots <= 0)
        return false;
    slots = std::max(slots, 2);
    try {
        std::vector<unsigned> channels(copied.begin(), copied.end());
        std::sort(channels.begin(), channels.end());
        channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
        // Slots are indexed by the driver's channel number: channels {0, 2} give width 3 and the
        // pointers {first run, null, second run}.
        const int width = channels.empty() ? 1 : static_cast<int>(channels.back()) + 1;
        const std::size_t frames = static_cast<std::size_t>(maxFrames);
        std::vector<Slot> made(static_cast<std::size_t>(slots));
        for (Slot& slot : made) {
            slot.samples = std::make_unique<float[]>(std::max<std::size_t>(channels.size(), 1) * frames);
            slot.channels.assign(static_cast<std::size_t>(width), nullptr);
            for (std::size_t i = 0; i < channels.size(); ++i)
                slot.channels[channels[i]] = slot.samples.get() + i * frames;
            slot.block.data = slot.channels.data();
        }
        // Moving the vector leaves its slots where they are, so the pointers stored in each block
        // stay valid.
        m_slots = std::move(made);
        m_copied = std::move(channels);
        m_width = width;
    } catch (const std::bad_alloc&) {
        // An empty ring makes Push refuse buffers instead of writing into slots from an earlier
        // set-up.
        m_slots.clear();
        m_copied.clear();
        return false;
    }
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
    if (m_slots.empty()) {
        m_refused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Rounds up: 1200 frames with 512 per slot need 3 slots, holding 512, 512 and 176 frames.
    const std::size_t parts = (static_cast<std::size_t>(frames) + m_maxFrames - 1) / static_cast<std::size_t>(m_maxFrames);
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    // Acquire pairs with the release in DiscardHead, so the consumer has finished reading a slot
    // before it is overwritten here.
    const std::size_t head = m_head.load(std::memory_order_acquire);
    if (tail - head + parts > m_slots.size()) {
        m_refused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    for (std::size_t part = 0; part < parts; ++part) {
        Slot& slot = m_slots[(tail + part) % m_slots.size()];
        const int from = static_cast<int>(part) * m_maxFrames;
        const int n = std::min(m_maxFrames, frames - from);
        for (const unsigned source : m_copied) {
            float* out = slot.channels[source];
            if (source < static_cast<unsigned>(channels) && buffers[source] != nullptr)
                std::copy_n(buffers[source] + from, n, out);
            else
                std::fill_n(out, n, 0.0f);
        }
        slot.block.channels = std::min(channels, m_width);
        slot.block.frames = n;
        // Parts of one split buffer share its sequence number.
        slot.block.sequence = sequence;
    }
    // One release store after the copies publishes all parts together, so the consumer cannot see
    // a half-filled buffer.
    m_tail.store(tail + parts, std::memory_order_release);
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
    // On an empty ring, advancing would push head past tail and break the fill count.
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
