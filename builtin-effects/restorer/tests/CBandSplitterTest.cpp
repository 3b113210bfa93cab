/*
 * Checks that the splitter's two bands add back to the input one frame late, and that tones land
 * on the correct side of the cut. SplitTones builds the signal, runs it frame by frame and removes
 * the delay, so the test can compare bands and input index by index.
 */
#include "builtin-effects/restorer/CBandSplitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace builtin;

namespace {

constexpr double kSplitRate = 44100;
constexpr int32_t kSplitN = 1024;

struct TSplitRun {
    std::vector<double> input, low, high; // low and high aligned back by N
};

// Each tone is a sine starting at phase zero. The bands come back one frame shorter than the
// input: 12 frames give 11 * 1024 = 11264 samples.
TSplitRun SplitTones(std::initializer_list<std::pair<double, double>> tones, std::size_t frames)
{
    TSplitRun run;
    run.input.assign(frames * kSplitN, 0.0);
    for (std::size_t i = 0; i < run.input.size(); ++i)
        for (const auto& [freq, amp] : tones)
            run.input[i] += amp * std::sin(2 * M_PI * freq * double(i) / kSplitRate);
    CBandSplitter splitter;
    splitter.prepare(kSplitRate, kSplitN);
    for (std::size_t f = 0; f < frames; ++f) {
        splitter.split(run.input.data() + f * kSplitN);
        run.low.insert(run.low.end(), splitter.low(), splitter.low() + kSplitN);
        run.high.insert(run.high.end(), splitter.high(), splitter.high() + kSplitN);
    }
    // The first frame out holds only the splitter's delay; dropping it lines low[i] up with
    // input[i].
    run.low.erase(run.low.begin(), run.low.begin() + kSplitN);
    run.high.erase(run.high.begin(), run.high.begin() + kSplitN);
    return run;
}

double RmsOf(const std::vector<double>& a, std::size_t from, std::size_t to)
{
    double s = 0;
    for (std::size_t i = from; i < to; ++i)
        s += a[i] * a[i];
    return std::sqrt(s / double(to - from));
}

} // namespace

TEST(CBandSplitter, BandsAddBackToTheDelayedInputAndPartAt325Hz)
{
    // (N + 1) * 325 / (rate / 2) = 1025 * 325 / 22050 = 15.1: bins from 15 on fall away.
    CBandSplitter splitter;
    splitter.prepare(kSplitRate, kSplitN);
    EXPECT_EQ(splitter.cutBin(), 15);
    // Preparing the same object again has to replace the old cut. 13.9 giving 13 shows that the
    // bin is truncated, not rounded.
    splitter.prepare(96000, 2048);
    EXPECT_EQ(splitter.cutBin(), 13); // 2049 * 325 / 48000 = 13.9

    const TSplitRun both = SplitTones({{100, 0.4}, {5000, 0.3}}, 12);
    // Loops stop at the band length, since the input is one frame longer.
    const std::size_t last = both.low.size();
    for (std::size_t i = 0; i < last; ++i)
        ASSERT_NEAR(both.low[i] + both.high[i], both.input[i], 1e-12) << i;

    // Away from the start, a tone well below the cut-off stays in the low band and one
    // far above it goes to the high band.
    const std::size_t from = 2 * kSplitN;
    const TSplitRun hum = SplitTones({{100, 0.4}}, 12);
    const TSplitRun hiss = SplitTones({{5000, 0.3}}, 12);
    // A sine of amplitude A has an RMS of A / sqrt(2), so 0.4 gives about 0.283. Leakage of 0.01
    // is -40 dB, 1e-3 is -60 dB.
    const double humRms = 0.4 / std::sqrt(2.0), hissRms = 0.3 / std::sqrt(2.0);
    EXPECT_NEAR(RmsOf(hum.low, from, last), humRms, 0.01 * humRms);
    EXPECT_LT(RmsOf(hum.high, from, last), 0.01 * humRms);
    EXPECT_LT(RmsOf(hiss.low, from, last), 1e-3 * hissRms);
    EXPECT_NEAR(RmsOf(hiss.high, from, last), hissRms, 0.01 * hissRms);

    // After reset the splitter starts again from silence: the same frames give the
    // same bands.
    CBandSplitter again;
    again.prepare(kSplitRate, kSplitN);
    // Two frames leave history in the splitter that reset has to clear.
    again.split(hum.input.data());
    again.split(hum.input.data() + kSplitN);
    again.reset();
    std::vector<double> low;
    for (int f = 0; f < 3; ++f) {
        again.split(hum.input.data() + f * kSplitN);
        low.insert(low.end(), again.low(), again.low() + kSplitN);
    }
    // Here the delay was not removed, so sample i matches hum.low one frame earlier. Equality is
    // exact because both runs do the same arithmetic.
    for (std::size_t i = kSplitN; i < low.size(); ++i)
        ASSERT_EQ(low[i], hum.low[i - kSplitN]) << i;
}
