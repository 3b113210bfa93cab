#pragma once
// The menu bar: one flat button per top-level item of a menu, each opening that item's
// popup, with the keyboard use of a menu bar (Alt or F10 selects the first button,
// Left/Right move, Up/Down or a mnemonic open, Escape returns) and mouse tracking from
// popup to popup. Popups are reported to a notification target by two registered
// messages: open (wParam = button index, lParam = QMenu** the receiver may replace)
// and close (wParam = button index, lParam = QMenu*). Chosen commands reach the owner
// as CommandEvent. UI thread only.

#include "platform/messages/Message.h"
#include "platform/ui/CFlatToolBar.h"
#include "platform/ui/CSubclassWnd.h"

#include <memory>
#include <optional>

#include <QFont>
#include <QMenu>
#include <QPointer>

class QAction;

namespace platform::ui {

class CMenuBar : public CFlatToolBar {
    Q_OBJECT
public:
    static constexpr int kMaxItemText = 63;

    enum State { kStateNone = 0, kStateButton = 1, kStatePopup = 2 };

    explicit CMenuBar(QWidget* parent = nullptr);
    ~CMenuBar() override;

    // Takes the menu and rebuilds the buttons; returns the previous menu.
    std::unique_ptr<QMenu> LoadMenu(std::unique_ptr<QMenu> menu);
    [[nodiscard]] QMenu* Menu() const noexcept { return m_menu.get(); }

    // The frame's events before they are handled; true when eaten. `target` is the
    // object the event is for.
    bool HandleFrameMessage(QObject* target, QEvent* event);
    // Opens the popup of a button; later popups follow as the user moves.
    void OpenPopups(int button);
    // Closes the open popup and opens `button` next (-1: none).
    void SwitchPopup(int button);

    void SetMenuFace(const QString& face, int pointSize);
    void SetSubMenuNotify(TargetHandle target, MessageId openMessage, MessageId closeMessage);

    [[nodiscard]] State MenuState() const noexcept { return m_state; }
    [[nodiscard]] int PopupButton() const noexcept { return m_popupButton; }
    [[nodiscard]] QMenu* OpenPopup() const noexcept { return m_popup; }
    // The button whose mnemonic is the character, -1 for none.
    [[nodiscard]] int MapAccelerator(QChar character) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class FrameHook;
    void ShowPopup(int button);
    void OnPopupClosed();
    bool FilterPopupInput(QEvent* event);
    void OnPopupHovered(QAction* action);
    void ToggleButtonSelection();
    void SetState(State state);
    void UpdateFont();
    void AttachFrameHook();

    std::unique_ptr<QMenu> m_menu;
    std::optional<QFont> m_ownFont;
    State m_state = kStateNone;
    int m_popupButton = -1;
    int m_nextButton = -1;
    // The open popup's item signal to the owner's commands.
    QMetaObject::Connection m_triggered;
    bool m_leftArrow = true;
    bool m_rightArrow = true;
    bool m_escape = false;
    bool m_altAlone = false;
    QPointer<QMenu> m_popup;
    QPoint m_lastMouse{-1, -1};
    TargetHandle m_notifyTarget;
    MessageId m_openMessage = 0;
    MessageId m_closeMessage = 0;
    std::unique_ptr<FrameHook> m_frameHook;
};

} // namespace platform::ui
