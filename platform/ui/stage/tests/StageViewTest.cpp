#include "platform/ui/stage/CZuStageView.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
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
    EXPECT_EQ(shot.pixelColor(50, 100), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(300, 100), QColor(Qt::black));
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_EQ(stage.SceneChanger()->GetCurrentScene(), "B");
    shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(300, 100), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(50, 100), QColor(Qt::black));
}

namespace {
// Counts the drawings of its host and copies the host's mouse state into a text.
struct DrawCounter : CItemHookModule {
    explicit DrawCounter(std::string* state) : state(state) {}
    void OnHostDrawn() override
    {
        ++drawn;
        *state = GetHostItem()->GetStateText();
    }
    int drawn = 0;
    std::string* state;
};
struct OtherHook : CItemHookModule {};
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
    std::string goState, hiddenState;
    auto* first = static_cast<DrawCounter*>(go->AttachHookModule(std::make_unique<DrawCounter>(&goState)));
    (void)go->AttachHookModule(std::make_unique<OtherHook>());
    // A second module of a type replaces the first.
    auto* counter = static_cast<DrawCounter*>(go->AttachHookModule(std::make_unique<DrawCounter>(&goState)));
    EXPECT_NE(counter, first);
    EXPECT_EQ(go->GetHookModule<DrawCounter>(), counter);
    EXPECT_EQ(go->GetHookModule(typeid(DrawCounter).name()), counter);
    EXPECT_EQ(counter->GetHostItem(), go);
    EXPECT_NE(go->GetHookModule<OtherHook>(), nullptr);
    EXPECT_EQ(hidden->GetHookModule<DrawCounter>(), nullptr);
    auto* hiddenCounter = static_cast<DrawCounter*>(hidden->AttachHookModule(std::make_unique<DrawCounter>(&hiddenState)));

    CZuStageView view(stage);
    view.resize(200, 100);
    view.show();
    (void)view.grab();
    EXPECT_GE(counter->drawn, 1);
    EXPECT_EQ(goState, "normal");
    EXPECT_EQ(hiddenCounter->drawn, 0);

    // The mouse resting on the button makes it hot; leaving the view ends that.
    QTest::mouseMove(&view, QPoint(50, 50));
    EXPECT_EQ(stage.GetHotItem(), go);
    (void)view.grab();
    EXPECT_EQ(goState, "hot");
    stage.MouseMove(150, 50);
    EXPECT_EQ(go->GetStateText(), "normal");
    stage.MouseMove(50, 50);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    EXPECT_EQ(stage.GetHotItem(), nullptr);

    std::unique_ptr<CItemHookModule> detached = go->DetachHookModule(counter);
    EXPECT_EQ(detached.get(), counter);
    EXPECT_EQ(detached->GetHostItem(), nullptr);
    EXPECT_EQ(go->GetHookModule<DrawCounter>(), nullptr);
    EXPECT_EQ(go->DetachHookModule(counter), nullptr);
    const int before = counter->drawn;
    (void)view.grab();
    EXPECT_EQ(counter->drawn, before);
}
