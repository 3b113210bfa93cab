// The input step's device views and the recording views on a headless stage.

#include "devices/input/CLDControllerInputImp.h"
#include "devices/input/CLDSelectInputDeviceViews.h"
#include "devices/recording/CLDViewRecordViews.h"
#include "devices/recording/RecordingTexts.h"
#include "devices/tests/RecordTestSupport.h"
#include "platform/ui/stage/CZuStage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform::ui::stage;

// A stage whose factory also makes the recording step's views.
class ViewStage final : public CZuStage {
    // Turns the class attribute of a layout item into a view object. Four view classes are matched
    // by name, ignoring case, and other names go on to the base factory. A further view class used
    // in kLayout needs its own branch here.
    class Factory final : public CZuClassFactory {
    public:
        using CZuClassFactory::CZuClassFactory;
        std::unique_ptr<CZuItem> NewItem(std::string_view name) override
        {
            if (EqualsNoCase(name, "CLDSelectInputDeviceMain"))
                return std::make_unique<CLDSelectInputDeviceMain>();
            if (EqualsNoCase(name, "CLDSelectInputDeviceNoiseReduction"))
                return std::make_unique<CLDSelectInputDeviceNoiseReduction>();
            if (EqualsNoCase(name, "CLDViewRecordMain"))
                return std::make_unique<CLDViewRecordMain>();
            if (EqualsNoCase(name, "CLDViewRecordSetup"))
                return std::make_unique<CLDViewRecordSetup>();
            return CZuClassFactory::NewItem(name);
        }
    };

protected:
    std::unique_ptr<CZuClassFactory> CreateClassFactory() override { return std::make_unique<Factory>(this); }
};

// The expected positions below rest on these sizes: the Devices row is 600 wide, its boxes 100
// each and OffsetSize is 20. The boxes, DeviceNotFound and the NoDSD texts start hidden, so a test
// that finds one visible proves that the view showed it.
constexpr const char* kLayout = R"(<?xml version="1.0"?>
<Stage width="1280" height="800">
  <Scene name="Step1"><Mode name="All"/><Mode name="Mode1"/>
    <Item name="Devices" class="CLDSelectInputDeviceMain" rect="0,0,600,200">
      <OffsetSize>20</OffsetSize>
      <Item name="AnalogInBox" class="CZuItemPlain" rect="0,50,100,80" visible="false">
        <Item name="AnalogIn" class="CZuItemButton" rect="0,0,100,60"/>
        <Item name="AnalogInRadio" class="CZuItemButton" rect="0,60,100,20"/>
      </Item>
      <Item name="DigitalInBox" class="CZuItemPlain" rect="0,50,100,80" visible="false"/>
      <Item name="MicInBox" class="CZuItemPlain" rect="0,50,100,80" visible="false"/>
      <Item name="RF_LineInBox" class="CZuItemPlain" rect="0,50,100,80" visible="false"/>
      <Item name="DeviceNotFound" class="CZuItemPlain" rect="0,0,600,40" visible="false"/>
      <Item name="DeviceModeChange" class="CZuItemButton" rect="500,0,100,30" visible="false"/>
      <Item name="DeviceSelectUnderFrame" class="CZuItemPlain" rect="0,140,10,4" visible="false"/>
    </Item>
    <Item name="Noise" class="CLDSelectInputDeviceNoiseReduction" rect="0,200,600,100">
      <Item name="NRAvailableCheck" class="CZuItemCheckBox" rect="0,0,100,20">
        <Command group="Input" name="NRAvailableClick" text1="On"/>
      </Item>
      <Item name="SourceMediaCombo" class="CZuItemComboBox" rect="0,30,100,20">
        <Command group="Input" name="ListBoxSelectChanged" text3="SourceMediaCombo"/>
      </Item>
      <Item name="NRSelectedSourceMediaIcon" class="CZuItemPlain" rect="120,30,20,20"/>
    </Item>
    <Item name="Record" class="CLDViewRecordMain" rect="0,300,1280,400">
      <Item name="RecordStartOnStep2Main" class="CZuItemButton" rect="0,0,100,40"/>
      <Item name="RecordStartOnStep2MainText" class="CZuItemTextBox" rect="0,0,100,20"/>
      <Item name="RecordStartOnStep2MainIcon" class="CZuItemPlain" rect="0,20,20,20"/>
      <Item name="FromToArrow" class="CZuItemPlain" rect="0,50,20,20"/>
      <Item name="ImportOnStep2" class="CZuItemButton" rect="0,80,100,20"/>
      <Item name="SynchroRec" class="CZuItemCheckBox" rect="0,110,100,20"/>
      <Item name="SelectRecordingChannel" class="CZuItemComboBox" rect="0,140,100,20"/>
      <Item name="RecordingCaptionOnStep2" class="CZuItemTextBox" rect="0,170,100,20" visible="false"/>
      <Item name="CanBeRecorded" class="CZuItemTextBox" rect="0,200,100,20" visible="false"/>
      <Item name="RecordingTime" class="CZuItemTextBox" rect="0,230,100,20"/>
      <Item name="SelectedInputDeviceIcon" class="CZuItemPlain" rect="200,0,40,40"/>
      <Item name="SourceIconCaption" class="CZuItemTextBox" rect="200,40,80,20"/>
      <Item name="SourceDeviceType" class="CZuItemTextBox" rect="200,60,80,20"/>
      <Item name="HintTextOnStep2Main" class="CZuItemTextBox" rect="300,0,400,20"/>
      <Item name="HintTextOnStep2NoDSDText1" class="CZuItemTextBox" rect="300,20,400,20" visible="false"/>
      <Item name="HintTextOnStep2NoDSDText2" class="CZuItemTextBox" rect="300,40,400,20" visible="false"/>
    </Item>
    <Item name="Setup" class="CLDViewRecordSetup" rect="0,700,400,100">
      <Item name="AutoMarking" class="CZuItemCheckBox" rect="0,0,100,20">
        <Command group="Record" name="AutoMarkingOn"/>
      </Item>
    </Item>
  </Scene>
