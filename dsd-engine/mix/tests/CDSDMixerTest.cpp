#include "dsd-engine/mix/CDSDMixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct GoldenCase {
    const char* name;
    int32_t wordA, wordB, gainA, gainB;
    std::vector<uint32_t> expected; // successive calls from a cleared state
};

TEST(CDSDMixer, ReproducesGoldenWordsFromClearedState)
{
    const GoldenCase cases[] = {
        {"zero weights give the idle pattern", 0x12345678, -1, 0, 0, {0x69969669u, 0x96699669u}},
        {"two full-scale ones saturate", -1, -1, 0x400000, 0x400000, {0xFFEFB669u, 0xFFDFFFFFu, 0xFFFFFFFDu}},
        {"one idle source at unity", 0x69696969, 0, 0x400000, 0, {0x69699669u, 0x69696969u, 0x69696969u}},
    };
    for (const GoldenCase& c : cases) {
        CDSDMixer mixer;
        mixer.Init();
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(static_cast<uint32_t>(mixer.MixDSM32(c.wordA, c.wordB, c.gainA, c.gainB)), c.expected[i])
                << c.name << " call " << i;
        }
        if (c.gainA == 0x400000 && c.gainB == 0x400000) {
            EXPECT_EQ(mixer.Integrator1(), 0x4000000);
        }
    }
}

TEST(CDSDMixer, InitRestartsTheLoopAndCopiesCarryState)
{
    CDSDMixer mixer;
    (void)mixer.MixDSM32(-1, -1, 0x400000, 0x400000);
    const CDSDMixer copy = mixer;
    CDSDMixer other = copy;
    EXPECT_EQ(other.MixDSM32(-1, -1, 0x400000, 0x400000), mixer.MixDSM32(-1, -1, 0x400000, 0x400000));
    mixer.Init();
    EXPECT_EQ(static_cast<uint32_t>(mixer.MixDSM32(0, 0, 0, 0)), 0x69969669u);
    for (int32_t w : {0, -1, 0x69696969, 0x7FFFFFFF})
        EXPECT_EQ(CDSDMixer::DSDOut(w), w);
}

TEST(CDSDMixer, WeightsTruncateAndClampBelow128)
{
    EXPECT_EQ(CDSDMixer::Weight(1.0), 0x400000);
    EXPECT_EQ(CDSDMixer::Weight(0.5), 0x200000);
    EXPECT_EQ(CDSDMixer::Weight(-0.75), -0x300000);
    EXPECT_EQ(CDSDMixer::Weight(0.99999999), 0x3FFFFF);
    EXPECT_EQ(CDSDMixer::Weight(500.0), CDSDMixer::kMaxWeight);
    EXPECT_EQ(CDSDMixer::Weight(-500.0), -CDSDMixer::kMaxWeight);
    // Huge weights must not overflow the loop's sums (UBSan watches this).
    CDSDMixer mixer;
    for (int i = 0; i < 64; ++i)
        (void)mixer.MixDSM32(i & 1 ? -1 : 0, -1, 0x7FFFFFFF, 0x7FFFFFFF);
    EXPECT_LE(mixer.Integrator1(), 0x4000000);
}

} // namespace
