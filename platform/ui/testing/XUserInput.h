// A person's mouse and keyboard for tests of the running program: events made on the X
// server through its XTEST extension, so that they reach the program's windows as a real
// click or key does (the popup closes before its item fires, focus decides who gets a key,
// a grab decides who gets the pointer). Posting an event to a widget skips all of that.
#pragma once

#include <QPoint>
#include <QString>
#include <Qt>

#include <cstdlib>
#include <functional>
#include <string>

class QAction;
class QMenu;
class QWidget;
struct _XDisplay;

// In a GoogleTest fixture or test: skips where the program's windows are not on an X server
// with XTEST, unless QVLD_REQUIRE_X11 is set (CI), where that is a failure.
#define QVLD_XUSER_REQUIRE_OR_SKIP(input)                                                            \
    do {                                                                                             \
        if (!(input).Available()) {                                                                  \
            const char* required = std::getenv("QVLD_REQUIRE_X11");                                  \
            if (required != nullptr && *required != '\0' && *required != '0')                        \
                FAIL() << "no person's input on the X server (" << (input).Why()                     \
                       << "), but QVLD_REQUIRE_X11 is set";                                          \
            GTEST_SKIP() << (input).Why();                                                           \
        }                                                                                            \
    } while (false)

namespace xuser {

class XUserInput {
public:
    // Opens its own connection to the display of $DISPLAY.
    XUserInput();
    // Lets go of every button and modifier first, so that a test that ended half-way
    // through a click or a key leaves the server's pointer and keyboard as they were.
    ~XUserInput();
    XUserInput(const XUserInput&) = delete;
    XUserInput& operator=(const XUserInput&) = delete;

    // False without a display, without XTEST, or when the program runs on another platform
    // than xcb (offscreen windows are not on the X server); Why() says which.
    bool Available() const { return m_display != nullptr && m_why.empty(); }
    const std::string& Why() const { return m_why; }

    // Pointer moves and button clicks at global screen positions.
    void MoveTo(QPoint global);
    void Press(Qt::MouseButton button = Qt::LeftButton);
    void Release(Qt::MouseButton button = Qt::LeftButton);
    void Click(QPoint global, Qt::MouseButton button = Qt::LeftButton);
    void DoubleClick(QPoint global);
    // A press at one place, moves in steps and the release at another: a drag.
    void Drag(QPoint from, QPoint to, int steps = 8);

    // The centre of a widget, or a point given in its own coordinates.
    void ClickWidget(QWidget* widget, Qt::MouseButton button = Qt::LeftButton);
    void ClickWidgetAt(QWidget* widget, QPoint local, Qt::MouseButton button = Qt::LeftButton);
    // The item of an open popup menu, at its place on the screen. False when the menu is not
    // shown or the item is not one of its visible items.
    bool ClickMenuItem(QMenu* menu, QAction* action);

    // A key with its modifiers, pressed and released as a person does: modifiers down, the
    // key down and up, modifiers up. Keys: Qt::Key_A .. Key_Z, digits, F1-F12, arrows,
    // Return, Escape, Tab, Space, Delete, Backspace, Home, End, PageUp, PageDown, Plus, Minus.
    void Key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Printable Latin-1 text, a key a character (shifted where the keymap needs it).
    void Type(const QString& text);

private:
    void Sync();
    unsigned KeyCodeOf(unsigned long keysym) const;
    void KeyCode(unsigned code, bool down);

    ::_XDisplay* m_display = nullptr;
    std::string m_why;
};

// Runs the event loop until done() holds or timeoutMs pass; answers done(). The program's
// windows, timers and posted messages all go on meanwhile.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
// Runs the event loop for a while, for events that have no state to wait for.
void Settle(int ms = 50);

// The popup menu shown now (the one on top), or null.
QMenu* OpenPopup();
// The modal dialog or message box shown now, or null.
QWidget* ActiveModal();

} // namespace xuser