</Stage>)";

TEST(RecordingTexts, ChannelEntriesTimesAndDiskUse)
{
    // Without a catalogue the built-in patterns serve.
    const std::pair<int, const char*> channels[] = {{1, "1 ch"}, {2, "2 ch"}, {4, "4 ch"}, {5, "4.1 ch"}, {6, "5.1 ch"}};
    // From five channels on, one is counted apart: 5 reads 4.1 and 6 reads 5.1, while 4 stays a
    // plain 4.
    for (const auto& [count, text] : channels)
        EXPECT_EQ(ChannelEntryText(count), text) << count;
    EXPECT_EQ(FormatRecordingTime(3725), "1:02:05");
    EXPECT_EQ(FormatRecordingTime(0), "0:00:00");
    EXPECT_EQ(FillNumbers("%d h %02d min, 100%%", {2, 5}), "2 h 05 min, 100%");
    // A pattern with more places than numbers keeps the surplus place as text.
    EXPECT_EQ(FillNumbers("%d and %d", {7}), "7 and %d");

    // 64 TiB, a quarter used: no 32-bit overflow.
    const uint64_t tib = 1ULL << 40;
    // The second argument is the free space: 64 - 48 leaves 16 TiB used, which is 16384 of 65536
    // in the text's unit and 25 percent.
    const CLDDiskUse big = DiskUse(64 * tib, 48 * tib);
    EXPECT_EQ(big.percent, 25);
    EXPECT_EQ(big.text, "16384.0 / 65536.0 [GB]");
    // Under 1 MiB: no division by zero.
    const CLDDiskUse tiny = DiskUse(512 * 1024, 1024);
    EXPECT_EQ(tiny.percent, 0);
    EXPECT_EQ(tiny.text, "0.0 / 0.0 [GB]");
    EXPECT_EQ(DiskUse(1ULL << 30, 2ULL << 30).percent, 0); // more free than total: none used
}

TEST(InputDeviceRow, BoxesAreCentredWithTheirGap)
{
    // Each box counts with one gap, the last one too: 3 * (100 + 20) is 360, and (600 - 360) / 2
    // gives 120. The next boxes follow in steps of 120. Counting only the two inner gaps would
    // start the row at 130.
    EXPECT_EQ(CentredRow(600, {100, 100, 100}, 20), (std::vector<int>{120, 240, 360}));
    EXPECT_EQ(CentredRow(600, {200}, 20), (std::vector<int>{190}));
    EXPECT_TRUE(CentredRow(600, {}, 20).empty());
}

