// Delta-sigma loop (see CDSMCore.h).
#include "dsd-engine/convert/CDSMCore.h"

#include <algorithm>
#include <bit>

namespace {
constexpr int32_t kFb = 4194304;
constexpr int32_t kLimit0 = 67108864, kLimit1 = 33554432, kLimit = 16777216;
}  // namespace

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

// Adds the 8 bits of one call (earliest in bit 0) to the word being assembled.
void CDSMCore::Emit(uint32_t bits) noexcept
{
    m_word |= bits * m_mask;
    m_mask <<= 8;
    if (m_mask == 0) {
        const auto w = static_cast<int32_t>(m_word);
        (void)m_OutRing.Write(&w, 1);
        m_word = 0;
        m_mask = 1;
    }
}

int32_t CDSMCore::Quantise(double x) noexcept
{
    if (!(x == x))
        x = 0.0;
    x = std::clamp(x, -kInputLimit, kInputLimit);
    return static_cast<int32_t>(x * 16777216.0) >> 2;
}

void CDSMCore::Modulate(double x) noexcept
{
    const int32_t q = Quantise(x);
    // Fast path: the loop without its limits, all state in locals. In normal operation
    // no value comes near a limit, so the limits are the identity; `range` collects
    // every value offset into 0..2^25 (scaled per limit) and any bit above tells that one
    // might have applied, in which case the limited loop redoes this call from the
    // stored state. Sums stay far inside 32 bits either way (|q| <= 2^26).
    const int32_t prev = m_prev;
    const int32_t step = q - prev;
    int32_t s0 = m_s[0], s1 = m_s[1], s2 = m_s[2], s3 = m_s[3], s4 = m_s[4];
    int32_t fb = m_feedback;
    uint32_t range = static_cast<uint32_t>(s4 - fb) + kLimit;
    uint32_t bits = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const int32_t u = (8 * prev + i * step) >> 3;
        const int32_t v = (s3 >> 1) + (s4 - fb);
        fb = v < 0 ? -kFb : kFb;
        const int32_t n0 = s0 + u - fb;
        const int32_t n1 = s1 + (s0 >> 4) - fb - (s2 >> 8);
        const int32_t n2 = s2 + (s1 >> 3) - fb;
        const int32_t n3 = s3 + (s2 >> 2) - fb - (s4 >> 8);
        range |= ((static_cast<uint32_t>(n0) + kLimit0) >> 2) | ((static_cast<uint32_t>(n1) + kLimit1) >> 1) |
                 (static_cast<uint32_t>(n2) + kLimit) | (static_cast<uint32_t>(n3) + kLimit) |
                 (static_cast<uint32_t>(v - fb) + kLimit);
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
        s4 = v;
        bits |= static_cast<uint32_t>(v >= 0) << i;
    }
    if (range >> 25) {
        ModulateLimited(q);
        return;
    }
    m_s[0] = s0;
    m_s[1] = s1;
    m_s[2] = s2;
    m_s[3] = s3;
    m_s[4] = s4;
    m_feedback = fb;
    m_prev = q;
    Emit(bits);
}

void CDSMCore::ModulateLimited(int32_t q) noexcept
{
    int32_t s0 = m_s[0], s1 = m_s[1], s2 = m_s[2], s3 = m_s[3], s4 = m_s[4];
    int32_t feedback = m_feedback;
    const int32_t prev = m_prev;
    uint32_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        const int32_t u = ((8 - i) * prev + i * q) >> 3;
        const int32_t e = std::clamp(s4 - feedback, -kLimit, kLimit);
        const int32_t v = (s3 >> 1) + e;
        const int32_t fb = v < 0 ? -kFb : kFb;
        feedback = fb;
        const int32_t n0 = std::clamp(s0 + u - fb, -kLimit0, kLimit0);
        const int32_t n1 = std::clamp(s1 + (s0 >> 4) - fb - (s2 >> 8), -kLimit1, kLimit1);
        const int32_t n2 = std::clamp(s2 + (s1 >> 3) - fb, -kLimit, kLimit);
        const int32_t n3 = std::clamp(s3 + (s2 >> 2) - fb - (s4 >> 8), -kLimit, kLimit);
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
        s4 = v;
        bits |= static_cast<uint32_t>(v >= 0) << i;
    }
    m_s[0] = s0;
    m_s[1] = s1;
    m_s[2] = s2;
    m_s[3] = s3;
    m_s[4] = s4;
    m_feedback = feedback;
    m_prev = q;
    Emit(bits);
}

void CDSMCore::ModulateBlock(const double* x, long n) noexcept
{
    for (long t = 0; t < n; ++t)
        Modulate(x[t]);
}

namespace {
// Four 32-bit lanes, of which the pair uses two: the loop's step is short and serial, so
// one channel cannot fill the machine, and two in lanes cost little more than one.
using I4 = int32_t __attribute__((vector_size(16)));
using U4 = uint32_t __attribute__((vector_size(16)));
inline U4 Unsigned(I4 v) noexcept { return std::bit_cast<U4>(v); }
}  // namespace

