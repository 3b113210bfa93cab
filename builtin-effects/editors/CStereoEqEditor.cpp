/*
 * Draws the stereo equaliser's panel and carries values between its controls and the effect.
 * Controls are kept in arrays indexed by parameter number, which is also their tag; value texts
 * add 26 to it. User edits go through controlChanged() to the effect, and effect changes come back
 * through parameterChanged(), onModeChanged() and onBandsChanged(). The last marks bands in the
 * curve view, which turns each band's coefficients into pixel heights that draw() adds up. The
 * curve view needs its sample rate before any curve is computed, because the rate fixes the
 * frequency axis and the cosine tables.
 */
#include "builtin-effects/editors/CStereoEqEditor.h"

#include "builtin-effects/frame/BuiltinMath.h"
#include "builtin-effects/stereo-eq/CStereoEqEffect.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace builtin::editors {

namespace {


// An empty slider rectangle means that the parameter has no fader of its own; parameterOfTag()
// relies on this to reject switches and overshoots.
struct TPlace {
    gui::CRect slider, display;
};
// Fader and value-text places by parameter index (empty for switches and overshoots).
const TPlace kPlaces[18] = {
    {},
    {{24, 272, 50, 407}, {22, 247, 50, 262}},
    {},
    {},
    {{83, 272, 109, 407}, {81, 247, 110, 262}},
    {{159, 272, 184, 407}, {156, 247, 187, 262}},
    {},
    {{121, 272, 147, 441}, {118, 247, 148, 262}},
    {},
    {{219, 272, 244, 407}, {216, 247, 247, 262}},
    {{295, 272, 321, 407}, {297, 247, 318, 262}},
    {{256, 272, 282, 441}, {253, 247, 284, 262}},
    {},
    {},
    {{354, 272, 379, 407}, {351, 247, 382, 262}},
    {{430, 272, 455, 407}, {427, 247, 458, 262}},
    {},
    {{392, 272, 417, 441}, {388, 247, 419, 262}},
};
// Indexed by parameter like kPlaces: 0, then the low band's 2 and 3, the mid band's 8, and the
// high band's 12 and 13. The other entries are left empty.
const gui::CRect kButtons[18] = {{18, 417, 56, 447}, {}, {77, 417, 115, 447}, {153, 417, 191, 447}, {}, {}, {}, {},
                                 {212, 417, 250, 447}, {}, {}, {}, {348, 417, 386, 447}, {424, 417, 462, 447}};

std::string FormatFrequency(float v)
{
    // The switch to kilohertz comes at 999 rather than 1000, so 998 reads "998" while 999 already
    // reads "1.0k" and 1500 reads "1.5k".
    return v < 999.0f ? FormatNumber("%1.0f", v) : FormatNumber("%1.1fk", v * 0.001);
}

// The Q (or, on the shared display, the overshoot) as the band uses it.
std::string FormatQ(float v)
{
    return FormatNumber("%2.1f", TruncateToHalf(v));
}

// A gain from the normalised value of its row, in half decibels.
std::string FormatGain(const TBuiltinParamInfo& row, float v)
{
    // Converts the value itself, so it has to be installed with setRawFormatter(); a plain
    // formatter is used for the texts whose value needs no such step.
    return FormatNumber("%2.1f", RoundToHalf(ConvertParamValue(v, row.minimum, row.maximum, row.scale)));
}

} // namespace

const TEditorDescription kStereoEqEditor{"StereoEq", 128, 481, 465, {20, 6, 455, 23},
                                         "Plugins/BrisholmEQPelk/BrisholmEQPelk.html", 18, 48};

// ---- curve view ----

CEqCurveView::CEqCurveView(const gui::CRect& size, gui::BitmapRef background, CStereoEqEffect& effect) noexcept
    : CControl(size, nullptr, 0, std::move(background)), m_effect(effect)
{
}

void CEqCurveView::applyPendingBands()
{
    // The marks are taken and cleared in one step. Bits 4, 16 and 64 are 1 shifted by 2, 4 and 6;
    // other bits are dropped, so a mask of 127 simply means all three bands.
    const int32_t mask = std::exchange(m_pendingBands, 0);
    if (mask & 4)
        computeBandCurve(m_effect.getLowSection());
    if (mask & 16)
        computeBandCurve(m_effect.getMidSection());
    if (mask & 64)
        computeBandCurve(m_effect.getHighSection());
}

