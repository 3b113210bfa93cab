/*
 * Drives the input controller and its level arrangement page with fakes in place of the audio
 * drivers, the RF selector and the play/record manager. The fakes are scripted through public
 * fields and record what reaches them, so a test sets the fields, wires the controller, prepares
 * the input step and then compares state and logs. Initialize comes first in the wiring, then the
 * manager, the project and the logging view. The page tests build a stage from an XML layout,
 * attach the page as one more view, and check its items after clicks and notices.
 */
#include "devices/input/CLDControllerInputImp.h"
#include "devices/input/CLDSelectInputDeviceViews.h"

#include "devices/tests/RecordTestSupport.h"
#include "playrec/CBWAudioDriverEnumerator.h"
#include "platform/ui/stage/CZuStage.h"
#include "shell/controllers/CLDViewInput.h"

#include <gtest/gtest.h>

namespace {

// The flags for line, digital, microphone and ASIO answer whether the input exists and also decide
// whether selecting it succeeds. The analog and wave-out selections leave no letter.
class FakeEnumerator final : public CBWAudioDriverEnumerator {
public:
    std::string selections; // one letter per selection: L D M A
    bool line = true, digital = false, microphone = false, asio = true;
    bool volume = true, monoRecord = false;

    void SetDeviceEngine(CBWAudioDeviceEngine*) override {}
    void SetNotifyWindow(platform::TargetHandle) override {}
    bool IsPlaybackVolumeAvailable() override { return false; }
    bool IsRecordVolumeAvailable() override { return volume; }
    bool IsPlaybackMuted() override { return false; }
    HRESULT SetPlaybackMute(bool) override { return S_OK; }
    HRESULT SetRecordVolume(const int*, int) override { return S_OK; }
    HRESULT SetPlaybackVolume(const int*, int) override { return S_OK; }
    HRESULT GetRecordVolume(int* values, int* count) override
    {
        // Fills two values whatever count held on entry, so the caller's buffer needs room for
        // two; count is output here.
        values[0] = values[1] = 65536;
        *count = 2;
        return S_OK;
    }
    HRESULT GetPlaybackVolume(int*, int*) override { return E_FAIL; }
    HRESULT GetRecordChannelCount(int* count) override
    {
        *count = monoRecord ? 1 : 2;
        return S_OK;
    }
    bool HasMmeDrivers() override { return false; }
    bool HasDsDrivers() override { return true; }
    bool HasAsioDrivers() override { return asio; }
    bool HasLineInput() override { return line; }
    bool HasDigitalInput() override { return digital; }
    bool HasMicrophoneInput() override { return microphone; }
    HRESULT SelectAsio(int) override { return Pick('A', asio); }
    HRESULT SelectDigitalInput() override { return Pick('D', digital); }
    HRESULT SelectMicrophoneInput() override { return Pick('M', microphone); }
    HRESULT SelectLineInput() override { return Pick('L', line); }
    int GetProjectSampleRate() override { return 44100; }
    int GetRecordMixerIndex() override { return 0; }
    bool HasAnalogInput() override { return line; }
    bool HasWaveOutInput() override { return false; }
    HRESULT SelectAnalogInput() override { return S_OK; }
    HRESULT SelectWaveOutInput() override { return E_FAIL; }
    bool IsFamilyDs() override { return true; }
    bool IsFamilyAsio() override { return false; }
    bool IsDigitalLineSelected() override { return false; }
    HRESULT LowerRecordVolume(int) override { return S_OK; }
    HRESULT SelectFamily(std::string) override { return S_OK; }

private:
    // The letter is added before the result is known, so a failed attempt shows too: with line off
    // and microphone on, trying device 1 and going back to 3 leaves "LM".
    HRESULT Pick(char c, bool present)
    {
        selections += c;
        return present ? S_OK : E_FAIL;
    }
};

// An RF selector that reports the sources it is given; each selection is logged.
class FakeRFSelector final : public CBWRFSelector {
public:
    std::vector<std::string> sources;
    std::string tried;
    float level = 0.5f;

