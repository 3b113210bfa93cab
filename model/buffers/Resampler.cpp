#include "model/buffers/Resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <new>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr double kPi = 3.14159265359;

void ResetRun(ResamplerState& s) noexcept
{
    for (auto& b : s.buffers)
        std::fill_n(b.data(), s.history, 0.0f);
    s.accumulator = s.L * s.halfLength * 3;
}

// The filter's sums. Per output and channel each half of the filter is summed in four
// lanes, tap k in lane k mod 4 in the order of k, and the last N mod 4 taps are added to
// lane 0 one by one; then y = start + (((a0 + a1) + (a2 + a3)) + ((b0 + b1) + (b2 + b3)))
// for the lanes a of the half before the output's position and b of the half after it,
// where start is the centre tap's term (phase 0) or 0. The four-lane form keeps both
// halves in two vectors, the eight-lane form in the two halves of one; multiplies and
// adds stay apart (this file is built without fused multiply-adds), so both give the
// same bits. Several outputs and channel pairs run side by side, so that the additions
// of separate sums overlap and one load of taps serves two channels.
using Quartet = float __attribute__((vector_size(16)));

inline Quartet LoadQuartet(const float* p) noexcept
{
    Quartet v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Where one output reads: its row of taps, the first input of each half and the start.
struct Output {
    const float* row;
    const float* before;
    const float* after;
    float start;
};

inline Output OutputAt(const ResamplerState& s, const float* x, int32_t index, int32_t phase) noexcept
{
    const int n = s.halfLength;
    const float* row = s.filter->rows + static_cast<size_t>(phase) * static_cast<size_t>(s.filter->rowStride);
    if (phase == 0)
        return {row, x + index - 2 * n, x + index - n + 1, x[index - n] * s.zeroPhaseTap};
    return {row, x + index - 2 * n + 1, x + index - n + 1, 0.0f};
}

// The end of one sum from its lanes: the last taps into lane 0, the lanes pairwise.
inline float Finish(const Output& o, const Quartet& a, const Quartet& b, int groups, int tail) noexcept
{
    const float* forward = o.row + 8 * groups;
    const float* backward = forward + tail;
    const int done = 4 * groups;
    float a0 = a[0];
    float b0 = b[0];
    for (int t = 0; t < tail; ++t)
        a0 += o.before[done + t] * forward[t];
    for (int t = 0; t < tail; ++t)
        b0 += o.after[done + t] * backward[t];
    return o.start + (((a0 + a[1]) + (a[2] + a[3])) + ((b0 + b[1]) + (b[2] + b[3])));
}

// K outputs of C channels, four lanes per half.
template <int C, int K>
inline void Sums(const Output (&o)[K][C], int groups, int tail, float (&y)[K][C]) noexcept
{
    Quartet a[K][C] = {};
    Quartet b[K][C] = {};
    for (int j = 0; j < groups; ++j) {
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) {
            const Quartet f = LoadQuartet(o[k][0].row + 8 * j);
            const Quartet r = LoadQuartet(o[k][0].row + 8 * j + 4);
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c) {
                a[k][c] += LoadQuartet(o[k][c].before + 4 * j) * f;
                b[k][c] += LoadQuartet(o[k][c].after + 4 * j) * r;
            }
        }
    }
    for (int k = 0; k < K; ++k)
        for (int c = 0; c < C; ++c)
            y[k][c] = Finish(o[k][c], a[k][c], b[k][c], groups, tail);
}

// A channel pair's frames side by side (left, right, left, ...) for the sixteen-lane
// sums. In double, where four frames fill a cache line, they are laid out four times,
// each copy a frame further on and starting on a line: a half that starts at any frame
// then reads its four frames at a time from one line, in the copy where that frame
// starts a group of four.
template <class T>
constexpr size_t kPairCopies = sizeof(T) == sizeof(double) ? 4 : 1;
constexpr size_t kLineBytes = 64;

template <class T>
size_t PairCopyStride(int bufferLength) noexcept
{
    constexpr size_t line = kLineBytes / sizeof(T);
    return (2 * (static_cast<size_t>(bufferLength) + kPairCopies<T>) + line - 1) / line * line;
}

template <class T>
size_t PairCopiesSize(int bufferLength) noexcept
{
    return kPairCopies<T> * PairCopyStride<T>(bufferLength) + kLineBytes / sizeof(T);
}

template <class T>
T* PairCopies(std::vector<T>& storage) noexcept
{
    T* p = storage.data();
    while (reinterpret_cast<uintptr_t>(p) % kLineBytes != 0)
        ++p;
    return p;
}

template <class T>
inline const T* PairFrame(const T* copies, size_t stride, ptrdiff_t frame) noexcept
{
    const auto shift = static_cast<size_t>(-frame) % kPairCopies<T>;
    return copies + shift * stride + 2 * (frame + static_cast<ptrdiff_t>(shift));
}

// Lays the first `end` frames of the channels c and c + 1 into the pair's copies.
template <class T>
T* LayPairs(ResamplerState& s, std::vector<T>& storage, int c, int64_t end) noexcept
{
    const float* x0 = s.buffers[static_cast<size_t>(c)].data();
    const float* x1 = s.buffers[static_cast<size_t>(c) + 1].data();
    T* copies = PairCopies(storage);
    const size_t stride = PairCopyStride<T>(s.bufferLength);
    for (size_t copy = 0; copy < kPairCopies<T>; ++copy) {
        T* to = copies + copy * stride + 2 * copy;
        for (int64_t i = 0; i < end; ++i) {
            to[2 * i] = x0[i];
            to[2 * i + 1] = x1[i];
        }
    }
    return copies;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QVLD_RESAMPLER_WIDE 1
#define QVLD_WIDE __attribute__((target("avx2")))

// The same sums with both halves of a channel in one eight-lane vector.
template <int C, int K>
QVLD_WIDE inline void WideSums(const Output (&o)[K][C], int groups, int tail, float (&y)[K][C]) noexcept
{
    __m256 a[K][C];
    for (int k = 0; k < K; ++k)
        for (int c = 0; c < C; ++c)
            a[k][c] = _mm256_setzero_ps();
    for (int j = 0; j < groups; ++j) {
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) {
            __m256 taps = _mm256_loadu_ps(o[k][0].row + 8 * j);
            // Loaded once for the channels together, not once per multiply.
            __asm__("" : "+x"(taps));
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c) {
                const __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(o[k][c].before + 4 * j)),
                                                      _mm_loadu_ps(o[k][c].after + 4 * j), 1);
                a[k][c] = _mm256_add_ps(a[k][c], _mm256_mul_ps(v, taps));
            }
        }
    }
    for (int k = 0; k < K; ++k) {
        for (int c = 0; c < C; ++c) {
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, a[k][c]);
            const Quartet fa = {lanes[0], lanes[1], lanes[2], lanes[3]};
            const Quartet fb = {lanes[4], lanes[5], lanes[6], lanes[7]};
            y[k][c] = Finish(o[k][c], fa, fb, groups, tail);
        }
    }
}

