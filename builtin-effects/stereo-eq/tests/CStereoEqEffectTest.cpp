/*
 * Drives the whole effect through its host-facing calls with a stub host and checks parameter
 * mapping, rate tiers, the gain fade, bypass, editor notices and program chunks. Tests build their
 * own effects, so state does not carry from one to the next, apart from the display counter, which
 * its test resets before use.
 */
#include "builtin-effects/stereo-eq/CStereoEqEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace builtin;

namespace {

// Global because the host callback is a plain function and receives no test object.
int g_updateDisplays = 0;
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    if (opcode == audioMasterUpdateDisplay)
        ++g_updateDisplays;
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Records mode changes only; the other editor notifications fall through to the base class.
struct ModeLog final : IBuiltinEditorLink {
    struct Call {
        int32_t index;
        bool mode;
        float value;
    };
    std::vector<Call> modes;
    void modeChanged(int32_t index, bool mode, float value) override { modes.push_back({index, mode, value}); }
};

// The pointer arrays refer to the block's own vectors, so a copied block would still point into
// the original. Inputs are filled with v, while outputs start at zero.
struct Block {
    std::vector<float> l, r, ol, or_;
    float* in[2];
    float* out[2];
    explicit Block(std::size_t n, float v = 0.0f) : l(n, v), r(n, v), ol(n), or_(n)
    {
        in[0] = l.data();
        in[1] = r.data();
        out[0] = ol.data();
        out[1] = or_.data();
    }
};

} // namespace

TEST(CStereoEqEffect, ParameterValuesMapToTheSectionFields)
{
    // LF Q at 0.5 is 5 - 0.5 * 4.5 = 2.75, truncated to 2.5, and HF Freq at 0.5 is 2000 + 0.5 *
    // 18000 = 11000. The paired LF gain rows sit at 0.75 and 0.76 dB, on either side of the
    // rounding step.
    struct Case {
        VstInt32 index;
        float value;
        CEqSection& (CStereoEqEffect::*section)();
        double CEqSection::*field;
        double expected;
    } cases[] = {
        {5, 0.5f, &CStereoEqEffect::getLowSection, &CEqSection::q, 2.5},
        {5, 1.0f, &CStereoEqEffect::getLowSection, &CEqSection::q, 0.5},
        {5, 0.0f, &CStereoEqEffect::getLowSection, &CEqSection::q, 5.0},
        {10, 0.5f, &CStereoEqEffect::getMidSection, &CEqSection::q, 1.5},
        {7, static_cast<float>(24.75 / 48.0), &CStereoEqEffect::getLowSection, &CEqSection::gain, 0.5},
        {7, static_cast<float>(24.76 / 48.0), &CStereoEqEffect::getLowSection, &CEqSection::gain, 1.0},
        {11, static_cast<float>(24.75 / 48.0), &CStereoEqEffect::getMidSection, &CEqSection::gain, 0.75},
        {4, 0.5f, &CStereoEqEffect::getLowSection, &CEqSection::frequency, 315},
        {9, 0.5f, &CStereoEqEffect::getMidSection, &CEqSection::frequency, 3050},
        {14, 0.5f, &CStereoEqEffect::getHighSection, &CEqSection::frequency, 11000},
    };
    for (const Case& c : cases) {
        CStereoEqEffect fx(&Host);
        fx.setParameter(c.index, c.value);
        EXPECT_NEAR((fx.*c.section)().*c.field, c.expected, 1e-4) << "index " << c.index << " value " << c.value;
    }
}

TEST(CStereoEqEffect, HighFrequencyAtLowRatesIsRewrittenToTenKilohertz)
{
    CStereoEqEffect fx(&Host);
    // The rate has to be lowered first, because the stored value is rewritten when the parameter
    // is set and not when the rate changes.
    fx.setSampleRate(22050);
    fx.setParameter(14, 1.0f);
    EXPECT_DOUBLE_EQ(fx.getHighSection().frequency, 10000);
    EXPECT_NEAR(fx.getParameter(14), 8000.0 / 18000.0, 1e-6);
}

TEST(CStereoEqEffect, RateTiersOfRampAndGainDivisor)
{
    struct Case {
        float rate;
        int ramp;
        // Rates exactly on a boundary differ between the two tiers: 26000 keeps the shortest ramp
        // but already takes the second divisor, since one test uses > and the other <.
        double divisor;
    } cases[] = {{22050, 125, 256}, {26000, 125, 512}, {44100, 256, 512}, {50000, 256, 1024},
                 {96000, 512, 1024}, {100000, 512, 2048}, {192000, 1024, 2048}};
    for (const Case& c : cases) {
        CStereoEqEffect fx(&Host);
        fx.setSampleRate(c.rate);
        EXPECT_EQ(fx.getMidSection().rampLength, c.ramp) << c.rate;
        EXPECT_EQ(fx.gainDivisor(), c.divisor) << c.rate;
    }
}