    HRESULT Initialize(bool, bool) override { return S_OK; }
    HRESULT Uninitialize(bool) override { return S_OK; }
    bool ExistRF() const override { return !sources.empty(); }
    bool ExistAV() const override { return false; }
    int GetNumRFSources() const override { return static_cast<int>(sources.size()); }
    int EnumRFSources(std::string* names, int count) const override
    {
        const int n = std::min(count, GetNumRFSources());
        for (int i = 0; i < n; ++i)
            names[i] = sources[static_cast<size_t>(i)];
        return n;
    }
    int GetNumAVLines() const override { return 0; }
    int EnumAVLines(std::string*, int) const override { return 0; }
    HRESULT SelectRFSource(int index) override
    {
        tried += sources[static_cast<size_t>(index)] + " ";
        return S_OK;
    }
    HRESULT SetRFRecLevel(int, float value) override
    {
        level = value;
        return S_OK;
    }
    float GetRFRecLevel(int) const override { return level; }
};

// Hands out its own enumerator and keeps the last values the controller passed on. It must outlive
// the controller, which reaches the enumerator through it.
class InputManager final : public FakePlayRecordManager {
public:
    FakeEnumerator enumerator;
    int limit = 0, lessen = 0, seconds = 0;
    CBWAudioDriverEnumerator* GetDriverEnumerator() override { return &enumerator; }
    HRESULT SetAutoLevelArrangeSettings(int l, int s, int t) override
    {
        limit = l;
        lessen = s;
        seconds = t;
        return S_OK;
    }
    // The controller's record channel list follows from this: 2 gives the single entry 2, while 6
    // gives 2 and 6.
    int deviceChannels = 2;
    int starts = 0, stops = 0, recordChannels = 0;
    HRESULT startResult = S_OK;
    int GetDeviceChannelCount(int) const override { return deviceChannels; }
    HRESULT StartAutoLevelArrange() override
    {
        ++starts;
        return startResult;
    }
    HRESULT StopAutoLevelArrange() override
    {
        ++stops;
        return S_OK;
    }
    HRESULT SetRecordChannelCount(int channels) override
    {
        recordChannels = channels;
        return S_OK;
    }
};

// Strings the notices together in the order they arrive, each with its arguments and a trailing
// space, so one comparison checks order, number and values. Notices without an override here leave
// no trace.
class LogInputView final : public CLDViewInput {
public:
    std::string log;
    HRESULT OnAutoLevelArrangeProgress(int total, int remaining) override
    {
        log += "progress(" + std::to_string(total) + "," + std::to_string(remaining) + ") ";
        return S_OK;
    }
    HRESULT OnAutoLevelArrangeState(int state) override
    {
        log += "state(" + std::to_string(state) + ") ";
        return S_OK;
    }
    HRESULT OnSelectedDevice(int device) override
    {
        log += "device(" + std::to_string(device) + ") ";
        return S_OK;
    }
    HRESULT OnPlayChannelCount(int channels) override
    {
        log += "play(" + std::to_string(channels) + ") ";
        return S_OK;
    }
};

class InputFixture : public recordtest::RecordFixture {
protected:
    InputManager input;
    LogInputView inputView; // outlives the controller, which lets go of it
    CLDControllerInputImp controllerInput;

    // An ASSERT in a helper leaves only the helper, so the test goes on if Initialize fails,
    // though it is marked as failed. PrepareInputStep is left to the test, because some tests look
    // at the state before it.
    void Ready(int mode)
    {
        project.SetMode(mode);
        ASSERT_EQ(controllerInput.Initialize(), S_OK);
        (void)controllerInput.SetPlayRecordManager(&input);
        (void)controllerInput.SetProject(&project);
        (void)controllerInput.AddView(&inputView);
    }
};

TEST_F(InputFixture, AFirstStartHasTheDefaults)
{
    Ready(CLDProject::kModePcm);
    EXPECT_EQ(controllerInput.GetNoiseReductionType(), 16);
    EXPECT_EQ(controllerInput.GetUseNoiseReduction(), 0);
    EXPECT_TRUE(controllerInput.GetLastViewMode());
    EXPECT_EQ(controllerInput.GetLastSelectDevice(), 0);
    EXPECT_EQ(controllerInput.GetLastSelectDeviceRF(), 0);
    ASSERT_EQ(controllerInput.PrepareInputStep(), S_OK);
    EXPECT_EQ(controllerInput.GetAutoLevelArrangeTime(), 60);
    EXPECT_EQ(inputView.GetController(), &controllerInput);
    EXPECT_EQ(controllerInput.GetSelectedDevice(), 1); // the first selectable of the normal view
}

// The two calls sit on either side of the switch: 29 seconds gives limit 98 and lessen 2, 30 gives
// 99 and 1. The second call also leaves 30 as the total that the progress notices carry below.
TEST_F(InputFixture, TheArrangeTimeChoosesLimitAndLessenAndProgressRoundsToSeconds)
{
    Ready(CLDProject::kModePcm);
    ASSERT_EQ(controllerInput.SetAutoLevelArrangeTime(29), S_OK);
    EXPECT_EQ(std::make_pair(input.limit, input.lessen), std::make_pair(98, 2));
    ASSERT_EQ(controllerInput.SetAutoLevelArrangeTime(30), S_OK);
    EXPECT_EQ(std::make_pair(input.limit, input.lessen), std::make_pair(99, 1));
    // The remaining time comes in milliseconds and is rounded to the nearest second: 1499 becomes
    // 1 and 1500 becomes 2. Zero brings no progress notice but state 3, which the page shows as
    // complete.
    inputView.log.clear();
    (void)controllerInput.AutoLevelArrangeProgress(1499);
    (void)controllerInput.AutoLevelArrangeProgress(1500);
    (void)controllerInput.AutoLevelArrangeProgress(0);
    EXPECT_EQ(inputView.log, "progress(30,1) progress(30,2) state(3) ");
}

TEST_F(InputFixture, ADsdProjectWithoutRFSourcesFallsBackToAsio)
{
    FakeRFSelector rf;
    // Set before Ready, so the selector is in place when the controller initializes and later
    // picks a device.
    controllerInput.SetRFSelector(&rf);
    Ready(CLDProject::kModeDsd);
    ASSERT_EQ(controllerInput.PrepareInputStep(), S_OK);
    EXPECT_EQ(controllerInput.GetSelectedDevice(), 4);
    // 5, 6 and 7 each select ASIO and then fail on their missing source; then 4.
    EXPECT_EQ(input.enumerator.selections, "AAAA");
    EXPECT_TRUE(rf.tried.empty());
}

TEST_F(InputFixture, WithoutAsioDriversTheWorkingDriverIsNeverGivenUpForAsio)
{
    // No configured ASIO driver: neither the first selectable device nor a DSD
    // project's fallbacks try to switch to the ASIO family.
    input.enumerator.asio = false;
    input.enumerator.line = false;
    input.enumerator.microphone = true;
    Ready(CLDProject::kModePcm);
    ASSERT_EQ(controllerInput.PrepareInputStep(), S_OK);
    EXPECT_EQ(controllerInput.GetSelectedDevice(), 3);
    EXPECT_EQ(input.enumerator.selections.find('A'), std::string::npos) << input.enumerator.selections;

    // A device the user picks that cannot be selected says so and keeps the working one.
    messages.texts[13103] = "#13103";
    input.enumerator.selections.clear();
    // The call returns S_OK although device 1 cannot be had: the refusal reaches the user as a
    // message, not as an error code. L is the failed try, M the return to the microphone.
    EXPECT_EQ(controllerInput.SelectInputDevice(1, true), S_OK);
    EXPECT_EQ(controllerInput.GetSelectedDevice(), 3);
    EXPECT_EQ(input.enumerator.selections, "LM");
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "#13103");
    EXPECT_EQ(controllerInput.SelectInputDevice(4, true), S_OK);
    EXPECT_EQ(controllerInput.GetSelectedDevice(), 3);
    EXPECT_EQ(input.enumerator.selections.find('A'), std::string::npos) << input.enumerator.selections;
}

