// DSD-to-PCM decimators (see CDSDDecimator.h).
#include "dsd-engine/convert/CDSDDecimator.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace {
// Two doubles as one vector value (SSE2 on x86-64, plain pairs elsewhere).
using Lanes = double __attribute__((vector_size(16)));

inline Lanes Load(const double* p) noexcept
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The end of every dot product below, in one fixed order: the pairs left after the
// eight-wide loop from index i, the newest inputs one by one, then the partial sums.
template <int N, int V>
__attribute__((always_inline)) inline double FinishDot(const double* c, double start, const double* x, int i,
                                                       Lanes a0, Lanes a1, Lanes a2, Lanes a3) noexcept
{
    for (; i + 2 <= V; i += 2)
        a0 += Load(c + i) * Load(x + i);
    double t0 = 0.0;
    double t1 = 0.0;
    for (int j = V; j + 1 < N; j += 2) {
        t0 += c[j] * x[j];
        t1 += c[j + 1] * x[j + 1];
    }
    if constexpr ((N - V) % 2 != 0)
        t0 += c[N - 1] * x[N - 1];
    const Lanes s = (a0 + a1) + (a2 + a3);
    return start + ((s[0] + s[1]) + (t0 + t1));
}

// start + sum of c[i] * x[i] for i < N, over twelve partial sums. The newest K inputs
// were stored one by one moments ago; reading them as single doubles spares the stall
// of a two-double load over a store still in flight.
template <int N, int K = 4>
inline double Dot(const double* c, double start, const double* x) noexcept
{
    constexpr int V = (N - K) / 2 * 2;  // the part read two at a time
    Lanes a0 = {0.0, 0.0};
    Lanes a1 = a0;
    Lanes a2 = a0;
    Lanes a3 = a0;
    int i = 0;
    for (; i + 8 <= V; i += 8) {
        a0 += Load(c + i) * Load(x + i);
        a1 += Load(c + i + 2) * Load(x + i + 2);
        a2 += Load(c + i + 4) * Load(x + i + 4);
        a3 += Load(c + i + 6) * Load(x + i + 6);
    }
    return FinishDot<N, V>(c, start, x, i, a0, a1, a2, a3);
}

// The same sum in four-double lanes where the processor has them (chosen at run time,
// so the build needs no machine flags). Lane for lane it does the operations of Dot in
// the same order (multiplies and adds apart, never fused), so both give the same bits.
#if defined(__x86_64__) && defined(__GNUC__)
#define QVLD_WIDE_LANES 1
#define QVLD_WIDE __attribute__((target("avx2")))
using Quad = double __attribute__((vector_size(32)));

QVLD_WIDE inline Quad LoadQuad(const double* p) noexcept
{
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int N, int K = 4>
QVLD_WIDE inline double DotWide(const double* c, double start, const double* x) noexcept
{
    constexpr int V = (N - K) / 2 * 2;
    Quad a01 = {0.0, 0.0, 0.0, 0.0};  // Dot's a0 and a1
    Quad a23 = a01;                   // its a2 and a3
    int i = 0;
    for (; i + 8 <= V; i += 8) {
        a01 += LoadQuad(c + i) * LoadQuad(x + i);
        a23 += LoadQuad(c + i + 4) * LoadQuad(x + i + 4);
    }
    Lanes a0 = {a01[0], a01[1]};
    const Lanes a1 = {a01[2], a01[3]};
    const Lanes a2 = {a23[0], a23[1]};
    const Lanes a3 = {a23[2], a23[3]};
    return FinishDot<N, V>(c, start, x, i, a0, a1, a2, a3);
}

// Eight-double lanes where the processor has them.
// This file is built without fused multiply-adds, so these sums too keep Dot's order
// and roundings.
#define QVLD_WIDEST __attribute__((target("avx512f")))
using Octet = double __attribute__((vector_size(64)));

// The widest lanes the processor has: 8, 4 or 2 doubles.
int ProcessorLanes() noexcept
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return 8;
    return __builtin_cpu_supports("avx2") ? 4 : 2;
}
#else
#define QVLD_WIDE_LANES 0
int ProcessorLanes() noexcept { return 2; }
#endif