// Sixteen lanes: see RunPair (float) and PreciseRunPair (double).
#define QVLD_WIDEST __attribute__((target("avx512f,avx2")))

using Sixteen = float __attribute__((vector_size(64)));

int ProcessorLanes() noexcept
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return 16;
    return __builtin_cpu_supports("avx2") ? 8 : 4;
}
#else
#define QVLD_RESAMPLER_WIDE 0
int ProcessorLanes() noexcept { return 4; }
#endif

const int g_maxLanes = ProcessorLanes();
// The lanes the sums use (a test may narrow them while converters run on other threads).
std::atomic<int> g_lanes = g_maxLanes;

// Where K outputs (from plan[first]) of channels c .. c + C - 1 read.
template <int C, int K>
inline void Gather(const ResamplerState& s, int c, int first, Output (&o)[K][C]) noexcept
{
    for (int k = 0; k < K; ++k) {
        const int32_t index = s.plan[2 * static_cast<size_t>(first + k)];
        const int32_t phase = s.plan[2 * static_cast<size_t>(first + k) + 1];
        for (int i = 0; i < C; ++i)
            o[k][i] = OutputAt(s, s.buffers[static_cast<size_t>(c + i)].data(), index, phase);
    }
}

template <int C, int K>
inline void Store(const float (&y)[K][C], int c, int first, float* const* out) noexcept
{
    for (int k = 0; k < K; ++k)
        for (int i = 0; i < C; ++i)
            out[c + i][first + k] = y[k][i];
}

// The filters of the deepest stop bands (above kPreciseAttenuation) keep their taps in
// double and sum in double: float taps alone hold only about 144 dB. The lanes and the
// order of the sums are those of the float sums.
using DoubleQuartet = double __attribute__((vector_size(32)));

struct PreciseOutput {
    const double* row;
    const float* before;
    const float* after;
    double start;
};

inline PreciseOutput PreciseOutputAt(const ResamplerState& s, const float* x, int32_t index, int32_t phase) noexcept
{
    const int n = s.halfLength;
    const double* row =
        s.filter->preciseRows + static_cast<size_t>(phase) * static_cast<size_t>(s.filter->rowStride);
    if (phase == 0)
        return {row, x + index - 2 * n, x + index - n + 1,
                static_cast<double>(x[index - n]) * s.filter->preciseZeroPhaseTap};
    return {row, x + index - 2 * n + 1, x + index - n + 1, 0.0};
}

// The end of one double sum from the four lanes of either half: the last taps into lane
// 0, the lanes pairwise.
inline float PreciseFinish(const PreciseOutput& o, const DoubleQuartet& a, const DoubleQuartet& b, int groups,
                           int tail) noexcept
{
    const double* forward = o.row + 8 * groups;
    const double* backward = forward + tail;
    const int done = 4 * groups;
    double a0 = a[0];
    double b0 = b[0];
    for (int t = 0; t < tail; ++t)
        a0 += static_cast<double>(o.before[done + t]) * forward[t];
    for (int t = 0; t < tail; ++t)
        b0 += static_cast<double>(o.after[done + t]) * backward[t];
    return static_cast<float>(o.start + (((a0 + a[1]) + (a[2] + a[3])) + ((b0 + b[1]) + (b[2] + b[3]))));
}

template <int C, int K>
__attribute__((always_inline)) inline void PreciseSums(const PreciseOutput (&o)[K][C], int groups, int tail,
                                                       float (&y)[K][C]) noexcept
{
    DoubleQuartet a[K][C] = {};
    DoubleQuartet b[K][C] = {};
    for (int j = 0; j < groups; ++j) {
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) {
            DoubleQuartet f;
            DoubleQuartet r;
            std::memcpy(&f, o[k][0].row + 8 * j, sizeof f);
            std::memcpy(&r, o[k][0].row + 8 * j + 4, sizeof r);
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c) {
                a[k][c] += __builtin_convertvector(LoadQuartet(o[k][c].before + 4 * j), DoubleQuartet) * f;
                b[k][c] += __builtin_convertvector(LoadQuartet(o[k][c].after + 4 * j), DoubleQuartet) * r;
            }
        }
    }
    for (int k = 0; k < K; ++k)
        for (int c = 0; c < C; ++c)
            y[k][c] = PreciseFinish(o[k][c], a[k][c], b[k][c], groups, tail);
}

#if QVLD_RESAMPLER_WIDE
// PreciseSums in four-double vectors, each half's four lanes in one.
template <int C, int K>
QVLD_WIDE inline void PreciseWideSums(const PreciseOutput (&o)[K][C], int groups, int tail, float (&y)[K][C]) noexcept
{
    __m256d a[K][C];
    __m256d b[K][C];
    for (int k = 0; k < K; ++k)
        for (int c = 0; c < C; ++c)
            a[k][c] = b[k][c] = _mm256_setzero_pd();
    for (int j = 0; j < groups; ++j) {
#pragma GCC unroll 4
        for (int k = 0; k < K; ++k) {
            __m256d f = _mm256_loadu_pd(o[k][0].row + 8 * j);
            __m256d r = _mm256_loadu_pd(o[k][0].row + 8 * j + 4);
            __asm__("" : "+x"(f), "+x"(r));
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c) {
                const __m256d before = _mm256_cvtps_pd(_mm_loadu_ps(o[k][c].before + 4 * j));
                const __m256d after = _mm256_cvtps_pd(_mm_loadu_ps(o[k][c].after + 4 * j));
                a[k][c] = _mm256_add_pd(a[k][c], _mm256_mul_pd(before, f));
                b[k][c] = _mm256_add_pd(b[k][c], _mm256_mul_pd(after, r));
            }
        }
    }
    for (int k = 0; k < K; ++k) {
        for (int c = 0; c < C; ++c) {
            DoubleQuartet la;
            DoubleQuartet lb;
            std::memcpy(&la, &a[k][c], sizeof la);
            std::memcpy(&lb, &b[k][c], sizeof lb);
            y[k][c] = PreciseFinish(o[k][c], la, lb, groups, tail);
        }
    }
}
#endif