TEST_F(InputFixture, ADsdProjectWithoutAsioDriversTriesNoAsioSwitch)
{
    FakeRFSelector rf;
    rf.sources = {"MIC"};
    controllerInput.SetRFSelector(&rf);
    input.enumerator.asio = false;
    Ready(CLDProject::kModeDsd);
    ASSERT_EQ(controllerInput.PrepareInputStep(), S_OK);
    EXPECT_EQ(controllerInput.GetSelectedDevice(), 6);
    EXPECT_TRUE(input.enumerator.selections.empty()) << input.enumerator.selections;
}

// The DSD manager as the stage hands it over in a DSD project: no driver enumerator, and an
// engine that may or may not have a device that streams DSD.
class DsdInputManager final : public FakePlayRecordManager {
public:
    bool dsd = true;
    bool HasDSDCapability() const override { return dsd; }
};

// Keeps the flags of the latest notice in argument order, so index 3 is the ASIO input. An empty
// list would mean that no notice came.
class AvailabilityView final : public CLDViewInput {
public:
    std::vector<bool> flags;
    HRESULT OnDeviceAvailability(bool analog, bool digital, bool microphone, bool asio, bool rfLine,
                                 bool rfMicrophone, bool rfOptical) override
    {
        flags = {analog, digital, microphone, asio, rfLine, rfMicrophone, rfOptical};
        return S_OK;
    }
};

// A DSD project without RF sources records from the DSD manager's device through the ASIO
// input, when the engine has such a device and RF mode is off.
TEST_F(InputFixture, ADsdProjectListsTheDsdManagersDeviceAsItsAsioInput)
{
    // The device is 4 when the engine has DSD and RF mode is off. Each of the other two rows
    // breaks one of these conditions and ends with device 0, none selected.
    struct Row {
        bool dsd, rfMode;
        int device;
    };
    for (const Row row : {Row{true, false, 4}, Row{false, false, 0}, Row{true, true, 0}}) {
        SCOPED_TRACE(testing::Message() << "DSD device " << row.dsd << ", RF mode " << row.rfMode);
        // The setting stays written for later rounds, so the row with RF mode has to be the last
        // one; a row without it placed afterwards would still find RF mode on.
        if (row.rfMode)
            PutUser("Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property sheet dialog", "InputDriverName",
                    "ASIO STHDA Driver");
        FakeRFSelector rf;
        DsdInputManager dsd;
        dsd.dsd = row.dsd;
        AvailabilityView view;
        CLDControllerInputImp controller;
        controller.SetRFSelector(&rf);
        project.SetMode(CLDProject::kModeDsd);
        ASSERT_EQ(controller.Initialize(), S_OK);
        (void)controller.SetPlayRecordManager(&dsd);
        (void)controller.SetProject(&project);
        (void)controller.AddView(&view);
        ASSERT_EQ(controller.PrepareInputStep(), S_OK);
        EXPECT_EQ(controller.GetSelectedDevice(), row.device);
        // In RF mode the DSD device is no input of the step: nothing to record from.
        EXPECT_EQ(controller.HasAnyInputDevice(), row.device == 4);
        EXPECT_EQ(view.flags, (std::vector<bool>{false, false, false, row.device == 4, false, false, false}));
        EXPECT_EQ(controller.GetRecordChannelCount(), row.device == 4 ? 2 : 1);
        // What the user sees after the step's availability is asked again is the same.
        ASSERT_EQ(controller.UpdateDeviceAvailability(), S_OK);
        EXPECT_EQ(view.flags[3], row.device == 4);
        (void)controller.RemoveView(&view);
        (void)controller.Uninitialize(true);
    }
}

