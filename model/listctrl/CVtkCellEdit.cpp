#include "model/listctrl/CVtkCellEdit.h"

#include "model/listctrl/CVtkListCtrlBase.h"

#include <QKeyEvent>

CVtkCellEdit::CVtkCellEdit(CVtkListCtrlBase& list, QWidget* parent) : QLineEdit(parent), m_list(list)
{
    setFrame(true);
    hide();
}

void CVtkCellEdit::SetOldText(const QString& text)
{
    m_oldText = text;
    m_hasOldText = true;
    setText(text);
}

void CVtkCellEdit::Pin(const QRect& rect)
{
    m_pinned = rect;
    KeepPinned();
}

void CVtkCellEdit::Release()
{
    m_hasOldText = false;
    m_oldText.clear();
    hide();
}

void CVtkCellEdit::KeepPinned()
{
    if (m_pinning || m_pinned.isNull() || geometry() == m_pinned)
        return;
    m_pinning = true;
    setGeometry(m_pinned);
    m_pinning = false;
}

void CVtkCellEdit::moveEvent(QMoveEvent* event)
{
    QLineEdit::moveEvent(event);
    KeepPinned();
}

void CVtkCellEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    KeepPinned();
}

bool CVtkCellEdit::event(QEvent* event)
{
    // Tab is a key for the list's row navigation, not for focus changes.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QLineEdit::event(event);
}

void CVtkCellEdit::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Up:
    case Qt::Key_Down:
        m_list.HandleKey(*event);
        return;
    case Qt::Key_Escape:
        if (m_hasOldText)
            setText(m_oldText);
        m_list.FinishCellEdit(text());
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_list.FinishCellEdit(text());
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void CVtkCellEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (isVisible() && event->reason() != Qt::PopupFocusReason)
        m_list.FinishCellEdit(text());
}
