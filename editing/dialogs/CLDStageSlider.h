#pragma once
// A slider item with a whole-number range: the user drags its thumb or moves it with the
// keys, and every change of position by the user sends the item's layout commands. The
// range comes from the layout (<SliderRange min="0" max="100"/>) or from SetRange. It
// draws its thumb over the bar, a tick for every whole step of a short range, and a frame
// while it has the keys.
//
// UI thread only.

#include "platform/ui/stage/CZuKitItems.h"

#include <QObject>

#include <functional>
#include <vector>

class CLDStageSlider : public platform::ui::stage::CZuItemValue {
public:
    static constexpr int kThumbWidth = 10;
    // Ranges of at most this many steps get a tick per step.
    static constexpr int kMostTicks = 50;

    CLDStageSlider() : CZuItemValue(Look::Slider) {}
    ~CLDStageSlider() override;
    void OnXMLLoadEnd() override;
    [[nodiscard]] bool WantsMouse() const override { return true; }
    // A press takes the keys and moves the thumb to the pointer.
    void OnMouseDown(const platform::ui::stage::CZuMouse& mouse) override;
    void OnMouseMove(const platform::ui::stage::CZuMouse& mouse) override { Drag(mouse.at.x); }
    [[nodiscard]] bool HasDrawingOver() const noexcept override { return true; }
    void OnDrawOver(void* painter, const platform::ui::stage::CZuRect& dirty) const override;

    void SetRange(int minimum, int maximum);
    [[nodiscard]] int GetMin() const noexcept { return m_min; }
    [[nodiscard]] int GetMax() const noexcept { return m_max; }
    // Without notification: no command is sent.
    void SetPosition(int position);
    [[nodiscard]] int GetPosition() const noexcept { return m_position; }
    // The thumb's rectangle in item coordinates (empty for a slider without width).
    [[nodiscard]] platform::ui::stage::CZuRect GetThumbRect() const noexcept;
    // The thumb's rectangle in stage coordinates.
    [[nodiscard]] platform::ui::stage::CZuRect GetThumbStageRect() const noexcept;
    // Moves the thumb to x as a user would: sends the commands when the position changed.
    void Drag(int x);
    // A key as a slider control takes it: Left and Up one step down, Right and Down one
    // step up, Page Up and Page Down a page (a fifth of the range, at least one step),
    // Home and End to the ends; the commands go when the position changed. False for a
    // key that is none of these (and for any key while the slider is disabled).
    bool Key(int qtKey);
    // The steps of Page Up and Page Down.
    [[nodiscard]] int PageSize() const noexcept;

    // The one slider of the program that the keys move (null: none).
    [[nodiscard]] static CLDStageSlider* KeyFocus() noexcept;
    void TakeKeyFocus();
    [[nodiscard]] bool HasKeyFocus() const noexcept { return KeyFocus() == this; }
    static void ClearKeyFocus();

private:
    // Sets the position as the user's move: the commands go when it changed.
    void MoveTo(int position);

    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
};

// While it lives, the keys typed in the program's window move the one of its sliders that
// has the keys: the first at the start, then the one last pressed, Tab and Shift+Tab pass
// them on. Return and Escape run the given actions (a dialog's OK and Cancel). Keys for
// another window, a modal widget, an open menu or a text field are left alone.
class CLDStageSliderKeys final : public QObject {
public:
    CLDStageSliderKeys(std::vector<CLDStageSlider*> sliders, std::function<void()> onReturn,
                       std::function<void()> onEscape);
    ~CLDStageSliderKeys() override;
    CLDStageSliderKeys(const CLDStageSliderKeys&) = delete;
    CLDStageSliderKeys& operator=(const CLDStageSliderKeys&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool Owns(const CLDStageSlider* slider) const;

    std::vector<CLDStageSlider*> m_sliders;
    std::function<void()> m_onReturn;
    std::function<void()> m_onEscape;
};
