// PCM-to-DSD64 modulators (see CPCMToDSDModulator.h).
#include "dsd-engine/convert/CPCMToDSDModulator.h"

#include <cstring>

namespace {
// FIR33 as a plain array f[0..32].
struct Fir33Phases {
    double t[11];
    double m[5];
    double centre;
    Fir33Phases() noexcept
    {
        double f[33];
        for (int i = 0; i < 16; ++i)
            f[i] = f[32 - i] = kFir33Pairs[i];
        f[16] = kFir33Centre;
        for (int k = 0; k < 11; ++k)
            t[k] = f[3 * k];
        for (int k = 0; k < 5; ++k)
            m[k] = f[3 * k + 1];
        centre = f[16];
    }
};
const Fir33Phases kThree;

// FR260 row p, tap k (k = 0 multiplies the newest sample).
inline double Fr260(int p, int k) noexcept
{
    const int i = 49 * k + p;
    return i < kPrototypeTaps ? kPolyphasePrototype[i] : 0.0;
}
struct Fr260Rows {
    double c[49][6];
    Fr260Rows() noexcept
    {
        for (int p = 0; p < 49; ++p)
            for (int k = 0; k < 6; ++k)
                c[p][k] = Fr260(p, k);
    }
};
const Fr260Rows kFr260;

template <class Next>
inline void HalfBandUp(const HalfBandSet& set, const double* w, Next&& next) noexcept
{
    const int k = set.pairCount;
    const int n = 2 * k;
    double a = 0.0;
    for (int i = 0; i < k; ++i)
        a += set.pairs[i] * (w[i] + w[n - 1 - i]);
    next(a);
    next(set.centre * w[k]);
}

template <class Next>
inline void TwoPhaseUp(const double* w, Next&& next) noexcept
{
    double a = 0.0;
    double b = 0.0;
    for (int k = 0; k < 31; ++k) {
        a += kFir62[k] * w[30 - k];
        b += kFir62[k] * w[k];
    }
    next(a);
    next(b);
}

template <class Next>
inline void ThreePhaseUp(const double* w, Next&& next) noexcept
{
    double a = 0.0;
    double c = 0.0;
    for (int k = 0; k < 11; ++k) {
        a += kThree.t[10 - k] * w[k];
        c += kThree.t[k] * w[k];
    }
    double b = kThree.centre * w[5];
    for (int k = 0; k < 5; ++k)
        b += kThree.m[k] * (w[k] + w[10 - k]);
    next(a);
    next(b);
    next(c);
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
    m_hb151.Reset(2 * kHB151.pairCount, 8.0);
    m_hb35.Reset(2 * kHB35.pairCount, 1.0);
    m_hb19.Reset(2 * kHB19.pairCount, 1.0);
    m_Core.Reset();
}

void CPCM44ToDSD::Process(double x) noexcept
{
    HalfBandUp(kHB151, m_hb151.Push(x), [this](double a) {
        HalfBandUp(kHB35, m_hb35.Push(a), [this](double b) {
            HalfBandUp(kHB19, m_hb19.Push(b), [this](double c) { m_Core.Modulate(c); });
        });
    });
}

void CPCM88ToDSD::Init()
{
    m_hb119.Reset(2 * kHB119.pairCount, 4.0);
    m_hb35.Reset(2 * kHB35.pairCount, 1.0);
    m_Core.Reset();
}

void CPCM88ToDSD::Process(double x) noexcept
{
    HalfBandUp(kHB119, m_hb119.Push(x), [this](double a) {
        HalfBandUp(kHB35, m_hb35.Push(a), [this](double b) { m_Core.Modulate(b); });
    });
}

void CPCM176ToDSD::Init()
{
    m_fir62.Reset(31, 2.0);
    m_Core.Reset();
}

void CPCM176ToDSD::Process(double x) noexcept
{
    TwoPhaseUp(m_fir62.Push(x), [this](double a) { m_Core.Modulate(a); });
}

void CFractionalModulator::Init()
{
    m_phase = 0;
    m_first.Reset(m_firstIsHalfBand ? 2 * kHB119.pairCount : 31, 2.0);
    m_three.Reset(11, 3.0);
    m_frac.Reset(6, 49.0);
    m_Core.Reset();
}

void CFractionalModulator::Process(double x) noexcept
{
    auto fractional = [this](double b) {
        const double* w = m_frac.Push(b);
        while (m_phase < 49) {
            const double* c = kFr260.c[m_phase];
            double y = 0.0;
            for (int k = 0; k < 6; ++k)
                y += c[k] * w[5 - k];
            m_Core.Modulate(y);
            m_phase += m_divisor;
        }
        m_phase -= 49;
    };
    auto three = [&](double a) { ThreePhaseUp(m_three.Push(a), fractional); };
    if (m_firstIsHalfBand)
        HalfBandUp(kHB119, m_first.Push(x), three);
    else
        TwoPhaseUp(m_first.Push(x), three);
}
