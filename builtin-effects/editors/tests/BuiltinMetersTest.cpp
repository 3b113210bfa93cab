/*
 * Checks the level meters from the mapping of a level to a bar place up to the over lights and the
 * two-part and segment meters. A level handed in with SetLevels is first placed on a scale;
 * UpdateBarHeights then moves the displayed bar towards it, up at once and down in timed steps.
 * The segment meter instead falls by a fixed amount at each Step call. A manual clock supplies the
 * time, so falls and hold times are exact and no test sleeps.
 */
#include "builtin-effects/editors/BuiltinMeters.h"
#include "builtin-effects/editors/tests/EditorTestSupport.h"
#include "platform/sync/ManualClock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace builtin::editors {
namespace {

using testing::MenuAnswer;

TEST(MeterScales, MapLevelsToBarPlaces)
{
    struct Case { std::span<const TScaleEntry> scale; float level, position; };
    // Levels are linear amplitudes: 0.1 is -20 dB, the middle of a -40..0 dB scale. Levels below a
    // scale's lower end give 0 and levels above its top give 1.
    const Case cases[] = {
        {kSplitMeterScale, 0.5f, 0.428571f}, {kSplitMeterScale, 1.0f, 1.0f},  {kSplitMeterScale, 0.005f, 0.0f},
        {kLevelMeterScale, 0.1f, 0.5f},      {kLevelMeterScale, 0.0099f, 0.0f}, {kLevelMeterScale, 2.0f, 1.0f},
        {kZonedMeterScale, 0.1f, 0.25f},     {kZonedMeterScale, 0.316228f, 0.5f}, {kTopMeterScale, 0.5f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ScalePosition(c.scale, c.level), c.position, 1e-5) << c.level;
}

// Each of the inflator's meters places a level on its own scale: in dB, the part of the
// scale's entry above its lower end, times the entry's share, over the entry's base.
TEST(MeterScales, EachScaledMeterPlacesALevelOnItsScale)
{
    platform::ManualClock clock{1000};
    gui::CFrame frame{300, 300, nullptr};
    const gui::CRect r(100, 100, 129, 280);
    // For 0.75 on the split scale: 20 log10(0.75) is -2.499 dB, which is 3.522 dB above -6.0206.
    // 3.522 / 6.0206 * 4/7 + 3/7 gives about 0.763.
    auto place = [](float level, double offset, double range, double share, double base) {
        return base + share * (20.0 * std::log10(level) - offset) / range;
    };
    struct Case {
        CLevelMeter* meter;
        float level;
        double position;
    };
    // The split and zoned meters appear twice with levels from different scale entries, so that
    // both the base and the share of an entry are tested.
    const Case cases[] = {
        {frame.addView(std::make_unique<CLevelMeterSplit>(r, nullptr, nullptr, 21, nullptr, nullptr, &frame,
                                                          kInflatorSplitLayout, 2, clock)),
         0.75f, place(0.75f, -6.0206, 6.0206, 4.0 / 7.0, 3.0 / 7.0)},
        {frame.addView(std::make_unique<CLevelMeterSplit>(r, nullptr, nullptr, 21, nullptr, nullptr, &frame,
                                                          kInflatorSplitLayout, 2, clock)),
         0.1f, place(0.1f, -40.0, 33.9794, 3.0 / 7.0, 0.0)},
        {frame.addView(std::make_unique<CLevelMeterTop>(r, nullptr, nullptr, 12, nullptr, nullptr, nullptr,
                                                        kInflatorTopLayout, 0, clock)),
         0.75f, place(0.75f, -6.0206, 6.0206, 1.0, 0.0)},
        {frame.addView(std::make_unique<CLevelMeterZoned>(r, nullptr, nullptr, 36, nullptr, nullptr, &frame,
                                                          kInflatorZonedLayout, 0, clock)),
         0.5f, place(0.5f, -10.0, 10.0, 0.5, 0.5)},
        {frame.addView(std::make_unique<CLevelMeterZoned>(r, nullptr, nullptr, 36, nullptr, nullptr, &frame,
                                                          kInflatorZonedLayout, 0, clock)),
         0.05f, place(0.05f, -40.0, 20.0, 0.25, 0.0)},
    };
    for (const Case& c : cases) {
        // SetLevels takes a bare pointer with no count, so the array has room for the largest
        // layout of six channels.
        const std::array<float, 6> levels{c.level, c.level, c.level, c.level, c.level, c.level};
        c.meter->SetLevels(levels.data());
        // This is the place of the level just handed in; no bar update is needed to read it.
        EXPECT_NEAR(c.meter->inputPosition(0), c.position, 1e-5) << c.level;
    }
}

// The clock is declared before the frame, so the frame and the meter it owns, which reads the
// clock, are destroyed first. The meter pointer is only borrowed.
struct MeterFixture : ::testing::Test {
    platform::ManualClock clock{1000};
    gui::CFrame frame{300, 300, nullptr};
    CLevelMeter* meter = nullptr;
    void SetUp() override
    {
        meter = frame.addView(std::make_unique<CLevelMeter>(gui::CRect(100, 100, 129, 280), nullptr, nullptr, 36,
                                                            nullptr, nullptr, &frame, kInflatorZonedLayout, 0,
                                                            kZonedMeterScale, clock));
    }
    void levels(float v)
    {
        const std::array<float, 6> all{v, v, v, v, v, v};
        meter->SetLevels(all.data());
    }
};

TEST_F(MeterFixture, FallsByTheStepAtMostOncePer4ms)
{
    levels(1.0f);
    // A rising level is shown in full by a single update, although the clock has not moved.
    meter->UpdateBarHeights();
    EXPECT_EQ(meter->barHeight(0), meter->barRect(0).height());
    EXPECT_TRUE(meter->indicator(0)->IsLit());
    levels(0.0f);
    meter->UpdateBarHeights(); // no time passed: held
    EXPECT_FLOAT_EQ(meter->displayedPosition(0), 1.0f);
    int updates = 0;
    // The limit of 40 ends the loop if the bar never reaches 0.
    while (meter->displayedPosition(0) > 0.0f && updates < 40) {
        clock.Advance(4);
        levels(0.0f); // the editor hands in levels before each draw
        meter->UpdateBarHeights();
        ++updates;
    }
    // Twenty-five updates of 4 ms empty a full bar in 100 ms, about 0.04 of its height each time.
    EXPECT_EQ(updates, 25);
}

TEST_F(MeterFixture, LayoutsByChannelCount)
{
    struct Case { int count, channels; bool stereo; };
    // The counts go up and down in turn, so a layout must also take away the lights of the one
    // before it. One channel is shown as two.
    for (const Case& c : {Case{1, 2, true}, Case{6, 6, false}, Case{2, 2, true}, Case{5, 5, false}}) {
        meter->SetChannelCount(c.count);
        EXPECT_EQ(meter->channelCount(), c.channels);
        EXPECT_EQ(meter->stereoLayout(), c.stereo);
        int indicators = 0;
        // The over lights are controls of the frame, beside the meter, so they are found there by
        // their type.
        for (const auto& v : frame.controls())
            indicators += dynamic_cast<COverIndicator*>(v.get()) != nullptr ? 1 : 0;
        EXPECT_EQ(indicators, c.channels);
    }
    meter->SetChannelCount(6);
    // Channel 0 left column, 1 right, 2 middle; 3 middle, 4 left, 5 right of the second row.
    EXPECT_EQ(meter->barRect(0).left, 100 + 6);
    // The three columns stand 11 pixels apart, at 6, 17 and 28 from the meter's left edge.
    EXPECT_EQ(meter->barRect(1).left, 100 + 28);
    EXPECT_EQ(meter->barRect(2).left, 100 + 17);
    EXPECT_EQ(meter->barRect(4).top, 100 + 21 + 103);
}

TEST(OverIndicator, HoldModesAndTheHoldMenu)
{
    testing::EnsureApp();
    platform::ManualClock clock{10000};
    struct Case { int mode; uint64_t wait; bool litAfter; };
    // Mode 0 holds for good, mode 1 for 2000 ms and mode 2 for 5000 ms. The last millisecond still
    // counts as held: 2000 is lit, 2001 is not.
    const Case cases[] = {{0, 60000, true}, {1, 2000, true}, {1, 2001, false}, {2, 5000, true}, {2, 5001, false}};
    for (const Case& c : cases) {
        COverIndicator ind(gui::CRect(0, 0, 7, 5), nullptr, 1000, {}, {}, nullptr, clock);
        ind.SetHoldMode(c.mode);
        ind.setValue(1.0f);
        // If the hold ran from the first over, these 1000 ms would be added to the wait, and the
        // cases of exactly 2000 and 5000 would go dark.
        clock.Advance(1000);
        ind.setValue(1.0f); // a later over moves the stamp
        clock.Advance(c.wait);
        // A silent level does not clear the light by itself; it goes out only once the hold time
        // has passed.
        ind.setValue(0.0f);
        EXPECT_EQ(ind.IsLit(), c.litAfter) << c.mode << " " << c.wait;
    }

    gui::CFrame frame(300, 300, nullptr);
    auto* meter = frame.addView(std::make_unique<CLevelMeter>(gui::CRect(100, 100, 129, 280), nullptr, nullptr, 36,
                                                              nullptr, nullptr, &frame, kInflatorZonedLayout, 0,
                                                              kZonedMeterScale, clock));
    COverIndicator* first = meter->indicator(0);
    // Mode 0 never runs out, so only the click can put the light out here.
    first->SetHoldMode(0);
    first->setValue(1.0f);
    first->onMouseDown({0, 0}, gui::kLButton);
    clock.Advance(100);
    first->onMouseUp({0, 0}, 0); // a short click clears it
    EXPECT_FALSE(first->IsLit());

    MenuAnswer answer(2);
    first->onMouseDown({0, 0}, gui::kLButton);
    // After 300 ms with the button down, the press is a long one and brings up the hold menu. The
    // release must then not open a second one.
    clock.Advance(300);
    meter->idle();
    first->onMouseUp({0, 0}, 0);
    EXPECT_EQ(answer.shown, 1);
    EXPECT_EQ(answer.entries.size(), 3u);
    EXPECT_EQ(meter->indicator(0)->holdMode(), 2);
    // The choice made on one light applies to its neighbour too.
    EXPECT_EQ(meter->indicator(1)->holdMode(), 2);
}

TEST(DualLevelMeter, SingleAndSplitModes)
{
    platform::ManualClock clock;
    gui::CFrame frame(300, 450, nullptr);
    CDualLevelMeter dual(frame, gui::CRect(62, 241, 91, 421), nullptr, nullptr, nullptr, clock);
    struct Case { bool single; float level; float lower, upper; bool fill; };
    // Single mode sends twice the level to the lower bar, at most 1: 0.25 gives 0.5 and 0.6 gives
    // 1. Split mode also doubles a low level, but a high one such as 0.7 fills the lower bar to
    // 0.99 and goes to the upper bar unchanged.
    const Case cases[] = {
        {true, 0.25f, 0.5f, 0.0f, false},  {true, 0.6f, 1.0f, 0.0f, false},  {false, 1.0f, 0.99f, 1.0f, true},
        {false, 0.3f, 0.6f, 0.0f, false},  {false, 0.7f, 0.99f, 0.7f, true},
    };
    for (const Case& c : cases) {
        dual.SetSingleMode(c.single);
        const auto in = dual.inputsFor(0, c.level);
        EXPECT_FLOAT_EQ(in.lower, c.lower) << c.level;
        EXPECT_FLOAT_EQ(in.upper, c.upper) << c.level;
        EXPECT_EQ(in.fill, c.fill) << c.level;
    }
    // While the upper bar still stands, a low level keeps the lower bar full.
    dual.SetSingleMode(false);
    const std::array<float, 6> loud{0.9f, 0.9f};
    dual.SetLevels(loud.data());
    // inputsFor looks at the upper bar as displayed, so the bar has to be raised before the call
    // below; otherwise 0.3 would give 0.6 as in the table.
    dual.upper().UpdateBarHeights();
    EXPECT_GE(dual.upper().barHeight(0), 4);
    EXPECT_FLOAT_EQ(dual.inputsFor(0, 0.3f).lower, 0.99f);
}

TEST(SegmentMeter, LayoutsLitCountsAndFall)
{
    CSegmentMeter m(gui::CRect(24, 45, 290, 184), {});
    EXPECT_EQ(m.segments(), 21);
    EXPECT_EQ(m.channelRect(1).left, 148);
    m.setLevel(0, 0.5f);
    (void)m.Step();
    // The product is 12.6, which rounds up to 13.
    EXPECT_EQ(m.litCount(0), 13); // round(21 * 1.2 * 0.5)
    EXPECT_EQ(m.litRect(0).height(), 65);
    m.setLevel(0, 0.0f);
    (void)m.Step();
    EXPECT_NEAR(m.held(0), 0.46f, 1e-6); // falls by 0.04 a draw
    // Twenty draws are more than the twelve that 0.46 needs at 0.04 each. The bar ends at 0 and
    // not at 0.02, so a level this low does not hold it up.
    m.setLevel(0, 0.02f);
    for (int i = 0; i < 20; ++i)
        (void)m.Step();
    EXPECT_EQ(m.held(0), 0.0f);

    m.SetChannelCount(6);
    // The six-channel layout has shorter bars, with 17 segments in place of 21.
    EXPECT_EQ(m.segments(), 17);
    m.setLevel(3, 1.0f);
    m.setLevel(0, 1.0f);
    (void)m.Step();
    const gui::CRect bar = m.litRect(3); // the horizontal bar lights from its middle out, capped
    EXPECT_EQ(bar.left, 34);
    EXPECT_EQ(bar.right, 231);
    EXPECT_EQ(m.litRect(0).height(), 84);
}

} // namespace
} // namespace builtin::editors