double CEqCurveView::frequency(int x) const noexcept
{
    // A logarithmic axis: equal column steps are equal frequency ratios. With k = 0.25 the top is
    // 20000 Hz, so column 0 is 10 Hz, column 208 about 447 Hz and column 416 exactly the top.
    // computeBandCurve() holds the inverse of this formula, and the two must change together.
    return 10.0 * std::pow(80000.0 * m_k / 10.0, x / 416.0);
}

void CEqCurveView::setSampleRate(int rate)
{
    // m_rate starts at 0, so the first valid rate always gets through and fills the tables.
    if (rate == m_rate || rate <= 0)
        return;
    m_rate = rate;
    m_tier = StereoEqRateTier(rate);
    static constexpr double kScales[] = {0.125, 0.25, 0.5, 1.0};
    m_k = kScales[m_tier];
    // m_k must already hold the new value here, since the callback reads it through frequency().
    // Only the tables are refilled; the band curves keep their old pixels until computeBandCurve()
    // runs for them.
    FillResponseCosines(m_cos1, m_cos2, rate, [this](int x) { return frequency(x); });
    setDirty();
}

// Collects what evaluate() needs for one section: coefficients, response scale, enabled flag and a
// column shift. The shift is 0 except for the low bass case, and callers must apply it themselves
// by reading the response that many columns further right.
CEqCurveView::Design CEqCurveView::designOf(const CEqSection& s) const noexcept
{
    Design d{s.target, s.band == 5 ? 0.03125 : 0.125, s.in, 0};
    const double numerator = s.band == 1 ? 0.3535533905615475 : s.band == 5 ? 0.8 : 1.0;
    // Only the first three coefficients, the numerator, take the factor; the other two are left as
    // the section gives them.
    for (int i = 0; i < 3; ++i)
        d.c[static_cast<size_t>(i)] *= numerator;
    if (m_k >= 0.5 && s.band == 1 && !s.mode && s.frequency <= 70.0) {
        // A low bass band is designed at a lower rate, where its shape is accurate, and moved.
        const bool quarter = m_rate > 100000;
        // Coefficients made for a quarter of the rate but evaluated with the full-rate cosines
        // show the band four times too high in frequency. On the k = 1 axis a factor of four is
        // 416 · ln 4 / ln 8000, about 64 columns, which is the shift that brings it back.
        std::array<double, 5> c{};
        d.in = s.getCoefficients(m_rate * (quarter ? 0.25 : 0.5), c.data());
        // getCoefficients() has filled a fresh array, so the band 1 numerator factor has to be
        // applied again.
        for (int i = 0; i < 3; ++i)
            c[static_cast<size_t>(i)] *= 0.3535533905615475;
        d.c = c;
        d.shift = m_rate >= 100000 ? 64 : 36;
    }
    return d;
}

double CEqCurveView::evaluate(const Design& d, int x) const noexcept
{
    // A zero leading coefficient has no usable response. It is given -200 dB, which is 560 pixels
    // down and so far below the visible rows.
    if (d.c[0] == 0.0)
        return -200.0;
    const auto [p, q] = CSectionResponse(d.c.data(), d.scale).At(m_cos1[static_cast<size_t>(x)],
                                                                 m_cos2[static_cast<size_t>(x)]);
    // A response of exactly zero stays finite.
    return 10.0 * std::log10(std::max(p, 1e-20) / std::max(q, 1e-20));
}

// Follows the same shift rule as computeBandCurve(), where the last columns have no source and
// keep their unshifted values. With a shift of 64, column 352 reads column 416, while column 353
// reads itself.
double CEqCurveView::bandDb(const CEqSection& section, int x) const noexcept
{
    const Design d = designOf(section);
    const int at = std::min(kColumns - 1, x + d.shift);
    return evaluate(d, d.shift != 0 && x + d.shift < kColumns ? at : x);
}

