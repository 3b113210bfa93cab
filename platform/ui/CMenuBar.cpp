/*
 * Turns the top-level actions of a menu into buttons and runs the popups below them. The state is
 * none, button selected or popup open; HandleFrameMessage works on the frame's keys and mouse,
 * eventFilter on those of the open popup. Popups change in steps: SwitchPopup notes the next
 * button and closes the current popup, OnPopupClosed resets the state, and a zero timer then calls
 * ShowPopup. A chosen item is posted to Owner() as a CommandEvent carrying the action's data.
 */
#include "platform/ui/CMenuBar.h"

#include "platform/messages/Messages.h"
#include "platform/ui/CommandEvent.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

namespace platform::ui {

// Watches the frame window: a change of the system colours or fonts refreshes the font.
class CMenuBar::FrameHook final : public CSubclassWnd {
public:
    explicit FrameHook(CMenuBar& bar) : m_bar(bar) {}

protected:
    bool WindowProc(QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationFontChange)
            m_bar.UpdateFont();
        // Passed on, so the other hooks and the window itself still see the change.
        return Default(event);
    }

private:
    CMenuBar& m_bar;
};

CMenuBar::CMenuBar(QWidget* parent) : CFlatToolBar(parent), m_frameHook(std::make_unique<FrameHook>(*this))
{
    AttachFrameHook();
    UpdateFont();
}

CMenuBar::~CMenuBar()
{
    // The popup may have been supplied by the notification target instead of m_menu, so it can
    // outlive this bar.
    if (m_popup)
        m_popup->removeEventFilter(this);
}

// HookTo lets go of the former window first, so calling this again after a parent change moves the
// hook instead of adding a second one.
void CMenuBar::AttachFrameHook()
{
    if (QWidget* owner = Owner())
        m_frameHook->HookTo(owner->window());
}

std::unique_ptr<QMenu> CMenuBar::LoadMenu(std::unique_ptr<QMenu> menu)
{
    // The open popup may belong to the menu being replaced. Closing it runs OnPopupClosed while
    // the old buttons still exist.
    if (m_popup)
        m_popup->close();
    std::unique_ptr<QMenu> previous = std::move(m_menu);
    m_menu = std::move(menu);
    ClearButtons();
    if (m_menu) {
        const QList<QAction*> actions = m_menu->actions();
        // The button keeps the action's position, not its own index, because items without text
        // get no button: File, separator, Help give two buttons with command ids 0 and 2.
        // ShowPopup finds the action again by that position.
        for (int position = 0; position < actions.size(); ++position) {
            const QString text = actions[position]->text().left(kMaxItemText);
            if (text.isEmpty())
                continue;
            // Items with equal text share one string.
            int string = static_cast<int>(Strings().indexOf(text));
            if (string < 0)
                string = AddString(text);
            AddButton(Button{position, string});
        }
    }
    // ClearButtons emptied the rectangles; they must be rebuilt before adjustSize, which takes its
    // size from them through sizeHint.
    Relayout();
    if (m_menu)
        adjustSize();
    return previous;
}

void CMenuBar::SetMenuFace(const QString& face, int pointSize)
{
    QFont own(face);
    own.setPointSize(pointSize > 0 ? pointSize : 9);
    m_ownFont = own;
    UpdateFont();
}

void CMenuBar::UpdateFont()
{
    // A font from SetMenuFace wins over the application's menu bar font, also when the system
    // fonts change. Button widths depend on the font, hence the Relayout.
    setFont(m_ownFont ? *m_ownFont : QApplication::font("QMenuBar"));
    Relayout();
}

void CMenuBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        AttachFrameHook();
    CFlatToolBar::changeEvent(event);
}

void CMenuBar::SetSubMenuNotify(TargetHandle target, MessageId openMessage, MessageId closeMessage)
{
    m_notifyTarget = target;
    m_openMessage = openMessage;
    m_closeMessage = closeMessage;
}

