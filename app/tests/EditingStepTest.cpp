// The editing step in the running program: the record/edit view, its dialogs and the
// offline-effect controller are made by the program's parts and reached from the
// window; screenshots of the scene and the dialogs.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "editing/Editing.h"
#include "editing/commands/CBWCmdOutputTrack.h"
#include "editing/controllers/CLDEditRecordingAdapter.h"
#include "editing/dialogs/CLDDlgDivideSetting.h"
#include "editing/dialogs/CLDDlgEffectNormalize.h"
#include "editing/dialogs/CLDDlgFadeInOutSetting.h"
#include "editing/dialogs/OfflineEffectDialogs.h"
#include "editing/timeline/CLDOutputTrackPlayListView.h"
#include "editing/views/CLDViewRecordEdit.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "shell/common/MessageBox.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuCustomItems.h"
#include "shell/stage/CZuStageCustom.h"

#include <QImage>

namespace {

using platform::ui::stage::CZuItem;
using startuptest::StartupHostTest;

// Renders the widget into an image and writes it as a PNG named after the screen, replacing an
// earlier shot of the same name. The checks are EXPECTs, so a failed shot marks the test as failed
// but lets the remaining steps run.
void Save(QWidget& window, const std::string& name)
{
    std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
    const QImage shot = window.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/" + name + ".png")));
}

} // namespace

