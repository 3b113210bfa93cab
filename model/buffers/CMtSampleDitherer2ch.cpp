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

// Vectors of N floats and of N integers.
template <int N>
struct Lanes;
template <>
struct Lanes<4> {
    using Floats = float __attribute__((vector_size(16)));
    using Ints = int32_t __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
    using Floats = float __attribute__((vector_size(32)));
    using Ints = int32_t __attribute__((vector_size(32)));
};

// DitherQuantise on N values, the same steps without branches. By reference, so that
// no vector crosses a call whatever the caller's width.
template <int N>
[[gnu::always_inline]] inline void QuantiseLanes(const typename Lanes<N>::Floats& u, float s,
                                                 typename Lanes<N>::Ints& out) noexcept
{
    using Floats = typename Lanes<N>::Floats;
    using Ints = typename Lanes<N>::Ints;
    const Floats top = Floats{} + s;
    const Floats scaled = u * top;
    const Ints low = ~(scaled > -top); // NaN counts as low, as in the scalar form
    const Ints high = scaled >= top;
    // Out-of-range lanes are replaced below; convert a zero there.
    const Floats inRange = reinterpret_cast<Floats>(reinterpret_cast<Ints>(scaled) & ~(low | high));
    Ints v = __builtin_convertvector(inRange, Ints);
    v += u < Floats{}; // true is -1: one less below zero
    // Selections as masks: lane for lane, the bound where the mask is all ones.
    const Ints lo = Ints{} + static_cast<int32_t>(-s);
    const Ints under = v < lo;
    v = (lo & under) | (v & ~under);
    v = ((Ints{} + (static_cast<int32_t>(s) - 1)) & high) | (v & ~high);
    out = (lo & low) | (v & ~low);
}

// N unshaped pairs side by side: lane j quantises pair j from random values r[j] (the
// previous one) and r[j + 1], exactly as Process does one pair; only the lanes differ, so
// the four- and eight-lane forms give the same values. Pointers in and out only: the
// vectors stay inside, whatever the width of the caller.
template <int N>
[[gnu::always_inline]] inline void DitherGroup(const int32_t* r, const float* l, const float* rt, float noise,
                                               float offset, float s, int32_t* ol, int32_t* ort) noexcept
{
    using Floats = typename Lanes<N>::Floats;
    using Ints = typename Lanes<N>::Ints;
    Ints r0, r1;
    std::memcpy(&r0, r, sizeof r0);
    std::memcpy(&r1, r + 1, sizeof r1);
    const Ints rightPrevious = (r0 & (Ints{} + 0x7F)) << 8;
    const Floats n = Floats{} + noise, o = Floats{} + offset;
    Floats fl, fr;
    std::memcpy(&fl, l, sizeof fl);
    std::memcpy(&fr, rt, sizeof fr);
    const Floats ul = fl + __builtin_convertvector(r1 - r0, Floats) * n + o;
    const Floats ur = fr + __builtin_convertvector(r1 - rightPrevious, Floats) * n + o;
    Ints vl, vr;
    QuantiseLanes<N>(ul, s, vl);
    QuantiseLanes<N>(ur, s, vr);
    std::memcpy(ol, &vl, sizeof vl);
    std::memcpy(ort, &vr, sizeof vr);
}

template <int N>
[[gnu::always_inline]] inline void DitherGroups(const int32_t* random, const float* left, const float* right,
                                                uint32_t k, float noise, float offset, float s, int32_t* outLeft,
                                                int32_t* outRight) noexcept
{
    uint32_t i = 0;
    for (; i + N <= k; i += N)
        DitherGroup<N>(random + i, left + i, right + i, noise, offset, s, outLeft + i, outRight + i);
    if (i < k) {
        // The last pairs in lanes padded with silence.
        const uint32_t m = k - i;
        int32_t r[N + 1] = {};
        float l[N] = {}, rt[N] = {};
        int32_t ol[N], ort[N];
        std::copy_n(random + i, m + 1, r);
        std::copy_n(left + i, m, l);
        std::copy_n(right + i, m, rt);
        DitherGroup<N>(r, l, rt, noise, offset, s, ol, ort);
        std::copy_n(ol, m, outLeft + i);
        std::copy_n(ort, m, outRight + i);
    }
}

// n unshaped pairs: the generator's values for a run first (it is sequential), then the
// arithmetic in lanes. `previous` is the value before the first pair's.
template <int N>
[[gnu::always_inline]] inline void DitherPairs(DitherRandom& generator, int& previous, const float* left,
                                               const float* right, uint32_t n, float noise, float offset, float s,
                                               int32_t* outLeft, int32_t* outRight) noexcept
{
    constexpr uint32_t kRun = 256;
    int32_t random[kRun + 1];
    for (uint32_t done = 0; done < n; done += kRun) {
        const uint32_t k = std::min(kRun, n - done);
        random[0] = previous;
        generator.Fill(random + 1, k);
        previous = random[k];
        DitherGroups<N>(random, left + done, right + done, k, noise, offset, s, outLeft + done, outRight + done);
    }
}

using DitherRun = void (*)(DitherRandom&, int&, const float*, const float*, uint32_t, float, float, float, int32_t*,
                           int32_t*) noexcept;

void DitherFour(DitherRandom& generator, int& previous, const float* left, const float* right, uint32_t n,
                float noise, float offset, float s, int32_t* outLeft, int32_t* outRight) noexcept
{
    DitherPairs<4>(generator, previous, left, right, n, noise, offset, s, outLeft, outRight);
}

#if defined(__x86_64__) && defined(__GNUC__)
// This file is built without fused multiply-adds: the lanes round as the scalar form does.
// The generator's steps too take the wider instructions here (a 32-bit multiply in lanes).
__attribute__((target("avx2"))) void DitherEight(DitherRandom& generator, int& previous, const float* left,
                                                 const float* right, uint32_t n, float noise, float offset, float s,
                                                 int32_t* outLeft, int32_t* outRight) noexcept
{
    DitherPairs<8>(generator, previous, left, right, n, noise, offset, s, outLeft, outRight);
}

DitherRun WidestRun() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? DitherEight : DitherFour;
}
#else
DitherRun WidestRun() noexcept { return DitherFour; }
#endif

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
    static const DitherRun run = WidestRun();
    run(m_random, m_previous, left, right, n, m_noise, m_offset, m_scale, outLeft, outRight);
}
