/*
 * Checks the effect through its plug-in calls and the curve alone on a bare TInflatorShaper. The
 * cases on the whole effect build it on a fake host, set parameters, call resume where the glide
 * is to be skipped, and run the buffers of Stereo through it. shaper() then shows targets and
 * currents, while the Read calls return the meters.
 */
#include "builtin-effects/inflator/CInflatorEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace builtin;

namespace {

// The nonzero version is what lets InflatorMain go on; other queries get 0.
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}
VstIntPtr SilentHost(AEffect*, VstInt32, VstInt32, VstIntPtr, void*, float) { return 0; }

// The pointer arrays refer to this object's own vectors, so a copy would still point at the
// original's buffers.
struct Stereo {
    std::vector<float> l, r, ol, or_;
    float* in[2];
    float* out[2];
    explicit Stereo(std::size_t n, float value = 0.0f) : l(n, value), r(n, value), ol(n), or_(n)
    {
        in[0] = l.data();
        in[1] = r.data();
        out[0] = ol.data();
        out[1] = or_.data();
    }
};

} // namespace

TEST(CInflatorEffect, ParametersBecomeTheirRoundedTargets)
{
    // Each row names a shaper field by member pointer and gets a new effect, so no row depends on
    // another. Rounding inside the effect removes the float error of values such as 0.3f, which
    // makes the 1e-12 tolerance reachable.
    struct Case {
        VstInt32 index;
        float value;
        double TInflatorShaper::*field;
        double expected;
    } cases[] = {
        // -0.6 dB rounds to -0.5 dB.
        {3, 0.3f, &TInflatorShaper::inputGainTarget, 0.5 * std::pow(10.0, -0.3) * std::pow(2.0, 3.0 * 5.5 / 18.0)},
        {3, 1.0f / 3.0f, &TInflatorShaper::inputGainTarget, std::pow(10.0, -0.3)},
        // A dB value ending in .25 (0.75 dB mapped from 6.75/18) rounds toward zero to 0.5 dB.
        {3, 6.75f / 18.0f, &TInflatorShaper::inputGainTarget, 0.5 * std::pow(10.0, -0.3) * std::pow(2.0, 3.0 * 6.5 / 18.0)},
        {4, 1.0f, &TInflatorShaper::outputGainTarget, 1.0}, // 4 * 10^-0.6 is limited to 1
        {4, 0.0f, &TInflatorShaper::outputGainTarget, std::pow(10.0, -0.6)},
        {5, 0.25f, &TInflatorShaper::wetTarget, 0.25},
        {5, 0.25f, &TInflatorShaper::dryTarget, 0.75},
        {6, 0.52f, &TInflatorShaper::curveATarget, 0.5},   // +2 becomes 0
        {6, 0.52f, &TInflatorShaper::curveBTarget, 0.75},
        {6, 0.53f, &TInflatorShaper::curveATarget, 0.45},  // +3 becomes +5
        {6, 1.0f, &TInflatorShaper::curveATarget, 0.0},
        {6, 0.0f, &TInflatorShaper::curveBTarget, 0.5},
        {1, 0.5f, &TInflatorShaper::inTarget, 0.0},
        {2, 0.51f, &TInflatorShaper::clipTarget, 1.0},
    };
    for (const Case& c : cases) {
        CInflatorEffect fx(&Host);
        fx.setParameter(c.index, c.value);
        EXPECT_NEAR(fx.shaper().*c.field, c.expected, 1e-12) << "index " << c.index << " value " << c.value;
    }
}

TEST(CInflatorEffect, ShapeClipsAtHalfScaleAndKeepsItsCurveBounded)
{
    TInflatorShaper s;
    std::array<std::atomic<float>, 6> in{}, out{}, meter{};
    // These pointers are null by default and InflatorShape writes through them, so they come
    // before the first call.
    s.inputPeak = &in;
    s.outputPeak = &out;
    s.effectMeter = &meter;
    s.inputGainCurrent = std::pow(10.0, -0.3);
    s.outputGainCurrent = 1.0;
    s.inCurrent = 1.0;
    s.wetCurrent = 1.0;
    s.curveACurrent = 0.5;
    s.curveBCurrent = 0.75;
    s.clipTarget = 1.0;
    // The gain of 0.501 puts the sample above the limit, which cuts it to 0.4999999. There t is 1
    // and the wet term almost 0.5, so the result ends just under 1.
    const double y = InflatorShape(s, 1.0, 1);
    EXPECT_FLOAT_EQ(in[1].load(), 0.4999999f);
    EXPECT_LE(std::abs(y), 1.0);
    s.clipTarget = 0.0;
    for (double x = -1.0; x <= 1.0; x += 0.01)
        EXPECT_LE(std::abs(InflatorShape(s, x, 0)), 1.0) << x;
}

