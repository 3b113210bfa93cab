#pragma once
// The controls of the built-in effect editors that are not meters: the bitmap
// buttons (step, toggle, select), the value display with its mapping and typed
// entry, the fader with a soft shadow, the dither selector and the rocker switch.
// Each is a model of the editor kit: value, stepping, mapping and hit tests live in
// the control and tests drive them through the mouse handlers without a display.
//
// Threads: the editor thread only.

#include "platform/vst/gui/VstGui.h"

#include <QImage>

#include <functional>
#include <optional>
#include <string>

namespace builtin::editors {

namespace gui = platform::vst::gui;

// A bitmap button of `frameCount` stacked frames, two per position (rest, pressed);
// a click steps to the next position and wraps. Two frames make it momentary: 1.0
// while pressed, back to 0.0 on release without a second report.
class CStepButton : public gui::CControl {
public:
    CStepButton(const gui::CRect& size, gui::CControlListener* listener, int32_t tag, gui::BitmapRef bitmap,
                int frameCount) noexcept;
    void setValue(float value) noexcept override;
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;
    void onMouseUp(gui::CPoint where, int32_t buttons) override;

    [[nodiscard]] int frameShown() const noexcept { return m_frameIndex + (m_pressed ? 1 : 0); }
    [[nodiscard]] float step() const noexcept { return m_step; }
    [[nodiscard]] bool pressed() const noexcept { return m_pressed; }

protected:
    // The value a click gives; false when the click changes nothing.
    virtual bool clicked(float& value) const noexcept;
    // Two frames: back to 0.0 on release.
    [[nodiscard]] virtual bool momentary() const noexcept { return m_frameCount == 2; }
    [[nodiscard]] int restFrame(float value) const noexcept;

    int m_frameCount;
    int m_frameHeight;
    float m_step;
    bool m_pressed = false;
    int m_frameIndex = 0;
    bool m_tracking = false;
};

// Flips between 0.0 and 1.0 on each click.
class CToggleButton final : public CStepButton {
public:
    using CStepButton::CStepButton;

protected:
    bool clicked(float& value) const noexcept override;
    [[nodiscard]] bool momentary() const noexcept override { return false; }
};

// Switched on by a click, never off (one of a group the editor keeps exclusive).
class CSelectButton final : public CStepButton {
public:
    using CStepButton::CStepButton;
    void draw(gui::CDrawContext& context) override;

protected:
    bool clicked(float& value) const noexcept override;
    [[nodiscard]] bool momentary() const noexcept override { return false; }
};

// The mapping of a value display between the normalised value and the shown one.
struct TDisplayRange {
    float first = 0.0f, second = 1.0f; // the ends as given
    float low = 0.0f, high = 1.0f;     // ordered
    bool inverted = false;
    float span = 1.0f;
    int kind = 2; // 0 quadratic about the centre, 1 logarithmic, else linear

    static TDisplayRange Make(float first, float second, int kind) noexcept;
};
// Display value of normalised n, clamped to low..high.
[[nodiscard]] float MapToDisplay(const TDisplayRange& range, float n) noexcept;
// Normalised value of display value d, clamped to 0..1.
[[nodiscard]] float MapFromDisplay(const TDisplayRange& range, float d) noexcept;
// A number read from typed text the way "%f" reads it in the C locale; nothing for a
// text that is no finite number.
[[nodiscard]] std::optional<float> ParseTypedNumber(const std::string& text) noexcept;
// printf of one number in the C locale whatever the desktop language.
[[nodiscard]] std::string FormatNumber(const char* format, double value);

// A text showing a parameter; editable ones open a text field on a click.
class CValueDisplay final : public gui::CControl {
public:
    using Formatter = std::function<std::string(float value)>;

    CValueDisplay(const gui::CRect& size, gui::CControlListener* listener, int32_t tag,
                  gui::BitmapRef background = nullptr) noexcept;

    // First choice: gets the raw value.
    void setRawFormatter(Formatter f) { m_raw = std::move(f); }
    // Second choice: gets the mapped display value.
    void setFormatter(Formatter f) { m_mapped = std::move(f); }
    void SetRange(float first, float second, int kind) noexcept { m_range = TDisplayRange::Make(first, second, kind); }
    [[nodiscard]] const TDisplayRange& range() const noexcept { return m_range; }
    void setValue(float value) noexcept override;
    // Parses the shown text: the normalised value it stands for, or the current value.
    [[nodiscard]] float parsedValue() const noexcept { return parse(m_text); }
    // Takes a typed text: its value when it is a number, then tells the listener.
    void SetFromText(const std::string& text);
    [[nodiscard]] std::string FormatValue(float value) const;
    void setFormat(std::string format) { m_format = std::move(format); }
    void SetTextHidden(bool hidden) noexcept { m_hidden = hidden; setDirty(); }
    void SetEditable(bool editable) noexcept { m_editable = editable; }
    void SetHighlightColour(QColor c) noexcept { m_highlight = c; }
    void setFont(gui::CFontId f) noexcept { m_font = f; }
    void setFontColor(QColor c) noexcept { m_fontColour = c; }
    void setBackColor(QColor c) noexcept { m_backColour = c; }
    void setEditRect(const gui::CRect& r) noexcept { m_editRect = r; }

