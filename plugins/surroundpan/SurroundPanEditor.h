#pragma once
// The surround panner's window: the pan field with its sources, the guide sliders of
// the stereo layout, the C and LFE sliders, the five-step LFE cut-off slider, the
// pan-type buttons, six output meters and the help button. The layout follows the
// input arrangement: 5.1 shows five sources, anything else two.

#include "plugins/common/PluginEditorBase.h"

#include <array>

namespace plugins {

// The square on which the sources are dragged. Tag 100; positions are x (left 0 to
// right 1) and y (rear 0 to front 1) for L, R, C, LS, RS.
class PanField final : public gui::CControl {
public:
    enum Source { kL, kR, kC, kLS, kRS, kSources };
    static constexpr int32_t kTag = 100;

    PanField(const gui::CRect& size, gui::CControlListener* listener, gui::BitmapRef field,
             std::array<gui::BitmapRef, kSources> icons) noexcept;
    std::array<float, 2 * kSources> positions{};
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;
    void onMouseMove(gui::CPoint where, int32_t buttons) override;
    void onMouseUp(gui::CPoint where, int32_t buttons) override;
    // The source under a point, first in the order L, R, C, LS, RS; -1 for none.
    [[nodiscard]] int hit(gui::CPoint where) const noexcept;
    [[nodiscard]] gui::CRect iconRect(int source) const noexcept;

private:
    std::array<gui::BitmapRef, kSources> m_icons;
    int m_iconWidth = 1;
    int m_iconHeight = 1;
    int m_dragged = -1;
    gui::CPoint m_click{};
    float m_startX = 0.0f, m_startY = 0.0f;
};

// A horizontal switch drawn as a knob on a track, stopping at N places.
class StepSlider final : public gui::CHorizontalSwitch {
public:
    StepSlider(const gui::CRect& size, gui::CControlListener* listener, int32_t tag, int positions,
               int knobImageHeight, gui::BitmapRef knob, gui::BitmapRef track) noexcept;
    void setHandleOffset(gui::CPoint p) noexcept { m_knobOffset = p; }
    [[nodiscard]] float step(int x) const noexcept;
    // The knob's left edge relative to the track.
    [[nodiscard]] int knobLeft() const noexcept;
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;
    void onMouseMove(gui::CPoint where, int32_t buttons) override;
    void onMouseUp(gui::CPoint where, int32_t buttons) override;
    [[nodiscard]] bool pressed() const noexcept { return m_pressed; }

private:
    gui::BitmapRef m_knob;
    gui::CPoint m_knobOffset{};
    bool m_pressed = false;
    bool m_tracking = false;
    int32_t m_clickButtons = 0;
};

class SurroundPanEditor final : public PluginEditorBase {
public:
    SurroundPanEditor(PluginProcessor& effect, std::function<uint64_t()> refreshCount);

    [[nodiscard]] VstInt32 getInputArrangement() const noexcept { return m_inputArrangement; }
    [[nodiscard]] PanField* panField() const noexcept { return m_field; }
    [[nodiscard]] LitHandleSlider* slider(int index) const noexcept;
    [[nodiscard]] StepSlider* cutOff() const noexcept { return m_cutOff; }
    [[nodiscard]] LedRadioGroup* panType() const noexcept { return m_panType; }
    [[nodiscard]] MomentaryButton* helpButton() const noexcept { return m_help; }

    void valueChanged(gui::CDrawContext* context, gui::CControl* control) override;
    void beginEdit(int32_t tag) override;
    void endEdit(int32_t tag) override;

protected:
    void buildControls() override;
    void forgetControls() override;
    void parameterChanged(VstInt32 index, float value) override;
    void arrangementChanged(VstInt32 type) override;

private:
    void loadList();
    void buildLayout();

    VstInt32 m_inputArrangement = kSpeakerArrStereo;
    PanField* m_field = nullptr;
    std::array<LitHandleSlider*, 6> m_sliders{}; // Lx, Ly, Rx, Ry, C, LFE
    StepSlider* m_cutOff = nullptr;
    LedRadioGroup* m_panType = nullptr;
    MomentaryButton* m_help = nullptr;
};

} // namespace plugins
