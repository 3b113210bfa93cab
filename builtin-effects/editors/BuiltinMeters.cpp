/*
 * Turns signal levels into lit bars, with over lamps beside them that hold, latch and can be
 * cleared. For the bar meters SetLevels maps each level through a decibel scale and feeds the
 * lamps, and the next draw of a dirty meter applies the fall and computes the pixel heights. The
 * dual meter splits one level between a lower and an upper bar meter, and its choice depends on
 * the bar height the upper one last reached. The segment meter stands apart: it smooths linear
 * levels itself, one step per dirty draw. Bar and lamp timing comes from the clock passed in, so
 * it does not depend on how often a meter is drawn alone.
 */
#include "builtin-effects/editors/BuiltinMeters.h"

#include "platform/vst/gui/Popups.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace builtin::editors {

const std::array<TScaleEntry, 2> kLevelMeterScale{{{0.99999988f, 0, 0, 0, 0}, {0.01f, -40.0f, 40.0f, 1.0f, 0.0f}}};
// Neighbouring entries must meet at their threshold or the bar would jump. Here 0.5 is -6.0206 dB,
// where the second entry gives its base 0.428571 and the third gives its full share, also
// 0.428571.
const std::array<TScaleEntry, 3> kSplitMeterScale{{{1.0f, 0, 0, 0, 0},
                                                    {0.5f, -6.0206f, 6.0206f, 0.571429f, 0.428571f},
                                                    {0.01f, -40.0f, 33.9794f, 0.428571f, 0.0f}}};
const std::array<TScaleEntry, 2> kTopMeterScale{{{1.0f, 0, 0, 0, 0}, {0.5f, -6.0206f, 6.0206f, 1.0f, 0.0f}}};
const std::array<TScaleEntry, 4> kZonedMeterScale{{{1.0f, 0, 0, 0, 0},
                                                    {0.316228f, -10.0f, 10.0f, 0.5f, 0.5f},
                                                    {0.1f, -20.0f, 10.0f, 0.25f, 0.25f},
                                                    {0.01f, -40.0f, 20.0f, 0.25f, 0.0f}}};

// Fields: rows top, bar span, segments, indicator row, 5.1 indicator height, indicator x,
// indicator y, lit image offset, two bands, 5.1 indicator offsets, row distance, columns,
// stereo indicator offsets, stereo indicator height.
const TMeterLayout kInflatorZonedLayout{21, 72, 18, 14, 5, -7, -17, 0, 0, 100, 100, 199, 0, 0,
                                        6, 14, 103, 6, 17, 28, 0, 1, 62, 305, 5};
// Bar span over segments is 4 pixels in each of these layouts (40 / 10 here, 72 / 18 above);
// CLevelMeter::draw relies on that when it trims a 5.1 bar to whole segments.
const TMeterLayout kInflatorSplitLayout{54, 40, 10, 47, 5, -7, -92, 0, 45, 95, 147, 199, 0, 0,
                                        6, 47, 102, 6, 17, 28, 0, 1, 62, 305, 6};
const TMeterLayout kInflatorTopLayout{21, 24, 6, 14, 5, -7, -17, 0, 0, 45, 95, 147, 0, 0,
                                      6, 14, 102, 6, 17, 28, 0, 1, 62, 305, 5};
const TMeterLayout kEq51MeterLayout{23, 72, 18, 16, 5, -7, -16, 0, 0, 100, 100, 208, 0, 0,
                                    4, 16, 107, 4, 15, 26, 0, 0, 193, 52, 5};

