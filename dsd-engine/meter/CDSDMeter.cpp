/*
 * Each channel's DSD bits are turned into output samples by table lookup instead of 2048
 * multiplications. Two calls of ProcessWord make up one 64-bit block: the first opens new entries
 * in four delay lines, the second completes them, sums the lines and hands the result to
 * PutSample. The lines and m_phase carry over between calls, so Reset belongs before a new stream
 * and words have to arrive without gaps.
 */
#include "dsd-engine/meter/CDSDMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr double kNorm = 0.015906002371850036;

// Side-lobe weights of lines C and D for entries 0..15; entries 16..31 mirror them
// (C symmetric, D antisymmetric).
constexpr double kC[16] = {-6.24982482125e-05, 0.0005336266856844,  -0.0015557106275546, 0.0032202829108264,
                           -0.0056307357290894, 0.0089106867342356, -0.0132184560586463, 0.0187725362826674,
                           -0.025898131004044,  0.0351172677675261, -0.0473379075288991, 0.0642968415954463,
                           -0.0897696123705007, 0.1337403684243206, -0.2340325303537514, 0.0};
constexpr double kD[16] = {4.03331679399e-05,   -0.0001318013026478, 0.0002390127190485, -0.0003635887937537,
                           0.0005082798287057,  -0.0006777902039781, 0.000880217760634,  -0.0011297120943171,
                           0.001451729563717,   -0.0018943116437824, 0.00255490456207,   -0.0036532689338029,
                           0.0057701377553079,  -0.0108835212032988, 0.0298699161120551, 0.0};

struct Tables {
    double tap[4][64];
    double byte[4][8][256];
    double weightC[32];
    double weightD[32];

    Tables()
    {
        const double pi = std::numbers::pi;
        for (int j = 0; j < 64; ++j) {
            // The half-bit offset keeps x between -63.5/64 and -0.5/64, so the sinc never divides
            // by zero. The cosine factor is a window that reaches zero 16 blocks from the centre.
            const double x = (j - 63.5) / 64.0;
            const double u = (j + 0.5) / 64.0;
            const double sinc = std::sin(pi * x) / (pi * x);
            tap[0][j] = kNorm * sinc * 0.5 * (1.0 + std::cos(pi * x / 16.0));
            tap[2][j] = kNorm * std::sin(pi * u);
            tap[3][j] = kNorm * std::sin(2.0 * pi * u);
        }
        for (int j = 0; j < 64; ++j)
            tap[1][j] = tap[0][63 - j];
        for (int l = 0; l < 4; ++l)
            for (int p = 0; p < 8; ++p)
                for (int v = 0; v < 256; ++v) {
                    // A set bit counts as +1 and a clear bit as -1, so the entry for value 0 is
                    // the exact negative of the entry for 255.
                    double s = 0.0;
                    for (int k = 0; k < 8; ++k)
                        s += ((v >> k) & 1) ? tap[l][8 * p + k] : -tap[l][8 * p + k];
                    byte[l][p][v] = s;
                }
        for (int i = 0; i < 16; ++i) {
            weightC[i] = weightC[31 - i] = kC[i];
            weightD[i] = kD[i];
            weightD[31 - i] = -kD[i];
        }
    }
};

const Tables& T()
{
    static const Tables tables;
    return tables;
}

template <size_t N>
void Shift(double (&line)[N]) noexcept
{
    // The ranges overlap, hence memmove. The last entry keeps its old value until the caller
    // overwrites it.
    std::memmove(line, line + 1, sizeof(double) * (N - 1));
}

} // namespace

double CDSDMeter::Tap(int line, int j) noexcept
{
    return (line < 0 || line > 3 || j < 0 || j > 63) ? 0.0 : T().tap[line][j];
}

double CDSDMeter::ByteTable(int line, int position, int value) noexcept
{
    if (line < 0 || line > 3 || position < 0 || position > 7 || value < 0 || value > 255)
        return 0.0;
    return T().byte[line][position][value];
}

// Calling T() here builds the tables ahead of the first ProcessWord, which keeps the sine loops
// off the packet thread.
void CDSDMeter::Reset()
{
    (void)T();
    std::fill(std::begin(m_lineA), std::end(m_lineA), 0.0);
    std::fill(std::begin(m_lineB), std::end(m_lineB), 0.0);
    std::fill(std::begin(m_lineC), std::end(m_lineC), 0.0);
    std::fill(std::begin(m_lineD), std::end(m_lineD), 0.0);
    m_phase = 0;
    m_ring.Create(kRingFloats, 1, 1, false);
}

double CDSDMeter::ProcessWord(uint32_t w) noexcept
{
    const Tables& t = T();
    const unsigned b0 = w & 0xFF, b1 = (w >> 8) & 0xFF, b2 = (w >> 16) & 0xFF, b3 = w >> 24;
    const int base = m_phase == 0 ? 0 : 4;
    auto half = [&](int l) {
        return t.byte[l][base][b0] + t.byte[l][base + 1][b1] + t.byte[l][base + 2][b2] + t.byte[l][base + 3][b3];
    };
    // The first half assigns the newest entries, replacing what Shift left there; the second half
    // adds to them.
    if (m_phase == 0) {
        Shift(m_lineA);
        Shift(m_lineB);
        Shift(m_lineC);
        Shift(m_lineD);
        m_lineA[16] = half(0);
        m_lineB[15] = half(1);
        m_lineC[31] = half(2);
        m_lineD[31] = half(3);
        m_phase = 1;
        return -1.0;
    }
    m_lineA[16] += half(0);
    m_lineB[15] += half(1);
    m_lineC[31] += half(2);
    m_lineD[31] += half(3);
    m_phase = 0;
    // With block n just completed, A[0] holds block n-16 and B[0] block n-15, so the filter's
    // centre lies between them, 1024 bits before the end of block n. C and D cover blocks n-31 to
    // n, and their weights at entries 15 and 16 are zero because those two blocks belong to A and
    // B.
    double y = m_lineA[0] + m_lineB[0];
    for (int i = 0; i < 32; ++i)
        y += t.weightC[i] * m_lineC[i] + t.weightD[i] * m_lineD[i];
    return PutSample(y);
}

double CDSDMeter::PutSample(double y) noexcept
{
    double v = 2.0 * y;
    m_peak = std::max(m_peak, std::fabs(v));
    v = std::clamp(v, -1.0, 1.0);
    // Before the first Reset there is no ring, and samples are metered without being queued.
    if (m_ring.IsAllocated()) {
        const float f = static_cast<float>(v);
        (void)m_ring.Write(&f, 1);
    }
    return v;
}