class RecordingViews : public recordtest::RecordFixture {
protected:
    ViewStage stage;
    CLDControllerInputImp input;
    // The four view pointers are borrowed from the stage, which owns the views. SetUp fills them,
    // and they go stale with stage.Destroy.
    CLDSelectInputDeviceMain* devices = nullptr;
    CLDSelectInputDeviceNoiseReduction* noise = nullptr;
    CLDViewRecordMain* record = nullptr;
    CLDViewRecordSetup* setup = nullptr;

    // The views exist only once the layout has been made, so they are attached to their
    // controllers last. A failed ASSERT returns from here at once; GoogleTest then skips the test
    // body but still runs TearDown.
    void SetUp() override
    {
        RecordFixture::SetUp();
        messages.texts[61] = "%d ch";
        messages.texts[62] = "%d.1 ch";
        // Each of these texts is its own number, so an expected text such as #14507 tells which
        // message the view chose.
        for (uint32_t id = 14502; id <= 14508; ++id)
            messages.texts[id] = "#" + std::to_string(id);
        ASSERT_EQ(input.Initialize(), S_OK);
        ASSERT_EQ(stage.CreateFromText(kLayout, {}), S_OK);
        devices = dynamic_cast<CLDSelectInputDeviceMain*>(stage.FindItem("Devices"));
        noise = dynamic_cast<CLDSelectInputDeviceNoiseReduction*>(stage.FindItem("Noise"));
        record = dynamic_cast<CLDViewRecordMain*>(stage.FindItem("Record"));
        setup = dynamic_cast<CLDViewRecordSetup*>(stage.FindItem("Setup"));
        // A missing item and an item of another class both end up as null here, so the check must
        // come before the first Attach.
        ASSERT_TRUE(devices && noise && record && setup);
        devices->Attach(&input);
        noise->Attach(&input);
        CLDRecordViewControllers c;
        c.record = controller.get();
        c.input = &input;
        c.model = &project;
        record->Attach(c);
        setup->Attach(controller.get(), nullptr);
    }
    // Also runs after a test that has destroyed the stage itself, so Destroy has to bear a second
    // call.
    void TearDown() override
    {
        stage.Destroy(); // the views leave the controllers first
        RecordFixture::TearDown();
    }
    // Works only for names in kLayout and before stage.Destroy, as the pointer is followed without
    // a check.
    CZuItem& Item(const char* name) const { return *stage.FindItem(name); }
};

TEST_F(RecordingViews, TheDeviceRowCentresTheShownBoxesAndLinksTheRadios)
{
    EXPECT_EQ(Item("DeviceNotFound").IsVisible(), false);
    // The first three flags bring up the MicIn, AnalogIn and DigitalIn boxes. Three boxes of 100
    // with a gap of 20 in a width of 600 start at 120, 240 and 360.
    ASSERT_EQ(devices->OnDeviceAvailability(true, true, true, false, false, false, false), S_OK);
    // Row order: microphone, analog, digital.
    EXPECT_EQ(Item("MicInBox").GetRectResult().x, 120);
    EXPECT_EQ(Item("AnalogInBox").GetRectResult().x, 240);
    EXPECT_EQ(Item("DigitalInBox").GetRectResult().x, 360);
    EXPECT_TRUE(Item("MicInBox").IsFadingIn());
    EXPECT_FALSE(Item("RF_LineInBox").IsVisible());
    EXPECT_FALSE(Item("DeviceNotFound").IsVisible());
    // The frame spans the centres of the first and the last box.
    EXPECT_TRUE(Item("DeviceSelectUnderFrame").IsVisible());
    // The first centre is 120 + 50 = 170 and the last 360 + 50 = 410, which leaves a width of 240.
    EXPECT_EQ(Item("DeviceSelectUnderFrame").GetRectResult().x, 170);
    EXPECT_EQ(Item("DeviceSelectUnderFrame").GetRectResult().w, 240);
    // GetRectResult already gave the final places above. The plain rect is compared only after the
    // stage's clock has run, when the boxes have arrived.
    stage.AdvanceTime(1000);
    EXPECT_EQ(Item("MicInBox").rect.x, 120);

    ASSERT_EQ(devices->OnSelectedDevice(1), S_OK);
    EXPECT_EQ(Item("AnalogInRadio").GetMode(), "active");
    EXPECT_EQ(Item("AnalogIn").GetMode(), "active");
    // Code 0 belongs to no box, so the analog button that was active before must be put back.
    ASSERT_EQ(devices->OnSelectedDevice(0), S_OK);
    EXPECT_EQ(Item("AnalogIn").GetMode(), "inactive");
}

