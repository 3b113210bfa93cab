/*
 * Maps levels to a meter scale, turns mouse gestures into parameter values and draws the controls
 * that show them. The slider and the LED group share one gesture pattern: mouse down starts
 * tracking and opens an edit, moves change and report the value, and mouse up closes the edit. The
 * peak meter is fed through RefreshMeter(), which marks it dirty, and its fall and hold times move
 * on only when a dirty meter is drawn. The text field shows the string it was last given.
 */
#include "plugins/common/EditorControls.h"

#include "model/helpers/Trace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plugins {

using gui::CPoint;
using gui::CRect;

namespace {
constexpr float kRedrawSeconds = 0.033333335f; // one redraw at thirty per second
constexpr int32_t kControlClick = gui::kControl | gui::kLButton;
} // namespace

// Neighbouring pieces meet at their ends, -10 dB at 0.67 and -30 dB at 0.34, so the bar has no
// jumps. As an example, -20 dB gives 0.34 + 0.33 * 10 / 20 = 0.505.
float meterPosition(double dB) noexcept
{
    double p;
    if (dB >= 0.0)
        p = 1.0;
    else if (dB >= -10.0)
        p = 0.67 + 0.33 * (dB + 10.0) / 10.0;
    else if (dB >= -30.0)
        p = 0.34 + 0.33 * (dB + 30.0) / 20.0;
    else if (dB >= -60.0)
        p = 0.34 * (dB + 60.0) / 30.0;
    else
        p = 0.0; // also minus infinity and NaN
    return static_cast<float>(p);
}

float peakPosition(float peak) noexcept
{
    const double a = std::fabs(static_cast<double>(peak));
    // Zero and NaN both fail this test and stop before the logarithm. A peak of 0.5 is about -6.02
    // dB and lands near 0.80.
    if (!(a > 0.0))
        return 0.0f;
    return meterPosition(20.0 * std::log10(a));
}

// ---- LitHandleSlider

LitHandleSlider::LitHandleSlider(const CRect& size, gui::CControlListener* listener, int32_t tag, int minPos,
                                 int maxPos, gui::BitmapRef handle, gui::BitmapRef background, CPoint offset,
                                 int32_t style, int imageCount, int imageHeight) noexcept
    : CSlider(size, listener, tag, minPos, maxPos, std::move(handle), std::move(background), offset, style),
      m_imageCount(imageCount > 0 ? imageCount : 1),
      m_imageHeight(imageHeight > 0 ? imageHeight : m_handleHeight / (imageCount > 0 ? imageCount : 1))
{
}

CRect LitHandleSlider::handleRect() const noexcept
{
    // Left and top styles measure the value from the start of the travel, others from its end:
    // with a range of 100, value 0.25 puts the handle 25 or 75 pixels along.
    const float f = (m_style & (gui::kLeft | gui::kTop)) != 0 ? m_value : 1.0f - m_value;
    CRect r;
    if (horizontal()) {
        r.top = m_handleOffset.v;
        r.bottom = r.top + m_handleHeight / m_imageCount;
        r.left = std::max(m_handleOffset.h + static_cast<int>(f * static_cast<float>(m_range)), m_minPos);
        r.right = std::min(r.left + m_handleWidth, m_maxPos);
    } else {
        r.left = m_handleOffset.h;
        r.right = r.left + m_handleWidth;
        r.top = std::max(m_handleOffset.v + static_cast<int>(f * static_cast<float>(m_range)), m_minPos);
        r.bottom = std::min(r.top + m_handleHeight / m_imageCount, m_maxPos);
    }
    return r;
}

void LitHandleSlider::draw(gui::CDrawContext& context)
{
    const CRect& s = size();
    if (m_underlay)
        context.drawBitmap(*m_underlay, s, {s.left, s.top});
    if (background())
        context.drawBitmap(*background(), s, offset());
    if (m_handle) {
        CRect h = handleRect();
        h = {h.left + s.left, h.top + s.top, h.right + s.left, h.bottom + s.top};
        CPoint src = offset();
        if (m_pressed)
            src.v += m_imageHeight;
        context.drawBitmap(*m_handle, h, src);
    }
}