TEST(CInflatorEffect, InOffPassesTheInputExactlyAndTheMeterShowsNothing)
{
    CInflatorEffect fx(&Host);
    fx.setParameter(1, 0.0f);
    // Without resume, In would glide down from its default of 1 and the exact comparison would
    // fail.
    fx.resume();
    Stereo b(512);
    for (std::size_t i = 0; i < 512; ++i)
        b.l[i] = b.r[i] = static_cast<float>(0.9 * std::sin(0.05 * static_cast<double>(i)));
    fx.processReplacing(b.in, b.out, 512);
    EXPECT_EQ(b.ol, b.l);
    float meter[6];
    ASSERT_EQ(fx.ReadEffectMeter(meter), 2);
    EXPECT_EQ(meter[0], 0.0f);
    EXPECT_EQ(fx.ReadEffectMeter(meter), 0); // read once per fresh block
}

TEST(CInflatorEffect, TargetsAreFollowedSmoothlyAndSettleExactly)
{
    CInflatorEffect fx(&Host);
    fx.setParameter(6, 1.0f); // A 0, B 1: a level-independent curve
    fx.setParameter(3, 1.0f / 3.0f);
    fx.resume();
    Stereo b(4096, 0.25f);
    fx.processReplacing(b.in, b.out, 4096);
    const float settled = b.ol[4095];
    fx.setParameter(4, 0.5f); // output gain -6 dB
    fx.processReplacing(b.in, b.out, 4096);
    std::vector<float> first = b.ol;
    // At 44100 Hz the rate length is 512, so one block of 4096 frames is eight time constants and
    // leaves about e^-8 of the gap. Four more blocks bring it to 40, enough to reach the 1e-12
    // snap that the final equality needs.
    for (int block = 0; block < 4; ++block)
        fx.processReplacing(b.in, b.out, 4096);
    const double target = settled * std::pow(10.0, -0.6) * std::pow(2.0, 1.0);
    double largestStep = 0.0;
    for (std::size_t i = 1; i < 4096; ++i)
        largestStep = std::max(largestStep, std::abs(static_cast<double>(first[i]) - first[i - 1]));
    // One glide step is at most 1/512 of the gap, well within the hundredth allowed.
    EXPECT_LT(largestStep, std::abs(settled - target) / 100.0); // no jump: spread over the rate length
    EXPECT_NEAR(b.ol[4095], target, 1e-5);
    EXPECT_EQ(fx.shaper().outputGainCurrent, fx.shaper().outputGainTarget);
}

TEST(CInflatorEffect, AccumulatingProcessAddsToTheOutputs)
{
    // Both instances start from the same seeds, so their dither matches and the outputs differ by
    // the 0.5 already in the buffer.
    CInflatorEffect a(&Host), b(&Host);
    Stereo x(256, 0.3f), y(256, 0.3f);
    std::fill(y.ol.begin(), y.ol.end(), 0.5f);
    a.processReplacing(x.in, x.out, 256);
    b.process(y.in, y.out, 256);
    for (std::size_t i = 0; i < 256; ++i)
        EXPECT_NEAR(y.ol[i], x.ol[i] + 0.5f, 1e-6);
    float peaks[6];
    ASSERT_EQ(a.ReadPeakIn(peaks), 2);
    // The input peak is taken after the input gain: 0.3 * 0.501 is about 0.150.
    EXPECT_NEAR(peaks[0], 0.3 * std::pow(10.0, -0.3), 1e-6);
}

TEST(CInflatorEffect, EntryRefusesAHostWithoutVersion)
{
    EXPECT_EQ(InflatorMain(&SilentHost), nullptr);
    AEffect* e = InflatorMain(&Host);
    ASSERT_NE(e, nullptr);
    char name[64] = {};
    EXPECT_EQ(e->dispatcher(e, effGetEffectName, 0, 0, name, 0.0f), 1);
    EXPECT_STREQ(name, "Brisholm Inflator");
    // The caller holds only the raw record, so effClose is the way to free the effect.
    e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
}
