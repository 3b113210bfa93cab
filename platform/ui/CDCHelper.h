#pragma once
// Thin wrappers of a painter and a tool bar. CDCHelper selects pens, brushes and fonts
// into a painter and hands back what was selected before, so that it can be put back.
// CToolBarHelper sizes the buttons of a tool bar. UI thread.

#include <QBrush>
#include <QFont>
#include <QPen>

#include <optional>

class QPainter;
class QToolBar;

namespace platform::ui {

class CDCHelper {
public:
    // The painter is not owned and outlives the helper.
    explicit CDCHelper(QPainter& painter) noexcept : m_painter(painter) {}
    // Selects the object and answers the one it replaces; nothing for a null object.
    std::optional<QPen> SelectObject(const QPen* pen);
    std::optional<QBrush> SelectObject(const QBrush* brush);
    std::optional<QFont> SelectObject(const QFont* font);
    [[nodiscard]] QPainter& Painter() noexcept { return m_painter; }

private:
    QPainter& m_painter;
};

class CToolBarHelper {
public:
    // The tool bar is not owned and outlives the helper.
    explicit CToolBarHelper(QToolBar& toolBar) noexcept : m_toolBar(toolBar) {}
    // Gives every button of the tool bar the size cx x cy (buttons added later too).
    void SetButtonSize(int cx, int cy);

private:
    QToolBar& m_toolBar;
};

} // namespace platform::ui
