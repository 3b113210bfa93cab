#include "dsd-engine/mix/CDSDMixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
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


TEST(CDSDMixer, RunsOfWordsMatchThePlainLoopWordByWord)
{
    // Four source planes of pseudo-random words (stretches of all ones drive the loop
    // into its clamps), one weight per two words and plane: ramping from silence to
    // past the clamp, jumping, negative, the four planes all different. Runs of many
    // lengths (one word, odd counts, past a block) continue one another.
    std::mt19937 random(2024);
    constexpr size_t kWords = 6000;
    std::vector<uint32_t> words[4];
    std::vector<int32_t> weights[4];
    for (int p = 0; p < 4; ++p) {
        for (size_t w = 0; w < kWords; ++w)
            words[p].push_back(w / 700 % 4 == static_cast<size_t>(p) ? 0xFFFFFFFFu : static_cast<uint32_t>(random()));
        for (size_t s = 0; s < kWords / 2; ++s) {
            const int64_t ramp = static_cast<int64_t>(s) * (0x3000 + 0x1000 * p) - 0x1000000;
            // Beyond the ramp: the largest weights, and weights past the clamp both ways.
            const int32_t beyond[4] = {CDSDMixer::kMaxWeight, -CDSDMixer::kMaxWeight - 5, INT32_MAX, INT32_MIN};
            const int32_t v = s % 997 < 600 ? static_cast<int32_t>(std::clamp<int64_t>(ramp, INT32_MIN, INT32_MAX))
                                            : beyond[s % 4];
            weights[p].push_back(p == 3 ? -(v / 3) : v);
        }
    }
    std::vector<float> planes[4];
    for (int p = 0; p < 4; ++p) {
        planes[p].resize(kWords);
        std::memcpy(planes[p].data(), words[p].data(), kWords * sizeof(uint32_t));
    }
    // Every width of lanes the processor has (the widest first), the plain loop last.
    std::vector<int> widths;
    for (const int lanes : {16, 8, 0})
        if (const int used = CDSDMixer::SetLanes(lanes); std::find(widths.begin(), widths.end(), used) == widths.end())
            widths.push_back(used);
    struct WidestAgain {
        ~WidestAgain() { CDSDMixer::SetLanes(16); }
    } widestAgain; // however the checks end
    for (const int lanes : widths) {
        SCOPED_TRACE("lanes " + std::to_string(lanes));
        CDSDMixer::SetLanes(lanes);
        std::vector<float> mixed[2];
        for (auto& m : mixed)
            m.assign(kWords, 0.0f);
        CDSDMixer left, right;
        const size_t lengths[] = {2, 1, 1, 64, 3, 200, 31, 33, 1000, 2};
        size_t at = 0;
        for (size_t i = 0; at < kWords; ++i) {
            // Runs start on whole samples (two words), as the gain mixer's do; where an odd
            // length leaves the next sample half done, its second word goes alone.
            const size_t count = at % 2 ? 1 : std::min(lengths[i % std::size(lengths)], kWords - at);
            const size_t sample = at / 2;
            const float* const in[4] = {planes[0].data() + 2 * sample, planes[1].data() + 2 * sample,
                                        planes[2].data() + 2 * sample, planes[3].data() + 2 * sample};
            const int32_t* const weight[4] = {weights[0].data() + sample, weights[1].data() + sample,
                                              weights[2].data() + sample, weights[3].data() + sample};
            float* const out[2] = {mixed[0].data() + 2 * sample, mixed[1].data() + 2 * sample};
            if (at % 2 == 0) {
                CDSDMixer::MixPairRun(left, right, in, weight, count, out);
            } else {
                // One word alone, the second of its sample.
                const int32_t wordA[2] = {static_cast<int32_t>(words[0][at]), static_cast<int32_t>(words[1][at])};
                const int32_t wordB[2] = {static_cast<int32_t>(words[2][at]), static_cast<int32_t>(words[3][at])};
                const int32_t gainA[2] = {weights[0][sample], weights[1][sample]};
                const int32_t gainB[2] = {weights[2][sample], weights[3][sample]};
                int32_t pair[2];
                CDSDMixer::MixDSM32Pair(left, right, wordA, wordB, gainA, gainB, pair);
                std::memcpy(&mixed[0][at], &pair[0], sizeof pair[0]);
                std::memcpy(&mixed[1][at], &pair[1], sizeof pair[1]);
            }
            at += count;
        }
        PlainLoop plain[2];
        for (size_t w = 0; w < kWords; ++w)
            for (int c = 0; c < 2; ++c) {
                uint32_t got;
                std::memcpy(&got, &mixed[c][w], sizeof got);
                const uint32_t expected =
                    plain[c].Mix(words[c][w], words[2 + c][w], weights[c][w / 2], weights[2 + c][w / 2]);
                ASSERT_EQ(got, expected) << "channel " << c << " word " << w;
            }
        EXPECT_EQ(left.Integrator1(), plain[0].Integrator1());
        EXPECT_EQ(right.Integrator1(), plain[1].Integrator1());
    }
}

} // namespace
