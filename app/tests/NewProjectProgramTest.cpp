// A new project from the opening screen in the running program: the wait cursor is up
// while the project is made and its first step comes up, and gone afterwards.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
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

} // namespace
