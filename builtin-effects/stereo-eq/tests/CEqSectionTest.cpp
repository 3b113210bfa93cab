/*
 * Checks the section's designs against gains known from theory, its poles at a low rate, and the
 * glide against a scalar copy of its rule. Design tests read the target array directly, while the
 * glide tests step the current array. Each test calls setType before assigning a frequency,
 * because setType installs its own.
 */
#include "builtin-effects/stereo-eq/CEqSection.h"
#include "builtin-effects/stereo-eq/tests/EqResponse.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

using namespace builtin;
using builtin::test::Db;
using builtin::test::SectionMagnitude;

namespace {
// The inverse of the flat section's level, doubling included: type 2 gives 1 / (2 * 0.0390625) =
// 12.8 and type 6 gives 1 / (2 * 0.1) = 5. It has to follow any change to NumeratorFactor.
double MakeUp(int type)
{
    switch (type) {
    case 1: case 4: return 1.414213562;
    case 2: return 12.8;
    case 6: return 5.0;
    default: return 4.0;
    }
}
} // namespace

TEST(CEqSection, DesignsMeetTheirAnalyticTargets)
{
    const double fs = 44100;
    // Peaks are probed at their centre, where the gain is exact for any Q, and shelves at DC and
    // half the rate, where they reach their full gain or unity. Rows with the band out expect 0 dB
    // although a gain of 12 is set, even with the shelf flag on.
    struct Case {
        const char* what;
        int type;
        bool in, shelf;
        double f, gain, q;
        double probe;   // frequency where the target holds
        double expectDb;
    } cases[] = {
        {"mid peak boost at centre", 5, true, false, 1000, 12, 1.0, 1000, 12},
        {"mid peak cut at centre", 5, true, false, 1000, -9, 2.0, 1000, -9},
        {"mid peak far away", 5, true, false, 1000, 12, 2.0, 20, 0},
        {"low peak", 1, true, false, 200, 6, 1.5, 200, 6},
        {"high peak", 2, true, false, 8000, -6, 1.0, 8000, -6},
        {"low-mid peak", 4, true, false, 300, 4.5, 1.0, 300, 4.5},
        {"high-mid peak", 6, true, false, 5000, -3, 1.0, 5000, -3},
        {"low shelf boost at DC", 1, true, true, 200, 6, 0.5, 0, 6},
        {"low shelf at Nyquist", 1, true, true, 200, 6, 0.5, fs / 2, 0},
        {"low shelf cut at DC", 1, true, true, 200, -10, 0.5, 0, -10},
        {"high shelf cut at Nyquist", 2, true, true, 5000, -6, 0.5, fs / 2, -6},
        {"high shelf boost at Nyquist", 2, true, true, 5000, 8, 0.5, fs / 2, 8},
        {"high shelf at DC", 2, true, true, 5000, 8, 0.5, 0, 0},
        {"low out", 1, false, false, 200, 12, 1, 200, 0},
        {"high out", 2, false, true, 8000, 12, 1, 3000, 0},
        {"low-mid out", 4, false, false, 300, 12, 1, 300, 0},
        {"high-mid out", 6, false, false, 5000, 12, 1, 5000, 0},
        {"mid out", 5, false, false, 1000, 12, 1, 1000, 0},
    };
    for (const Case& c : cases) {
        CEqSection s;
        s.setSampleRate(fs, 256);
        s.setType(c.type);
        s.in = c.in;
        s.mode = c.shelf;
        s.frequency = c.f;
        s.gain = c.gain;
        s.q = c.q;
        s.update();
        EXPECT_NEAR(Db(SectionMagnitude(s.target, c.probe, fs) * MakeUp(c.type)), c.expectDb, 0.05) << c.what;
    }
}