void CEqCurveView::computeBandCurve(const CEqSection& section)
{
    const int slot = section.band;
    if (slot < 0 || slot >= 7)
        return;
    const Design d = designOf(section);
    auto& curve = m_curves[static_cast<size_t>(slot)];
    m_enabled[static_cast<size_t>(slot)] = d.in;
    // 2.8 pixels per dB, truncated toward zero: +12 dB gives 33 and -6 dB gives -16. Positive
    // values mean upward; draw() subtracts them from row 69.
    for (int x = 0; x < kColumns; ++x)
        curve[static_cast<size_t>(x)] = static_cast<int>(std::trunc(2.8 * evaluate(d, x)));
    // Copying in place is sound only in ascending order, because each source column lies to the
    // right of the one being written and has not been overwritten yet.
    if (d.shift > 0)
        for (int x = 0; x + d.shift < kColumns; ++x)
            curve[static_cast<size_t>(x)] = curve[static_cast<size_t>(x + d.shift)];
    const auto [lo, hi] = std::minmax_element(curve.begin(), curve.end());
    m_min = *lo;
    m_max = *hi;
    // A narrow bell can peak between two columns and look too low, so the column of its centre
    // frequency is raised to the height its gain calls for. Outer bands in shelf mode are left
    // out, having no peak there. With k = 0.25, 1000 Hz falls in column 252; a gain of 12 gives 33
    // pixels.
    if (!section.mode || slot == 3) {
        const int x = static_cast<int>(std::trunc(std::log(section.frequency / 10.0) / std::log(80000.0 * m_k / 10.0) * 416.0));
        if (x >= 0 && x < kColumns) {
            const int peak = static_cast<int>(std::trunc(section.gain * 0.05 * 39.5 * 1.4));
            if (std::abs(peak) > std::abs(curve[static_cast<size_t>(x)]))
                curve[static_cast<size_t>(x)] = peak;
        }
    }
    setDirty();
}

// The bands' dB values add up because their responses multiply. The sum is made from truncated
// pixels, so it can differ by a few pixels from the exact total: 33 and -16 give 17, drawn on row
// 52.
std::array<int, CEqCurveView::kColumns> CEqCurveView::sum() const noexcept
{
    std::array<int, kColumns> out{};
    for (int slot = 0; slot < 7; ++slot)
        if (m_enabled[static_cast<size_t>(slot)])
            for (int x = 0; x < kColumns; ++x)
                out[static_cast<size_t>(x)] += m_curves[static_cast<size_t>(slot)][static_cast<size_t>(x)];
    return out;
}

int CEqCurveView::enabledCount() const noexcept
{
    return static_cast<int>(std::count(m_enabled.begin(), m_enabled.end(), true));
}

void CEqCurveView::draw(gui::CDrawContext& context)
{
    const gui::CRect& r = size();
    if (m_surface.isNull())
        m_surface = QImage(r.width(), r.height(), QImage::Format_RGB32);
    m_surface.fill(QColor(16, 18, 22));
    QPainter p(&m_surface);
    // The background holds one 140-row frame per rate tier, each matching that tier's frequency
    // axis.
    if (background())
        p.drawImage(QPoint(0, 0), background()->image(), QRect(0, m_tier * 140, r.width(), 140));
    const std::array<int, kColumns> total = sum();
    p.setPen(QColor(255, 255, 0));
    int lastY = 69 - total[0];
    for (int x = 0; x < kColumns; ++x) {
        const int y = 69 - total[static_cast<size_t>(x)];
        p.drawLine(x - 1, lastY, x, y);
        lastY = y;
    }
    // With a single band enabled the sum is that band's curve, so separate curves appear only from
    // two upward. They are dotted on every second column to keep the sum line readable.
    if (enabledCount() >= 2) {
        static const QColor kSlotColours[7] = {{128, 128, 128}, {0, 0, 192},    {0, 128, 0},     {198, 16, 16},
                                               {211, 140, 29},  {255, 255, 0},  {235, 235, 231}};
        for (int slot = 0; slot < 7; ++slot) {
            if (!m_enabled[static_cast<size_t>(slot)])
                continue;
            p.setPen(kSlotColours[slot]);
            for (int x = 1; x < kColumns; x += 2)
                p.drawPoint(x, 69 - m_curves[static_cast<size_t>(slot)][static_cast<size_t>(x)]);
        }
    }
    // Painting on the image must end before the image serves as a source for another painter.
    p.end();
    context.painter().drawImage(QPoint(r.left, r.top), m_surface);
}