// Walks the entries from the highest threshold down, so they must be sorted that way. Within an
// entry the position is linear in decibels: with kZonedMeterScale, 0.5 is -6.02 dB and gives 0.5 *
// (3.98 / 10) + 0.5, about 0.70. Of the first entry only the threshold is read. A level under the
// last threshold returns 0, which also keeps zero away from the logarithm.
float ScalePosition(std::span<const TScaleEntry> scale, float level) noexcept
{
    if (scale.empty())
        return 0.0f;
    const float v = std::clamp(level, 0.0f, 1.0f);
    if (v >= scale[0].threshold)
        return 1.0f;
    for (std::size_t i = 1; i < scale.size(); ++i) {
        const TScaleEntry& e = scale[i];
        if (v >= e.threshold)
            return static_cast<float>(e.share * ((20.0 * std::log10(v) - e.dbOffset) / e.dbRange) + e.base);
    }
    return 0.0f;
}

// ---- over indicator ----

COverIndicator::COverIndicator(const gui::CRect& size, gui::CControlListener* listener, int32_t tag,
                               gui::CPoint litOffset, gui::CPoint unlitOffset, gui::BitmapRef bitmap,
                               platform::Clock& clock) noexcept
    : CControl(size, listener, tag, std::move(bitmap)), m_clock(clock), m_litOffset(litOffset),
      m_unlitOffset(unlitOffset)
{
}

// Hold time in milliseconds by menu position; 0 stands for the latch, which setValue never lets
// run out.
uint32_t COverIndicator::GetHoldTime() const noexcept
{
    switch (holdMode()) {
    case 0: return 0;
    case 2: return 5000;
    default: return 2000;
    }
}

// Lights at once but goes out only in a later call with a low value, once more than the hold time
// has passed since the last high one. With a 2000 ms hold and the last over at 1000, a call at
// 3000 keeps the lamp lit and one at 3001 clears it.
void COverIndicator::setValue(float value) noexcept
{
    m_value = value;
    const bool lit = value > 0.5f;
    const uint64_t now = m_clock.NowMs();
    if (lit == m_lit) {
        // An unchanged state renews the stamp, so the hold counts from the last over and not from
        // the first.
        m_stamp = now;
    } else if (lit) {
        m_lit = true;
        m_stamp = now;
        setDirty();
    } else {
        const uint32_t hold = GetHoldTime();
        if (hold > 0 && now - m_stamp > hold) {
            m_lit = false;
            m_stamp = now;
            setDirty();
        }
    }
}

void COverIndicator::onMouseDown(gui::CPoint, int32_t buttons)
{
    if (!getMouseEnabled() || (buttons & gui::kLButton) == 0)
        return;
    m_pressed = true;
    m_menuShown = false;
    m_pressTime = m_clock.NowMs();
}

// Opens the hold menu once a press has lasted more than 280 ms. It has to be called repeatedly
// while the button is down, which CLevelMeter::idle does for its lamps.
void COverIndicator::heldIdle()
{
    if (!m_pressed || m_menuShown || m_clock.NowMs() - m_pressTime <= 280 || frame() == nullptr)
        return;
    // Set before the menu opens, so that a further call during this press returns early and the
    // release does not clear the lamp.
    m_menuShown = true;
    const gui::CPoint at{size().left, size().top};
    const int chosen = gui::PopupMenu(*frame(), at, {QStringLiteral("Latch"), QStringLiteral("Hold 2s"),
                                                     QStringLiteral("Hold 5s")},
                                      holdMode());
    // A negative result leaves the mode as it was; otherwise the owner spreads the choice to its
    // other lamps.
    if (chosen >= 0) {
        SetHoldMode(chosen);
        if (m_owner != nullptr)
            m_owner->SetHoldMode(chosen);
    }
}

void COverIndicator::onMouseUp(gui::CPoint, int32_t)
{
    if (!m_pressed)
        return;
    // Runs while m_pressed is still set, so a long press that no idle call noticed opens the menu
    // instead of counting as a short click.
    heldIdle();
    m_pressed = false;
    // A short click clears a held or latched lamp.
    if (!m_menuShown && m_lit) {
        m_lit = false;
        setDirty();
    }
}

