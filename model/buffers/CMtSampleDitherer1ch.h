#pragma once
// Triangular dither for one channel: the difference of two successive random values
// gives noise of about one quantisation step around an offset of half a step; the
// result is truncated toward zero, one less for negative values, and clamped.
// One thread at a time (the owning block's).

#include "model/buffers/DitherQuantise.h"
#include "model/buffers/DitherRandom.h"

#include <cstdint>

class CMtSampleDitherer1ch final {
public:
    // bits: 16 or 24; shaping: error feedback of 0.5 (every caller passes false).
    CMtSampleDitherer1ch(int bits, bool shaping) noexcept;

    // One dithered integer in [-2^(bits-1), 2^(bits-1) - 1].
    void Process(float sample, int32_t& out) noexcept;
    [[nodiscard]] int Bits() const noexcept { return m_bits; }

private:
    DitherRandom m_random;
    int m_previous = 0;
    float m_e1 = 0.0f;
    float m_e2 = 0.0f;
    float m_shaping;
    float m_scale;
    float m_inverse;
    float m_noise;
    float m_offset;
    int m_bits;
};

// Inline: called once per sample in the conversion loops.
inline void CMtSampleDitherer1ch::Process(float sample, int32_t& out) noexcept
{
    const int r0 = m_previous;
    const int r1 = m_random.Next();
    m_previous = r1;
    if (m_shaping == 0.0f) {
        // Without shaping the errors have no effect: leaving them out keeps the
        // quantiser off the loop-carried chain.
        out = DitherQuantise(sample + static_cast<float>(r1 - r0) * m_noise + m_offset, m_scale);
        return;
    }
    const float t = sample + m_shaping * (2.0f * m_e1 - m_e2);
    const float u = t + static_cast<float>(r1 - r0) * m_noise + m_offset;
    const int32_t v = DitherQuantise(u, m_scale);
    m_e2 = m_e1;
    m_e1 = t - static_cast<float>(v) * m_inverse;
    out = v;
}
