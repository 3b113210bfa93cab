#pragma once
// A hook on another window's events, chainable: the newest hook of a window sees its
// events first and passes them on with Default() to the next one, and the last one to
// the window itself. All hooks are found through one process-wide map from window to
// the first hook of its chain. When the window is destroyed every hook of it is
// unhooked first. UI thread only.

class QEvent;
class QObject;
class QWidget;

namespace platform::ui {

class CSubclassWnd {
public:
    CSubclassWnd() = default;
    virtual ~CSubclassWnd();
    CSubclassWnd(const CSubclassWnd&) = delete;
    CSubclassWnd& operator=(const CSubclassWnd&) = delete;

    // Hooks `window` (a hook already on another window leaves it first), or unhooks
    // when null; true on success.
    bool HookTo(QWidget* window);
    [[nodiscard]] QWidget* HookedWindow() const noexcept { return m_window; }
    // Whether any hook is on `window`.
    [[nodiscard]] static bool IsHooked(const QObject* window);

protected:
    // Handles one event of the hooked window; true eats it. The default passes it on.
    virtual bool WindowProc(QEvent* event);
    // Passes the event to the next hook, or lets the window handle it (false).
    bool Default(QEvent* event);

private:
    friend class SubclassDispatcher;
    void Unhook();

    QWidget* m_window = nullptr;
    CSubclassWnd* m_next = nullptr;
};

} // namespace platform::ui
