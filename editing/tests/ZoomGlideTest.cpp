// The time-ruler view's zoom glide as the stage's time drives it.

#include "editing/views/CLDZuControllerEditView.h"
#include "platform/sync/ManualClock.h"
#include "platform/ui/stage/CZuStage.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr const char* kGlideLayout = R"(<?xml version="1.0"?>
<Stage width="800" height="200"><Scene name="Step2"><Mode name="All"/></Scene></Stage>)";

} // namespace

TEST(ZoomGlide, StageTimeStepsTheGlideEveryTenthOfASecondForOneSecond)
{
    platform::ManualClock clock(1000);
    platform::ui::stage::CZuStage stage;
    ASSERT_EQ(stage.CreateFromText(kGlideLayout, "/images"), S_OK);
    auto* view = static_cast<CLDZuControllerEditView*>(
        stage.GlobalItems().AddChild(std::make_unique<CLDZuControllerEditView>(clock)));
    view->rect = {0, 0, 800, 100};
    view->ApplyZoom(0.1f);
    view->SetZoom(0.3f, true);
    // Each 100 ms of stage (and tick) time moves the zoom by a tenth of the way:
    // 0.1 + 0.2 x step / 10, and the tenth step lands on the end zoom and stops.
    for (int step = 1; step <= 10; ++step) {
        clock.Advance(100);
        stage.AdvanceTime(100);
        EXPECT_NEAR(view->GetZoom(nullptr), 0.1 + 0.2 * step / 10.0, 1e-6) << step;
        EXPECT_EQ(view->IsZoomAnimating(), step < 10) << step;
    }
    // A zoom set at once ends a running glide: time no longer moves it.
    view->SetZoom(0.5f, true);
    clock.Advance(100);
    stage.AdvanceTime(100);
    view->SetZoom(0.25f, false);
    clock.Advance(500);
    stage.AdvanceTime(500);
    EXPECT_FALSE(view->IsZoomAnimating());
    EXPECT_NEAR(view->GetZoom(nullptr), 0.25, 1e-6);
}