void COverIndicator::draw(gui::CDrawContext& context)
{
    const gui::CRect& r = size();
    if (m_lit) {
        if (background())
            context.drawBitmap(*background(), r, m_litOffset);
        else
            context.fillRect(r, QColor(230, 40, 30));
    } else if (m_fill) {
        // The fill colour shows only while the lamp is unlit, and reaches one pixel further left
        // and up than the control.
        context.fillRect(gui::CRect(r.left - 1, r.top - 1, r.right, r.bottom), m_fillColour);
    } else if (background()) {
        context.drawBitmap(*background(), r, m_unlitOffset);
    } else {
        context.fillRect(r, QColor(60, 20, 20));
    }
}

// ---- bar meter ----

CLevelMeter::CLevelMeter(const gui::CRect& size, gui::BitmapRef on, gui::BitmapRef off, int nbLed,
                         gui::BitmapRef indicator51, gui::BitmapRef indicatorStereo, gui::CFrame* parent,
                         const TMeterLayout& layout, int stereoOffset, std::span<const TScaleEntry> scale,
                         platform::Clock& clock)
    : CVuMeter(size, std::move(on), std::move(off), nbLed, 0), m_clock(clock),
      m_indicator51(std::move(indicator51)), m_indicatorStereo(std::move(indicatorStereo)), m_parent(parent),
      m_layout(layout), m_stereoOffset(stereoOffset), m_scale(scale)
{
    setDecreaseStepValue(0.04f);
    m_lastUpdate = m_clock.NowMs();
    SetChannelCount(2);
}

CLevelMeter::~CLevelMeter() = default;

// Takes the lamps out of the parent frame and forgets the pointers. It must run before new lamps
// are stored, or the old ones would stay in the frame with nothing pointing to them.
void CLevelMeter::removeIndicators()
{
    for (COverIndicator*& i : m_indicators) {
        if (i != nullptr && m_parent != nullptr)
            (void)m_parent->removeView(i);
        i = nullptr;
    }
}

// Lays out the bars and builds new lamps whenever the count changes; fewer than 3 channels means
// stereo, more than 6 is cut to 6. Without a parent frame no lamps are made, and the pointers stay
// null.
void CLevelMeter::SetChannelCount(int count)
{
    const int n = count < 3 ? 2 : std::min(count, 6);
    if (n == m_channels)
        return;
    removeIndicators();
    m_channels = n;
    const gui::CRect& r = size();
    const TMeterLayout& L = m_layout;
    std::array<gui::CRect, 6> indicatorRects{};
    gui::CPoint lit, unlit;
    gui::BitmapRef picture;
    if (n == 2) {
        m_stereo = true;
        const int w = m_indicatorStereo ? m_indicatorStereo->width() : std::max(1, r.width() / 3);
        m_bar[0] = gui::CRect(r.left, r.top, r.left + w, r.bottom);
        m_bar[1] = gui::CRect(r.right - w, r.top, r.right, r.bottom);
        const int y = r.top - 13 + m_stereoOffset;
        for (int c = 0; c < 2; ++c)
            indicatorRects[static_cast<size_t>(c)] = gui::CRect::Sized(m_bar[static_cast<size_t>(c)].left, y, w, L[24]);
        lit = {L[20], L[21]};
        unlit = {L[22], L[23]};
        picture = m_indicatorStereo;
    } else {
        m_stereo = false;
        // Channels 0 to 2 form the first row and 3 to 5 the second, L[16] pixels lower. With
        // kInflatorZonedLayout channel 3 has its bar at x 17, y 21 + 103 = 124, and its lamp at x
        // 17 - 7 = 10, y 14 - 17 + 103 = 100.
        const std::array<int, 6> column{L[17], L[19], L[18], L[18], L[17], L[19]};
        for (int c = 0; c < 6; ++c) {
            const int row = c < 3 ? 0 : L[16];
            const auto i = static_cast<size_t>(c);
            m_bar[i] = gui::CRect::Sized(r.left + column[i], r.top + L[0] + row, 7, L[1]);
            indicatorRects[i] = gui::CRect::Sized(r.left + L[5] + column[i], r.top + L[3] + L[6] + row, 7, L[4]);
        }
        lit = {L[12], L[13]};
        unlit = {L[14], L[15]};
        picture = m_indicator51;
    }
    if (m_parent != nullptr) {
        for (int c = 0; c < n; ++c) {
            auto ind = std::make_unique<COverIndicator>(indicatorRects[static_cast<size_t>(c)], nullptr, 1000 + c, lit,
                                                        unlit, picture, m_clock);
            ind->SetOwner(this);
            m_indicators[static_cast<size_t>(c)] = m_parent->addView(std::move(ind));
        }
    }
    setDirty();
}