void LitHandleSlider::onMouseDown(CPoint where, int32_t buttons)
{
    m_tracking = false;
    if (!getMouseEnabled())
        return;
    if (buttons == kControlClick) {
        changeValue(getDefaultValue());
        reportIfDirty();
        return;
    }
    if (!(buttons & gui::kLButton))
        return;
    const CRect& s = size();
    // m_delta is the pointer coordinate that stands for zero travel; onMouseMove() subtracts it
    // and divides by the range.
    m_delta = horizontal() ? s.left + m_handleOffset.h : s.top + m_handleOffset.v;
    if (!m_freeClick) {
        CRect h = handleRect();
        h = {h.left + s.left, h.top + s.top, h.right + s.left, h.bottom + s.top};
        if (m_traceClicks)
            TracePrintf(2, "Rect(%d,%d,%d,%d), Where(%d,%d)", h.left, h.top, h.right, h.bottom, where.h, where.v);
        if (!h.pointInside(where))
            return;
        // Adding the grip point within the handle keeps the handle in place when grabbed, instead
        // of jumping to the pointer.
        m_delta += horizontal() ? where.h - h.left : where.v - h.top;
    } else {
        // A free click brings the handle to the pointer, roughly centred: a 20-pixel handle is
        // held 9 pixels from its edge.
        m_delta += horizontal() ? m_handleWidth / 2 - 1 : m_handleHeight / m_imageCount / 2 - 1;
    }
    m_pressed = true;
    m_tracking = true;
    setDirty();
    beginEdit();
    m_lastButtons = buttons;
    m_anchor = m_value;
    // The first move needs the state set above: m_tracking lets it through, and m_anchor holds the
    // value from before the press, so a press with shift already down scales from there.
    onMouseMove(where, buttons);
}

void LitHandleSlider::onMouseMove(CPoint where, int32_t buttons)
{
    if (!m_tracking || !(buttons & gui::kLButton))
        return;
    // Pressing shift in mid-drag pins the anchor once; without shift the anchor follows the value,
    // so fine movement starts from where the handle is.
    if (buttons != m_lastButtons && (buttons & gui::kShift)) {
        m_anchor = m_value;
        m_lastButtons = buttons;
    } else if (!(buttons & gui::kShift)) {
        m_anchor = m_value;
    }
    float v = static_cast<float>((horizontal() ? where.h : where.v) - m_delta) / static_cast<float>(m_range);
    if ((m_style & (gui::kRight | gui::kBottom)) != 0)
        v = 1.0f - v;
    // Shift shrinks the distance from the anchor: with anchor 0.5, the pointer at 0.7 and a zoom
    // factor of 10, the value becomes 0.52.
    if (buttons & gui::kShift)
        v = m_anchor + (v - m_anchor) / m_zoomFactor;
    changeValue(std::clamp(v, 0.0f, 1.0f));
    reportIfDirty();
}

void LitHandleSlider::onMouseUp(CPoint, int32_t)
{
    if (!m_tracking)
        return;
    m_tracking = false;
    m_pressed = false;
    setDirty();
    endEdit();
}

// ---- LedRadioGroup

LedRadioGroup::LedRadioGroup(const CRect& size, gui::CControlListener* listener, int32_t tag, int subImages,
                             int ledImageHeight, int count, gui::BitmapRef led, CPoint offset, Variant variant,
                             bool toggleMode) noexcept
    : CVerticalSwitch(size, listener, tag, subImages, ledImageHeight, std::move(led), offset),
      m_items(static_cast<size_t>(count > 0 ? count : 0)), m_variant(variant),
      m_toggle(toggleMode && variant == Variant::MultiFader)
{
}

// A slot counts as free while its bitmap is null, so adding a null bitmap returns an index but
// leaves the slot for the next call to fill.
int LedRadioGroup::addButton(gui::BitmapRef bitmap, int x, int y, int imageHeight, int ledX, int ledY,
                             int valueIndex)
{
    for (size_t i = 0; i < m_items.size(); ++i) {
        Item& item = m_items[i];
        if (item.bitmap)
            continue;
        if (m_toggle && i > 0)
            return -1;
        item = {std::move(bitmap), x, y, imageHeight, ledX, ledY, 0};
        if (m_variant == Variant::Panner && valueIndex != -1)
            item.valueIndex = valueIndex;
        return static_cast<int>(i);
    }
    return -1;
}

