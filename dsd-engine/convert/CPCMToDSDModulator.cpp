// PCM-to-DSD64 modulators (see CPCMToDSDModulator.h).
#include "dsd-engine/convert/CPCMToDSDModulator.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Two doubles per SSE register; the dot products below sum in two lanes and two
// accumulators, so their rounding differs from a plain left-to-right sum in the last bits.
using V2 = double __attribute__((vector_size(16)));

inline V2 Load(const double* p) noexcept
{
    V2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int N>
inline double Dot(const double* c, const double* w) noexcept
{
    V2 a0 = {0.0, 0.0}, a1 = {0.0, 0.0};
    int i = 0;
#pragma GCC unroll 32
    for (; i + 4 <= N; i += 4) {
        a0 += Load(c + i) * Load(w + i);
        a1 += Load(c + i + 2) * Load(w + i + 2);
    }
    if constexpr (N % 4 >= 2)
        a0 += Load(c + N / 4 * 4) * Load(w + N / 4 * 4);
    const V2 s = a0 + a1;
    double r = s[0] + s[1];
    if constexpr (N % 2 == 1)
        r += c[N - 1] * w[N - 1];
    return r;
}

// Two dot products over the same window.
template <int N>
inline void Dot2(const double* c, const double* d, const double* w, double& x, double& y) noexcept
{
    V2 a = {0.0, 0.0}, b = {0.0, 0.0};
#pragma GCC unroll 32
    for (int i = 0; i + 2 <= N; i += 2) {
        const V2 v = Load(w + i);
        a += Load(c + i) * v;
        b += Load(d + i) * v;
    }
    x = a[0] + a[1];
    y = b[0] + b[1];
    if constexpr (N % 2 == 1) {
        x += c[N - 1] * w[N - 1];
        y += d[N - 1] * w[N - 1];
    }
}

// A half-band set unfolded to its full first phase (2K taps, symmetric), so the dot
// product runs straight over the window.
template <int K>
struct HalfBandTaps {
    alignas(16) double h[2 * K];
    double centre;
    explicit HalfBandTaps(const HalfBandSet& set) noexcept : centre(set.centre)
    {
        for (int i = 0; i < K; ++i)
            h[i] = h[2 * K - 1 - i] = set.pairs[i];
    }
};

// Number of FIR33 stage inputs a merged output reaches back over: the FR260 window of
// 6 FIR33 outputs spans up to 3 inputs, each output an 11-tap sum.
constexpr int kMergedTaps = 13;

struct Tables {
    HalfBandTaps<38> hb151{kHB151};
    HalfBandTaps<30> hb119{kHB119};
    HalfBandTaps<9> hb35{kHB35};
    HalfBandTaps<5> hb19{kHB19};
    alignas(16) double fir62Rev[31];  // first output: h[30 - k]
    alignas(16) double fir62[31];     // second output: h[k]
    // merged[r][p]: FIR33 phase r (first, middle, last output) with FR260 row p, over
    // the FIR33 window w[0] (oldest) .. w[12] (newest); includes the FR260 stage gain 49.
    alignas(16) double merged[3][49][kMergedTaps + 1];

    Tables() noexcept
    {
        for (int k = 0; k < 31; ++k) {
            fir62[k] = kFir62[k];
            fir62Rev[k] = kFir62[30 - k];
        }
        double f[33];
        for (int i = 0; i < 16; ++i)
            f[i] = f[32 - i] = kFir33Pairs[i];
        f[16] = kFir33Centre;
        // phase[r][m]: weight of window sample m (0 oldest .. 10 newest) in output r.
        double phase[3][11];
        for (int m = 0; m < 11; ++m) {
            phase[0][m] = f[3 * (10 - m)];
            phase[2][m] = f[3 * m];
        }
        for (int m = 0; m < 11; ++m)
            phase[1][m] = m == 5 ? f[16] : f[3 * (m < 5 ? m : 10 - m) + 1];
        std::memset(merged, 0, sizeof merged);
        for (int r = 0; r < 3; ++r)
            for (int p = 0; p < 49; ++p)
                for (int k = 0; k < 6; ++k) {
                    // FR260 tap k multiplies the FIR33 output k places before output r
                    // of the newest input: output r - k, of the input `back` places back.
                    const int j = r - k;
                    const int back = j >= 0 ? 0 : (2 - j) / 3;
                    const int pr = j + 3 * back;
                    const int i = 49 * k + p;
                    const double c = 49.0 * (i < kPrototypeTaps ? kPolyphasePrototype[i] : 0.0);
                    for (int m = 0; m < 11; ++m)
                        merged[r][p][2 - back + m] += c * phase[pr][m];
                }
    }
};

const Tables& ModulatorTables() noexcept
{
    static const Tables t;
    return t;
}

template <int K, class Next>
inline void HalfBandUp(const HalfBandTaps<K>& t, const double* w, Next&& next) noexcept
{
    next(Dot<2 * K>(t.h, w));
    next(t.centre * w[K]);
}

template <class Next>
inline void TwoPhaseUp(const Tables& t, const double* w, Next&& next) noexcept
{
    double a, b;
    Dot2<31>(t.fir62Rev, t.fir62, w, a, b);
    next(a);
    next(b);
}

}  // namespace

