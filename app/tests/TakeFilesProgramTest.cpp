// Takes that are not kept leave no files in the project's folder, in the running program:
// a PCM take stopped before a second is over (ALSA's null device) is refused with its
// message and its sound file goes, while a kept take's file stays; a DSD stand-by on a
// clock-paced DSD device that is stopped before its signal came leaves neither its DSF
// nor its reference file.

#include "app/tests/SessionTestSupport.h"
#include "app/tests/SoundFileReading.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "model/helpers/CBWRegistry.h"
#include "platform/audio/AudioDriverList.h"
#include "platform/audio/FakeAudioDevice.h"
#include "playrec/CBWPlayRecordManager.h"
#include "shell/controllers/CLDModelProject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sessiontest;

class TakeFilesProgramTest : public startuptest::StartupHostTest {
protected:
    static platform::ui::stage::CZuItem* PanelButton(CZuStageCustom& stage, const char* name)
    {
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        return panel != nullptr ? panel->SearchChildCItem(name, "CZuItemButton", true) : nullptr;
    }
    static platform::ui::stage::CZuItemCheckBox* Synchro(CZuStageCustom& stage)
    {
        return dynamic_cast<platform::ui::stage::CZuItemCheckBox*>(stage.FindItem("SynchroRec", "CZuItemCheckBox"));
    }
    // Every file under the project's folder with the extension.
    static std::vector<fs::path> Files(CZuStageCustom& stage, const std::string& extension)
    {
        return soundread::FilesUnder(Project(stage)->Model().GetFolder(), extension);
    }
};

TEST_F(TakeFilesProgramTest, APcmTakeUnderASecondIsRefusedWithItsFileAndAKeptTakesFileStays)
{
    UseNullTakeDevice();
    bool checked = false;
    const int code = RunStepsThenFinish(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        platform::ui::stage::CZuItem* record = PanelButton(stage, "RecordStartOnStep2Main");
        platform::ui::stage::CZuItem* stop = PanelButton(stage, "RecordStop");
        ASSERT_TRUE(manager && record && stop && Synchro(stage));
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return manager->IsMonitoring(); }, "monitoring", 60));
        if (Synchro(stage)->IsChecked())
            stage.Click(*Synchro(stage));
        // Record, and Stop as soon as the take runs: far less than a second.
        stage.Click(*record);
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return manager->IsRecording(); }, "the take to run", 60));
        stage.Click(*stop);
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return !manager->IsRecording(); }, "the end of the take", 60));
        ASSERT_TRUE(sessiontest::PumpUntil(
            [&] {
                for (const auto& box : messages.shown)
                    if (box.text == messages.texts.at(6019))
                        return true;
                return false;
            },
            "the message of a take under a second", 30));
        EXPECT_TRUE(Sections(stage).empty());
        EXPECT_TRUE(Files(stage, ".wav").empty()) << "the refused take's file stays: " << Files(stage, ".wav").front();

        // A take of a second and a half is kept with its file.
        Go(stage, "Step2");
        Go(stage, "Step1");
        ASSERT_TRUE(RecordTakesFromThePanel(stage, {44100 + 22050}));
        ASSERT_EQ(Sections(stage).size(), 1u);
        const std::vector<fs::path> files = Files(stage, ".wav");
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(ReadWave(files[0]).Frames(), Sections(stage)[0].end - Sections(stage)[0].start);
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

TEST_F(TakeFilesProgramTest, ADsdStandByStoppedBeforeItsSignalLeavesNoFiles)
{
    UseSoundDevices("pcm.nulltake { type null hint { show on description \"Null take device\" } }\n",
                    "qvld-no-server-" + std::to_string(::getpid()));
    UseWorkFolder(sandbox.Root() / "work");
    UseProgramTexts();
    // A clock-paced DSD device whose inputs deliver DSD silence only, so that the stand-by
    // waits for a signal that never comes.
    using namespace platform::audio;
    auto backend = std::make_shared<FakeAudioBackend>();
    FakeDeviceConfig config;
    config.mode = FakeSwitchMode::Timed;
    config.waitsForHost = true;
    config.keepPlayed = false;
    config.preferredBuffer = 16384;
    auto device = std::make_shared<FakeAudioDevice>("Fake DSD Deck", config);
    backend->Add(device);
    AudioDriverList::Instance().AddBackend(backend);
    struct Remove {
        IAudioBackend* backend;
        ~Remove() { AudioDriverList::Instance().RemoveBackend(backend); }
    } remove{backend.get()};
    for (int c = 0; c < 2; ++c)
        device->SetInput(c, std::vector<unsigned char>(60 * 352800, 0x69));
    CBWRegistry dsd;
    dsd.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\DSD");
    ASSERT_TRUE(dsd.WriteString("DriverName", "Fake DSD Deck", true));
    bool checked = false;
    const int code = RunStepsThenFinish(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        window.resize(1280, 800);
        window.show();
        // A DSD project, saved and opened as a user opens one, in Step 1.
        ASSERT_TRUE(stage.NewProject());
        auto* built = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(built, nullptr);
        built->Model().SetMode(CLDProject::kModeDsd);
        built->Model().SetAudioFormat(2, 64, 44100);
        ASSERT_EQ(built->Model().GetManager()->SetSampleRate(44100), S_OK);
        const fs::path saved = sandbox.Root() / "work" / "Deck" / "Deck.smp";
        fs::create_directories(saved.parent_path());
        ASSERT_TRUE(stage.GetProjectController().SaveProjectTo(saved.string()));
        ASSERT_TRUE(stage.NewProject());
        ASSERT_TRUE(stage.OpenProjectFromPath(saved.string()));
        Go(stage, "Step1");
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        platform::ui::stage::CZuItem* record = PanelButton(stage, "RecordStartOnStep2Main");
        platform::ui::stage::CZuItem* stop = PanelButton(stage, "RecordStop");
        ASSERT_TRUE(manager && record && stop && Synchro(stage));
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return manager->IsMonitoring(); }, "the DSD device watched", 30));
        // "Start with the input signal" on: Record stands by for the signal.
        if (!Synchro(stage)->IsChecked())
            stage.Click(*Synchro(stage));
        stage.Click(*record);
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return !Files(stage, ".dsf").empty(); }, "the stand-by's DSF", 30));
        ASSERT_TRUE(manager->IsRecordPrepared());
        stage.Click(*stop);
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return !manager->IsRecordPrepared(); }, "the end of the stand-by", 30));
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return Files(stage, ".dsf").empty() && Files(stage, ".wav").empty(); },
                                           "the stand-by's files to go", 10));
        EXPECT_TRUE(Sections(stage).empty());
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