// Everything is checked inside the callback given to Run, while the program's window and stage
// exist. The steps share that state: the track added early on is the row that the recording, undo
// and title checks count on.
TEST_F(StartupHostTest, TheEditingStepsViewDialogsAndOfflineEffectsComeWithTheProgram)
{
    CProgramParts parts = DefaultProgramParts();
    // The parts must be changed here, because the move into Run gives them away.
    parts.pcmManager = nullptr;
    parts.dsdManager = nullptr;
    // An ASSERT inside the callback returns from the callback only, not from the test. This flag
    // records whether the last line was reached.
    bool checked = false;
    const int code = Run(std::move(parts), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        Go(stage, "Step2");
        auto* view = dynamic_cast<CLDViewRecordEdit*>(stage.FindItem("ViewRecordEdit", "CLDViewRecordEdit"));
        ASSERT_NE(view, nullptr);
        EXPECT_NE(dynamic_cast<CLDDlgFadeInOutSetting*>(stage.FindItem("LDDlgFadeInOutSetting", "CLDDlgFadeInOutSetting")), nullptr);
        auto* divide = dynamic_cast<CLDDlgDivideSetting*>(stage.FindItem("LDDlgDivideSetting", "CLDDlgDivideSetting"));
        ASSERT_NE(divide, nullptr);
        EXPECT_NE(divide->EditView(), nullptr) << "the dialog made its own edit view";
        auto* normalize = dynamic_cast<CLDDlgEffectNormalize*>(stage.FindItem("LDDlgEffectNormalize", "CLDDlgEffectNormalize"));
        ASSERT_NE(normalize, nullptr);
        EXPECT_NE(stage.FindItem("EffectLevel", "CLDDlgEffectNormalizeSlider"), nullptr);
        EXPECT_NE(stage.Controllers().offlineEffect, nullptr) << "Normalize and ReduceNoise reach the controller";
        CLDEditingExtension* editing = stage.FindExtension<CLDEditingExtension>();
        ASSERT_NE(editing, nullptr);
        ASSERT_NE(stage.Controllers().import, nullptr);
        // Removing the view doubles as the question whether it was registered, since S_OK is
        // expected only for a view that was found. It is added back straight away so that later
        // steps run with the normal wiring.
        EXPECT_EQ(stage.Controllers().import->RemoveView(view), S_OK) << "the view hears the import controller";
        (void)stage.Controllers().import->AddView(view);

        // The step's previews ask the recording step's own input and record controllers.
        auto* input = dynamic_cast<IRecordEditInputController*>(stage.Controllers().input);
        ASSERT_NE(input, nullptr);
        // The expected values come from the input controller rather than from constants, so the
        // check holds on machines with and without an input device.
        EXPECT_EQ(editing->Recording(stage).CheckDevice(), input->HasAnyInputDevice() ? 1 : 0);
        EXPECT_EQ(editing->Recording(stage).GetCurrentDevice(), input->GetSelectedDevice());
        // S_FALSE stands for a missing record controller. Any other result passes, including an
        // error from the timer itself.
        EXPECT_NE(editing->Recording(stage).RestartMeterTimer(), S_FALSE) << "the record controller is found";

        // One output track in the project; the view lists it.
        auto* project = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(project, nullptr);
        // The track and its section both go into the model before the refill, which is what brings
        // them into the list.
        ASSERT_EQ(project->Model().GetManager()->AppendOutputTrack(44099, 2), S_OK);
        ASSERT_EQ(project->Model().GetPlayer()->AddSection(0, 44099), S_OK);
        view->RefillTrackList(true);
        ASSERT_NE(view->PlayList(), nullptr);
        // This is an ASSERT because the next lines dereference row 0.
        ASSERT_EQ(view->PlayList()->GetLineCount(), 1);
        EXPECT_EQ(view->PlayList()->GetLine(0)->GetColumnText("No."), "01");
        EXPECT_EQ(view->PlayList()->GetLine(0)->GetColumnText("Time"), "00:01");

        // The busy table: standby disables the tool box's divide button too; a take leaves it on.
        const auto enabled = [&](const char* name) { return stage.FindItem(name)->IsEnabled(); };
        (void)view->OnRecordStatus(513, 0);
        EXPECT_FALSE(enabled("DivideOnToolBox"));
        EXPECT_FALSE(enabled("NoiseReductionOnToolBox"));
        (void)view->OnRecordStatus(1025, 0);
        EXPECT_TRUE(enabled("DivideOnToolBox"));
        // These stay disabled during the take, unlike the divide button. The name is added to the
        // message so a failure tells which item was wrong.
        for (const char* name : {"PlayPlaylistOnStep2Hint2", "UndoOnStep2Hint2", "ShowPluginChainerOnStep2Hint2",
                                 "DeleteOnStep2Hint2", "FadeInOutOnToolBox", "RealtimeEffectOnToolBox",
                                 "AutoMarkingOnToolBox", "DivideByMarkOnToolBox"})
            EXPECT_FALSE(enabled(name)) << name;
        // The divide button carries a different tip during a take, text 6029, and returns to 6028
        // once the take ends.
        EXPECT_EQ(stage.FindItem("DivideOnToolBox")->GetToolTip(), LoadMessageText(6029));
        EXPECT_TRUE(stage.FindItem("RecordingCaptionOnStep2Hint2")->IsVisible());
        // The project's one track plus the running take gives two rows.
        EXPECT_EQ(view->PlayList()->GetLineCount(), 2) << "the take's row";
        (void)view->OnRecordStatus(1024, 0);
        // Only status codes were sent and nothing was recorded, so the take's row goes away and
        // the count drops from 2 to 1.
        EXPECT_EQ(view->PlayList()->GetLineCount(), 1) << "an empty take leaves no row";
        EXPECT_TRUE(enabled("NoiseReductionOnToolBox"));
        EXPECT_EQ(stage.FindItem("DivideOnToolBox")->GetToolTip(), LoadMessageText(6028));

        // Undo and redo tips follow the history.
        EXPECT_FALSE(enabled("UndoOnStep2Hint2"));
        // Known texts are put in place before the command runs, so the tip can be predicted:
        // "Undo" and the command name "Set Title" combine to "Undo (Set Title)".
        messages.texts[CBWCmdOtSetTitle::kNameId] = "Set Title";
        messages.texts[15018] = "Undo";
        platform::ui::stage::CZuCommand title;
        title.group = "Edit";
        title.name = "ChangePlaylistTrackTitle";
        title.ints = {0};
        title.texts[0] = "Intro";
        EXPECT_TRUE(stage.OnCommand(title));
        // The same button was disabled just before the command, so this change comes from the one
        // new history entry.
        EXPECT_TRUE(enabled("UndoOnStep2Hint2"));
        std::string undoName;
        editing->GetCommandController().GetUndoName(undoName);
        EXPECT_EQ(undoName, "Set Title");
        EXPECT_EQ(stage.FindItem("UndoOnStep2Hint2")->GetToolTip(), "Undo (Set Title)");
        // The row shows the new title without the test calling RefillTrackList again.
        EXPECT_EQ(view->PlayList()->GetLine(0)->GetColumnText("Title"), "Intro");

        // The tool box opens and closes from the window's buttons.
        CZuItem* toolBox = stage.FindItem("ToolBox");
        // One button does both: the first click opens the tool box and the second closes it, which
        // relies on it being hidden at the start.
        stage.Click(*stage.FindItem("ShowToolBoxOnStep2Hint2"));
        EXPECT_TRUE(toolBox->IsVisible());
        stage.Click(*stage.FindItem("ShowToolBoxOnStep2Hint2"));
        EXPECT_FALSE(toolBox->IsVisible());

        // A fixed size keeps the layout in the window shots independent of the size the program
        // started with.
        window.resize(1280, 800);
        Save(window, "Step2Edit");
        // Each dialog is shown directly on the stage, raised, captured and hidden again, so it
        // can't cover the next one. The item name is also the file name.
        for (const char* name : {"LDDlgFadeInOutSetting", "LDDlgDivideSetting", "LDDlgEffectNormalize"}) {
            CZuItem* dialog = stage.FindItem(name);
            dialog->SetVisible(true);
            dialog->BringToTop();
            Save(window, name);
            dialog->SetVisible(false);
        }
        // The path is stored before the dialog is constructed, so the screen is described by the
        // XML in the test data directory.
        startuptest::AppKey().WriteString("XmlPathOfflineEffect",
                                          std::string(QVLD_DATA_DIR) + "/Data/XML/QVLDOfflineEffect.xml", true);
        // The dialog is never shown or executed, because grabbing renders a hidden widget too. It
        // is a local, so it is destroyed when the callback returns, while the window still exists.
        CDlgEffectOfflineZu noise(editing->GetOfflineEffectController(stage), nullptr, &window);
        EXPECT_EQ(noise.size(), QSize(CDlgEffectOfflineZu::kWidth, CDlgEffectOfflineZu::kHeight));
        EXPECT_NE(noise.View(), nullptr) << "the offline-effect screen fills the dialog";
        Save(noise, "DlgEffectOfflineZu");
        checked = true;
        Finish(0);
    });
    // The zero passed to Finish comes back as Run's result.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}