TEST_F(InputFixture, AnRFDeviceReadsItsLevelFromTheSelector)
{
    FakeRFSelector rf;
    rf.sources = {"LINE", "MIC"};
    controllerInput.SetRFSelector(&rf);
    Ready(CLDProject::kModeDsd);
    ASSERT_EQ(controllerInput.PrepareInputStep(), S_OK);
    EXPECT_EQ(controllerInput.GetSelectedDevice(), 5);
    int values[2] = {};
    // S_FALSE is a success code, yet it differs from S_OK, so a comparison with S_OK would take
    // this for a failure. The selector's level of 0.5 is scaled by 65536, which gives 32768.
    EXPECT_EQ(controllerInput.GetRecordVolume(values, 2), S_FALSE);
    EXPECT_EQ(values[0], 32768);
}

TEST_F(InputFixture, RFModeFollowsTheInputDriverAndTheAppSetting)
{
    EXPECT_FALSE(CLDControllerInputImp::IsRFMode());
    // Case does not matter: the test of the DSD manager's device writes this name as "ASIO STHDA
    // Driver" with the same effect.
    PutUser("Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property sheet dialog", "InputDriverName",
            "asio sthda driver");
    EXPECT_TRUE(CLDControllerInputImp::IsRFMode());
    // The machine setting changes the name to look for, so the unchanged user setting no longer
    // matches and RF mode goes off.
    PutMachine("Settings\\Driver", "SpecialASIODriverName", "Other");
    EXPECT_FALSE(CLDControllerInputImp::IsRFMode());
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                            "Software\\Quenvar Corporation\\Marovane Loomdeck\\App", key),
              S_OK);
    // The values 1 and 2 turn RF mode on although the driver name does not match. For 3 the mode
    // is off, which the names alone would give as well, so this round does not show that 3
    // overrides a match.
    for (uint32_t mode : {1u, 2u, 3u}) {
        ASSERT_EQ(key.SetValue("useRFMode", platform::REG_DWORD, &mode, sizeof mode), S_OK);
        EXPECT_EQ(CLDControllerInputImp::IsRFMode(), mode != 3) << mode;
    }
}

TEST_F(InputFixture, IndexesOutsideTheListsAreRefused)
{
    Ready(CLDProject::kModePcm);
    ASSERT_EQ(controllerInput.PrepareInputStep(), S_OK);
    const int drivers = static_cast<int>(controllerInput.GetDriverNames().size());
    EXPECT_EQ(controllerInput.SelectDriver(drivers), E_INVALIDARG);
    EXPECT_EQ(controllerInput.SetRecordChannelCount(-1), E_INVALIDARG);
    EXPECT_EQ(controllerInput.SetRecordChannelCount(1), E_INVALIDARG); // only {2} on a stereo device
    EXPECT_EQ(controllerInput.SetRecordChannelCount(0), S_OK);
    EXPECT_EQ(controllerInput.SetPlayChannelCount(-1), E_INVALIDARG);
    // The argument is an index, not a channel count. The play list holds 2 and 6, so index 2 is
    // the first one outside it, even though 2 is also a valid count.
    EXPECT_EQ(controllerInput.SetPlayChannelCount(2), E_INVALIDARG);
}

TEST_F(InputFixture, EachOutputChannelIndexReachesTheViewsAsItsCount)
{
    Ready(CLDProject::kModePcm);
    std::vector<unsigned> counts;
    ASSERT_EQ(controllerInput.GetPlayChannelCounts(counts), S_OK);
    EXPECT_EQ(counts, (std::vector<unsigned>{2, 6}));
    inputView.log.clear();
    // Index 1 stands for 6 channels and index 0 for 2; the views get the count, not the index.
    EXPECT_EQ(controllerInput.SetPlayChannelCount(1), S_OK);
    EXPECT_EQ(controllerInput.SetPlayChannelCount(0), S_OK);
    EXPECT_EQ(inputView.log, "play(6) play(2) ");
}

TEST_F(InputFixture, ARemovedViewHearsNothingMore)
{
    Ready(CLDProject::kModePcm);
    EXPECT_EQ(controllerInput.RemoveView(&inputView), S_OK);
    EXPECT_EQ(controllerInput.RemoveView(&inputView), E_FAIL);
    (void)controllerInput.AutoLevelArrangeProgress(0);
    EXPECT_TRUE(inputView.log.empty());
}

// --- The level arrangement page over the controller ---

