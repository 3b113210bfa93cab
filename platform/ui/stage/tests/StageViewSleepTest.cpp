#include "platform/ui/stage/CItemsTimer.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "platform/ui/stage/CZuStageView.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <thread>

using namespace platform::ui::stage;

namespace {

constexpr int kSleepWaitMs = 10000;

// Counts the paintings of a widget.
class SleepPaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// Toggles its fill on its timer, as a blinking cursor does.
struct SleepBlinker : CZuItemPlain, CItemsTimer {
    SleepBlinker() : CItemsTimer(static_cast<CZuItem&>(*this)) {}
    void OnTimer() override
    {
        ++ticks;
        fill = fill == "#ff0000" ? "#00ff00" : "#ff0000";
    }
    int ticks = 0;
};

const char* const kTwoScenes = R"(<Stage width="200" height="100" background="#000000">
  <Scene name="A"><Item name="Red" class="CZuItemPlain" rect="0,0,100,100" fill="#ff0000"/></Scene>
  <Scene name="B"/>
</Stage>)";

} // namespace

// A still stage stops the view's tick. A change made by a handler that another thread
// posts to the program's thread is drawn all the same, and the tick stops again after.
TEST(StageViewSleep, AStillStageStopsTheTickAndAChangeFromAnotherThreadIsDrawn)
{
    platform::ui::uitest::EnsureApplication();
    CZuStage stage;
    ASSERT_EQ(stage.CreateFromText(kTwoScenes, "/"), S_OK);
    stage.CreateSceneChanger().Init();
    CZuStageView view(stage);
    view.resize(200, 100);
    SleepPaintCounter counter;
    view.installEventFilter(&counter);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.IsTicking(); }, kSleepWaitMs)) << "the tick never stops";

    CZuItem* red = stage.FindItem("Red");
    ASSERT_NE(red, nullptr);
    const int before = counter.paints;
    std::thread poster([&] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [red] { red->fill = "#0000ff"; }, Qt::QueuedConnection);
    });
    poster.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > before; }, kSleepWaitMs)) << "the change was not drawn";
    EXPECT_EQ(red->fill, "#0000ff");
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 4, shot.height() / 2), QColor(Qt::blue));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.IsTicking(); }, kSleepWaitMs)) << "the tick runs on after the change";
}

// Two views shown at once (the main window's and a dialog's) each stop their tick: the
// tick of one is no change for the other.
TEST(StageViewSleep, TwoViewsShownAtOnceBothStopTheirTick)
{
    platform::ui::uitest::EnsureApplication();
    CZuStage first, second;
    ASSERT_EQ(first.CreateFromText(kTwoScenes, "/"), S_OK);
    ASSERT_EQ(second.CreateFromText(kTwoScenes, "/"), S_OK);
    first.CreateSceneChanger().Init();
    second.CreateSceneChanger().Init();
    CZuStageView a(first), b(second);
    a.resize(200, 100);
    b.resize(200, 100);
    a.show();
    b.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !a.IsTicking() && !b.IsTicking(); }, kSleepWaitMs))
        << "the two views keep waking each other";
    // Still asleep a while later, and a change on one is drawn.
    QTest::qWait(500);
    EXPECT_FALSE(a.IsTicking());
    EXPECT_FALSE(b.IsTicking());
    SleepPaintCounter counter;
    b.installEventFilter(&counter);
    const int before = counter.paints;
    CZuItem* red = second.FindItem("Red");
    ASSERT_NE(red, nullptr);
    red->fill = "#0000ff";
    red->UpdateItem();
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > before; }, kSleepWaitMs)) << "the change was not drawn";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !a.IsTicking() && !b.IsTicking(); }, kSleepWaitMs));
}

// An item timer of the scene shown keeps the tick going (its item changes on every
// timer round); the same item timer in a scene not shown lets the tick stop, and a
// change of scene brings it back.
TEST(StageViewSleep, AnItemTimerOfTheSceneShownKeepsTheTickGoing)
{
    platform::ui::uitest::EnsureApplication();
    CZuStage stage;
    ASSERT_EQ(stage.CreateFromText(kTwoScenes, "/"), S_OK);
    stage.CreateSceneChanger().Init();
    auto* blinker = static_cast<SleepBlinker*>(stage.FindScene("B")->root->AddChild(std::make_unique<SleepBlinker>()));
    blinker->rect = {0, 0, 200, 100};
    blinker->fill = "#ff0000";
    blinker->SetTimerInterval(50);
    CZuStageView view(stage);
    view.resize(200, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.IsTicking(); }, kSleepWaitMs))
        << "a timer of a scene not shown keeps the tick going";

    ASSERT_TRUE(stage.SceneChanger()->ChangeScene("B"));
    const int start = blinker->ticks;
    ASSERT_TRUE(QTest::qWaitFor([&] { return blinker->ticks >= start + 5; }, kSleepWaitMs)) << "the timer stood still";
    EXPECT_TRUE(view.IsTicking());

    blinker->SetTimerInterval(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.IsTicking(); }, kSleepWaitMs)) << "the tick runs on without the timer";
}
