#include "dsd-engine/mix/CDSDMixer.h"

#include <algorithm>
#include <cmath>

namespace {

inline int32_t Saturate(int64_t v, int32_t limit) noexcept
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, -limit, limit));
}

} // namespace

void CDSDMixer::Init() noexcept
{
    *this = CDSDMixer{};
}

int32_t CDSDMixer::Weight(double factor) noexcept
{
    if (std::isnan(factor))
        return 0;
    const double w = std::trunc(factor * 4194304.0);
    return static_cast<int32_t>(std::clamp(w, -static_cast<double>(kMaxWeight), static_cast<double>(kMaxWeight)));
}

int32_t CDSDMixer::MixDSM32(int32_t wordA, int32_t wordB, int32_t gainA, int32_t gainB) noexcept
{
    const int32_t ga = std::clamp(gainA, -kMaxWeight, kMaxWeight);
    const int32_t gb = std::clamp(gainB, -kMaxWeight, kMaxWeight);
    const uint32_t a = static_cast<uint32_t>(wordA);
    const uint32_t b = static_cast<uint32_t>(wordB);
    int32_t i1 = m_i[0], i2 = m_i[1], i3 = m_i[2], i4 = m_i[3], i5 = m_i[4];
    int32_t q = m_q, x = m_x, d1 = m_d1, d2 = m_d2;
    uint32_t result = 0;
    for (int k = 0; k < 32; ++k) {
        const int32_t in = ((a >> k) & 1u ? ga : -ga) + ((b >> k) & 1u ? gb : -gb);
        const int32_t n1 = (x + in) / 2;
        const int32_t n2 = (d1 + n1) / 2;
        const int32_t y = (d2 + n2) / 2;
        const int32_t pre = Saturate(int64_t{i5} - q, 0x1000000);
        const int32_t f = pre + (i4 >> 1);
        const int32_t nq = f < 0 ? -kFullScale : kFullScale;
        const int32_t n1i = Saturate(int64_t{i1} + y - nq, 0x4000000);
        const int32_t n2i = Saturate(int64_t{i2} + (i1 >> 4) - nq - (i3 >> 8), 0x2000000);
        const int32_t n3i = Saturate(int64_t{i3} + (i2 >> 3) - nq, 0x1000000);
        const int32_t n4i = Saturate(int64_t{i4} + (i3 >> 2) - nq - (i5 >> 8), 0x1000000);
        if (nq > 0)
            result |= 1u << k;
        i1 = n1i; i2 = n2i; i3 = n3i; i4 = n4i; i5 = f;
        q = nq; x = in; d1 = n1; d2 = n2;
    }
    m_i[0] = i1; m_i[1] = i2; m_i[2] = i3; m_i[3] = i4; m_i[4] = i5;
    m_q = q; m_x = x; m_d1 = d1; m_d2 = d2;
    return static_cast<int32_t>(result);
}
