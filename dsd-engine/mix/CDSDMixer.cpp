#include "dsd-engine/mix/CDSDMixer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QVLD_MIX_LANES 1
#else
#define QVLD_MIX_LANES 0
#endif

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

// Every sum below stays inside 32 bits: inputs are at most 2 x (2^29 - 1) in size, the
// averaging stages only halve their sums of two, and the integrators are held to 2^26 at
// most, so the saturations can work on 32-bit values.
namespace {

inline int32_t Clamp32(int32_t v, int32_t limit) noexcept
{
    return std::min(std::max(v, -limit), limit);
}

// Halves toward zero, as signed division by 2 does.
inline int32_t Half(int32_t v) noexcept
{
    return (v + static_cast<int32_t>(static_cast<uint32_t>(v) >> 31)) >> 1;
}

} // namespace

int32_t CDSDMixer::MixDSM32(int32_t wordA, int32_t wordB, int32_t gainA, int32_t gainB) noexcept
{
    const int32_t ga = std::clamp(gainA, -kMaxWeight, kMaxWeight);
    const int32_t gb = std::clamp(gainB, -kMaxWeight, kMaxWeight);
    // The weighted sum for each pair of source bits (bit A first, bit B second).
    const int32_t level[4] = {-ga - gb, ga - gb, gb - ga, ga + gb};
    uint32_t a = static_cast<uint32_t>(wordA);
    uint64_t b = uint64_t{static_cast<uint32_t>(wordB)} << 1;  // B's bit k at bit 1 in turn
    int32_t i1 = m_i[0], i2 = m_i[1], i3 = m_i[2], i4 = m_i[3], i5 = m_i[4];
    int32_t q = m_q, x = m_x, d1 = m_d1, d2 = m_d2;
    uint32_t result = 0;
    for (int k = 0; k < 32; ++k) {
        const int32_t in = level[(a & 1u) | (b & 2u)];
        a >>= 1;
        b >>= 1;
        const int32_t n1 = Half(x + in);
        const int32_t n2 = Half(d1 + n1);
        const int32_t y = Half(d2 + n2);
        const int32_t f = Clamp32(i5 - q, 0x1000000) + (i4 >> 1);
        const int32_t nq = f < 0 ? -kFullScale : kFullScale;
        const int32_t n1i = Clamp32(i1 + y - nq, 0x4000000);
        const int32_t n2i = Clamp32(i2 + (i1 >> 4) - nq - (i3 >> 8), 0x2000000);
        const int32_t n3i = Clamp32(i3 + (i2 >> 3) - nq, 0x1000000);
        const int32_t n4i = Clamp32(i4 + (i3 >> 2) - nq - (i5 >> 8), 0x1000000);
        result |= static_cast<uint32_t>(f >= 0) << k;
        i1 = n1i; i2 = n2i; i3 = n3i; i4 = n4i; i5 = f;
        q = nq; x = in; d1 = n1; d2 = n2;
    }
    m_i[0] = i1; m_i[1] = i2; m_i[2] = i3; m_i[3] = i4; m_i[4] = i5;
    m_q = q; m_x = x; m_d1 = d1; m_d2 = d2;
    return static_cast<int32_t>(result);
}

#if QVLD_MIX_LANES
namespace {

bool ProcessorHasMixLanes() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool g_mixLanes = ProcessorHasMixLanes();

#define QVLD_MIX_WIDE __attribute__((target("avx2")))

QVLD_MIX_WIDE inline __m128i Clamp4(__m128i v, __m128i low, __m128i high) noexcept
{
    return _mm_min_epi32(_mm_max_epi32(v, low), high);
}

QVLD_MIX_WIDE inline __m128i Half4(__m128i v) noexcept
{
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_srli_epi32(v, 31)), 1);
}