int CMenuBar::MapAccelerator(QChar character) const
{
    // Marked mnemonics are tried on all buttons before first letters: with "File" and "Pro&file",
    // F picks the second. The test of amp + 1 guards against a text that ends in '&'.
    const QChar wanted = character.toUpper();
    for (int i = 0; i < ButtonCount(); ++i) {
        const QString text = ButtonText(i);
        const qsizetype amp = text.indexOf(QLatin1Char('&'));
        if (amp >= 0 && amp + 1 < text.size() && text[amp + 1].toUpper() == wanted)
            return i;
    }
    // Without a marked mnemonic the first letter counts.
    for (int i = 0; i < ButtonCount(); ++i) {
        const QString text = ButtonText(i);
        if (!text.contains(QLatin1Char('&')) && !text.isEmpty() && text[0].toUpper() == wanted)
            return i;
    }
    return -1;
}

void CMenuBar::SetState(State state)
{
    m_state = state;
    if (state == kStateNone)
        SetHotButton(-1);
}

void CMenuBar::ToggleButtonSelection()
{
    if (m_state == kStateNone) {
        SetState(kStateButton);
        SetHotButton(ButtonCount() > 0 ? 0 : -1);
    } else {
        SetState(kStateNone);
    }
}

void CMenuBar::OpenPopups(int button)
{
    if (button < 0 || button >= ButtonCount())
        return;
    // An open popup has to close first; SwitchPopup then leads back to ShowPopup through the
    // timer.
    if (m_popup) {
        SwitchPopup(button);
        return;
    }
    ShowPopup(button);
}

void CMenuBar::SwitchPopup(int button)
{
    if (button == m_popupButton && m_popup)
        return;
    // Set before close(), since aboutToHide runs OnPopupClosed inside that call and reads it
    // there.
    m_nextButton = button;
    if (m_popup)
        m_popup->close();
}

void CMenuBar::ShowPopup(int button)
{
    m_nextButton = -1;
    SetPressedButton(button);
    SetHotButton(button);
    m_state = kStatePopup;
    m_popupButton = button;
    // Until an item is hovered, both arrow keys move between the buttons of the bar.
    m_leftArrow = true;
    m_rightArrow = true;
    m_escape = false;

    QMenu* popup = nullptr;
    if (m_menu) {
        const QList<QAction*> actions = m_menu->actions();
        const int position = ButtonAt(button).commandId;
        if (position < actions.size())
            popup = actions[position]->menu();
    }
    // The receiver gets the address of the local pointer, so it can put in another menu, or null
    // to show none.
    if (m_notifyTarget && m_openMessage != 0)
        platform::SendMessage(m_notifyTarget, m_openMessage, static_cast<WParam>(button),
                              reinterpret_cast<LParam>(&popup));
    // OnPopupClosed takes back the state set above, and the close message still goes out, with a
    // null popup.
    if (popup == nullptr) {
        m_popup = nullptr;
        OnPopupClosed();
        return;
    }
    m_popup = popup;
    popup->installEventFilter(this);
    connect(popup, &QMenu::aboutToHide, this, &CMenuBar::OnPopupClosed, Qt::UniqueConnection);
    connect(popup, &QMenu::hovered, this, &CMenuBar::OnPopupHovered, Qt::UniqueConnection);
    // Qt hides the popup before it says which item was chosen, so this connection outlives
    // the popup's close (OnPopupClosed) and ends only after the chosen item's signal.
    disconnect(m_triggered);
    // The action's data is the command number; items without data post nothing. Posting returns at
    // once, so the owner handles the command later from the event loop.
    m_triggered = connect(popup, &QMenu::triggered, this, [this](QAction* action) {
        if (QWidget* owner = Owner(); owner != nullptr && action->data().isValid())
            QCoreApplication::postEvent(owner, new CommandEvent(action->data().toUInt()));
    });

    // Below the button, kept inside the virtual screen.
    QPoint at = mapToGlobal(ButtonRect(button).bottomLeft() + QPoint(0, 1));
    // Only the left and top edges are corrected here: with a desktop starting at 0, an x of -12
    // becomes 0.
    if (const QScreen* screen = this->screen()) {
        const QRect desktop = screen->virtualGeometry();
        at.setX(std::max(at.x(), desktop.left()));
        at.setY(std::max(at.y(), desktop.top()));
    }
    popup->popup(at);
}