// Reads one level per channel, so the array must hold at least the current channel count. The
// exact comparison with 1.0 works because ScalePosition returns that constant from the top
// threshold up.
void CLevelMeter::SetLevels(const float* levels)
{
    for (int c = 0; c < m_channels; ++c) {
        const auto i = static_cast<size_t>(c);
        m_input[i] = ScalePosition(m_scale, levels[i]);
        if (m_indicators[i] != nullptr)
            m_indicators[i]->setValue(m_input[i] == 1.0f ? 1.0f : 0.0f);
    }
    setDirty();
}

// Replaces the bar areas only; the lamps stay where they are, and a later change of channel count
// computes the bars afresh.
void CLevelMeter::SetChannelRects(std::span<const gui::CRect> rects)
{
    for (std::size_t i = 0; i < rects.size() && i < m_bar.size(); ++i)
        m_bar[i] = rects[i];
    setDirty();
}

void CLevelMeter::SetHoldMode(int mode) noexcept
{
    for (COverIndicator* i : m_indicators)
        if (i != nullptr)
            i->SetHoldMode(mode);
}

void CLevelMeter::idle()
{
    for (COverIndicator* i : m_indicators)
        if (i != nullptr)
            i->heldIdle();
}

// Lets a bar rise at once but fall by no more than one step per update, and only when at least 4
// ms have passed since the last fall.
void CLevelMeter::UpdateBarHeights()
{
    const uint64_t now = m_clock.NowMs();
    const bool fall = now - m_lastUpdate >= 4;
    if (fall)
        m_lastUpdate = now;
    for (int c = 0; c < m_channels; ++c) {
        const auto i = static_cast<size_t>(c);
        float candidate = fall ? m_shown[i] - m_decreaseValue : m_shown[i];
        if (candidate < 0.0f)
            candidate = 0.0f;
        // The limited value is written back to the input, so a falling bar goes on falling only
        // when SetLevels brings a new low level.
        if (m_input[i] < candidate)
            m_input[i] = candidate;
        m_shown[i] = m_input[i];
        const int span = m_stereo ? m_bar[i].height() : m_layout[1];
        const int segments = m_stereo ? m_nbLed : m_layout[2];
        if (m_shown[i] > 0.999999855f)
            m_height[i] = span;
        else
            m_height[i] = static_cast<int>(span * static_cast<int>(segments * m_shown[i] + 0.5f) /
                                           static_cast<float>(segments)) + 1;
    }
}

void CLevelMeter::draw(gui::CDrawContext& context)
{
    // A repaint of a meter that is not dirty shows the old heights and does not advance the fall.
    if (isDirty())
        UpdateBarHeights();
    // Straight into the frame's painter: a painter of its own per draw would allocate.
    const gui::CRect& r = size();
    if (m_offBitmap)
        context.drawBitmap(*m_offBitmap, r);
    for (int c = 0; c < m_channels; ++c) {
        const auto i = static_cast<size_t>(c);
        const gui::CRect& bar = m_bar[i];
        int h = std::min(m_height[i], bar.height());
        // Drops the extra pixel and any part segment: 37 becomes 36, and the 1 left by a zero
        // level becomes 0.
        if (!m_stereo)
            h -= h % 4;
        if (h <= 0)
            continue;
        const gui::CRect lit(bar.left, bar.bottom - h, bar.right, bar.bottom);
        // The lit picture is read from the row that matches the top of the lit part, moved by the
        // image offset and never above row 0.
        if (m_onBitmap)
            context.drawBitmap(*m_onBitmap, lit,
                               {bar.left - r.left, std::max(0, bar.top - r.top + bar.height() - h + m_imageOffset)});
        else
            context.fillRect(lit, QColor(80, 220, 90));
    }
}

