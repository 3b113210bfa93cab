#pragma once
// The single-line edit window the list holds over a label while it is edited: it stays
// at the position and size it is pinned to (every move or resize is undone) and keeps
// the label's text from before the edit, which Escape puts back. What the keys do
// beyond that belongs to the list's cell editor built on it. UI thread only.

#include <QLineEdit>

class CVtkLabelEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CVtkLabelEdit(QWidget* parent);
    // Lets go of the saved text.
    ~CVtkLabelEdit() override;

    // Stores the text to restore on Escape and shows it.
    void SetOldText(const QString& text);
    [[nodiscard]] bool HasOldText() const noexcept { return m_hasOldText; }
    [[nodiscard]] const QString& OldText() const noexcept { return m_oldText; }
    // Pins the field to a rectangle of its parent and places it there.
    void Pin(const QRect& rect);
    [[nodiscard]] const QRect& Pinned() const noexcept { return m_pinned; }
    // Forgets the old text and hides the field.
    void Release();

protected:
    // Puts the old text back when one is saved.
    void RestoreOldText();
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void KeepPinned();

    QRect m_pinned;
    QString m_oldText;
    bool m_hasOldText = false;
    bool m_pinning = false;
};
