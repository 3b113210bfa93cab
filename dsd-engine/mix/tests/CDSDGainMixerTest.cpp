/*
 * Checks the gain mixer against results worked out independently. The first tests ask single
 * channels for their gain factor at chosen positions, to see how fades, gain and the fader and
 * mute ramps combine. The DSD tests then run whole packets and compare each output word with
 * separate CDSDMixer loops given the same words and weights. Because both the ramps and the loops
 * carry state from call to call, the order and number of calls are part of what is expected. The
 * PCM test expects a bare sum of the sources.
 */
#include "dsd-engine/mix/CDSDGainMixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Both follow exp(-1 / (timeConstant x 44100)): 0.1 s gives 0.99977326834 for the fader, 0.003 s
// gives 0.99246991523 for the mute.
constexpr double kFaderCoef = 0.99977326834;
constexpr double kMuteCoef = 0.99246991523;

// Makes ChannelGainFactor callable from the tests. The call is not a plain query: at a sounding
// position it steps the channel's ramps once.
class CProbeMixer : public CDSDGainMixer {
public:
    using CDSDGainMixer::ChannelGainFactor;
};

class CDSDGainMixerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_mixer.Initialize(16, 44100.0f, true)); }
    CProbeMixer m_mixer;
};

// A fade of length 0 becomes 44 positions, about 1 ms at 44.1 kHz, with curve 1. A rise keeps its
// start, while a fall is moved back to end where it was asked: 5000 becomes 4956, and 30 would
// become -14, so it stops at 0. A fade-out starting before the fade-in has ended (1050 against
// 1100) loses its type but keeps its numbers.
TEST_F(CDSDGainMixerTest, SetFadeNormalisesShortFadesAndDropsOverlappingFadeOuts)
{
    struct Case {
        const char* name;
        int64_t inStart, inLength;
        EFadeType inType;
        int64_t outStart, outLength;
        EFadeType outType;
        CDSDGainMixer::SFade in, out;
    };
    const Case cases[] = {
        {"zero-length rise", 1000, 0, eFadeIn2, -1, 0, eFadeNone, {1000, 44, eFadeIn1}, {-1, 0, eFadeNone}},
        {"zero-length fall clamps at 0", 30, 0, eFadeOut2, -1, 0, eFadeNone, {0, 44, eFadeOut1}, {-1, 0, eFadeNone}},
        {"no fade asked still rises", 0, 0, eFadeNone, -1, 0, eFadeNone, {0, 44, eFadeIn1}, {-1, 0, eFadeNone}},
        {"zero-length fall ends at start", 1000, 100, eFadeIn1, 5000, 0, eFadeOut3, {1000, 100, eFadeIn1},
         {4956, 44, eFadeOut1}},
        {"fade-out inside fade-in dropped", 1000, 100, eFadeIn1, 1050, 10, eFadeOut1, {1000, 100, eFadeIn1},
         {1050, 10, eFadeNone}},
        {"negative start kept as given", -1, 0, eFadeIn3, 200, 10, eFadeOut2, {-1, 0, eFadeIn3}, {200, 10, eFadeOut2}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m_mixer.SetFade(1, c.inStart, c.inLength, c.inType, c.outStart, c.outLength, c.outType)) << c.name;
        const auto in = m_mixer.GetFadeIn(1), out = m_mixer.GetFadeOut(1);
        EXPECT_EQ(in.start, c.in.start) << c.name;
        EXPECT_EQ(in.length, c.in.length) << c.name;
        EXPECT_EQ(in.type, c.in.type) << c.name;
        EXPECT_EQ(out.start, c.out.start) << c.name;
        EXPECT_EQ(out.length, c.out.length) << c.name;
        EXPECT_EQ(out.type, c.out.type) << c.name;
    }
    // A negative length is refused as a whole: channel 1 must still hold both fades of the last
    // table case.
    EXPECT_FALSE(m_mixer.SetFade1R(5, -1, eFadeIn1, 10, 5, eFadeOut1));
    EXPECT_FALSE(m_mixer.SetFade1R(5, 1, eFadeIn1, 10, -5, eFadeOut1));
    EXPECT_EQ(m_mixer.GetFadeIn(1).start, -1);
    EXPECT_EQ(m_mixer.GetFadeOut(1).type, eFadeOut2);
}