const int g_maxLanes = ProcessorLanes();
int g_lanes = g_maxLanes;

// k outputs of an N-tap row: out[j] = start(j) + row . x[j .. j + N - 1], where start(j)
// is c0 * centre[j] (half-band) or 0 (no centre array).
template <int N, int K>
void RowOutputs(const double* row, double c0, const double* centre, const double* x, int k, int step,
                double* out) noexcept
{
    for (int j = 0; j < k; ++j)
        out[j] = Dot<N, K>(row, centre ? c0 * centre[j] : 0.0, x + step * j);
}

#if QVLD_WIDE_LANES
template <int N, int K>
QVLD_WIDE void RowOutputsWide(const double* row, double c0, const double* centre, const double* x, int k, int step,
                              double* out) noexcept
{
    for (int j = 0; j < k; ++j)
        out[j] = DotWide<N, K>(row, centre ? c0 * centre[j] : 0.0, x + step * j);
}
#endif

template <int N, int K>
inline void Outputs(const double* row, double c0, const double* centre, const double* x, int k, int step,
                    double* out) noexcept
{
#if QVLD_WIDE_LANES
    if (g_lanes >= 4) {
        RowOutputsWide<N, K>(row, c0, centre, x, k, step, out);
        return;
    }
#endif
    RowOutputs<N, K>(row, c0, centre, x, k, step, out);
}

// Half-band outputs over the folded row: output j is
//   c0 * centre[j] + sum over t < P of h[t] * (x[j + t] + x[j + 2P - 1 - t])
// (the row is symmetric, so each pair of inputs meets its tap once), with the taps
// dealt round four partial sums. W outputs at a time sit side by side in the lanes of
// V; every output, in whichever lane or on its own, goes through the same operations in
// the same order, so the result does not depend on how the outputs are grouped.
// acc += h * (x[a] + x[b]) for W side-by-side outputs.
template <class V>
__attribute__((always_inline)) inline void AddPairTimes(V& acc, double h, const double* a, const double* b) noexcept
{
    V u;
    V v;
    std::memcpy(&u, a, sizeof u);
    std::memcpy(&v, b, sizeof v);
    acc += h * (u + v);
}

template <int P, class V>
__attribute__((always_inline)) inline void FoldedLanes(const double* h, const V& start, const double* x,
                                                       V& result) noexcept
{
    static_assert(P >= 4);
    constexpr int E = 2 * P - 1;
    V a0 = {};
    V a1 = {};
    V a2 = {};
    V a3 = {};
    int t = 0;
    for (; t + 4 <= P; t += 4) {
        AddPairTimes(a0, h[t], x + t, x + E - t);
        AddPairTimes(a1, h[t + 1], x + t + 1, x + E - 1 - t);
        AddPairTimes(a2, h[t + 2], x + t + 2, x + E - 2 - t);
        AddPairTimes(a3, h[t + 3], x + t + 3, x + E - 3 - t);
    }
    if constexpr (P % 4 > 0)
        AddPairTimes(a0, h[t], x + t, x + E - t);
    if constexpr (P % 4 > 1)
        AddPairTimes(a1, h[t + 1], x + t + 1, x + E - 1 - t);
    if constexpr (P % 4 > 2)
        AddPairTimes(a2, h[t + 2], x + t + 2, x + E - 2 - t);
    result = start + ((a0 + a1) + (a2 + a3));
}

using Single = double __attribute__((vector_size(8)));

// Where half-band outputs go: one after another from `first`, or (where `second` is
// set) dealt out in turn, output 2i to first[i] and 2i + 1 to second[i], which fills
// the two parity windows of a half-band stage behind with no copy between.
struct OutputPlaces {
    double* first;
    double* second;
};

