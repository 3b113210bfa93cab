#include "model/buffers/SampleConversions.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QVLD_PACK_WIDE 1
#else
#define QVLD_PACK_WIDE 0
#endif

namespace {

// A run of frames converted into integers first (in vector lanes), then packed: on a
// little-endian host each frame goes out in one store, the 24-bit ones as 8 bytes whose
// last two the next frame overwrites (the last frame as its own 6).
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));

// FloatToNarrow on four samples at once, lane for lane the same steps.
template <int Bits>
inline Ints4 FloatToNarrow4(Floats4 x) noexcept
{
    constexpr float kScale = static_cast<float>(1 << (Bits - 1));
    const Floats4 lo = {-kScale, -kScale, -kScale, -kScale};
    const Floats4 hi = {kScale - 1.0f, kScale - 1.0f, kScale - 1.0f, kScale - 1.0f};
    Floats4 d = x * kScale;
    Ints4 keep = d >= lo;  // all ones where true; NaN is false
    d = reinterpret_cast<Floats4>((reinterpret_cast<Ints4>(d) & keep) | (reinterpret_cast<Ints4>(lo) & ~keep));
    keep = d < hi;
    d = reinterpret_cast<Floats4>((reinterpret_cast<Ints4>(d) & keep) | (reinterpret_cast<Ints4>(hi) & ~keep));
    const Ints4 v = __builtin_convertvector(d, Ints4);
    return v + (d < __builtin_convertvector(v, Floats4));  // true is -1: one down where truncation rose
}

// n samples into integers, four at a time.
template <int Bits>
void ToNarrow(const float* x, uint32_t n, int32_t* v) noexcept
{
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats4 f;
        std::memcpy(&f, x + i, sizeof f);
        const Ints4 r = FloatToNarrow4<Bits>(f);
        std::memcpy(v + i, &r, sizeof r);
    }
    for (; i < n; ++i)
        v[i] = FloatToNarrow<Bits>(x[i]);
}

#if QVLD_PACK_WIDE
// Eight frames at a time where the processor has AVX2; returns the frames packed. 16
// bits: each pair's low halves side by side, eight frames in one store. 24 bits: the
// pairs interleaved, each half-vector's four samples squeezed to their low three bytes,
// stored 16 bytes at a time 12 apart, each store's last four bytes overwritten by the
// next; frames are left to the plain loop while fewer than nine remain, so that no store
// reaches past the run's bytes.
template <int Bits>
__attribute__((target("avx2"))) uint32_t PackWide(const int32_t* l, const int32_t* r, uint32_t k,
                                                  uint8_t* out) noexcept
{
    uint32_t i = 0;
    if constexpr (Bits == 16) {
        const __m256i low = _mm256_set1_epi32(0xFFFF);
        for (; i + 8 <= k; i += 8, out += 32) {
            const __m256i vl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + i));
            const __m256i vr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                                _mm256_or_si256(_mm256_and_si256(vl, low), _mm256_slli_epi32(vr, 16)));
        }
    } else {
        const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                                 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        for (; i + 8 < k; i += 8, out += 48) {
            const __m256i vl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + i));
            const __m256i vr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i));
            const __m256i a = _mm256_shuffle_epi8(_mm256_unpacklo_epi32(vl, vr), squeeze); // frames 0 1 | 4 5
            const __m256i b = _mm256_shuffle_epi8(_mm256_unpackhi_epi32(vl, vr), squeeze); // frames 2 3 | 6 7
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(a));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_castsi256_si128(b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(a, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), _mm256_extracti128_si256(b, 1));
        }
    }
    return i;
}

bool PacksWide() noexcept
{
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return wide;
}
#endif

template <int Bits>
void PackRun(const int32_t* l, const int32_t* r, uint32_t k, uint8_t* out) noexcept
{
    if constexpr (std::endian::native != std::endian::little) {
        for (uint32_t i = 0; i < k; ++i, out += 2 * (Bits / 8)) {
            if constexpr (Bits == 16) {
                Store16LE(out, l[i]);
                Store16LE(out + 2, r[i]);
            } else {
                Store24LE(out, l[i]);
                Store24LE(out + 3, r[i]);
            }
        }
    } else if constexpr (Bits == 16) {
        uint32_t i = 0;
#if QVLD_PACK_WIDE
        if (PacksWide()) {
            i = PackWide<16>(l, r, k, out);
            out += 4 * static_cast<size_t>(i);
        }
#endif
        for (; i < k; ++i, out += 4) {
            const uint32_t v = (static_cast<uint32_t>(l[i]) & 0xFFFFu) | (static_cast<uint32_t>(r[i]) << 16);
            std::memcpy(out, &v, 4);
        }
    } else if (k > 0) {
        uint32_t i = 0;
#if QVLD_PACK_WIDE
        if (PacksWide()) {
            i = PackWide<24>(l, r, k, out);
            out += 6 * static_cast<size_t>(i);
        }
#endif
        for (; i + 1 < k; ++i, out += 6) {
            const uint64_t v = (static_cast<uint64_t>(l[i]) & 0xFFFFFFu) |
                               ((static_cast<uint64_t>(r[i]) & 0xFFFFFFu) << 24);
            std::memcpy(out, &v, 8);
        }
        const uint64_t v = (static_cast<uint64_t>(l[i]) & 0xFFFFFFu) | ((static_cast<uint64_t>(r[i]) & 0xFFFFFFu) << 24);
        std::memcpy(out, &v, 6);
    }
}