// ---- dual meter ----

CDualLevelMeter::CDualLevelMeter(gui::CFrame& frame, const gui::CRect& size, gui::BitmapRef bars,
                                 gui::BitmapRef indicator51, gui::BitmapRef indicatorStereo, platform::Clock& clock)
{
    auto lower = std::make_unique<CLevelMeterSplit>(gui::CRect(size.left, size.top + 75, size.right, size.bottom),
                                                    bars, nullptr, 21, indicator51, indicatorStereo, &frame,
                                                    kInflatorSplitLayout, 2, clock);
    // The upper meter gets no parent, so only the lower one has lamps.
    auto upper = std::make_unique<CLevelMeterTop>(gui::CRect(size.left, size.top, size.right, size.top + 60), bars,
                                                  nullptr, 12, indicator51, indicatorStereo, nullptr,
                                                  kInflatorTopLayout, 0, clock);
    upper->setDecreaseStepValue(0.06f);
    upper->setImageOffset(-120);
    m_lower = frame.addView(std::move(lower));
    m_upper = frame.addView(std::move(upper));
    SetChannelCount(2);
}

void CDualLevelMeter::SetChannelCount(int count)
{
    m_channels = count < 3 ? 2 : std::min(count, 6);
    m_lower->SetChannelCount(m_channels);
    m_upper->SetChannelCount(m_channels);
    // A change of count makes new lamps, so the colour has to be set again each time.
    for (int c = 0; c < m_channels; ++c)
        if (COverIndicator* i = m_lower->indicator(c))
            i->SetFillColour(QColor(254, 164, 0));
}

// Splits a level at about one half. 0.25 gives the lower bar 0.5 and the upper none; 0.7 gives
// 0.99 and 0.7 with the lamp in its fill colour. The 0.99 stays under the top threshold of the
// scales, so it does not light the lower lamp.
CDualLevelMeter::TInputs CDualLevelMeter::inputsFor(int channel, float v) const noexcept
{
    if (m_single)
        return {v < 0.49999f ? 2.0f * v : 1.0f, 0.0f, false};
    if (v >= 0.99999f)
        return {0.99f, 1.0f, true};
    // While the upper bar is still 4 or higher, a low level keeps the lower bar full, so the upper
    // one drains first.
    if (v < 0.49999f && m_upper->barHeight(channel) < 4)
        return {2.0f * v, 0.0f, false};
    return {0.99f, v, true};
}

void CDualLevelMeter::SetLevels(const float* levels)
{
    std::array<float, 6> lower{}, upper{};
    for (int c = 0; c < m_channels; ++c) {
        const auto i = static_cast<size_t>(c);
        const TInputs in = inputsFor(c, levels[i]);
        lower[i] = in.lower;
        upper[i] = in.upper;
        if (COverIndicator* ind = m_lower->indicator(c))
            ind->SetFillMode(in.fill);
    }
    m_lower->SetLevels(lower.data());
    m_upper->SetLevels(upper.data());
}

// ---- segment meter ----

CSegmentMeter::CSegmentMeter(const gui::CRect& size, std::array<gui::BitmapRef, 5> bitmaps) noexcept
    : CControl(size, nullptr, 0), m_bitmaps(std::move(bitmaps))
{
    SetChannelCount(2);
}