// The stored 20000 Hz must be designed at 9922.5, which is 0.45 of the rate. Unlimited, the
// tangent would be about -0.30 and the shelf's damping term would change sign.
TEST(CEqSection, DesignsAboveTheRateEdgeStayStable)
{
    CEqSection s;
    s.setSampleRate(22050, 125);
    s.setType(2);
    s.in = true;
    s.frequency = 20000; // above half the rate
    s.gain = 12;
    s.q = 0.5;
    for (bool shelf : {false, true}) {
        s.mode = shelf;
        // The stored feedback terms are negated and halved, so multiplying by -2 recovers the
        // ordinary a1 and a2.
        s.update();
        // Poles of 1 - 2 a1 z^-1 - 2 a2 z^-2 lie inside the unit circle.
        const double p = -2.0 * s.target[3], r = -2.0 * s.target[4];
        // A complex root covers both real and conjugate pole pairs; a real square root would give
        // NaN for the latter.
        const std::complex<double> disc = std::sqrt(std::complex<double>(p * p - 4.0 * r));
        EXPECT_LT(std::abs((-p + disc) / 2.0), 1.0) << shelf;
        EXPECT_LT(std::abs((-p - disc) / 2.0), 1.0) << shelf;
        for (double c : s.target)
            EXPECT_TRUE(std::isfinite(c));
    }
}

TEST(CEqSection, GlideMovesCurrentTowardTargetsAndCountsDownOnlyWhenAsked)
{
    CEqSection s;
    s.setSampleRate(44100, 256);
    s.setType(5);
    s.in = true;
    s.frequency = 1000;
    s.gain = 12;
    s.q = 1;
    s.update();
    const double start = s.current[0];
    s.glide(false);
    // One step covers 1/256 of the distance; the tolerance leaves room for the tiny alternating
    // offset.
    EXPECT_NEAR(s.current[0] - start, (s.target[0] - start) / 256.0, 1e-15);
    EXPECT_EQ(s.rampCounter, 256);
    s.glide(true);
    EXPECT_EQ(s.rampCounter, 255);
    // After 20000 steps the remaining distance is about (255/256)^20000, far below the tolerance,
    // and the counter must have stopped at 0 instead of going negative.
    for (int i = 0; i < 20000; ++i)
        s.glide(true);
    EXPECT_EQ(s.rampCounter, 0);
    EXPECT_NEAR(s.current[0], s.target[0], 1e-12);
}

// The glide moves its coefficients in vector lanes; each step must give the same bits
// as the plain per-coefficient rule, through redesigns mid-glide and a snap.
TEST(CEqSection, GlideMatchesThePlainRuleBitForBit)
{
    CEqSection s;
    s.setSampleRate(96000, 1024);
    s.setType(5);
    s.in = true;
    s.frequency = 1000;
    s.gain = 9;
    s.q = 1.5;
    s.update();
    std::array<double, 5> expect = s.current;
    // Mirrors the section's private offset, which starts at this value and changes sign after each
    // step.
    double offset = 1e-20;
    const double step = 1.0 / 1024.0;
    double state[2] = {};
    for (int i = 0; i < 6000; ++i) {
        // By these steps the glide still has a noticeable way to go: after 1500 steps of 1/1024
        // about 23 percent of the distance remains.
        if (i == 1500 || i == 4000) {
            s.frequency = i == 1500 ? 4500 : 180;
            s.gain = i == 1500 ? -12 : 6;
            s.update();
        }
        if (i == 5000) {
            // The snap replaces only the coefficients, so the filter state and the offset's sign
            // carry on in the mirror too.
            s.snapToTargets();
            expect = s.current;
        }
        const double x = 0.4 * std::sin(0.013 * i) + 0.1 * std::sin(0.71 * i);
        const double v = s.process(x, 0);
        // The operations keep the order used in process(), because regrouping the sums could
        // change the last bit and fail the exact comparison.
        const double w = 2.0 * (expect[0] * x + state[0]);
        state[0] = expect[1] * x + state[1] + expect[3] * w;
        state[1] = expect[2] * x + expect[4] * w;
        ASSERT_EQ(v, w) << i;
        s.glide(true);
        for (std::size_t k = 0; k < 5; ++k)
            expect[k] += (s.target[k] + offset - expect[k]) * step;
        offset = -offset;
        for (std::size_t k = 0; k < 5; ++k)
            ASSERT_EQ(s.current[k], expect[k]) << i << " " << k;
    }
}