CRect LedRadioGroup::ledRect(int index) const noexcept
{
    if (!background() || index < 0 || index >= static_cast<int>(m_items.size()))
        return {};
    const Item& item = m_items[static_cast<size_t>(index)];
    return CRect::Sized(item.ledX, item.ledY, background()->width(), m_imageHeight);
}

CRect LedRadioGroup::buttonRect(int index) const noexcept
{
    if (index < 0 || index >= static_cast<int>(m_items.size()) || !m_items[static_cast<size_t>(index)].bitmap)
        return {};
    const Item& item = m_items[static_cast<size_t>(index)];
    return CRect::Sized(item.x, item.y, item.bitmap->width(), item.imageHeight);
}

int LedRadioGroup::current() const noexcept
{
    const int n = static_cast<int>(m_items.size());
    return static_cast<int>(static_cast<float>(n - 1) * m_value + 0.5f);
}

bool LedRadioGroup::lit(int index) const noexcept
{
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return false;
    if (m_toggle)
        return m_value == 1.0f;
    // Panner buttons can stand in a different order from their values, so their LEDs are matched
    // by valueIndex.
    const int selected = m_variant == Variant::Panner ? m_items[static_cast<size_t>(index)].valueIndex : index;
    return selected == current();
}

void LedRadioGroup::draw(gui::CDrawContext& context)
{
    if (!background() || m_items.empty())
        return;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const bool on = lit(static_cast<int>(i));
        const CRect led = ledRect(static_cast<int>(i));
        CPoint src = offset();
        if (!on)
            src.v += m_imageHeight;
        if (m_underlay)
            context.drawBitmap(*m_underlay, led, {led.left, led.top});
        context.drawBitmap(*background(), led, src);
        const Item& item = m_items[i];
        if (item.bitmap)
            context.drawBitmap(*item.bitmap, buttonRect(static_cast<int>(i)),
                               {0, m_pressed && on ? item.imageHeight : 0});
    }
}

void LedRadioGroup::onMouseDown(CPoint where, int32_t buttons)
{
    m_tracking = false;
    if (!getMouseEnabled() || !(buttons & gui::kLButton))
        return;
    if (buttons == kControlClick) {
        changeValue(getDefaultValue());
        // The value sent is the one of the button whose LED lights, so that what the
        // effect does always matches the LED.
        const int n = static_cast<int>(m_items.size());
        if (!m_toggle && n > 1)
            changeValue(static_cast<float>(current()) / static_cast<float>(n - 1));
        reportIfDirty();
        return;
    }
    setDirty();
    beginEdit();
    m_tracking = true;
    m_clickButtons = buttons;
    pass(where);
}

// Applies the pointer position to the buttons, at the press and on the moves after it. A Panner
// group follows the pointer from button to button. In the other variants m_pressed lets only the
// first button reached act until release, which also stops a toggle from flipping on every move.
void LedRadioGroup::pass(CPoint where)
{
    const int n = static_cast<int>(m_items.size());
    for (int i = 0; i < n; ++i) {
        if (!buttonRect(i).pointInside(where))
            continue;
        const Item& item = m_items[static_cast<size_t>(i)];
        if (m_variant == Variant::Panner) {
            m_pressed = true;
            // Dividing by n - 1 is the inverse of current(): value index 2 of 5 items sends 0.5,
            // which maps back to 2. A single item would divide by zero, hence the fixed 0.
            changeValue(n > 1 ? static_cast<float>(item.valueIndex) / static_cast<float>(n - 1) : 0.0f);
        } else if (!m_pressed) {
            m_pressed = true;
            if (m_toggle)
                changeValue(m_value == 1.0f ? 0.0f : 1.0f);
            else
                changeValue(n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f);
        }
    }
    reportIfDirty();
    setDirty();
}