// Output j and the W - 1 after it (j even where W > 1).
template <class V>
__attribute__((always_inline)) inline void Place(const OutputPlaces& to, int j, const V& y) noexcept
{
    constexpr int W = sizeof(V) / sizeof(double);
    if (to.second == nullptr) {
        std::memcpy(to.first + j, &y, sizeof y);
    } else if constexpr (W == 1) {
        const int i = j / 2;
        if (j % 2 != 0)
            to.second[i] = y[0];
        else
            to.first[i] = y[0];
    } else if constexpr (W == 2) {
        to.first[j / 2] = y[0];
        to.second[j / 2] = y[1];
    } else if constexpr (W == 4) {
        const Lanes a = __builtin_shufflevector(y, y, 0, 2);
        const Lanes b = __builtin_shufflevector(y, y, 1, 3);
        std::memcpy(to.first + j / 2, &a, sizeof a);
        std::memcpy(to.second + j / 2, &b, sizeof b);
    } else {
        static_assert(W == 8);
        using Four = double __attribute__((vector_size(32)));
        const Four a = __builtin_shufflevector(y, y, 0, 2, 4, 6);
        const Four b = __builtin_shufflevector(y, y, 1, 3, 5, 7);
        std::memcpy(to.first + j / 2, &a, sizeof a);
        std::memcpy(to.second + j / 2, &b, sizeof b);
    }
}

template <int P>
void FoldedOutputs(const double* h, double c0, const double* centre, const double* x, int k,
                   const OutputPlaces& out) noexcept
{
    int j = 0;
    for (; j + 2 <= k; j += 2) {
        const Lanes start = c0 * Load(centre + j);
        Lanes y;
        FoldedLanes<P>(h, start, x + j, y);
        Place(out, j, y);
    }
    for (; j < k; ++j) {
        const Single start = {c0 * centre[j]};
        Single y;
        FoldedLanes<P>(h, start, x + j, y);
        Place(out, j, y);
    }
}

#if QVLD_WIDE_LANES
template <int P>
QVLD_WIDE void FoldedOutputsWide(const double* h, double c0, const double* centre, const double* x, int k,
                                 const OutputPlaces& out) noexcept
{
    int j = 0;
    for (; j + 4 <= k; j += 4) {
        const Quad start = c0 * LoadQuad(centre + j);
        Quad y;
        FoldedLanes<P>(h, start, x + j, y);
        Place(out, j, y);
    }
    for (; j < k; ++j) {
        const Single start = {c0 * centre[j]};
        Single y;
        FoldedLanes<P>(h, start, x + j, y);
        Place(out, j, y);
    }
}

template <int P>
QVLD_WIDEST void FoldedOutputsWidest(const double* h, double c0, const double* centre, const double* x, int k,
                                    const OutputPlaces& out) noexcept
{
    int j = 0;
    for (; j + 8 <= k; j += 8) {
        Octet start;
        std::memcpy(&start, centre + j, sizeof start);
        start *= c0;
        Octet y;
        FoldedLanes<P>(h, start, x + j, y);
        Place(out, j, y);
    }
    for (; j < k; ++j) {
        const Single start = {c0 * centre[j]};
        Single y;
        FoldedLanes<P>(h, start, x + j, y);
        Place(out, j, y);
    }
}
#endif

template <int P>
inline void HalfBandOutputs(const double* h, double c0, const double* centre, const double* x, int k,
                            const OutputPlaces& out) noexcept
{
#if QVLD_WIDE_LANES
    if (g_lanes == 8) {
        FoldedOutputsWidest<P>(h, c0, centre, x, k, out);
        return;
    }
    if (g_lanes >= 4) {
        FoldedOutputsWide<P>(h, c0, centre, x, k, out);
        return;
    }
#endif
    FoldedOutputs<P>(h, c0, centre, x, k, out);
}

// FIR33 as one full row of 33 taps.
struct Fir33Row {
    alignas(16) double taps[kFir33Taps];
    Fir33Row() noexcept
    {
        for (int k = 0; k < 16; ++k)
            taps[k] = taps[32 - k] = kFir33Pairs[k];
        taps[16] = kFir33Centre;
    }
};
const Fir33Row kFir33Row;

