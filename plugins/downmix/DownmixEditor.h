#pragma once
// The downmix's window: six send faders and the output fader with their dB texts,
// four phase-invert switches with LEDs, two output meters and the help button.

#include "plugins/common/PluginEditorBase.h"

#include <array>

namespace plugins {

// A button that flips its parameter between 0 and 1 on release, with an LED that
// shows the state and does not react to the mouse.
class LedToggle final : public gui::CKickButton {
public:
    LedToggle(const gui::CRect& size, gui::CControlListener* listener, int32_t tag, int buttonImageHeight,
              gui::BitmapRef button, gui::CPoint buttonAt, const gui::CRect& ledRect, int ledImageHeight,
              gui::BitmapRef led) noexcept;
    void setPressed(bool on) noexcept
    {
        m_pressed = on;
        setDirty();
    }
    void setUnderlay(gui::BitmapRef b) noexcept { m_underlay = std::move(b); }
    [[nodiscard]] bool pressed() const noexcept { return m_pressed; }
    [[nodiscard]] gui::CRect buttonRect() const noexcept;
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;
    void onMouseMove(gui::CPoint where, int32_t buttons) override;
    void onMouseUp(gui::CPoint where, int32_t buttons) override;

private:
    gui::CPoint m_buttonAt;
    gui::CRect m_ledRect;
    int m_ledImageHeight;
    gui::BitmapRef m_led;
    gui::BitmapRef m_underlay;
    bool m_pressed = false;
    bool m_tracking = false;
};

class DownmixEditor final : public PluginEditorBase {
public:
    DownmixEditor(PluginProcessor& effect, std::function<uint64_t()> refreshCount);
    [[nodiscard]] LitHandleSlider* fader(int index) const noexcept;
    [[nodiscard]] LedToggle* invert(int index) const noexcept;
    [[nodiscard]] MomentaryButton* helpButton() const noexcept { return m_help; }

protected:
    void buildControls() override;
    void forgetControls() override;
    void parameterChanged(VstInt32 index, float value) override;

private:
    std::array<LitHandleSlider*, 12> m_faders{};
    std::array<LedToggle*, 12> m_inverts{};
    MomentaryButton* m_help = nullptr;
};

} // namespace plugins
