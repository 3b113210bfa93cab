// PCM-to-DSD64 modulators (see CPCMToDSDModulator.h).
#include "dsd-engine/convert/CPCMToDSDModulator.h"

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

// Runs each input through `run` with a sink that stores the outputs in order.
template <class Run>
inline long InterpolateWith(const double* x, long n, double* out, Run&& run) noexcept
{
    long k = 0;
    auto store = [&](double v) { out[k++] = v; };
    for (long t = 0; t < n; ++t)
        run(x[t], store);
    return k;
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

void CPCM44ToDSD::Init()
{
    (void)ModulatorTables();
    m_hb151.Reset(2 * kHB151.pairCount, 8.0);
    m_hb35.Reset(2 * kHB35.pairCount, 1.0);
    m_hb19.Reset(2 * kHB19.pairCount, 1.0);
    m_Core.Reset();
}

template <class Sink>
void CPCM44ToDSD::Run(double x, Sink& sink) noexcept
{
    const Tables& t = ModulatorTables();
    HalfBandUp(t.hb151, m_hb151.Push(x), [&](double a) {
        HalfBandUp(t.hb35, m_hb35.Push(a), [&](double b) { HalfBandUp(t.hb19, m_hb19.Push(b), sink); });
    });
}

void CPCM44ToDSD::Process(double x) noexcept
{
    auto sink = [this](double c) { m_Core.Modulate(c); };
    Run(x, sink);
}

long CPCM44ToDSD::Interpolate(const double* x, long n, double* out) noexcept
{
    return InterpolateWith(x, n, out, [this](double v, auto& sink) { Run(v, sink); });
}

void CPCM88ToDSD::Init()
{
    (void)ModulatorTables();
    m_hb119.Reset(2 * kHB119.pairCount, 4.0);
    m_hb35.Reset(2 * kHB35.pairCount, 1.0);
    m_Core.Reset();
}

template <class Sink>
void CPCM88ToDSD::Run(double x, Sink& sink) noexcept
{
    const Tables& t = ModulatorTables();
    HalfBandUp(t.hb119, m_hb119.Push(x), [&](double a) { HalfBandUp(t.hb35, m_hb35.Push(a), sink); });
}

void CPCM88ToDSD::Process(double x) noexcept
{
    auto sink = [this](double c) { m_Core.Modulate(c); };
    Run(x, sink);
}

long CPCM88ToDSD::Interpolate(const double* x, long n, double* out) noexcept
{
    return InterpolateWith(x, n, out, [this](double v, auto& sink) { Run(v, sink); });
}

void CPCM176ToDSD::Init()
{
    (void)ModulatorTables();
    m_fir62.Reset(31, 2.0);
    m_Core.Reset();
}

template <class Sink>
void CPCM176ToDSD::Run(double x, Sink& sink) noexcept
{
    TwoPhaseUp(ModulatorTables(), m_fir62.Push(x), sink);
}

void CPCM176ToDSD::Process(double x) noexcept
{
    auto sink = [this](double c) { m_Core.Modulate(c); };
    Run(x, sink);
}

long CPCM176ToDSD::Interpolate(const double* x, long n, double* out) noexcept
{
    return InterpolateWith(x, n, out, [this](double v, auto& sink) { Run(v, sink); });
}

void CFractionalModulator::Init()
{
    (void)ModulatorTables();
    m_phase = 0;
    m_first.Reset(m_firstIsHalfBand ? 2 * kHB119.pairCount : 31, 2.0);
    m_three.Reset(kMergedTaps, 3.0);
    m_Core.Reset();
}

void CFractionalModulator::Process(double x) noexcept
{
    auto sink = [this](double c) { m_Core.Modulate(c); };
    Run(x, sink);
}

long CFractionalModulator::Interpolate(const double* x, long n, double* out) noexcept
{
    return InterpolateWith(x, n, out, [this](double v, auto& sink) { Run(v, sink); });
}

template <class Sink>
void CFractionalModulator::Run(double x, Sink& sink) noexcept
{
    const Tables& t = ModulatorTables();
    auto merged = [&](double a) {
        const double* w = m_three.Push(a);
        for (int r = 0; r < 3; ++r) {
            while (m_phase < 49) {
                sink(Dot<kMergedTaps>(t.merged[r][m_phase], w));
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