TEST(CStereoEqEffect, FreshEffectFadesInAndThenPassesAtUnity)
{
    CStereoEqEffect fx(&Host);
    // With the bands out the sections are flat, so a constant input of 1 makes the output trace
    // the smoothed gain itself.
    Block b(8192, 1.0f);
    fx.processReplacing(b.in, b.out, 8192);
    double gain = 0.0;
    for (std::size_t i = 0; i < 8192; ++i) {
        ASSERT_NEAR(b.ol[i], gain, 1e-5) << i;
        ASSERT_NEAR(b.or_[i], gain, 1e-5) << i;
        // Updated after the comparison, as processBlock applies the gain before moving it: the
        // first sample is 0, and sample 512 is about 0.63. By the end the gap to 1 is about 1e-7.
        gain += (1.0 - gain) / 512.0;
    }
    EXPECT_NEAR(fx.readPeak(), 1.0, 1e-5);
    EXPECT_EQ(fx.readPeak(), 0.0);
}

TEST(CStereoEqEffect, MainInOffIsBitExactAndAccumulatesInProcess)
{
    CStereoEqEffect fx(&Host);
    fx.setParameter(0, 0.0f);
    Block b(64);
    for (std::size_t i = 0; i < 64; ++i)
        b.l[i] = b.r[i] = 0.01f * static_cast<float>(i);
    fx.processReplacing(b.in, b.out, 64);
    // Exact equality rules out any dither or gain on this path.
    EXPECT_EQ(b.ol, b.l);
    std::fill(b.or_.begin(), b.or_.end(), 0.5f);
    fx.process(b.in, b.out, 64);
    // Sample 10 holds 0.1, which process() must add to the 0.5 already in the buffer.
    EXPECT_FLOAT_EQ(b.or_[10], 0.5f + 0.1f);
    EXPECT_EQ(fx.smoothedGain(), 0.0); // kept for when In comes back
}

TEST(CStereoEqEffect, ModeFlipTellsTheEditorAndTheHostOnce)
{
    CStereoEqEffect fx(&Host);
    ModeLog log;
    fx.attachEditor(&log);
    fx.setParameter(6, 0.25f); // LF Ovs
    fx.setParameter(5, 0.75f); // LF Q
    // Cleared after the setup so that only the three mode writes below are counted.
    g_updateDisplays = 0;
    fx.setParameter(3, 1.0f);
    // Both 1.0 and 0.9 lie above 0.5, so this write must add neither a log entry nor a display
    // update.
    fx.setParameter(3, 0.9f); // same mode again
    fx.setParameter(3, 0.0f);
    ASSERT_EQ(log.modes.size(), 2u);
    EXPECT_EQ(log.modes[0].index, 3);
    EXPECT_TRUE(log.modes[0].mode);
    // Switching to shelf reports the overshoot at index 6; switching back reports the Q at index
    // 5.
    EXPECT_FLOAT_EQ(log.modes[0].value, 0.25f);
    EXPECT_FALSE(log.modes[1].mode);
    EXPECT_FLOAT_EQ(log.modes[1].value, 0.75f);
    EXPECT_EQ(g_updateDisplays, 2);
    // The log is destroyed before the effect, being declared later, so it is detached to leave no
    // dangling pointer.
    fx.attachEditor(nullptr);
}

TEST(CStereoEqEffect, ProgramChunkRestoresEveryValue)
{
    CStereoEqEffect fx(&Host);
    // Distinct values from 0.05 to 0.85 expose swapped slots. At 44100 the 0.7 in slot 14 means
    // 14600 Hz and is not rewritten.
    for (VstInt32 i = 1; i < 18; ++i)
        fx.setParameter(i, 0.05f * static_cast<float>(i));
    void* data = nullptr;
    ASSERT_EQ(fx.getChunk(&data, true), 436);
    // Copied before the next getChunk call, so the test does not depend on what that call does to
    // the returned buffer.
    std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 436);
    ASSERT_EQ(fx.getChunk(&data, false), 3040);
    CStereoEqEffect other(&Host);
    ASSERT_EQ(other.setChunk(chunk.data(), 436, true), 436);
    for (VstInt32 i = 1; i < 18; ++i)
        EXPECT_FLOAT_EQ(other.getParameter(i), fx.getParameter(i)) << i;
    EXPECT_TRUE(other.getLowSection().in == fx.getLowSection().in);
}