// ---- strips and lamp ----

CEqScaleStrip::CEqScaleStrip(const gui::CRect& size, int32_t tag, gui::BitmapRef bitmap) noexcept
    : CControl(size, nullptr, tag, std::move(bitmap))
{
}

void CEqScaleStrip::draw(gui::CDrawContext& context)
{
    // The strip's height is the frame height: at 9 rows, tier 2 is read from row 18.
    if (background())
        context.drawBitmap(*background(), size(), {0, m_tier * size().height()});
}

CEqClipLamp::CEqClipLamp(const gui::CRect& size, int32_t tag, gui::BitmapRef bitmap) noexcept
    : CControl(size, nullptr, tag, std::move(bitmap))
{
}

void CEqClipLamp::draw(gui::CDrawContext& context)
{
    if (background())
        context.drawBitmap(*background(), size(), {0, isOn() ? size().height() : 0});
    else
        context.fillRect(size(), isOn() ? QColor(240, 40, 30) : QColor(60, 20, 20));
}

// ---- editor ----

CStereoEqEditor::CStereoEqEditor(CStereoEqEffect& effect, platform::Clock& clock)
    : CBuiltinEditor(effect, kStereoEqEditor, clock), m_eq(effect)
{
}

bool CStereoEqEditor::shelf(int band) const noexcept
{
    // Asks the effect rather than the button, so the answer follows the effect's state even before
    // the button has been updated.
    return m_effect.getParameter(band) > 0.5f;
}

// In shelf mode 5 becomes 6 and 15 becomes 16; any other index comes back unchanged.
int32_t CStereoEqEditor::standsFor(int32_t index) const noexcept
{
    if ((index == 5 && shelf(3)) || (index == 15 && shelf(13)))
        return index + 1;
    return index;
}

int32_t CStereoEqEditor::parameterOfTag(int32_t tag) const
{
    // Only fader tags map to a parameter here. Switches, overshoots and the value texts' tags from
    // 27 up give -1.
    if (tag >= 1 && tag <= 17 && !kPlaces[tag].slider.isEmpty())
        return standsFor(tag);
    return -1;
}

// Creates the fader and value text of one parameter. With tableDefault the fader's default is the
// one in the parameter table; otherwise it is the value the effect has at the moment the editor is
// built.
void CStereoEqEditor::addFader(int index, bool tableDefault)
{
    const auto i = static_cast<size_t>(index);
    const TBuiltinParamInfo* row = m_effect.parameterInfo(index);
    const float value = m_effect.getParameter(index);
    auto fader = std::make_unique<CShadowFader>(kPlaces[i].slider, this, index, bitmap(134), backgroundBitmap(), nullptr);
    fader->setDefaultValue(tableDefault && row != nullptr ? row->def : value);
    fader->setValue(value);
    m_controls[i] = add(std::move(fader));

    auto text = std::make_unique<CValueDisplay>(kPlaces[i].display, this, 26 + index, backgroundBitmap());
    text->setFontColor(QColor(255, 255, 255));
    text->SetHighlightColour(QColor(255, 255, 0));
    text->SetEditable(true);
    if (row != nullptr)
        text->SetRange(row->minimum, row->maximum, row->scale);
    // Captured by value, so the formatter does not depend on the row pointer, and a missing row
    // becomes a default one.
    const TBuiltinParamInfo info = row != nullptr ? *row : TBuiltinParamInfo{};
    if (index == 1)
        text->setFormatter([](float d) { return FormatNumber("%2.1f", d); });
    else if (index == 4 || index == 9 || index == 14)
        text->setFormatter(FormatFrequency);
    else if (index == 5 || index == 10 || index == 15)
        text->setFormatter(FormatQ);
    else
        text->setRawFormatter([info](float v) { return FormatGain(info, v); });
    text->setValue(value);
    m_displays[i] = add(std::move(text));
}

