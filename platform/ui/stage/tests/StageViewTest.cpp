/*
 * Checks a stage as a user meets it, drawn and driven through a CZuStageView. Each test reads a
 * stage from XML, starts its scene changer, and only then builds and shows the view. The results
 * are read from the pixels of a grabbed picture, the view's tick interval, or the state of the
 * stage and its items. The stage is declared before the view and so outlives it, and the raw item
 * pointers that the tests keep point into the stage. Waits go through QTest::qWaitFor, which runs
 * the event loop that the view's timer and repaints need.
 */
#include "platform/ui/stage/CZuKitItems.h"
#include "platform/ui/stage/CZuStageView.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

using namespace platform::ui::stage;

TEST(StageView, PaintsShownItemsAndClicksThemAtScale)
{
    platform::ui::uitest::EnsureApplication();
    CZuStage stage;
    ASSERT_EQ(stage.CreateFromText(R"(<Stage width="200" height="100" background="#000000">
      <Scene name="A"><Item name="Red" class="CZuItemButton" rect="0,0,100,100" fill="#ff0000">
        <Command group="SceneChange" name="Change" text1="Scene" text2="B"/></Item></Scene>
      <Scene name="B"><Item name="Blue" class="CZuItemPlain" rect="100,0,100,100" fill="#0000ff"/></Scene>
    </Stage>)", "/"), S_OK);
    stage.CreateSceneChanger().Init();
    CZuStageView view(stage);
    view.resize(400, 200); // twice the layout size
    view.show();
    EXPECT_TRUE(stage.IsItemsWindowVisible());
    QImage shot = view.grab().toImage();
    // The view is twice the layout size, so pixel (50,100) is layout point (25,50), inside Red.
    // Pixel (300,100) is (150,50), bare background while scene A is shown, since Blue belongs to
    // scene B.
    EXPECT_EQ(shot.pixelColor(50, 100), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(300, 100), QColor(Qt::black));
    // Widget point (150,150) is layout point (75,75), inside Red. Taken unscaled it would lie
    // outside the 100 by 100 button, so the scene changes only if the view converts mouse
    // positions.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_EQ(stage.SceneChanger()->GetCurrentScene(), "B");
    shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(300, 100), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(50, 100), QColor(Qt::black));
}

// A stage on which nothing changes is ticked at the idle pace; input, a change on the
// stage and a new showing bring the full pace back.
TEST(StageView, TicksSlowlyWhileNothingChangesAndAtFullPaceOnInputAndChanges)
{
    platform::ui::uitest::EnsureApplication();
    CZuStage stage;
    ASSERT_EQ(stage.CreateFromText(R"(<Stage width="200" height="100" background="#000000">
      <Scene name="A"><Item name="Red" class="CZuItemPlain" rect="0,0,100,100" fill="#ff0000"/></Scene>
    </Stage>)", "/"), S_OK);
    stage.CreateSceneChanger().Init();
    CZuStageView view(stage);
    view.resize(200, 100);
    view.show();
    EXPECT_EQ(view.TickInterval(), 20);
    // Returns as soon as the idle interval is seen, or false after 10 s. Each check of the full
    // pace below starts from a settled view, so the 20 must come from the step just made.
    const auto settles = [&] { return QTest::qWaitFor([&] { return view.TickInterval() == CZuStageView::kIdleTickMs; }, 10000); };
    ASSERT_TRUE(settles()) << "the tick stays at " << view.TickInterval() << " ms on a still stage";

    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers the move before it returns, so the interval is read with no tick in
    // between that could slow it again.
    QApplication::sendEvent(&view, &move);
    EXPECT_EQ(view.TickInterval(), 20);
    ASSERT_TRUE(settles());

    // An item that moves keeps the full pace until it stands still.
    CZuItem* red = stage.FindScene("A")->root->Children().front().get();
    // Must come before SetRect: the assertion that Red is moving needs a move that takes time, not
    // a jump to the new place.
    CZuItem::SetMovesAnimated(true);
    red->SetRect({100, 0, 100, 100}, 300);
    ASSERT_TRUE(red->IsMoving());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !red->IsMoving(); }, 10000));
    EXPECT_EQ(view.TickInterval(), 20) << "the last step of the move was a change";
    ASSERT_TRUE(settles());
    EXPECT_EQ(red->rect, (CZuRect{100, 0, 100, 100}));

    view.hide();
    view.show();
    EXPECT_EQ(view.TickInterval(), 20);
}

