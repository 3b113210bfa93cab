// A native DSD take from the window on an ALSA device that captures from a file, with
// the engine held up in the middle of the take for longer than the driver's queue (as a
// machine under heavy load holds it up): the take is kept, the window tells the user
// which take lost how much of its sound and where, and the take's end state says the
// same.

#include "app/tests/SessionTestSupport.h"
#include "app/tests/SoundFileReading.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "devices/recording/CLDControllerRecordImp.h"
#include "devices/recording/RecordingParts.h"
#include "model/helpers/CBWRegistry.h"
#include "playrec/CBWPlayRecordManager.h"
#include "playrec/dsd/CBWDSDProcessManager.h"
#include "playrec/dsd/ProcessLock.h"
#include "shell/controllers/CLDModelProject.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sessiontest;
using DsdTakeLossProgramTest = startuptest::StartupHostTest;

TEST_F(DsdTakeLossProgramTest, ATakeThatLostSoundToABusyMachineIsKeptAndTheUserIsToldWhereAndHowMuch)
{
    // Eight seconds of a varying DSD64 stream in DSD_U8 (two channels), captured from a
    // file as if from a converter.
    const fs::path captured = sandbox.Root() / "sound" / "captured.raw";
    fs::create_directories(captured.parent_path());
    {
        std::vector<unsigned char> bytes(size_t(8) * 352800 * 2);
        uint32_t x = 12345;
        for (auto& b : bytes) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(x >> 24);
        }
        std::ofstream(captured, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    UseSoundDevices("pcm.null { type null }\n"
                    "pcm.qvlddsd { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
                        captured.string() +
                        "\" format \"raw\" hint { show on description \"File DSD deck\" } }\n",
                    "qvld-no-server-" + std::to_string(::getpid()));
    UseWorkFolder(sandbox.Root() / "work");
    UseProgramTexts();
    CBWRegistry dsd;
    dsd.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\DSD");
    ASSERT_TRUE(dsd.WriteString("DriverName", "ALSA qvlddsd", true));

    bool checked = false;
    auto steps = [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        window.resize(1280, 800);
        window.show();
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
        stage.DispatchCommand({"SceneChange", "Change", {"Scene", "Step1", ""}, {}, {}});

        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        ASSERT_TRUE(manager && recording);
        CLDControllerRecordImp& record = recording->GetRecordController();
        ASSERT_TRUE(PumpUntil([&] { return manager->IsMonitoring(); }, "the DSD device watched", 30));
        CBWDSDProcessManager* engine = manager->GetDSDProcessManager();
        ASSERT_TRUE(engine && engine->GetProcessProc());

        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        ASSERT_NE(panel, nullptr);
        platform::ui::stage::CZuItem* start = panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true);
        platform::ui::stage::CZuItem* stop = panel->SearchChildCItem("RecordStop", "CZuItemButton", true);
        platform::ui::stage::CZuItem* synchro = stage.FindItem("SynchroRec", "CZuItemCheckBox");
        ASSERT_TRUE(start && stop && synchro);
        if (auto* box = dynamic_cast<platform::ui::stage::CZuItemCheckBox*>(synchro); box == nullptr || box->IsChecked())
            stage.Click(*synchro);
        const size_t shownBefore = messages.shown.size();

        // Record; a second in, the engine is held up for two and a half seconds (the
        // driver holds a second and a half); Stop at five seconds.
        ASSERT_TRUE(ClickUntilTheTakeHolds(stage, *manager, *start, 44100));
        {
            CProcessLock hold(*engine->GetProcessProc());
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        }
        ASSERT_TRUE(PumpUntil([&] { return manager->GetRecordedLength() >= 5 * 44100; }, "five seconds of the take", 60));
        stage.Click(*stop);
        ASSERT_TRUE(PumpUntil([&] { return !manager->IsRecording(); }, "the end of the take", 60));
        ASSERT_TRUE(PumpUntil([&] { return Sections(stage).size() == 1; }, "the take's section", 30));

        // The take is kept, and the user was told in the window and in the take's state.
        const std::vector<fs::path> takes = soundread::FilesUnder(Project(stage)->Model().GetFolder(), ".dsf");
        ASSERT_EQ(takes.size(), 1u);
        const auto& end = record.GetLastTakeEnd();
        EXPECT_TRUE(end.streamBroken);
        EXPECT_GE(end.lostSeconds, 0.7);
        EXPECT_LE(end.lostSeconds, 1.3);
        EXPECT_GE(end.lostAtSeconds, 1.0);
        EXPECT_LE(end.lostAtSeconds, 3.5);
        const auto told = std::find_if(messages.shown.begin() + static_cast<ptrdiff_t>(shownBefore),
                                       messages.shown.end(), [&](const auto& box) { return box.text == end.toldLoss; });
        ASSERT_NE(told, messages.shown.end()) << "the take's lost sound was never told";
        const std::string name = takes.front().filename().string();
        EXPECT_NE(told->text.find("\"" + name + "\""), std::string::npos) << told->text;
        char lost[32];
        std::snprintf(lost, sizeof lost, "%.3f", end.lostSeconds);
        EXPECT_NE(told->text.find(lost), std::string::npos) << told->text;
        EXPECT_EQ(told->text.rfind("The take \"", 0), 0u) << told->text;
        checked = true;
    };
    const int code = RunStepsThenFinish(DefaultProgramParts(), steps);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