TEST_F(RecordingViews, OnlyTheOtherViewsDevicesShowNoBoxButOfferTheModeChange)
{
    // Only the last three flags are set. This view has no box for those devices, so the row stays
    // empty, the not-found text appears together with the mode change button, and the frame has no
    // centres to span.
    ASSERT_EQ(devices->OnDeviceAvailability(false, false, false, false, true, true, true), S_OK);
    EXPECT_FALSE(Item("RF_LineInBox").IsVisible());
    EXPECT_TRUE(Item("DeviceNotFound").IsVisible());
    EXPECT_TRUE(Item("DeviceModeChange").IsFadingIn());
    EXPECT_FALSE(Item("DeviceSelectUnderFrame").IsVisible());
}

TEST_F(RecordingViews, TheNoiseReductionPageFollowsTheControllerAndTheUser)
{
    ASSERT_EQ(noise->OnNoiseReductionLists({"Record", "Cassette"}, {16, 8192}), S_OK);
    auto& combo = dynamic_cast<CZuItemComboBox&>(Item("SourceMediaCombo"));
    EXPECT_EQ(combo.GetCount(), 2);
    ASSERT_EQ(noise->OnUseNoiseReduction(false), S_OK);
    EXPECT_FALSE(combo.IsEnabled());
    EXPECT_FALSE(Item("NRSelectedSourceMediaIcon").IsVisible());

    // The user's click switches noise reduction on in the controller, which answers.
    stage.Click(Item("NRAvailableCheck"));
    // The click runs the NRAvailableClick command from kLayout, through which the view reaches the
    // controller. That is why the controller's value is checked here and not the box's.
    EXPECT_EQ(input.GetUseNoiseReduction(), 1);
    stage.Click(Item("NRAvailableCheck"));
    EXPECT_EQ(input.GetUseNoiseReduction(), 0);

    // Choosing a source medium shows its icon.
    const std::pair<int, const char*> icons[] = {{1, "CasetteTape"}, {0, "Record"}};
    // The loop ends on entry 0, so chosen below holds the type of that entry. The later
    // OnNoiseReductionType(1) selects the other entry, and if that came back as a user's choice
    // the controller's type would change.
    for (const auto& [index, mode] : icons) {
        combo.Choose(index);
        EXPECT_EQ(Item("NRSelectedSourceMediaIcon").GetMode(), mode);
    }
    const int chosen = input.GetNoiseReductionType();

    // The controller's own setting selects the entry and shows its icon without
    // coming back to the controller as the user's choice.
    ASSERT_EQ(noise->OnNoiseReductionType(1), S_OK);
    EXPECT_EQ(combo.GetSelectedIndex(), 1);
    EXPECT_EQ(combo.GetText(), "Cassette");
    EXPECT_EQ(Item("NRSelectedSourceMediaIcon").GetMode(), "CasetteTape");
    EXPECT_EQ(input.GetNoiseReductionType(), chosen);
}