class PageStage final : public platform::ui::stage::CZuStage {
    // Adds the page's class to those a layout can name; the match ignores case, and other names go
    // to the base factory. Without it the layout's Page item would be looked up in the base
    // factory alone.
    class Factory final : public platform::ui::stage::CZuClassFactory {
    public:
        using CZuClassFactory::CZuClassFactory;
        std::unique_ptr<platform::ui::stage::CZuItem> NewItem(std::string_view name) override
        {
            if (platform::ui::stage::EqualsNoCase(name, "CLDSelectInputDeviceLevelArrangement"))
                return std::make_unique<CLDSelectInputDeviceLevelArrangement>();
            return CZuClassFactory::NewItem(name);
        }
    };

protected:
    std::unique_ptr<platform::ui::stage::CZuClassFactory> CreateClassFactory() override
    {
        return std::make_unique<Factory>(this);
    }
};

// The tests find the items by these names. The button is given both the start and the stop
// command, which lets a test see that the page keeps just the one for the current mode. The group,
// the ASIO frame, the status, the remaining time and the bar start hidden, so finding them visible
// proves that the page showed them.
constexpr const char* kPageLayout = R"(<?xml version="1.0"?>
<Stage width="600" height="200">
  <Scene name="Step1"><Mode name="All"/>
    <Item name="Page" class="CLDSelectInputDeviceLevelArrangement" rect="0,0,440,136">
      <Item name="SelectedInputDeviceIcon" class="CZuItemPlain" rect="0,0,20,20"/>
      <Item name="SourceIconCaption" class="CZuItemTextBox" rect="20,0,80,20"/>
      <Item name="AutoLevelArrangementGroup" class="CZuItemPlain" rect="0,20,400,40" visible="false">
        <Item name="AutoLevelArrangementB" class="CZuItemButton" rect="0,0,80,20" mode="Start">
          <Command group="Input" name="StartAutoLevelArrange"/>
          <Command group="Input" name="StopAutoLevelArrange"/>
        </Item>
        <Item name="AutoLevelArrangementStatus" class="CZuItemTextBox" rect="90,0,100,20" visible="false"/>
        <Item name="AutoLevelArrangeRemainTime" class="CZuItemTextBox" rect="200,0,100,20" visible="false"/>
        <Item name="AutoLevelArrangementRemain" class="CZuItemProgressBar" rect="0,30,400,8" visible="false"/>
      </Item>
      <Item name="LevelArrangementGuide" class="CZuItemTextBox" rect="0,60,400,20"/>
      <Item name="DirectXFrame" class="CZuItemPlain" rect="0,80,200,20">
        <Item name="SelectRecordingChannelDirectX" class="CZuItemComboBox" rect="0,0,100,20">
          <Command group="Input" name="ChannelSelectChanged"/>
        </Item>
      </Item>
      <Item name="AsioFrame" class="CZuItemPlain" rect="0,80,200,20" visible="false">
        <Item name="SelectRecordingChannelAsio" class="CZuItemComboBox" rect="0,0,100,20">
          <Command group="Input" name="ChannelSelectChanged"/>
        </Item>
      </Item>
      <Item name="VolumeBalance" class="CZuItemSlider" rect="200,100,200,20"/>
    </Item>
  </Scene>
</Stage>)";

// A view that refuses the arrangement's progress notice, so that a start fails.
class RefusingView final : public CLDViewInput {
public:
    HRESULT OnAutoLevelArrangeProgress(int, int) override { return E_FAIL; }
};

// Adds a stage whose layout holds the page to the controller and fakes of InputFixture. The stage
// owns the page; the page pointer is borrowed and becomes invalid once the stage is destroyed.
class LevelArrangementPage : public InputFixture {
protected:
    PageStage stage;
    CLDSelectInputDeviceLevelArrangement* page = nullptr;

    // The page registers before the logging view, as a layout made at start-up does.
    void Open(int mode)
    {
        // The texts have to be set before the boxes are filled. 61 is used for counts such as 1, 2
        // and 4, while 62 takes the count less one: 6 reads "5.1 ch" and 8 reads "7.1 ch".
        messages.texts[9005] = "Remaining %d s";
        messages.texts[61] = "%d ch";
        messages.texts[62] = "%d.1 ch";
        project.SetMode(mode);
        ASSERT_EQ(controllerInput.Initialize(), S_OK);
        (void)controllerInput.SetPlayRecordManager(&input);
        ASSERT_EQ(stage.CreateFromText(kPageLayout, {}), S_OK);
        page = dynamic_cast<CLDSelectInputDeviceLevelArrangement*>(stage.FindItem("Page"));
        ASSERT_NE(page, nullptr);
        // Attached before the project is set and the step prepared, so the page hears the notices
        // of both.
        page->Attach(&controllerInput);
        (void)controllerInput.SetProject(&project);
        (void)controllerInput.AddView(&inputView);
        ASSERT_EQ(controllerInput.PrepareInputStep(), S_OK);
        // Holds only if the test has set the fakes to match: a DSD project needs an RF selector
        // with a LINE source before Open, a PCM project needs the line input.
        ASSERT_EQ(controllerInput.GetSelectedDevice(), mode == CLDProject::kModeDsd ? 5 : 1);
    }
    void TearDown() override
    {
        // The page takes itself off the controller as it is destroyed, so the stage goes before
        // the base fixture is torn down. A test may have destroyed the stage already, so this can
        // be a second Destroy.
        stage.Destroy();
        InputFixture::TearDown();
    }
    platform::ui::stage::CZuItem& Item(const char* name) const { return *stage.FindItem(name); }
    platform::ui::stage::CZuItemComboBox& Box(const char* name) const
    {
        return dynamic_cast<platform::ui::stage::CZuItemComboBox&>(Item(name));
    }
    std::vector<std::string> Entries(const char* name) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < Box(name).GetCount(); ++i)
            out.push_back(Box(name).GetString(i));
        return out;
    }
};