void LedRadioGroup::onMouseMove(CPoint where, int32_t buttons)
{
    if (!m_tracking)
        return;
    // A change of buttons or modifiers ends the gesture, so pressing shift during a drag closes
    // the edit.
    if (buttons != m_clickButtons) {
        onMouseUp(where, buttons);
        return;
    }
    pass(where);
}

void LedRadioGroup::onMouseUp(CPoint, int32_t)
{
    if (!m_tracking)
        return;
    m_tracking = false;
    m_pressed = false;
    setDirty();
    endEdit();
}

// ---- PeakMeter

PeakMeter::PeakMeter(const CRect& bar, gui::BitmapRef lit, gui::BitmapRef unlit, const CRect& lamp,
                     gui::BitmapRef lampOn, gui::BitmapRef lampOff, int nbLed, float holdTime, Variant variant) noexcept
    : CVuMeter(bar, std::move(lit), std::move(unlit), nbLed, gui::kVertical), m_lamp(lamp),
      m_lampOn(std::move(lampOn)), m_lampOff(std::move(lampOff)), m_variant(variant), m_holdTime(holdTime),
      m_holdCountdown(holdTime), m_overCountdown(holdTime)
{
    m_lamp.normalize();
    const bool mf = variant == Variant::MultiFader;
    // These are steps per redraw: at thirty a second the bar falls the full scale in 78 redraws
    // (2.6 s) for MultiFader and 42 (1.4 s) otherwise. The held peak falls three times as fast.
    m_decreaseValue = mf ? 1.0f / 78.0f : 1.0f / 42.0f;
    m_peakFallStep = mf ? 1.0f / 26.0f : 1.0f / 14.0f;
    m_holdMode = mf ? 1.0f : 0.0f;
    setDefaultValue(0.0f);
}

void PeakMeter::resetPeak(float x) noexcept
{
    if (x == 1.0f) {
        m_peak = 0.0f;
        m_lampLit = false;
        setDirty();
    }
}

void PeakMeter::setDecaySpeed(float x) noexcept
{
    const bool slow = x == 1.0f;
    m_decreaseValue = slow ? 1.0f / 78.0f : 1.0f / 42.0f;
    m_peakFallStep = slow ? 1.0f / 26.0f : 1.0f / 14.0f;
}

void PeakMeter::advance() noexcept
{
    const float value = std::clamp(m_value, 0.0f, 1.0f);
    m_value = value;
    // The bar rises at once but falls by one step: from 0.8, with a new value of 0.2 and a step of
    // 1/42, it goes to about 0.776.
    m_oldValue = std::max(m_oldValue - m_decreaseValue, value);
    // Mode 1.0 shows neither peak nor lamp, and drops a waiting over so that it can't light the
    // lamp after a mode change.
    if (m_holdMode == 1.0f) {
        m_peak = 0.0f;
        m_lampLit = false;
        m_pendingOver = false;
        return;
    }
    const bool mf = m_variant == Variant::MultiFader;
    // This must come before the flag is consumed below. A new over restarts the lamp's own hold
    // time even while the lamp is lit.
    if (mf && m_pendingOver)
        m_overCountdown = m_holdTime;
    if (!m_lampLit) {
        m_lampLit = m_pendingOver;
        m_pendingOver = false;
    }
    if (m_holdMode == 0.0f) {
        // The peak is held for m_holdTime, then falls one step per redraw; a hold of 1.0 lasts
        // about thirty redraws. Outside MultiFader the lamp goes dark in a step that finds this
        // countdown run out.
        m_holdCountdown -= kRedrawSeconds;
        if (!(m_holdCountdown > 0.0f)) {
            m_peak -= m_peakFallStep;
            if (!mf)
                m_lampLit = false;
        }
        if (mf) {
            m_overCountdown -= kRedrawSeconds;
            if (m_overCountdown <= 0.0f)
                m_lampLit = false;
        }
    } else if (m_holdMode != 0.5f) {
        // Mode 0.5 skips this and keeps the peak until it is reached again or reset; here the peak
        // just follows the value.
        m_peak = 0.0f;
    }
    // Catches a peak that has fallen to the level and restarts its hold. As value is at least 0,
    // this also keeps the peak from staying negative.
    if (value >= m_peak) {
        m_peak = value;
        m_holdCountdown = m_holdTime;
    }
}

