/*
 * Tests the three restorer modules on synthetic signals, plus the Toeplitz solver and the delay
 * ring. Prepare sets a module up in the order it needs, RunModule feeds it whole frames and
 * removes its delay, and RmsDiff measures what is left against a known reference. The measuring
 * windows skip the first frames, where a module is still settling, and end before the shortened
 * output does.
 */
#include "builtin-effects/restorer/CDeclicker.h"
#include "builtin-effects/restorer/CDehisser.h"
#include "builtin-effects/restorer/CDehummer.h"
#include "builtin-effects/restorer/CDoubleRing.h"
#include "builtin-effects/restorer/CLevinsonSolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace builtin;

namespace {

constexpr double kRate = 44100;
constexpr int32_t kN = 1024;

// Runs a module over a mono signal (both channels carry it) frame by frame and
// returns channel 0's output, aligned back by the module's delay.
std::vector<double> RunModule(CRestorerModule& m, const std::vector<double>& x)
{
    std::vector<double> out;
    // A trailing part shorter than a frame is not processed.
    for (std::size_t f = 0; f + kN <= x.size(); f += kN) {
        const double* frames[2] = {x.data() + f, x.data() + f};
        m.process(frames);
        out.insert(out.end(), m.output(0), m.output(0) + kN);
    }
    // The result ends delay() samples before the input, so callers must keep their window inside
    // it: 40 frames with a delay of 1024 leave 39.
    out.erase(out.begin(), out.begin() + m.delay());
    return out;
}

// RMS of (a - b) over [from, to) relative to nothing (absolute).
double RmsDiff(const std::vector<double>& a, const std::vector<double>& b, std::size_t from, std::size_t to)
{
    // The window must not be empty, and both signals must reach to.
    double s = 0;
    for (std::size_t i = from; i < to; ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s / double(to - from));
}

double Rms(const std::vector<double>& a, std::size_t from, std::size_t to)
{
    const std::vector<double> zero(a.size(), 0.0);
    return RmsDiff(a, zero, from, to);
}

std::vector<double> Tones(std::size_t n, std::initializer_list<std::pair<double, double>> parts)
{
    std::vector<double> x(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& [freq, amp] : parts)
            x[i] += amp * std::sin(2 * M_PI * freq * double(i) / kRate);
    return x;
}

// initialise sizes the states for the largest rate and frame before prepare picks the actual ones.
// A pre factor of 0.0078125 is below 0.5 and makes the module work; 1.0 leaves it only delaying.
template <class Module>
void Prepare(Module& m, bool work, double threshold)
{
    m.initialise(2, 192000, 4096);
    m.prepare(kRate, kN);
    m.setChannelsInUse(2);
    m.setPre(work ? 0.0078125 : 1.0);
    m.setThreshold(threshold);
}

} // namespace

TEST(CRestorerModules, WithPreOffEveryModulePassesTheSignalDelayed)
{
    const auto x = Tones(20 * kN, {{440, 0.3}, {97, 0.2}, {5000, 0.05}});
    CDeclicker declick;
    CDehummer dehum;
    CDehisser dehiss;
    CRestorerModule* modules[] = {&declick, &dehum, &dehiss};
    for (CRestorerModule* m : modules) {
        Prepare(*m, false, 0.5);
        const auto y = RunModule(*m, x);
        // The error may be at most 0.1 % of the signal's RMS, so a delay off by even a few samples
        // would fail.
        EXPECT_LT(RmsDiff(y, x, 4 * kN, 16 * kN), 1e-3 * Rms(x, 4 * kN, 16 * kN)) << m->delay();
        EXPECT_LT(m->activity(), 1.0);
    }
    EXPECT_EQ(declick.delay(), 130);
    EXPECT_EQ(dehum.delay(), kN);
}

TEST(CRestorerModules, ThresholdsAndPeriodsFollowTheirRules)
{
    CDehisser dehiss;
    CDeclicker declick;
    struct Case {
        // theta is 10^(-8 * (1 - v)) and factor is 3 + 47 * (1 - v)^2. For v = 0.5 that is 1e-4
        // and 3 + 47 * 0.25 = 14.75.
        double v, theta, factor;
    } cases[] = {{0.0, 1e-8, 50}, {0.5, 1e-4, 14.75}, {1.0, 1.0, 3}};
    for (const Case& c : cases) {
        dehiss.setThreshold(c.v);
        declick.setThreshold(c.v);
        // Compared as a ratio because theta spans eight decades; an absolute tolerance of 1e-9
        // would be a tenth of the smallest one.
        EXPECT_NEAR(dehiss.powerThreshold() / c.theta, 1.0, 1e-9) << c.v;
        EXPECT_DOUBLE_EQ(declick.detectionFactor(), c.factor) << c.v;
    }
    struct Mains {
        double rate, mains;
        // mains 1.0 stands for 60 Hz and 0.0 for 50 Hz. The period is one mains cycle, 48000 / 60
        // = 800 or 44100 / 50 = 882, and the ramp is 2 ms: 44100 * 0.002 = 88.2, cut to 88.
        int32_t period, ramp;
    } mains[] = {{48000, 1.0, 800, 96}, {44100, 0.0, 882, 88}, {192000, 1.0, 3200, 384}};
    for (const Mains& m : mains) {
        CDehummer dehum;
        dehum.initialise(2, 192000, 4096);
        dehum.setMains(m.mains);
        dehum.prepare(m.rate, 1024);
        EXPECT_EQ(dehum.period(), m.period) << m.rate;
        EXPECT_EQ(dehum.rampLength(), m.ramp) << m.rate;
    }
}

