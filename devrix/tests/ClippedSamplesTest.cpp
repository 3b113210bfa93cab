// DSD above 50 % modulation is above PCM full scale: a run into PCM clips it and counts
// the clipped samples for the user; the files keep the clipped samples on the rails.
#include "devrix/tests/DevrixFixture.h"

#include "soundpool/tests/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace mdtest;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kSecond = 44100; // engine samples

// Two seconds of stereo DSD64, silent but for two stretches of half a second away from
// the tracks' starts (where each route's gain rises from mute): all ones (+100 %
// modulation, twice PCM full scale) on the left from 0.25 s, all zeros (-100 %) on the
// right from 1.25 s.
uint8_t SourceByte(int channel, int64_t n)
{
    const int64_t from = channel == 0 ? kSecond / 4 : kSecond * 5 / 4;
    if (n < from || n >= from + kSecond / 2)
        return 0x69;
    return channel == 0 ? 0xFF : 0x00;
}

// The samples of a 16-bit stereo file on the rails of the integer range, or as near as
// the dither's two steps take them.
int64_t SamplesOnTheRails(const std::string& path)
{
    const std::vector<uint8_t> b = ReadAll(path);
    int64_t count = 0;
    for (size_t i = 44; i + 1 < b.size(); i += 2) {
        const auto v = static_cast<int16_t>(pooltest::Le(b, i, 2));
        count += v >= 32765 || v <= -32766 ? 1 : 0;
    }
    return count;
}

} // namespace

TEST(ClippedSamples, ADsdProjectAboveHalfModulationCountsItsClippedSamplesOnEveryPcmPath)
{
    // Over full scale in the source: half a second in each track. The decimator's filter
    // rounds each of the four edges over a few dozen samples.
    constexpr int64_t kOverInOne = kSecond / 2, kOverInTwo = kSecond / 2;
    constexpr int64_t kEdgeSlack = 4 * 64;
    const struct {
        const char* name;
        int32_t flags;
    } paths[] = {
        {"float path", MD_TARGET_WAV},
        {"converter's own integers", MD_TARGET_WAV | MD_EFFECT_TQR_DIRECT},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.name);
        DeviceRig rig;
        pooltest::WriteDsf(rig.dir.File("loud.dsf"), 2 * kSecond, SourceByte);
        auto project = MakeProject(CLDProject::kModeDsd, 2, 64, 44100, {rig.dir.File("loud.dsf")},
                                   {{0, 44100, "One"}, {44100, 88200, "Two"}});
        ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
        ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
        ASSERT_EQ(rig.device->SetMasteringTarget(p.flags), S_OK);
        ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 16, 44100), S_OK);
        ASSERT_EQ(rig.RunToEnd(false), S_OK);
        ASSERT_EQ(rig.device->GetLastErrorCode(), 0);

        int64_t clipped = -1;
        ASSERT_EQ(rig.device->GetClippedSampleCount(&clipped), S_OK);
        EXPECT_NEAR(static_cast<double>(clipped), static_cast<double>(kOverInOne + kOverInTwo), kEdgeSlack);
        // Every clipped sample sits on a rail of the files, and nothing else does.
        const int64_t one = SamplesOnTheRails(rig.dir.File("out/01-One.wav"));
        const int64_t two = SamplesOnTheRails(rig.dir.File("out/02-Two.wav"));
        EXPECT_NEAR(static_cast<double>(one), static_cast<double>(kOverInOne), kEdgeSlack);
        EXPECT_NEAR(static_cast<double>(two), static_cast<double>(kOverInTwo), kEdgeSlack);
        EXPECT_NEAR(static_cast<double>(clipped), static_cast<double>(one + two), 8);

        // The count is the last run's: a quiet run after it counts none.
        ASSERT_EQ(rig.device->FlushMastering(), S_OK);
        fs::remove_all(rig.dir.File("out"));
        pooltest::WriteSilentDsf(rig.dir.File("quiet.dsf"), 2 * kSecond);
        auto quiet = MakeProject(CLDProject::kModeDsd, 2, 64, 44100, {rig.dir.File("quiet.dsf")},
                                 {{0, 44100, "One"}, {44100, 88200, "Two"}});
        ASSERT_EQ(rig.device->SetProject(quiet.get()), S_OK);
        rig.sink.records.clear();
        ASSERT_EQ(rig.device->SetMasteringTarget(p.flags), S_OK);
        ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 16, 44100), S_OK);
        ASSERT_EQ(rig.RunToEnd(), S_OK);
        ASSERT_EQ(rig.device->GetClippedSampleCount(&clipped), S_OK);
        EXPECT_EQ(clipped, 0);
    }
}
