#pragma once
// The level meters of the built-in effect editors: the multi-channel bar meter with
// its scale table, fall-off and over indicators (three scale variants), the over
// indicator with its hold modes, the inflator's extended-range pair and its
// segmented effect meter. Levels arrive as linear amplitudes (1.0 full scale).
// Timing comes from an injected clock, so tests step it by hand.
//
// Threads: the editor thread only.

#include "platform/sync/Clock.h"
#include "platform/vst/gui/VstGui.h"

#include <QColor>
#include <QImage>

#include <array>
#include <span>
#include <utility>

namespace builtin::editors {

namespace gui = platform::vst::gui;

struct TScaleEntry {
    float threshold; // linear amplitude where the entry starts
    float dbOffset;  // dB at the entry's lower end
    float dbRange;   // width in dB
    float share;     // fraction of the bar the entry covers
    float base;      // fraction of the bar below it
};
// The first entry gives only the full-scale threshold.
extern const std::array<TScaleEntry, 2> kLevelMeterScale;
extern const std::array<TScaleEntry, 3> kSplitMeterScale;
extern const std::array<TScaleEntry, 2> kTopMeterScale;
extern const std::array<TScaleEntry, 4> kZonedMeterScale;
// A level's place on the bar, 0..1.
[[nodiscard]] float ScalePosition(std::span<const TScaleEntry> scale, float level) noexcept;

// The 25 numbers of a meter's design (rows, spans, indicator places, image offsets).
using TMeterLayout = std::array<int, 25>;
extern const TMeterLayout kInflatorZonedLayout;
extern const TMeterLayout kInflatorSplitLayout;
extern const TMeterLayout kInflatorTopLayout;
extern const TMeterLayout kEq51MeterLayout;

class CLevelMeter;

// A channel's over lamp. Set to 1.0 it lights; it goes off by itself only in the
// hold modes, on the first low level more than the hold time after the last over.
// A short click clears it; a press held over 280 ms opens the hold-mode menu.
class COverIndicator final : public gui::CControl {
public:
    COverIndicator(const gui::CRect& size, gui::CControlListener* listener, int32_t tag, gui::CPoint litOffset,
                   gui::CPoint unlitOffset, gui::BitmapRef bitmap, platform::Clock& clock) noexcept;
    void setValue(float value) noexcept override;
    void SetLit(bool lit) noexcept { m_lit = lit; setDirty(); }
    [[nodiscard]] bool IsLit() const noexcept { return m_lit; }
    [[nodiscard]] uint32_t GetHoldTime() const noexcept;
    void SetHoldMode(int mode) noexcept { m_holdMode = static_cast<float>(mode); }
    [[nodiscard]] int holdMode() const noexcept { return static_cast<int>(m_holdMode); }
    void SetOwner(CLevelMeter* owner) noexcept { m_owner = owner; }
    void SetFillMode(bool on) noexcept { if (on != m_fill) { m_fill = on; setDirty(); } }
    [[nodiscard]] bool fillMode() const noexcept { return m_fill; }
    void SetFillColour(QColor c) noexcept { m_fillColour = c; }
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;
    void onMouseUp(gui::CPoint where, int32_t buttons) override;
    // While a press is held: opens the menu once 280 ms have passed.
    void heldIdle();

private:
    platform::Clock& m_clock;
    bool m_lit = false;
    float m_holdMode = 1.0f;
    uint64_t m_stamp = 0;
    gui::CPoint m_litOffset, m_unlitOffset;
    bool m_fill = false;
    QColor m_fillColour{254, 164, 0};
    CLevelMeter* m_owner = nullptr;
    bool m_pressed = false;
    bool m_menuShown = false;
    uint64_t m_pressTime = 0;
};

// The bar meter: two bars (stereo) or two rows of three (5.1), a fall-off of the
// decrease step at most once per 4 ms, an over indicator per channel.
class CLevelMeter : public gui::CVuMeter {
public:
    CLevelMeter(const gui::CRect& size, gui::BitmapRef on, gui::BitmapRef off, int nbLed, gui::BitmapRef indicator51,
                gui::BitmapRef indicatorStereo, gui::CFrame* parent, const TMeterLayout& layout, int stereoOffset,
                std::span<const TScaleEntry> scale, platform::Clock& clock);
    ~CLevelMeter() override;

    // 1 or 2 give the stereo layout, more the 5.1 layout; indicators are remade.
    void SetChannelCount(int count);
    [[nodiscard]] int channelCount() const noexcept { return m_channels; }
    [[nodiscard]] bool stereoLayout() const noexcept { return m_stereo; }
    void SetLevels(const float* levels);
    void SetChannelRects(std::span<const gui::CRect> rects);
    void UpdateBarHeights();
    void setImageOffset(int v) noexcept { m_imageOffset = v; }

    [[nodiscard]] float inputPosition(int ch) const noexcept { return m_input[static_cast<size_t>(ch)]; }
    [[nodiscard]] float displayedPosition(int ch) const noexcept { return m_shown[static_cast<size_t>(ch)]; }
    [[nodiscard]] int barHeight(int ch) const noexcept { return m_height[static_cast<size_t>(ch)]; }
    [[nodiscard]] const gui::CRect& barRect(int ch) const noexcept { return m_bar[static_cast<size_t>(ch)]; }
    [[nodiscard]] COverIndicator* indicator(int ch) const noexcept { return m_indicators[static_cast<size_t>(ch)]; }
    // Gives every indicator of the meter the hold mode.
    void SetHoldMode(int mode) noexcept;
    // Forwards the editor's idle to indicators held down.
    void idle();
    void draw(gui::CDrawContext& context) override;
    // The frame went away: forget the indicators without removing them.
    void detachIndicators() noexcept { m_indicators.fill(nullptr); m_parent = nullptr; }

protected:
    platform::Clock& m_clock;

private:
    void removeIndicators();