int PeakMeter::offHeight(float position) const noexcept
{
    const int barHeight = m_onBitmap ? m_onBitmap->height() : size().height();
    // Rounds to whole LEDs: with 20 LEDs, position 0.505 leaves 10 unlit, which is 100 rows of a
    // 200-row bar.
    const int steps = static_cast<int>(static_cast<float>(m_nbLed) * (1.0f - position) + 0.5f);
    return static_cast<int>(static_cast<float>(steps) / static_cast<float>(m_nbLed) * static_cast<float>(barHeight));
}

void PeakMeter::draw(gui::CDrawContext& context)
{
    // Only a dirty meter takes a step, so a plain repaint doesn't speed up the fall or the
    // countdowns.
    if (isDirty())
        advance();
    const CRect& bar = size();
    const int off = std::clamp(offHeight(m_oldValue), 0, bar.height());
    if (m_offBitmap)
        context.drawBitmap(*m_offBitmap, CRect(bar.left, bar.top, bar.right, bar.top + off));
    auto drawLamp = [&](const gui::BitmapRef& picture) {
        if (m_underlay)
            context.drawBitmap(*m_underlay, m_lamp, {m_lamp.left, m_lamp.top});
        if (picture)
            context.drawBitmap(*picture, m_lamp);
    };
    // An unlit lamp is painted before the bar and a lit one after it, so a lit lamp stays on top
    // where they overlap.
    if (!m_lampLit) {
        if (m_variant == Variant::Downmix)
            TracePrintf(2, m_underlay ? "m_pOverBackground is exist\n" : "m_pOverBackground is Empty!\n");
        drawLamp(m_lampOff);
    }
    if (m_onBitmap)
        context.drawBitmap(*m_onBitmap, CRect(bar.left, bar.top + off, bar.right, bar.bottom), {0, off});
    if (m_holdMode != 1.0f && m_onBitmap) {
        const int step = std::max(1, m_onBitmap->height() / m_nbLed);
        int top = offHeight(m_peak);
        // At peak 0 the row equals the full bar height. Moving it up one LED keeps the marker
        // inside the bar: with 200 rows and 10-row LEDs, 200 becomes 190.
        if (top + step > bar.height())
            top = bar.height() - step;
        context.drawBitmap(*m_onBitmap, CRect(bar.left, bar.top + top, bar.right, bar.top + top + step), {0, top});
    }
    if (m_lampLit)
        drawLamp(m_lampOn);
}

void RefreshMeter(PeakMeter& meter, float position, bool over) noexcept
{
    // Readings can arrive faster than redraws: 0.8 followed by 0.3 before a draw still leaves 0.8,
    // so a short peak isn't lost.
    if (!meter.isDirty()) {
        meter.setValue(position);
        meter.setOver(over);
    } else {
        meter.setValue(std::max(position, meter.getValue()));
        meter.setOver(over || meter.over());
    }
    meter.setDirty();
}

// ---- ValueText

void ValueText::setText(const std::string& text)
{
    m_text = text.substr(0, 255);
    setDirty();
}

void ValueText::draw(gui::CDrawContext& context)
{
    const CRect& s = size();
    if (m_underlay) {
        context.drawBitmap(*m_underlay, s, {s.left, s.top});
    } else {
        context.fillRect(s, m_backColour);
        if (m_variant == Variant::MultiFader)
            context.frameRect(s, m_frameColour);
    }
    const gui::CHoriTxtAlign align = m_variant == Variant::Panner ? m_align : gui::kCenterText;
    context.drawString(QString::fromStdString(m_text), s, align, m_font, m_fontColour);
}

bool ValueText::onDrop(const std::vector<std::string>& files, CPoint where)
{
    if (files.empty())
        return false;
    char text[256 + 64];
    // snprintf() cuts a long path to fit and still ends the string. The last number is the drop's
    // horizontal distance from the field's left edge.
    std::snprintf(text, sizeof text, "%d : %s at %d", static_cast<int>(files.size()), files.front().c_str(),
                  where.h - size().left);
    setText(text);
    return true;
}

} // namespace plugins