// Per-phase byte tables of the prototype for L phases: [phase][group][byte value], the
// partial sum of the eight taps one register byte covers.
std::vector<double> BuildPhaseTables(int l)
{
    const int taps = kPrototypeTaps / l;
    const int groups = (taps + 7) / 8;
    std::vector<double> t(static_cast<size_t>(l * groups * 256));
    for (int d = 0; d < l; ++d)
        for (int grp = 0; grp < groups; ++grp)
            for (int v = 0; v < 256; ++v) {
                double sum = 0.0;
                for (int k = 0; k < 8; ++k) {
                    const int j = 8 * grp + k;
                    if (j >= taps)
                        break;
                    const double p = kPolyphasePrototype[j * l + d];
                    sum += ((v >> k) & 1) ? p : -p;
                }
                t[static_cast<size_t>((d * groups + grp) * 256 + v)] = sum;
            }
    return t;
}

// The per-bit rule (an output while the phase is below L, then 49 - L added; otherwise
// L taken off) played over one word from every start phase.
std::array<PolyphaseWordPlan, 49> BuildPlans(int l)
{
    std::array<PolyphaseWordPlan, 49> plans{};
    for (int start = 0; start < 49; ++start) {
        PolyphaseWordPlan& p = plans[static_cast<size_t>(start)];
        int phase = start;
        for (int b = 0; b < 32; ++b) {
            if (phase >= l) {
                phase -= l;
                continue;
            }
            p.bit[p.count] = static_cast<uint8_t>(b);
            p.phase[p.count] = static_cast<uint8_t>(phase);
            ++p.count;
            phase += 49 - l;
        }
        p.endPhase = static_cast<uint8_t>(phase);
    }
    return plans;
}

template <int L>
const double* PhaseTables()
{
    static const std::vector<double> t = BuildPhaseTables(L);
    return t.data();
}

template <int L>
const PolyphaseWordPlan* Plans()
{
    static const std::array<PolyphaseWordPlan, 49> p = BuildPlans(L);
    return p.data();
}

uint32_t ReverseBits(uint32_t v) noexcept
{
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

// The word whose bytes, lowest first, start at p.
inline uint32_t WordAt(const unsigned char* p) noexcept
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// One first-stage output of the byte FIR: newest points at the newest byte, the older
// ones lie before it; the sum runs T0, T1, ... T8.
template <size_t... T>
inline double ByteFirOutput(const ByteFirTableSet& tables, const uint8_t* newest, std::index_sequence<T...>) noexcept
{
    double sum = 0.0;
    ((sum += tables[T][*(newest - static_cast<std::ptrdiff_t>(T))]), ...);
    return sum;
}

// (ByteFirOutput with the eight newest bytes taken from one 64-bit load instead of one
// load a byte; the sum is the same, T0 first. It starts at T0's value instead of adding
// it to zero: a table value is never -0 (its sum starts at +0, and only two -0 make a
// -0), so 0 + value is the value itself.)
template <size_t... T>
inline double ByteFirOutputFromRegister(const ByteFirTableSet& tables, uint64_t newest8, uint8_t ninth,
                                        std::index_sequence<T...>) noexcept
{
    double sum = tables[0][newest8 >> 56];
    ((sum += tables[T + 1][(newest8 >> (48 - 8 * T)) & 0xFF]), ...);
    sum += tables[8][ninth];
    return sum;
}

inline double ByteFirOutputAt(const ByteFirTableSet& tables, const uint8_t* newest) noexcept
{
    static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t w;  // newest[-7] in the low byte .. newest[0] in the top one
        std::memcpy(&w, newest - 7, sizeof w);
        return ByteFirOutputFromRegister(tables, w, newest[-8], std::make_index_sequence<7>());
    } else {
        return ByteFirOutput(tables, newest, std::make_index_sequence<9>());
    }
}

// n first-stage outputs, output j's newest byte at first[j].
void ByteFirOutputs(const ByteFirTableSet& tables, const uint8_t* first, int n, double* y) noexcept
{
    for (int j = 0; j < n; ++j)
        y[j] = ByteFirOutputAt(tables, first + j);
}