// Walks the parameter numbers from the band's first: switch, mode, frequency, Q, overshoot, gain,
// as in 2 to 7 or 12 to 17. The mid band, starting at 8, has neither mode nor overshoot and ends
// at 11.
void CStereoEqEditor::createBandControls(int first, gui::BitmapRef modeBitmap)
{
    int index = first;
    auto button = [&](int at, const gui::BitmapRef& b) {
        const TBuiltinParamInfo* row = m_effect.parameterInfo(at);
        auto control = std::make_unique<CToggleButton>(kButtons[static_cast<size_t>(at)], this, at, b, 4);
        control->setDefaultValue(row != nullptr ? row->def : 0.0f);
        control->setValue(m_effect.getParameter(at));
        m_controls[static_cast<size_t>(at)] = add(std::move(control));
    };
    button(index++, bitmap(130));
    // An outer band without a mode bitmap still skips the mode's number, so the faders that follow
    // keep their right parameters.
    if (modeBitmap)
        button(index++, modeBitmap);
    else if (first != 8)
        ++index;
    addFader(index++, true);  // Freq
    addFader(index, false);   // Q
    if (first != 8) {
        // The overshoot shares the Q fader and text.
        m_controls[static_cast<size_t>(index + 1)] = m_controls[static_cast<size_t>(index)];
        m_displays[static_cast<size_t>(index + 1)] = m_displays[static_cast<size_t>(index)];
        index += 2;
    } else {
        ++index;
    }
    addFader(index, false);   // Gain
}

void CStereoEqEditor::buildControls()
{
    for (int id : {134})
        if (gui::BitmapRef b = bitmap(id))
            b->setTransparentColor(QColor(255, 66, 66));
    m_view = m_frame->addView(std::make_unique<CEqCurveView>(gui::CRect(32, 45, 449, 185), bitmap(129), m_eq));
    m_view->setSampleRate(static_cast<int>(m_effect.getSampleRate()));
    m_strips[0] = m_frame->addView(std::make_unique<CEqScaleStrip>(gui::CRect(20, 33, 458, 42), 0, bitmap(133)));
    m_strips[1] = m_frame->addView(std::make_unique<CEqScaleStrip>(gui::CRect(20, 187, 458, 196), 47, bitmap(133)));
    for (CEqScaleStrip* s : m_strips)
        s->setSampleRate(m_effect.getSampleRate());
    m_lamp = m_frame->addView(std::make_unique<CEqClipLamp>(gui::CRect(22, 208, 52, 220), 45, bitmap(136)));
    // The lamp starts lit, and the time is noted so that everyIdle() can put it out once the hold
    // time has passed.
    m_lamp->setValue(1.0f);
    m_lastClip = m_clock.NowMs();
    auto in = std::make_unique<CStepButton>(kButtons[0], this, 0, bitmap(135), 4);
    in->setDefaultValue(1.0f);
    in->setValue(m_effect.getParameter(0));
    m_controls[0] = add(std::move(in));
    addFader(1, false);
    createBandControls(2, bitmap(131));
    createBandControls(8, nullptr);
    createBandControls(12, bitmap(132));
    // Runs after the bands are built, because onModeChanged() needs the shared fader and text. It
    // passes the overshoot (6 or 16) in shelf mode, else the Q (5 or 15).
    for (int band : {3, 13})
        onModeChanged(band, shelf(band), m_effect.getParameter(shelf(band) ? band + 3 : band + 2));
    // Computes all three curves for the first time; the view already has its sample rate by now.
    onBandsChanged(127);
}

// The pointers do not own their controls. Clearing them lets callbacks that arrive while no
// controls exist return early through their null checks.
void CStereoEqEditor::forgetControls()
{
    m_view = nullptr;
    m_strips.fill(nullptr);
    m_lamp = nullptr;
    m_controls.fill(nullptr);
    m_displays.fill(nullptr);
}

void CStereoEqEditor::onModeChanged(int32_t index, bool mode, float value)
{
    if (index != 3 && index != 13)
        return;
    const auto shared = static_cast<size_t>(index + 2);
    auto* fader = dynamic_cast<CShadowFader*>(m_controls[shared]);
    CValueDisplay* text = m_displays[shared];
    if (fader == nullptr || text == nullptr)
        return;
    // In shelf mode the fader is locked and its handle hidden, leaving the value text as the way
    // to edit the overshoot.
    fader->setMouseEnabled(!mode);
    fader->setHandleVisible(!mode);
    // The range has to be changed before the value is set, so that the text shows the new value on
    // the scale it belongs to.
    if (mode)
        text->SetRange(0.0f, 40.0f, 2);
    else
        text->SetRange(5.0f, 0.5f, 2);
    fader->setDirty();
    fader->setValue(value);
    text->setValue(value);
}

