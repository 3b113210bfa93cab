/*
 * Answers where points and rectangles lie on a list of monitors and shifts rectangles back into
 * view. The fitting steps build on each other: FitRectToScreen tests the rectangle, lets
 * FitRectToNearestMonitor bring it onto a monitor, then moves it into that monitor's work area
 * with MoveRectInside. Nearest chooses the monitor and Shift does the arithmetic for one axis. The
 * forms without a list fetch a fresh one from CurrentMonitors on each call, so screen changes are
 * picked up at once.
 */
#include "platform/ui/MonitorHelpers.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace platform::ui {

namespace {

// The bounding box of all monitors, which can include spots that none of them shows when their
// sizes differ. An empty list gives a null rectangle.
QRect Desktop(const std::vector<MonitorArea>& monitors)
{
    QRect all;
    for (const MonitorArea& m : monitors)
        all = all.united(m.full);
    return all;
}

// Squared distance between the centres; the nearest monitor of a rectangle off them.
int64_t Distance(const QRect& a, const QRect& b)
{
    const QPoint d = a.center() - b.center();
    return int64_t(d.x()) * d.x() + int64_t(d.y()) * d.y();
}

// The largest overlap wins; centre distance decides only while nothing overlaps. On a tie the
// earlier monitor stays. Null only for an empty list.
const MonitorArea* Nearest(const std::vector<MonitorArea>& monitors, const QRect& rect)
{
    const MonitorArea* best = nullptr;
    int64_t bestOverlap = 0, bestDistance = 0;
    for (const MonitorArea& m : monitors) {
        const QRect overlap = m.full.intersected(rect);
        // Widened before multiplying, so the area of a large overlap does not overflow int.
        const int64_t area = overlap.isEmpty() ? 0 : int64_t(overlap.width()) * overlap.height();
        const int64_t distance = Distance(m.full, rect);
        if (best == nullptr || area > bestOverlap || (area == bestOverlap && area == 0 && distance < bestDistance)) {
            best = &m;
            bestOverlap = area;
            bestDistance = distance;
        }
    }
    return best;
}

// Where monitors overlap, the first in the list wins, and its work area alone then decides
// IsPointInWorkArea.
const MonitorArea* MonitorOf(const std::vector<MonitorArea>& monitors, QPoint point)
{
    for (const MonitorArea& m : monitors)
        if (m.full.contains(point))
            return &m;
    return nullptr;
}

// Moves both ends of one axis by the same amount. With bounds 0 to 99 and force, 90 to 109 becomes
// 80 to 99; without force it stays, since 90 is not beyond 99. 120 to 139 becomes 80 to 99 either
// way.
std::pair<int, int> Shift(int low, int high, int boundLow, int boundHigh, bool force)
{
    // A span that passes this test cannot stick out on both sides, so the two branches below cover
    // every case.
    if (high - low > boundHigh - boundLow)
        return {low, high};
    int delta = 0;
    if (low < boundLow && high <= boundHigh) {
        if (force || high < boundLow)
            delta = boundLow - low;
    } else if (low >= boundLow && high > boundHigh) {
        if (force || low > boundHigh)
            delta = boundHigh - high;
    }
    return {low + delta, high + delta};
}

} // namespace

std::vector<MonitorArea> CurrentMonitors()
{
    std::vector<MonitorArea> monitors;
    for (QScreen* screen : QGuiApplication::screens())
        monitors.push_back({screen->geometry(), screen->availableGeometry()});
    if (monitors.empty())
        monitors.push_back({QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 768)});
    return monitors;
}

int GetMonitorCount()
{
    // The floor of 1 matches the default monitor CurrentMonitors returns when there are no
    // screens.
    return std::max<int>(1, static_cast<int>(QGuiApplication::screens().size()));
}

bool IsPointOnMonitor(const std::vector<MonitorArea>& monitors, QPoint point)
{
    return MonitorOf(monitors, point) != nullptr;
}

bool IsPointInWorkArea(const std::vector<MonitorArea>& monitors, QPoint point)
{
    const MonitorArea* m = MonitorOf(monitors, point);
    return m != nullptr && m->work.contains(point);
}

bool IsRectOnMonitors(const std::vector<MonitorArea>& monitors, const QRect& rect, bool allCorners)
{
    // Each corner is tested on its own, so a rectangle spanning two adjoining monitors passes.
    if (allCorners) {
        for (QPoint corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()})
            if (!IsPointOnMonitor(monitors, corner))
                return false;
        return true;
    }
    return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorArea& m) { return m.full.intersects(rect); });
}