template <int C, int K, bool Wide>
__attribute__((always_inline)) inline void PreciseOutputs(const ResamplerState& s, int c, int first, int groups,
                                                          int tail, float* const* out) noexcept
{
    PreciseOutput o[K][C];
    for (int k = 0; k < K; ++k) {
        const int32_t index = s.plan[2 * static_cast<size_t>(first + k)];
        const int32_t phase = s.plan[2 * static_cast<size_t>(first + k) + 1];
        for (int i = 0; i < C; ++i)
            o[k][i] = PreciseOutputAt(s, s.buffers[static_cast<size_t>(c + i)].data(), index, phase);
    }
    float y[K][C];
#if QVLD_RESAMPLER_WIDE
    if constexpr (Wide)
        PreciseWideSums<C, K>(o, groups, tail, y);
    else
#endif
        PreciseSums<C, K>(o, groups, tail, y);
    Store<C, K>(y, c, first, out);
}

template <int C, bool Wide>
__attribute__((always_inline)) inline void PreciseRunLanes(const ResamplerState& s, int c, int produced,
                                                           float* const* out) noexcept
{
    const int groups = s.halfLength / 4;
    const int tail = s.halfLength % 4;
    int i = 0;
    for (; i + 2 <= produced; i += 2)
        PreciseOutputs<C, 2, Wide>(s, c, i, groups, tail, out);
    if (i < produced)
        PreciseOutputs<C, 1, Wide>(s, c, i, groups, tail, out);
}

template <int C>
void PreciseRun(const ResamplerState& s, int c, int produced, float* const* out) noexcept
{
    PreciseRunLanes<C, false>(s, c, produced, out);
}

#if QVLD_RESAMPLER_WIDE
template <int C>
QVLD_WIDE void PreciseRunWide(const ResamplerState& s, int c, int produced, float* const* out) noexcept
{
    PreciseRunLanes<C, true>(s, c, produced, out);
}
#endif

// Every planned output of channels c .. c + C - 1, two at a time.
template <int C>
void Run(const ResamplerState& s, int c, int produced, float* const* out) noexcept
{
    const int groups = s.halfLength / 4;
    const int tail = s.halfLength % 4;
    int i = 0;
    for (; i + 2 <= produced; i += 2) {
        Output o[2][C];
        float y[2][C];
        Gather<C, 2>(s, c, i, o);
        Sums<C, 2>(o, groups, tail, y);
        Store<C, 2>(y, c, i, out);
    }
    if (i < produced) {
        Output o[1][C];
        float y[1][C];
        Gather<C, 1>(s, c, i, o);
        Sums<C, 1>(o, groups, tail, y);
        Store<C, 1>(y, c, i, out);
    }
}

#if QVLD_RESAMPLER_WIDE
template <int C>
QVLD_WIDE void RunWide(const ResamplerState& s, int c, int produced, float* const* out) noexcept
{
    const int groups = s.halfLength / 4;
    const int tail = s.halfLength % 4;
    int i = 0;
    for (; i + 2 <= produced; i += 2) {
        Output o[2][C];
        float y[2][C];
        Gather<C, 2>(s, c, i, o);
        WideSums<C, 2>(o, groups, tail, y);
        Store<C, 2>(y, c, i, out);
    }
    if (i < produced) {
        Output o[1][C];
        float y[1][C];
        Gather<C, 1>(s, c, i, o);
        WideSums<C, 1>(o, groups, tail, y);
        Store<C, 1>(y, c, i, out);
    }
}

// Outputs a whole number of phase cycles apart share a phase, and so a row of taps: the
// sixteen-lane sums take the planned outputs phase by phase, up to Most of a phase at a
// time over one load of their row (take(outputs, count, true)). An output alone in its
// phase's last group waits instead for the others of its kind, so that four sums run side
// by side (take(outputs, count, false), up to four in output order, with a row each):
// one sum alone would wait for each of its own additions.
template <int Most, class Take>
void ForPhaseGroups(const ResamplerState& s, int produced, Take&& take) noexcept
{
    static_assert(Most >= 4);
    const int64_t period = s.L / std::gcd(s.M % s.L, s.L);
    int32_t group[Most];
    int32_t alone[4];
    int left = 0;
    for (int64_t r = 0; r < std::min<int64_t>(period, produced); ++r) {
        int n = 0;
        for (int64_t j = r; j < produced; j += period) {
            group[n++] = static_cast<int32_t>(j);
            if (n == Most) {
                take(group, n, true);
                n = 0;
            }
        }
        if (n > 1)
            take(group, n, true);
        if (n == 1) {
            alone[left++] = group[0];
            if (left == 4) {
                take(alone, left, false);
                left = 0;
            }
        }
    }
    if (left > 0)
        take(alone, left, false);
}

// Calls Outputs<count, Shared>::Run(args...) for a count from 1 to K.
template <template <int, bool> class Outputs, bool Shared, int K, class... Args>
void RunGroup(int count, Args&&... args) noexcept
{
    if constexpr (K > 1) {
        if (count < K)
            return RunGroup<Outputs, Shared, K - 1>(count, args...);
    }
    Outputs<K, Shared>::Run(args...);
}

// The float sums of a channel pair in sixteen lanes, from lines that hold all that one
// group of four taps of both halves reads for both channels: the line of frame i holds
// x0[i .. i + 3], x0[i + G .. i + G + 3], x1[i .. i + 3] and x1[i + G .. i + G + 3], so
// that a sum whose half before its position starts at frame i reads the lines of frames
// i, i + 4, i + 8, ... in turn. Its half after starts G = N frames later at every phase
// but 0 and N + 1 later at phase 0, so phase 0 has lines of its own. Lane 8c + r sums
// tap r (mod 4) of the half before for channel c, lane 8c + 4 + r the same of the half
// after it; the row's eight taps (four of either half) reach both channels' lanes by one
// broadcast load. Each lane does what the four-lane form does for it, so the bits stay
// the same.
//
// The outputs go a few phase cycles at a time, and within those by the frame their sums
// start at modulo four: the lines of one such residue are laid for the stretch in one
// buffer that stays in the first-level cache, beside the rows of the phases at work
// (outputs a phase cycle apart share a row).
constexpr int64_t kMergedPeriods = 4;

// Eight taps of a row as the memory operand of a broadcast.
using TapGroup = float __attribute__((vector_size(32), aligned(4), may_alias));

