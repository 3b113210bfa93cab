/*
 * Swaps drawing tools on a borrowed painter and forces a fixed size onto a tool bar's buttons. The
 * SelectObject overloads copy the painter's current pen, brush or font before setting the new one,
 * so passing the returned value back in restores it. The button size is kept as a dynamic property
 * of the tool bar, so later buttons can still be sized once the helper is gone.
 */
#include "platform/ui/CDCHelper.h"

#include <QEvent>
#include <QObject>
#include <QPainter>
#include <QToolBar>
#include <QToolButton>

namespace platform::ui {

std::optional<QPen> CDCHelper::SelectObject(const QPen* pen)
{
    if (pen == nullptr)
        return std::nullopt;
    QPen previous = m_painter.pen();
    m_painter.setPen(*pen);
    return previous;
}

std::optional<QBrush> CDCHelper::SelectObject(const QBrush* brush)
{
    if (brush == nullptr)
        return std::nullopt;
    QBrush previous = m_painter.brush();
    m_painter.setBrush(*brush);
    return previous;
}

std::optional<QFont> CDCHelper::SelectObject(const QFont* font)
{
    if (font == nullptr)
        return std::nullopt;
    QFont previous = m_painter.font();
    m_painter.setFont(*font);
    return previous;
}

namespace {

constexpr const char* kButtonSize = "qvldButtonSize";

void SizeButtons(QToolBar& toolBar)
{
    const QSize size = toolBar.property(kButtonSize).toSize();
    // A missing property reads as -1 x -1, which is not a valid size, so the buttons keep their
    // own.
    if (!size.isValid())
        return;
    for (QToolButton* button : toolBar.findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        button->setFixedSize(size);
}

// Sizes the buttons of actions added after SetButtonSize.
class ButtonSizer final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A new button is fully made once it is polished.
        if (event->type() == QEvent::ChildPolished)
            if (auto* toolBar = qobject_cast<QToolBar*>(watched))
                SizeButtons(*toolBar);
        return false;
    }
};

} // namespace

void CToolBarHelper::SetButtonSize(int cx, int cy)
{
    // The property also marks that the filter is installed: a second call replaces the size
    // without adding another ButtonSizer.
    const bool first = !m_toolBar.property(kButtonSize).isValid();
    m_toolBar.setProperty(kButtonSize, QSize(cx, cy));
    if (first)
        m_toolBar.installEventFilter(new ButtonSizer(&m_toolBar)); // owned by the tool bar
    SizeButtons(m_toolBar);
}

} // namespace platform::ui
