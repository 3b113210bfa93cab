#pragma once
// The drop-down editor of a cell: an editable list of choices over the cell. Enter,
// Tab or picking an entry accepts the text, Escape (or Close(false)) ends the edit
// with the old text; either way the list gets the text back through its end of edit
// and the editor deletes itself later. UI thread only.

#include <string>
#include <vector>

#include <QComboBox>

class CVtkListCtrlBase;

class CVtkCellCombo final : public QComboBox {
    Q_OBJECT
public:
    // The text selects its entry among the choices; a text that is not among them is
    // put first and selected.
    CVtkCellCombo(CVtkListCtrlBase& list, int item, int column, const std::vector<std::string>& choices,
                  int selected, const QString& text, QWidget* parent);

    // Ends the edit: with the current text when accepting, else with the old text.
    void Close(bool accept);

    [[nodiscard]] int Item() const noexcept { return m_item; }
    [[nodiscard]] int Column() const noexcept { return m_column; }
    [[nodiscard]] int SelectedIndex() const noexcept { return m_selected; }
    [[nodiscard]] const std::vector<std::string>& Choices() const noexcept { return m_choices; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Finish();

    CVtkListCtrlBase& m_list;
    int m_item;
    int m_column;
    std::vector<std::string> m_choices;
    QString m_oldText;
    int m_selected;
    bool m_cancelled = false;
    bool m_finished = false;
};
