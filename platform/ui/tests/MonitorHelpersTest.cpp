/*
 * Checks monitor geometry on a made-up pair of monitors handed in as a list, so the expected
 * numbers hold on any machine; the monitor count alone takes no list and is only asked to be at
 * least one. The first two tests are plain arithmetic on rectangles. The last one needs an
 * application, because it shows a tool bar and reads the sizes its buttons were given.
 */
#include "platform/ui/CDCHelper.h"
#include "platform/ui/MonitorHelpers.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QToolBar>
#include <QToolButton>

using namespace platform::ui;
namespace uitest = platform::ui::uitest;

namespace {

// Two monitors side by side; the left one has a panel of 40 pixels at its bottom.
const std::vector<MonitorArea> kTwo{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
                                    {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)}};

// A QRect ends at x + width - 1, so (1919, 1079) is the left monitor's last pixel. The point
// (2000, 1030) is below the right monitor, whose last row is 1023.
TEST(MonitorHelpers, PointsAndRectanglesOnMonitors)
{
    EXPECT_TRUE(IsPointOnMonitor(kTwo, QPoint(1919, 1079)));
    EXPECT_FALSE(IsPointOnMonitor(kTwo, QPoint(2000, 1030)));
    EXPECT_TRUE(IsPointInWorkArea(kTwo, QPoint(10, 1039)));
    EXPECT_FALSE(IsPointInWorkArea(kTwo, QPoint(10, 1040))); // on the panel
    const QRect across(1800, 900, 300, 160);                 // over both, its lower right corner off them
    EXPECT_TRUE(IsRectOnMonitors(kTwo, across, false));
    EXPECT_FALSE(IsRectOnMonitors(kTwo, across, true));
    // No single monitor holds this rectangle, yet the strict test passes, since both monitors
    // together cover it.
    EXPECT_TRUE(IsRectOnMonitors(kTwo, QRect(1800, 100, 300, 100), true));

    QRect r;
    EXPECT_TRUE(GetMonitorRect(kTwo, r, 0));
    EXPECT_EQ(r, QRect(0, 0, 1920, 1040));
    // An index past the end answers false but still writes the rectangle around all monitors: 1920
    // + 1280 = 3200 wide and 1080 high.
    EXPECT_FALSE(GetMonitorRect(kTwo, r, 2));
    EXPECT_EQ(r, QRect(0, 0, 3200, 1080));
    GetMonitorRectByIndex(kTwo, r, 1);
    EXPECT_EQ(r, QRect(1920, 0, 1280, 1024));
    // Columns 1900 to 2199 put 20 on the left monitor and 280 on the right.
    EXPECT_TRUE(GetRectMonitorArea(kTwo, r, QRect(1900, 10, 300, 100), false));
    EXPECT_EQ(r, QRect(1920, 0, 1280, 1024)); // the monitor it overlaps most
    EXPECT_GE(GetMonitorCount(), 1);

    QRect flipped(QPoint(50, 60), QPoint(10, 20));
    NormalizeRect(flipped);
    EXPECT_EQ(flipped, QRect(QPoint(10, 20), QPoint(50, 60)));
}

TEST(MonitorHelpers, MovingRectanglesInside)
{
    const QRect bounds(0, 0, 1000, 800);
    // Each axis is handled by itself. A rectangle past the far edges ends at 1000 - 300 = 700 and
    // 800 - 200 = 600; one 1200 wide cannot fit across, so its x stays at -50 while y still moves
    // to 0.
    struct Case {
        QRect rect;
        bool force;
        QRect expected;
    } cases[] = {
        {QRect(-100, 10, 300, 200), false, QRect(-100, 10, 300, 200)}, // partly out: stays without force
        {QRect(-100, 10, 300, 200), true, QRect(0, 10, 300, 200)},
        {QRect(900, 700, 300, 200), true, QRect(700, 600, 300, 200)},
        {QRect(-500, 10, 300, 200), false, QRect(0, 10, 300, 200)}, // wholly out: moved
        {QRect(1500, 900, 300, 200), false, QRect(700, 600, 300, 200)},
        {QRect(-50, -50, 1200, 200), true, QRect(-50, 0, 1200, 200)}, // wider: kept across
    };
    for (const Case& c : cases) {
        QRect r = c.rect;
        // The answer is 1 even where nothing moved, so it does not tell whether the rectangle
        // changed.
        EXPECT_EQ(MoveRectInside(r, bounds, c.force), 1);
        EXPECT_EQ(r, c.expected) << c.rect.x() << "," << c.rect.y() << " force " << c.force;
    }

    // A window left on a monitor that is gone comes onto the nearest one.
    QRect r(5000, 100, 800, 600);
    EXPECT_EQ(FitRectToScreen(kTwo, r, true), 1);
    // The right monitor ends at 3200, and 3200 - 800 = 2400; the height already fits, so y stays.
    EXPECT_EQ(r, QRect(2400, 100, 800, 600));
    // A window on the screen stays; without force also when it sticks out.
    r = QRect(100, 100, 800, 600);
    EXPECT_EQ(FitRectToScreen(kTwo, r, true), 1);
    EXPECT_EQ(r, QRect(100, 100, 800, 600));
    r = QRect(1500, 800, 800, 600);
    EXPECT_EQ(FitRectToScreen(kTwo, r, false), 1);
    EXPECT_EQ(r, QRect(1500, 800, 800, 600));
    EXPECT_EQ(FitRectToScreen(kTwo, r, true), 1);
    // The left monitor has 420 of the 800 columns and more of the rows. Its work area gives 1920 -
    // 800 = 1120 and 1040 - 600 = 440, clear of the panel.
    EXPECT_EQ(r, QRect(1120, 440, 800, 600)); // inside the work area it overlaps most
}

TEST(MonitorHelpers, PainterAndToolBarWrappers)
{
    uitest::EnsureApplication();
    QImage image(8, 8, QImage::Format_ARGB32);
    QPainter painter(&image);
    CDCHelper dc(painter);
    const QPen red(Qt::red);
    const QPen before = painter.pen();
    const std::optional<QPen> previous = dc.SelectObject(&red);
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(*previous, before);
    EXPECT_EQ(painter.pen(), red);
    EXPECT_FALSE(dc.SelectObject(static_cast<const QPen*>(nullptr)).has_value());
    EXPECT_EQ(painter.pen(), red);
    painter.end();

    QToolBar bar;
    bar.addAction("one");
    CToolBarHelper helper(bar);
    helper.SetButtonSize(40, 30);
    // Added after the size was set, so the size has to reach later buttons too.
    bar.addAction("two");
    bar.show();
    const QList<QToolButton*> buttons = bar.findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
    int sized = 0;
    // A tool bar also has an extension button of its own, which has no default action and is
    // passed over.
    for (const QToolButton* button : buttons)
        if (button->defaultAction() != nullptr) {
            EXPECT_EQ(button->size(), QSize(40, 30)) << button->defaultAction()->text().toStdString();
            ++sized;
        }
    // Without this count the test would pass even if the loop had found no button.
    EXPECT_EQ(sized, 2);
}

} // namespace