TEST_F(CDSDGainMixerTest, GainFactorFollowsFadesByPosition)
{
    struct Case {
        const char* name;
        EFadeType outType;
        std::vector<std::pair<int64_t, double>> factors;
    };
    // Rises are checked against the fall curve read from its far end: one position before the rise
    // is complete expects entry 3, while halfway down the fall expects entry 125.
    const float* curve1 = FadeCurveTable(eFadeOut1);
    const Case cases[] = {
        {"rise only", eFadeNone, {{999, 0.0}, {1000, 0.0}, {1099, curve1[3]}, {1100, 1.0}, {90000, 1.0}}},
        {"rise then fall stays silent", eFadeOut1, {{1100, 1.0}, {2000, 1.0}, {2050, curve1[125]}, {2100, 0.0}}},
        {"rise then rise stays full", eFadeIn1, {{2000, 0.0}, {2100, 1.0}, {3000, 1.0}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m_mixer.Initialize(16, 44100.0f, true));
        // The gain multiplies the fade, so the expected values are halved; full level reads 0.5.
        // The ramps rest at 1 here, which lets the cases jump between positions.
        m_mixer.SetGain(0, 0.5);
        ASSERT_TRUE(m_mixer.SetFade(0, 1000, 100, eFadeIn1, 2000, 100, c.outType));
        for (const auto& [p, expected] : c.factors)
            EXPECT_NEAR(m_mixer.ChannelGainFactor(0, p), 0.5 * expected, 1e-7) << c.name << " at " << p;
    }
    // ResetFade ends the fades: the channel sounds everywhere.
    m_mixer.ResetFade1L();
    // Position 0 lay before the rise and was silent; without fades it gives the gain alone, which
    // ResetFade1L leaves in place.
    EXPECT_DOUBLE_EQ(m_mixer.ChannelGainFactor(0, 0), 0.5);
}

TEST_F(CDSDGainMixerTest, RampsGlideAndStepOnlyWhenSounding)
{
    // Restarts the ramp at 0 with target 1. A factor is returned after its step, so the first call
    // already gives 1 - 0.99247 = 0.00753 and the second 0.00753 + 0.99247 x 0.00753 = 0.0150.
    m_mixer.ResetSmoothingMute(2, true);
    EXPECT_FALSE(m_mixer.GetSmoothingMute(2));
    EXPECT_NEAR(m_mixer.ChannelGainFactor(2, 0), 1.0 - kMuteCoef, 1e-10);
    const double second = (1.0 - kMuteCoef) + kMuteCoef * (1.0 - kMuteCoef);
    EXPECT_NEAR(m_mixer.ChannelGainFactor(2, 1), second, 1e-10);

    // The getter reports the target at once, while the factor glides from 1: the first step gives
    // about 0.999887. ResetSmoothingFader ends the glide by jumping to the target.
    m_mixer.SetSmoothingFader2R(0.5);
    EXPECT_DOUBLE_EQ(m_mixer.GetSmoothingFader2R(), 0.5);
    EXPECT_NEAR(m_mixer.ChannelGainFactor(3, 0), 0.5 * (1 - kFaderCoef) + kFaderCoef, 1e-10);
    m_mixer.ResetSmoothingFader(3);
    EXPECT_DOUBLE_EQ(m_mixer.ChannelGainFactor(3, 1), 0.5);

    // A muted ramp decays and snaps to exactly 0 below the floor.
    m_mixer.SetSmoothingMute1R(true);
    EXPECT_TRUE(m_mixer.GetSmoothingMute1R());
    double v = 1.0;
    // Decay alone would leave about 4e-17 after 5000 steps, never 0, so the loop reaches exactly 0
    // only if the ramp snaps.
    for (int i = 0; i < 5000 && v != 0.0; ++i)
        v = m_mixer.ChannelGainFactor(1, i);
    EXPECT_EQ(v, 0.0);

    // Silent positions before a rise leave the ramp where it was.
    m_mixer.ResetSmoothingMute(0, true);
    ASSERT_TRUE(m_mixer.SetFade(0, 100, 10, eFadeIn1, -1, 0, eFadeNone));
    for (int64_t p = 0; p < 100; ++p)
        ASSERT_EQ(m_mixer.ChannelGainFactor(0, p), 0.0);
    // With the fade gone the next factor must be the ramp's very first step. Had the 100 silent
    // calls stepped it, the value would be about 0.53.
    m_mixer.ResetFade(0);
    EXPECT_NEAR(m_mixer.ChannelGainFactor(0, 200), 1.0 - kMuteCoef, 1e-10);
}

// Planes of a packet of `n` positions: 2n words each, eight planes per side.
struct DsdPlanes {
    // One block holds all 16 planes, inputs first: with n = 16 each plane has 32 words and out[0]
    // starts at float 256. The pointers lead into storage, so it must not be resized, and a copied
    // DsdPlanes would still point at the source's block.
    explicit DsdPlanes(int n) : storage(16 * 2 * static_cast<size_t>(n))
    {
        for (int i = 0; i < 8; ++i) {
            in[i] = storage.data() + static_cast<size_t>(i) * 2 * n;
            out[i] = storage.data() + static_cast<size_t>(8 + i) * 2 * n;
        }
    }
    // Words are moved as bytes because a float slot is only a carrier; 0xFFFFFFFF, for one, is a
    // NaN pattern that must not pass through float arithmetic.
    uint32_t Out(int plane, int word) const
    {
        uint32_t w;
        std::memcpy(&w, out[plane] + word, 4);
        return w;
    }
    void FillIn(int plane, uint32_t word, int words)
    {
        for (int i = 0; i < words; ++i)
            std::memcpy(in[plane] + i, &word, 4);
    }
    std::vector<float> storage;
    float* in[8];
    float* out[8];
};

TEST_F(CDSDGainMixerTest, DsdPathRemodulatesEachOutputWithItsOwnWeights)
{
    DsdPlanes planes(16);
    planes.FillIn(0, 0x69696969u, 32);
    planes.FillIn(1, 0xFFFFFFFFu, 32);
    planes.FillIn(2, 0x00000000u, 32);
    planes.FillIn(3, 0xFFFFFFFFu, 32);
    // Planes 0 and 2 feed the left output, 1 and 3 the right. Silencing source 2 on the left only
    // shows that each output uses its own pair of weights: 0x400000 and 0 on the left, 0x400000
    // twice on the right.
    m_mixer.SetGain2L(0.0);
    ASSERT_TRUE(m_mixer.Process(0, planes.in, planes.out));
    CDSDMixer left, right;
    for (int w = 0; w < 32; ++w) {
        EXPECT_EQ(planes.Out(0, w), static_cast<uint32_t>(left.MixDSM32(0x69696969, 0, 0x400000, 0))) << w;
        EXPECT_EQ(planes.Out(1, w), static_cast<uint32_t>(right.MixDSM32(-1, -1, 0x400000, 0x400000))) << w;
    }
    // ResetBuffer restarts both loops: the same packet again gives the same words.
    const uint32_t first = planes.Out(1, 0);
    m_mixer.ResetBuffer();
    ASSERT_TRUE(m_mixer.Process(16, planes.in, planes.out));
    EXPECT_EQ(planes.Out(1, 0), first);
}

TEST_F(CDSDGainMixerTest, DsdFadeInStartsAtPacketAndKeepsWeightsPerPosition)
{
    DsdPlanes planes(16);
    planes.FillIn(0, 0xFFFFFFFFu, 32);
    planes.FillIn(2, 0xFFFFFFFFu, 32);
    m_mixer.SetGain(2, 0.0);
    // A start of -1 means the fade begins with the next packet processed; Process(512) must
    // replace it with 512. The length equals the packet, so every position has its own place on
    // the curve.
    ASSERT_TRUE(m_mixer.SetFade(0, -1, 16, eFadeIn1, -1, 0, eFadeNone));
    ASSERT_TRUE(m_mixer.Process(512, planes.in, planes.out));
    EXPECT_EQ(m_mixer.GetFadeIn(0).start, 512);
    CDSDMixer expect;
    for (int s = 0; s < 16; ++s) {
        // One weight serves the two words of a position, and the expected loop runs on through the
        // packet, so a weight applied one word early or late shows up.
        const int32_t weight = CDSDMixer::Weight(static_cast<double>(FadeCurveValue(s, 16, eFadeIn1)));
        for (int w = 0; w < 2; ++w)
            EXPECT_EQ(planes.Out(0, 2 * s + w), static_cast<uint32_t>(expect.MixDSM32(-1, -1, weight, 0)))
                << s << "." << w;
    }
}

TEST_F(CDSDGainMixerTest, PcmModeOnlyAddsTheSources)
{
    ASSERT_TRUE(m_mixer.Initialize(4, 44100.0f, false));
    // Zero gains and a mute would silence the DSD path; here they must have no effect. At s = 2
    // the left output is 0.5 + 0.125 = 0.625.
    for (int c = 0; c < 4; ++c)
        m_mixer.SetGain(c, 0.0);
    m_mixer.SetSmoothingMute(0, true);
    float planes[16][4] = {};
    float* in[8];
    float* out[8];
    for (int i = 0; i < 8; ++i) {
        in[i] = planes[i];
        out[i] = planes[8 + i];
    }
    for (int s = 0; s < 4; ++s) {
        planes[0][s] = 0.25f * s;
        planes[1][s] = -0.5f;
        planes[2][s] = 0.125f;
        planes[3][s] = 0.5f * s;
    }
    ASSERT_TRUE(m_mixer.Process(0, in, out));
    for (int s = 0; s < 4; ++s) {
        EXPECT_FLOAT_EQ(out[0][s], 0.25f * s + 0.125f);
        EXPECT_FLOAT_EQ(out[1][s], -0.5f + 0.5f * s);
    }
}

TEST(CDSDGainMixer, ConstructionAndCopiesOwnTheirRamps)
{
    CProbeMixer a;
    EXPECT_EQ(a.GetInCh(), 4);
    EXPECT_EQ(a.GetOutCh(), 2);
    EXPECT_EQ(a.GetPacketSize(), 256);
    EXPECT_FALSE(a.IsDSDMode());
    ASSERT_TRUE(a.Initialize(256, 44100.0f, true));
    a.SetSmoothingFader(0, 0.25);
    CProbeMixer b = a;
    // If the copy shared its ramps with the source, a would read 0.75 as well.
    b.SetSmoothingFader(0, 0.75);
    EXPECT_DOUBLE_EQ(a.GetSmoothingFader(0), 0.25);
    EXPECT_DOUBLE_EQ(b.GetSmoothingFader1L(), 0.75);
}

TEST(CDSDGainMixer, LongPacketsGiveTheWordsOfOnePositionAtATime)
{
    // Packets of 1024 positions, mixed in runs inside the unit, against what the unit
    // defines position by position: the gain factors of each position in turn (every
    // channel's ramps stepped as they go), their weights, and the plain loop word by
    // word. Fade edges fall on, before and after the runs' boundaries; one channel's
    // mute ramp decays to its floor and one's rise from silence settles inside a packet;
    // a fader glides; one gain stays flat.
    constexpr int kPacket = 1024, kPackets = 8;
    CProbeMixer mixer, reference;
    for (CProbeMixer* m : {&mixer, &reference}) {
        ASSERT_TRUE(m->Initialize(kPacket, 44100.0f, true));
        // Channel 0 rises over 255..511 and falls over 2047..2559, so both fades cross packet or
        // run edges and the channel is silent from 2560 on.
        ASSERT_TRUE(m->SetFade(0, 255, 257, eFadeIn1, 2047, 513, eFadeOut2));
        m->SetGain(0, 0.9);
        m->SetSmoothingMute(1, true);
        ASSERT_TRUE(m->SetFade(1, 768, 256, eFadeIn3, 5000, 1, eFadeOut1));
        m->ResetSmoothingMute(2, true);
        m->SetSmoothingFader(2, 0.3);
        m->SetGain(3, 0.7);
    }
    // The fixed seed makes a failing position repeatable.
    std::mt19937 random(77);
    DsdPlanes planes(kPacket);
    CDSDMixer left, right;
    for (int packet = 0; packet < kPackets; ++packet) {
        const int64_t pos = int64_t{packet} * kPacket;
        for (int plane = 0; plane < 4; ++plane)
            for (int w = 0; w < 2 * kPacket; ++w) {
                const uint32_t word = random();
                std::memcpy(planes.in[plane] + w, &word, 4);
            }
        ASSERT_TRUE(mixer.Process(pos, planes.in, planes.out));
        // The reference must be asked exactly once per channel and position, in order, since each
        // call can step ramps; both words of the position then reuse the four weights.
        for (int s = 0; s < kPacket; ++s) {
            int32_t weight[4];
            for (int c = 0; c < 4; ++c)
                weight[c] = CDSDMixer::Weight(reference.ChannelGainFactor(c, pos + s));
            for (int w = 2 * s; w < 2 * s + 2; ++w) {
                const auto word = [&](int plane) {
                    int32_t v;
                    std::memcpy(&v, planes.in[plane] + w, 4);
                    return v;
                };
                ASSERT_EQ(planes.Out(0, w), static_cast<uint32_t>(left.MixDSM32(word(0), word(2), weight[0], weight[2])))
                    << "left, position " << pos + s;
                ASSERT_EQ(planes.Out(1, w), static_cast<uint32_t>(right.MixDSM32(word(1), word(3), weight[1], weight[3])))
                    << "right, position " << pos + s;
            }
        }
    }
    // The ramps end where the reference's are after the same positions.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(mixer.ChannelGainFactor(c, kPacket * kPackets), reference.ChannelGainFactor(c, kPacket * kPackets))
            << "channel " << c;
}

} // namespace
