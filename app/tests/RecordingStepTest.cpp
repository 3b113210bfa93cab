// The input and recording step in the running program: its views are made by the
// program's parts, registered with the recording step's controllers and used with the
// mouse; a screenshot of the scene.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "devices/input/CLDControllerInputImp.h"
#include "devices/input/CLDSelectInputDeviceViews.h"
#include "devices/recording/CLDControllerRecordImp.h"
#include "devices/recording/CLDViewRecordViews.h"
#include "devices/recording/RecordingParts.h"
#include "editing/Editing.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSong.h"
#include "model/project/CLDProject.h"
#include "playrec/CBWPlayRecordManager.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "platform/ui/stage/CZuSceneChanger.h"
#include "shell/stage/CZuStageCustom.h"

#include <QImage>

#include <unistd.h>

#include <memory>

using startuptest::StartupHostTest;


TEST_F(StartupHostTest, TheRecordingStepsViewsComeWithTheProgramAndAnswerTheMouse)
{
    CProgramParts parts = DefaultProgramParts();
    parts.pcmManager = nullptr;
    parts.dsdManager = nullptr;
    bool checked = false;
    const int code = Run(std::move(parts), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        Go(stage, "Step1");
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step1");
        auto* devices = dynamic_cast<CLDSelectInputDeviceMain*>(stage.FindItem("InputDevices"));
        auto* noise = dynamic_cast<CLDSelectInputDeviceNoiseReduction*>(stage.FindItem("NoiseReductionPage"));
        auto* record = dynamic_cast<CLDViewRecordMain*>(stage.FindItem("RecordMain"));
        auto* setup = dynamic_cast<CLDViewRecordSetup*>(stage.FindItem("RecordSetup"));
        ASSERT_TRUE(devices && noise && record && setup);
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        ASSERT_NE(recording, nullptr);
        EXPECT_EQ(devices->GetController(), &recording->GetInputController());
        EXPECT_EQ(noise->GetController(), &recording->GetInputController());
        EXPECT_EQ(devices->GetGap(), 16);

        // A chosen device shows the recording panel; none hides it again.
        (void)devices->OnSelectedDevice(1);
        EXPECT_EQ(stage.GetSceneChanger().GetMode("Step1"), "Mode1");
        EXPECT_TRUE(stage.IsShown(*record));
        window.resize(1280, 800);
        window.show();
        stage.AdvanceTime(1000);
        std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
        EXPECT_TRUE(window.grab().toImage().save(QString(QVLD_SCREENSHOT_DIR) + "/recording-step.png"));

        // The automatic marking box switches the record controller, as a user's click.
        int before = -1, after = -1;
        ASSERT_EQ(recording->GetRecordController().GetAutoDetectTrackBoundary(&before), S_OK);
        platform::ui::stage::CZuItem* marking = stage.FindItem("AutoMarking", "CZuItemCheckBox");
        ASSERT_NE(marking, nullptr);
        const platform::ui::stage::CZuRect at = marking->StageRect();
        stage.MouseDown(at.x + 4, at.y + 4);
        stage.MouseUp(at.x + 4, at.y + 4);
        ASSERT_EQ(recording->GetRecordController().GetAutoDetectTrackBoundary(&after), S_OK);
        EXPECT_NE(after, before);

        (void)devices->OnSelectedDevice(0);
        EXPECT_EQ(stage.GetSceneChanger().GetMode("Step1"), "All");
        EXPECT_FALSE(stage.IsShown(*record));
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// The master channel selector of the recording panel runs the editing step's undoable
// channel-count command on the project's song, and the panel follows the command's
// doing and undoing.
TEST_F(StartupHostTest, TheRecordingPanelsMasterChannelsChangeTheSongThroughTheEditingStep)
{
    // The program's own play/record managers: the PCM one takes the play channel count.
    CProgramParts parts = DefaultProgramParts();
    bool checked = false;
    const int code = Run(std::move(parts), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        Go(stage, "Step1");
        auto* record = dynamic_cast<CLDViewRecordMain*>(stage.FindItem("RecordMain"));
        ASSERT_NE(record, nullptr);
        CLDProject* project = RecordingModelOf(stage.GetProjectController().GetProject());
        ASSERT_NE(project, nullptr);
        CMtSong* song = project->GetManager()->GetSong();
        ASSERT_NE(song, nullptr);

        auto* combo = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(
            stage.FindItem("SelectMasterChannel", "CZuItemComboBox"));
        ASSERT_NE(combo, nullptr);
        ASSERT_EQ(combo->GetCount(), 2);
        EXPECT_EQ(combo->GetString(0), "2 ch");
        EXPECT_EQ(combo->GetString(1), "5.1 ch");
        EXPECT_EQ(combo->GetCurSel(), 0);
        platform::ui::stage::CZuItem* kind = stage.FindItem("MasterMixKind", "CZuItemTextBox");
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->GetMode(), "Master2chTrackMix");

        // The user chooses 5.1: song and project take 6 channels, the panel follows.
        combo->Choose(1);
        int channels = 0, bits = 0, rate = 0;
        project->GetAudioFormat(channels, bits, rate);
        EXPECT_EQ(channels, 6);
        EXPECT_EQ(song->GetChannelCount(), 6);
        EXPECT_EQ(combo->GetCurSel(), 1);
        EXPECT_EQ(kind->GetMode(), "Master6chTrackMix");

        // Undone in the editing step, the panel hears the old count again.
        CLDEditingExtension* editing = stage.FindExtension<CLDEditingExtension>();
        ASSERT_NE(editing, nullptr);
        ASSERT_EQ(editing->GetEditController(stage).Undo(), S_OK);
        project->GetAudioFormat(channels, bits, rate);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(song->GetChannelCount(), 2);
        EXPECT_EQ(combo->GetCurSel(), 0);
        EXPECT_EQ(kind->GetMode(), "Master2chTrackMix");
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// Preparing the input step disables the noise reduction page of the step's hint tabs:
// the page can then not be chosen.
TEST_F(StartupHostTest, TheInputStepDisablesTheNoiseReductionPageOfItsHintTabs)
{
    using platform::ui::stage::CZuItemTab;
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        const platform::ui::stage::CZuScene* scene = stage.FindScene("Step1");
        ASSERT_NE(scene, nullptr);
        auto made = std::make_unique<CZuItemTab>();
        made->name = "Step1Hint1";
        made->className = "CZuItemTab";
        for (const char* page : {"LevelArrangementPage", "NoiseReductionPage"}) {
            auto item = std::make_unique<platform::ui::stage::CZuItemPlain>();
            item->name = page;
            item->className = "CZuItemPlain";
            (void)made->AddChild(std::move(item));
        }
        auto* tab = static_cast<CZuItemTab*>(scene->root->AddChild(std::move(made)));
        tab->OnXMLLoadEnd();
        ASSERT_TRUE(tab->IsPageEnabled("NoiseReductionPage"));
        Go(stage, "Step1");
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step1");
        EXPECT_FALSE(tab->IsPageEnabled("NoiseReductionPage"));
        EXPECT_TRUE(tab->IsPageEnabled("LevelArrangementPage"));
        EXPECT_FALSE(tab->ChangePage("NoiseReductionPage"));
        EXPECT_EQ(tab->GetCurrentPage()->name, "LevelArrangementPage");
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// The level arrangement page of the input step, made by the program's parts: it shows
// with the input found on the sound device, and its Start button reaches the input
// controller and the recorder; Stop ends the arrangement again.
TEST_F(StartupHostTest, TheLevelArrangementPageStartsTheArrangementOnTheFoundInput)
{
    UseSoundDevices("pcm.arrangein { type null hint { show on description \"Arrangement input\" } }\n",
                    "qvld-no-server-" + std::to_string(::getpid()));
    UseWorkFolder(sandbox.Root() / "work");
    UseProgramTexts();
    bool checked = false;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        ASSERT_NE(recording, nullptr);
        CLDControllerInputImp& input = recording->GetInputController();
        auto* page = dynamic_cast<CLDSelectInputDeviceLevelArrangement*>(stage.FindItem("LevelArrangementPage"));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetController(), &input);
        ASSERT_NE(input.GetSelectedDevice(), 0) << "the step found no input";
        EXPECT_TRUE(stage.IsShown(*page));
        platform::ui::stage::CZuItem* start = page->SearchChildCItem("AutoLevelArrangementB", "CZuItemButton", true);
        platform::ui::stage::CZuItem* status = page->SearchChildCItem("AutoLevelArrangementStatus", "CZuItemTextBox", true);
        ASSERT_TRUE(start && status);
        EXPECT_EQ(start->GetMode(), "Start");
        EXPECT_FALSE(status->IsVisible());

        // The null device has no record level to arrange: the button is greyed and a
        // click does nothing.
        ASSERT_FALSE(input.IsRecordVolumeAvailable());
        EXPECT_FALSE(start->IsEnabled());
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        ASSERT_NE(manager, nullptr);
        const platform::ui::stage::CZuRect at = start->StageRect();
        stage.MouseDown(at.x + 4, at.y + 4);
        stage.MouseUp(at.x + 4, at.y + 4);
        EXPECT_EQ(start->GetMode(), "Start");
        EXPECT_FALSE(manager->IsAutoLevelArranging());

        // The button's own command still runs the whole way: controller, manager, recorder
        // (the arrangement's thread marks itself running, so only the page is looked at).
        ASSERT_EQ(start->commands.size(), 1u);
        start->SendCommand(start->commands[0]);
        EXPECT_EQ(status->GetMode(), "processing");
        EXPECT_TRUE(status->IsVisible());
        EXPECT_EQ(start->GetMode(), "Stop");
        stage.AdvanceTime(1000);
        std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
        EXPECT_TRUE(window.grab().toImage().save(QString(QVLD_SCREENSHOT_DIR) + "/level-arrangement-page.png"));

        ASSERT_EQ(start->commands.size(), 1u);
        EXPECT_EQ(start->commands[0].name, "StopAutoLevelArrange");
        start->SendCommand(start->commands[0]);
        EXPECT_EQ(start->GetMode(), "Start");
        EXPECT_FALSE(status->IsVisible());
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}
