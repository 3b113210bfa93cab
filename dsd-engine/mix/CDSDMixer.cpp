#include "dsd-engine/mix/CDSDMixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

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

namespace {

inline uint32_t LoadWord(const float* plane, size_t i) noexcept
{
    uint32_t w;
    std::memcpy(&w, plane + i, sizeof w);
    return w;
}

inline void StoreWord(float* plane, size_t i, uint32_t w) noexcept
{
    std::memcpy(plane + i, &w, sizeof w);
}

} // namespace

#if QVLD_MIX_LANES
namespace {

// The widest averaging lanes the processor offers the run: 16 (512-bit vectors), 8
// (AVX2) or 0 (the plain loop only).
int ProcessorMixLanes() noexcept
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        return 0;
    return __builtin_cpu_supports("avx512f") ? 16 : 8;
}
const int g_processorLanes = ProcessorMixLanes();
// What the runs use (narrower only for tests); read once a run.
std::atomic<int> g_mixLanes{g_processorLanes};

#define QVLD_MIX_WIDE __attribute__((target("avx2")))
#define QVLD_MIX_WIDEST __attribute__((target("avx2,avx512f")))

// Words a block of the lane route takes at most: 1024 bit steps, whose sums stay in L1.
constexpr size_t kBlockWords = 32;
constexpr size_t kBlockSteps = 32 * kBlockWords;
// The blocks' buffers hold both channels side by side (left, right) for each bit step;
// step k sits at 8 + 2k, the step before the block (the stages' carry) at 6.
constexpr size_t kFirst = 8;

QVLD_MIX_WIDE inline __m128i Clamp4(__m128i v, __m128i low, __m128i high) noexcept
{
    return _mm_min_epi32(_mm_max_epi32(v, low), high);
}

QVLD_MIX_WIDE inline __m256i Half8(__m256i v) noexcept
{
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_srli_epi32(v, 31)), 1);
}

// A left and a right word in the even and odd lanes.
QVLD_MIX_WIDE inline __m256i Pair8(uint32_t left, uint32_t right) noexcept
{
    return _mm256_set1_epi64x(static_cast<int64_t>(uint64_t{left} | uint64_t{right} << 32));
}

inline uint32_t ClampedWeight(int32_t weight) noexcept
{
    return static_cast<uint32_t>(std::clamp(weight, -CDSDMixer::kMaxWeight, CDSDMixer::kMaxWeight));
}

// One averaging stage over a block: to[k] = Half(from[k - 1] + from[k]) for both
// channels, from[-1] being the carry at 6.
QVLD_MIX_WIDE void Average(const int32_t* from, int32_t* to, size_t steps) noexcept
{
    for (size_t k = 0; k < 2 * steps; k += 8) {
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + kFirst - 2 + k));
        const __m256i now = _mm256_load_si256(reinterpret_cast<const __m256i*>(from + kFirst + k));
        _mm256_store_si256(reinterpret_cast<__m256i*>(to + kFirst + k), Half8(_mm256_add_epi32(before, now)));
    }
}

// The nine state words of both mixers as the block loop holds them: lanes 0 and 1
// are the left and right mixer, lanes 2 and 3 the same two again.
struct SLaneState {
    __m128i low;  // i1 | i3
    __m128i high; // i2 | i4
    __m128i f;    // i5 | i5
    __m128i q;    // q | q
    int32_t x[2], d1[2], d2[2];
};

