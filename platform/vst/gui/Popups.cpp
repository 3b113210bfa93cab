/*
 * Asks the user for a menu choice or a line of text over a frame. Both requests first try a
 * chooser shared by the whole process, which answers without a widget; otherwise they open over
 * frame.widget() and fail if that is null. A menu blocks until it is answered, while a text field
 * returns at once and calls `done` later, then disposes of itself.
 */
#include "platform/vst/gui/Popups.h"

#include <QAction>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace platform::vst::gui {

namespace {

MenuChooser& Menus()
{
    // Empty until a chooser is set, and an empty function means the real widgets are used.
    static MenuChooser chooser;
    return chooser;
}

TextChooser& Texts()
{
    static TextChooser chooser;
    return chooser;
}

// A line edit that reports once: on Return or when focus leaves, never after Escape.
class TextField final : public QLineEdit {
public:
    TextField(QWidget* parent, std::function<void(const QString&)> done) : QLineEdit(parent), m_done(std::move(done))
    {
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape) {
            finish(false);
            return;
        }
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            finish(true);
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        QLineEdit::focusOutEvent(e);
        finish(true);
    }

private:
    void finish(bool report)
    {
        if (m_finished)
            return;
        // Set before hide(), because hiding the focused field raises focusOutEvent, which calls
        // finish(true) again. Without the flag an Escape would be reported after all.
        m_finished = true;
        // Callback and text move to locals, so nothing of the field is used once `done` runs.
        auto done = std::move(m_done);
        const QString value = text();
        hide();
        // Deletion waits for the event loop, since this runs inside the field's own event handler.
        deleteLater();
        if (report && done)
            done(value);
    }

    std::function<void(const QString&)> m_done;
    bool m_finished = false;
};

} // namespace

MenuChooser SetMenuChooser(MenuChooser chooser)
{
    // Handing back the old chooser lets a caller put it back afterwards.
    return std::exchange(Menus(), std::move(chooser));
}

TextChooser SetTextChooser(TextChooser chooser)
{
    return std::exchange(Texts(), std::move(chooser));
}

int PopupMenu(CFrame& frame, CPoint where, const std::vector<QString>& entries, int checked)
{
    if (Menus())
        return Menus()(entries, checked, where);
    QWidget* widget = frame.widget();
    if (widget == nullptr)
        return -1;
    QMenu menu(widget);
    std::vector<QAction*> actions;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        QAction* a = menu.addAction(entries[i]);
        // Only this entry becomes checkable. With `checked` at -1 no index matches and the menu
        // opens without a mark.
        if (static_cast<int>(i) == checked) {
            a->setCheckable(true);
            a->setChecked(true);
            menu.setActiveAction(a);
        }
        actions.push_back(a);
    }
    QPointer<QWidget> guard(widget);
    // exec() wants screen coordinates and runs its own event loop, so other events are handled
    // before it returns. It gives null when the menu is dismissed.
    QAction* chosen = menu.exec(widget->mapToGlobal(QPoint(where.h, where.v)));
    if (!guard || chosen == nullptr)
        return -1;
    // Compared by action rather than by text, so entries with equal names keep their own index.
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (actions[i] == chosen)
            return static_cast<int>(i);
    return -1;
}

bool OpenTextField(CFrame& frame, const CRect& rect, const QString& text, std::function<void(const QString&)> done)
{
    if (Texts()) {
        QString result;
        // A cancelled answer skips `done` but still returns true: the result says the request was
        // handled, not that text was accepted.
        if (Texts()(text, result) && done)
            done(result);
        return true;
    }
    QWidget* widget = frame.widget();
    if (widget == nullptr)
        return false;
    auto* field = new TextField(widget, std::move(done)); // owned by the frame's widget, deletes itself
    field->setGeometry(rect.left, rect.top, rect.width(), rect.height());
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setText(text);
    field->show();
    field->setFocus(Qt::OtherFocusReason);
    // Selected after setText(), so the first key typed replaces the old text.
    field->selectAll();
    return true;
}

} // namespace platform::vst::gui
