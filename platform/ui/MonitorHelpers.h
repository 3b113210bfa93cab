#pragma once
// Placement of windows on one or more monitors: which monitor holds a point or a
// rectangle, and moving a rectangle inside a monitor or its work area. Rectangles are
// QRect (edges inclusive). Each function has a form over the monitors of the running
// application (QGuiApplication's screens, in their order) and one over a given list.
// UI thread.

#include <QPoint>
#include <QRect>

#include <vector>


namespace platform::ui {

struct MonitorArea {
    QRect full; // the whole monitor
    QRect work; // without panels and docks
};

// The application's screens; one monitor of 1024 x 768 when there is none.
[[nodiscard]] std::vector<MonitorArea> CurrentMonitors();

// At least 1.
[[nodiscard]] int GetMonitorCount();
[[nodiscard]] bool IsPointOnMonitor(const std::vector<MonitorArea>& monitors, QPoint point);
[[nodiscard]] bool IsPointOnMonitor(QPoint point);
// Inside the work area of the monitor that contains the point, edges included.
[[nodiscard]] bool IsPointInWorkArea(const std::vector<MonitorArea>& monitors, QPoint point);
[[nodiscard]] bool IsPointInWorkArea(QPoint point);
// allCorners false: some monitor overlaps the rectangle; true: each corner lies on one.
[[nodiscard]] bool IsRectOnMonitors(const std::vector<MonitorArea>& monitors, const QRect& rect, bool allCorners);
[[nodiscard]] bool IsRectOnMonitors(const QRect& rect, bool allCorners);
// The work area of monitor `index`; an index that names none gives the whole desktop
// (all monitors together) and false.
bool GetMonitorRect(const std::vector<MonitorArea>& monitors, QRect& rect, int index);
bool GetMonitorRect(QRect& rect, int index);
// The whole rectangle of monitor `index` (0 .. count - 1), else of the desktop.
void GetMonitorRectByIndex(const std::vector<MonitorArea>& monitors, QRect& rect, int index);
void GetMonitorRectByIndex(QRect& rect, int index);
// The work area of the monitor the rectangle overlaps most (else the nearest); true
// only when IsRectOnMonitors(rect, allCorners) holds as well.
bool GetRectMonitorArea(const std::vector<MonitorArea>& monitors, QRect& area, const QRect& rect, bool allCorners);
bool GetRectMonitorArea(QRect& area, const QRect& rect, bool allCorners);
// Swaps edges so that left <= right and top <= bottom.
void NormalizeRect(QRect& rect);
// Shifts a rectangle that sticks out on one side of `bounds` back inside, keeping its
// size: always with force, else only when it lies wholly outside on that side. Not
// moved along an axis on which it is larger than the bounds. Always 1.
int MoveRectInside(QRect& rect, const QRect& bounds, bool force);
// A rectangle on no monitor is moved inside the whole rectangle of the nearest one.
void FitRectToNearestMonitor(const std::vector<MonitorArea>& monitors, QRect& rect, bool force);
void FitRectToNearestMonitor(QRect& rect, bool force);
// allCorners: each corner lies in a monitor's work area; else it meets some monitor.
[[nodiscard]] bool IsRectOnScreen(const std::vector<MonitorArea>& monitors, const QRect& rect, bool allCorners);
[[nodiscard]] bool IsRectOnScreen(const QRect& rect, bool allCorners);
// Leaves a rectangle that is on the screen (as IsRectOnScreen with allCorners = force)
// and answers 1; otherwise moves it onto the nearest monitor and inside the work area
// it then touches: 1, or 0 when no area could be found.
int FitRectToScreen(const std::vector<MonitorArea>& monitors, QRect& rect, bool force);
int FitRectToScreen(QRect& rect, bool force);

} // namespace platform::ui