void CDSMCore::ModulatePair(CDSMCore& a, CDSMCore& b, const double* xa, const double* xb, long n) noexcept
{
    CDSMCore* const cores[2] = {&a, &b};
    auto lanes = [&](auto field) { return I4{field(a), field(b), 0, 0}; };
    I4 s0 = lanes([](const CDSMCore& c) { return c.m_s[0]; });
    I4 s1 = lanes([](const CDSMCore& c) { return c.m_s[1]; });
    I4 s2 = lanes([](const CDSMCore& c) { return c.m_s[2]; });
    I4 s3 = lanes([](const CDSMCore& c) { return c.m_s[3]; });
    I4 s4 = lanes([](const CDSMCore& c) { return c.m_s[4]; });
    I4 fb = lanes([](const CDSMCore& c) { return c.m_feedback; });
    I4 prev = lanes([](const CDSMCore& c) { return c.m_prev; });
    const I4 plusFb = {kFb, kFb, kFb, kFb};
    const I4 twoFb = {-2 * kFb, -2 * kFb, -2 * kFb, -2 * kFb};
    for (long t = 0; t < n; ++t) {
        // The same steps as Modulate's fast path, lane by lane.
        const I4 q = {Quantise(xa[t]), Quantise(xb[t]), 0, 0};
        const I4 step = q - prev;
        I4 ramp = prev * 8;  // 8 prev + i step
        I4 c0 = s0, c1 = s1, c2 = s2, c3 = s3, c4 = s4, f = fb;
        U4 range = Unsigned(c4 - f) + static_cast<uint32_t>(kLimit);
        I4 bits = {0, 0, 0, 0};
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            const I4 u = ramp >> 3;
            ramp += step;
            const I4 v = (c3 >> 1) + (c4 - f);
            const I4 negative = v >> 31;
            f = (negative & twoFb) + plusFb;
            const I4 n0 = c0 + u - f;
            const I4 n1 = c1 + (c0 >> 4) - f - (c2 >> 8);
            const I4 n2 = c2 + (c1 >> 3) - f;
            const I4 n3 = c3 + (c2 >> 2) - f - (c4 >> 8);
            range |= ((Unsigned(n0) + static_cast<uint32_t>(kLimit0)) >> 2) |
                     ((Unsigned(n1) + static_cast<uint32_t>(kLimit1)) >> 1) |
                     (Unsigned(n2) + static_cast<uint32_t>(kLimit)) |
                     (Unsigned(n3) + static_cast<uint32_t>(kLimit)) |
                     (Unsigned(v - f) + static_cast<uint32_t>(kLimit));
            c0 = n0;
            c1 = n1;
            c2 = n2;
            c3 = n3;
            c4 = v;
            bits |= ~negative & (1 << i);
        }
        const U4 over = range >> 25;
        if (__builtin_expect((over[0] | over[1]) == 0, 1)) {
            s0 = c0;
            s1 = c1;
            s2 = c2;
            s3 = c3;
            s4 = c4;
            fb = f;
            prev = q;
            a.Emit(static_cast<uint32_t>(bits[0]));
            b.Emit(static_cast<uint32_t>(bits[1]));
            continue;
        }
        // A lane near a limit redoes its call with the limited loop from the state
        // before it; the other keeps its result. Both lanes are then read back.
        for (int l = 0; l < 2; ++l) {
            CDSMCore& core = *cores[l];
            if (over[l] != 0) {
                core.m_s[0] = s0[l];
                core.m_s[1] = s1[l];
                core.m_s[2] = s2[l];
                core.m_s[3] = s3[l];
                core.m_s[4] = s4[l];
                core.m_feedback = fb[l];
                core.m_prev = prev[l];
                core.ModulateLimited(q[l]);
            } else {
                core.m_s[0] = c0[l];
                core.m_s[1] = c1[l];
                core.m_s[2] = c2[l];
                core.m_s[3] = c3[l];
                core.m_s[4] = c4[l];
                core.m_feedback = f[l];
                core.m_prev = q[l];
                core.Emit(static_cast<uint32_t>(bits[l]));
            }
        }
        for (int l = 0; l < 2; ++l) {
            const CDSMCore& core = *cores[l];
            s0[l] = core.m_s[0];
            s1[l] = core.m_s[1];
            s2[l] = core.m_s[2];
            s3[l] = core.m_s[3];
            s4[l] = core.m_s[4];
            fb[l] = core.m_feedback;
            prev[l] = core.m_prev;
        }
    }
    for (int l = 0; l < 2; ++l) {
        CDSMCore& core = *cores[l];
        core.m_s[0] = s0[l];
        core.m_s[1] = s1[l];
        core.m_s[2] = s2[l];
        core.m_s[3] = s3[l];
        core.m_s[4] = s4[l];
        core.m_feedback = fb[l];
        core.m_prev = prev[l];
    }
}