// 2k first-stage outputs dealt out as they come, the first of each two to odd[i], the
// second to even[i]: the two input windows of the half-band stage behind, filled with
// no copy between.
// Two neighbouring outputs share nine of their ten bytes, so each byte is taken out once
// and looked up for both: b[k] is the byte k places before the newer output's newest,
// the newer output sums T0[b[0]] .. T8[b[8]], the older one T0[b[1]] .. T8[b[9]], each
// in that order.
template <size_t... T>
__attribute__((always_inline)) inline void ByteFirTwoOutputs(const ByteFirTableSet& tables, const uint32_t* b,
                                                             double& older, double& newer,
                                                             std::index_sequence<T...>) noexcept
{
    double o = tables[0][b[1]];
    double n = tables[0][b[0]];
    ((o += tables[T + 1][b[T + 2]], n += tables[T + 1][b[T + 1]]), ...);
    older = o;
    newer = n;
}

// b[J] = byte 7 - J of w.
template <size_t... J>
__attribute__((always_inline)) inline void SplitBytes(uint64_t w, uint32_t* b, std::index_sequence<J...>) noexcept
{
    ((b[J] = static_cast<uint32_t>(w >> (56 - 8 * J)) & 0xFF), ...);
}

void ByteFirOutputPairs(const ByteFirTableSet& tables, const uint8_t* first, int k, double* odd,
                        double* even) noexcept
{
    for (int i = 0; i < k; ++i) {
        const uint8_t* newest = first + 2 * i + 1;
        if constexpr (std::endian::native == std::endian::little) {
            uint64_t w;  // newest[-7] in the low byte .. newest[0] in the top one
            std::memcpy(&w, newest - 7, sizeof w);
            uint32_t b[10];
            SplitBytes(w, b, std::make_index_sequence<8>());
            b[8] = newest[-8];
            b[9] = newest[-9];
            ByteFirTwoOutputs(tables, b, odd[i], even[i], std::make_index_sequence<8>());
        } else {
            odd[i] = ByteFirOutputAt(tables, newest - 1);
            even[i] = ByteFirOutputAt(tables, newest);
        }
    }
}

// One first-stage output of a polyphase decimator from the register `reg` (bit 0 the
// newest) and the tables of its branch: the sum over the register's bytes, lowest first.
template <size_t... G>
inline double PolyphaseOutput(const double* t, uint64_t reg, std::index_sequence<G...>) noexcept
{
    double sum = 0.0;
    ((sum += t[G * 256 + ((reg >> (8 * G)) & 0xFF)]), ...);
    return sum;
}
}  // namespace

int SetDecimatorLanes(int doubles) noexcept
{
    g_lanes = doubles >= 8 ? 8 : doubles >= 4 ? 4 : 2;
    if (g_lanes > g_maxLanes)
        g_lanes = g_maxLanes;
    return g_lanes;
}

void CDecimatorWindow::Reset(int taps) noexcept
{
    m_taps = taps;
    std::memset(m_data, 0, sizeof(double) * static_cast<size_t>(taps));
    m_next = taps;  // the next input lands behind taps zeros (only taps - 1 are ever read)
}

void CDecimatorWindow::Rewind() noexcept
{
    std::memmove(m_data, m_data + m_next - (m_taps - 1), sizeof(double) * static_cast<size_t>(m_taps - 1));
    m_next = m_taps - 1;
}

template <int Pairs>
CHalfBandDecimator<Pairs>::CHalfBandDecimator(const HalfBandSet& set) noexcept : m_c0(set.centre)
{
    for (int j = 0; j < Pairs; ++j)
        m_row[j] = m_row[2 * Pairs - 1 - j] = set.pairs[j];
}

template <int Pairs>
void CHalfBandDecimator<Pairs>::Reset() noexcept
{
    m_centre.Reset(Pairs);
    m_pairs.Reset(2 * Pairs);
    m_toggle = 0;
}