// The lanes of R x P sums: P of each of R rows, sum (r, p) from line lines[r][p] on.
template <int R, int P>
QVLD_WIDEST inline void MergedSums(const float* const (&rows)[R], const float* const (&lines)[R][P], int groups,
                                   Sixteen (&a)[R][P]) noexcept
{
    // Summed in locals that stay in registers: sums kept in `a` would be stored at every
    // step, since the lines might lie beneath them.
    Sixteen sum[R][P];
    for (int r = 0; r < R; ++r)
        for (int p = 0; p < P; ++p)
            sum[r][p] = Sixteen{};
    for (int j = 0; j < groups; ++j) {
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            // One load that fills both halves: the compiler makes it a load and a
            // shuffle, which takes a port the multiplies and adds need.
            Sixteen taps;
            __asm__("vbroadcastf64x4 %1, %0" : "=v"(taps) : "m"(*reinterpret_cast<const TapGroup*>(rows[r] + 8 * j)));
#pragma GCC unroll 8
            for (int p = 0; p < P; ++p) {
                Sixteen v;
                std::memcpy(&v, lines[r][p] + 16 * static_cast<size_t>(j), sizeof v);
                sum[r][p] += v * taps;
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int p = 0; p < P; ++p)
            a[r][p] = sum[r][p];
}

// Finish for both channels of one sum in its sixteen lanes, the same operations in the
// same order: the last taps into the first lane of each half, then the lanes pairwise
// (a + b and b + a are the same number) and the start.
QVLD_WIDEST inline void MergedFinish(const Output (&o)[2], Sixteen v, int groups, int tail, float (&y)[2]) noexcept
{
    const float* forward = o[0].row + 8 * groups;
    const float* backward = forward + tail;
    const int done = 4 * groups;
    for (int t = 0; t < tail; ++t) {
        v[0] += o[0].before[done + t] * forward[t];
        v[4] += o[0].after[done + t] * backward[t];
        v[8] += o[1].before[done + t] * forward[t];
        v[12] += o[1].after[done + t] * backward[t];
    }
    const Sixteen one = v + __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const Sixteen two = one + __builtin_shufflevector(one, one, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const Sixteen four = two + __builtin_shufflevector(two, two, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
    y[0] = o[0].start + four[0];
    y[1] = o[1].start + four[8];
}

// One sum of the merged lines waiting for its run: its output and where it reads.
struct MergedSum {
    int32_t output;
    const float* row;
    const float* line;
};

// Sums R x P of channels c and c + 1 (P of each row: sums[r * P + p]), into out.
template <int R, int P>
QVLD_WIDEST void MergedOutputs(const ResamplerState& s, int c, const MergedSum* sums, int groups, int tail,
                               float* const* out) noexcept
{
    const float* rows[R];
    const float* lines[R][P];
    for (int r = 0; r < R; ++r) {
        rows[r] = sums[r * P].row;
        for (int p = 0; p < P; ++p)
            lines[r][p] = sums[r * P + p].line;
    }
    Sixteen a[R][P];
    MergedSums<R, P>(rows, lines, groups, a);
    for (int r = 0; r < R; ++r) {
        for (int p = 0; p < P; ++p) {
            const int32_t output = sums[r * P + p].output;
            const int32_t index = s.plan[2 * static_cast<size_t>(output)];
            const int32_t phase = s.plan[2 * static_cast<size_t>(output) + 1];
            const Output o[2] = {OutputAt(s, s.buffers[static_cast<size_t>(c)].data(), index, phase),
                                 OutputAt(s, s.buffers[static_cast<size_t>(c) + 1].data(), index, phase)};
            float y[2];
            MergedFinish(o, a[r][p], groups, tail, y);
            out[c][output] = y[0];
            out[c + 1][output] = y[1];
        }
    }
}

// Single sums (each with a row of its own), up to four at once.
template <int K, bool>
struct MergedSingles {
    static void Run(const ResamplerState& s, int c, const MergedSum* sums, int groups, int tail,
                    float* const* out) noexcept
    {
        MergedOutputs<K, 1>(s, c, sums, groups, tail, out);
    }
};

// The outputs at phase 0 (zero) or at the other phases of a channel pair from merged
// lines, whose halves lie `gap` frames apart: N + 1 at phase 0, N at the others.
QVLD_WIDEST void MergedRun(ResamplerState& s, int c, int produced, bool zero, float* const* out) noexcept
{
    const int n = s.halfLength;
    const int gap = zero ? n + 1 : n;
    const int groups = n / 4;
    const int tail = n % 4;
    const float* x0 = s.buffers[static_cast<size_t>(c)].data();
    const float* x1 = s.buffers[static_cast<size_t>(c) + 1].data();
    float* buffer = PairCopies(s.pairs);
    const int64_t period = s.L / std::gcd(s.M % s.L, s.L);
    // A few phase cycles, and at least a thousand frames or so (a short cycle would lay
    // the lines of its 2N frames for a few outputs).
    const int64_t window = std::max(kMergedPeriods * period, (1024 * s.L + s.M - 1) / s.M);
    // Whether the outputs of one phase start their sums at frames of one residue.
    const bool sameResidue = period * s.M / s.L % 4 == 0;
    const auto firstFrame = [&](int64_t output) {
        return s.plan[2 * static_cast<size_t>(output)] - 2 * n + (zero ? 0 : 1);
    };
    const auto lineOf = [&](int64_t frame) { return buffer + 16 * static_cast<size_t>(frame / 4); };
    for (int64_t from = 0; from < produced; from += window) {
        const int64_t to = std::min<int64_t>(produced, from + window);
        const int64_t low = firstFrame(from);
        const int64_t high = firstFrame(to - 1) + 4 * static_cast<int64_t>(groups - 1);
        for (int64_t residue = 0; residue < 4; ++residue) {
            // The lines of this residue's frames for the stretch.
            int64_t i = low + (residue - low % 4 + 4) % 4;
            for (float* line = lineOf(i); i <= high; i += 4, line += 16) {
                // Built in a register and stored as one aligned line.
                const __m512 v = _mm512_insertf32x4(
                    _mm512_insertf32x4(_mm512_insertf32x4(_mm512_castps128_ps512(_mm_loadu_ps(x0 + i)),
                                                          _mm_loadu_ps(x0 + i + gap), 1),
                                       _mm_loadu_ps(x1 + i), 2),
                    _mm_loadu_ps(x1 + i + gap), 3);
                _mm512_store_ps(line, v);
            }
            MergedSum full[2 * kMergedPeriods];
            int fullRows = 0;
            MergedSum singles[4];
            int single = 0;
            for (int64_t r = from; r < std::min(from + period, to); ++r) {
                const int32_t phase = s.plan[2 * static_cast<size_t>(r) + 1];
                if ((phase == 0) != zero || (sameResidue && firstFrame(r) % 4 != residue))
                    continue;
                const float* row = s.filter->rows + static_cast<size_t>(phase) * static_cast<size_t>(s.filter->rowStride);
                int64_t j = r;
                // kMergedPeriods outputs of the phase over one row; two phases side by side.
                for (; sameResidue && j + (kMergedPeriods - 1) * period < to; j += kMergedPeriods * period) {
                    for (int64_t p = 0; p < kMergedPeriods; ++p)
                        full[fullRows * kMergedPeriods + p] = {static_cast<int32_t>(j + p * period), row,
                                                               lineOf(firstFrame(j + p * period))};
                    if (++fullRows == 2) {
                        MergedOutputs<2, kMergedPeriods>(s, c, full, groups, tail, out);
                        fullRows = 0;
                    }
                }
                for (; j < to; j += period) {
                    if (firstFrame(j) % 4 != residue)
                        continue;
                    singles[single++] = {static_cast<int32_t>(j), row, lineOf(firstFrame(j))};
                    if (single == 4) {
                        MergedOutputs<4, 1>(s, c, singles, groups, tail, out);
                        single = 0;
                    }
                }
            }
            if (fullRows == 1)
                MergedOutputs<1, kMergedPeriods>(s, c, full, groups, tail, out);
            if (single > 0)
                RunGroup<MergedSingles, false, 4>(single, s, c, singles, groups, tail, out);
        }
    }
}

QVLD_WIDEST void RunPair(ResamplerState& s, int c, int produced, float* const* out) noexcept
{
    // Where the ratio has few phases, phase 0 is a large share of the outputs and takes
    // lines of its own; else its outputs take the eight-lane sums.
    int zeros = 0;
    for (int i = 0; i < produced; ++i)
        zeros += s.plan[2 * static_cast<size_t>(i) + 1] == 0 ? 1 : 0;
    if (8 * zeros >= produced) {
        MergedRun(s, c, produced, true, out);
    } else {
        const int groups = s.halfLength / 4;
        const int tail = s.halfLength % 4;
        for (int i = 0; i < produced; ++i) {
            if (s.plan[2 * static_cast<size_t>(i) + 1] == 0) {
                Output o[1][2];
                float y[1][2];
                Gather<2, 1>(s, c, i, o);
                WideSums<2, 1>(o, groups, tail, y);
                Store<2, 1>(y, c, i, out);
            }
        }
    }
    if (zeros < produced)
        MergedRun(s, c, produced, false, out);
}

// The double sums in sixteen-lane processors, a channel pair at once: the pair's samples,
// widened to double (exactly), lie side by side (left, right, left, ...), so that one
// load brings four frames of both channels for one half. Lane 2r + c sums tap r (mod 4)
// of that half for channel c; the row's four taps are doubled to match. Each lane does
// what PreciseSums does for it, so the bits stay the same.
using DoubleOctet = double __attribute__((vector_size(64)));

QVLD_WIDEST inline DoubleOctet LoadDoubleOctet(const double* p) noexcept
{
    DoubleOctet v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Four taps, each twice: one for either channel of the pair.
QVLD_WIDEST inline DoubleOctet DoubledTaps(const double* taps) noexcept
{
    DoubleQuartet q;
    std::memcpy(&q, taps, sizeof q);
    return __builtin_shufflevector(q, q, 0, 0, 1, 1, 2, 2, 3, 3);
}

template <int K, bool Shared>
QVLD_WIDEST void PrecisePairOutputs(const ResamplerState& s, int c, const int32_t* outputs, const double* pairs,
                                    size_t stride, int groups, int tail, float* const* out) noexcept
{
    PreciseOutput o[K][2];
    const double* before[K];
    const double* after[K];
    const float* x0 = s.buffers[static_cast<size_t>(c)].data();
    for (int k = 0; k < K; ++k) {
        const int32_t index = s.plan[2 * static_cast<size_t>(outputs[k])];
        const int32_t phase = s.plan[2 * static_cast<size_t>(outputs[k]) + 1];
        for (int i = 0; i < 2; ++i)
            o[k][i] = PreciseOutputAt(s, s.buffers[static_cast<size_t>(c + i)].data(), index, phase);
        before[k] = PairFrame(pairs, stride, o[k][0].before - x0);
        after[k] = PairFrame(pairs, stride, o[k][0].after - x0);
    }
    DoubleOctet a[K];
    DoubleOctet b[K];
    for (int k = 0; k < K; ++k)
        a[k] = b[k] = DoubleOctet{};
    // One half after the other: the samples one half reads stay in the first-level
    // cache, where both halves' of several outputs would not.
    for (int j = 0; j < groups; ++j) {
        const DoubleOctet f = DoubledTaps(o[0][0].row + 8 * j);
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k)
            a[k] += LoadDoubleOctet(before[k] + 8 * j) * (Shared ? f : DoubledTaps(o[k][0].row + 8 * j));
    }
    for (int j = 0; j < groups; ++j) {
        const DoubleOctet r = DoubledTaps(o[0][0].row + 8 * j + 4);
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k)
            b[k] += LoadDoubleOctet(after[k] + 8 * j) * (Shared ? r : DoubledTaps(o[k][0].row + 8 * j + 4));
    }
    for (int k = 0; k < K; ++k) {
        for (int i = 0; i < 2; ++i) {
            const DoubleQuartet la = {a[k][i], a[k][2 + i], a[k][4 + i], a[k][6 + i]};
            const DoubleQuartet lb = {b[k][i], b[k][2 + i], b[k][4 + i], b[k][6 + i]};
            out[c + i][outputs[k]] = PreciseFinish(o[k][i], la, lb, groups, tail);
        }
    }
}

template <int K, bool Shared>
struct PrecisePair {
    static void Run(const ResamplerState& s, int c, const int32_t* outputs, const double* pairs, size_t stride,
                    int groups, int tail, float* const* out) noexcept
    {
        PrecisePairOutputs<K, Shared>(s, c, outputs, pairs, stride, groups, tail, out);
    }
};

QVLD_WIDEST void PreciseRunPair(ResamplerState& s, int c, int produced, int64_t end, float* const* out) noexcept
{
    const double* pairs = LayPairs(s, s.precisePairs, c, end);
    const size_t stride = PairCopyStride<double>(s.bufferLength);
    const int groups = s.halfLength / 4;
    const int tail = s.halfLength % 4;
    ForPhaseGroups<8>(s, produced, [&](const int32_t* outputs, int count, bool shared) {
        if (shared)
            RunGroup<PrecisePair, true, 8>(count, s, c, outputs, pairs, stride, groups, tail, out);
        else
            RunGroup<PrecisePair, false, 4>(count, s, c, outputs, pairs, stride, groups, tail, out);
    });
}
#endif

// Every planned output of every channel, channels in pairs.
void RunAll(ResamplerState& s, int produced, int64_t end, float* const* out) noexcept
{
#if QVLD_RESAMPLER_WIDE
    const int lanes = g_lanes.load(std::memory_order_relaxed);
#endif
    if (s.filter->preciseRows) {
        int c = 0;
#if QVLD_RESAMPLER_WIDE
        if (lanes == 16 && s.channels > 1) {
            for (; c + 2 <= s.channels; c += 2)
                PreciseRunPair(s, c, produced, end, out);
            if (c < s.channels)
                PreciseRunWide<1>(s, c, produced, out);
            return;
        }
        if (lanes >= 8) {
            for (; c + 2 <= s.channels; c += 2)
                PreciseRunWide<2>(s, c, produced, out);
            if (c < s.channels)
                PreciseRunWide<1>(s, c, produced, out);
            return;
        }
#endif
        for (; c + 2 <= s.channels; c += 2)
            PreciseRun<2>(s, c, produced, out);
        if (c < s.channels)
            PreciseRun<1>(s, c, produced, out);
        return;
    }
#if QVLD_RESAMPLER_WIDE
    if (lanes == 16) {
        int c = 0;
        for (; c + 2 <= s.channels; c += 2)
            RunPair(s, c, produced, out);
        if (c < s.channels)
            RunWide<1>(s, c, produced, out);
        return;
    }
    if (lanes == 8) {
        int c = 0;
        for (; c + 2 <= s.channels; c += 2)
            RunWide<2>(s, c, produced, out);
        if (c < s.channels)
            RunWide<1>(s, c, produced, out);
        return;
    }
#endif
    int c = 0;
    for (; c + 2 <= s.channels; c += 2)
        Run<2>(s, c, produced, out);
    if (c < s.channels)
        Run<1>(s, c, produced, out);
}

} // namespace

int ReduceRateRatio(int a, int b) noexcept
{
    if (a <= 0 || b <= 0)
        return -1;
    int g = 1;
    for (int p : {2, 3, 5, 7}) {
        while (a % p == 0 && b % p == 0) {
            a /= p;
            b /= p;
            g *= p;
        }
    }
    return g;
}

double BesselI0(double x) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    for (int i = 1; i <= 29; ++i) {
        term *= (x / 2.0) / i;
        sum += term * term;
    }
    return sum;
}

