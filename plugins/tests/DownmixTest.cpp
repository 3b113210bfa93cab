// The downmix: fold-down matrix, polarity switches, display texts, and agreement
// with sox's remix.
#include "plugins/common/BwFaderLaw.h"
#include "plugins/downmix/DownmixEffect.h"
#include "plugins/tests/PluginHost.h"
#include "plugins/tests/SoxSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace plugins::test {
namespace {

using P = DownmixProcessor;
const double kMinus3 = FaderGain(-3.0f);  // 0.7079
const double kMinus10 = FaderGain(-10.0f);
const double kFloor = FaderGain(-90.0f);  // 10^-4.5

// Each case measures the settled gain from one input channel to both outputs on a fresh effect, so
// parameters not listed keep their defaults. A negative expectation means the path is inverted in
// polarity.
TEST(Downmix, FoldsFiveOneToStereo)
{
    struct Case {
        const char* what;
        std::vector<std::pair<VstInt32, float>> params;
        int input;
        double left, right;
    };
    // The bottom of a fader is -90 dB, not silence, so LS still reaches the right output at about
    // 0.0000316. An invert switch turns at 1.0; 0.999 leaves the path positive. With Output at -10
    // dB, C arrives at 0.7079 * 0.3162 = 0.2239.
    const Case cases[] = {
        {"L", {}, 0, 1, 0},
        {"R", {}, 1, 0, 1},
        {"C", {}, 2, kMinus3, kMinus3},
        {"LFE at the bottom", {}, 3, kFloor, kFloor},
        {"LS", {}, 4, kMinus3, kFloor},
        {"RS", {}, 5, kFloor, kMinus3},
        {"LS-L inverted", {{P::kLsLInv, 1.0f}}, 4, -kMinus3, kFloor},
        {"LS-L nearly inverted", {{P::kLsLInv, 0.999f}}, 4, kMinus3, kFloor},
        {"LS-R inverted", {{P::kLsR, 1.0f}, {P::kLsRInv, 1.0f}}, 4, kMinus3, -1},
        {"RS-L inverted", {{P::kRsL, 1.0f}, {P::kRsLInv, 1.0f}}, 5, -1, kMinus3},
        {"RS-R inverted", {{P::kRsRInv, 1.0f}}, 5, kFloor, -kMinus3},
        {"Output at -10 dB", {{P::kOutput, 0.7596154f}}, 2, kMinus3 * kMinus10, kMinus3 * kMinus10},
        {"LFE up full", {{P::kLfeLR, 1.0f}}, 3, 1, 1},
        {"Help changes nothing", {{P::kHelp, 1.0f}}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        PluginHost host("QVLDDownmix");
        ASSERT_NE(host.effect(), nullptr);
        for (auto [index, value] : c.params)
            host.setParameter(index, value);
        // 24000 frames at 8000 Hz are three seconds, time for the gains to reach their targets
        // before the response is read.
        host.dispatch(effSetSampleRate, 0, 0, nullptr, 8000.0f);
        host.settle(24000);
        const std::vector<float> out = host.response(c.input);
        // The tolerance lies well below the floor gain of about 3.2e-5, so a path that went fully
        // silent would fail the rows that expect the floor.
        EXPECT_NEAR(out[0], c.left, 1e-6) << c.what;
        EXPECT_NEAR(out[1], c.right, 1e-6) << c.what;
    }
}

TEST(Downmix, DisplayTexts)
{
    struct Case { VstInt32 index; float value; const char* text; };
    // A fader at 0.0 shows dashes although its gain is still -90 dB, and 0.999 already reads 0.0
    // at one decimal.
    const Case cases[] = {
        {P::kLsL, 0.0f, "--"}, {P::kLsL, 1.0f, "0.0"}, {P::kCLR, 0.9278846f, "-3.0"},
        {P::kOutput, 0.7596154f, "-10.0"}, {P::kRsR, 0.5f, "-21.0"}, {P::kLfeLR, 0.999f, "0.0"},
        {P::kHelp, 0.0f, "--"}, {P::kLsLInv, 1.0f, "ON"}, {P::kLsLInv, 0.999f, "OFF"}, {P::kRsRInv, 0.0f, "OFF"},
    };
    PluginHost host("QVLDDownmix");
    ASSERT_NE(host.effect(), nullptr);
    for (const Case& c : cases) {
        host.setParameter(c.index, c.value);
        EXPECT_EQ(host.text(effGetParamDisplay, c.index), c.text) << c.index << " " << c.value;
    }
    EXPECT_EQ(host.text(effGetParamLabel, P::kOutput), "dB");
    EXPECT_EQ(host.text(effGetParamLabel, P::kCLR), "");
    EXPECT_EQ(host.text(effGetParamName, P::kRsLInv), "RS-L Inv");
}

// The left output counts as full scale at 1.0; three such samples raise its over.
TEST(Downmix, LeftOutputOverAfterThreeFullScaleSamples)
{
    auto effect = std::make_unique<DownmixEffect>(nullptr);
    effect->setSampleRate(8000.0f);
    // Silence lets the gains settle without adding full-scale samples, so the loud samples below
    // are the first to count.
    Buffers silence(6, 24000);
    Buffers out(2, 24000);
    effect->processReplacing(silence.get(), out.get(), 24000);
    // Blocks of one frame show that full-scale samples are counted across calls: after one and
    // after two the over is still off, and the third block raises it.
    for (int n : {1, 2}) {
        Buffers in(6, 1);
        in.data[0][0] = 1.0f;
        Buffers o(2, 1);
        effect->processReplacing(in.get(), o.get(), 1);
        EXPECT_EQ(o.data[0][0], 1.0f);
        EXPECT_FALSE(effect->isChannelOver(0)) << n;
    }
    Buffers in(6, 1);
    in.data[0][0] = 1.0f;
    Buffers o(2, 1);
    effect->processReplacing(in.get(), o.get(), 1);
    EXPECT_TRUE(effect->isChannelOver(0));
    EXPECT_FALSE(effect->isChannelOver(1));
    EXPECT_EQ(effect->takeChannelPeak(0), 1.0f);
}

// sox's remix of the same input with the same gains agrees within 1e-6.
TEST(Downmix, AgreesWithSoxRemix)
{
    if (FindSox().empty())
        GTEST_SKIP() << "sox is not installed";
    const int rate = 48000;
    const int frames = 2400;
    // Six tones from 110 to 595 Hz, so that swapped channels show up. Each output sums five of
    // them with gains up to 1, which stays under 5 * 0.15 = 0.75.
    std::vector<std::vector<float>> input(6, std::vector<float>(frames));
    for (int c = 0; c < 6; ++c)
        for (int n = 0; n < frames; ++n)
            input[size_t(c)][size_t(n)] = static_cast<float>(0.15 * std::sin(2 * 3.141592653589793 * (110 + 97 * c) * n / rate));
    const auto folder = TempFolder("downmix-sox");
    ASSERT_TRUE(WriteFloatWave(folder / "in.wav", input, rate));

    PluginHost host("QVLDDownmix");
    ASSERT_NE(host.effect(), nullptr);
    host.setParameter(P::kRsL, 0.75f);
    host.setParameter(P::kRsLInv, 1.0f);
    host.setParameter(P::kLfeLR, 0.6f);
    host.dispatch(effSetSampleRate, 0, 0, nullptr, float(rate));
    host.settle(rate * 3);
    Buffers in(6, frames);
    in.data = input;
    for (int c = 0; c < 6; ++c)
        in.pointers[size_t(c)] = in.data[size_t(c)].data();
    Buffers out(2, frames);
    host.processReplacing(in, out);

    // Turns a fader value into dB, then into a factor for sox. Six decimals put a gain off by at
    // most 5e-7, and the 0.15 amplitude shrinks that further below the 1e-6 limit.
    auto g = [](float v) { return std::to_string(FaderGain(BwFaderLaw(v, FaderScale::Downmix))); };
    // sox numbers channels from 1, so 6 is RS; its minus sign matches kRsLInv set above.
    const std::string left = "1v1,3v" + g(0.9278846f) + ",4v" + g(0.6f) + ",5v" + g(0.9278846f) + ",6v-" + g(0.75f);
    const std::string right = "2v1,3v" + g(0.9278846f) + ",4v" + g(0.6f) + ",5v" + g(0.0f) + ",6v" + g(0.9278846f);
    // With -m, remix takes the factors as given and adds no scaling of its own; 32-bit float
    // output avoids rounding to an integer format.
    ASSERT_TRUE(RunSox({(folder / "in.wav").string(), "-e", "floating-point", "-b", "32",
                        (folder / "out.wav").string(), "remix", "-m", left, right}));
    std::vector<std::vector<float>> reference;
    ASSERT_TRUE(ReadFloatWave(folder / "out.wav", reference));
    ASSERT_EQ(reference.size(), 2u);
    ASSERT_EQ(reference[0].size(), size_t(frames));
    for (size_t c = 0; c < 2; ++c) {
        double worst = 0.0;
        for (size_t n = 0; n < size_t(frames); ++n)
            worst = std::max(worst, std::abs(double(out.data[c][n]) - reference[c][n]));
        EXPECT_LT(worst, 1e-6) << "channel " << c;
    }
}

} // namespace
} // namespace plugins::test
