// Automatic level arrangement in the running program on ALSA's null device: the recorder's
// arrangement runs for its time, and the level arrangement page shows the time left while
// it runs and its end when the recorder reports it.

#include "app/tests/SessionTestSupport.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "devices/input/CLDControllerInputImp.h"
#include "devices/recording/RecordingParts.h"
#include "playrec/CBWPlayRecordManager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sessiontest;
using LevelArrangementProgramTest = startuptest::StartupHostTest;

TEST_F(LevelArrangementProgramTest, TheArrangementShowsItsTimeLeftAndItsEnd)
{
    UseNullTakeDevice();
    // An arrangement of two seconds.
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    ASSERT_TRUE(settings.WriteString("AutoLevelArrangeTime", "2", true));
    bool checked = false;
    const int code = RunStepsThenFinish(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return manager->IsMonitoring(); }, "monitoring", 60));
        // The page, as its tab shows it.
        stage.DispatchCommand({"SceneChange", "Change", {"Mode", "Mode1", "Step1"}, {}, {}});
        platform::ui::stage::CZuItem* page = stage.FindItem("LevelArrangementPage", "CLDSelectInputDeviceLevelArrangement");
        ASSERT_NE(page, nullptr);
        platform::ui::stage::CZuItem* start = page->SearchChildCItem("AutoLevelArrangementB", "", true);
        platform::ui::stage::CZuItem* status = page->SearchChildCItem("AutoLevelArrangementStatus", "CZuItemTextBox", true);
        platform::ui::stage::CZuItem* remain = page->SearchChildCItem("AutoLevelArrangeRemainTime", "CZuItemTextBox", true);
        ASSERT_TRUE(start != nullptr && status != nullptr && remain != nullptr);
        ASSERT_TRUE(stage.IsShown(*start));
        // The null device has no mixer, so the page's Start is greyed: the input
        // controller starts the recorder's arrangement as Start does.
        EXPECT_FALSE(start->IsEnabled());
        CLDControllerInputImp& input = stage.FindExtension<CLDRecordingExtension>()->GetInputController();
        ASSERT_EQ(input.StartAutoLevelArrange(), S_OK);
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return status->GetMode() == "processing" || status->GetMode() == "error"; },
                                           "the arrangement to start", 10));
        ASSERT_EQ(status->GetMode(), "processing") << "the arrangement did not start";
        // The recorder's notices reach the page: the time left (the text of 9005 with the
        // seconds), then the end.
        const std::string initial = remain->GetText();
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return remain->GetText() != initial && !remain->GetText().empty(); },
                                           "the time left", 30));
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return status->GetMode() == "complete"; }, "the arrangement's end", 30));
        EXPECT_TRUE(stage.IsShown(*status));
        EXPECT_FALSE(remain->IsVisible()) << "the time left stays after the end";
        EXPECT_EQ(start->GetMode(), "Start");
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