TEST_F(RecordingViews, TheRecordButtonFollowsTheRecordStatus)
{
    struct Step {
        int autoStart;
        std::vector<int> codes;
        const char *button, *text, *icon;
        bool importEnabled;
    };
    // Status 1025 starts recording and 1024 ends it; 513 and 512 do the same for stand-by. When
    // idle, the button depends on autoStart: 1 offers stand-by, 0 offers recording. The first two
    // rows send the same codes and differ only in that. Import is open only while neither state is
    // on.
    const Step steps[] = {
        {1, {1025, 1024}, "RecordStandByStop", "StandBy", "RecStart", true},
        {0, {1025, 1024}, "Stop", "RecStart", "RecStart", true},
        {0, {1025}, "Recording", "RecStop", "RecStop", false},
        {1, {513}, "StandBy", "StandByCancel", "Other", false},
        {1, {513, 512}, "RecordStandByStop", "StandBy", "RecStart", true},
    };
    // The rows share one view, so each pass ends with -1 and 512, which leave recording and
    // stand-by. Without them a row ending in 1025 or 513 would carry its state into the next.
    for (const Step& step : steps) {
        // Set before the codes are sent, because the idle status picks the button's mode from it.
        ASSERT_EQ(record->SetAutoRecordingStart(step.autoStart), S_OK);
        for (int code : step.codes)
            ASSERT_EQ(record->OnRecordStatus(code, 0), S_OK);
        EXPECT_EQ(Item("RecordStartOnStep2Main").GetMode(), step.button) << step.codes.back();
        EXPECT_EQ(Item("RecordStartOnStep2MainText").GetMode(), step.text) << step.codes.back();
        EXPECT_EQ(Item("RecordStartOnStep2MainIcon").GetMode(), step.icon) << step.codes.back();
        EXPECT_EQ(Item("ImportOnStep2").IsEnabled(), step.importEnabled) << step.codes.back();
        // Either state alone disables the box, so the expected value is taken from the view's two
        // states instead of a column in the table.
        EXPECT_EQ(Item("SynchroRec").IsEnabled(), !record->IsRecording() && !record->IsStandBy());
        (void)record->OnRecordStatus(-1, 0);
        (void)record->OnRecordStatus(512, 0);
    }
}

TEST_F(RecordingViews, NoTakeWhileRecordingClearsTheTakeButKeepsTheModes)
{
    ASSERT_EQ(record->OnRecordStatus(1025, 0), S_OK);
    EXPECT_TRUE(Item("CanBeRecorded").IsVisible());
    EXPECT_FALSE(Item("SelectRecordingChannel").IsEnabled());
    EXPECT_EQ(Item("CanBeRecorded").GetText(), "#13155");
    // Status -1 drops the take: the recording state ends, the texts go and the channel choice
    // opens again. The button keeps the mode that 1025 gave it, so IsRecording and the button's
    // mode differ from here on.
    ASSERT_EQ(record->OnRecordStatus(-1, 0), S_OK);
    EXPECT_FALSE(record->IsRecording());
    EXPECT_EQ(Item("RecordStartOnStep2Main").GetMode(), "Recording");
    EXPECT_FALSE(Item("CanBeRecorded").IsVisible());
    EXPECT_FALSE(Item("RecordingCaptionOnStep2").IsVisible());
    EXPECT_TRUE(Item("SelectRecordingChannel").IsEnabled());
}

TEST_F(RecordingViews, TimeChannelsAndSourceDevice)
{
    ASSERT_EQ(record->SetRecordingTime(3725), S_OK);
    EXPECT_EQ(Item("RecordingTime").GetText(), "1:02:05");

    auto& channels = dynamic_cast<CZuItemComboBox&>(Item("SelectRecordingChannel"));
    ASSERT_EQ(record->OnRecordChannelCounts({2, 6}), S_OK);
    ASSERT_EQ(channels.GetCount(), 2);
    EXPECT_EQ(channels.GetString(0), "2 ch");
    EXPECT_EQ(channels.GetString(1), "5.1 ch");
    ASSERT_EQ(record->OnRecordChannelCount(6), S_OK);
    EXPECT_EQ(channels.GetCurSel(), 1);
    ASSERT_EQ(record->OnRecordChannelCounts({1, 2}), S_OK); // as many entries: the place stays
    // What is kept is the index, not the channel count: entry 1 read 5.1 ch before and reads 2 ch
    // now.
    EXPECT_EQ(channels.GetCurSel(), 1);
    ASSERT_EQ(record->OnRecordChannelCounts({2}), S_OK); // fewer: the first
    EXPECT_EQ(channels.GetCurSel(), 0);
    // No entry reads 4.1 ch, so the selection stays where it was and the call still succeeds.
    ASSERT_EQ(record->OnRecordChannelCount(5), S_OK);
    EXPECT_EQ(channels.GetCurSel(), 0);
    // Entries of one text: the first of them is selected.
    ASSERT_EQ(record->OnRecordChannelCounts({6, 2, 6}), S_OK);
    // Moving to entry 1 first gives the next check its force: 6 matches entries 0 and 2, and the
    // selection has to go back to 0.
    ASSERT_EQ(record->OnRecordChannelCount(2), S_OK);
    EXPECT_EQ(channels.GetSelectedIndex(), 1);
    ASSERT_EQ(record->OnRecordChannelCount(6), S_OK);
    EXPECT_EQ(channels.GetSelectedIndex(), 0);
    EXPECT_EQ(channels.GetText(), "5.1 ch");

    struct Source {
        int code;
        const char* mode;
        bool shown;
        const char* type;
    };
    // A code decides the mode of icon and caption, whether the caption is seen, and the type text.
    // The type does not follow from the mode's name: 5 pairs RF_LineIn with ASIOInput, while 4
    // pairs ASIO with NoDisplayText. Code 0 comes after a code that shows a source, so it also
    // checks that the old modes are cleared.
    const Source sources[] = {{1, "AnalogIn", true, "StandardInput"},
                              {4, "ASIO", true, "NoDisplayText"},
                              {5, "RF_LineIn", true, "ASIOInput"},
                              {0, "", false, "NoDisplayText"},
                              {8, "", false, "NoDisplayText"}};
    for (const Source& s : sources) {
        ASSERT_EQ(record->OnSelectedDevice(s.code), S_OK);
        EXPECT_EQ(Item("SelectedInputDeviceIcon").GetMode(), s.mode) << s.code;
        EXPECT_EQ(Item("SourceIconCaption").GetMode(), s.mode) << s.code;
        EXPECT_EQ(Item("SourceIconCaption").IsVisible(), s.shown) << s.code;
        EXPECT_EQ(Item("SourceDeviceType").GetMode(), s.type) << s.code;
    }
}

