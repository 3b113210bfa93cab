/*
 * Draws a set of bitmap controls and handles their mouse input: stepped, toggle and select
 * buttons, a value display that takes typed numbers, a fader with a soft shadow, a dither menu and
 * a two-part rocker. The controls hold their values on a 0 to 1 scale, and the display maps them
 * to and from readable units through a TDisplayRange. User input changes m_value and then reports
 * it, while setValue takes a value from outside without reporting. The display and the fader
 * compose their layers in an offscreen image kept between draws.
 */
#include "builtin-effects/editors/BuiltinControls.h"

#include "platform/vst/gui/Popups.h"

#include <QPainter>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <locale.h>

namespace builtin::editors {

namespace {

int Truncate(double v) noexcept
{
    return static_cast<int>(v);
}

bool LeftDown(const gui::CControl& c, int32_t buttons) noexcept
{
    return c.getMouseEnabled() && (buttons & gui::kLButton) != 0;
}

} // namespace

void DrawBackgroundUnder(gui::CDrawContext& context, const gui::CBitmap* background, const gui::CRect& rect)
{
    if (background != nullptr)
        context.drawBitmap(*background, rect, {rect.left, rect.top});
}

// ---- buttons ----

CStepButton::CStepButton(const gui::CRect& size, gui::CControlListener* listener, int32_t tag, gui::BitmapRef bitmap,
                         int frameCount) noexcept
    : CControl(size, listener, tag, std::move(bitmap)), m_frameCount(std::max(2, frameCount)),
      m_frameHeight(background() ? background()->height() / std::max(2, frameCount) : size.height()),
      m_step(m_frameCount == 2 ? 1.0f : 1.0f / static_cast<float>(m_frameCount / 2 - 1))
{
}

// The result is always even, as the odd frames are not rest frames. The factor 0.9999 keeps the
// value 1 inside the strip: with 6 frames it gives 2.9997, cut to 2, so frame 4, where a full 3
// would give frame 6, past the end.
int CStepButton::restFrame(float value) const noexcept
{
    return 2 * Truncate(0.9999 * value * m_frameCount / 2);
}

void CStepButton::setValue(float value) noexcept
{
    m_value = value;
    // While the button is held its frame stays put; onMouseUp picks the rest frame for the value
    // held by then.
    if (!m_pressed)
        m_frameIndex = restFrame(value);
    setDirty();
}

void CStepButton::draw(gui::CDrawContext& context)
{
    if (background())
        context.drawBitmap(*background(), size(), {0, frameShown() * m_frameHeight});
}

bool CStepButton::clicked(float& value) const noexcept
{
    value = static_cast<float>(Truncate(0.9999 * value * m_frameCount / 2)) * m_step + m_step;
    if (value > 1.0f)
        value = 0.0f;
    return true;
}

void CStepButton::onMouseDown(gui::CPoint, int32_t buttons)
{
    if (!LeftDown(*this, buttons))
        return;
    // Set before the report, so that a setValue made in answer to it leaves the frame alone until
    // the release.
    m_pressed = true;
    m_tracking = true;
    float v = m_value;
    if (clicked(v)) {
        m_value = v;
        markChanged();
        report();
    }
    setDirty();
}

void CStepButton::onMouseUp(gui::CPoint, int32_t)
{
    if (!m_tracking)
        return;
    m_tracking = false;
    if (momentary())
        m_value = 0.0f; // momentary: the release is not reported
    m_pressed = false;
    m_frameIndex = restFrame(m_value);
    setDirty();
}

bool CToggleButton::clicked(float& value) const noexcept
{
    value = value < 0.5f ? 1.0f : 0.0f;
    return true;
}

// A click turns the button on but not off; when it is already on, false keeps onMouseDown from
// reporting.
bool CSelectButton::clicked(float& value) const noexcept
{
    if (value >= 0.5f)
        return false;
    value = 1.0f;
    return true;
}

void CSelectButton::draw(gui::CDrawContext& context)
{
    if (background())
        context.drawBitmap(*background(), size(), {0, (m_pressed ? 1 : m_frameIndex) * m_frameHeight});
}

// ---- value display ----

TDisplayRange TDisplayRange::Make(float first, float second, int kind) noexcept
{
    // The ends may come in either order: 10 and -10 give low -10, high 10 and inverted true, so
    // MapToDisplay can work on sorted ends and flip the position instead.
    TDisplayRange r;
    r.first = first;
    r.second = second;
    r.low = std::min(first, second);
    r.high = std::max(first, second);
    r.inverted = first > second;
    r.span = r.high - r.low;
    r.kind = kind;
    return r;
}

// Kind 1 is logarithmic, kind 0 a square law that is finest around the middle, and other kinds are
// linear. Kinds 0 and 1 stretch the position by 1 percent about the centre, so the ends are
// reached just before n gets to 0 or 1, and the clamp cuts the excess.
float MapToDisplay(const TDisplayRange& r, float n) noexcept
{
    const double x = r.inverted ? 1.0 - n : n;
    double d;
    if (r.kind == 1) {
        // For 20 to 20000, n = 0.5 gives t = 0 and exponent 0.5, so d is 20 * sqrt(1000), about
        // 632. The logarithm needs a positive high / low, so neither end may be zero.
        const double t = 1.01 * (2.0 * x - 1.0);
        d = r.low * std::exp(0.5 * (1.0 + t) * std::log(static_cast<double>(r.high) / r.low));
    } else if (r.kind == 0) {
        // For -12 to 12, n = 0.75 gives t = 0.505 and d = 12 * 0.255, about 3.06; a linear scale
        // would give 6.
        const double t = 1.01 * (2.0 * x - 1.0);
        const double mid = (static_cast<double>(r.low) + r.high) * 0.5;
        d = t >= 0 ? mid + (r.high - mid) * t * t : mid + (r.low - mid) * t * t;
    } else {
        d = r.low + x * r.span;
    }
    return static_cast<float>(std::clamp(d, static_cast<double>(r.low), static_cast<double>(r.high)));
}

float MapFromDisplay(const TDisplayRange& r, float value) noexcept
{
    const double d = value;
    double n;
    if (r.kind == 1) {
        // 0.990099 is 1 / 1.01 and takes back the stretch of MapToDisplay, so d at the upper end
        // gives n of about 0.995, not 1.
        n = ((2.0 * std::log(d / r.low) / std::log(static_cast<double>(r.high) / r.low) - 1.0) * 0.990099 + 1.0) * 0.5;
    } else if (r.kind == 0) {
        const double mid = (static_cast<double>(r.low) + r.high) * 0.5;
        double t = 0.0;
        // The root's sign tells the side of the middle; the comparisons with mid avoid 0 / 0 when
        // both ends are equal.
        if (d >= mid)
            t = r.high != mid ? std::sqrt((d - mid) / (r.high - mid)) : 0.0;
        else
            t = r.low != mid ? -std::sqrt((d - mid) / (r.low - mid)) : 0.0;
        n = (t / 1.01 + 1.0) * 0.5;
    } else {
        n = r.high != r.low ? (d - r.low) / (static_cast<double>(r.high) - r.low) : 0.0;
    }
    if (!(n < 1.0))
        return 1.0f;
    if (n < 0.0)
        return 0.0f;
    return static_cast<float>(r.inverted ? 1.0 - n : n);
}

// std::from_chars takes neither leading blanks nor a plus sign, so both are skipped by hand. It
// expects a decimal point under any locale, and text after the number is ignored: "+3.5 dB" gives
// 3.5.
std::optional<float> ParseTypedNumber(const std::string& text) noexcept
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    if (at < text.size() && text[at] == '+')
        ++at;
    float v = 0.0f;
    const char* begin = text.data() + at;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), v);
    // from_chars also reads "inf" and "nan", which the finite test keeps out of the range mapping;
    // a number too large for a float fails through ec.
    if (ec != std::errc() || end == begin || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// The format must hold one conversion, for a double; text beyond 63 characters is cut. The C
// numeric locale applies to the calling thread alone and gives the decimal point that
// ParseTypedNumber expects.
std::string FormatNumber(const char* format, double value)
{
    // Made on the first call and kept for the life of the process. If that fails, the text is
    // formatted in the current locale.
    static locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    const locale_t before = c != static_cast<locale_t>(nullptr) ? uselocale(c) : static_cast<locale_t>(nullptr);
    char text[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format, value);
#pragma GCC diagnostic pop
    if (before != static_cast<locale_t>(nullptr))
        uselocale(before);
    return text;
}

CValueDisplay::CValueDisplay(const gui::CRect& size, gui::CControlListener* listener, int32_t tag,
                             gui::BitmapRef background) noexcept
    : CControl(size, listener, tag, std::move(background)), m_editRect(size)
{
}

void CValueDisplay::setValue(float value) noexcept
{
    m_value = value;
    try {
        if (m_raw)
            m_text = m_raw(value);
        else if (m_mapped)
            m_text = m_mapped(MapToDisplay(m_range, value));
        else
            m_text = FormatNumber("%2.2f", value);
    } catch (...) {
        // An exception leaving this noexcept method would end the program, so a failing formatter
        // leaves an empty text instead.
        m_text.clear();
    }
    if (m_text == "100.0")
        m_text = "100";
    else if (m_text == "-0.0")
        m_text = "0.0";
    setDirty();
}

// Text without a number keeps the current value. A number outside the range counts as the nearest
// end: 50 typed for -12 to 12 is taken as 12.
float CValueDisplay::parse(const std::string& text) const noexcept
{
    const std::optional<float> d = ParseTypedNumber(text);
    if (!d)
        return m_value;
    return MapFromDisplay(m_range, std::clamp(*d, m_range.low, m_range.high));
}

void CValueDisplay::SetFromText(const std::string& text)
{
    m_value = parse(text);
    markChanged();
    report();
}

std::string CValueDisplay::FormatValue(float value) const
{
    return FormatNumber(m_format.c_str(), MapToDisplay(m_range, value));
}

void CValueDisplay::editEnded(const std::string& text)
{
    m_editing = false;
    const float before = m_value;
    SetFromText(text);
    if (m_value == before)
        setValue(m_value); // shows the value again in place of what was typed
}

void CValueDisplay::onMouseDown(gui::CPoint where, int32_t buttons)
{
    if (!LeftDown(*this, buttons) || !m_editable || m_editing)
        return;
    const gui::CRect inside(m_editRect.left + 1, m_editRect.top + 1, m_editRect.right, m_editRect.bottom - 1);
    if (!inside.pointInside(where) || frame() == nullptr)
        return;
    // Set before the field opens, so that a second press cannot open another and DrawToOffscreen
    // leaves the text out. The callback holds a bare this pointer and must not run once the
    // control is gone.
    m_editing = true;
    setDirty();
    // The field takes the focus with its text selected, so typing replaces it.
    if (!gui::OpenTextField(*frame(), m_editRect, QString::fromStdString(m_text),
                            [this](const QString& typed) { editEnded(typed.toStdString()); })) {
        m_editing = false;
    }
}

void CValueDisplay::DrawToOffscreen()
{
    const gui::CRect& r = size();
    if (m_buffer.isNull())
        m_buffer = QImage(r.width() + 1, r.height() + 1, QImage::Format_RGB32);
    m_buffer.fill(QColor(64, 64, 64));
    QPainter p(&m_buffer);
    gui::CDrawContext local(p);
    const gui::CRect here(0, 0, r.width(), r.height());
    if (m_editing) {
        local.fillRect(here, QColor(64, 64, 64));
        return;
    }
    if (background())
        local.drawBitmap(*background(), here, {r.left, r.top});
    else if (!getTransparency())
        local.fillRect(gui::CRect(0, 0, r.width() + 2, r.height()), m_backColour);
    if (!m_hidden)
        local.drawString(QString::fromStdString(m_text), here, gui::kCenterText, m_font, m_fontColour);
}

void CValueDisplay::draw(gui::CDrawContext& context)
{
    // The painter on m_buffer is local to DrawToOffscreen, so it has ended before the image is
    // copied to the screen.
    DrawToOffscreen();
    context.painter().drawImage(QPoint(size().left, size().top), m_buffer);
}

// ---- shadow fader ----

CShadowFader::CShadowFader(const gui::CRect& size, gui::CControlListener* listener, int32_t tag,
                           gui::BitmapRef handle, gui::BitmapRef background, gui::BitmapRef shadow) noexcept
    : CSlider(size, listener, tag, size.top, size.bottom - 40, std::move(handle), std::move(background),
              {size.left, size.top}, gui::kBottom | gui::kVertical),
      m_shadow(std::move(shadow))
{
}

int CShadowFader::handleOffset() const noexcept
{
    const float v = 1.0f - std::clamp(m_value, 0.0f, 1.0f);
    return std::max(m_minPos, static_cast<int>(v * static_cast<float>(m_range)) + m_minPos);
}

// Reverses handleOffset after taking off m_grab, the pointer's distance from the handle's top.
// With the same range and m_grab 8, a pointer 33 pixels down gives 1 - 25 / 100 = 0.75.
float CShadowFader::valueAt(int y) const noexcept
{
    const float v = 1.0f - static_cast<float>(y - size().top - m_minPos - m_grab) / static_cast<float>(m_range);
    return std::clamp(v, 0.0f, 1.0f);
}

void CShadowFader::onMouseDown(gui::CPoint where, int32_t buttons)
{
    if (!LeftDown(*this, buttons))
        return;
    // A Control-click is a complete edit of its own. m_tracking stays false, so the moves and
    // release that follow are ignored and endEdit is not called again.
    if ((buttons & gui::kControl) != 0) {
        beginEdit();
        changeValue(getDefaultValue());
        reportIfDirty();
        endEdit();
        return;
    }
    beginEdit();
    m_tracking = true;
    const int top = size().top + handleOffset();
    const bool onHandle = where.v >= top && where.v < top + m_handleHeight;
    // On the handle, the pointer keeps its place and the value does not jump; beside it, the
    // handle's middle goes to the pointer.
    m_grab = onHandle ? where.v - top : m_handleHeight / 2;
    m_lastY = where.v;
    m_fineValue = m_value;
    if (!onHandle && (buttons & gui::kShift) == 0) {
        changeValue(valueAt(where.v));
        reportIfDirty();
    }
}

void CShadowFader::onMouseMove(gui::CPoint where, int32_t buttons)
{
    if (!m_tracking)
        return;
    // Shift moves by the distance since the last event, made finer by m_zoomFactor: with m_range
    // 100 and a factor of 10, 5 pixels up add 0.005.
    if ((buttons & gui::kShift) != 0) {
        m_fineValue -= static_cast<float>(where.v - m_lastY) / (static_cast<float>(m_range) * m_zoomFactor);
        m_fineValue = std::clamp(m_fineValue, 0.0f, 1.0f);
        changeValue(m_fineValue);
    } else {
        changeValue(valueAt(where.v));
        m_fineValue = m_value;
    }
    m_lastY = where.v;
    reportIfDirty();
}

void CShadowFader::onMouseUp(gui::CPoint where, int32_t buttons)
{
    if (!m_tracking)
        return;
    // The release position counts as a last move, and m_tracking must still be set here or
    // onMouseMove would return at once.
    onMouseMove(where, buttons);
    m_tracking = false;
    endEdit();
}

void CShadowFader::draw(gui::CDrawContext& context)
{
    const gui::CRect& r = size();
    // Widened so the shadow may overhang the fader.
    const int w = r.width() + 10, h = r.height() + 4;
    if (m_buffer.isNull())
        m_buffer = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    m_buffer.fill(Qt::transparent);
    QPainter p(&m_buffer);
    gui::CDrawContext local(p);
    const gui::CRect here(0, 0, w, h);
    if (background())
        local.drawBitmap(*background(), here, {r.left, r.top});
    const int y = handleOffset();
    if (m_handleVisible && m_shadow) {
        const gui::CRect shadowRect = gui::CRect::Sized(2, y + 3, m_shadow->width(), m_shadow->height());
        for (QImage& b : m_shadowBuffers)
            if (b.isNull())
                b = QImage(m_shadow->width(), m_shadow->height(), QImage::Format_ARGB32_Premultiplied);
        {
            QPainter sp(&m_shadowBuffers[0]);
            gui::CDrawContext s(sp);
            const gui::CRect all(0, 0, m_shadow->width(), m_shadow->height());
            if (background())
                s.drawBitmap(*background(), all, {r.left + shadowRect.left, r.top + shadowRect.top});
            s.drawBitmap(*m_shadow, all);
        }
        // QImage copies share pixels until one is painted on, so the second buffer keeps the sharp
        // shadow while the passes below change the first.
        m_shadowBuffers[1] = m_shadowBuffers[0];
        // Six passes blend the background back in with falling weight: a soft edge.
        for (int i = 0; i < 6; ++i) {
            // Pass i starts again from the sharp copy in an area i pixels narrower and lower, at
            // alpha 223 - 38 * i, from 223 down to 33. So the right and bottom edges keep the
            // heaviest background and the inside gets the lightest.
            QPainter sp(&m_shadowBuffers[0]);
            gui::CDrawContext s(sp);
            const gui::CRect part(0, 0, m_shadow->width() - i, m_shadow->height() - i);
            sp.drawImage(QPoint(0, 0), m_shadowBuffers[1], QRect(0, 0, part.width(), part.height()));
            if (background())
                s.drawBitmapAlpha(*background(), part, {r.left + shadowRect.left, r.top + shadowRect.top},
                                  223 - 38 * i);
        }
        p.drawImage(QPoint(shadowRect.left, shadowRect.top), m_shadowBuffers[0]);
    }
    if (m_handleVisible && m_handle)
        local.drawBitmap(*m_handle, gui::CRect::Sized(0, y, m_handle->width(), m_handle->height()));
    // This painter is still in scope, so it is ended by hand before its image is drawn.
    p.end();
    context.painter().drawImage(QPoint(r.left, r.top), m_buffer);
}

// ---- dither selector ----

CDitherSelector::CDitherSelector(const gui::CRect& size, gui::CControlListener* listener, int32_t tag,
                                 gui::BitmapRef background) noexcept
    : CControl(size, listener, tag, std::move(background))
{
}

void CDitherSelector::setValue(float value) noexcept
{
    m_index = value >= 0.5f ? 1 : 0;
    m_value = value;
    setDirty();
}

void CDitherSelector::draw(gui::CDrawContext& context)
{
    DrawBackgroundUnder(context, background().get(), size());
}

void CDitherSelector::onMouseDown(gui::CPoint where, int32_t buttons)
{
    if (!LeftDown(*this, buttons) || frame() == nullptr)
        return;
    const int chosen = gui::PopupMenu(*frame(), where, {QStringLiteral("Dither 24 bits"), QStringLiteral("Dither 16 bits")},
                                      m_index);
    // A negative result leaves the value as it was. Choosing the entry already set is still
    // reported.
    if (chosen < 0)
        return;
    m_index = chosen;
    m_value = static_cast<float>(chosen);
    markChanged();
    report();
}

// ---- rocker switch ----

CRockerSwitch::CRockerSwitch(const gui::CRect& size, gui::CControlListener* listener, int32_t tag,
                             gui::BitmapRef first, gui::BitmapRef second, int frameCount, bool vertical) noexcept
    : CControl(size, listener, tag), m_first(std::move(first)), m_second(std::move(second)),
      m_frameCount(std::max(1, frameCount))
{
    // Frames lie one below the other, so a part's height is its bitmap's divided by the frame
    // count. Both parts take the first bitmap's width.
    const int firstW = m_first ? m_first->width() : size.width() / 2;
    const int firstH = m_first ? m_first->height() / m_frameCount : size.height();
    const int secondH = m_second ? m_second->height() / m_frameCount : size.height();
    m_firstRect = gui::CRect::Sized(size.left, size.top, firstW, firstH);
    if (!vertical)
        m_secondRect = gui::CRect(size.right - firstW, size.top, size.right, size.bottom);
    else
        m_secondRect = gui::CRect(size.left, size.bottom - secondH, size.left + firstW, size.bottom);
}

void CRockerSwitch::setValue(float value) noexcept
{
    // Exactly 0.5 selects the first part here, whereas CDitherSelector counts it as its second
    // entry.
    m_state = value > 0.5f ? 1 : 0;
    m_value = value;
    setDirty();
}

// Frame 0 is the part not selected, 1 the selected part while held, and 2 the selected part at
// rest.
int CRockerSwitch::firstFrame() const noexcept
{
    return m_state == 0 ? (m_pressedFirst ? 1 : 2) : 0;
}

int CRockerSwitch::secondFrame() const noexcept
{
    return m_state == 1 ? (m_pressedSecond ? 1 : 2) : 0;
}

void CRockerSwitch::onMouseDown(gui::CPoint where, int32_t buttons)
{
    if (!LeftDown(*this, buttons))
        return;
    m_pressedFirst = m_pressedSecond = false;
    const int before = m_state;
    // The choice is made on the press, not the release. Pressing the selected part only shows it
    // held, and a press outside both parts keeps the state.
    if (m_firstRect.pointInside(where)) {
        m_pressedFirst = true;
        m_state = 0;
    } else if (m_secondRect.pointInside(where)) {
        m_pressedSecond = true;
        m_state = 1;
    }
    if (m_state != before) {
        m_value = static_cast<float>(m_state);
        markChanged();
        report();
    }
    setDirty();
}

void CRockerSwitch::onMouseUp(gui::CPoint, int32_t)
{
    m_pressedFirst = m_pressedSecond = false;
    setDirty();
}

void CRockerSwitch::draw(gui::CDrawContext& context)
{
    if (m_first)
        context.drawBitmap(*m_first, m_firstRect, {0, firstFrame() * m_firstRect.height()});
    // With the parts side by side, m_secondRect has the control's full height, so the frame step
    // comes from the bitmap instead.
    if (m_second)
        context.drawBitmap(*m_second, m_secondRect, {0, secondFrame() * (m_second->height() / m_frameCount)});
}

} // namespace builtin::editors
