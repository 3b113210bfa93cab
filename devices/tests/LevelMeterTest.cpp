/*
 * Checks the level meter controls, from the bare number conversions up to the life of a meter
 * attached to a controller. The scale tests need no objects and compare gains, fader positions and
 * texts directly. The control tests share MakeMeter, which builds a small item tree by hand and
 * binds it, after which levels, clips and channel counts are fed in and read back from the child
 * items. The last test destroys a meter and its controller in both orders.
 */
#include "devices/recording/CLDLevelMeters.h"
#include "devices/recording/LevelMeterScales.h"

#include "devices/input/CLDControllerInputImp.h"
#include "shell/stage/CZuCustomItems.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using platform::ui::stage::CZuItem;

TEST(LevelMeterScales, TheFaderRunsFromMinusNinetyToPlusTenWithUnityAt79)
{
    // Gain is an amplitude ratio, so +10 dB is 10^(10/20) = 3.1623.
    EXPECT_NEAR(FaderPositionToGain(104), 3.1623, 1e-4);
    EXPECT_NEAR(FaderPositionToGain(79), 1.0, 1e-9);
    EXPECT_NEAR(20 * std::log10(FaderPositionToGain(0)), -90.0, 1e-9);
    EXPECT_DOUBLE_EQ(GainToFaderPosition(1.0), 79.0);
    // A gain of 10 is +20 dB, beyond the end of the scale, and is held at 104; a gain of zero has
    // no finite logarithm and lands at the bottom.
    EXPECT_DOUBLE_EQ(GainToFaderPosition(10.0), 104.0);
    EXPECT_DOUBLE_EQ(GainToFaderPosition(0.0), 0.0);
    for (double p : {0.5, 10.0, 33.0, 60.0, 85.0, 100.0})
        EXPECT_NEAR(GainToFaderPosition(FaderPositionToGain(p)), p, 0.05) << p;
}

TEST(LevelMeterScales, TheDsdMeterAndTheGainText)
{
    const auto db = [](double v) { return std::pow(10.0, v / 20.0); };
    EXPECT_EQ(static_cast<int>(DsdMeterFraction(db(5)) * 100), 100);
    EXPECT_EQ(static_cast<int>(DsdMeterFraction(db(-5)) * 100), 66);
    EXPECT_EQ(static_cast<int>(DsdMeterFraction(db(-80.5)) * 100), 0);
    // 0.0001 is -80 dB and prints as dashes, while 0.0002 is 20 * log10(0.0002) = -73.98 and still
    // gets its number.
    EXPECT_EQ(FormatGainText(0.0001), "-- dB");
    EXPECT_EQ(FormatGainText(0.0002), "-73.98 dB");
    EXPECT_EQ(FormatGainText(1.0), "0.00 dB");
}

// A meter with a 2- and a 6-channel group, two meters and one clip indicator.
std::unique_ptr<CLDInputLevelMeter> MakeMeter()
{
    auto meter = std::make_unique<CLDInputLevelMeter>();
    for (const char* name : {"PCM2CH", "PCM6CH"}) {
        auto group = std::make_unique<platform::ui::stage::CZuItemPlain>();
        group->name = name;
        group->className = "CZuItemPlain";
        for (const char* channel : {"1", "2"}) {
            auto m = std::make_unique<CZuItemLevelMeter>();
            m->name = channel;
            m->className = "CZuItemLevelMeter";
            group->AddChild(std::move(m));
        }
        auto clip = std::make_unique<platform::ui::stage::CZuItemButton>();
        // The indicator shares the name "1" with a meter in the same group, so the class name is
        // what tells them apart.
        clip->name = "1";
        clip->className = "CZuItemButton";
        group->AddChild(std::move(clip));
        meter->AddChild(std::move(group));
    }
    meter->Bind();
    return meter;
}

TEST(LevelMeters, LevelsReachTheChannelMetersAndClipsTheirIndicators)
{
    auto meter = MakeMeter();
    const float levels[] = {1.0f, 0.0f};
    const bool clips[] = {true, false};
    ASSERT_EQ(meter->OnRecordLevels(2, levels, clips), S_OK);
    ASSERT_NE(meter->ChannelMeter(1), nullptr);
    EXPECT_EQ(meter->ClipIndicator(1)->GetMode(), "On");
    EXPECT_EQ(meter->ChannelMeter(3), nullptr);
    ASSERT_EQ(meter->OnRecordChannelCount(6), S_OK);
    EXPECT_EQ(meter->GetLayout(), 1);
    EXPECT_EQ(meter->SearchChildCItem("PCM6CH", "CZuItemPlain", false)->GetMode(), "6CH");
    EXPECT_FALSE(meter->SearchChildCItem("PCM2CH", "CZuItemPlain", false)->IsVisible());
    EXPECT_EQ(meter->ClipIndicator(1)->GetMode(), "Off"); // a new binding switches clips off
}

TEST(LevelMeters, AMeterThatGoesIsNeverNotifiedAgainAndOutlivesItsController)
{
    auto input = std::make_unique<CLDControllerInputImp>();
    auto gone = MakeMeter();
    auto stays = MakeMeter();
    gone->Attach(input.get());
    stays->Attach(input.get());
    // Destroyed while still attached, with no detach call first.
    gone.reset();
    EXPECT_EQ(input->AutoLevelArrangeProgress(0), S_OK); // reaches only the living meter
    EXPECT_EQ(stays->GetController(), input.get());
    input.reset();
    EXPECT_EQ(stays->GetController(), nullptr);
    stays.reset(); // must not call the controller that went first
}

} // namespace
