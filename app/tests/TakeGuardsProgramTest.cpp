// A take the user asked for is not ended behind the user's back, in the running program
// on ALSA's null device: leaving the recording step while a take runs asks first (No
// keeps the take running, Yes ends it and keeps it).

#include "app/tests/SessionTestSupport.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "playrec/CBWPlayRecordManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sessiontest;

class TakeGuardsProgramTest : public startuptest::StartupHostTest {
protected:
    int Shown(uint32_t id) const
    {
        int n = 0;
        for (const auto& box : messages.shown)
            n += box.text == messages.texts.at(id) ? 1 : 0;
        return n;
    }
    static platform::ui::stage::CZuItem* RecordButton(CZuStageCustom& stage)
    {
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        return panel != nullptr ? panel->SearchChildCItem("RecordStartOnStep2Main", "CZuItemButton", true) : nullptr;
    }
    // "Start with the input signal" off, so that Record starts the take at once.
    static void TakesStartAtOnce(CZuStageCustom& stage)
    {
        if (auto* synchro = dynamic_cast<platform::ui::stage::CZuItemCheckBox*>(stage.FindItem("SynchroRec", "CZuItemCheckBox"));
            synchro != nullptr && synchro->IsChecked())
            stage.Click(*synchro);
    }
};

TEST_F(TakeGuardsProgramTest, LeavingTheRecordingStepDuringATakeAsksAndYesEndsTheTakeAndKeepsIt)
{
    UseNullTakeDevice();
    bool checked = false;
    const int code = RunStepsThenFinish(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step1"));
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        platform::ui::stage::CZuItem* record = RecordButton(stage);
        ASSERT_TRUE(manager != nullptr && record != nullptr);
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return manager->IsMonitoring(); }, "monitoring", 60));
        TakesStartAtOnce(stage);
        stage.Click(*record);
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return manager->IsRecording() && manager->GetRecordedLength() > 44100; },
                                           "a second of the take", 60));
        // To the editing step and the output step, as their buttons go: No stays.
        messages.answer = IDNO;
        Go(stage, "Step2");
        EXPECT_EQ(Shown(9006), 1) << "the step changed during the take without a question";
        EXPECT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step1");
        Go(stage, "Step3");
        EXPECT_EQ(Shown(9006), 2);
        EXPECT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step1");
        QApplication::processEvents();
        EXPECT_TRUE(manager->IsRecording()) << "No ended the take";
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return manager->GetRecordedLength() > 2 * 44100; }, "the take going on", 60));
        // Yes ends the take; what it holds stays in the project.
        messages.answer = IDYES;
        Go(stage, "Step2");
        EXPECT_EQ(Shown(9006), 3);
        EXPECT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step2");
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return !manager->IsRecording() && Sections(stage).size() == 1; },
                                           "the take's section", 60));
        EXPECT_GT(Sections(stage)[0].end - Sections(stage)[0].start, 2 * 44100);
        // Without a take nothing is asked.
        Go(stage, "Step1");
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return manager->IsMonitoring(); }, "monitoring again", 60));
        Go(stage, "Step2");
        EXPECT_EQ(Shown(9006), 3);
        EXPECT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step2");
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