// Reached through aboutToHide, or directly from ShowPopup when there is no popup. The order
// matters: the close message is sent while m_popupButton still names the closing button, and the
// fields are reset after it.
void CMenuBar::OnPopupClosed()
{
    QMenu* popup = m_popup;
    if (popup != nullptr) {
        popup->removeEventFilter(this);
        disconnect(popup, &QMenu::aboutToHide, this, &CMenuBar::OnPopupClosed);
        disconnect(popup, &QMenu::hovered, this, &CMenuBar::OnPopupHovered);
        // The chosen item's signal follows the close within the same event; the popup stops
        // giving commands once that event is done.
        QTimer::singleShot(0, this, [connection = m_triggered] { disconnect(connection); });
    }
    const int button = m_popupButton;
    if (m_notifyTarget && m_closeMessage != 0)
        platform::SendMessage(m_notifyTarget, m_closeMessage, static_cast<WParam>(button),
                              reinterpret_cast<LParam>(popup));
    m_popup = nullptr;
    m_popupButton = -1;
    SetPressedButton(-1);
    // Escape goes back to the bar with the same button hot, so the arrow keys go on from there;
    // other ways of closing leave the menu entirely.
    if (m_escape) {
        m_state = kStateButton;
        SetHotButton(button);
    } else {
        SetState(kStateNone);
    }
    // Taken and cleared before the timer starts, so the request is used once. If another popup is
    // open when the timer fires, the request is dropped.
    const int next = m_nextButton;
    m_nextButton = -1;
    if (next >= 0) {
        // The closing popup is still on its way out; open the next one afterwards.
        QTimer::singleShot(0, this, [this, next] {
            if (!m_popup)
                ShowPopup(next);
        });
    }
}

void CMenuBar::OnPopupHovered(QAction* action)
{
    // Right belongs to the popup when the hovered item opens an enabled submenu, otherwise to the
    // bar. Left belongs to the bar only while the hovered item is in the first-level popup, since
    // inside a submenu it has to close that submenu.
    m_rightArrow = action == nullptr || action->menu() == nullptr || !action->isEnabled();
    m_leftArrow = action == nullptr || action->parent() == m_popup || m_popup->actions().contains(action);
}

bool CMenuBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_popup && FilterPopupInput(event))
        return true;
    return CFlatToolBar::eventFilter(watched, event);
}

bool CMenuBar::FilterPopupInput(QEvent* event)
{
    const int count = ButtonCount();
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Left && m_leftArrow) || (key == Qt::Key_Right && m_rightArrow)) {
            // Adding count - 1 steps back without going negative: with 4 buttons, Left on button 0
            // gives (0 + 3) % 4 = 3, and Right on button 3 gives 0. With a single button the
            // result is the same button and the popup stays open.
            const int step = key == Qt::Key_Left ? count - 1 : 1;
            SwitchPopup((m_popupButton + step) % count);
            return true;
        }
        // Only noted here; QMenu does the closing, and OnPopupClosed reads the flag.
        if (key == Qt::Key_Escape)
            m_escape = true;
        return false;
    }
    case QEvent::MouseButtonPress: {
        const QPoint local = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        // A press on the button whose popup is open closes it with nothing to follow. The press is
        // eaten, so the popup does not handle it too.
        if (HitTest(local) == m_popupButton && m_popupButton >= 0) {
            SwitchPopup(-1);
            return true;
        }
        return false;
    }
    case QEvent::MouseMove: {
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        const QPoint local = mapFromGlobal(global);
        // A move event without real movement must not switch popups, or a pointer resting on the
        // bar would undo a change made with the keyboard.
        if (local != m_lastMouse) {
            m_lastMouse = local;
            const int hit = HitTest(local);
            if (hit >= 0 && hit != m_popupButton)
                SwitchPopup(hit);
        }
        return false;
    }
    default:
        return false;
    }
}

