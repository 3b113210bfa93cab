#include "effects/views/CLDViewEffectRealtimeListView.h"
#include "effects/views/CLDViewEffectRealtimeMain.h"
#include "effects/views/EffectStages.h"
#include "app/DefaultProgramParts.h"
#include "app/tests/StartupHostFixture.h"
#include "shell/stage/CZuStageCustom.h"

#include <QDialog>

namespace {

using namespace effectviews;

IEffectStageHost* Screen(const char* item)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* host = dynamic_cast<IEffectStageHost*>(widget); host != nullptr && widget->isVisible())
            if (host->GetStage() != nullptr && host->GetStage()->FindItem(item) != nullptr)
                return host;
    return nullptr;
}

class EffectScreensProgramTest : public startuptest::StartupHostTest {};

// The editing step's effect page opens the chainer on the song's 2-channel master chain,
// built by the program's own factory; the machine's power events reach the open screen.
TEST_F(EffectScreensProgramTest, TheEditingStepOpensTheEffectScreens)
{
    startuptest::AppKey().WriteString("XmlPathRealtimeEffect",
                                      std::string(QVLD_DATA_DIR) + "/Data/XML/QVLDRealtimeEffect.xml", true);
    startuptest::AppKey().WriteString("XmlPathOfflineEffect",
                                      std::string(QVLD_DATA_DIR) + "/Data/XML/QVLDOfflineEffect.xml", true);
    bool checked = false;
    watchdogMs = 60000;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& dialog) {
        CZuStageCustom& stage = dialog.Stage();
        Go(stage, "Step2");
        platform::ui::stage::CZuItem* button = stage.FindItem("MasterEffect2chButton");
        ASSERT_NE(button, nullptr);
        stage.Click(*button);
        IEffectStageHost* chainer = Screen("ViewEffectRealtimeMain");
        ASSERT_NE(chainer, nullptr);
        auto* view = dynamic_cast<CLDViewEffectRealtimeMain*>(chainer->GetStage()->FindItem("ViewEffectRealtimeMain"));
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view->GetList(), nullptr);
        EXPECT_EQ(view->GetList()->GetLineCount(), 8);
        // The new project's master chain is empty: the first slot offers an effect.
        EXPECT_EQ(view->GetList()->GetElement(0)->GetState(), 1);
        EXPECT_EQ(view->GetList()->GetElement(1)->GetState(), 2);

        // Nothing plays: a power event's refresh puts the preview slider back to 0.
        auto* slider = dynamic_cast<platform::ui::stage::CZuItemSlider*>(
            chainer->GetStage()->FindItem("ViewEffectRealtimeSlider", "CZuItemSlider"));
        ASSERT_NE(slider, nullptr);
        slider->SetPos(40);
        (void)stage.OnPowerBroadcast(7);
        EXPECT_EQ(slider->GetPos(), 0);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