// Knows just two layouts, so 3 to 5 channels also get the six-channel one. The held values restart
// at zero because the segment count differs.
void CSegmentMeter::SetChannelCount(int count) noexcept
{
    const int n = count < 3 ? 2 : 6;
    if (n == m_channels)
        return;
    m_channels = n;
    if (n == 2) {
        m_segments = 21;
        m_rect[0] = {15, 14, 116, 119};
        m_rect[1] = {148, 14, 249, 119};
    } else {
        m_segments = 17;
        m_rect = {{{11, 9, 62, 93}, {203, 9, 254, 93}, {107, 9, 158, 93}, {34, 110, 231, 126}, {65, 9, 104, 93},
                   {161, 9, 200, 93}}};
    }
    m_held.fill(0.0f);
    m_lit.fill(0);
    m_redraw = true;
    setDirty();
}

// Moves each held value one step towards its level and reports which channels changed their lit
// count. A rise of 0.04 or more is taken at once, a fall goes 0.04 per call, and smaller
// differences are ignored to keep the bar still.
std::array<bool, 6> CSegmentMeter::Step() noexcept
{
    std::array<bool, 6> changed{};
    for (int c = 0; c < m_channels; ++c) {
        const auto i = static_cast<size_t>(c);
        const float v = std::min(m_level[i], 1.0f);
        float& h = m_held[i];
        const float before = h;
        if (v - h <= -0.04f)
            h -= 0.04f;
        else if (v - h >= 0.04f)
            h = v;
        else if (m_level[i] < 0.04f && h != 0.0f)
            h = 0.0f;
        if (h == before)
            continue;
        // The factor 1.2 fills the bar before full level: in stereo 0.5 gives 12.6, so 13
        // segments, and 1.0 gives 25, which litRect cuts to the bar's 21.
        const int lit = static_cast<int>(std::lround(m_segments * 1.2 * h));
        changed[i] = lit != m_lit[i];
        m_lit[i] = lit;
    }
    return changed;
}

// Lit area relative to the control, 5 pixels per segment; empty when nothing is lit.
gui::CRect CSegmentMeter::litRect(int ch) const noexcept
{
    const gui::CRect& r = m_rect[static_cast<size_t>(ch)];
    int length = m_lit[static_cast<size_t>(ch)] * 5;
    if (length <= 0)
        return {};
    if (m_channels == 6) {
        length = std::min(length, 84);
        // Channel 3 lies flat and grows from the middle to both sides: a length of 5 lights x 113
        // to 152, and 84 the whole 34 to 231.
        if (ch == 3)
            return {r.left + 84 - length, r.top, r.right - 84 + length, r.bottom};
    }
    return {r.left, std::max(r.top, r.bottom - length), r.right, r.bottom};
}

void CSegmentMeter::draw(gui::CDrawContext& context)
{
    if (isDirty())
        (void)Step();
    // Straight into the frame's painter: a painter of its own per draw would allocate.
    const gui::CRect& r = size();
    // The areas are relative to the control: shifted they give the place on screen, unshifted the
    // matching spot in the bitmap.
    auto placed = [&r](const gui::CRect& c) {
        return gui::CRect(c.left + r.left, c.top + r.top, c.right + r.left, c.bottom + r.top);
    };
    const bool stereo = m_channels == 2;
    const gui::BitmapRef& off = m_bitmaps[stereo ? 1 : 3];
    const gui::BitmapRef& on = m_bitmaps[stereo ? 2 : 4];
    if (m_bitmaps[0])
        context.drawBitmap(*m_bitmaps[0], r);
    else
        context.fillRect(r, QColor(20, 22, 26));
    for (int c = 0; c < m_channels; ++c) {
        const gui::CRect& cr = m_rect[static_cast<size_t>(c)];
        if (off)
            context.drawBitmap(*off, placed(cr), {cr.left, cr.top});
        else
            context.fillRect(placed(cr), QColor(40, 44, 50));
        const gui::CRect lit = litRect(c);
        if (lit.isEmpty())
            continue;
        if (on)
            context.drawBitmap(*on, placed(lit), {lit.left, lit.top});
        else
            context.fillRect(placed(lit), QColor(250, 190, 40));
    }
    m_redraw = false;
}

} // namespace builtin::editors