TEST_F(LevelArrangementPage, EachStateSetsTheStatusButtonProgressAndBalance)
{
    Open(CLDProject::kModePcm);
    // The balance needs both a record volume and two channels; with these two conditions met, the
    // balance column depends on the state alone.
    ASSERT_TRUE(controllerInput.IsRecordVolumeAvailable());
    ASSERT_EQ(controllerInput.GetRecordChannelCount(), 2);
    auto& bar = dynamic_cast<platform::ui::stage::CZuItemProgressBar&>(Item("AutoLevelArrangementRemain"));
    struct Row {
        int state;
        const char* status;
        bool statusShown;
        const char* button;
        bool running; // remaining time and bar shown
        bool balance;
    };
    // State 2 is a running arrangement, 3 a finished one and -1 a failed one; 0, 1 and 7 alike
    // hide the status. After an error the button offers a new start, but the balance stays off.
    const Row rows[] = {
        {2, "processing", true, "Stop", true, false}, {3, "complete", true, "Start", false, true},
        {-1, "error", true, "Start", false, false},   {0, "hide", false, "Start", false, true},
        {1, "hide", false, "Start", false, true},     {7, "hide", false, "Start", false, true},
    };
    for (const Row& row : rows) {
        // Leaves traces of an earlier run. Each state has to clear the text, but only state 2
        // moves the bar back to 0; the others leave it at 40.
        bar.SetPos(40);
        Item("AutoLevelArrangeRemainTime").SetText("left over");
        ASSERT_EQ(page->OnAutoLevelArrangeState(row.state), S_OK);
        EXPECT_EQ(Item("AutoLevelArrangementStatus").GetMode(), row.status) << row.state;
        EXPECT_EQ(Item("AutoLevelArrangementStatus").IsVisible(), row.statusShown) << row.state;
        EXPECT_EQ(Item("AutoLevelArrangementB").GetMode(), row.button) << row.state;
        EXPECT_EQ(Item("AutoLevelArrangeRemainTime").IsVisible(), row.running) << row.state;
        EXPECT_EQ(Item("AutoLevelArrangeRemainTime").GetText(), "") << row.state;
        EXPECT_EQ(bar.IsVisible(), row.running) << row.state;
        EXPECT_EQ(bar.GetPos(), row.running ? 0 : 40) << row.state;
        EXPECT_EQ(Item("VolumeBalance").IsEnabled(), row.balance) << row.state;
        // The button sends only the command of its mode.
        const auto& commands = Item("AutoLevelArrangementB").commands;
        // The layout gave the button two commands, so a size of 1 proves that the page took the
        // other away. Fatal, because commands[0] follows.
        ASSERT_EQ(commands.size(), 1u) << row.state;
        EXPECT_EQ(commands[0].name, row.state == 2 ? "StopAutoLevelArrange" : "StartAutoLevelArrange");
    }
    // A mono input has no balance, whatever the state.
    input.enumerator.monoRecord = true;
    ASSERT_EQ(controllerInput.SelectInputDevice(4, true), S_OK);
    ASSERT_EQ(controllerInput.GetRecordChannelCount(), 1);
    // State 3 enabled the balance for the stereo input above, so the channel count is what turns
    // it off here.
    ASSERT_EQ(page->OnAutoLevelArrangeState(3), S_OK);
    EXPECT_FALSE(Item("VolumeBalance").IsEnabled());
}

