// Delta-sigma loop (see CDSMCore.h).
#include "dsd-engine/convert/CDSMCore.h"

#include <algorithm>

void CDSMCore::Reset()
{
    m_OutRing.Free();
    m_OutRing.Create(16384, 1, 1, false);
    for (auto& s : m_s)
        s = 0;
    m_feedback = 0;
    m_word = 0;
    m_prev = 0;
    m_mask = 1;
}

void CDSMCore::Modulate(double x) noexcept
{
    if (!(x == x))
        x = 0.0;
    x = std::clamp(x, -kInputLimit, kInputLimit);
    const int32_t q = static_cast<int32_t>(x * 16777216.0) >> 2;
    constexpr int32_t kFb = 4194304;
    // The loop state lives in locals so that it stays in registers across the bits.
    int32_t s0 = m_s[0], s1 = m_s[1], s2 = m_s[2], s3 = m_s[3], s4 = m_s[4];
    int32_t feedback = m_feedback;
    uint32_t word = m_word;
    uint32_t mask = m_mask;
    const int32_t prev = m_prev;
    for (int i = 0; i < 8; ++i) {
        const int32_t u = ((8 - i) * prev + i * q) >> 3;
        const int32_t e = std::clamp(s4 - feedback, -16777216, 16777216);
        const int32_t v = (s3 >> 1) + e;
        const int32_t fb = v < 0 ? -kFb : kFb;
        feedback = fb;
        const int32_t n0 = std::clamp(s0 + u - fb, -67108864, 67108864);
        const int32_t n1 = std::clamp(s1 + (s0 >> 4) - fb - (s2 >> 8), -33554432, 33554432);
        const int32_t n2 = std::clamp(s2 + (s1 >> 3) - fb, -16777216, 16777216);
        const int32_t n3 = std::clamp(s3 + (s2 >> 2) - fb - (s4 >> 8), -16777216, 16777216);
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
        s4 = v;
        if (v >= 0)
            word |= mask;
        mask <<= 1;
        if (mask == 0) {
            const auto w = static_cast<int32_t>(word);
            (void)m_OutRing.Write(&w, 1);
            word = 0;
            mask = 1;
        }
    }
    m_s[0] = s0;
    m_s[1] = s1;
    m_s[2] = s2;
    m_s[3] = s3;
    m_s[4] = s4;
    m_feedback = feedback;
    m_word = word;
    m_mask = mask;
    m_prev = q;
}