    [[nodiscard]] const std::string& text() const noexcept { return m_text; }
    [[nodiscard]] bool editing() const noexcept { return m_editing; }

    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;

private:
    // Draws the display's background and text into its off-screen buffer.
    void DrawToOffscreen();
    [[nodiscard]] float parse(const std::string& text) const noexcept;
    void editEnded(const std::string& text);

    std::string m_text = "0.0";
    Formatter m_raw;
    Formatter m_mapped;
    TDisplayRange m_range;
    std::string m_format = "%2.1f";
    bool m_hidden = false;
    bool m_editable = false;
    bool m_editing = false;
    gui::CRect m_editRect;
    gui::CFontId m_font = gui::kNormalFontVerySmall;
    QColor m_fontColour{255, 255, 255};
    QColor m_backColour{0, 0, 0};
    QColor m_highlight{0, 0, 0};
    QImage m_buffer;
};

// The kit's vertical slider with a soft drop shadow under its handle: 1.0 at the top.
// A click moves the handle to the point, a drag follows it (Shift a tenth as fast),
// a Control-click sets the default.
class CShadowFader final : public gui::CSlider {
public:
    CShadowFader(const gui::CRect& size, gui::CControlListener* listener, int32_t tag, gui::BitmapRef handle,
                 gui::BitmapRef background, gui::BitmapRef shadow) noexcept;
    void setHandleVisible(bool on) noexcept { m_handleVisible = on; setDirty(); }
    [[nodiscard]] bool handleVisible() const noexcept { return m_handleVisible; }
    // Handle's top edge relative to the control.
    [[nodiscard]] int handleOffset() const noexcept;
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;
    void onMouseMove(gui::CPoint where, int32_t buttons) override;
    void onMouseUp(gui::CPoint where, int32_t buttons) override;

private:
    [[nodiscard]] float valueAt(int y) const noexcept;

    gui::BitmapRef m_shadow;
    bool m_handleVisible = true;
    bool m_tracking = false;
    int m_grab = 0;        // where in the handle the click took it
    int m_lastY = 0;
    float m_fineValue = 0;
    QImage m_buffer;
    QImage m_shadowBuffers[2];
};

// The dither depth: a menu of "Dither 24 bits" (0) and "Dither 16 bits" (1).
class CDitherSelector final : public gui::CControl {
public:
    CDitherSelector(const gui::CRect& size, gui::CControlListener* listener, int32_t tag,
                    gui::BitmapRef background) noexcept;
    void setValue(float value) noexcept override;
    [[nodiscard]] int index() const noexcept { return m_index; }
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;

private:
    int m_index = 0;
};

// Two halves, one selected: a click on a half selects it (reported only when the
// state changes) and shows it pressed until the release.
class CRockerSwitch final : public gui::CControl {
public:
    CRockerSwitch(const gui::CRect& size, gui::CControlListener* listener, int32_t tag, gui::BitmapRef first,
                  gui::BitmapRef second, int frameCount, bool vertical) noexcept;
    void setValue(float value) noexcept override;
    [[nodiscard]] int state() const noexcept { return m_state; }
    // The frames the halves show.
    [[nodiscard]] int firstFrame() const noexcept;
    [[nodiscard]] int secondFrame() const noexcept;
    [[nodiscard]] const gui::CRect& firstHalf() const noexcept { return m_firstRect; }
    [[nodiscard]] const gui::CRect& secondHalf() const noexcept { return m_secondRect; }
    void draw(gui::CDrawContext& context) override;
    void onMouseDown(gui::CPoint where, int32_t buttons) override;
    void onMouseUp(gui::CPoint where, int32_t buttons) override;

private:
    gui::BitmapRef m_first, m_second;
    int m_frameCount;
    int m_state = 0;
    bool m_pressedFirst = false, m_pressedSecond = false;
    gui::CRect m_firstRect, m_secondRect;
};

// The part of a background under a control, drawn at the control's place.
void DrawBackgroundUnder(gui::CDrawContext& context, const gui::CBitmap* background, const gui::CRect& rect);

} // namespace builtin::editors
