/*
 * Plays mouse and keyboard input into the X server through the XTEST extension, so that it reaches
 * the program's windows as a user's input would. The constructor opens a connection separate from
 * Qt's, or leaves in m_why the reason why it can't be used; the input methods do nothing unless
 * Available(). They queue fake events, push them out with Sync() and then let Settle() run Qt's
 * event loop so that the program handles them. The free functions at the end wait for a condition
 * and find the open menu or modal window.
 */
#include "platform/ui/testing/XUserInput.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>

namespace xuser {

namespace {

// X's pointer buttons: 1 left, 2 middle, 3 right.
unsigned ButtonOf(Qt::MouseButton button)
{
    switch (button) {
    case Qt::RightButton: return 3;
    case Qt::MiddleButton: return 2;
    default: return 1;
    }
}

// Letters map to the lower-case keysym, so Key_C gives XK_c; Shift is up to the caller's
// modifiers. NoSymbol, for a key not listed, makes Key() send nothing.
unsigned long KeysymOf(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return XK_a + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return XK_0 + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return XK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Return: return XK_Return;
    case Qt::Key_Enter: return XK_KP_Enter;
    case Qt::Key_Escape: return XK_Escape;
    case Qt::Key_Tab: return XK_Tab;
    case Qt::Key_Backtab: return XK_Tab;
    case Qt::Key_Space: return XK_space;
    case Qt::Key_Delete: return XK_Delete;
    case Qt::Key_Backspace: return XK_BackSpace;
    case Qt::Key_Home: return XK_Home;
    case Qt::Key_End: return XK_End;
    case Qt::Key_PageUp: return XK_Page_Up;
    case Qt::Key_PageDown: return XK_Page_Down;
    case Qt::Key_Left: return XK_Left;
    case Qt::Key_Right: return XK_Right;
    case Qt::Key_Up: return XK_Up;
    case Qt::Key_Down: return XK_Down;
    case Qt::Key_Plus: return XK_plus;
    case Qt::Key_Minus: return XK_minus;
    case Qt::Key_Insert: return XK_Insert;
    default: return NoSymbol;
    }
}

} // namespace

XUserInput::XUserInput()
{
    // On another Qt platform the program's windows are not this X server's, so faked input would
    // not reach them.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        m_why = "the program does not run on the X server (platform " +
                QGuiApplication::platformName().toStdString() + ")";
        return;
    }
    m_display = XOpenDisplay(nullptr);
    if (m_display == nullptr) {
        m_why = "no X display";
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    // The four numbers are only there because the call demands them. On failure the connection
    // stays open and the destructor closes it.
    if (!XTestQueryExtension(m_display, &event, &error, &major, &minor))
        m_why = "the X server has no XTEST extension";
}

XUserInput::~XUserInput()
{
    if (m_display == nullptr)
        return;
    // An empty m_why means that XTEST can be used. Buttons and keys are held down in the server,
    // so whatever a Press() without its Release() left down is let go before the connection
    // closes.
    if (m_why.empty()) {
        for (unsigned button = 1; button <= 3; ++button)
            XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        for (const unsigned long modifier : {XK_Control_L, XK_Alt_L, XK_Shift_L})
            if (const unsigned code = KeyCodeOf(modifier); code != 0)
                KeyCode(code, false);
        XSync(m_display, False);
    }
    XCloseDisplay(m_display);
}

void XUserInput::Sync()
{
    // Xlib buffers requests; this sends them and waits until the server has handled them. False
    // keeps events already queued.
    XSync(m_display, False);
}

void XUserInput::MoveTo(QPoint global)
{
    if (!Available())
        return;
    // Screen -1 means the screen that the pointer is on.
    XTestFakeMotionEvent(m_display, -1, global.x(), global.y(), CurrentTime);
    Sync();
    Settle(30);
}

void XUserInput::Press(Qt::MouseButton button)
{
    if (!Available())
        return;
    XTestFakeButtonEvent(m_display, ButtonOf(button), True, CurrentTime);
    Sync();
    Settle(20);
}

void XUserInput::Release(Qt::MouseButton button)
{
    if (!Available())
        return;
    XTestFakeButtonEvent(m_display, ButtonOf(button), False, CurrentTime);
    Sync();
    Settle(20);
}

void XUserInput::Click(QPoint global, Qt::MouseButton button)
{
    MoveTo(global);
    Press(button);
    Release(button);
}

void XUserInput::DoubleClick(QPoint global)
{
    MoveTo(global);
    // MoveTo() checks this only for itself; the calls below use m_display directly.
    if (!Available())
        return;
    // Both clicks go out with no Settle() between them, so that they fall within the double-click
    // time.
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    }
    Sync();
    Settle(30);
}

