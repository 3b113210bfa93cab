#pragma once
// The controls the three plug-in editors share: the slider with a lit handle, the
// LED radio group, the momentary button, the peak meter and the value text, plus
// the meter scale. Where the plug-ins' controls differ a Variant says which.

#include "platform/vst/gui/VstGui.h"

#include <functional>
#include <string>
#include <vector>

namespace plugins {

namespace gui = platform::vst::gui;

enum class Variant { Panner, Downmix, MultiFader };

// Meter position 0..1 of a level in dB: thirds for 0..-10, -10..-30, -30..-60 dB.
[[nodiscard]] float meterPosition(double dB) noexcept;
// The position of a peak magnitude; 0 for a zero peak.
[[nodiscard]] float peakPosition(float peak) noexcept;

class LitHandleSlider final : public gui::CSlider {
public:
    LitHandleSlider(const gui::CRect& size, gui::CControlListener* listener, int32_t tag, int minPos, int maxPos,
                    gui::BitmapRef handle, gui::BitmapRef background, gui::CPoint offset, int32_t style,
                    int imageCount = 2, int imageHeight = 0) noexcept;
    void setUnderlay(gui::BitmapRef b) noexcept { m_underlay = std::move(b); }
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;
    void onMouseMove(gui::CPoint where, int32_t buttons) override;
    void onMouseUp(gui::CPoint where, int32_t buttons) override;
    [[nodiscard]] bool pressed() const noexcept { return m_pressed; }
    // Handle rectangle relative to the control.
    [[nodiscard]] gui::CRect handleRect() const noexcept;

private:
    int m_imageCount;
    int m_imageHeight;
    bool m_pressed = false;
    bool m_tracking = false;
    bool m_traceClicks = false;
    int m_delta = 0;
    int32_t m_lastButtons = 0;
    float m_anchor = 0.0f;
    gui::BitmapRef m_underlay;

public:
    // The panner's horizontal sliders trace each click.
    void traceClicks(bool on) noexcept { m_traceClicks = on; }
};

class LedRadioGroup final : public gui::CVerticalSwitch {
public:
    LedRadioGroup(const gui::CRect& size, gui::CControlListener* listener, int32_t tag, int subImages,
                  int ledImageHeight, int count, gui::BitmapRef led, gui::CPoint offset, Variant variant,
                  bool toggleMode = false) noexcept;
    // Fills the first free item; -1 when none is free (or, in toggle mode, after the first).
    int addButton(gui::BitmapRef bitmap, int x, int y, int imageHeight, int ledX, int ledY, int valueIndex = -1);
    void setUnderlay(gui::BitmapRef b) noexcept { m_underlay = std::move(b); }
    [[nodiscard]] gui::CRect ledRect(int index) const noexcept;
    [[nodiscard]] gui::CRect buttonRect(int index) const noexcept;
    // Whether item index's LED shows lit.
    [[nodiscard]] bool lit(int index) const noexcept;
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;
    void onMouseMove(gui::CPoint where, int32_t buttons) override;
    void onMouseUp(gui::CPoint where, int32_t buttons) override;

private:
    struct Item {
        gui::BitmapRef bitmap;
        int x = 0, y = 0, imageHeight = 0, ledX = 0, ledY = 0, valueIndex = 0;
    };
    [[nodiscard]] int current() const noexcept;
    void pass(gui::CPoint where);

    std::vector<Item> m_items;
    Variant m_variant;
    bool m_toggle;
    bool m_pressed = false;
    bool m_tracking = false;
    int32_t m_clickButtons = 0;
    gui::BitmapRef m_underlay;
};

class MomentaryButton final : public gui::CKickButton {
public:
    using CKickButton::CKickButton;
};

class PeakMeter final : public gui::CVuMeter {
public:
    PeakMeter(const gui::CRect& bar, gui::BitmapRef lit, gui::BitmapRef unlit, const gui::CRect& lamp,
              gui::BitmapRef lampOn, gui::BitmapRef lampOff, int nbLed, float holdTime, Variant variant) noexcept;
    void setDecreaseStep(float v) noexcept { m_decreaseValue = v; }
    void resetPeak(float x) noexcept;
    void setHoldMode(float m) noexcept { m_holdMode = m; }
    void setDecaySpeed(float x) noexcept;
    void setOver(bool b) noexcept { m_pendingOver = b; }
    [[nodiscard]] bool over() const noexcept { return m_pendingOver; }
    void setUnderlay(gui::BitmapRef b) noexcept { m_underlay = std::move(b); }
    void setPeakFallStep(float v) noexcept { m_peakFallStep = v; }

    // One redraw's step of the level, the held peak and the lamp.
    void advance() noexcept;
    void draw(gui::CDrawContext& context) override;

    [[nodiscard]] float peak() const noexcept { return m_peak; }
    [[nodiscard]] bool lampLit() const noexcept { return m_lampLit; }
    [[nodiscard]] float decreaseValue() const noexcept { return m_decreaseValue; }
    [[nodiscard]] float peakFallStep() const noexcept { return m_peakFallStep; }
    [[nodiscard]] float holdMode() const noexcept { return m_holdMode; }
    [[nodiscard]] const gui::CRect& lampRect() const noexcept { return m_lamp; }
    // Row of the bar where the unlit part ends for a position.
    [[nodiscard]] int offHeight(float position) const noexcept;

private:
    gui::CRect m_lamp;
    gui::BitmapRef m_lampOn;
    gui::BitmapRef m_lampOff;
    gui::BitmapRef m_underlay;
    Variant m_variant;
    float m_peak = 0.0f;
    float m_holdTime;
    float m_holdCountdown;
    float m_overCountdown;
    float m_peakFallStep;
    float m_holdMode;
    bool m_pendingOver = false;
    bool m_lampLit = false;
};

// Moves one refresh's reading into a meter: a meter not yet drawn keeps the higher
// position and either over.
void RefreshMeter(PeakMeter& meter, float position, bool over) noexcept;

class ValueText final : public gui::CParamDisplay {
public:
    ValueText(const gui::CRect& size, Variant variant) noexcept : CParamDisplay(size), m_variant(variant) {}
    void setText(const std::string& text);
    [[nodiscard]] const std::string& text() const noexcept { return m_text; }
    void setUnderlay(gui::BitmapRef b) noexcept { m_underlay = std::move(b); }
    void draw(gui::CDrawContext& context) override;
    bool onDrop(const std::vector<std::string>& files, gui::CPoint where) override;

private:
    std::string m_text;
    gui::BitmapRef m_underlay;
    Variant m_variant;
};

} // namespace plugins