TEST_F(RecordingViews, WithoutAnInputDeviceTheHintIsEmptyAndTheNoDeviceTextsShow)
{
    // The input controller has no prepared device.
    record->RefreshHint();
    EXPECT_EQ(Item("HintTextOnStep2Main").GetText(), "");
    EXPECT_TRUE(Item("HintTextOnStep2NoDSDText1").IsVisible());
    EXPECT_TRUE(Item("HintTextOnStep2NoDSDText2").IsVisible());
    // Recording the hint shows whatever the input.
    ASSERT_EQ(record->OnRecordStatus(1025, 0), S_OK);
    // The recording hint comes before the missing device, which left this text empty a moment ago.
    EXPECT_EQ(Item("HintTextOnStep2Main").GetText(), "#14507");
}

TEST_F(RecordingViews, TheAutomaticMarkingBoxSwitchesTheControllerButNotWhenSetByTheView)
{
    auto& marking = dynamic_cast<CZuItemCheckBox&>(Item("AutoMarking"));
    ASSERT_EQ(setup->SetAutoDetectTrackBoundary(0), S_OK);
    EXPECT_FALSE(marking.IsChecked());
    stage.Click(marking);
    // The value -1 is neither on nor off, so a getter that wrote nothing would fail the check.
    int on = -1;
    ASSERT_EQ(controller->GetAutoDetectTrackBoundary(&on), S_OK);
    EXPECT_EQ(on, 1);
    stage.Click(marking);
    ASSERT_EQ(controller->GetAutoDetectTrackBoundary(&on), S_OK);
    EXPECT_EQ(on, 0);
    // Setting the box through the view must not act like a click. The second click left the
    // controller at 0, and it stays there although the box is now checked.
    ASSERT_EQ(setup->SetAutoDetectTrackBoundary(1), S_OK);
    EXPECT_TRUE(marking.IsChecked());
    ASSERT_EQ(controller->GetAutoDetectTrackBoundary(&on), S_OK);
    EXPECT_EQ(on, 0);
}

TEST_F(RecordingViews, ADestroyedViewIsNeverToldAgain)
{
    // Views go with their layout; the controllers then call nothing that is gone.
    stage.Destroy();
    // The setup view was attached to this controller and is gone now, so it must have been taken
    // off the controller's list before this change is announced.
    ASSERT_EQ(controller->SetAutoDetectTrackBoundary(1), S_OK);
    (void)input.SetUseNoiseReduction(1);
    // E_FAIL says that the view is no longer registered. The pointers are stale by now and may
    // serve only as keys to look up, not be followed.
    EXPECT_EQ(input.RemoveView(noise), E_FAIL);
    EXPECT_EQ(input.RemoveView(record), E_FAIL);
}

} // namespace
