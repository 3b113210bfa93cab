/*
 * Moves audio between host-sized float blocks and frames of doubles. Samples go from push through
 * the input ring to takeFrame and frameIn; once the caller has filled frameOut, putFrame and pop
 * carry them out through the output ring. The channels share one set of positions and fills, so a
 * transfer copies the same count for each channel and advances the counters once, after the loop.
 * The returned count can be smaller than asked, and initialise has to run first.
 */
#include "builtin-effects/restorer/CRestorerFrameBuffer.h"

#include <algorithm>

namespace builtin {

// The frame buffers are as long as the rings, so a transfer clamped to a ring's fill or room
// cannot run past a frame.
void CRestorerFrameBuffer::initialise(int32_t capacity, int32_t channels)
{
    m_capacity = capacity;
    m_channels = channels;
    const auto cap = static_cast<std::size_t>(capacity);
    const auto ch = static_cast<std::size_t>(channels);
    m_inputRing.assign(ch, std::vector<float>(cap));
    m_outputRing.assign(ch, std::vector<float>(cap));
    m_frameIn.assign(ch, std::vector<double>(cap));
    m_frameOut.assign(ch, std::vector<double>(cap));
    m_dither.setBits(24);
    reset();
}

void CRestorerFrameBuffer::reset() noexcept
{
    for (auto* rings : {&m_inputRing, &m_outputRing})
        for (auto& r : *rings)
            std::fill(r.begin(), r.end(), 0.0f);
    for (auto* frames : {&m_frameIn, &m_frameOut})
        for (auto& f : *frames)
            std::fill(f.begin(), f.end(), 0.0);
    m_inputFill = m_inputRead = m_inputWrite = 0;
    // The zeros count as waiting output, so pop delivers them before the first processed sample;
    // this is the pre-fill part of the latency.
    m_outputFill = m_outputWrite = std::min(kPreFill, m_capacity);
    m_outputRead = 0;
}

int32_t CRestorerFrameBuffer::push(const float* const* inputs, int32_t n) noexcept
{
    const int32_t c = std::min(n, m_capacity - m_inputFill);
    for (int ch = 0; ch < m_channels; ++ch) {
        auto& ring = m_inputRing[static_cast<std::size_t>(ch)];
        int32_t w = m_inputWrite;
        for (int32_t i = 0; i < c; ++i) {
            ring[static_cast<std::size_t>(w)] = inputs[ch][i];
            w = w + 1 == m_capacity ? 0 : w + 1;
        }
    }
    // With capacity 8, write position 6 and c = 4 the loop fills 6, 7, 0, 1 and the position
    // becomes 2. The max avoids a modulo by zero while the capacity is still 0.
    m_inputWrite = (m_inputWrite + c) % std::max(m_capacity, 1);
    m_inputFill += c;
    return c;
}

int32_t CRestorerFrameBuffer::takeFrame(int32_t length) noexcept
{
    // With fewer than length samples waiting, the rest of frameIn keeps its older contents.
    const int32_t c = std::min(length, m_inputFill);
    for (int ch = 0; ch < m_channels; ++ch) {
        const auto& ring = m_inputRing[static_cast<std::size_t>(ch)];
        double* frame = frameIn(ch);
        int32_t r = m_inputRead;
        for (int32_t i = 0; i < c; ++i) {
            frame[i] = ring[static_cast<std::size_t>(r)];
            r = r + 1 == m_capacity ? 0 : r + 1;
        }
    }
    m_inputRead = (m_inputRead + c) % std::max(m_capacity, 1);
    m_inputFill -= c;
    return c;
}

int32_t CRestorerFrameBuffer::putFrame(int32_t length) noexcept
{
    const int32_t c = std::min(length, m_capacity - m_outputFill);
    for (int ch = 0; ch < m_channels; ++ch) {
        auto& ring = m_outputRing[static_cast<std::size_t>(ch)];
        const double* frame = frameOut(ch);
        int32_t w = m_outputWrite;
        for (int32_t i = 0; i < c; ++i) {
            ring[static_cast<std::size_t>(w)] = m_dither.apply(frame[i], ch);
            w = w + 1 == m_capacity ? 0 : w + 1;
        }
    }
    m_outputWrite = (m_outputWrite + c) % std::max(m_capacity, 1);
    m_outputFill += c;
    return c;
}

int32_t CRestorerFrameBuffer::pop(float* const* outputs, int32_t n, bool accumulate) noexcept
{
    // On a shortfall the outputs from c on stay untouched.
    const int32_t c = std::min(n, m_outputFill);
    for (int ch = 0; ch < m_channels; ++ch) {
        const auto& ring = m_outputRing[static_cast<std::size_t>(ch)];
        int32_t r = m_outputRead;
        for (int32_t i = 0; i < c; ++i) {
            const float v = ring[static_cast<std::size_t>(r)];
            outputs[ch][i] = accumulate ? outputs[ch][i] + v : v;
            r = r + 1 == m_capacity ? 0 : r + 1;
        }
    }
    m_outputRead = (m_outputRead + c) % std::max(m_capacity, 1);
    m_outputFill -= c;
    return c;
}

} // namespace builtin