void CStereoEqEditor::onBandsChanged(int32_t mask)
{
    if (m_view == nullptr)
        return;
    m_view->markBands(mask);
    m_view->applyPendingBands();
    m_view->setDirty();
}

void CStereoEqEditor::onSampleRateChanged()
{
    if (m_view != nullptr) {
        m_view->setSampleRate(static_cast<int>(m_effect.getSampleRate()));
        m_view->setDirty();
    }
    for (CEqScaleStrip* s : m_strips)
        if (s != nullptr)
            s->setSampleRate(m_effect.getSampleRate());
}

void CStereoEqEditor::parameterChanged(int32_t index, float value)
{
    if (index < 0 || index > 17)
        return;
    const auto i = static_cast<size_t>(index);
    const bool ready = m_effect.isReady();
    if (index == 0) {
        if (m_controls[0] != nullptr)
            m_controls[0]->setValue(value);
    } else if (index == 5 || index == 15 || index == 6 || index == 16) {
        const bool overshoot = index == 6 || index == 16;
        const int band = overshoot ? index - 3 : index - 2;
        // Q and overshoot share one fader and text, so a change is shown only if it belongs to the
        // current mode. With parameter 3 off, a change of 6 is ignored here, and onModeChanged()
        // supplies its value when the mode switches.
        if (shelf(band) == overshoot) {
            const auto shared = static_cast<size_t>(band + 2);
            if (m_displays[shared] != nullptr)
                m_displays[shared]->setValue(value);
            if (m_controls[shared] != nullptr) {
                m_controls[shared]->setValue(value);
                m_controls[shared]->setDirty();
            }
        }
    } else {
        if (m_controls[i] != nullptr)
            m_controls[i]->setValue(value);
        if (m_displays[i] != nullptr)
            m_displays[i]->setValue(value);
        // Parameter 1 needs no marking here because everyIdle() redraws its fader on each pass.
        if (ready && index >= 2) {
            if (m_controls[i] != nullptr)
                m_controls[i]->setDirty();
            if (m_view != nullptr)
                m_view->setDirty();
        }
    }
    if (ready)
        postUpdate();
}

void CStereoEqEditor::controlChanged(gui::CControl& control)
{
    const int32_t tag = control.getTag();
    if (tag == 0) {
        automate(0, control.getValue());
    } else if (tag >= 1 && tag <= 17) {
        const TBuiltinParamInfo* row = m_effect.parameterInfo(tag);
        if (row != nullptr && row->isSwitch != 0)
            automateSwitch(tag, control.getValue());
        else
            automate(standsFor(tag), control.getValue());
    } else if (tag >= 27 && tag <= 43) {
        // Subtracting 26 turns a text's tag back into its parameter: tag 31 is 5, which becomes 6
        // while the low band is a shelf.
        automate(standsFor(tag - 26), control.getValue());
    } else {
        return;
    }
    control.setDirty();
}

void CStereoEqEditor::everyIdle(uint64_t now)
{
    if (m_controls[1] != nullptr)
        m_controls[1]->setDirty();
    if (m_lamp == nullptr)
        return;
    const uint32_t hold = m_lamp->holdTime();
    const double peak = m_eq.readPeak();
    // With a hold time, each peak of 0.999 or more relights the lamp and restarts the hold, and it
    // goes out once that time passes without another. With a hold of 0 the lamp needs a full 1.0
    // and stays lit, as nothing here puts it out.
    if (hold > 0) {
        if (peak >= 0.999) {
            m_lamp->setValue(1.0f);
            m_lastClip = now;
        } else if (m_lamp->isOn() && now - m_lastClip >= hold) {
            m_lamp->setValue(0.0f);
        }
    } else if (std::trunc(peak) >= 1.0) {
        m_lamp->setValue(1.0f);
    }
}

} // namespace builtin::editors
