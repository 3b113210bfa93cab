// A DSD track with a fade-in, a fade-out and a song gain rendered to WAVE: the file's
// samples follow the gain laws the mixer applies, position by position.
#include "devrix/tests/DevrixFixture.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

using namespace mdtest;

namespace {

// The sample of a 24-bit stereo WAVE (a canonical 44-byte or extensible 68-byte header).
double Sample24(const std::vector<uint8_t>& file, uint64_t frame, int channel)
{
    const uint64_t header = Le(file, 16, 4) == 40 ? 68 : 44;
    const uint64_t at = header + (frame * 2 + static_cast<uint64_t>(channel)) * 3;
    return static_cast<double>(static_cast<int32_t>(Le(file, at, 3) << 8) >> 8) / 8388608.0;
}

} // namespace

// Constant levels: left bytes of five set bits in eight (a mean of +0.25, full scale
// 0.5 after the decimators' gain of 2), right bytes of three (-0.5). The track is two
// seconds, fades in over 0.1 s on curve 1 and out over 0.2 s on curve 2 (the mixer's
// third), at a song gain of 0.5, to 24-bit WAVE at 88.2 kHz.
TEST(DsdFadeRender, AFadedTrackAtHalfGainFollowsTheGainLawsInTheFile)
{
    constexpr int64_t kPositions = 2 * 44100;
    constexpr int kFadeIn = 4410, kFadeOut = 8820;
    DeviceRig rig;
    const std::string take = rig.dir.File("level.dsf");
    pooltest::WriteDsf(take, kPositions, [](int channel, int64_t) { return channel == 0 ? uint8_t{0x5B} : uint8_t{0x4A}; });
    auto project = MakeProject(CLDProject::kModeDsd, 2, 64, 44100, {take}, {{0, kPositions, "One"}});
    CMtManager* manager = project->GetManager();
    CMtSoundElement* segment = manager->GetElement(0, 0);
    ASSERT_NE(segment, nullptr);
    ASSERT_EQ(segment->SetFadeIn(kFadeIn), S_OK);
    ASSERT_EQ(segment->SetFadeInCurve(1), S_OK);
    ASSERT_EQ(segment->SetFadeOut(kFadeOut), S_OK);
    ASSERT_EQ(segment->SetFadeOutCurve(2), S_OK);
    ASSERT_EQ(manager->SetSongOutputGain(0.5f), S_OK);
    ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
    ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_WAV), S_OK);
    ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 24, 88200), S_OK);
    ASSERT_EQ(rig.RunToEnd(false), S_OK);
    ASSERT_EQ(rig.device->GetLastErrorCode(), 0);
    const std::vector<uint8_t> file = ReadAll(rig.dir.File("out/01-One.wav"));
    ASSERT_EQ(file.size(), (Le(file, 16, 4) == 40 ? 68u : 44u) + static_cast<size_t>(kPositions) * 2 * 2 * 3);

    // The fader glides from 1 to 0.5, one step a position: after n steps 0.5 + 0.5 c^n,
    // c = e^(-1/4410) (0.1 s at 44.1 kHz). The curves at the rows given: curve 1 at
    // 250 - 200 in the fade-in (index = offset x 250 / length), curve 3 at 50 in the
    // fade-out. Each position lies in the middle of a stretch of the same index, and its
    // frames lie 2 a position after the decimators' delay of about 35 frames; the filters
    // average the slowly moving gain around them.
    const double c = std::exp(-1.0 / 4410.0);
    const auto fader = [&](int64_t p) { return 0.5 + 0.5 * std::pow(c, static_cast<double>(p + 1)); };
    const struct {
        int64_t position;
        double curve;
    } laws[] = {{3536, 0.867428}, {44100, 1.0}, {kPositions - kFadeOut + 1781, 0.387799}};
    const double level[2] = {0.5, -0.5};
    for (const auto& law : laws)
        for (int ch = 0; ch < 2; ++ch)
            for (const uint64_t frame : {static_cast<uint64_t>(2 * law.position + 35), static_cast<uint64_t>(2 * law.position + 36)})
                EXPECT_NEAR(Sample24(file, frame, ch), level[ch] * fader(law.position) * law.curve, 2e-3)
                    << "position " << law.position << " channel " << ch;
    // The fade-out ends in silence; the fade-in begins in it.
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_NEAR(Sample24(file, 2 * kPositions - 1, ch), 0.0, 1e-4);
        EXPECT_NEAR(Sample24(file, 30, ch), 0.0, 1e-4);
    }
    EXPECT_EQ(rig.device->FlushMastering(), S_OK);
}
