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
    for (int i = 0; i < 8; ++i) {
        const int32_t u = ((8 - i) * m_prev + i * q) >> 3;
        const int32_t e = std::clamp(m_s[4] - m_feedback, -16777216, 16777216);
        const int32_t v = (m_s[3] >> 1) + e;
        const int32_t fb = v < 0 ? -kFb : kFb;
        m_feedback = fb;
        const int32_t s0 = std::clamp(m_s[0] + u - fb, -67108864, 67108864);
        const int32_t s1 = std::clamp(m_s[1] + (m_s[0] >> 4) - fb - (m_s[2] >> 8), -33554432, 33554432);
        const int32_t s2 = std::clamp(m_s[2] + (m_s[1] >> 3) - fb, -16777216, 16777216);
        const int32_t s3 = std::clamp(m_s[3] + (m_s[2] >> 2) - fb - (m_s[4] >> 8), -16777216, 16777216);
        m_s[0] = s0;
        m_s[1] = s1;
        m_s[2] = s2;
        m_s[3] = s3;
        m_s[4] = v;
        if (v >= 0)
            m_word |= m_mask;
        m_mask <<= 1;
        if (m_mask == 0) {
            const auto w = static_cast<int32_t>(m_word);
            (void)m_OutRing.Write(&w, 1);
            m_word = 0;
            m_mask = 1;
        }
    }
    m_prev = q;
}