template <int Bits>
void InterleaveRun(const float* left, const float* right, uint32_t k, uint8_t* out) noexcept
{
    int32_t l[256];
    int32_t r[256];
    ToNarrow<Bits>(left, k, l);
    ToNarrow<Bits>(right, k, r);
    PackRun<Bits>(l, r, k, out);
}

template <int Bits>
void Interleave(const float* left, const float* right, uint32_t frames, uint8_t* out) noexcept
{
    constexpr uint32_t kRun = 256;
    for (uint32_t done = 0; done < frames; done += kRun) {
        const uint32_t k = std::min(kRun, frames - done);
        InterleaveRun<Bits>(left + done, right + done, k, out + static_cast<size_t>(done) * 2 * (Bits / 8));
    }
}

template <int Bits>
void StoreRun(const float* in, uint32_t k, bool last, uint8_t* out) noexcept
{
    int32_t v[256];
    ToNarrow<Bits>(in, k, v);
    if constexpr (std::endian::native != std::endian::little) {
        for (uint32_t i = 0; i < k; ++i, out += Bits / 8) {
            if constexpr (Bits == 16)
                Store16LE(out, v[i]);
            else
                Store24LE(out, v[i]);
        }
    } else if constexpr (Bits == 16) {
        for (uint32_t i = 0; i < k; ++i, out += 2) {
            const auto w = static_cast<uint16_t>(v[i]);
            std::memcpy(out, &w, 2);
        }
    } else {
        // Four bytes a word, the fourth overwritten by the next word; the last one as 3.
        const uint32_t whole = last ? k - 1 : k;
        uint32_t i = 0;
        for (; i < whole; ++i, out += 3) {
            const auto w = static_cast<uint32_t>(v[i]);
            std::memcpy(out, &w, 4);
        }
        if (i < k)
            Store24LE(out, v[i]);
    }
}

#if defined(__SSE2__)
// 16-bit words eight at a time, FloatToNarrow's steps in SSE2 lanes: max and min in place
// of the two selections (MAXPS gives its second operand, the lowest value, for a NaN),
// truncation and one down where it rose, and the words packed (in range already, so the
// saturation never acts). The tail goes sample by sample.
void Store16Lanes(const float* in, size_t count, uint8_t* out) noexcept
{
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 lo = _mm_set1_ps(-32768.0f);
    const __m128 hi = _mm_set1_ps(32767.0f);
    size_t i = 0;
    for (; i + 8 <= count; i += 8, out += 16) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(in + i), scale);
        __m128 b = _mm_mul_ps(_mm_loadu_ps(in + i + 4), scale);
        a = _mm_min_ps(_mm_max_ps(a, lo), hi);
        b = _mm_min_ps(_mm_max_ps(b, lo), hi);
        __m128i va = _mm_cvttps_epi32(a);
        __m128i vb = _mm_cvttps_epi32(b);
        va = _mm_add_epi32(va, _mm_castps_si128(_mm_cmplt_ps(a, _mm_cvtepi32_ps(va))));
        vb = _mm_add_epi32(vb, _mm_castps_si128(_mm_cmplt_ps(b, _mm_cvtepi32_ps(vb))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(va, vb));
    }
    for (; i < count; ++i, out += 2)
        Store16LE(out, FloatToNarrow<16>(in[i]));
}
#endif

template <int Bits>
void StoreSamples(const float* in, size_t count, uint8_t* out) noexcept
{
#if defined(__SSE2__)
    if constexpr (Bits == 16) {
        Store16Lanes(in, count, out);
        return;
    }
#endif
    constexpr size_t kRun = 256;
    for (size_t done = 0; done < count; done += kRun) {
        const auto k = static_cast<uint32_t>(std::min(kRun, count - done));
        StoreRun<Bits>(in + done, k, done + k == count, out + done * (Bits / 8));
    }
}

