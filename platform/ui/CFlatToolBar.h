#pragma once
// A flat bar of text buttons that paints them itself: a button is filled with the hot
// colour while hot or pressed, else with the normal colour, and its text is centred
// on one line in the text colour (moved one pixel right and down while pressed).
// Buttons size themselves to their text and are as high as the button height.
// UI thread only.

#include <cstdint>
#include <vector>

#include <QColor>
#include <QStringList>
#include <QWidget>

namespace platform::ui {

class CFlatToolBar : public QWidget {
    Q_OBJECT
public:
    explicit CFlatToolBar(QWidget* parent = nullptr);

    struct Button {
        int commandId = 0;
        int stringIndex = -1;
    };

    // Colours and height set by the owner.
    QColor m_normalColor{0, 0, 0};
    QColor m_hotColor{0x3C, 0x4E, 0x62};
    QColor m_textColor;
    int m_buttonHeight = 20;

    // Whether the bar sits inside a rebar (its parent's owner is then its owner).
    [[nodiscard]] bool InRebar() const noexcept { return m_inRebar; }
    [[nodiscard]] QWidget* Owner() const;

    [[nodiscard]] int ButtonCount() const noexcept { return static_cast<int>(m_buttons.size()); }
    [[nodiscard]] const Button& ButtonAt(int index) const { return m_buttons.at(static_cast<std::size_t>(index)); }
    [[nodiscard]] QString ButtonText(int index) const;
    [[nodiscard]] const QStringList& Strings() const noexcept { return m_strings; }
    // Rectangle of a button in the bar; empty for an invalid index.
    [[nodiscard]] QRect ButtonRect(int index) const;
    // The button under a point of the bar, -1 for none.
    [[nodiscard]] int HitTest(const QPoint& point) const;
    // Width of all buttons side by side and the button height.
    [[nodiscard]] QSize HorizontalSize() const;

    [[nodiscard]] int HotButton() const noexcept { return m_hot; }
    [[nodiscard]] int PressedButton() const noexcept { return m_pressed; }

    // Sizes the buttons again after a change of texts, font or height.
    void Relayout();

    [[nodiscard]] QSize sizeHint() const override { return HorizontalSize(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void SetHotButton(int index);
    void SetPressedButton(int index);
    void ClearButtons();
    int AddString(const QString& text);
    void AddButton(const Button& button);

private:
    std::vector<Button> m_buttons;
    QStringList m_strings;
    std::vector<QRect> m_rects;
    bool m_inRebar = false;
    int m_hot = -1;
    int m_pressed = -1;
};

} // namespace platform::ui
