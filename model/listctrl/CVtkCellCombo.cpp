/*
 * Runs one in-place edit of a list cell and reports its text once. Keys, a picked entry, focus
 * loss and Close() all meet in Finish(), which hands the text to the list's EndLabelEdit() and
 * schedules the widget's deletion. m_finished lets only the first of them through.
 */
#include "model/listctrl/CVtkCellCombo.h"

#include "model/listctrl/CVtkListCtrlBase.h"

#include <algorithm>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

CVtkCellCombo::CVtkCellCombo(CVtkListCtrlBase& list, int item, int column, const std::vector<std::string>& choices,
                             int selected, const QString& text, QWidget* parent)
    : QComboBox(parent), m_list(list), m_item(item), m_column(column), m_choices(choices), m_oldText(text),
      m_selected(selected)
{
    const std::string wanted = text.toStdString();
    // The caller's index wins while it fits the text, so duplicates keep it: with x, y, x and
    // index 2, a search would give 0.
    const bool selectedMatches =
        selected >= 0 && selected < static_cast<int>(m_choices.size()) && m_choices[static_cast<std::size_t>(selected)] == wanted;
    if (!wanted.empty() && !selectedMatches) {
        const auto it = std::find(m_choices.begin(), m_choices.end(), wanted);
        if (it != m_choices.end()) {
            m_selected = static_cast<int>(it - m_choices.begin());
        } else {
            m_choices.insert(m_choices.begin(), wanted);
            m_selected = 0;
        }
    }
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setFont(parent != nullptr ? parent->font() : font());
    for (const std::string& choice : m_choices)
        addItem(QString::fromStdString(choice));
    setCurrentIndex(m_selected >= 0 && m_selected < count() ? m_selected : -1);
    // Set after the index, which would otherwise leave its entry's text in the field.
    setEditText(text);
    connect(this, &QComboBox::activated, this, [this](int index) {
        setEditText(itemText(index));
        Finish();
    });
}

void CVtkCellCombo::Close(bool accept)
{
    m_cancelled = !accept;
    Finish();
}

void CVtkCellCombo::Finish()
{
    if (m_finished)
        return;
    // Set before hide(), whose focus loss can lead back here.
    m_finished = true;
    const QString text = m_cancelled ? m_oldText : currentText();
    hide();
    m_list.EndLabelEdit(m_item, m_column, text);
    // Deletion waits for the event loop, since an event handler of this widget may still be
    // running.
    deleteLater();
}

bool CVtkCellCombo::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            Finish(); // Tab accepts like Enter
            return true;
        }
    }
    return QComboBox::event(event);
}

void CVtkCellCombo::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape: Close(false); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: Close(true); return;
    default: QComboBox::keyPressEvent(event);
    }
}

void CVtkCellCombo::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    // Opening the drop-down also takes the focus and must not end the edit.
    if (event->reason() != Qt::PopupFocusReason && !view()->isVisible())
        Finish();
}
