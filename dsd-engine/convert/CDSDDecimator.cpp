// DSD-to-PCM decimators (see CDSDDecimator.h).
#include "dsd-engine/convert/CDSDDecimator.h"

#include <cmath>
#include <cstring>
#include <vector>

void CDecimatorWindow::Reset(int taps) noexcept
{
    m_taps = taps;
    std::memset(m_data, 0, sizeof(double) * static_cast<size_t>(taps));
    m_next = taps;  // the next input lands behind taps zeros (only taps - 1 are ever read)
}

void CDecimatorWindow::Rewind() noexcept
{
    std::memmove(m_data, m_data + kSize - (m_taps - 1), sizeof(double) * static_cast<size_t>(m_taps - 1));
    m_next = m_taps - 1;
}

void CHalfBandDecimator::Reset() noexcept
{
    m_window.Reset(m_set->taps);
    m_toggle = 0;
}

bool CHalfBandDecimator::Push(double x, double& out) noexcept
{
    m_window.Push(x);
    const int turn = m_toggle;
    m_toggle = 1 - m_toggle;
    if (!turn)
        return false;
    const double* w = m_window.Last();
    const int n = m_set->taps;
    double sum = m_set->centre * w[(n - 1) / 2];
    for (int j = 0; j < m_set->pairCount; ++j)
        sum += m_set->pairs[j] * (w[2 * j] + w[n - 1 - 2 * j]);
    out = sum;
    return true;
}

void CFir33Decimator::Reset() noexcept
{
    m_window.Reset(kFir33Taps);
    m_counter = 0;
}

bool CFir33Decimator::Push(double x, double& out) noexcept
{
    m_window.Push(x);
    if (m_counter != 2) {
        ++m_counter;
        return false;
    }
    m_counter = 0;
    const double* w = m_window.Last();
    double sum = kFir33Centre * w[16];
    for (int k = 0; k < 16; ++k)
        sum += kFir33Pairs[k] * (w[k] + w[32 - k]);
    out = sum;
    return true;
}

void CDSDDecimator::PutSample(double x) noexcept
{
    double v = 2.0 * x;
    if (!(v <= 1.0))  // also NaN
        v = 1.0;
    else if (v < -1.0)
        v = -1.0;
    const float f = static_cast<float>(v);
    (void)m_OutBuffer.Write(&f, 1);
}

CByteFirDecimator::CByteFirDecimator(const HalfBandSet& a, const HalfBandSet* b, const HalfBandSet* c) noexcept
    : m_tables(ByteFirTables()),
      m_stage{CHalfBandDecimator(a), CHalfBandDecimator(b ? *b : a), CHalfBandDecimator(c ? *c : a)},
      m_stageCount(c ? 3 : b ? 2 : 1)
{
}

void CByteFirDecimator::Init()
{
    for (auto& b : m_bytes)
        b = 0xAA;
    for (auto& s : m_stage)
        s.Reset();
    CreateOutput();
}

void CByteFirDecimator::ProcessWord(uint32_t word) noexcept
{
    for (int k = 0; k < 4; ++k, word >>= 8) {
        std::memmove(m_bytes + 1, m_bytes, sizeof(uint32_t) * 8);
        m_bytes[0] = word & 0xFF;
        double y = 0.0;
        for (int t = 0; t < 9; ++t)
            y += m_tables[static_cast<size_t>(t)][m_bytes[t]];
        int s = 0;
        for (; s < m_stageCount; ++s)
            if (!m_stage[s].Push(y, y))
                break;
        if (s == m_stageCount)
            PutSample(y);
    }
}

namespace {
// Per-phase byte tables of the prototype for L phases: [phase][group][byte value], the
// partial sum of the eight taps one register byte covers.
const double* PhaseTables(int phases, int groups)
{
    auto build = [](int l, int g) {
        std::vector<double> t(static_cast<size_t>(l * g * 256));
        const int taps = kPrototypeTaps / l;
        for (int d = 0; d < l; ++d)
            for (int grp = 0; grp < g; ++grp)
                for (int v = 0; v < 256; ++v) {
                    double sum = 0.0;
                    for (int k = 0; k < 8; ++k) {
                        const int j = 8 * grp + k;
                        if (j >= taps)
                            break;
                        const double p = kPolyphasePrototype[j * l + d];
                        sum += ((v >> k) & 1) ? p : -p;
                    }
                    t[static_cast<size_t>((d * g + grp) * 256 + v)] = sum;
                }
        return t;
    };
    static const std::vector<double> t5 = build(5, 7);
    static const std::vector<double> t10 = build(10, 4);
    static const std::vector<double> t20 = build(20, 2);
    (void)groups;
    return phases == 5 ? t5.data() : phases == 10 ? t10.data() : t20.data();
}

uint32_t ReverseBits(uint32_t v) noexcept
{
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}
}  // namespace

CPolyphaseDecimator::CPolyphaseDecimator(int phases) noexcept
    : m_phases(phases), m_groups((kPrototypeTaps / phases + 7) / 8), m_table(PhaseTables(phases, m_groups))
{
}

void CPolyphaseDecimator::Init()
{
    m_fir33.Reset();
    m_hb119.Reset();
    m_bits = 0xAAAAAAAAAAAAAAAAull;
    m_phase = 0;
    CreateOutput();
}

void CPolyphaseDecimator::ProcessWord(uint32_t word) noexcept
{
    // Bits that fall between outputs are shifted in together; bit 31 of `rev` is the
    // word's earliest bit, so a run of bits is a contiguous field of it.
    const uint32_t rev = ReverseBits(word);
    int used = 0;
    while (used < 32) {
        const int idle = m_phase / m_phases;  // bits that pass before the next output
        const int run = idle + 1;
        if (used + run > 32) {
            const int rest = 32 - used;
            m_bits = (m_bits << rest) | ((rev << used) >> (32 - rest));
            m_phase -= rest * m_phases;
            return;
        }
        m_bits = (m_bits << run) | ((rev << used) >> (32 - run));
        used += run;
        m_phase -= idle * m_phases;
        const double* t = m_table + static_cast<size_t>(m_phase * m_groups * 256);
        double y = 0.0;
        for (int g = 0; g < m_groups; ++g, t += 256)
            y += t[(m_bits >> (8 * g)) & 0xFF];
        m_phase += 49 - m_phases;
        StageOutput(y);
    }
}

void CPolyphaseDecimator::StageOutput(double y) noexcept
{
    double a = 0.0;
    double b = 0.0;
    if (m_fir33.Push(y, a) && m_hb119.Push(a, b))
        PutSample(b * m_phases);
}
