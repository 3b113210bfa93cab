#pragma once
// Triangular dither for a stereo pair: both channels take the same new random value;
// the right channel's "previous" value is derived from the left one's, so the two
// noise signals differ. Same quantiser as CMtSampleDitherer1ch. One thread at a time.

#include "model/buffers/DitherQuantise.h"
#include "model/buffers/DitherRandom.h"

#include <cstdint>

class CMtSampleDitherer2ch final {
public:
    CMtSampleDitherer2ch(int bits, bool shaping) noexcept;

    void Process(float left, float right, int32_t& outLeft, int32_t& outRight) noexcept;
    // n pairs at once: what n calls of Process give, one pair after another (the same
    // random values and carried errors), unshaped pairs four at a time.
    void ProcessBlock(const float* left, const float* right, uint32_t n, int32_t* outLeft,
                      int32_t* outRight) noexcept;
    [[nodiscard]] int Bits() const noexcept { return m_bits; }

private:
    DitherRandom m_random;
    int m_previous = 0;
    float m_leftE1 = 0.0f;
    float m_leftE2 = 0.0f;
    float m_rightE1 = 0.0f;
    float m_rightE2 = 0.0f;
    float m_shaping;
    float m_scale;
    float m_inverse;
    float m_noise;
    float m_offset;
    int m_bits;
};

// Inline: called once per sample in the conversion loops.
inline void CMtSampleDitherer2ch::Process(float left, float right, int32_t& outLeft,
                                   int32_t& outRight) noexcept
{
    const int r0 = m_previous;
    const int r1 = m_random.Next();
    m_previous = r1;
    const int rightPrevious = (r0 & 0x7F) << 8;

    if (m_shaping == 0.0f) {
        // Without shaping the errors have no effect (see the one-channel form).
        outLeft = DitherQuantise(left + static_cast<float>(r1 - r0) * m_noise + m_offset, m_scale);
        outRight = DitherQuantise(right + static_cast<float>(r1 - rightPrevious) * m_noise + m_offset, m_scale);
        return;
    }
    const float tl = left + m_shaping * (2.0f * m_leftE1 - m_leftE2);
    const float ul = tl + static_cast<float>(r1 - r0) * m_noise + m_offset;
    const int32_t vl = DitherQuantise(ul, m_scale);
    m_leftE2 = m_leftE1;
    m_leftE1 = tl - static_cast<float>(vl) * m_inverse;

    const float tr = right + m_shaping * (2.0f * m_rightE1 - m_rightE2);
    const float ur = tr + static_cast<float>(r1 - rightPrevious) * m_noise + m_offset;
    const int32_t vr = DitherQuantise(ur, m_scale);
    m_rightE2 = m_rightE1;
    m_rightE1 = tr - static_cast<float>(vr) * m_inverse;

    outLeft = vl;
    outRight = vr;
}
