/*
 * Drives the whole equaliser through its plug-in interface: parameters and speaker arrangements go
 * in first, then a single large block is processed and the output measured. Levels are mostly
 * taken from the later part of the block, because the input gain fades in from zero. Other tests
 * check how set A, set B and the global switches share one index range, and how a program survives
 * a chunk round trip.
 */
#include "builtin-effects/multichannel-eq/CMulti5BandEqEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace builtin;

namespace {

VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

VstSpeakerArrangement Arrangement(VstInt32 type, std::initializer_list<VstInt32> speakers)
{
    // Zeroed first, so fields not filled here hold 0. The structure has room for eight speakers,
    // which bounds the list.
    VstSpeakerArrangement a{};
    a.type = type;
    a.numChannels = static_cast<VstInt32>(speakers.size());
    int i = 0;
    for (VstInt32 s : speakers)
        a.speakers[i++].type = s;
    return a;
}

// ip and op point into the vectors' own storage, so the vectors must not be resized and a copied
// Buffers would still point at the original. in is declared before out because out is initialised
// as a copy of it.
struct Buffers {
    std::vector<std::vector<float>> in, out;
    std::vector<float*> ip, op;
    Buffers(int channels, std::size_t n) : in(channels, std::vector<float>(n)), out(in)
    {
        for (int c = 0; c < channels; ++c) {
            ip.push_back(in[c].data());
            op.push_back(out[c].data());
        }
    }
};

// from skips the settling time and must be less than the size, or the mean divides by zero.
double Rms(const std::vector<float>& v, std::size_t from)
{
    double s = 0;
    for (std::size_t i = from; i < v.size(); ++i)
        s += double(v[i]) * v[i];
    return std::sqrt(s / double(v.size() - from));
}

void Sine(std::vector<float>& v, double freq, double rate, double amplitude)
{
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * freq * double(i) / rate));
}

} // namespace

TEST(CMulti5BandEqEffect, FreshStereoEffectFadesInThenPassesAtUnity)
{
    CMulti5BandEqEffect fx(&Host);
    Buffers b(2, 16384);
    for (auto& ch : b.in)
        Sine(ch, 1000, 44100, 0.5);
    fx.processReplacing(b.ip.data(), b.op.data(), 16384);
    // The smoothed gain starts at 0, so the first sample is almost silent; the comparison with the
    // input waits 8192 samples, sixteen times the initial divisor of 512.
    EXPECT_LT(std::abs(b.out[0][0]), 1e-6);
    double worst = 0;
    for (std::size_t i = 8192; i < 16384; ++i)
        worst = std::max(worst, std::abs(double(b.out[1][i]) - b.in[1][i]));
    EXPECT_LT(worst, 4e-6); // the two 24-bit noise terms and the constants' rounding
}

TEST(CMulti5BandEqEffect, SetBChangesAreSilentUntilTheSetIsChosen)
{
    CMulti5BandEqEffect fx(&Host);
    // A set B index is its set A index plus 31: LF In is 11 and 42, LF Gain 16 and 47. Channels 0
    // and 5 are both looked at because a change of set must reach the sections of all channels.
    fx.setParameter(11 + 31, 1.0f); // LF In, set B
    fx.setParameter(16 + 31, 1.0f); // LF Gain +24 dB, set B
    EXPECT_FALSE(fx.getLfSection(0).in);
    fx.setParameter(0, 1.0f);
    EXPECT_TRUE(fx.getLfSection(5).in);
    EXPECT_DOUBLE_EQ(fx.getLfSection(0).gain, 24.0);
    fx.setParameter(0, 0.0f);
    EXPECT_FALSE(fx.getLfSection(0).in);
}

