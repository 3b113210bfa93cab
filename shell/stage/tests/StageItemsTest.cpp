/*
 * Checks the custom stage items and the level data behind the meter: how bar and peak fall over
 * time, how a meter splits into lit cells, how an icon button places its children, and how the
 * volume control turns commands into calls on its back end. The item tests build a real stage from
 * a few lines of layout text through StageWith, look items up by name and compare rectangles or
 * back-end values. Times are passed in as numbers, so no test waits.
 */
#include "shell/stage/CLevelMeterData.h"
#include "shell/stage/CZuCustomItems.h"

#include "platform/ui/stage/CZuStage.h"
#include "shell/stage/CZuClassFactoryCustom.h"

#include <gtest/gtest.h>

using namespace platform::ui::stage;

namespace {

// One meter is fed at rising times, each row building on the one before, so the rows cannot be
// reordered. The bar still reads 80 at 199 ms and 79 at 200 ms; the peak stays at 80 up to 1699 ms
// and reads 76 at 1700 ms. The last two rows check that both stop at 0.
TEST(LevelMeterData, BarFallsFromItsLastRiseAndPeakHolds)
{
    CLevelMeterData data;
    data.SetLevelAt(80, 0);
    struct Step {
        int32_t level;
        uint32_t at;
        int32_t bar, peak;
    } steps[] = {
        {10, 199, 80, 80}, {10, 200, 79, 80}, {10, 400, 77, 80}, {10, 1699, 69, 80}, // held 1500 ms
        {10, 1700, 61, 76}, {0, 60000, 0, 0}, {0, 60001, 0, 0},
    };
    for (const Step& s : steps) {
        data.SetLevelAt(s.level, s.at);
        EXPECT_EQ(data.GetLevel(), s.bar) << s.at;
        EXPECT_EQ(data.GetPeak(), s.peak) << s.at;
    }
    // In fall mode 3 the peak still reads 50 after five seconds at level 0.
    CLevelMeterData held;
    held.SetFallMode(3);
    held.SetLevelAt(50, 0);
    held.SetLevelAt(0, 5000);
    EXPECT_EQ(held.GetPeak(), 50);
    // Mode 9 is expected to leave the peak equal to the bar at the same point.
    CLevelMeterData follows;
    follows.SetFallMode(9);
    follows.SetLevelAt(50, 0);
    follows.SetLevelAt(0, 5000);
    EXPECT_EQ(follows.GetPeak(), follows.GetLevel());
}

std::unique_ptr<CZuStage> StageWith(const char* items)
{
    auto stage = std::make_unique<CZuStage>();
    // The layout names custom item classes, so the stage has to create its items through the
    // custom factory.
    struct Stage final : CZuStage {
        std::unique_ptr<CZuClassFactory> CreateClassFactory() override
        {
            return std::make_unique<CZuClassFactoryCustom>(this);
        }
    };
    stage = std::make_unique<Stage>();
    const std::string xml = std::string("<Stage><Scene name='A'><Mode name='All'/>") + items + "</Scene></Stage>";
    // EXPECT and not ASSERT: a failing ASSERT leaves with a plain return, which does not compile
    // in a function that returns a value.
    EXPECT_EQ(stage->CreateFromText(xml, "/"), S_OK);
    stage->CreateSceneChanger().Init();
    return stage;
}

// Expected rectangles lie on whole cells of 5. The vertical meter fills from the bottom: level 43
// lights 40 of 100, from y 60 down. The horizontal one also lights the cell that the level has
// reached: 40 and 43 both give a width of 45, and 0 still gives 5.
TEST(LevelMeterItem, LightsWholeCells)
{
    auto stage = StageWith(R"(
      <Item name="1" class="CZuItemLevelMeter" rect="0,0,10,100">
        <MeterFace state="On" file="lit.png"/><MeterFace state="Off" file="unlit.png"/></Item>
      <Item name="2" class="CZuItemLevelMeter" rect="0,0,100,10"><MeterAttr direct="Horizontal" step="5"/>
        <MeterFace state="on" file="lit.png"/><MeterFace state="off" file="unlit.png"/></Item>
      <Item name="3" class="CZuItemLevelMeter" rect="0,0,10,100"><MeterFace state="On" file="lit.png"/></Item>)");
    auto& vertical = dynamic_cast<CZuItemLevelMeter&>(*stage->FindItem("1"));
    auto& horizontal = dynamic_cast<CZuItemLevelMeter&>(*stage->FindItem("2"));
    struct Case {
        CZuItemLevelMeter* meter;
        int level, peak;
        CZuRect lit, peakCell;
    } cases[] = {
        {&vertical, 43, 43, {0, 60, 10, 40}, {}},
        {&vertical, 43, 71, {0, 60, 10, 40}, {0, 30, 10, 5}},
        {&horizontal, 43, 0, {0, 0, 45, 10}, {}},
        {&horizontal, 40, 0, {0, 0, 45, 10}, {}},
        {&horizontal, 0, 0, {0, 0, 5, 10}, {}},
        {&horizontal, 20, 63, {0, 0, 25, 10}, {55, 0, 5, 10}},
    };
    // Each case sets both values anew, so the two meters can be reused from row to row.
    for (const Case& c : cases) {
        c.meter->SetValues(c.level, c.peak);
        CZuRect lit, unlit, peak;
        ASSERT_TRUE(c.meter->Layout(c.meter->rect, lit, unlit, peak));
        EXPECT_EQ(lit, c.lit) << c.level;
        EXPECT_EQ(peak, c.peakCell) << c.level << "/" << c.peak;
    }
    // Meter 3 has a lit face but no unlit one, and is expected to paint nothing at all.
    EXPECT_TRUE(dynamic_cast<CZuItemLevelMeter&>(*stage->FindItem("3")).GetPaintParts().empty());
}

// The hidden child and the entry without a name take no room. The visible widths 20 and 30 make
// 50, which leaves 25 on either side of the 100 wide button: Icon starts at 25 and Badge at 45.
// Each keeps its own y and size.
TEST(IconButton, CentresVisibleChildrenInARow)
{
    auto stage = StageWith(R"(
      <Item name="B" class="CZuItemIconButton" rect="0,0,100,20">
        <Arrange align="center"/>
        <ChildItem type="image" name="Icon" classname="CZuItemPlain"/>
        <ChildItem type="image" name="Gone" classname="CZuItemPlain"/>
        <ChildItem type="image" name="Badge" classname="CZuItemPlain"/>
        <ChildItem type="image" name="" classname="CZuItemPlain"/>
        <Item name="Icon" class="CZuItemPlain" rect="0,3,20,10"/>
        <Item name="Gone" class="CZuItemPlain" rect="0,3,20,10" visible="false"/>
        <Item name="Badge" class="CZuItemPlain" rect="0,5,30,10"/>
      </Item>)");
    EXPECT_EQ(stage->FindItem("Icon")->rect, (CZuRect{25, 3, 20, 10}));
    EXPECT_EQ(stage->FindItem("Badge")->rect, (CZuRect{45, 5, 30, 10}));
}

struct FakeVolume final : IVolumeBackend {
    bool available = true, mute = false;
    // Starts at the upper end, so the first VolUp below tests the limit.
    int level = 65535;
    bool IsAvailable() const override { return available; }
    int GetVolume() const override { return level; }
    void SetVolume(int v) override { level = v; }
    bool GetMute() const override { return mute; }
    void SetMute(bool m) override { mute = m; }
};

// The steps depend on each other, as back end and control carry their state from one command to
// the next.
TEST(VolumeControl, CommandsStepAndMuteWithinRange)
{
    auto stage = StageWith(R"(
      <Item name="MasterVolume" class="CZuItemVolumeControl" rect="0,0,100,20">
        <Item name="VolumeMute" class="CZuItemButton" rect="0,0,20,20"/>
        <Item name="MasterVolumeLevel" class="CZuItemSlider" rect="20,0,80,20"/>
      </Item>)");
    auto& volume = dynamic_cast<CZuItemVolumeControl&>(*stage->FindItem("MasterVolume"));
    EXPECT_FALSE(volume.IsEnabled()); // no back end yet
    FakeVolume backend;
    volume.SetBackend(&backend);
    // Sends a command through the stage by the item's name, so the routing is tested along with
    // the control; text becomes the first argument.
    const auto send = [&](const char* name, const char* text = "") {
        stage->DispatchCommand({"MasterVolume", name, {text, "", ""}, {}, {}});
    };
    send("VolUp");
    EXPECT_EQ(backend.level, 65535);
    send("VolDown");
    EXPECT_EQ(backend.level, 65535 - CZuItemVolumeControl::kStep);
    send("MuteOn");
    EXPECT_TRUE(backend.mute);
    EXPECT_EQ(stage->FindItem("VolumeMute")->GetMode(), "On");
    volume.ToggleMute();
    EXPECT_FALSE(backend.mute);
    // Changes the back end behind the control's back. "VolChange" with "0" must leave the 100
    // alone, while "1" must write the level left by the earlier VolDown.
    backend.level = 100;
    send("VolChange", "0");
    EXPECT_EQ(backend.level, 100);
    send("VolChange", "1");
    EXPECT_EQ(backend.level, 65535 - CZuItemVolumeControl::kStep);
    // Once the back end is gone and UpdateEnable has run, a command must no longer reach it.
    backend.available = false;
    volume.UpdateEnable();
    send("MuteOn");
    EXPECT_FALSE(backend.mute);
}

} // namespace
