#include "model/buffers/CMtSampleDitherer2ch.h"

#include <algorithm>
#include <cstring>

CMtSampleDitherer2ch::CMtSampleDitherer2ch(int bits, bool shaping) noexcept
    : m_shaping(shaping ? 0.5f : 0.0f),
      m_scale(static_cast<float>(1u << (bits - 1))),
      m_inverse(1.0f / m_scale),
      m_noise(m_inverse * kDitherNoiseFactor),
      m_offset(m_inverse * 0.5f),
      m_bits(bits)
{
}

namespace {

using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));

Floats4 Splat(float v) noexcept { return Floats4{v, v, v, v}; }
Ints4 Splat(int32_t v) noexcept { return Ints4{v, v, v, v}; }

// Lane for lane where `take` is all ones, b; elsewhere a.
Ints4 Select(Ints4 take, Ints4 b, Ints4 a) noexcept { return (b & take) | (a & ~take); }

// DitherQuantise on four values, the same steps without branches.
Ints4 Quantise4(Floats4 u, float s) noexcept
{
    const Floats4 scaled = u * Splat(s);
    const Ints4 low = ~(scaled > Splat(-s)); // NaN counts as low, as in the scalar form
    const Ints4 high = scaled >= Splat(s);
    // Out-of-range lanes are replaced below; convert a zero there.
    const Floats4 inRange = reinterpret_cast<Floats4>(reinterpret_cast<Ints4>(scaled) & ~(low | high));
    Ints4 v = __builtin_convertvector(inRange, Ints4);
    v += u < Splat(0.0f); // true is -1: one less below zero
    const auto lo = static_cast<int32_t>(-s);
    v = Select(v < Splat(lo), Splat(lo), v);
    v = Select(high, Splat(static_cast<int32_t>(s) - 1), v);
    return Select(low, Splat(lo), v);
}

} // namespace

void CMtSampleDitherer2ch::ProcessBlock(const float* left, const float* right, uint32_t n, int32_t* outLeft,
                                        int32_t* outRight) noexcept
{
    if (m_shaping != 0.0f) {
        // The errors carry from one pair to the next: nothing to do side by side.
        for (uint32_t i = 0; i < n; ++i)
            Process(left[i], right[i], outLeft[i], outRight[i]);
        return;
    }
    constexpr uint32_t kRun = 256;
    int32_t random[kRun + 1];
    const Floats4 noise = Splat(m_noise), offset = Splat(m_offset);
    // Four pairs from random values r[0..4] (the previous one first).
    const auto four = [&](const int32_t* r, const float* l, const float* rt, int32_t* ol, int32_t* ort) {
        Ints4 r0, r1;
        std::memcpy(&r0, r, sizeof r0);
        std::memcpy(&r1, r + 1, sizeof r1);
        const Ints4 rightPrevious = (r0 & Splat(0x7F)) << 8;
        Floats4 fl, fr;
        std::memcpy(&fl, l, sizeof fl);
        std::memcpy(&fr, rt, sizeof fr);
        const Ints4 vl = Quantise4(fl + __builtin_convertvector(r1 - r0, Floats4) * noise + offset, m_scale);
        const Ints4 vr = Quantise4(fr + __builtin_convertvector(r1 - rightPrevious, Floats4) * noise + offset, m_scale);
        std::memcpy(ol, &vl, sizeof vl);
        std::memcpy(ort, &vr, sizeof vr);
    };
    for (uint32_t done = 0; done < n; done += kRun) {
        const uint32_t k = std::min(kRun, n - done);
        // The generator is sequential: its values first, then the arithmetic in lanes.
        random[0] = m_previous;
        m_random.Fill(random + 1, k);
        m_previous = random[k];
        uint32_t i = 0;
        for (; i + 4 <= k; i += 4)
            four(random + i, left + done + i, right + done + i, outLeft + done + i, outRight + done + i);
        if (i < k) {
            // The last one to three pairs in lanes padded with silence.
            const uint32_t m = k - i;
            int32_t r[5] = {};
            float l[4] = {}, rt[4] = {};
            int32_t ol[4], ort[4];
            std::copy_n(random + i, m + 1, r);
            std::copy_n(left + done + i, m, l);
            std::copy_n(right + done + i, m, rt);
            four(r, l, rt, ol, ort);
            std::copy_n(ol, m, outLeft + done + i);
            std::copy_n(ort, m, outRight + done + i);
        }
    }
}