// The averaging stages' output y of a block into `stage` (both channels side by side,
// step k at kFirst + 2k); the stages' carries move on in `st`.
QVLD_MIX_WIDE void AveragedSums(SLaneState& st, const float* const in[4], const int32_t* const weight[4],
                                size_t first, size_t words, int32_t* stage) noexcept
{
    alignas(32) int32_t sums[kFirst + 2 * kBlockSteps];
    const size_t steps = 32 * words;
    // The weighted input sums: lane 2j + c is bit 4m + j of channel c's word.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i four = _mm256_set1_epi32(4);
    for (size_t w = 0; w < words; ++w) {
        const size_t word = first + w;
        const __m256i a = Pair8(LoadWord(in[0], word), LoadWord(in[1], word));
        const __m256i b = Pair8(LoadWord(in[2], word), LoadWord(in[3], word));
        const __m256 gainA = _mm256_castsi256_ps(Pair8(ClampedWeight(weight[0][word / 2]), ClampedWeight(weight[1][word / 2])));
        const __m256 gainB = _mm256_castsi256_ps(Pair8(ClampedWeight(weight[2][word / 2]), ClampedWeight(weight[3][word / 2])));
        const __m256 minusA = _mm256_castsi256_ps(_mm256_sub_epi32(zero, _mm256_castps_si256(gainA)));
        const __m256 minusB = _mm256_castsi256_ps(_mm256_sub_epi32(zero, _mm256_castps_si256(gainB)));
        // Shifting bit n to the top lets the sign select +-weight.
        __m256i toTop = _mm256_set_epi32(28, 28, 29, 29, 30, 30, 31, 31);
        int32_t* to = sums + kFirst + 64 * w;
        for (int m = 0; m < 8; ++m) {
            const __m256 bitA = _mm256_castsi256_ps(_mm256_sllv_epi32(a, toTop));
            const __m256 bitB = _mm256_castsi256_ps(_mm256_sllv_epi32(b, toTop));
            const __m256i v = _mm256_add_epi32(_mm256_castps_si256(_mm256_blendv_ps(minusA, gainA, bitA)),
                                               _mm256_castps_si256(_mm256_blendv_ps(minusB, gainB, bitB)));
            _mm256_store_si256(reinterpret_cast<__m256i*>(to + 8 * m), v);
            toTop = _mm256_sub_epi32(toTop, four);
        }
    }
    // The three averaging stages: n1 into `stage`, n2 back into `sums`, y into `stage`.
    const size_t last = kFirst + 2 * (steps - 1);
    sums[kFirst - 2] = st.x[0];
    sums[kFirst - 1] = st.x[1];
    stage[kFirst - 2] = st.d1[0];
    stage[kFirst - 1] = st.d1[1];
    st.x[0] = sums[last];
    st.x[1] = sums[last + 1];
    Average(sums, stage, steps);
    sums[kFirst - 2] = st.d2[0];
    sums[kFirst - 1] = st.d2[1];
    st.d1[0] = stage[last];
    st.d1[1] = stage[last + 1];
    Average(stage, sums, steps);
    st.d2[0] = sums[last];
    st.d2[1] = sums[last + 1];
    Average(sums, stage, steps);

}

// The compiler's 512-bit shifts and lane moves start from an undefined vector it then
// reports as maybe uninitialised; every lane is written.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
QVLD_MIX_WIDEST inline __m512i Half16(__m512i v) noexcept
{
    return _mm512_srai_epi32(_mm512_add_epi32(v, _mm512_srli_epi32(v, 31)), 1);
}

QVLD_MIX_WIDEST inline __m512i Pair16(uint32_t left, uint32_t right) noexcept
{
    return _mm512_set1_epi64(static_cast<int64_t>(uint64_t{left} | uint64_t{right} << 32));
}

