// The main window's menu bar in its rebar, in the running program: the rebar that the
// menu bar item makes holds the menu bar as its one band at the height of the bar's
// picture, shows the active and the inactive look, is made again with each scene's
// menu and takes the window's menu keys.

#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "platform/ui/CMenuBar.h"
#include "platform/ui/CMyCoolBar.h"
#include "shell/stage/CStageMenu.h"
#include "shell/stage/CZuItemMenuBar.h"
#include "shell/stage/tests/StageFakes.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QTest>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class MainRebarTest : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        SetStageMenuFile(fs::path(QVLD_DATA_DIR) / "Text" / "QVLDMenu.txt");
        UseProgramTexts();
        fs::create_directories(fs::path(QVLD_SCREENSHOT_DIR));
    }
    void TearDown() override
    {
        SetStageMenuFile({});
        StartupHostTest::TearDown();
    }
};

QImage Picture(const char* file)
{
    return QImage(QString::fromStdString((fs::path(QVLD_DATA_DIR) / "Data" / "Image" / file).string()))
        .convertToFormat(QImage::Format_RGB32);
}

TEST_F(MainRebarTest, MenuBarSitsInTheRebarWithItsLookAndKeys)
{
    const QImage active = Picture("MenuBarActive.png");
    const QImage inactive = Picture("MenuBarInactive.png");
    ASSERT_FALSE(active.isNull());
    ASSERT_FALSE(inactive.isNull());
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& dialog) {
        dialog.resize(1280, 740);
        QCoreApplication::processEvents();
        CZuStageCustom& stage = dialog.Stage();
        platform::ui::CMyCoolBar* rebar = dialog.Rebar();
        ASSERT_NE(rebar, nullptr);
        platform::ui::CMenuBar* bar = dialog.MenuBar();
        ASSERT_NE(bar, nullptr);
        // The rebar is a child of the window over the stage; the menu bar is its one band
        // and has the window as its owner.
        EXPECT_EQ(rebar->parentWidget(), &dialog);
        EXPECT_EQ(bar->Owner(), &dialog);
        EXPECT_EQ(bar->parentWidget(), rebar);
        EXPECT_TRUE(bar->InRebar());
        EXPECT_EQ(rebar->BandCount(), 1);
        EXPECT_TRUE(rebar->isVisible());
        EXPECT_EQ(rebar->height(), active.height());
        EXPECT_EQ(rebar->BarHeight(), active.height());
        EXPECT_EQ(rebar->BandMinSize(0).height(), active.height());
        EXPECT_EQ(bar->m_buttonHeight, active.height());
        EXPECT_EQ(bar->ButtonRect(0).height(), active.height());
        EXPECT_EQ(rebar->BackgroundBitmap().size(), active.size());
        ASSERT_NE(bar->Menu(), nullptr);
        EXPECT_EQ(static_cast<size_t>(bar->ButtonCount()), LoadStageMenu(261)->Items().size());

        // By content: a button's inside has the item background, its unfilled bottom
        // row shows the picture at that place.
        const auto check = [&](const QImage& picture, QRgb background, const char* look) {
            const QImage shot = rebar->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect button = bar->ButtonRect(0).translated(bar->pos());
            EXPECT_EQ(shot.pixel(button.left() + 1, button.top() + 1) & 0xFFFFFF, background & 0xFFFFFF) << look;
            const QPoint under(button.left() + 3, button.bottom());
            EXPECT_EQ(shot.pixel(under) & 0xFFFFFF, picture.pixel(under.x() % picture.width(), under.y()) & 0xFFFFFF)
                << look;
        };
        check(active, qRgb(0, 0, 0), "active");
        (void)rebar->grab().save(QString::fromStdString((fs::path(QVLD_SCREENSHOT_DIR) / "rebar-active.png").string()));
        (void)dialog.grab().save(QString::fromStdString((fs::path(QVLD_SCREENSHOT_DIR) / "rebar-window.png").string()));
        const QColor font(QString::fromStdString(stage.FindItem("MenuBar", "CZuItemMenuBar")->textColour));
        EXPECT_EQ(bar->m_textColor, font.isValid() ? font : QColor(255, 255, 255));
        stage.SetActiveLook(false);
        // 0x807A74 and the colour of the font inverted.
        check(inactive, qRgb(0x74, 0x7A, 0x80), "inactive");
        EXPECT_EQ(bar->m_textColor, font.isValid() ? QColor(255 - font.red(), 255 - font.green(), 255 - font.blue())
                                                   : QColor(0, 0, 0));
        EXPECT_EQ(bar->m_hotColor, QColor(0x88, 0x8E, 0x94));
        (void)rebar->grab().save(QString::fromStdString((fs::path(QVLD_SCREENSHOT_DIR) / "rebar-inactive.png").string()));
        stage.SetActiveLook(true);
        EXPECT_EQ(bar->m_hotColor, QColor(0x3C, 0x4E, 0x62));

        // A scene's menu comes in a new rebar.
        Go(stage, "Step1");
        platform::ui::CMenuBar* step1 = dialog.MenuBar();
        ASSERT_NE(step1, nullptr);
        EXPECT_EQ(static_cast<size_t>(step1->ButtonCount()), LoadStageMenu(257)->Items().size());
        EXPECT_EQ(dialog.Rebar()->BarHeight(), active.height());

        // Alt alone selects the first button; Right moves on (wrapping at the end);
        // Escape returns; a key of the program's own keeps the menu bar out of it.
        dialog.activateWindow();
        (void)QTest::qWaitForWindowActive(&dialog);
        QTest::keyClick(&dialog, Qt::Key_Alt);
        EXPECT_EQ(step1->MenuState(), platform::ui::CMenuBar::kStateButton);
        EXPECT_EQ(step1->HotButton(), 0);
        for (int i = 1; i <= step1->ButtonCount(); ++i) {
            QTest::keyClick(&dialog, Qt::Key_Right);
            EXPECT_EQ(step1->HotButton(), i % step1->ButtonCount());
        }
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(step1->MenuState(), platform::ui::CMenuBar::kStateNone);
        QTest::keyClick(&dialog, Qt::Key_F10);
        EXPECT_EQ(step1->MenuState(), platform::ui::CMenuBar::kStateNone);
        Finish(0);
    });
    EXPECT_EQ(code, 0);
}

} // namespace
