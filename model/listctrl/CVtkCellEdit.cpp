/*
 * Sorts the keys of the open cell field between the list and the base editor. Each ending goes
 * through the list's FinishCellEdit(), which ignores calls once the edit is over.
 */
#include "model/listctrl/CVtkCellEdit.h"

#include "model/listctrl/CVtkListCtrlBase.h"

#include <QKeyEvent>

CVtkCellEdit::CVtkCellEdit(CVtkListCtrlBase& list, QWidget* parent) : CVtkLabelEdit(parent), m_list(list) {}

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
    return CVtkLabelEdit::event(event);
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
        // The field itself must hold the old text, because the list's EndLabelEdit() reads a
        // visible field and not the argument.
        RestoreOldText();
        m_list.FinishCellEdit(text());
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_list.FinishCellEdit(text());
        return;
    default:
        CVtkLabelEdit::keyPressEvent(event);
    }
}

void CVtkCellEdit::focusOutEvent(QFocusEvent* event)
{
    CVtkLabelEdit::focusOutEvent(event);
    // Hiding the field also takes its focus; that loss must not finish anything.
    if (isVisible() && event->reason() != Qt::PopupFocusReason)
        m_list.FinishCellEdit(text());
}