void CModulatorWindow::Reset(int taps, double gain) noexcept
{
    m_taps = taps;
    m_gain = gain;
    m_pos = -1;
    std::memset(m_history, 0, sizeof(double) * static_cast<size_t>(taps));
}

const double* CModulatorWindow::Push(double x) noexcept
{
    ++m_pos;
    if (m_pos > 4095 - m_taps) {
        std::memmove(m_history, m_history + m_pos, sizeof(double) * static_cast<size_t>(m_taps - 1));
        m_pos = 0;
    }
    m_history[m_pos + m_taps - 1] = m_gain * x;
    return m_history + m_pos;
}

namespace {

// Block forms of the stages for Interpolate: a stage runs over a whole block of its
// inputs before the next stage starts, so the processor overlaps the independent dot
// products of many outputs. Each output is the sum Process computes, in its order.
constexpr long kChunk = 128;  // inputs per block

// The inputs of a run are stored before any sum reads them: a sum's vector load of the
// sample just stored would wait for the store to complete.
template <int K>
void HalfBandBlock(CModulatorWindow& win, const HalfBandTaps<K>& t, const double* in, long m, double* out) noexcept
{
    for (long j = 0; j < m;) {
        const double* first = nullptr;
        const long run = win.PushRun(in + j, m - j, first);
        for (long i = 0; i < run; ++i, ++j) {
            const double* w = first + i;
            out[2 * j] = Dot<2 * K>(t.h, w);
            out[2 * j + 1] = t.centre * w[K];
        }
    }
}

void TwoPhaseBlock(CModulatorWindow& win, const Tables& t, const double* in, long m, double* out) noexcept
{
    for (long j = 0; j < m;) {
        const double* first = nullptr;
        const long run = win.PushRun(in + j, m - j, first);
        for (long i = 0; i < run; ++i, ++j)
            Dot2<31>(t.fir62Rev, t.fir62, first + i, out[2 * j], out[2 * j + 1]);
    }
}

long MergedBlock(CModulatorWindow& three, const Tables& t, int32_t& phase, int32_t divisor, const double* in, long m,
                 double* out) noexcept
{
    long k = 0;
    for (long j = 0; j < m;) {
        const double* first = nullptr;
        const long run = three.PushRun(in + j, m - j, first);
        for (long i = 0; i < run; ++i, ++j) {
            const double* w = first + i;
            for (int r = 0; r < 3; ++r) {
                while (phase < 49) {
                    out[k++] = Dot<kMergedTaps>(t.merged[r][phase], w);
                    phase += divisor;
                }
                phase -= 49;
            }
        }
    }
    return k;
}

// The same in four-double lanes where the processor has them (chosen at run time, so
// the build needs no machine flags). Lane for lane a sum does Dot's operations in Dot's
// order (this file is built without fused multiply-adds), so both give the same bits.
#if defined(__x86_64__) && defined(__GNUC__)
#define QVLD_MODULATOR_WIDE 1
#define QVLD_WIDE __attribute__((target("avx2")))
using Quad = double __attribute__((vector_size(32)));

template <int N>
QVLD_WIDE __attribute__((always_inline)) inline double DotWide(const double* c, const double* w) noexcept
{
    Quad a = {0.0, 0.0, 0.0, 0.0};  // Dot's a0 (lanes 0, 1) and a1 (lanes 2, 3)
    int i = 0;
#pragma GCC unroll 32
    for (; i + 4 <= N; i += 4) {
        Quad x, y;
        std::memcpy(&x, c + i, sizeof x);
        std::memcpy(&y, w + i, sizeof y);
        a += x * y;
    }
    V2 a0 = {a[0], a[1]};
    const V2 a1 = {a[2], a[3]};
    if constexpr (N % 4 >= 2)
        a0 += Load(c + N / 4 * 4) * Load(w + N / 4 * 4);
    const V2 s = a0 + a1;
    double r = s[0] + s[1];
    if constexpr (N % 2 == 1)
        r += c[N - 1] * w[N - 1];
    return r;
}

template <int K>
QVLD_WIDE void HalfBandBlockWide(CModulatorWindow& win, const HalfBandTaps<K>& t, const double* in, long m,
                                 double* out) noexcept
{
    for (long j = 0; j < m;) {
        const double* first = nullptr;
        const long run = win.PushRun(in + j, m - j, first);
        for (long i = 0; i < run; ++i, ++j) {
            const double* w = first + i;
            out[2 * j] = DotWide<2 * K>(t.h, w);
            out[2 * j + 1] = t.centre * w[K];
        }
    }
}

QVLD_WIDE void TwoPhaseBlockWide(CModulatorWindow& win, const Tables& t, const double* in, long m,
                                 double* out) noexcept
{
    for (long j = 0; j < m;) {
        const double* first = nullptr;
        const long run = win.PushRun(in + j, m - j, first);
        for (long i = 0; i < run; ++i, ++j)
            Dot2<31>(t.fir62Rev, t.fir62, first + i, out[2 * j], out[2 * j + 1]);
    }
}

QVLD_WIDE long MergedBlockWide(CModulatorWindow& three, const Tables& t, int32_t& phase, int32_t divisor,
                               const double* in, long m, double* out) noexcept
{
    long k = 0;
    for (long j = 0; j < m;) {
        const double* first = nullptr;
        const long run = three.PushRun(in + j, m - j, first);
        for (long i = 0; i < run; ++i, ++j) {
            const double* w = first + i;
            for (int r = 0; r < 3; ++r) {
                while (phase < 49) {
                    out[k++] = DotWide<kMergedTaps>(t.merged[r][phase], w);
                    phase += divisor;
                }
                phase -= 49;
            }
        }
    }
    return k;
}

bool ProcessorHasWideLanes() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool g_wideAllowed = ProcessorHasWideLanes();
// Set by tests between runs; read by every converter thread.
std::atomic<bool> g_wide{g_wideAllowed};
#else
#define QVLD_MODULATOR_WIDE 0
constexpr bool g_wideAllowed = false;
std::atomic<bool> g_wide{false};
#endif

template <int K>
inline void HalfBandStage(CModulatorWindow& win, const HalfBandTaps<K>& t, const double* in, long m,
                          double* out) noexcept
{
#if QVLD_MODULATOR_WIDE
    if (g_wide.load(std::memory_order_relaxed)) {
        HalfBandBlockWide(win, t, in, m, out);
        return;
    }
#endif
    HalfBandBlock(win, t, in, m, out);
}

inline void TwoPhaseStage(CModulatorWindow& win, const Tables& t, const double* in, long m, double* out) noexcept
{
#if QVLD_MODULATOR_WIDE
    if (g_wide.load(std::memory_order_relaxed)) {
        TwoPhaseBlockWide(win, t, in, m, out);
        return;
    }
#endif
    TwoPhaseBlock(win, t, in, m, out);
}

inline long MergedStage(CModulatorWindow& three, const Tables& t, int32_t& phase, int32_t divisor, const double* in,
                        long m, double* out) noexcept
{
#if QVLD_MODULATOR_WIDE
    if (g_wide.load(std::memory_order_relaxed))
        return MergedBlockWide(three, t, phase, divisor, in, m, out);
#endif
    return MergedBlock(three, t, phase, divisor, in, m, out);
}

}  // namespace