TEST(CMulti5BandEqEffect, HighFrequenciesAtLowRatesReadBackAsTenKilohertz)
{
    CMulti5BandEqEffect fx(&Host);
    fx.setSampleRate(22050);
    fx.setParameter(31, 1.0f); // HF Freq
    fx.setParameter(9, 1.0f);  // high-cut Freq
    fx.setParameter(26, 1.0f); // HMF Freq
    // At full scale the request is above 10 kHz, and the value read back is that of the limited
    // frequency. HF Freq runs logarithmically over a factor of 10 from 2000 Hz, so 10000 Hz reads
    // log(5)/log(10) = 0.699.
    EXPECT_NEAR(fx.getParameter(31), std::log(5.0) / std::log(10.0), 1e-6);
    EXPECT_NEAR(fx.getParameter(9), std::log(10.0) / std::log(20.0), 1e-6);
    EXPECT_NEAR(fx.getParameter(26), std::log(10000.0 / 600) / std::log(30.0), 1e-6);
    EXPECT_DOUBLE_EQ(fx.getHfSection(2).frequency, 10000);
    EXPECT_DOUBLE_EQ(fx.getHighCutFilter(4).frequency, 10000);
}

TEST(CMulti5BandEqEffect, DitherSwitchSetsTheNoiseLevel)
{
    // The input is silent, so the output is the dither alone, bounded in steps of 1/32768 (16
    // bits) or 1/8388608 (24 bits). At exactly 0.5 the text still reads 24bits while the noise is
    // already at the 16-bit level.
    struct Case {
        float value;
        const char* display;
        double maxNoise;
        double minNoise;
    } cases[] = {{0.0f, "24bits", 3.0 / 8388608.0, 0}, {0.5f, "24bits", 3.0 / 32768.0, 0.1 / 32768.0},
                 {1.0f, "16bits", 3.0 / 32768.0, 0.1 / 32768.0}};
    for (const Case& c : cases) {
        CMulti5BandEqEffect fx(&Host);
        fx.setParameter(2, c.value);
        char text[16] = {};
        fx.getParameterDisplay(2, text);
        EXPECT_STREQ(text, c.display);
        Buffers b(2, 4096);
        fx.processReplacing(b.ip.data(), b.op.data(), 4096);
        const double noise = Rms(b.out[0], 0);
        EXPECT_LT(noise, c.maxNoise) << c.value;
        EXPECT_GE(noise, c.minNoise) << c.value;
    }
}