template <int Pairs>
int CHalfBandDecimator<Pairs>::Run(const double* in, int n, double* out) noexcept
{
    int m = 0;
    int i = 0;
    if (m_toggle && n > 0) {
        m_pairs.Push(in[i++]);
        FoldedOutputs<Pairs>(m_row, m_c0, m_centre.Last(), m_pairs.Last(), 1, {out + m, nullptr});
        ++m;
    }
    // The rest in one go: both parities into their windows first (so that `out` may
    // overwrite `in`), then one output per pair of inputs over the stored rows.
    const int k = (n - i) / 2;
    if (k > 0) {
        double* centre = nullptr;
        double* pairs = nullptr;
        Reserve(k, centre, pairs);
        for (int j = 0; j < k; ++j) {
            centre[j] = in[i + 2 * j];
            pairs[j] = in[i + 2 * j + 1];
        }
        i += 2 * k;
        m += RunReserved(k, out + m);
    }
    m_toggle = 0;
    if (i < n) {
        m_centre.Push(in[i]);
        m_toggle = 1;
    }
    return m;
}

template <int Pairs>
void CHalfBandDecimator<Pairs>::Reserve(int k, double*& odd, double*& even) noexcept
{
    odd = m_centre.Reserve(k);
    even = m_pairs.Reserve(k);
}

template <int Pairs>
int CHalfBandDecimator<Pairs>::RunReserved(int k, double* out) noexcept
{
    RunReservedInto(k, out, nullptr);
    return k;
}

template <int Pairs>
void CHalfBandDecimator<Pairs>::RunReservedInto(int k, double* first, double* second) noexcept
{
    // the places Reserve gave (nothing moved since)
    const double* centre = m_centre.Reserve(k);
    const double* pairs = m_pairs.Reserve(k);
    m_centre.Commit(k);
    m_pairs.Commit(k);
    // Output j's centre sample is centre[j + 1 - Pairs], its pair row starts 2 Pairs - 1
    // samples before pairs[j].
    HalfBandOutputs<Pairs>(m_row, m_c0, centre + 1 - Pairs, pairs + 1 - 2 * Pairs, k, {first, second});
}

template class CHalfBandDecimator<5>;
template class CHalfBandDecimator<9>;
template class CHalfBandDecimator<30>;
template class CHalfBandDecimator<38>;

void CFir33Decimator::Reset() noexcept
{
    m_window.Reset(kFir33Taps);
    m_counter = 0;
}

int CFir33Decimator::Run(int n, double* out) noexcept
{
    // the block sits at Input()'s pointer, behind the 32 inputs before it
    const double* first = m_window.Reserve(n) - (kFir33Taps - 1);
    const int from = 2 - m_counter;
    const int m = from < n ? (n - from + 2) / 3 : 0;
    Outputs<kFir33Taps, 4>(kFir33Row.taps, 0.0, nullptr, first + from, m, 3, out);
    m_counter = (m_counter + n) % 3;
    m_window.Commit(n);
    return m;
}

namespace {
inline float OutputValue(double x) noexcept
{
    double v = 2.0 * x;
    if (!(v <= 1.0))  // also NaN
        v = 1.0;
    else if (v < -1.0)
        v = -1.0;
    return static_cast<float>(v);
}
}  // namespace

void CDSDDecimator::ProcessWord(uint32_t word) noexcept
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                    static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
    ProcessWordBytes(bytes, 1);
}

void CDSDDecimator::ProcessWords(const uint32_t* words, long n) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        ProcessWordBytes(reinterpret_cast<const unsigned char*>(words), n);
    } else {
        for (; n > 0; ++words, --n)
            ProcessWord(*words);
    }
}

void CDSDDecimator::PutSample(double x) noexcept
{
    const float f = OutputValue(x);
    (void)m_OutBuffer.Write(&f, 1);
}

