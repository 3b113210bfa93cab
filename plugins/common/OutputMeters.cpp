/*
 * Carries peak and over readings from the processing call to a reader without locks. Each call
 * runs begin(), add() per sample and commit() for a channel, then finishCall() once the peaks are
 * published, since vu is derived from them. Taking a peak or the vu swaps in 0, so a reading is
 * handed out once.
 */
#include "plugins/common/OutputMeters.h"

namespace plugins {

namespace {
void RaiseTo(std::atomic<float>& slot, float value) noexcept
{
    float old = slot.load(std::memory_order_relaxed);
    // A failed exchange reloads old, so the loop retries against a value just taken by the reader
    // and stops once the slot is high enough.
    while (value > old && !slot.compare_exchange_weak(old, value, std::memory_order_relaxed)) {
    }
}
} // namespace

OutputMeters::OutputMeters(int channels, VuRule rule) noexcept
    : m_channels(channels < 0 ? 0 : (channels > kMaxMeteredChannels ? kMaxMeteredChannels : channels)),
      m_rule(rule)
{
}

OutputMeters::BlockMeter OutputMeters::begin(int c) const noexcept
{
    BlockMeter m;
    // Continuing the stored run lets two full-scale samples at the end of one call and one at the
    // start of the next count as three.
    if (valid(c))
        m.run = m_run[c].load(std::memory_order_relaxed);
    return m;
}

void OutputMeters::commit(int c, const BlockMeter& m) noexcept
{
    if (!valid(c))
        return;
    m_run[c].store(m.run, std::memory_order_relaxed);
    RaiseTo(m_peak[c], m.peak);
    if (m.raised)
        m_over[c].store(true, std::memory_order_relaxed);
}

void OutputMeters::finishCall() noexcept
{
    if (m_rule == VuRule::LargerOfTwo) {
        float a = m_channels > 0 ? m_peak[0].load(std::memory_order_relaxed) : 0.0f;
        const float b = m_channels > 1 ? m_peak[1].load(std::memory_order_relaxed) : 0.0f;
        // Stored outright, so vu can also fall here; the other rule only raises it until takeVu().
        m_vu.store(b > a ? b : a, std::memory_order_relaxed);
        return;
    }
    for (int c = 0; c < m_channels; ++c)
        RaiseTo(m_vu, m_peak[c].load(std::memory_order_relaxed));
}

float OutputMeters::takeChannelPeak(int c) noexcept
{
    return valid(c) ? m_peak[c].exchange(0.0f, std::memory_order_relaxed) : 0.0f;
}

void OutputMeters::clearChannelOver(int c) noexcept
{
    if (valid(c))
        m_over[c].store(false, std::memory_order_relaxed);
}

bool OutputMeters::isChannelOver(int c) const noexcept
{
    return valid(c) && m_over[c].load(std::memory_order_relaxed);
}

float OutputMeters::takeVu() noexcept
{
    return m_vu.exchange(0.0f, std::memory_order_relaxed);
}

void OutputMeters::reset() noexcept
{
    for (int c = 0; c < kMaxMeteredChannels; ++c) {
        m_peak[c].store(0.0f, std::memory_order_relaxed);
        m_over[c].store(false, std::memory_order_relaxed);
        m_run[c].store(0, std::memory_order_relaxed);
    }
}

} // namespace plugins
