// The stage kit's lookups by class and its item timers in the running program: the
// program's own start with its real parts, the pages of the output and input steps
// found as tab pages, and the divide dialog's zoom button gliding the time ruler on the
// stage's own time.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "editing/dialogs/CLDDlgDivideSetting.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "shell/stage/CZuStageCustom.h"

#include <QApplication>
#include <QElapsedTimer>

namespace {

using platform::ui::stage::CZuItem;
using startuptest::StartupHostTest;

} // namespace

TEST_F(StartupHostTest, ThePagesOfTheStepsAnswerAsTabPagesAndTheDivideZoomGlidesOnStageTime)
{
    CProgramParts parts = DefaultProgramParts();
    parts.pcmManager = nullptr;
    parts.dsdManager = nullptr;
    bool checked = false;
    const int code = Run(std::move(parts), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        // The output and input steps' pages are the program's views, each a tab page
        // and a plain item besides its own class; a combo box answers as a button.
        struct Lookup {
            const char* name;
            const char* className;
            bool found;
        };
        const Lookup lookups[] = {
            {"SelectCDROnStep3HintPage", "CLDSelectOutputCDR", true},
            {"SelectCDROnStep3HintPage", "CZuItemTabPage", true},
            {"SelectWaveFileConvOnStep3HintPage", "CZuItemTabPage", true},
            {"SelectWaveFileConvOnStep3HintPage", "CZuItemPlain", true},
            {"NoiseReductionPage", "CZuItemTabPage", true},
            {"LevelArrangementPage", "CZuItemTabPage", true},
            {"ComboSelectWaveFileConvOnSampleBitWave", "CZuItemButton", true},
            {"ComboSelectWaveFileConvOnSampleBitWave", "CZuItemTabPage", false},
            {"ButtonOutputStart", "CZuItemTabPage", false},
        };
        for (const Lookup& l : lookups) {
            const CZuItem* item = stage.FindItem(l.name);
            ASSERT_NE(item, nullptr) << l.name;
            EXPECT_EQ(item->ExistClassName(l.className), l.found) << l.name << " " << l.className;
        }

        // The divide dialog's "+" asks the time ruler for twice its zoom, as a glide of
        // one second that the stage's ticks step; it ends on exactly the doubled zoom.
        Go(stage, "Step2");
        auto* divide = dynamic_cast<CLDDlgDivideSetting*>(stage.FindItem("LDDlgDivideSetting", "CLDDlgDivideSetting"));
        ASSERT_NE(divide, nullptr);
        CLDZuControllerEditView* ruler = divide->EditView();
        ASSERT_NE(ruler, nullptr);
        const float before = ruler->GetTargetZoom();
        CZuItem* zoomIn = divide->SearchChildCItem("ZoomIn", "CZuItemButton", true);
        ASSERT_NE(zoomIn, nullptr);
        stage.Click(*zoomIn);
        ASSERT_TRUE(ruler->IsZoomAnimating());
        EXPECT_FLOAT_EQ(ruler->GetTargetZoom(), before * 2.0f);
        QElapsedTimer waited;
        waited.start();
        while (ruler->IsZoomAnimating() && waited.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_FALSE(ruler->IsZoomAnimating()) << "the glide ends on the stage's ticks";
        EXPECT_GE(waited.elapsed(), 900) << "a glide lasts one second";
        EXPECT_FLOAT_EQ(static_cast<float>(ruler->GetZoom(nullptr)), before * 2.0f);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}