namespace {

// Kaiser's window of n values for an attenuation: w(k) = I0(beta x sqrt(1 - ((k + 1) /
// n)^2)) / I0(beta).
struct Kaiser {
    double beta = 0.0;
    double i0Beta = 1.0;
    double n = 1.0;
};

Kaiser MakeKaiser(size_t n, float attenuation) noexcept
{
    const double a = attenuation;
    Kaiser kaiser;
    if (a >= 50.0)
        kaiser.beta = 0.1102 * (a - 8.7);
    else if (a > 21.0)
        kaiser.beta = 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
    kaiser.i0Beta = BesselI0(kaiser.beta);
    kaiser.n = static_cast<double>(n);
    return kaiser;
}

// The window's values at kWindowBatch indices at once. Each value is made by the same
// operations in the same order as one BesselI0 call would make it, so it has the same
// bits; the series of the separate values run side by side in vector lanes, where one
// call at a time waits for each of its 29 divisions in turn.
constexpr size_t kWindowBatch = 8;
using Doubles = double __attribute__((vector_size(4 * sizeof(double))));

// The choice between the clones is made while the program is being linked at its start,
// before ThreadSanitizer's runtime is set up, whose entry hooks in the chooser then crash:
// under that sanitizer the one default clone serves (with the same bits).
#if QVLD_RESAMPLER_WIDE && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void KaiserValues(const Kaiser& kaiser, const size_t (&k)[kWindowBatch], double (&w)[kWindowBatch]) noexcept
{
    double x[kWindowBatch];
    for (size_t b = 0; b < kWindowBatch; ++b) {
        const double r = static_cast<double>(k[b] + 1) / kaiser.n;
        x[b] = kaiser.beta * std::sqrt(std::max(0.0, 1.0 - r * r));
    }
    Doubles half[2];
    Doubles term[2];
    Doubles sum[2];
    for (size_t v = 0; v < 2; ++v) {
        std::memcpy(&half[v], x + 4 * v, sizeof half[v]);
        half[v] = half[v] / 2.0;
        term[v] = Doubles{1.0, 1.0, 1.0, 1.0};
        sum[v] = term[v];
    }
    for (int i = 1; i <= 29; ++i) {
        const double d = i;
        for (size_t v = 0; v < 2; ++v) {
            term[v] *= half[v] / d;
            sum[v] += term[v] * term[v];
        }
    }
    for (size_t v = 0; v < 2; ++v) {
        sum[v] = sum[v] / kaiser.i0Beta;
        std::memcpy(w + 4 * v, &sum[v], sizeof sum[v]);
    }
}

} // namespace