void XUserInput::Drag(QPoint from, QPoint to, int steps)
{
    MoveTo(from);
    Press();
    // Guards the division: zero or negative steps become a single jump to the end.
    steps = std::max(1, steps);
    // With the button held, from x 0 to 100 in 4 steps visits 25, 50, 75 and 100; the last step
    // lands exactly on the target.
    for (int i = 1; i <= steps; ++i)
        MoveTo(from + (to - from) * i / steps);
    Release();
}

void XUserInput::ClickWidget(QWidget* widget, Qt::MouseButton button)
{
    ClickWidgetAt(widget, widget->rect().center(), button);
}

void XUserInput::ClickWidgetAt(QWidget* widget, QPoint local, Qt::MouseButton button)
{
    Click(widget->mapToGlobal(local), button);
}

bool XUserInput::ClickMenuItem(QMenu* menu, QAction* action)
{
    if (menu == nullptr || action == nullptr || !menu->isVisible() || !action->isVisible())
        return false;
    const QRect place = menu->actionGeometry(action);
    if (place.isEmpty())
        return false;
    // Onto the item first, so that the menu makes it the active one, then the click.
    const QPoint at = menu->mapToGlobal(place.center());
    // One pixel beside the centre, so that Click() then makes a real motion even if the pointer
    // already rested there.
    MoveTo(at + QPoint(1, 0));
    Click(at);
    // Says that the item was there to click, not that its action has run.
    return true;
}

unsigned XUserInput::KeyCodeOf(unsigned long keysym) const
{
    // Gives 0 when no key of the current layout carries the keysym. m_display must be open.
    return XKeysymToKeycode(m_display, keysym);
}

void XUserInput::KeyCode(unsigned code, bool down)
{
    XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
}

void XUserInput::Key(int qtKey, Qt::KeyboardModifiers modifiers)
{
    if (!Available())
        return;
    const unsigned long keysym = KeysymOf(qtKey);
    const unsigned code = keysym == NoSymbol ? 0 : KeyCodeOf(keysym);
    if (code == 0)
        return;
    unsigned held[3] = {};
    int count = 0;
    if (modifiers & Qt::ControlModifier)
        held[count++] = KeyCodeOf(XK_Control_L);
    if (modifiers & Qt::AltModifier)
        held[count++] = KeyCodeOf(XK_Alt_L);
    // Backtab is sent as the Tab key with Shift, whether or not the caller names Shift.
    if ((modifiers & Qt::ShiftModifier) || qtKey == Qt::Key_Backtab)
        held[count++] = KeyCodeOf(XK_Shift_L);
    for (int i = 0; i < count; ++i)
        KeyCode(held[i], true);
    KeyCode(code, true);
    KeyCode(code, false);
    // Released in reverse order: Ctrl+Shift+A goes Ctrl, Shift, A down, then A, Shift, Ctrl up.
    for (int i = count - 1; i >= 0; --i)
        KeyCode(held[i], false);
    Sync();
    Settle(30);
}

void XUserInput::Type(const QString& text)
{
    if (!Available())
        return;
    const unsigned shift = KeyCodeOf(XK_Shift_L);
    for (const QChar c : text) {
        // For printable Latin-1 characters the keysym equals the character code; a newline needs
        // the Return key instead.
        const unsigned long keysym = c == QLatin1Char('\n') ? XK_Return : c.unicode();
        const unsigned code = KeyCodeOf(keysym);
        if (code == 0)
            continue;
        // Level 0 is the plain key and level 1 the key with Shift. For 'A' level 0 gives 'a' and
        // level 1 gives 'A', so Shift is held; for 'a' level 0 already matches.
        const bool shifted = XkbKeycodeToKeysym(m_display, code, 0, 0) != keysym &&
                             XkbKeycodeToKeysym(m_display, code, 0, 1) == keysym;
        if (shifted)
            KeyCode(shift, true);
        KeyCode(code, true);
        KeyCode(code, false);
        if (shifted)
            KeyCode(shift, false);
        Sync();
        Settle(5);
    }
    Settle(30);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // One last look after the deadline, so that a condition met during the final wait still
        // counts. Even with a timeout of 0, done is called.
        if (std::chrono::steady_clock::now() >= end)
            return done();
        QTest::qWait(10);
    }
    return true;
}

void Settle(int ms)
{
    QTest::qWait(ms);
}

QMenu* OpenPopup()
{
    // Null when no popup is open, and also when the popup is not a QMenu, such as a combo box's
    // list.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

QWidget* ActiveModal()
{
    return QApplication::activeModalWidget();
}

} // namespace xuser