bool CMenuBar::HandleFrameMessage(QObject* target, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        const int key = keyEvent->key();
        const Qt::KeyboardModifiers modifiers = keyEvent->modifiers();
        const bool press = type == QEvent::KeyPress;
        if (key == Qt::Key_Alt) {
            // Alt alone toggles; Alt used with another key (a mnemonic) does not.
            if (press && !keyEvent->isAutoRepeat())
                m_altAlone = true;
            else if (!press && m_altAlone && m_state != kStatePopup)
                ToggleButtonSelection();
            if (!press)
                m_altAlone = false;
            return true;
        }
        if (press)
            m_altAlone = false;
        // F10 counts only without Shift, Ctrl or Alt. The release is eaten along with the press
        // but does not toggle again.
        if (key == Qt::Key_F10 && (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0) {
            if (press)
                ToggleButtonSelection();
            return true;
        }
        if (!press)
            return false;
        const int count = ButtonCount();
        if (m_state == kStateButton && count > 0) {
            switch (key) {
            case Qt::Key_Escape:
            case Qt::Key_Space: SetState(kStateNone); return true;
            // The hot button can be -1 here once the pointer has left the bar. With 4 buttons Left
            // then gives (0 + 3) % 4 = 3 and Right gives (-1 + 1) % 4 = 0.
            case Qt::Key_Left: SetHotButton((std::max(HotButton(), 0) + count - 1) % count); return true;
            case Qt::Key_Right: SetHotButton((HotButton() + 1) % count); return true;
            case Qt::Key_Up:
            case Qt::Key_Down: OpenPopups(std::max(HotButton(), 0)); return true;
            default: break;
            }
        }
        const bool alt = (modifiers & Qt::AltModifier) != 0;
        const bool letter = (key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9);
        if (letter && (alt || m_state == kStateButton)) {
            // Qt's key codes for A to Z and 0 to 9 equal the character codes, so the key converts
            // directly.
            const int button = MapAccelerator(QChar(key));
            if (button >= 0) {
                OpenPopups(button);
                return true;
            }
            // An unmatched letter typed without Alt beeps and keeps the selection. With Alt it
            // falls through, which ends the selection and leaves the key to the frame.
            if (m_state == kStateButton && !alt) {
                QApplication::beep();
                return true;
            }
        }
        if (m_state != kStateNone)
            SetState(kStateNone);
        return false;
    }
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                       type == QEvent::MouseButtonDblClick || type == QEvent::Wheel;
    // A click or wheel turn elsewhere ends menu use but is not eaten, so its target still gets it.
    if (mouse && target != this && m_state != kStateNone) {
        SetState(kStateNone);
        return false;
    }
    if (m_state != kStateNone && type == QEvent::MouseMove) {
        const QPoint local = mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        if (m_state == kStateButton && target != this && local != m_lastMouse)
            SetHotButton(-1);
        m_lastMouse = local;
    }
    return false;
}

void CMenuBar::mousePressEvent(QMouseEvent* event)
{
    const int button = HitTest(event->position().toPoint());
    if (event->button() == Qt::LeftButton && button >= 0) {
        OpenPopups(button);
        return;
    }
    CFlatToolBar::mousePressEvent(event);
}

void CMenuBar::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (m_state == kStateButton && point != m_lastMouse) {
        const int button = HitTest(point);
        if (button >= 0)
            SetHotButton(button);
    }
    m_lastMouse = point;
    CFlatToolBar::mouseMoveEvent(event);
}

} // namespace platform::ui
