/*
 * Holds a line edit at a fixed rectangle by answering each move or resize with the pinned
 * geometry, and keeps one text for restoring.
 */
#include "model/listctrl/CVtkLabelEdit.h"

CVtkLabelEdit::CVtkLabelEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(true);
    hide();
}

CVtkLabelEdit::~CVtkLabelEdit()
{
    m_hasOldText = false;
    m_oldText.clear();
}

void CVtkLabelEdit::SetOldText(const QString& text)
{
    m_oldText = text;
    m_hasOldText = true;
    setText(text);
}

void CVtkLabelEdit::RestoreOldText()
{
    if (m_hasOldText)
        setText(m_oldText);
}

void CVtkLabelEdit::Pin(const QRect& rect)
{
    m_pinned = rect;
    KeepPinned();
}

void CVtkLabelEdit::Release()
{
    m_hasOldText = false;
    m_oldText.clear();
    hide();
}

void CVtkLabelEdit::KeepPinned()
{
    // setGeometry() sends move and resize events that lead back here, so m_pinning stops the
    // recursion; a null rectangle means nothing is pinned yet.
    if (m_pinning || m_pinned.isNull() || geometry() == m_pinned)
        return;
    m_pinning = true;
    setGeometry(m_pinned);
    m_pinning = false;
}

void CVtkLabelEdit::moveEvent(QMoveEvent* event)
{
    QLineEdit::moveEvent(event);
    KeepPinned();
}

void CVtkLabelEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    KeepPinned();
}
