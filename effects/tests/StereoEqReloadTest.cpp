#include "effects/units/CBuiltinEffectUnit.h"
#include "model/helpers/tests/ScopedTempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The values of every parameter of a unit.
std::vector<float> Values(CEffectUnit& unit)
{
    int count = 0;
    EXPECT_EQ(unit.GetParameterCount(&count), S_OK);
    std::vector<float> values(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(unit.GetParameter(i, &values[static_cast<size_t>(i)], nullptr, nullptr, nullptr), S_OK);
    return values;
}

// The stereo equaliser's state, saved and loaded back into a fresh unit at the same rate,
// holds the values the first unit answered: the high band's frequency (parameter 14)
// included, at rates where it is held to 10 kHz (below 30 kHz, and a unit opened before
// any rate is known, at 0 Hz) and where it is not. Each case sets the high band's switches
// and frequency in the order a user's clicks give, and every road of the state back: the
// blob of the chain's copies and the settings file of a project.
TEST(StereoEqReload, TheHighBandsFrequencyComesBackAsItWasAtEveryRate)
{
    ScopedTempFolder folder;
    // 10 kHz in the normalised scale of 2 to 20 kHz.
    const float held = (10000.0f - 2000.0f) / 18000.0f;
    struct Case {
        double rate;
        float mode, frequency;
    };
    std::vector<Case> cases;
    for (double rate : {0.0, 22050.0, 44100.0, 96000.0})
        for (float mode : {0.0f, 1.0f})
            for (float frequency : {0.0f, 0.25f, held, 0.5f, 1.0f})
                cases.push_back({rate, mode, frequency});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << ", mode " << c.mode << ", frequency " << c.frequency);
        CStereoEqEffectUnit unit("Vendor", "Host", 1);
        ASSERT_EQ(unit.Open(nullptr, 2, 0, nullptr, 512, c.rate), S_OK);
        ASSERT_EQ(unit.SetParameter(12, 1.0f), S_OK);
        ASSERT_EQ(unit.SetParameter(13, c.mode), S_OK);
        ASSERT_EQ(unit.SetParameter(14, c.frequency), S_OK);
        const std::vector<float> set = Values(unit);
        ASSERT_GT(set.size(), 14u);
        const bool limited = c.rate < 30000 && 2000.0f + 18000.0f * c.frequency > 10000.0f;
        EXPECT_FLOAT_EQ(set[14], limited ? held : c.frequency);

        std::vector<uint8_t> blob;
        ASSERT_EQ(unit.GetState(&blob), S_OK);
        const std::string file = folder / "eq.dat";
        ASSERT_EQ(unit.SaveStateFile(file), S_OK);
        for (int road = 0; road < 2; ++road) {
            SCOPED_TRACE(road == 0 ? "blob" : "settings file");
            CStereoEqEffectUnit again("Vendor", "Host", 1);
            if (road == 0) {
                ASSERT_EQ(again.Open(nullptr, 2, 0, nullptr, 512, c.rate), S_OK);
                ASSERT_EQ(again.SetState(blob.data(), static_cast<int>(blob.size())), S_OK);
            } else {
                // As a project is read: opened from the saved unit's description, then its file.
                ASSERT_EQ(again.OpenFromDescriptor(unit.GetDescriptor()), S_OK);
                ASSERT_EQ(again.LoadStateFile(file), S_OK);
            }
            EXPECT_EQ(Values(again), set);
        }
    }
}

} // namespace
