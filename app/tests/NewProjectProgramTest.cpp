// A new project from the opening screen in the running program: the wait cursor is up
// while the project is made and its first step comes up, and gone afterwards; the step
// that comes up has its engine started, so that the input is watched and a take runs.

#include "app/tests/SessionTestSupport.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "playrec/CBWPlayRecordManager.h"
#include "shell/stage/StageEngines.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>

#include <memory>
#include <string>
#include <vector>

namespace {

// Notes the cursor of the program at each scene change.
class CursorAtSceneChange final : public CZuStageExtension {
public:
    explicit CursorAtSceneChange(std::vector<std::pair<std::string, bool>>& seen) : m_seen(seen) {}
    void OnSceneChanged(CZuStageCustom&, const std::string& newScene, const std::string&) override
    {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        m_seen.emplace_back(newScene, cursor != nullptr && cursor->shape() == Qt::WaitCursor);
    }

private:
    std::vector<std::pair<std::string, bool>>& m_seen;
};

using NewProjectTest = startuptest::StartupHostTest;

TEST_F(NewProjectTest, TheWaitCursorIsUpWhileTheNewProjectsFirstStepComesUp)
{
    std::vector<std::pair<std::string, bool>> seen;
    CProgramParts parts = DefaultProgramParts();
    parts.AddExtension([&seen](CZuStageCustom&) { return std::make_unique<CursorAtSceneChange>(seen); });
    const int code = Run(std::move(parts), [&](CBrantwellDlg& dialog) {
        CZuStageCustom& stage = dialog.Stage();
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step0");
        seen.clear();
        // The opening screen's button, as the user clicks it.
        stage.DispatchCommand({"Project", "New", {}, {}, {}});
        EXPECT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step1");
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().first, "Step1");
        EXPECT_TRUE(seen.back().second) << "no wait cursor while the first step came up";
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor stayed";
        Finish(0);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(NewProjectTest, NewFromTheOpeningScreenShowsStep1OnAStartedEngineThatTakesAtOnce)
{
    UseNullTakeDevice();
    constexpr int64_t kFrames = 44100;
    bool checked = false;
    // The window ends at once however the steps end, so a failure never waits out the guard.
    auto steps = [&](CBrantwellDlg& window) {
        window.resize(1280, 800);
        window.show();
        CZuStageCustom& stage = window.Stage();
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step0");
        stage.DispatchCommand({"Project", "New", {}, {}, {}});
        // The step is there when the click returns.
        ASSERT_EQ(stage.GetSceneChanger().GetCurrentScene(), "Step1");
        platform::ui::stage::CZuItem* panel = stage.FindItem("RecordMain", "CLDViewRecordMain");
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(stage.IsShown(*panel));
        auto* manager = dynamic_cast<CBWPlayRecordManager*>(&stage.GetCurrentPlayRecordManager());
        ASSERT_NE(manager, nullptr);
        // The engine answers: the step's input is watched, and a take runs for its length
        // and leaves its one section.
        ASSERT_TRUE(sessiontest::PumpUntil([&] { return manager->IsMonitoring(); }, "the input watched", 60));
        ASSERT_TRUE(sessiontest::RecordTakesFromThePanel(stage, {kFrames}));
        const std::vector<sessiontest::Range> sections = sessiontest::Sections(stage);
        ASSERT_EQ(sections.size(), 1u);
        EXPECT_GE(sections[0].end - sections[0].start, kFrames);
        EXPECT_TRUE(messages.shown.empty()) << "a message came up: " << messages.shown.front().text;
        checked = true;
    };
    const int code = RunStepsThenFinish(DefaultProgramParts(), steps);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