bool GetMonitorRect(const std::vector<MonitorArea>& monitors, QRect& rect, int index)
{
    if (index < 0 || index >= static_cast<int>(monitors.size())) {
        // The fallback joins the full rectangles, although a valid index gives a work area.
        rect = Desktop(monitors);
        return false;
    }
    rect = monitors[static_cast<size_t>(index)].work;
    return true;
}

void GetMonitorRectByIndex(const std::vector<MonitorArea>& monitors, QRect& rect, int index)
{
    if (index < 0 || index >= static_cast<int>(monitors.size()))
        rect = Desktop(monitors);
    else
        rect = monitors[static_cast<size_t>(index)].full;
}

bool GetRectMonitorArea(const std::vector<MonitorArea>& monitors, QRect& area, const QRect& rect, bool allCorners)
{
    const MonitorArea* m = Nearest(monitors, rect);
    if (m == nullptr)
        return false;
    // Written before the final test, so the caller has the area even when the answer is false.
    area = m->work;
    return IsRectOnMonitors(monitors, rect, allCorners);
}

void NormalizeRect(QRect& rect)
{
    const int left = rect.left(), right = rect.right(), top = rect.top(), bottom = rect.bottom();
    rect = QRect(QPoint(std::min(left, right), std::min(top, bottom)), QPoint(std::max(left, right), std::max(top, bottom)));
}

// The axes are handled apart: a rectangle too wide for the bounds can still be moved vertically.
int MoveRectInside(QRect& rect, const QRect& bounds, bool force)
{
    const QSize size = rect.size();
    const auto [left, right] = Shift(rect.left(), rect.right(), bounds.left(), bounds.right(), force);
    const auto [top, bottom] = Shift(rect.top(), rect.bottom(), bounds.top(), bounds.bottom(), force);
    (void)right;
    (void)bottom;
    rect = QRect(QPoint(left, top), size);
    return 1;
}

// Any overlap with a monitor leaves the rectangle alone. Without force, only an axis on which it
// lies wholly outside is moved.
void FitRectToNearestMonitor(const std::vector<MonitorArea>& monitors, QRect& rect, bool force)
{
    if (IsRectOnMonitors(monitors, rect, false))
        return;
    if (const MonitorArea* m = Nearest(monitors, rect))
        (void)MoveRectInside(rect, m->full, force);
}

bool IsRectOnScreen(const std::vector<MonitorArea>& monitors, const QRect& rect, bool allCorners)
{
    if (allCorners) {
        for (QPoint corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()})
            if (!IsPointInWorkArea(monitors, corner))
                return false;
        return true;
    }
    // This tests whole monitors, not work areas, so a rectangle hidden under a panel still counts.
    return IsRectOnMonitors(monitors, rect, false);
}

// Take a monitor 1080 high with a work area 1040 high, and a rectangle with top 1000 and bottom
// 1069. With force its lower corners fail the first test and it ends at 970 to 1039; without force
// the overlap is enough and it stays.
int FitRectToScreen(const std::vector<MonitorArea>& monitors, QRect& rect, bool force)
{
    if (IsRectOnScreen(monitors, rect, force))
        return 1;
    FitRectToNearestMonitor(monitors, rect, force);
    QRect area;
    // Asked after the move, so 0 means the rectangle still meets no monitor: it was too large to
    // be shifted, or the list is empty.
    if (!GetRectMonitorArea(monitors, area, rect, false))
        return 0;
    NormalizeRect(area);
    if (!area.contains(rect))
        (void)MoveRectInside(rect, area, force);
    return 1;
}

bool IsPointOnMonitor(QPoint point) { return IsPointOnMonitor(CurrentMonitors(), point); }
bool IsPointInWorkArea(QPoint point) { return IsPointInWorkArea(CurrentMonitors(), point); }
bool IsRectOnMonitors(const QRect& rect, bool allCorners) { return IsRectOnMonitors(CurrentMonitors(), rect, allCorners); }
bool GetMonitorRect(QRect& rect, int index) { return GetMonitorRect(CurrentMonitors(), rect, index); }
void GetMonitorRectByIndex(QRect& rect, int index) { GetMonitorRectByIndex(CurrentMonitors(), rect, index); }
bool GetRectMonitorArea(QRect& area, const QRect& rect, bool allCorners)
{
    return GetRectMonitorArea(CurrentMonitors(), area, rect, allCorners);
}
void FitRectToNearestMonitor(QRect& rect, bool force) { FitRectToNearestMonitor(CurrentMonitors(), rect, force); }
bool IsRectOnScreen(const QRect& rect, bool allCorners) { return IsRectOnScreen(CurrentMonitors(), rect, allCorners); }
int FitRectToScreen(QRect& rect, bool force) { return FitRectToScreen(CurrentMonitors(), rect, force); }

} // namespace platform::ui