// The tab has three pages over a width of 300, so each header is 100 wide: A from x 0, B from 100,
// C from 200, all within the top 20 rows. The page bodies are red, blue and green, so one pixel
// below the strip tells which page is shown.
TEST(StageView, DrawsADisabledTabPageHeaderSunkAndRefusesItsClick)
{
    platform::ui::uitest::EnsureApplication();
    CZuStage stage;
    ASSERT_EQ(stage.CreateFromText(R"(<Stage width="300" height="100" background="#000000">
      <Scene name="A"><Item name="Tabs" class="CZuItemTab" rect="0,0,300,100" fill="#000000">
        <TabAttr header="20"/><Page name="B" title="Second"/>
        <Item name="A" class="CZuItemPlain" rect="0,0,300,80" fill="#ff0000"/>
        <Item name="B" class="CZuItemPlain" rect="0,0,300,80" fill="#0000ff"/>
        <Item name="C" class="CZuItemPlain" rect="0,0,300,80" fill="#00ff00"/>
      </Item></Scene>
    </Stage>)", "/"), S_OK);
    stage.CreateSceneChanger().Init();
    auto& tabs = dynamic_cast<CZuItemTab&>(*stage.FindItem("Tabs"));
    CZuStageView view(stage);
    view.resize(300, 100);
    view.show();
    // Header corners hold no text: the shown page's header, an enabled one, and the
    // page below the strip. The window may be larger than asked: points are in layout
    // coordinates, scaled to the picture.
    QImage shot = view.grab().toImage();
    // Factors from layout to picture pixels: if the picture is 600 wide, sx is 2 and layout x 102
    // is read at pixel 204.
    const double sx = shot.width() / 300.0, sy = shot.height() / 100.0;
    const auto at = [&](const QImage& image, int x, int y) {
        return image.pixelColor(static_cast<int>(x * sx), static_cast<int>(y * sy));
    };
    // Mouse points scale by the widget's size, not the picture's: a grabbed picture counts device
    // pixels, which differ from widget coordinates on a high-density screen.
    const auto point = [&](int x, int y) {
        return QPoint(static_cast<int>(x * view.width() / 300.0), static_cast<int>(y * view.height() / 100.0));
    };
    const QColor shown = at(shot, 2, 2), enabled = at(shot, 102, 2);
    EXPECT_NE(shown, enabled);
    EXPECT_EQ(at(shot, 150, 60), QColor(Qt::red));
    ASSERT_TRUE(tabs.EnablePage("B", false));
    shot = view.grab().toImage();
    const QColor disabled = at(shot, 102, 2);
    EXPECT_NE(disabled, enabled);
    EXPECT_NE(disabled, shown);
    EXPECT_LT(disabled.lightness(), enabled.lightness()) << "a disabled header is drawn darker";
    EXPECT_EQ(at(shot, 202, 2), enabled) << "the other pages' headers stay as they were";
    // Its title is drawn fainter than an enabled title: the brightest pixel of each
    // header's text.
    const auto brightest = [&](const QImage& image, int left) {
        // Scans 99 columns and the 20 header rows, so a scan from 100 ends at 198 and stays clear
        // of C's header at 200.
        int best = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = left; x < left + 99; ++x)
                best = std::max(best, at(image, x, y).lightness());
        return best;
    };
    // Compares B's title with C's, both pages not shown, so that being disabled is what sets them
    // apart. The margin of 40, on a lightness scale of 0 to 255, asks for a plain difference.
    EXPECT_LT(brightest(shot, 100) + 40, brightest(shot, 200));
    QTest::mouseClick(&view, Qt::LeftButton, {}, point(150, 10));
    EXPECT_EQ(tabs.GetCurrentPage()->name, "A");
    EXPECT_EQ(at(view.grab().toImage(), 150, 60), QColor(Qt::red));
    // The same kind of click on the enabled header C does change the page, which shows that the
    // click on B was refused and did not merely miss the strip.
    QTest::mouseClick(&view, Qt::LeftButton, {}, point(250, 10));
    EXPECT_EQ(tabs.GetCurrentPage()->name, "C");
    EXPECT_EQ(at(view.grab().toImage(), 150, 60), QColor(Qt::green));
}

namespace {
// Counts the drawings of its host, copies the host's mouse state and tells when it goes.
struct DrawCounter : CItemHookModule {
    // gone is written by the destructor, so the flag must outlive the module. Modules still
    // attached at the end of the test are given none, because the test's flags are destroyed
    // before the stage declared above them.
    DrawCounter(bool* hot, bool* gone = nullptr) : hot(hot), gone(gone) {}
    ~DrawCounter() override
    {
        if (gone != nullptr)
            *gone = true;
    }
    void OnHostDrawn() override
    {
        // The mouse state is copied only while drawing, so the test has to grab the view before it
        // reads the flag.
        ++drawn;
        *hot = GetHostItem()->IsHot();
    }
    int drawn = 0;
    bool* hot;
    bool* gone;
};
struct OtherHook : CItemHookModule {
    void OnHostDrawn() override { ++drawn; }
    int drawn = 0;
};
} // namespace

