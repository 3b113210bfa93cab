#include "devices/input/CLDControllerInputImp.h"

#include "devices/tests/RecordTestSupport.h"
#include "playrec/CBWAudioDriverEnumerator.h"
#include "shell/controllers/CLDViewInput.h"

#include <gtest/gtest.h>

namespace {

class FakeEnumerator final : public CBWAudioDriverEnumerator {
public:
    std::string selections; // one letter per selection: L D M A
    bool line = true, digital = false, microphone = false, asio = true;

    void SetDeviceEngine(CBWAudioDeviceEngine*) override {}
    void SetNotifyWindow(platform::TargetHandle) override {}
    bool IsPlaybackVolumeAvailable() override { return false; }
    bool IsRecordVolumeAvailable() override { return true; }
    bool IsPlaybackMuted() override { return false; }
    HRESULT SetPlaybackMute(bool) override { return S_OK; }
    HRESULT SetRecordVolume(const int*, int) override { return S_OK; }
    HRESULT SetPlaybackVolume(const int*, int) override { return S_OK; }
    HRESULT GetRecordVolume(int* values, int* count) override
    {
        values[0] = values[1] = 65536;
        *count = 2;
        return S_OK;
    }
    HRESULT GetPlaybackVolume(int*, int*) override { return E_FAIL; }
    HRESULT GetRecordChannelCount(int* count) override
    {
        *count = 2;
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
    int GetDeviceChannelCount(int) const override { return 2; }
};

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
};

class InputFixture : public recordtest::RecordFixture {
protected:
    InputManager input;
    LogInputView inputView; // outlives the controller, which lets go of it
    CLDControllerInputImp controllerInput;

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

TEST_F(InputFixture, TheArrangeTimeChoosesLimitAndLessenAndProgressRoundsToSeconds)
{
    Ready(CLDProject::kModePcm);
    ASSERT_EQ(controllerInput.SetAutoLevelArrangeTime(29), S_OK);
    EXPECT_EQ(std::make_pair(input.limit, input.lessen), std::make_pair(98, 2));
    ASSERT_EQ(controllerInput.SetAutoLevelArrangeTime(30), S_OK);
    EXPECT_EQ(std::make_pair(input.limit, input.lessen), std::make_pair(99, 1));
    inputView.log.clear();
    (void)controllerInput.AutoLevelArrangeProgress(1499);
    (void)controllerInput.AutoLevelArrangeProgress(1500);
    (void)controllerInput.AutoLevelArrangeProgress(0);
    EXPECT_EQ(inputView.log, "progress(30,1) progress(30,2) state(3) ");
}

TEST_F(InputFixture, ADsdProjectWithoutRFSourcesFallsBackToAsio)
{
    FakeRFSelector rf;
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

TEST_F(InputFixture, AnRFDeviceReadsItsLevelFromTheSelector)
{
    FakeRFSelector rf;
    rf.sources = {"LINE", "MIC"};
    controllerInput.SetRFSelector(&rf);
    Ready(CLDProject::kModeDsd);
    ASSERT_EQ(controllerInput.PrepareInputStep(), S_OK);
    EXPECT_EQ(controllerInput.GetSelectedDevice(), 5);
    int values[2] = {};
    EXPECT_EQ(controllerInput.GetRecordVolume(values, 2), S_FALSE);
    EXPECT_EQ(values[0], 32768);
}

TEST_F(InputFixture, RFModeFollowsTheInputDriverAndTheAppSetting)
{
    EXPECT_FALSE(CLDControllerInputImp::IsRFMode());
    PutUser("Settings\\Play Record\\Audio Driver\\ASIO\\ASIO Property sheet dialog", "InputDriverName",
            "asio sthda driver");
    EXPECT_TRUE(CLDControllerInputImp::IsRFMode());
    PutMachine("Settings\\Driver", "SpecialASIODriverName", "Other");
    EXPECT_FALSE(CLDControllerInputImp::IsRFMode());
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                            "Software\\Quenvar Corporation\\Marovane Loomdeck\\App", key),
              S_OK);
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
    EXPECT_EQ(controllerInput.SetPlayChannelCount(2), E_INVALIDARG);
}

TEST_F(InputFixture, ARemovedViewHearsNothingMore)
{
    Ready(CLDProject::kModePcm);
    EXPECT_EQ(controllerInput.RemoveView(&inputView), S_OK);
    EXPECT_EQ(controllerInput.RemoveView(&inputView), E_FAIL);
    (void)controllerInput.AutoLevelArrangeProgress(0);
    EXPECT_TRUE(inputView.log.empty());
}

} // namespace
