#include "dsd-engine/mix/CDSDMixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// The loop written plainly, bit by bit with 64-bit sums, as the reference of the
// mixer's 32-bit form.
class PlainLoop {
public:
    uint32_t Mix(uint32_t a, uint32_t b, int32_t gainA, int32_t gainB)
    {
        const int64_t ga = std::clamp(gainA, -CDSDMixer::kMaxWeight, CDSDMixer::kMaxWeight);
        const int64_t gb = std::clamp(gainB, -CDSDMixer::kMaxWeight, CDSDMixer::kMaxWeight);
        const auto sat = [](int64_t v, int64_t limit) { return std::clamp(v, -limit, limit); };
        uint32_t out = 0;
        for (int k = 0; k < 32; ++k) {
            const int64_t in = ((a >> k) & 1 ? ga : -ga) + ((b >> k) & 1 ? gb : -gb);
            const int64_t n1 = (m_x + in) / 2;
            const int64_t n2 = (m_d1 + n1) / 2;
            const int64_t y = (m_d2 + n2) / 2;
            const int64_t f = sat(m_i[4] - m_q, 0x1000000) + (m_i[3] >> 1);
            const int64_t q = f < 0 ? -CDSDMixer::kFullScale : CDSDMixer::kFullScale;
            const int64_t i1 = sat(m_i[0] + y - q, 0x4000000);
            const int64_t i2 = sat(m_i[1] + (m_i[0] >> 4) - q - (m_i[2] >> 8), 0x2000000);
            const int64_t i3 = sat(m_i[2] + (m_i[1] >> 3) - q, 0x1000000);
            const int64_t i4 = sat(m_i[3] + (m_i[2] >> 2) - q - (m_i[4] >> 8), 0x1000000);
            if (q > 0)
                out |= 1u << k;
            m_i[0] = i1, m_i[1] = i2, m_i[2] = i3, m_i[3] = i4, m_i[4] = f;
            m_q = q, m_x = in, m_d1 = n1, m_d2 = n2;
        }
        return out;
    }
    [[nodiscard]] int64_t Integrator1() const { return m_i[0]; }

private:
    int64_t m_i[5] = {};
    int64_t m_q = 0, m_x = 0, m_d1 = 0, m_d2 = 0;
};

TEST(CDSDMixer, MatchesThePlainLoopOverLongRunsAndEveryGainRange)
{
    // Gains from silence through full scale to the clamp, and past it; words random,
    // all ones and all zeros (the loop driven into saturation).
    const int32_t gains[] = {0, 1, -1, 0x123456, 0x400000, -0x400000, 0x1000000, CDSDMixer::kMaxWeight,
                             -CDSDMixer::kMaxWeight, 0x7FFFFFFF, INT32_MIN};
    std::mt19937 random(12345);
    for (int32_t ga : gains)
        for (int32_t gb : {0x400000, -0x280000, CDSDMixer::kMaxWeight, 0}) {
            // One mixer alone, and a pair side by side (the right one with the gains
            // swapped and other words), each against its own plain loop.
            CDSDMixer mixer, left, right;
            PlainLoop plain, plainLeft, plainRight;
            for (int i = 0; i < 3000; ++i) {
                const int mode = i / 500 % 3;
                const uint32_t a = mode == 0 ? random() : mode == 1 ? 0xFFFFFFFFu : 0u;
                const uint32_t b = mode == 2 ? random() : ~a;
                const uint32_t c = random();
                const int32_t got = mixer.MixDSM32(static_cast<int32_t>(a), static_cast<int32_t>(b), ga, gb);
                ASSERT_EQ(static_cast<uint32_t>(got), plain.Mix(a, b, ga, gb)) << ga << " " << gb << " call " << i;
                const int32_t wordA[2] = {static_cast<int32_t>(a), static_cast<int32_t>(c)};
                const int32_t wordB[2] = {static_cast<int32_t>(b), static_cast<int32_t>(a)};
                const int32_t gainA[2] = {ga, gb};
                const int32_t gainB[2] = {gb, ga};
                int32_t pair[2];
                CDSDMixer::MixDSM32Pair(left, right, wordA, wordB, gainA, gainB, pair);
                ASSERT_EQ(static_cast<uint32_t>(pair[0]), plainLeft.Mix(a, b, ga, gb)) << "pair, call " << i;
                ASSERT_EQ(static_cast<uint32_t>(pair[1]), plainRight.Mix(c, a, gb, ga)) << "pair, call " << i;
            }
            EXPECT_EQ(mixer.Integrator1(), plain.Integrator1());
            EXPECT_EQ(left.Integrator1(), plainLeft.Integrator1());
            EXPECT_EQ(right.Integrator1(), plainRight.Integrator1());
        }
}

} // namespace