long CModulatorWindow::PushRun(const double* x, long count, const double*& first) noexcept
{
    if (m_pos + 1 > 4095 - m_taps) {
        // Push's move, made before the first of the run: its window then starts at 0.
        std::memmove(m_history, m_history + m_pos + 1, sizeof(double) * static_cast<size_t>(m_taps - 1));
        m_pos = -1;
    }
    const long k = std::min<long>(count, 4095 - m_taps - m_pos);
    double* newest = m_history + m_pos + m_taps;
    for (long i = 0; i < k; ++i)
        newest[i] = m_gain * x[i];
    first = m_history + m_pos + 1;
    m_pos += static_cast<int32_t>(k);
    return k;
}

void CPCM44ToDSD::Init()
{
    (void)ModulatorTables();
    m_hb151.Reset(2 * kHB151.pairCount, 8.0);
    m_hb35.Reset(2 * kHB35.pairCount, 1.0);
    m_hb19.Reset(2 * kHB19.pairCount, 1.0);
    m_Core.Reset();
}

void CPCM44ToDSD::Process(double x) noexcept
{
    const Tables& t = ModulatorTables();
    HalfBandUp(t.hb151, m_hb151.Push(x), [&](double a) {
        HalfBandUp(t.hb35, m_hb35.Push(a), [&](double b) {
            HalfBandUp(t.hb19, m_hb19.Push(b), [this](double c) { m_Core.Modulate(c); });
        });
    });
}

