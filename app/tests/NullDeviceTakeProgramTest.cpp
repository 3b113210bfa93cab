// The recording step on ALSA's null device, which reads silence as fast as it is asked: a
// PCM take from the recording panel still runs for its length, holds that many frames of
// silence in one file and leaves one section; on a machine with DSD work the step opens on
// its ASIO and RF inputs, and "Sound card inputs" watches the sound card's input at once.

#include "app/tests/StartupHostFixture.h"
#include "app/tests/SessionTestSupport.h"
#include "app/tests/SoundFileReading.h"

#include "app/DefaultProgramParts.h"
#include "devices/input/CLDControllerInputImp.h"
#include "devices/recording/RecordingParts.h"
#include "playrec/CBWPlayRecordManager.h"
#include "platform/registry/Registry.h"
#include "shell/controllers/CLDModelProject.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace sessiontest;
using startuptest::StartupHostTest;

TEST_F(StartupHostTest, APcmTakeOnTheNullDeviceRecordsItsLengthOfSilence)
{
    UseNullTakeDevice();
    constexpr int64_t kFrames = 44100;
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        const fs::path folder = Project(stage)->Model().GetFolder();
        ASSERT_TRUE(RecordTakesFromThePanel(stage, {kFrames}));
        const std::vector<Range> sections = Sections(stage);
        ASSERT_EQ(sections.size(), 1u);
        EXPECT_GE(sections[0].end - sections[0].start, kFrames);
        EXPECT_EQ(OutputTracks(stage), sections);

        // One file, the take's, as long as its section and silent throughout.
        const std::vector<fs::path> files = soundread::FilesUnder(folder, ".wav");
        std::string names;
        for (const fs::path& f : files)
            names += " " + f.filename().string() + " (" + std::to_string(fs::file_size(f)) + " bytes)";
        ASSERT_EQ(files.size(), 1u) << "the project's folder " << folder << " holds" << names;
        const Wave take = ReadWave(files.front());
        EXPECT_EQ(take.channels, 2);
        EXPECT_EQ(take.rate, 44100);
        EXPECT_EQ(take.Frames(), sections[0].end - sections[0].start);
        size_t loud = 0;
        for (const int32_t s : take.samples)
            loud += std::abs(s) > 1 ? 1 : 0;
        EXPECT_EQ(loud, 0u) << "the null device's take is not silent";
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

TEST_F(StartupHostTest, SoundCardInputsOfTheRecordingStepAreWatchedOnAMachineWithDsdWork)
{
    UseNullTakeDevice();
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                            "Software\\Quenvar Corporation\\Marovane Loomdeck\\App", key),
              S_OK);
    const uint32_t on = 1;
    ASSERT_EQ(key.SetValue("useRFMode", platform::REG_DWORD, &on, sizeof on), S_OK);
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        ASSERT_TRUE(manager && recording);
        CLDControllerInputImp& input = recording->GetInputController();
        // The ASIO and RF view, which has no input here: nothing is watched, the step says
        // so and offers the sound card inputs.
        ASSERT_TRUE(input.IsRFView());
        EXPECT_EQ(input.GetSelectedDevice(), 0);
        EXPECT_FALSE(manager->IsMonitoring());
        platform::ui::stage::CZuItem* notFound = stage.FindItem("DeviceNotFound", "CZuItemPlain");
        platform::ui::stage::CZuItem* soundCards = stage.FindItem("ModeChange", "CZuItemButton");
        ASSERT_TRUE(notFound && soundCards);
        EXPECT_TRUE(stage.IsShown(*notFound));
        ASSERT_TRUE(PumpUntil([&] { return stage.IsShown(*soundCards); }, "the way to the sound card inputs", 10));

        stage.Click(*soundCards);
        EXPECT_FALSE(input.IsRFView());
        EXPECT_NE(input.GetSelectedDevice(), 0);
        EXPECT_TRUE(PumpUntil([&] { return manager->IsMonitoring(); }, "the sound card input watched", 30));
        EXPECT_FALSE(stage.IsShown(*notFound));
        checked = true;
        messages.answer = IDNO;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