TEST_F(LevelArrangementPage, TheButtonStartsAndStopsTheArrangementAndShowsItsProgress)
{
    Open(CLDProject::kModePcm);
    ASSERT_EQ(controllerInput.SetAutoLevelArrangeTime(60), S_OK);
    EXPECT_TRUE(Item("AutoLevelArrangementGroup").IsVisible());
    EXPECT_TRUE(Item("AutoLevelArrangementB").IsEnabled());
    Item("AutoLevelArrangementB").OnClick();
    EXPECT_EQ(input.starts, 1);
    EXPECT_EQ(input.stops, 0) << "one click sends one command";
    EXPECT_EQ(Item("AutoLevelArrangementStatus").GetMode(), "processing");
    EXPECT_TRUE(Item("AutoLevelArrangeRemainTime").IsVisible());
    EXPECT_EQ(Item("AutoLevelArrangeRemainTime").GetText(), ""); // the start clears the last run's time

    (void)controllerInput.AutoLevelArrangeProgress(45000);
    const auto& bar = dynamic_cast<const platform::ui::stage::CZuItemProgressBar&>(Item("AutoLevelArrangementRemain"));
    // The bar shows elapsed time, the text remaining time: 45000 ms is 45 s left, and 60 less 45
    // is 15.
    EXPECT_EQ(bar.GetPos(), 15);
    EXPECT_EQ(bar.GetRangeMax(), 60);
    EXPECT_EQ(Item("AutoLevelArrangeRemainTime").GetText(), "Remaining 45 s");

    Item("AutoLevelArrangementB").OnClick();
    EXPECT_EQ(input.stops, 1);
    EXPECT_EQ(input.starts, 1);
    EXPECT_EQ(Item("AutoLevelArrangementB").GetMode(), "Start");
    EXPECT_FALSE(Item("AutoLevelArrangementStatus").IsVisible());

    // A start the manager refuses leaves the page as it was; one the views refuse shows the error.
    input.startResult = E_FAIL;
    Item("AutoLevelArrangementB").OnClick();
    EXPECT_EQ(input.starts, 2);
    EXPECT_EQ(Item("AutoLevelArrangementStatus").GetMode(), "hide");
    input.startResult = S_OK;
    RefusingView refusing;
    // The page is taken out and attached again after the refusing view is added. The manager
    // accepts this start, so the error comes from that view's E_FAIL alone, and the page still has
    // to be told of it.
    ASSERT_EQ(controllerInput.RemoveView(page), S_OK);
    ASSERT_EQ(controllerInput.AddView(&refusing), S_OK);
    page->Attach(&controllerInput);
    Item("AutoLevelArrangementB").OnClick();
    EXPECT_EQ(Item("AutoLevelArrangementStatus").GetMode(), "error");
    EXPECT_TRUE(Item("AutoLevelArrangementStatus").IsVisible());
    EXPECT_EQ(Item("AutoLevelArrangementB").GetMode(), "Start");
    // The view is a local that is destroyed before the fixture's controller, so it has to be taken
    // out here.
    ASSERT_EQ(controllerInput.RemoveView(&refusing), S_OK);
}

TEST_F(LevelArrangementPage, TheChannelBoxListsTheCountsAndSetsTheChoice)
{
    // Set before Open, because preparing the step fills the box from it.
    input.deviceChannels = 6;
    Open(CLDProject::kModePcm);
    EXPECT_EQ(Entries("SelectRecordingChannelDirectX"), (std::vector<std::string>{"2 ch", "5.1 ch"}));
    EXPECT_EQ(Box("SelectRecordingChannelDirectX").GetSelectedIndex(), 0);
    EXPECT_EQ(Box("SelectRecordingChannelAsio").GetCount(), 0);

    // The user's choice reaches the manager and comes back as the selection.
    Box("SelectRecordingChannelDirectX").GetListBox()->SelectString(1, true);
    EXPECT_EQ(input.recordChannels, 6);
    // Moves the box back to the first entry, so that index 1 below can only come from the notice.
    Box("SelectRecordingChannelDirectX").SelectString(0);
    ASSERT_EQ(page->OnRecordChannelCount(6), S_OK);
    EXPECT_EQ(Box("SelectRecordingChannelDirectX").GetSelectedIndex(), 1);
    ASSERT_EQ(page->OnRecordChannelCount(3), S_OK); // no such entry: the first
    EXPECT_EQ(Box("SelectRecordingChannelDirectX").GetSelectedIndex(), 0);

    // The same number of entries keeps the selection; another number selects the first.
    Box("SelectRecordingChannelDirectX").SelectString(1);
    // Both lists have two entries, so index 1 stays selected although it now stands for 8 channels
    // instead of 6.
    ASSERT_EQ(page->OnRecordChannelCounts({2, 8}), S_OK);
    EXPECT_EQ(Entries("SelectRecordingChannelDirectX"), (std::vector<std::string>{"2 ch", "7.1 ch"}));
    EXPECT_EQ(Box("SelectRecordingChannelDirectX").GetSelectedIndex(), 1);
    ASSERT_EQ(page->OnRecordChannelCounts({1, 2, 4}), S_OK);
    EXPECT_EQ(Entries("SelectRecordingChannelDirectX"), (std::vector<std::string>{"1 ch", "2 ch", "4 ch"}));
    EXPECT_EQ(Box("SelectRecordingChannelDirectX").GetSelectedIndex(), 0);

    // On the ASIO input the ASIO box is the one filled.
    ASSERT_EQ(controllerInput.SelectInputDevice(4, true), S_OK);
    ASSERT_EQ(controllerInput.GetSelectedDevice(), 4);
    // The ASIO box is filled from the device's own 6 channels, while the other box keeps the three
    // entries the test gave it by hand.
    EXPECT_EQ(Entries("SelectRecordingChannelAsio"), (std::vector<std::string>{"2 ch", "5.1 ch"}));
    EXPECT_EQ(Entries("SelectRecordingChannelDirectX"), (std::vector<std::string>{"1 ch", "2 ch", "4 ch"}));
}