void KaiserWindow(float* w, int n, float attenuation) noexcept
{
    if (n <= 0)
        return;
    const Kaiser kaiser = MakeKaiser(static_cast<size_t>(n), attenuation);
    const auto count = static_cast<size_t>(n);
    for (size_t start = 0; start < count; start += kWindowBatch) {
        size_t k[kWindowBatch];
        double values[kWindowBatch];
        for (size_t b = 0; b < kWindowBatch; ++b)
            k[b] = std::min(start + b, count - 1);
        KaiserValues(kaiser, k, values);
        for (size_t b = 0; b < kWindowBatch && start + b < count; ++b)
            w[start + b] = static_cast<float>(values[b]);
    }
}

namespace {

// Rows of taps start on cache lines, so that no load of taps spans two.
constexpr size_t kLineFloats = 16;

size_t RowStride(int n) noexcept { return (2 * static_cast<size_t>(n) + kLineFloats - 1) / kLineFloats * kLineFloats; }

// The windowed sinc on the L-times finer grid, cut into its L phases. Tap i of table j
// (1 <= j <= L, table L being table 0) lies at t = j + i x L on that grid, at [N - i - 1]
// of its table; the window's value there is w(t - 1) of a window of L x N values, kept in
// float unless the taps are kept in double. Each row takes two tables, so the tables are
// made a pair at a time (p and L - p) straight into both of their rows: no table or window
// of the whole filter is held.
std::shared_ptr<const ResamplerFilter> DesignFilter(int inputRate, int64_t phases, int cutoff, int n, float gain,
                                                    float attenuation)
{
    auto filter = std::make_shared<ResamplerFilter>();
    const auto L = static_cast<size_t>(phases);
    filter->inputRate = inputRate;
    filter->L = phases;
    filter->cutoff = cutoff;
    filter->halfLength = n;
    filter->gain = gain;
    filter->attenuation = attenuation;
    const auto N = static_cast<size_t>(n);
    const bool precise = attenuation > kResamplerPreciseAttenuation;
    const Kaiser kaiser = MakeKaiser(L * N, attenuation);
    const double f = 2.0 * cutoff / (static_cast<double>(L) * inputRate);
    const double g = static_cast<double>(L) * gain;
    // Table j % L: its tap i at [N - i - 1].
    const auto table = [&](size_t j, std::vector<double>& out) {
        for (size_t start = 0; start < N; start += kWindowBatch) {
            size_t k[kWindowBatch];
            double w[kWindowBatch];
            for (size_t b = 0; b < kWindowBatch; ++b)
                k[b] = j + std::min(start + b, N - 1) * L - 1;
            KaiserValues(kaiser, k, w);
            for (size_t b = 0; b < kWindowBatch && start + b < N; ++b) {
                const double t = static_cast<double>(k[b] + 1);
                const double sinc = g * std::sin(f * kPi * t) / (kPi * t);
                out[N - (start + b) - 1] =
                    precise ? sinc * w[b] : static_cast<float>(sinc * static_cast<float>(w[b]));
            }
        }
    };
    // Rows in the order the sums read them: the half after the position is table L - p
    // (table L being table 0) read backwards.
    const size_t stride = RowStride(n);
    filter->rowStride = static_cast<int>(stride);
    const auto lay = [&](auto& storage, auto*& rowsOut) {
        using Tap = std::remove_reference_t<decltype(*storage.data())>;
        storage.assign(L * stride + kLineFloats - 1, 0);
        auto* rows = storage.data();
        while (reinterpret_cast<uintptr_t>(rows) % (kLineFloats * sizeof(float)) != 0)
            ++rows;
        rowsOut = rows;
        const size_t groups = N / 4;
        const size_t tail = N % 4;
        const auto row = [&](size_t p, const std::vector<double>& before, const std::vector<double>& after) {
            Tap* out = rows + p * stride;
            for (size_t k = 0; k < N; ++k) {
                const size_t at = k < 4 * groups ? 8 * (k / 4) + k % 4 : 8 * groups + (k - 4 * groups);
                const size_t back = k < 4 * groups ? at + 4 : at + tail;
                out[at] = static_cast<Tap>(before[k]);
                out[back] = static_cast<Tap>(after[N - 1 - k]);
            }
        };
        std::vector<double> first(N);
        std::vector<double> second(N);
        table(L, first);
        row(0, first, first);
        for (size_t p = 1; 2 * p <= L; ++p) {
            table(p, first);
            if (2 * p == L) {
                row(p, first, first);
                break;
            }
            table(L - p, second);
            row(p, first, second);
            row(L - p, second, first);
        }
    };
    if (precise) {
        const double* rows = nullptr;
        lay(filter->preciseTaps, rows);
        filter->preciseRows = rows;
        filter->preciseZeroPhaseTap = g * f;
    } else {
        const float* rows = nullptr;
        lay(filter->taps, rows);
        filter->rows = rows;
    }
    filter->zeroPhaseTap = static_cast<float>(g * f);
    return filter;
}

// Filters designed so far, the newest last. A conversion set up again for the same
// rates (every file of an import, every open of a file whose rate has a large prime
// factor) then skips the design; one in use is kept. The kept tables together stay
// within the largest float design (64 MiB): the oldest make room for a new one.
constexpr size_t kKeptFilters = 8;
constexpr size_t kKeptTaps = static_cast<size_t>(kResamplerMaxFilterTaps);

// A design's tables in float taps (a double counts two).
size_t KeptSize(const ResamplerFilter& f) noexcept { return f.taps.size() + 2 * f.preciseTaps.size(); }

std::atomic<int64_t> g_designs{0};

std::mutex& FiltersLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<std::shared_ptr<const ResamplerFilter>>& Filters()
{
    static std::vector<std::shared_ptr<const ResamplerFilter>> filters;
    return filters;
}

std::shared_ptr<const ResamplerFilter> SharedFilter(int inputRate, int64_t L, int cutoff, int n, float gain,
                                                    float attenuation)
{
    const auto same = [&](const std::shared_ptr<const ResamplerFilter>& f) {
        return f->inputRate == inputRate && f->L == L && f->cutoff == cutoff && f->halfLength == n &&
               f->gain == gain && f->attenuation == attenuation;
    };
    {
        std::lock_guard lock(FiltersLock());
        auto& filters = Filters();
        if (const auto it = std::find_if(filters.begin(), filters.end(), same); it != filters.end())
            return *it;
    }
    // Designed outside the lock: another thread may design the same filter meanwhile,
    // and the first one kept serves from then on.
    std::shared_ptr<const ResamplerFilter> made = DesignFilter(inputRate, L, cutoff, n, gain, attenuation);
    g_designs.fetch_add(1, std::memory_order_relaxed);
    if (KeptSize(*made) > kKeptTaps)
        return made;
    std::lock_guard lock(FiltersLock());
    auto& filters = Filters();
    if (const auto it = std::find_if(filters.begin(), filters.end(), same); it != filters.end())
        return *it;
    size_t kept = KeptSize(*made);
    for (const auto& f : filters)
        kept += KeptSize(*f);
    while (!filters.empty() && (filters.size() >= kKeptFilters || kept > kKeptTaps)) {
        // The oldest design no state uses (new copies are only made under the lock),
        // else the oldest.
        auto unused = std::find_if(filters.begin(), filters.end(), [](const auto& f) { return f.use_count() == 1; });
        const auto gone = unused != filters.end() ? unused : filters.begin();
        kept -= KeptSize(**gone);
        filters.erase(gone);
    }
    filters.push_back(made);
    return made;
}

} // namespace