// A stage's carry (its output at the step before the block) in the top two lanes.
QVLD_MIX_WIDEST inline __m512i Carry16(const int32_t v[2]) noexcept
{
    return _mm512_set_epi32(v[1], v[0], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// The same with sixteen lanes (eight bit steps of both channels): each bit's mask picks
// +-weight, and the stages take their previous step from the lanes of the vector before.
QVLD_MIX_WIDEST void AveragedSums16(SLaneState& st, const float* const in[4], const int32_t* const weight[4],
                                    size_t first, size_t words, int32_t* stage) noexcept
{
    __m512i lastIn = Carry16(st.x), lastN1 = Carry16(st.d1), lastN2 = Carry16(st.d2);
    // Lane 2j + c tests bit 8m + j of channel c's word.
    const __m512i firstBits = _mm512_set_epi32(0x80, 0x80, 0x40, 0x40, 0x20, 0x20, 0x10, 0x10, 8, 8, 4, 4, 2, 2, 1, 1);
    int32_t* y = stage + kFirst;
    for (size_t w = 0; w < words; ++w) {
        const size_t word = first + w;
        const __m512i a = Pair16(LoadWord(in[0], word), LoadWord(in[1], word));
        const __m512i b = Pair16(LoadWord(in[2], word), LoadWord(in[3], word));
        const __m512i gainA = Pair16(ClampedWeight(weight[0][word / 2]), ClampedWeight(weight[1][word / 2]));
        const __m512i gainB = Pair16(ClampedWeight(weight[2][word / 2]), ClampedWeight(weight[3][word / 2]));
        const __m512i minusA = _mm512_sub_epi32(_mm512_setzero_si512(), gainA);
        const __m512i minusB = _mm512_sub_epi32(_mm512_setzero_si512(), gainB);
        for (int m = 0; m < 4; ++m) {
            const __m512i bits = _mm512_slli_epi32(firstBits, 8 * m);
            const __m512i v = _mm512_add_epi32(_mm512_mask_blend_epi32(_mm512_test_epi32_mask(a, bits), minusA, gainA),
                                               _mm512_mask_blend_epi32(_mm512_test_epi32_mask(b, bits), minusB, gainB));
            const __m512i n1 = Half16(_mm512_add_epi32(_mm512_alignr_epi32(v, lastIn, 14), v));
            const __m512i n2 = Half16(_mm512_add_epi32(_mm512_alignr_epi32(n1, lastN1, 14), n1));
            const __m512i out = Half16(_mm512_add_epi32(_mm512_alignr_epi32(n2, lastN2, 14), n2));
            _mm512_storeu_si512(y + 64 * w + 16 * m, out);
            lastIn = v;
            lastN1 = n1;
            lastN2 = n2;
        }
    }
    alignas(64) int32_t lanes[3][16];
    _mm512_store_si512(lanes[0], lastIn);
    _mm512_store_si512(lanes[1], lastN1);
    _mm512_store_si512(lanes[2], lastN2);
    for (int c = 0; c < 2; ++c) {
        st.x[c] = lanes[0][14 + c];
        st.d1[c] = lanes[1][14 + c];
        st.d2[c] = lanes[2][14 + c];
    }
}
#pragma GCC diagnostic pop

// Mixes `words` words (at most kBlockWords) of both mixers. The averaging stages
// depend only on the source bits and weights, so they run eight lanes (four bit steps
// of both channels) at a time ahead of the loop; the integrators then step bit after
// bit with both channels' two pairs of integrators packed in one register each, and
// the quantiser's signs become the output words at the end. Every lane does exactly
// the 32-bit operations of MixDSM32 (sums wrap alike in any order; none overflows).
QVLD_MIX_WIDE void MixBlock(SLaneState& st, const float* const in[4], const int32_t* const weight[4], size_t first,
                            size_t words, float* const out[2], bool widest) noexcept
{
    alignas(64) int32_t stage[kFirst + 2 * kBlockSteps];
    const size_t steps = 32 * words;
    if (widest)
        AveragedSums16(st, in, weight, first, words, stage);
    else
        AveragedSums(st, in, weight, first, words, stage);

    // The integrators, bit after bit; each step's f replaces its y in `stage`.
    const __m128i fullScale = _mm_set1_epi32(CDSDMixer::kFullScale);
    const __m128i highLow = _mm_set_epi32(0x1000000, 0x1000000, 0x4000000, 0x4000000);
    const __m128i lowLow = _mm_sub_epi32(_mm_setzero_si128(), highLow);
    const __m128i highHigh = _mm_set_epi32(0x1000000, 0x1000000, 0x2000000, 0x2000000);
    const __m128i lowHigh = _mm_sub_epi32(_mm_setzero_si128(), highHigh);
    const __m128i high24 = _mm_set1_epi32(0x1000000), low24 = _mm_set1_epi32(-0x1000000);
    const __m128 plusFull = _mm_castsi128_ps(fullScale);
    const __m128 minusFull = _mm_castsi128_ps(_mm_set1_epi32(-CDSDMixer::kFullScale));
    const __m128i downLow = _mm_set_epi32(2, 2, 4, 4);
    __m128i low = st.low, high = st.high, f = st.f, q = st.q;
    int32_t* y = stage + kFirst;
#pragma GCC unroll 4
    for (size_t k = 0; k < steps; ++k) {
        // f = clamp(i5 - q) + (i4 >> 1), in all four lanes; q its sign at full scale.
        const __m128i i4 = _mm_shuffle_epi32(high, _MM_SHUFFLE(3, 2, 3, 2));
        const __m128i nf = _mm_add_epi32(Clamp4(_mm_sub_epi32(f, q), low24, high24), _mm_srai_epi32(i4, 1));
        // The sign bit picks -full scale (f = 0 gives +): one step less on the chain.
        const __m128i nq = _mm_castps_si128(_mm_blendv_ps(plusFull, minusFull, _mm_castsi128_ps(nf)));
        // i1 += y - q, i3 += (i2 >> 3) - q.
        const __m128i addLow =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + 2 * k)), _mm_srai_epi32(high, 3));
        const __m128i nlow = Clamp4(_mm_sub_epi32(_mm_add_epi32(low, addLow), nq), lowLow, highLow);
        // i2 += (i1 >> 4) - (i3 >> 8) - q, i4 += (i3 >> 2) - (i5 >> 8) - q.
        const __m128i addHigh = _mm_srav_epi32(low, downLow);
        const __m128i subHigh = _mm_srai_epi32(_mm_unpackhi_epi64(low, f), 8);
        const __m128i nhigh =
            Clamp4(_mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(high, addHigh), subHigh), nq), lowHigh, highHigh);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y + 2 * k), nf);
        low = nlow;
        high = nhigh;
        f = nf;
        q = nq;
    }
    st.low = low;
    st.high = high;
    st.f = f;
    st.q = q;

    // Output bit k is set where step k's f >= 0. Four steps of both channels lie
    // alternately left and right in each eight values: parted into four left then four
    // right, one sign mask gives four bits of each word.
    const __m256i parted = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (size_t w = 0; w < words; ++w) {
        uint32_t signs[2] = {0, 0};
        for (int m = 0; m < 8; ++m) {
            const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(y + 64 * w + 8 * m));
            const auto mask = static_cast<uint32_t>(
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_permutevar8x32_epi32(v, parted))));
            signs[0] |= (mask & 0xFu) << (4 * m);
            signs[1] |= (mask >> 4) << (4 * m);
        }
        StoreWord(out[0], first + w, ~signs[0]);
        StoreWord(out[1], first + w, ~signs[1]);
    }
}

} // namespace
#endif

