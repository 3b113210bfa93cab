// The multi fader: per-channel gains, the stereo arrangement and display texts.
#include "plugins/common/BwFaderLaw.h"
#include "plugins/multifader/MultiFaderEffect.h"
#include "plugins/tests/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace plugins::test {
namespace {

using P = MultiFaderProcessor;

// Every case sends 1.0 into one channel and checks all six outputs, so a gain applied to the wrong
// channel and leakage into a neighbour both fail. A new instance per case keeps the other five
// faders at their defaults.
TEST(MultiFader, EachChannelFollowsItsOwnFader)
{
    struct Case { const char* what; VstInt32 param; float value; int channel; double gain; };
    // Gains are linear: +10 dB is 10^(10/20) = 3.1622777 and -90 dB is 10^(-90/20), about 3.16e-5.
    // That is well above the 2e-6 tolerance, so a bottom position that muted the channel would
    // fail.
    const Case cases[] = {
        {"defaults pass at unity", P::kGainL, 0.7596154f, 0, 1.0},
        {"top is +10 dB", P::kGainR, 1.0f, 1, 3.1622777},
        {"bottom is -90 dB, not silence", P::kGainC, 0.0f, 2, std::pow(10.0, -4.5)},
        {"LFE from its own fader", P::kGainLfe, 0.5f, 3, FaderGain(BwFaderLaw(0.5f, FaderScale::MultiFader))},
        {"LS", P::kGainLS, 0.9278846f, 4, FaderGain(BwFaderLaw(0.9278846f, FaderScale::MultiFader))},
        {"editor-only parameter changes nothing", P::kHoldMode, 1.0f, 5, 1.0},
    };
    for (const Case& c : cases) {
        PluginHost host("QVLDMultiFader");
        ASSERT_NE(host.effect(), nullptr);
        host.setParameter(c.param, c.value);
        host.dispatch(effSetSampleRate, 0, 0, nullptr, 8000.0f);
        // At 8000 Hz these frames span three seconds, long enough for the gain to arrive before
        // the single-frame measurement.
        host.settle(24000);
        const std::vector<float> out = host.response(c.channel);
        for (int k = 0; k < 6; ++k)
            EXPECT_NEAR(out[size_t(k)], k == c.channel ? c.gain : 0.0, 2e-6) << c.what << " output " << k;
    }
}

TEST(MultiFader, StereoArrangementLeavesChannelsTwoToFiveAlone)
{
    PluginHost host("QVLDMultiFader");
    ASSERT_NE(host.effect(), nullptr);
    ASSERT_TRUE(host.setArrangement(kSpeakerArrStereo, 2, kSpeakerArrStereo, 2));
    // NaN spreads through any arithmetic and fails both comparisons below, so outputs 0 and 1
    // cannot have mixed in channels 2 to 5.
    Buffers in(6, 128, std::numeric_limits<float>::quiet_NaN());
    in.data[0].assign(128, 0.5f);
    in.data[1].assign(128, 0.25f);
    Buffers out(6, 128, 7.0f);
    host.processReplacing(in, out);
    // The last frame must lie strictly between 0 and the input, which shows a gain still rising
    // towards unity after 128 frames.
    EXPECT_GT(out.data[0][127], 0.0f);
    EXPECT_LT(out.data[0][127], 0.5f);
    for (size_t c = 2; c < 6; ++c)
        EXPECT_EQ(out.data[c][0], 7.0f) << c;
}

TEST(MultiFader, DisplayTexts)
{
    struct Case { VstInt32 index; float value; const char* text; };
    // The bottom position reads "--" although it still passes -90 dB, and 0.7586, just under the
    // unity position, must round to "0.0" without a minus sign.
    const Case cases[] = {
        {P::kGainL, 0.7596154f, "0.0"}, {P::kGainR, 1.0f, "10.0"}, {P::kGainC, 0.0f, "--"},
        {P::kGainLfe, 0.8557692f, "4.0"}, {P::kGainLS, 0.5f, "-11.0"}, {P::kGainRS, 0.7586f, "0.0"},
        {P::kHoldReset, 1.0f, "untouched"}, {P::kGang, 1.0f, "untouched"},
    };
    PluginHost host("QVLDMultiFader");
    ASSERT_NE(host.effect(), nullptr);
    for (const Case& c : cases) {
        host.setParameter(c.index, c.value);
        // Refilled for each case, so a parameter that writes no display text leaves the marker in
        // place.
        char text[64] = "untouched";
        host.dispatch(effGetParamDisplay, c.index, 0, text);
        EXPECT_STREQ(text, c.text) << c.index << " " << c.value;
    }
    EXPECT_EQ(host.text(effGetParamName, P::kGainLfe), "Gain LFE");
}

// -9 dB through +10 dB passes full scale; the over rises on the third sample.
TEST(MultiFader, HotChannelRaisesItsOver)
{
    auto effect = std::make_unique<MultiFaderEffect>(nullptr);
    effect->setParameter(P::kGainRS, 1.0f);
    effect->setSampleRate(8000.0f);
    Buffers silence(6, 24000);
    Buffers out(6, 24000);
    effect->processReplacing(silence.get(), out.get(), 24000);
    // -9 dB is about 0.355; times 3.162 at the top of the fader it gives about 1.122.
    const float hot = FaderGain(-9.0f);
    for (int n = 1; n <= 3; ++n) {
        // One-frame calls let the flag be read after each sample, and they require the count of
        // hot samples to survive from one call to the next.
        Buffers in(6, 1);
        in.data[5][0] = hot;
        Buffers o(6, 1);
        effect->processReplacing(in.get(), o.get(), 1);
        EXPECT_GT(o.data[5][0], 1.0f);
        EXPECT_EQ(effect->isChannelOver(5), n == 3) << n;
    }
    EXPECT_FALSE(effect->isChannelOver(4));
}

} // namespace
} // namespace plugins::test