int64_t ResamplerDesignCount() noexcept { return g_designs.load(std::memory_order_relaxed); }

int ResamplerDesignFilter(ResamplerState& s, int cutoff, int taps, float gain, float attenuation)
{
    if (taps < 2 || s.L < 1 || s.L > kResamplerMaxFilterTaps ||
        s.L * static_cast<int64_t>(RowStride(taps / 2)) + static_cast<int64_t>(kLineFloats) > kResamplerMaxFilterTaps)
        return -1;
    try {
        const int n = taps / 2;
        std::shared_ptr<const ResamplerFilter> filter = SharedFilter(s.inputRate, s.L, cutoff, n, gain, attenuation);
        s.halfLength = n;
        s.zeroPhaseTap = filter->zeroPhaseTap;
        s.gain = gain;
        s.attenuation = attenuation;
        s.filter = std::move(filter);
        // The history, the input buffers and the plan follow the filter's length.
        s.history = 2 * n;
        s.bufferLength = std::max(s.blockSize, n) + s.history;
        s.buffers.assign(static_cast<size_t>(std::max(s.channels, 0)),
                         std::vector<float>(static_cast<size_t>(s.bufferLength), 0.0f));
        s.writePointers.resize(s.buffers.size());
        for (size_t c = 0; c < s.buffers.size(); ++c)
            s.writePointers[c] = s.buffers[c].data() + s.history;
        s.scratch.assign(s.buffers.size(), 0.0f);
        // The pair copies serve only the sixteen-lane sums.
        const bool pairs = s.buffers.size() > 1 && g_maxLanes == 16;
        const bool precise = s.filter->preciseRows != nullptr;
        // The float sums' lines: one for every fourth frame.
        s.pairs.assign(pairs && !precise ? 4 * static_cast<size_t>(s.bufferLength) + 16 : 0, 0.0f);
        s.precisePairs.assign(pairs && precise ? PairCopiesSize<double>(s.bufferLength) : 0, 0.0);
        s.plan.assign(2 * static_cast<size_t>(ResamplerMaxOutFrames(s)), 0);
        ResetRun(s);
        return 0;
    } catch (...) {
        return -1;
    }
}

