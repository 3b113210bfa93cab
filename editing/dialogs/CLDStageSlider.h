#pragma once
// A slider item with a whole-number range: the user drags its thumb, and every change
// of position by the mouse sends the item's layout commands. The range comes from
// the layout (<SliderRange min="0" max="100"/>) or from SetRange.
//
// UI thread only.

#include "platform/ui/stage/CZuKitItems.h"

class CLDStageSlider : public platform::ui::stage::CZuItemValue {
public:
    static constexpr int kThumbWidth = 10;

    CLDStageSlider() : CZuItemValue(Look::Slider) {}
    void OnXMLLoadEnd() override;
    [[nodiscard]] bool WantsMouse() const override { return true; }
    void OnMouseDown(const platform::ui::stage::CZuMouse& mouse) override { Drag(mouse.at.x); }
    void OnMouseMove(const platform::ui::stage::CZuMouse& mouse) override { Drag(mouse.at.x); }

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

private:
    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
};