TEST(CMulti5BandEqEffect, FiveToSixDerivesTheLfeWithTheGainAppliedOnce)
{
    CMulti5BandEqEffect fx(&Host);
    // The 5.0 list leaves out speaker 4, the LFE, so inputs 3 and 4 are the surrounds and come out
    // on channels 4 and 5.
    auto in = Arrangement(kSpeakerArr50, {1, 2, 3, 5, 6});
    auto out = Arrangement(kSpeakerArr51, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(fx.setSpeakerArrangement(&in, &out));
    ASSERT_TRUE(fx.fiveToSixMode());
    fx.setParameter(10, 0.75f); // Input Gain -6 dB
    // The gain is 0.501, so a single application gives 0.2506 and a second would give 0.1256. The
    // constant input lies wholly in the low end, and the LFE must settle at the level of one front
    // channel, not the sum of two.
    const double gain = std::pow(10.0, -6.0 / 20.0);
    Buffers b(6, 44100);
    for (int c = 0; c < 5; ++c)
        std::fill(b.in[c].begin(), b.in[c].end(), 0.5f);
    fx.processReplacing(b.ip.data(), b.op.data(), 44100);
    EXPECT_NEAR(b.out[3].back(), 0.5 * gain, 1e-4);
    EXPECT_NEAR(b.out[0].back(), 0.0, 1e-4); // the bass moved to the LFE
    EXPECT_NEAR(b.out[2].back(), 0.5 * gain, 1e-4);
    EXPECT_NEAR(b.out[5].back(), 0.5 * gain, 1e-4);
    float meters[6];
    ASSERT_EQ(fx.ReadPeakIn(meters), 6);
    // The input has no LFE channel of its own, so its meter stays at zero although the derived
    // output is not silent.
    EXPECT_EQ(meters[3], 0.0f);
}

TEST(CMulti5BandEqEffect, LfeChannelOfA51InputIsLowPassedWhenLfeInIsOn)
{
    for (bool lfeIn : {true, false}) {
        CMulti5BandEqEffect fx(&Host);
        auto a = Arrangement(kSpeakerArr51, {1, 2, 3, 4, 5, 6});
        auto o = a;
        ASSERT_TRUE(fx.setSpeakerArrangement(&a, &o));
        fx.setParameter(3, lfeIn ? 1.0f : 0.0f);
        Buffers b(6, 16384);
        for (auto& ch : b.in)
            Sine(ch, 2000, 44100, 0.5);
        fx.processReplacing(b.ip.data(), b.op.data(), 16384);
        const double ratio = Rms(b.out[3], 8192) / Rms(b.in[3], 8192);
        // 2000 Hz is twenty times the 100 Hz corner: a first-order slope would leave about 0.05
        // and miss the limit, a second-order one about 0.0025. Channel 4 is measured in both
        // passes to show that the switch touches the LFE alone.
        if (lfeIn)
            EXPECT_LT(ratio, 0.01);
        else
            EXPECT_NEAR(ratio, 1.0, 1e-3);
        EXPECT_NEAR(Rms(b.out[4], 8192) / Rms(b.in[4], 8192), 1.0, 1e-3);
    }
}

TEST(CMulti5BandEqEffect, TextsFollowTheIndexScheme)
{
    CMulti5BandEqEffect fx(&Host);
    char text[64];
    // 40 - 31 = 9, so this is row 9 of set B and takes the suffix B.
    fx.getParameterName(40, text);
    EXPECT_STREQ(text, "HP Freq B");
    fx.getParameterLabel(40, text);
    EXPECT_STREQ(text, "   Hz   ");
    fx.getParameterName(2, text);
    EXPECT_STREQ(text, "Dither");
    struct Case {
        float v;
        const char* text;
    } slopes[] = {{0.0f, "6"}, {0.333333f, "12"}, {1.0f, "36"}};
    // 0.333333 gives 12, where a straight line from 6 to 36 would give 16.
    for (const Case& c : slopes) {
        fx.setParameter(5, c.v);
        fx.getParameterDisplay(5, text);
        EXPECT_STREQ(text, c.text) << c.v;
    }
    // 66 is the first index past the record; the marker text shows that the buffer is left alone.
    std::strcpy(text, "same");
    fx.getParameterDisplay(66, text);
    EXPECT_STREQ(text, "same");
    fx.setParameter(66, 1.0f); // beyond the record: ignored
    EXPECT_EQ(fx.getParameter(66), 0.0f);
}

TEST(CMulti5BandEqEffect, ProgramChunkRestoresAllValuesBitForBit)
{
    CMulti5BandEqEffect fx(&Host);
    for (VstInt32 i = 4; i <= 65; ++i)
        fx.setParameter(i, static_cast<float>(i % 7) / 7.0f + 0.01f);
    // Set after the loop, which would otherwise overwrite the value whose bytes are checked below.
    fx.setParameter(4, 0.3f);
    void* data = nullptr;
    ASSERT_EQ(fx.getChunk(&data, true), 552);
    // Copied out before data is pointed at the bank chunk by the next getChunk call.
    std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 552);
    const float lpIn = 0.3f;
    uint8_t bytes[4];
    std::memcpy(bytes, &lpIn, 4);
    EXPECT_EQ(chunk[264 + 40], bytes[3]); // stored with its bytes reversed
    EXPECT_EQ(chunk[264 + 43], bytes[0]);
    ASSERT_EQ(fx.getChunk(&data, false), 4896);

    CMulti5BandEqEffect other(&Host);
    ASSERT_EQ(other.setChunk(chunk.data(), 552, true), 552);
    // Compared with what the first effect reads back, not with what was written, so a value
    // limited by setParameter does not matter.
    for (VstInt32 i = 4; i <= 65; ++i)
        EXPECT_EQ(other.getParameter(i), fx.getParameter(i)) << i;
}