long CPCM44ToDSD::Interpolate(const double* x, long n, double* out) noexcept
{
    const Tables& t = ModulatorTables();
    double a[2 * kChunk], b[4 * kChunk];
    for (long from = 0; from < n; from += kChunk) {
        const long m = std::min(kChunk, n - from);
        HalfBandStage(m_hb151, t.hb151, x + from, m, a);
        HalfBandStage(m_hb35, t.hb35, a, 2 * m, b);
        HalfBandStage(m_hb19, t.hb19, b, 4 * m, out + 8 * from);
    }
    return 8 * n;
}

void CPCM88ToDSD::Init()
{
    (void)ModulatorTables();
    m_hb119.Reset(2 * kHB119.pairCount, 4.0);
    m_hb35.Reset(2 * kHB35.pairCount, 1.0);
    m_Core.Reset();
}

void CPCM88ToDSD::Process(double x) noexcept
{
    const Tables& t = ModulatorTables();
    HalfBandUp(t.hb119, m_hb119.Push(x), [&](double a) {
        HalfBandUp(t.hb35, m_hb35.Push(a), [this](double b) { m_Core.Modulate(b); });
    });
}

long CPCM88ToDSD::Interpolate(const double* x, long n, double* out) noexcept
{
    const Tables& t = ModulatorTables();
    double a[2 * kChunk];
    for (long from = 0; from < n; from += kChunk) {
        const long m = std::min(kChunk, n - from);
        HalfBandStage(m_hb119, t.hb119, x + from, m, a);
        HalfBandStage(m_hb35, t.hb35, a, 2 * m, out + 4 * from);
    }
    return 4 * n;
}

void CPCM176ToDSD::Init()
{
    (void)ModulatorTables();
    m_fir62.Reset(31, 2.0);
    m_Core.Reset();
}

void CPCM176ToDSD::Process(double x) noexcept
{
    TwoPhaseUp(ModulatorTables(), m_fir62.Push(x), [this](double a) { m_Core.Modulate(a); });
}

long CPCM176ToDSD::Interpolate(const double* x, long n, double* out) noexcept
{
    TwoPhaseStage(m_fir62, ModulatorTables(), x, n, out);
    return 2 * n;
}

void CFractionalModulator::Init()
{
    (void)ModulatorTables();
    m_phase = 0;
    m_first.Reset(m_firstIsHalfBand ? 2 * kHB119.pairCount : 31, 2.0);
    m_three.Reset(kMergedTaps, 3.0);
    m_Core.Reset();
}


long CFractionalModulator::Interpolate(const double* x, long n, double* out) noexcept
{
    const Tables& t = ModulatorTables();
    double a[2 * kChunk];
    long k = 0;
    for (long from = 0; from < n; from += kChunk) {
        const long m = std::min(kChunk, n - from);
        if (m_firstIsHalfBand)
            HalfBandStage(m_first, t.hb119, x + from, m, a);
        else
            TwoPhaseStage(m_first, t, x + from, m, a);
        k += MergedStage(m_three, t, m_phase, m_divisor, a, 2 * m, out + k);
    }
    return k;
}

void CFractionalModulator::Process(double x) noexcept
{
    const Tables& t = ModulatorTables();
    auto merged = [&](double a) {
        const double* w = m_three.Push(a);
        for (int r = 0; r < 3; ++r) {
            while (m_phase < 49) {
                m_Core.Modulate(Dot<kMergedTaps>(t.merged[r][m_phase], w));
                m_phase += m_divisor;
            }
            m_phase -= 49;
        }
    };
    if (m_firstIsHalfBand)
        HalfBandUp(t.hb119, m_first.Push(x), merged);
    else
        TwoPhaseUp(t, m_first.Push(x), merged);
}

bool SetModulatorWideLanes(bool wide) noexcept
{
    const bool on = wide && g_wideAllowed;
    g_wide.store(on, std::memory_order_relaxed);
    (void)CDSMCore::SetWideLanes(on);
    return on;
}