// The loop of MixDSM32 with lane 0 the left mixer and lane 1 the right one (lanes 2
// and 3 idle): every lane does exactly the 32-bit operations of the one-mixer loop.
QVLD_MIX_WIDE void MixPairInLanes(int32_t* const* state, const int32_t words[2][2], const int32_t gains[2][2],
                                  int32_t out[2]) noexcept
{
    // The sources' words, shifted down a bit a step, and +-gain chosen by each bit.
    __m128i a = _mm_set_epi32(0, 0, words[1][0], words[0][0]);
    __m128i b = _mm_set_epi32(0, 0, words[1][1], words[0][1]);
    const __m128i gainA = _mm_set_epi32(0, 0, gains[1][0], gains[0][0]);
    const __m128i gainB = _mm_set_epi32(0, 0, gains[1][1], gains[0][1]);
    const __m128i minusA = _mm_sub_epi32(_mm_setzero_si128(), gainA);
    const __m128i minusB = _mm_sub_epi32(_mm_setzero_si128(), gainB);
    const __m128i one = _mm_set1_epi32(1);
    const auto lanes = [&](int k) { return _mm_set_epi32(0, 0, state[1][k], state[0][k]); };
    __m128i i1 = lanes(0), i2 = lanes(1), i3 = lanes(2), i4 = lanes(3), i5 = lanes(4);
    __m128i q = lanes(5), x = lanes(6), d1 = lanes(7), d2 = lanes(8);
    const __m128i fullScale = _mm_set1_epi32(CDSDMixer::kFullScale);
    const __m128i high26 = _mm_set1_epi32(0x4000000), low26 = _mm_set1_epi32(-0x4000000);
    const __m128i high25 = _mm_set1_epi32(0x2000000), low25 = _mm_set1_epi32(-0x2000000);
    const __m128i high24 = _mm_set1_epi32(0x1000000), low24 = _mm_set1_epi32(-0x1000000);
    const __m128i topBit = _mm_set1_epi32(INT32_MIN);
    __m128i result = _mm_setzero_si128();
    for (int k = 0; k < 32; ++k) {
        const __m128i setA = _mm_cmpeq_epi32(_mm_and_si128(a, one), one);
        const __m128i setB = _mm_cmpeq_epi32(_mm_and_si128(b, one), one);
        const __m128i v = _mm_add_epi32(_mm_blendv_epi8(minusA, gainA, setA), _mm_blendv_epi8(minusB, gainB, setB));
        a = _mm_srli_epi32(a, 1);
        b = _mm_srli_epi32(b, 1);
        const __m128i n1 = Half4(_mm_add_epi32(x, v));
        const __m128i n2 = Half4(_mm_add_epi32(d1, n1));
        const __m128i y = Half4(_mm_add_epi32(d2, n2));
        const __m128i f = _mm_add_epi32(Clamp4(_mm_sub_epi32(i5, q), low24, high24), _mm_srai_epi32(i4, 1));
        const __m128i negative = _mm_srai_epi32(f, 31);
        const __m128i nq = _mm_sub_epi32(_mm_xor_si128(fullScale, negative), negative);
        const __m128i n1i = Clamp4(_mm_sub_epi32(_mm_add_epi32(i1, y), nq), low26, high26);
        const __m128i n2i = Clamp4(
            _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(i2, _mm_srai_epi32(i1, 4)), nq), _mm_srai_epi32(i3, 8)), low25,
            high25);
        const __m128i n3i = Clamp4(_mm_sub_epi32(_mm_add_epi32(i3, _mm_srai_epi32(i2, 3)), nq), low24, high24);
        const __m128i n4i = Clamp4(
            _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(i4, _mm_srai_epi32(i3, 2)), nq), _mm_srai_epi32(i5, 8)), low24,
            high24);
        // Bit k of the output is set where f >= 0; the shifts bring it to bit k.
        result = _mm_or_si128(_mm_srli_epi32(result, 1), _mm_andnot_si128(f, topBit));
        i1 = n1i; i2 = n2i; i3 = n3i; i4 = n4i; i5 = f;
        q = nq; x = v; d1 = n1; d2 = n2;
    }
    const __m128i* all[9] = {&i1, &i2, &i3, &i4, &i5, &q, &x, &d1, &d2};
    for (int k = 0; k < 9; ++k) {
        alignas(16) int32_t v[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), *all[k]);
        state[0][k] = v[0];
        state[1][k] = v[1];
    }
    alignas(16) int32_t r[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(r), result);
    out[0] = r[0];
    out[1] = r[1];
}

} // namespace
#endif

void CDSDMixer::MixDSM32Pair(CDSDMixer& left, CDSDMixer& right, const int32_t wordA[2], const int32_t wordB[2],
                             const int32_t gainA[2], const int32_t gainB[2], int32_t out[2]) noexcept
{
#if QVLD_MIX_LANES
    if (g_mixLanes) {
        // Per mixer: its two words, and its two gains clamped as MixDSM32 clamps them.
        const int32_t words[2][2] = {{wordA[0], wordB[0]}, {wordA[1], wordB[1]}};
        int32_t gains[2][2];
        for (int c = 0; c < 2; ++c) {
            gains[c][0] = std::clamp(gainA[c], -kMaxWeight, kMaxWeight);
            gains[c][1] = std::clamp(gainB[c], -kMaxWeight, kMaxWeight);
        }
        // The nine state words in the order of the loop's lanes.
        int32_t l[9] = {left.m_i[0], left.m_i[1], left.m_i[2], left.m_i[3], left.m_i[4],
                        left.m_q, left.m_x, left.m_d1, left.m_d2};
        int32_t r[9] = {right.m_i[0], right.m_i[1], right.m_i[2], right.m_i[3], right.m_i[4],
                        right.m_q, right.m_x, right.m_d1, right.m_d2};
        int32_t* state[2] = {l, r};
        MixPairInLanes(state, words, gains, out);
        for (auto [m, s] : {std::pair{&left, l}, std::pair{&right, r}}) {
            std::copy(s, s + 5, m->m_i);
            m->m_q = s[5];
            m->m_x = s[6];
            m->m_d1 = s[7];
            m->m_d2 = s[8];
        }
        return;
    }
#endif
    out[0] = left.MixDSM32(wordA[0], wordB[0], gainA[0], gainB[0]);
    out[1] = right.MixDSM32(wordA[1], wordB[1], gainA[1], gainB[1]);
}
