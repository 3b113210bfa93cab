#pragma once
// The edit field of a running cell edit. It stays pinned over its cell (the list
// cannot move or resize it), hands Tab, Up and Down to the list for row navigation,
// puts the old text back on Escape and ends the edit on Escape, Enter or focus loss.
// Owned by the list; UI thread only.

#include <QLineEdit>

class CVtkListCtrlBase;

class CVtkCellEdit final : public QLineEdit {
    Q_OBJECT
public:
    CVtkCellEdit(CVtkListCtrlBase& list, QWidget* parent);

    // Stores the text to restore on Escape and shows it.
    void SetOldText(const QString& text);
    [[nodiscard]] bool HasOldText() const noexcept { return m_hasOldText; }
    // Pins the field to a rectangle of its parent and places it there.
    void Pin(const QRect& rect);
    [[nodiscard]] const QRect& Pinned() const noexcept { return m_pinned; }
    // Forgets the old text and hides the field.
    void Release();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void KeepPinned();

    CVtkListCtrlBase& m_list;
    QRect m_pinned;
    QString m_oldText;
    bool m_hasOldText = false;
    bool m_pinning = false;
};