void CDSDMixer::MixPairRun(CDSDMixer& left, CDSDMixer& right, const float* const in[4],
                           const int32_t* const weight[4], size_t words, float* const out[2]) noexcept
{
#if QVLD_MIX_LANES
    if (const int lanes = g_mixLanes.load(std::memory_order_relaxed); lanes >= 8) {
        SLaneState st;
        st.low = _mm_set_epi32(right.m_i[2], left.m_i[2], right.m_i[0], left.m_i[0]);
        st.high = _mm_set_epi32(right.m_i[3], left.m_i[3], right.m_i[1], left.m_i[1]);
        st.f = _mm_set_epi32(right.m_i[4], left.m_i[4], right.m_i[4], left.m_i[4]);
        st.q = _mm_set_epi32(right.m_q, left.m_q, right.m_q, left.m_q);
        st.x[0] = left.m_x, st.x[1] = right.m_x;
        st.d1[0] = left.m_d1, st.d1[1] = right.m_d1;
        st.d2[0] = left.m_d2, st.d2[1] = right.m_d2;
        for (size_t first = 0; first < words; first += kBlockWords)
            MixBlock(st, in, weight, first, std::min(kBlockWords, words - first), out, lanes >= 16);
        alignas(16) int32_t v[4][4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v[0]), st.low);
        _mm_store_si128(reinterpret_cast<__m128i*>(v[1]), st.high);
        _mm_store_si128(reinterpret_cast<__m128i*>(v[2]), st.f);
        _mm_store_si128(reinterpret_cast<__m128i*>(v[3]), st.q);
        CDSDMixer* const mixers[2] = {&left, &right};
        for (int c = 0; c < 2; ++c) {
            CDSDMixer& m = *mixers[c];
            m.m_i[0] = v[0][c];
            m.m_i[2] = v[0][2 + c];
            m.m_i[1] = v[1][c];
            m.m_i[3] = v[1][2 + c];
            m.m_i[4] = v[2][c];
            m.m_q = v[3][c];
            m.m_x = st.x[c];
            m.m_d1 = st.d1[c];
            m.m_d2 = st.d2[c];
        }
        return;
    }
#endif
    for (size_t w = 0; w < words; ++w) {
        const auto word = [&](int plane) { return static_cast<int32_t>(LoadWord(in[plane], w)); };
        StoreWord(out[0], w, static_cast<uint32_t>(left.MixDSM32(word(0), word(2), weight[0][w / 2], weight[2][w / 2])));
        StoreWord(out[1], w, static_cast<uint32_t>(right.MixDSM32(word(1), word(3), weight[1][w / 2], weight[3][w / 2])));
    }
}

int CDSDMixer::SetLanes(int lanes) noexcept
{
#if QVLD_MIX_LANES
    const int used = lanes >= 16 ? g_processorLanes : lanes >= 8 ? std::min(g_processorLanes, 8) : 0;
    g_mixLanes.store(used, std::memory_order_relaxed);
    return used;
#else
    (void)lanes;
    return 0;
#endif
}

void CDSDMixer::MixDSM32Pair(CDSDMixer& left, CDSDMixer& right, const int32_t wordA[2], const int32_t wordB[2],
                             const int32_t gainA[2], const int32_t gainB[2], int32_t out[2]) noexcept
{
    float planes[4];
    const int32_t words[4] = {wordA[0], wordA[1], wordB[0], wordB[1]};
    std::memcpy(planes, words, sizeof planes);
    const float* const in[4] = {planes, planes + 1, planes + 2, planes + 3};
    const int32_t* const weight[4] = {gainA, gainA + 1, gainB, gainB + 1};
    float mixed[2];
    float* const to[2] = {mixed, mixed + 1};
    MixPairRun(left, right, in, weight, 1, to);
    std::memcpy(out, mixed, sizeof mixed);
}