TEST(CRestorerModules, DehisserLowersHissAndKeepsCleanTones)
{
    // The fixed seed gives the same noise on each run with a given library.
    std::mt19937 gen(3);
    std::normal_distribution<double> noise(0.0, 0.003);
    std::vector<double> hiss(40 * kN);
    for (double& v : hiss)
        v = noise(gen);
    CDehisser dehiss;
    Prepare(dehiss, true, 0.5);
    const auto quiet = RunModule(dehiss, hiss);
    const double reductionDb = 20 * std::log10(Rms(quiet, 8 * kN, 36 * kN) / Rms(hiss, 8 * kN, 36 * kN));
    // -15 dB means that less than about 18 % of the hiss amplitude may remain.
    EXPECT_LT(reductionDb, -15.0);
    EXPECT_GT(dehiss.activity(), 0.0);

    const auto clean = Tones(40 * kN, {{440, 0.4}, {3100, 0.2}});
    // A new instance, so that nothing learnt from the noise affects the tone run.
    CDehisser fresh;
    Prepare(fresh, true, 0.5);
    const auto y = RunModule(fresh, clean);
    EXPECT_LT(RmsDiff(y, clean, 8 * kN, 36 * kN), 0.01 * Rms(clean, 8 * kN, 36 * kN));
}

TEST(CRestorerModules, DehummerRemovesMainsHumAndKeepsTonesBetweenHarmonics)
{
    for (double mains : {50.0, 60.0}) {
        // 8.5 times the mains lies midway between two harmonics, 425 Hz for 50 and 510 Hz for 60,
        // and 1990 Hz is a multiple of neither. Removing the hum should therefore spare both
        // tones.
        const auto music = Tones(60 * kN, {{mains * 8.5, 0.3}, {1990, 0.1}});
        auto hummed = music;
        const auto hum = Tones(60 * kN, {{mains, 0.05}, {3 * mains, 0.03}, {5 * mains, 0.02}});
        for (std::size_t i = 0; i < hummed.size(); ++i)
            hummed[i] += hum[i];
        CDehummer dehum;
        Prepare(dehum, true, 1.0);
        dehum.setMains(mains == 60.0 ? 1.0 : 0.0);
        const auto y = RunModule(dehum, hummed);
        const double before = RmsDiff(hummed, music, 20 * kN, 56 * kN);
        // Measured against the music alone, so leftover hum and damage to the music both count.
        // -20 dB allows a tenth of the original hum, about 0.0044 of 0.044 RMS.
        const double after = RmsDiff(y, music, 20 * kN, 56 * kN);
        EXPECT_LT(20 * std::log10(after / before), -20.0) << mains;
    }
}

TEST(CRestorerModules, DeclickerRepairsClicksAndLeavesCleanAudio)
{
    const auto clean = Tones(40 * kN, {{440, 0.3}, {1234, 0.1}});
    auto clicked = clean;
    // Each click is a jump up and a jump down on neighbouring samples. The spacing of 2500 is no
    // multiple of the frame, so clicks hit different frame positions: 3000 is sample 952 of its
    // frame, 5500 is sample 380.
    for (std::size_t i = 3000; i < clicked.size(); i += 2500) {
        clicked[i] += 0.6;
        clicked[i + 1] -= 0.4;
    }
    CDeclicker declick;
    Prepare(declick, true, 0.5);
    const auto y = RunModule(declick, clicked);
    const double before = RmsDiff(clicked, clean, 4 * kN, 36 * kN);
    const double after = RmsDiff(y, clean, 4 * kN, 36 * kN);
    EXPECT_LT(20 * std::log10(after / before), -20.0);

    // The same threshold must also leave click-free audio nearly unchanged, which catches false
    // detections.
    CDeclicker fresh;
    Prepare(fresh, true, 0.5);
    const auto untouched = RunModule(fresh, clean);
    EXPECT_LT(RmsDiff(untouched, clean, 4 * kN, 36 * kN), 1e-3 * Rms(clean, 4 * kN, 36 * kN));
}

TEST(CRestorerModules, ToeplitzSolveAndDelayLineWrap)
{
    CLevinsonSolver solver;
    solver.prepare(8);
    // r is the first row of a symmetric matrix whose element (i, j) is r[|i - j|]. Multiplying x
    // back must reproduce y.
    const double r[5] = {4.0, 1.5, 0.7, 0.2, 0.1};
    const double y[5] = {1, -2, 0.5, 3, 0};
    double x[5];
    ASSERT_TRUE(solver.solveToeplitz(r, y, x, 5));
    for (int i = 0; i < 5; ++i) {
        double s = 0;
        for (int j = 0; j < 5; ++j)
            s += r[std::abs(i - j)] * x[j];
        EXPECT_NEAR(s, y[i], 1e-12) << i;
    }
    CDoubleRing ring;
    ring.resize(4);
    const double values[6] = {1, 2, 3, 4, 5, 6};
    ring.push(values, 6);
    double out[3];
    // Reading starts 3 samples back and runs oldest first, giving 4, 5, 6; the values 1 and 2 no
    // longer fit in a ring of 4.
    ring.read(3, out, 3); // crosses the buffer start
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[2], 6);
}
