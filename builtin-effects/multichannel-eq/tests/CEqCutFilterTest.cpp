/*
 * Checks the cut filter from two sides: the designed coefficients through their transfer function,
 * and the running filter through samples and its coefficient ramp. Kind, rate, frequency and
 * switch are set before update(), after which the tests read target, current and rampCounter
 * directly.
 */
#include "builtin-effects/multichannel-eq/CEqCutFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace builtin;

namespace {

// Response of the whole cascade as the equaliser runs it (a low-cut doubles into
// stage 2 and once more at the end).
double CascadeMagnitude(const CEqCutFilter& f, double freq)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * freq / f.sampleRate);
    std::complex<double> h = 1.0;
    // The stages store halved coefficients, c[0..2] feeding forward and c[3..4] feeding back with
    // a plus sign; hence the factors of 2 and the minus signs below the line.
    for (const auto& c : f.target)
        h *= 2.0 * (c[0] + c[1] * z1 + c[2] * z1 * z1) / (1.0 - 2.0 * c[3] * z1 - 2.0 * c[4] * z1 * z1);
    return std::abs(f.kind == 0 ? 4.0 * h : h);
}

CEqCutFilter Designed(int kind, double freq, double rate, bool on = true)
{
    CEqCutFilter f;
    f.setKind(kind);
    f.setSampleRate(rate);
    f.frequency = freq;
    f.on = on;
    f.update();
    return f;
}

} // namespace

TEST(CEqCutFilter, ButterworthDesignsMeetTheirCornersAndPassbands)
{
    // -3.0103 dB is 20 log10(1/sqrt(2)). An octave below its corner a second-order Butterworth
    // leaves 1/sqrt(1 + 2^4) = 0.2425, or -12.3 dB. The last row is switched off through its
    // label, so 30 Hz must pass untouched.
    struct Case {
        const char* what;
        int kind;
        double corner, rate, probe, expectDb;
    } cases[] = {
        {"low-cut corner", 0, 80, 44100, 80, -3.0103},
        {"low-cut passband", 0, 80, 44100, 10000, 0},
        {"low-cut octave below", 0, 80, 44100, 40, -12.3},
        {"high-cut corner", 1, 10000, 96000, 10000, -3.0103},
        {"high-cut passband", 1, 10000, 96000, 100, 0},
        {"LFE low-pass corner", 1, 100, 44100, 100, -3.0103},
        {"flat low-cut", 0, 80, 44100, 30, 0},
    };
    for (const Case& c : cases) {
        const CEqCutFilter f = Designed(c.kind, c.corner, c.rate, std::string(c.what) != "flat low-cut");
        EXPECT_NEAR(20 * std::log10(CascadeMagnitude(f, c.probe)), c.expectDb, 0.1) << c.what;
    }
    // A corner above the rate's edge is designed just below it, never unstable.
    const CEqCutFilter high = Designed(1, 30000, 44100);
    // The 30000 Hz request has to land on 0.45 * 44100 = 19845 Hz, below half the rate.
    EXPECT_NEAR(20 * std::log10(CascadeMagnitude(high, 0.45 * 44100)), -3.0103, 0.1);
}

TEST(CEqCutFilter, LowPassStepSettlesAtUnity)
{
    CEqCutFilter f = Designed(1, 100, 44100);
    f.snapToTargets();
    double y = 0;
    for (int i = 0; i < 44100; ++i)
        y = f.processSample(1.0);
    EXPECT_NEAR(y, 1.0, 1e-9);
}

TEST(CEqCutFilter, RampIsStraightAndEndsOnTheTargets)
{
    struct Case {
        double rate;
        int ramp;
    } cases[] = {{44100, 512}, {50000, 512}, {96000, 1024}, {192000, 2048}, {22050, 256}};
    for (const Case& c : cases) {
        CEqCutFilter f = Designed(1, 1000, c.rate);
        EXPECT_EQ(f.rampCounter, c.ramp) << c.rate;
        const double start = f.current[0][0], end = f.target[0][0];
        f.glide();
        EXPECT_NEAR(f.current[0][0] - start, (end - start) / c.ramp, 1e-15) << c.rate;
        for (int i = 1; i < c.ramp; ++i)
            f.glide();
        // Exact equality: the last step must land on the targets themselves, without the rounding
        // left by adding up hundreds of increments.
        EXPECT_EQ(f.current, f.target) << c.rate;
        EXPECT_EQ(f.rampCounter, 0);
    }
    // Switched off mid-signal it keeps filtering while ramping back, then idles.
    CEqCutFilter f = Designed(1, 1000, 44100);
    f.snapToTargets();
    f.on = false;
    f.update();
    EXPECT_TRUE(f.active());
    for (int i = 0; i < 512; ++i)
        (void)f.processSample(0.1);
    EXPECT_FALSE(f.active());
    // Once the ramp has run out the sample must come back bit for bit.
    EXPECT_EQ(f.processSample(0.3), 0.3);
}
