// Delta-sigma loop (see CDSMCore.h).
#include "dsd-engine/convert/CDSMCore.h"

#include <algorithm>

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

void CDSMCore::Modulate(double x) noexcept
{
    if (!(x == x))
        x = 0.0;
    x = std::clamp(x, -kInputLimit, kInputLimit);
    const int32_t q = static_cast<int32_t>(x * 16777216.0) >> 2;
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