// 24-bit samples `stride` bytes apart.
void Load24(const uint8_t* in, size_t count, size_t stride, float* out) noexcept
{
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four bytes a read (the last word alone), its sign taken by an arithmetic shift.
        for (; i + 1 < count; ++i, in += stride) {
            uint32_t w = 0;
            std::memcpy(&w, in, 4);
            out[i] = static_cast<float>(static_cast<int32_t>(w << 8) >> 8) * (1.0f / 8388608.0f);
        }
    }
    for (; i < count; ++i, in += stride)
        out[i] = From24LE(in);
}

#if QVLD_PACK_WIDE
// Eight stereo frames (48 bytes) at a time: each sample moved into the top three bytes
// of a lane and shifted down with its sign, the lanes converted (exactly, as From24LE
// does) and parted by channel.
__attribute__((target("avx2"))) inline __m256 LoadFourFrames(const uint8_t* p) noexcept
{
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1,
                                            3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m256i bytes =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    const __m256i v = _mm256_srai_epi32(_mm256_shuffle_epi8(bytes, spread), 8);
    // Left 0 1 2 3, right 0 1 2 3.
    return _mm256_permutevar8x32_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(1.0f / 8388608.0f)),
                                    _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// The last read of eight frames reaches four bytes past them, so frames are left to the
// plain loop while fewer than nine remain. Returns the frames done.
__attribute__((target("avx2"))) uint32_t LoadStereoWide(const uint8_t* in, uint32_t frames, float* left,
                                                        float* right) noexcept
{
    uint32_t i = 0;
    for (; i + 8 < frames; i += 8, in += 48) {
        const __m256 a = LoadFourFrames(in);
        const __m256 b = LoadFourFrames(in + 24);
        _mm256_storeu_ps(left + i, _mm256_permute2f128_ps(a, b, 0x20));
        _mm256_storeu_ps(right + i, _mm256_permute2f128_ps(a, b, 0x31));
    }
    return i;
}
#endif

}  // namespace

void StoreSamplesLE(const float* in, size_t count, int bits, uint8_t* out) noexcept
{
    if (bits == 16)
        StoreSamples<16>(in, count, out);
    else if (bits == 24)
        StoreSamples<24>(in, count, out);
}

void LoadSamplesLE(const uint8_t* in, size_t count, int bytes, float* out) noexcept
{
    switch (bytes) {
    case 1:
        for (size_t i = 0; i < count; ++i)
            out[i] = From8U(in + i);
        break;
    case 2:
        for (size_t i = 0; i < count; ++i)
            out[i] = From16LE(in + 2 * i);
        break;
    case 3: Load24(in, count, 3, out); break;
    case 4:
        for (size_t i = 0; i < count; ++i)
            out[i] = From32LE(in + 4 * i);
        break;
    default: break;
    }
}

void LoadStrided24LE(const uint8_t* in, size_t count, size_t stride, float* out) noexcept
{
    Load24(in, count, stride, out);
}

void LoadStereo24LE(const uint8_t* in, uint32_t frames, float* left, float* right) noexcept
{
    uint32_t i = 0;
#if QVLD_PACK_WIDE
    if constexpr (std::endian::native == std::endian::little) {
        if (PacksWide())
            i = LoadStereoWide(in, frames, left, right);
    }
#endif
    Load24(in + 6 * static_cast<size_t>(i), frames - i, 6, left + i);
    Load24(in + 6 * static_cast<size_t>(i) + 3, frames - i, 6, right + i);
}

void PackStereoLE(const int32_t* left, const int32_t* right, uint32_t frames, int bits, uint8_t* out) noexcept
{
    if (bits == 16)
        PackRun<16>(left, right, frames, out);
    else if (bits == 24)
        PackRun<24>(left, right, frames, out);
}

void InterleaveStereoLE(const float* left, const float* right, uint32_t frames, int bits, uint8_t* out) noexcept
{
    if (bits == 16)
        Interleave<16>(left, right, frames, out);
    else if (bits == 24)
        Interleave<24>(left, right, frames, out);
}

uint32_t FormatCodeForBytes(int bytesPerSample) noexcept
{
    switch (bytesPerSample) {
    case 1: return kFormat8U;
    case 2: return kFormat16LE;
    case 3: return kFormat24LE;
    case 4: return kFormat32LE;
    default: return 0;
    }
}

int BytesForFormatCode(uint32_t code) noexcept
{
    switch (code) {
    case kFormat8U: return 1;
    case kFormat16BE:
    case kFormat16LE:
    case kFormat16LEDithered: return 2;
    case kFormat24BE:
    case kFormat24LE:
    case kFormat24LEDithered: return 3;
    case kFormat32LE:
    case kFormatFloatBE:
    case kFormatFloatLE: return 4;
    default: return 0;
    }
}