    gui::BitmapRef m_indicator51, m_indicatorStereo;
    gui::CFrame* m_parent;
    TMeterLayout m_layout;
    int m_stereoOffset;
    std::span<const TScaleEntry> m_scale;
    int m_channels = 0;
    bool m_stereo = true;
    int m_imageOffset = 0;
    uint64_t m_lastUpdate = 0;
    std::array<float, 6> m_input{};
    std::array<float, 6> m_shown{};
    std::array<int, 6> m_height{};
    std::array<gui::CRect, 6> m_bar{};
    std::array<COverIndicator*, 6> m_indicators{};
};

// The inflator's lower input meter: the level raised by 6 dB, its top 6 dB over 4/7 of the bar.
class CLevelMeterSplit final : public CLevelMeter {
public:
    CLevelMeterSplit(const gui::CRect& size, gui::BitmapRef on, gui::BitmapRef off, int nbLed,
                     gui::BitmapRef indicator51, gui::BitmapRef indicatorStereo, gui::CFrame* parent,
                     const TMeterLayout& layout, int stereoOffset, platform::Clock& clock)
        : CLevelMeter(size, std::move(on), std::move(off), nbLed, std::move(indicator51), std::move(indicatorStereo),
                      parent, layout, stereoOffset, kSplitMeterScale, clock)
    {
    }
};

// The inflator's upper input meter: the top 6 dB over the whole bar.
class CLevelMeterTop final : public CLevelMeter {
public:
    CLevelMeterTop(const gui::CRect& size, gui::BitmapRef on, gui::BitmapRef off, int nbLed,
                   gui::BitmapRef indicator51, gui::BitmapRef indicatorStereo, gui::CFrame* parent,
                   const TMeterLayout& layout, int stereoOffset, platform::Clock& clock)
        : CLevelMeter(size, std::move(on), std::move(off), nbLed, std::move(indicator51), std::move(indicatorStereo),
                      parent, layout, stereoOffset, kTopMeterScale, clock)
    {
    }
};

// The inflator's output meter: zones of 10, 10 and 20 dB.
class CLevelMeterZoned final : public CLevelMeter {
public:
    CLevelMeterZoned(const gui::CRect& size, gui::BitmapRef on, gui::BitmapRef off, int nbLed,
                     gui::BitmapRef indicator51, gui::BitmapRef indicatorStereo, gui::CFrame* parent,
                     const TMeterLayout& layout, int stereoOffset, platform::Clock& clock)
        : CLevelMeter(size, std::move(on), std::move(off), nbLed, std::move(indicator51), std::move(indicatorStereo),
                      parent, layout, stereoOffset, kZonedMeterScale, clock)
    {
    }
};

// The inflator's input meter: a lower meter of the level raised by 6 dB and an
// upper meter of the top 6 dB; single mode (the clip switch on) uses only the lower.
class CDualLevelMeter {
public:
    CDualLevelMeter(gui::CFrame& frame, const gui::CRect& size, gui::BitmapRef bars, gui::BitmapRef indicator51,
                    gui::BitmapRef indicatorStereo, platform::Clock& clock);
    void SetChannelCount(int count);
    void SetLevels(const float* levels);
    void SetSingleMode(bool single) noexcept { m_single = single; }
    [[nodiscard]] bool singleMode() const noexcept { return m_single; }
    [[nodiscard]] CLevelMeter& lower() const noexcept { return *m_lower; }
    [[nodiscard]] CLevelMeter& upper() const noexcept { return *m_upper; }
    // What one level gives: lower input, upper input, fill flag of the lower indicator.
    struct TInputs { float lower, upper; bool fill; };
    [[nodiscard]] TInputs inputsFor(int channel, float level) const noexcept;

private:
    CLevelMeter* m_lower;
    CLevelMeter* m_upper;
    bool m_single = true;
    int m_channels = 2;
};

// The inflator's effect meter panel: segment bars, stereo (21 segments) or 5.1 (17),
// each redrawn only when its lit count changes.
class CSegmentMeter final : public gui::CControl {
public:
    CSegmentMeter(const gui::CRect& size, std::array<gui::BitmapRef, 5> bitmaps) noexcept;
    void SetChannelCount(int count) noexcept;
    [[nodiscard]] int channelCount() const noexcept { return m_channels; }
    void setLevel(int ch, float level) noexcept { m_level[static_cast<size_t>(ch)] = level; setDirty(); }
    // One draw's step of the held levels; true for the channels that changed.
    std::array<bool, 6> Step() noexcept;
    [[nodiscard]] int litCount(int ch) const noexcept { return m_lit[static_cast<size_t>(ch)]; }
    [[nodiscard]] float held(int ch) const noexcept { return m_held[static_cast<size_t>(ch)]; }
    [[nodiscard]] int segments() const noexcept { return m_segments; }
    // A channel's rectangle relative to the panel.
    [[nodiscard]] const gui::CRect& channelRect(int ch) const noexcept { return m_rect[static_cast<size_t>(ch)]; }
    // The lit part of a channel's rectangle (relative), empty when none is lit.
    [[nodiscard]] gui::CRect litRect(int ch) const noexcept;
    void draw(gui::CDrawContext& context) override;

private:
    std::array<gui::BitmapRef, 5> m_bitmaps; // panel back, stereo off, stereo on, 5.1 off, 5.1 on
    int m_channels = 0;
    int m_segments = 21;
    std::array<float, 6> m_level{};
    std::array<float, 6> m_held{};
    std::array<int, 6> m_lit{};
    std::array<gui::CRect, 6> m_rect{};
    bool m_redraw = true;
};

} // namespace builtin::editors
