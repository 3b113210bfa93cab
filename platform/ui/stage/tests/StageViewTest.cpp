#include "platform/ui/stage/CZuStageView.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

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
