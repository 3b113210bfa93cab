#include "model/buffers/CSampleRateConverter.h"
#include "model/buffers/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The filter written out plainly, one value at a time: I0 by its series, Kaiser's
// window of L x N values in float (double above 120 dB), the windowed sinc at t = j + i L.
double SeriesI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int i = 1; i <= 29; ++i) {
        term *= (x / 2.0) / i;
        sum += term * term;
    }
    return sum;
}

// Tap i of table j % L (1 <= j <= L), before its rounding to the kept precision.
double PlainTap(int inputRate, int L, int cutoff, int n, float attenuation, int j, int i)
{
    const double a = attenuation;
    const double beta = a >= 50.0 ? 0.1102 * (a - 8.7)
                        : a > 21.0 ? 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0)
                                   : 0.0;
    const double pi = 3.14159265359;
    const double t = j + static_cast<double>(i) * L;
    const double r = t / (static_cast<double>(L) * n);
    const double window = SeriesI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / SeriesI0(beta);
    const double f = 2.0 * cutoff / (static_cast<double>(L) * inputRate);
    const double sinc = static_cast<double>(L) * std::sin(f * pi * t) / (pi * t);
    if (attenuation > kResamplerPreciseAttenuation)
        return sinc * window;
    return static_cast<float>(sinc * static_cast<float>(window));
}

// The rows' layout: per phase p, in groups of eight, four taps of table p (the half
// before the output) and four of table L - p reversed, then the last N mod 4 of each.
double RowTap(const ResamplerFilter& f, int p, int k, bool after)
{
    const int n = f.halfLength;
    const int groups = n / 4;
    const int tail = n % 4;
    const int at = k < 4 * groups ? 8 * (k / 4) + k % 4 : 8 * groups + (k - 4 * groups);
    const int index = after ? (k < 4 * groups ? at + 4 : at + tail) : at;
    const size_t offset = static_cast<size_t>(p) * static_cast<size_t>(f.rowStride) + static_cast<size_t>(index);
    return f.preciseRows ? f.preciseRows[offset] : f.rows[offset];
}

// Every tap of usual rate pairs at each precision, both halves of every phase, is the
// plain formula's value to the bit: the design's shortcuts change no converted file.
TEST(ResamplerDesign, EveryTapOfUsualRatePairsIsThePlainFormulasValue)
{
    struct Case {
        int in, out, bits, type;
    };
    for (const Case& c : {Case{48000, 44100, 16, 0}, Case{44100, 48000, 16, 3}, Case{96000, 44100, 24, 4},
                          Case{8000, 44100, 24, 2}, Case{44100, 44100, 16, 0}, Case{44100, 22050, 24, 1},
                          Case{11025, 8000, 16, 4}, Case{44100, 96000, 24, 3}}) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out << ", " << c.bits << " bits, type " << c.type);
        CSampleRateConverter conv;
        ASSERT_EQ(conv.Setup(c.in, c.out, c.bits, 1, c.type, 4096), 4096);
        const ResamplerState& s = *conv.GetState();
        const ResamplerFilter& f = *s.filter;
        const auto L = static_cast<int>(s.L);
        const int n = s.halfLength;
        ASSERT_EQ(f.preciseRows != nullptr, c.bits == 24 && c.type == 4);
        int wrong = 0;
        for (int p = 0; p < L; ++p) {
            const int mirror = (L - p) % L;
            for (int k = 0; k < n && wrong < 5; ++k) {
                // Table p's entry k is tap N - k - 1; the after half reads table L - p backwards.
                const double before = PlainTap(c.in, L, s.cutoff, n, conv.GetAttenuation(), p == 0 ? L : p, n - k - 1);
                const double after = PlainTap(c.in, L, s.cutoff, n, conv.GetAttenuation(),
                                              mirror == 0 ? L : mirror, k);
                const double gotBefore = RowTap(f, p, k, false);
                const double gotAfter = RowTap(f, p, k, true);
                if (std::memcmp(&before, &gotBefore, sizeof before) != 0 ||
                    std::memcmp(&after, &gotAfter, sizeof after) != 0) {
                    ++wrong;
                    ADD_FAILURE() << "phase " << p << " tap " << k << ": " << gotBefore << " / " << gotAfter
                                  << ", expected " << before << " / " << after;
                }
            }
        }
        // The padding between rows stays zero.
        for (int p = 0; p < L; ++p)
            for (int k = 2 * n; k < f.rowStride; ++k) {
                const size_t at = static_cast<size_t>(p) * static_cast<size_t>(f.rowStride) + static_cast<size_t>(k);
                ASSERT_EQ(f.preciseRows ? f.preciseRows[at] : f.rows[at], 0.0) << p << " " << k;
            }
    }
}

// The window of KaiserWindow, in float, at each attenuation branch and for a length
// that is no multiple of the batch.
TEST(ResamplerDesign, KaiserWindowIsTheSeriesValueAtEveryIndex)
{
    for (float attenuation : {0.0f, 30.0f, 60.0f, 144.0f}) {
        for (int n : {1, 7, 1003}) {
            std::vector<float> w(static_cast<size_t>(n) + 1, -1.0f);
            KaiserWindow(w.data(), n, attenuation);
            const double a = attenuation;
            const double beta = a >= 50.0 ? 0.1102 * (a - 8.7)
                                : a > 21.0 ? 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0)
                                           : 0.0;
            for (int k = 0; k < n; ++k) {
                const double r = static_cast<double>(k + 1) / n;
                ASSERT_EQ(w[static_cast<size_t>(k)],
                          static_cast<float>(SeriesI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / SeriesI0(beta)))
                    << attenuation << " dB, " << n << " values, index " << k;
            }
            EXPECT_EQ(w[static_cast<size_t>(n)], -1.0f) << "written past the window";
        }
    }
}

// Every pair of the usual rates converts: at type 0 (what sound files use) and at type 4
// for 24-bit material, whose stop band and narrow transition make the longest filter of
// every pair.
TEST(ResamplerDesign, NoPairOfUsualRatesIsRefused)
{
    const int rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    for (int in : rates)
        for (int out : rates)
            for (const auto& [bits, type] : {std::pair{16, 0}, std::pair{24, 4}}) {
                CSampleRateConverter conv;
                EXPECT_EQ(conv.Setup(in, out, bits, 1, type, 64), 4096)
                    << in << " to " << out << ", " << bits << " bits, type " << type;
            }
}

} // namespace