namespace {
// OutputValue of gain * x[i] for W values at a time from i on, as far as whole groups
// go; returns where they end. The same multiplies, and selects that give what its
// branches give (a NaN fails `<= 1` and becomes +1), so every width gives the same floats.
template <class Doubles, class Floats>
__attribute__((always_inline)) inline int OutputValues(const double* x, int i, int n, double gain, float* f) noexcept
{
    constexpr int W = sizeof(Doubles) / sizeof(double);
    static constexpr double kOnes[8] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    static constexpr double kMinusOnes[8] = {-1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
    Doubles high;
    Doubles low;
    std::memcpy(&high, kOnes, sizeof high);
    std::memcpy(&low, kMinusOnes, sizeof low);
    for (; i + W <= n; i += W) {
        Doubles v;
        std::memcpy(&v, x + i, sizeof v);
        v = 2.0 * (v * gain);
        v = v <= high ? v : high;
        v = v < low ? low : v;
        const Floats out = __builtin_convertvector(v, Floats);
        std::memcpy(f + i, &out, sizeof out);
    }
    return i;
}

#if QVLD_WIDE_LANES
QVLD_WIDEST int OutputValuesWidest(const double* x, int n, double gain, float* f) noexcept
{
    using Floats = float __attribute__((vector_size(32)));
    return OutputValues<Octet, Floats>(x, 0, n, gain, f);
}
#endif
}  // namespace

void CDSDDecimator::PutSamples(const double* x, int n, double gain) noexcept
{
    // Straight into the ring where they fit in one piece; through a buffer otherwise.
    float buffer[kMaxPut];
    float* const direct = n > 0 ? m_OutBuffer.RoomInPlace(n) : nullptr;
    float* const f = direct != nullptr ? direct : buffer;
    int i = 0;
#if QVLD_WIDE_LANES
    if (g_lanes == 8)
        i = OutputValuesWidest(x, n, gain, f);
#endif
    using Floats = float __attribute__((vector_size(8)));
    i = OutputValues<Lanes, Floats>(x, i, n, gain, f);
    for (; i < n; ++i)
        f[i] = OutputValue(x[i] * gain);
    if (direct != nullptr) {
        m_OutBuffer.Commit(n);
        return;
    }
    const long room = m_OutBuffer.GetFreeSize();
    if (n > 0 && room > 0)
        (void)m_OutBuffer.Write(f, n < room ? n : room);
}

namespace {
// The outputs of `stage`, whose k input pairs are reserved and written, through the
// stages behind it; each hands its outputs straight into the windows of the next where
// that waits for no input and the count is even, through y otherwise. Returns the
// number of the last stage's outputs, which are in y.
template <int P>
int RunChain(int k, double* y, CHalfBandDecimator<P>& stage) noexcept
{
    return stage.RunReserved(k, y);
}

template <int P, int Q, int... R>
int RunChain(int k, double* y, CHalfBandDecimator<P>& stage, CHalfBandDecimator<Q>& next,
             CHalfBandDecimator<R>&... rest) noexcept
{
    if (!next.Waiting() && k % 2 == 0) {
        double* odd = nullptr;
        double* even = nullptr;
        next.Reserve(k / 2, odd, even);
        stage.RunReservedInto(k, odd, even);
        return RunChain(k / 2, y, next, rest...);
    }
    int n = stage.RunReserved(k, y);
    n = next.Run(y, n, y);
    ((n = rest.Run(y, n, y)), ...);
    return n;
}
}  // namespace

template <int A, int B, int C>
CByteFirDecimator<A, B, C>::CByteFirDecimator(const HalfBandSet& a, const HalfBandSet& b,
                                              const HalfBandSet& c) noexcept
    : m_tables(ByteFirTables()), m_stage1(a), m_stage2(b), m_stage3(c)
{
}

template <int A, int B, int C>
void CByteFirDecimator<A, B, C>::Init()
{
    m_history = 0xAAAAAAAAAAAAAAAAull;
    m_stage1.Reset();
    m_stage2.Reset();
    m_stage3.Reset();
    CreateOutput();
}

template <int A, int B, int C>
void CByteFirDecimator<A, B, C>::RunBlock(const unsigned char* bytesIn, int k) noexcept
{
    // s[0..7]: the eight bytes before the block, oldest first; then the block's bytes.
    uint8_t s[8 + 4 * kBlockWords];
    const int bytes = 4 * k;
    std::memcpy(s + 8, bytesIn, static_cast<size_t>(bytes));
    if constexpr (std::endian::native == std::endian::little) {
        // the bytes of the history lie in memory in stream order
        std::memcpy(s, &m_history, 8);
        std::memcpy(&m_history, s + bytes, 8);
    } else {
        for (int i = 0; i < 8; ++i)
            s[i] = static_cast<uint8_t>(m_history >> (8 * i));
        uint64_t history = 0;
        for (int i = 0; i < 8; ++i)
            history |= uint64_t{s[bytes + i]} << (8 * i);
        m_history = history;
    }

    double y[4 * kBlockWords];
    int n = 0;
    if (!m_stage1.Waiting()) {
        // (always so: a word is four bytes) the outputs go straight into the stage's windows
        double* odd = nullptr;
        double* even = nullptr;
        m_stage1.Reserve(bytes / 2, odd, even);
        ByteFirOutputPairs(m_tables, s + 8, bytes / 2, odd, even);
        if constexpr (B == 0)
            n = RunChain(bytes / 2, y, m_stage1);
        else if constexpr (C == 0)
            n = RunChain(bytes / 2, y, m_stage1, m_stage2);
        else
            n = RunChain(bytes / 2, y, m_stage1, m_stage2, m_stage3);
    } else {
        ByteFirOutputs(m_tables, s + 8, bytes, y);
        n = m_stage1.Run(y, bytes, y);
        if constexpr (B != 0)
            n = m_stage2.Run(y, n, y);
        if constexpr (C != 0)
            n = m_stage3.Run(y, n, y);
    }
    PutSamples(y, n, 1.0);
}

template <int A, int B, int C>
void CByteFirDecimator<A, B, C>::ProcessWordBytes(const unsigned char* bytes, long n) noexcept
{
    // The pointer moves on only while words remain, so it never passes the run's end.
    while (n > 0) {
        const int k = n < kBlockWords ? static_cast<int>(n) : kBlockWords;
        RunBlock(bytes, k);
        if ((n -= k) > 0)
            bytes += 4 * k;
    }
}

template class CByteFirDecimator<5, 9, 38>;
template class CByteFirDecimator<9, 30, 0>;
template class CByteFirDecimator<30, 0, 0>;

template <int L>
CPolyphaseDecimator<L>::CPolyphaseDecimator() noexcept : m_table(PhaseTables<L>()), m_plans(Plans<L>())
{
}

template <int L>
void CPolyphaseDecimator<L>::Init()
{
    m_fir33.Reset();
    m_hb119.Reset();
    m_bits = 0xAAAAAAAAAAAAAAAAull;
    m_phase = 0;
    CreateOutput();
}

template <int L>
void CPolyphaseDecimator<L>::RunBlock(const unsigned char* bytes, int k) noexcept
{
    double* x = m_fir33.Input(PolyphaseWordPlan::kMaxOutputs * k);
    int n = 0;
    for (int w = 0; w < k; ++w) {
        // Bit 31 of `rev` is the word's earliest bit, so the register as it stands after
        // the word's bit b is the old register shifted by b + 1 with the top b + 1 bits
        // of `rev` below it.
        const uint32_t rev = ReverseBits(WordAt(bytes + 4 * w));
        const PolyphaseWordPlan& plan = m_plans[m_phase];
        for (int i = 0; i < plan.count; ++i) {
            const int b = plan.bit[i];
            const uint64_t reg = (m_bits << (b + 1)) | (rev >> (31 - b));
            const double* t = m_table + static_cast<size_t>(plan.phase[i]) * (kGroups * 256);
            x[n++] = PolyphaseOutput(t, reg, std::make_index_sequence<kGroups>());
        }
        m_bits = (m_bits << 32) | rev;
        m_phase = plan.endPhase;
    }

    double y[CFir33Decimator::kMaxBlock / 3 + 1];
    int m = m_fir33.Run(n, y);
    m = m_hb119.Run(y, m, y);
    PutSamples(y, m, L);
}

template <int L>
void CPolyphaseDecimator<L>::ProcessWordBytes(const unsigned char* bytes, long n) noexcept
{
    // The pointer moves on only while words remain, so it never passes the run's end.
    while (n > 0) {
        const int k = n < kBlockWords ? static_cast<int>(n) : kBlockWords;
        RunBlock(bytes, k);
        if ((n -= k) > 0)
            bytes += 4 * k;
    }
}

template class CPolyphaseDecimator<5>;
template class CPolyphaseDecimator<10>;
template class CPolyphaseDecimator<20>;
