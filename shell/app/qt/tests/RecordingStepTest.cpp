// The input and recording step in the running program: its views are made by the
// program's parts, registered with the recording step's controllers and used with the
// mouse; a screenshot of the scene.

#include "shell/app/qt/tests/StartupHostFixture.h"

#include "devices/input/CLDControllerInputImp.h"
#include "devices/input/CLDSelectInputDeviceViews.h"
#include "devices/recording/CLDControllerRecordImp.h"
#include "devices/recording/CLDViewRecordViews.h"
#include "devices/recording/RecordingParts.h"
#include "platform/ui/stage/CZuSceneChanger.h"
#include "shell/stage/CZuStageCustom.h"

#include <QImage>

using startuptest::StartupHostTest;

// Run calls the lambda with the main window, and the checks happen there in order: find the views,
// choose a device, click the box, choose none. Later checks depend on the state left by earlier
// ones.
TEST_F(StartupHostTest, TheRecordingStepsViewsComeWithTheProgramAndAnswerTheMouse)
{
    CProgramParts parts = DefaultProgramParts();
    // Without these makers InstallInto passes null for both managers, so the program's own PCM and
    // DSD managers are not made.
    parts.pcmManager = nullptr;
    parts.dsdManager = nullptr;
    // A failed ASSERT returns from the lambda only, not from the test. The flag is set at the
    // lambda's end, so the check after Run shows that it got that far.
    bool checked = false;
    const int code = Run(std::move(parts), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        Go(stage, "Step1");
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step1");
        // The casts check the type as well as the presence: an item of another class under the
        // same name gives null too.
        auto* devices = dynamic_cast<CLDSelectInputDeviceMain*>(stage.FindItem("InputDevices"));
        auto* noise = dynamic_cast<CLDSelectInputDeviceNoiseReduction*>(stage.FindItem("NoiseReductionPage"));
        auto* record = dynamic_cast<CLDViewRecordMain*>(stage.FindItem("RecordMain"));
        auto* setup = dynamic_cast<CLDViewRecordSetup*>(stage.FindItem("RecordSetup"));
        ASSERT_TRUE(devices && noise && record && setup);
        CLDRecordingExtension* recording = stage.FindExtension<CLDRecordingExtension>();
        ASSERT_NE(recording, nullptr);
        // Both views must hold the very controller object that the extension owns up to this
        // point, not merely one of the same type, so addresses are compared.
        EXPECT_EQ(devices->GetController(), &recording->GetInputController());
        EXPECT_EQ(noise->GetController(), &recording->GetInputController());
        EXPECT_EQ(devices->GetGap(), 16);

        // A chosen device shows the recording panel; none hides it again.
        (void)devices->OnSelectedDevice(1);
        EXPECT_EQ(stage.GetSceneChanger().GetMode("Step1"), "Mode1");
        EXPECT_TRUE(stage.IsShown(*record));
        // Size, showing and stage time come before the grab, so that the picture is taken of a
        // laid-out window at a fixed size.
        window.resize(1280, 800);
        window.show();
        stage.AdvanceTime(1000);
        std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
        EXPECT_TRUE(window.grab().toImage().save(QString(QVLD_SCREENSHOT_DIR) + "/recording-step.png"));

        // The automatic marking box switches the record controller, as a user's click.
        int before = -1, after = -1;
        // The setting is read before and after the click and the two are compared, so the test
        // does not depend on whether the box starts on or off.
        ASSERT_EQ(recording->GetRecordController().GetAutoDetectTrackBoundary(&before), S_OK);
        platform::ui::stage::CZuItem* marking = stage.FindItem("AutoMarking", "CZuItemCheckBox");
        ASSERT_NE(marking, nullptr);
        const platform::ui::stage::CZuRect at = marking->StageRect();
        // Press and release fall on the same point, 4 units inside the item's top left corner, so
        // that they count as one click on it.
        stage.MouseDown(at.x + 4, at.y + 4);
        stage.MouseUp(at.x + 4, at.y + 4);
        ASSERT_EQ(recording->GetRecordController().GetAutoDetectTrackBoundary(&after), S_OK);
        EXPECT_NE(after, before);

        (void)devices->OnSelectedDevice(0);
        EXPECT_EQ(stage.GetSceneChanger().GetMode("Step1"), "All");
        EXPECT_FALSE(stage.IsShown(*record));
        checked = true;
        // Ends the run with code 0, which Run returns to the check below.
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}