TEST_F(LevelArrangementPage, TheSelectedDeviceSetsTheIconsFramesAndGuide)
{
    Open(CLDProject::kModePcm);
    struct Row {
        int device;
        const char* icon;
    };
    // The last two rows, 0 and 9, have no icon: both clear the mode, yet still show the DirectX
    // frame, as the rows other than 4 do.
    const Row rows[] = {{1, "AnalogIn"}, {2, "DigitalIn"}, {3, "MicIn"}, {4, "ASIO"}, {5, "RF_LineIn"},
                        {6, "RF_MicIn"}, {7, "RF_OptIn"}, {0, ""}, {9, ""}};
    for (const Row& row : rows) {
        // The page is called directly, so the controller's own selection stays at device 1 during
        // the loop.
        ASSERT_EQ(page->OnSelectedDevice(row.device), S_OK);
        EXPECT_EQ(Item("SelectedInputDeviceIcon").GetMode(), row.icon) << row.device;
        EXPECT_EQ(Item("SourceIconCaption").GetMode(), row.icon) << row.device;
        EXPECT_EQ(Item("DirectXFrame").IsVisible(), row.device != 4) << row.device;
        EXPECT_EQ(Item("AsioFrame").IsVisible(), row.device == 4) << row.device;
        EXPECT_EQ(Item("LevelArrangementGuide").GetMode(), "NormalMode");
        EXPECT_TRUE(Item("SelectRecordingChannelDirectX").IsVisible());
    }
    // The ASIO input of a PCM project offers no arrangement once it is the controller's choice;
    // the group keeps what the last other input set.
    ASSERT_EQ(controllerInput.SelectInputDevice(4, true), S_OK);
    ASSERT_FALSE(controllerInput.IsAutoLevelArrangeAvailable());
    EXPECT_TRUE(Item("AutoLevelArrangementGroup").IsVisible());
    // Hidden by hand, so that seeing it again below proves the page showed it for device 1.
    Item("AutoLevelArrangementGroup").SetVisible(false);
    ASSERT_EQ(controllerInput.SelectInputDevice(1, true), S_OK);
    EXPECT_TRUE(Item("AutoLevelArrangementGroup").IsVisible());
    // Without a record volume the button cannot be used.
    input.enumerator.volume = false;
    // The flag sends no notice by itself; a new selection makes the page ask for the record volume
    // again.
    ASSERT_EQ(controllerInput.SelectInputDevice(4, true), S_OK);
    EXPECT_FALSE(Item("AutoLevelArrangementB").IsEnabled());
}

TEST_F(LevelArrangementPage, ADsdProjectShowsItsGuideAndNoChannelBox)
{
    FakeRFSelector rf;
    rf.sources = {"LINE"};
    controllerInput.SetRFSelector(&rf);
    Open(CLDProject::kModeDsd);
    EXPECT_EQ(Item("LevelArrangementGuide").GetMode(), "DSDMode");
    EXPECT_FALSE(Item("SelectRecordingChannelDirectX").IsVisible());
    // A new project hides the status of the last arrangement.
    ASSERT_EQ(page->OnAutoLevelArrangeState(3), S_OK);
    (void)controllerInput.ClearProject();
    (void)controllerInput.SetProject(&project);
    // State 3 had just shown "complete", so hiding it is the work of the project change.
    EXPECT_EQ(Item("AutoLevelArrangementStatus").GetMode(), "hide");
    EXPECT_FALSE(Item("AutoLevelArrangementStatus").IsVisible());
}

// A child that sees, as it goes, whether its page is still whole.
class WitnessItem final : public platform::ui::stage::CZuItemPlain {
public:
    explicit WitnessItem(bool& whole) : m_whole(whole) {}
    // While a base class destructor runs, the object counts as that base only. Were the children
    // destroyed by the page's item base, the cast to CLDViewInput would give null; it succeeds
    // only while the page's own destructor has not finished.
    ~WitnessItem() override { m_whole = dynamic_cast<CLDViewInput*>(GetParent()) != nullptr; }

private:
    bool& m_whole;
};

TEST_F(LevelArrangementPage, AGonePageLeavesTheControllerAndItsChildrenGoWhileItIsWhole)
{
    Open(CLDProject::kModePcm);
    // Starts as false, so a true afterwards also proves that the child was destroyed, as its
    // destructor is the one place that sets it.
    bool whole = false;
    (void)page->AddChild(std::make_unique<WitnessItem>(whole));
    stage.Destroy();
    EXPECT_TRUE(whole);
    // The page took itself out of the controller's views as it went, so there is nothing left to
    // remove, as with a view removed twice.
    EXPECT_EQ(controllerInput.RemoveView(page), E_FAIL);
    (void)controllerInput.AutoLevelArrangeProgress(0); // tells only the views still there
}

} // namespace