TEST(StageView, HookModulesAreKeptByTypeAndToldOfEachDrawingOfTheirShownHost)
{
    platform::ui::uitest::EnsureApplication();
    CZuStage stage;
    ASSERT_EQ(stage.CreateFromText(R"(<Stage width="200" height="100" background="#000000">
      <Scene name="A">
        <Item name="Go" class="CZuItemButton" rect="0,0,100,100"><Command group="G" name="Go"/></Item>
        <Item name="Hidden" class="CZuItemButton" rect="100,0,100,100" visible="false"/>
      </Scene>
    </Stage>)", "/"), S_OK);
    stage.CreateSceneChanger().Init();
    CZuItem* go = stage.FindItem("Go");
    CZuItem* hidden = stage.FindItem("Hidden");
    // goHot starts as true so that finding it false later proves that a drawing wrote it.
    bool goHot = true, hiddenHot = false, firstGone = false;
    auto* first = static_cast<DrawCounter*>(go->AttachHookModule(std::make_unique<DrawCounter>(&goHot, &firstGone)));
    auto* other = static_cast<OtherHook*>(go->AttachHookModule(std::make_unique<OtherHook>()));
    // A second module of a type replaces the first; a module of another type stays.
    auto* counter = static_cast<DrawCounter*>(go->AttachHookModule(std::make_unique<DrawCounter>(&goHot)));
    // first is deleted by now and only its address is compared. The new module was built before
    // the old one was dropped, so the two addresses cannot coincide.
    EXPECT_NE(counter, first);
    EXPECT_TRUE(firstGone);
    EXPECT_EQ(counter->GetHostItem(), go);
    EXPECT_EQ(other->GetHostItem(), go);
    auto* hiddenCounter = static_cast<DrawCounter*>(hidden->AttachHookModule(std::make_unique<DrawCounter>(&hiddenHot)));

    CZuStageView view(stage);
    view.resize(200, 100);
    view.show();
    (void)view.grab();
    // At least one, not exactly one: showing the view may paint it in addition to the grab.
    EXPECT_GE(counter->drawn, 1);
    EXPECT_GE(other->drawn, 1);
    EXPECT_FALSE(goHot);
    EXPECT_EQ(hiddenCounter->drawn, 0);

    // The mouse resting on the button makes it hot; leaving the view ends that.
    QTest::mouseMove(&view, QPoint(50, 50));
    EXPECT_EQ(stage.GetHotItem(), go);
    (void)view.grab();
    EXPECT_TRUE(goHot);
    // Goes straight to the stage, in layout coordinates: (150,50) is off the Go button. The move
    // back to (50,50) makes Go hot again, so that the Leave event has something to end.
    stage.MouseMove(150, 50);
    EXPECT_FALSE(go->IsHot());
    stage.MouseMove(50, 50);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(stage.GetHotItem(), nullptr);
    EXPECT_FALSE(go->IsHot());
}

namespace {
// Fills its left half over its own fill, in a colour that the test changes.
struct OverItem : CZuItemPlain {
    [[nodiscard]] bool HasDrawingOver() const noexcept override { return true; }
    void OnDrawOver(void* painter, const CZuRect& dirty) const override
    {
        ++drawn;
        // The half is measured on dirty, not on the item's rect. With the whole 200 by 100 item
        // dirty, x 0 to 99 get the colour and the rest keeps the fill.
        static_cast<QPainter*>(painter)->fillRect(QRect(dirty.x, dirty.y, dirty.w / 2, dirty.h), colour);
    }
    QColor colour = Qt::green;
    mutable int drawn = 0;
};
} // namespace

TEST(StageView, AnItemDrawsOverItsFillAndIsDrawnAgainWhenItAsks)
{
    platform::ui::uitest::EnsureApplication();
    CZuStage stage;
    ASSERT_EQ(stage.CreateFromText(R"(<Stage width="200" height="100" background="#000000">
      <Scene name="A"/>
    </Stage>)", "/"), S_OK);
    stage.CreateSceneChanger().Init();
    // OverItem is known only to this test, so it is added in code and not named in the XML. The
    // stage owns it from here on.
    auto* over = static_cast<OverItem*>(stage.FindScene("A")->root->AddChild(std::make_unique<OverItem>()));
    over->rect = {0, 0, 200, 100};
    over->fill = "#ff0000";
    CZuStageView view(stage);
    view.resize(200, 100);
    view.show();
    // The view may be wider than asked; the stage is scaled to it.
    QImage shot = view.grab().toImage();
    const QPoint left(shot.width() / 4, shot.height() / 2), right(shot.width() * 3 / 4, shot.height() / 2);
    EXPECT_EQ(shot.pixelColor(left), QColor(Qt::green)) << "drawn over the fill";
    EXPECT_EQ(shot.pixelColor(right), QColor(Qt::red));

    // Nothing the kit sees has changed: the item's own request brings the next drawing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.TickInterval() == CZuStageView::kIdleTickMs; }, 10000)) << "the stage settles";
    over->colour = Qt::blue;
    // Counted after the stage has settled, so that a higher count is not a leftover of the first
    // showing.
    const int before = over->drawn;
    over->UpdateItem();
    // Has to come before the grab below, which draws the item itself and would show the new colour
    // even if UpdateItem had no effect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return over->drawn > before; }, 10000)) << "drawn again within 10 s";
    EXPECT_EQ(view.grab().toImage().pixelColor(left), QColor(Qt::blue));
}