std::unique_ptr<ResamplerState> ResamplerCreate(int inputRate, int outputRate, int channels, int blockSize,
                                                float attenuation, int cutoff)
{
    const int g = ReduceRateRatio(inputRate, outputRate);
    if (g < 1 || channels <= 0 || blockSize <= 0)
        return nullptr;
    try {
        auto s = std::make_unique<ResamplerState>();
        s->inputRate = inputRate;
        s->outputRate = outputRate;
        s->L = outputRate / g;
        s->M = inputRate / g;
        s->channels = channels;
        s->blockSize = blockSize;
        const int h = std::min(inputRate, outputRate) / 2;
        // No transition band (cut-off at half the lower rate or above) leaves the taps
        // estimate without a divisor: such a cut-off takes the default too.
        if (cutoff < 1 || cutoff >= h)
            cutoff = static_cast<int>(std::floor(h * 0.95 + 0.5));
        if (cutoff >= h || cutoff < 1)
            return nullptr;
        if (!(attenuation > 0.0f))
            attenuation = 60.0f;
        s->cutoff = cutoff;
        const double d = attenuation > 21.0f ? (attenuation - 7.95) * 0.069637883 : 0.9222;
        const double estimate = std::ceil(d * inputRate / (2.0 * h - 2.0 * cutoff)) + 1.0;
        // Refused before anything is designed: the bound also keeps the count an int.
        if (!(estimate * static_cast<double>(s->L) <= static_cast<double>(kResamplerMaxFilterTaps)))
            return nullptr;
        const int taps = static_cast<int>(estimate);
        if (ResamplerDesignFilter(*s, cutoff, taps, 1.0f, attenuation) != 0)
            return nullptr;
        return s;
    } catch (...) {
        return nullptr;
    }
}

int ResamplerConvolve(ResamplerState& s, float* const* out, int frames) noexcept
{
    if (frames < 0 || frames > std::max(s.blockSize, s.halfLength) || !s.filter)
        return -1;
    const int64_t end = frames + s.history;
    const auto most = static_cast<int>(s.plan.size() / 2);
    // The accumulator's steps of M, as whole input samples and phases.
    const int64_t step = s.M / s.L;
    const int64_t rest = s.M % s.L;
    int64_t index = s.accumulator / s.L;
    int64_t phase = s.accumulator % s.L;
    int produced = 0;
    for (; index < end && produced < most; ++produced) {
        s.plan[2 * static_cast<size_t>(produced)] = static_cast<int32_t>(index);
        s.plan[2 * static_cast<size_t>(produced) + 1] = static_cast<int32_t>(phase);
        index += step;
        phase += rest;
        if (phase >= s.L) {
            phase -= s.L;
            ++index;
        }
    }
    s.accumulator = index * s.L + phase;
    RunAll(s, produced, end, out);
    for (auto& b : s.buffers)
        std::copy(b.begin() + frames, b.begin() + frames + s.history, b.begin());
    s.accumulator -= static_cast<int64_t>(frames) * s.L;
    return produced;
}

int ResamplerDrain(ResamplerState& s, float* const* out) noexcept
{
    for (auto& b : s.buffers)
        std::fill_n(b.data() + s.history, s.halfLength, 0.0f);
    const int produced = ResamplerConvolve(s, out, s.halfLength);
    ResetRun(s);
    return produced;
}

// Outputs j of a run sit at 3LN + jM (in 1/L of the buffer's positions, the first input
// frame at 2N); one is made once the input before it reaches past its position, so
// after f input frames the run has made those with jM < (f - N)L.
int64_t ResamplerOutputsBefore(const ResamplerState& s, int64_t frames) noexcept
{
    const int64_t span = (frames - s.halfLength) * s.L;
    return span <= 0 ? 0 : (span + s.M - 1) / s.M;
}

int64_t ResamplerStartAt(ResamplerState& s, const float* const* planes, int64_t planesStart, int64_t frame) noexcept
{
    for (size_t c = 0; c < s.buffers.size(); ++c) {
        float* history = s.buffers[c].data();
        for (int64_t i = 0; i < s.history; ++i) {
            const int64_t at = frame - s.history + i;
            history[i] = at < 0 ? 0.0f : planes[c][at - planesStart];
        }
    }
    const int64_t made = ResamplerOutputsBefore(s, frame);
    s.accumulator = s.L * s.halfLength * 3 + made * s.M - frame * s.L;
    return made;
}

int64_t ResamplerRunOutputs(const ResamplerState& s, int64_t frames) noexcept
{
    return frames <= 0 ? 0 : ResamplerOutputsBefore(s, frames + s.halfLength);
}

int ResamplerMaxOutFrames(const ResamplerState& s) noexcept
{
    const int64_t frames = std::max(s.blockSize, s.halfLength);
    return static_cast<int>((frames * s.outputRate + s.inputRate - 1) / s.inputRate) + 1;
}

float* const* ResamplerInputPlanes(ResamplerState& s) noexcept { return s.writePointers.data(); }

int SetResamplerLanes(int floats) noexcept
{
    const int lanes = std::min(floats >= 16 ? 16 : floats >= 8 ? 8 : 4, g_maxLanes);
    g_lanes.store(lanes, std::memory_order_relaxed);
    return lanes;
}
