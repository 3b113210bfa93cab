/*
 * Turns the equaliser's filter records into dB curves on a logarithmic frequency grid, draws them
 * with their total, and turns mouse drags on the handles into reports to the listener.
 * MarkCurvesDirty collects bits, UpdateCurves reads the marked records from the source and stores
 * their curves, and draw sums and paints what is stored. The graph keeps pointers to those
 * records, so they must stay alive while it draws or handles the mouse. SetSampleRate rebuilds the
 * grid only; stored curves belong to the old grid until they are marked and updated again. A level
 * meter and a title strip with a menu complete the set.
 */
#include "builtin-effects/editors/CEqResponseGraph.h"

#include "builtin-effects/editors/CBuiltinEditor.h"
#include "builtin-effects/editors/EqResponse.h"
#include "platform/vst/gui/Popups.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace builtin::editors {

namespace {

constexpr double kLowest = 20.0;
// Below this a response counts as silence: the log stays finite.
constexpr double kFloor = 1e-20;
constexpr double kLowBandNumerator = 0.35355339;

// Indexed by curve number, for a curve's points and its handle alike: low-cut first, then bands 1
// to 5, then high-cut.
const QColor kCurveColours[CEqResponseGraph::kCurves] = {
    {0, 255, 255}, {124, 160, 255}, {0, 255, 0}, {255, 0, 0}, {255, 192, 0}, {255, 255, 0}, {253, 253, 177}};
const QColor kTotalInside(128, 128, 192);
const QColor kTotalOutside(255, 255, 0);
// PixelRow gives these rows for +25 dB and -25 dB: 25 x 2.990 is 74.75, so 75 rows either side of
// row 90.
constexpr int kPlotTop = 15;
constexpr int kPlotBottom = 165;

// The factor the graph gives a band's numerator (the band's output scaling).
double BandNumerator(int band) noexcept
{
    // UpdateBandCurve turns away numbers outside 1 to 5, so the default serves bands 1 and 2.
    switch (band) {
    case 5: return 0.8;
    case 4: return 1.25;
    case 3: return 1.0;
    default: return kLowBandNumerator;
    }
}

} // namespace

// ---- response graph ----

CEqResponseGraph::CEqResponseGraph(const gui::CRect& size, gui::CControlListener* listener, int32_t tag,
                                   gui::BitmapRef background, int sampleRate, IEqCurveSource* source)
    : CControl(size, listener, tag, std::move(background)), m_source(source)
{
    SetSampleRate(sampleRate);
}

// Picks one of four rate classes, which sets the grid's top frequency and the background strip
// that draw uses. An unchanged or non-positive rate leaves the grid as it is.
void CEqResponseGraph::SetSampleRate(int rate)
{
    if (rate == m_rate || rate <= 0)
        return;
    m_rate = rate;
    static constexpr double kFactors[] = {0.125, 0.25, 0.5, 1.0};
    m_class = StereoEqRateTier(rate);
    m_factor = kFactors[m_class];
    // 10, 20, 40 or 80 kHz for classes 0 to 3. It has to be set before the cosines are filled,
    // since gridFrequency reads it.
    m_top = 80000.0 * m_factor;
    m_logLow = std::log10(kLowest);
    m_logSpan = std::log10(m_top) - m_logLow;
    FillResponseCosines(m_cos1, m_cos2, rate, [this](int j) { return gridFrequency(j); });
    setDirty();
}

// Equal steps of j are equal frequency ratios: with a 20 kHz top, point 0 is 20 Hz, 170 about 632
// Hz and 340 is 20 kHz.
double CEqResponseGraph::gridFrequency(int j) const noexcept
{
    return kLowest * std::pow(m_top / kLowest, j / 340.0);
}

// Inverse of gridFrequency. The 1e-3 floor keeps the logarithm finite for a zero frequency. With a
// 20 kHz top, 1000 Hz gives 340 x 1.699 / 3 = 192.6, so point 193.
int CEqResponseGraph::gridPointOf(double frequency) const noexcept
{
    return static_cast<int>(std::lround(340.0 * (std::log10(std::max(frequency, 1e-3)) - m_logLow) / m_logSpan));
}

int CEqResponseGraph::PixelRow(double db) noexcept
{
    // Clamped far outside the picture so that any finite value converts safely.
    const double rows = std::clamp(db * kPixelsPerDb, -1.0e6, 1.0e6);
    // Row 90 is 0 dB and rows grow downwards: +10 dB lands on row 60, -10 dB on row 120.
    return 90 - static_cast<int>(std::lround(rows));
}

void CEqResponseGraph::MarkCurvesDirty(int32_t bits) noexcept
{
    // Marks add up until UpdateCurves runs. Bit order is not curve order: 0x02 is high-cut, which
    // is curve 6.
    m_pending = static_cast<int32_t>(m_pending | (bits & 0x7f));
    setDirty();
}

// Multiplies one section's power response into product at each grid point, so callers start from
// 1.0 and can chain sections.
void CEqResponseGraph::evaluate(const TSection& s, double divisor, std::array<double, kPoints>& product) const noexcept
{
    // A zero b0 silences the whole chain: the product drops to zero, which storeCurve turns into
    // -200 dB.
    if (s.b0 == 0.0) {
        product.fill(0.0);
        return;
    }
    const double c[5] = {s.b0, s.b1, s.b2, s.c1, s.c2};
    const CSectionResponse response(c, divisor);
    for (std::size_t j = 0; j < static_cast<std::size_t>(kPoints); ++j) {
        const auto [n, d] = response.At(m_cos1[j], m_cos2[j]);
        product[j] *= std::max(n, 0.0) / std::max(d, kFloor);
    }
}

void CEqResponseGraph::storeCurve(int curve, const std::array<double, kPoints>& ratio, int shift) noexcept
{
    auto& values = m_values[static_cast<size_t>(curve)];
    for (std::size_t j = 0; j < static_cast<std::size_t>(kPoints); ++j)
        values[j] = static_cast<float>(10.0 * std::log10(std::max(ratio[j], kFloor)));
    // Copying in place works because each source point lies ahead of its target and is not yet
    // overwritten. The last points, as many as the shift, have no source and keep their own
    // values.
    if (shift > 0)
        for (int j = 0; j + shift < kPoints; ++j)
            values[static_cast<size_t>(j)] = values[static_cast<size_t>(j + shift)];
    setDirty();
}

// Recomputes one band's curve and keeps a pointer to its record, which placeHandles and the drag
// code read later. A disabled band's curve is stored too, but stays out of the sum.
void CEqResponseGraph::UpdateBandCurve(const CEqSection& band)
{
    const int curve = band.band;
    if (curve < 1 || curve > 5)
        return;
    m_bands[static_cast<size_t>(curve)] = &band;
    bool enabled = band.in;
    const double k = BandNumerator(curve);
    TSection s{band.target[0] * k, band.target[1] * k, band.target[2] * k, band.target[3], band.target[4]};
    int shift = 0;
    if ((curve == 1 || curve == 2) && m_factor >= 0.5 && band.frequency <= 70.0 && !band.mode) {
        // A low band is designed at a lower rate, where its shape is exact, and moved
        // down by the grid points that span the rate's ratio.
        const double ratio = m_rate > 100000 ? 0.25 : 0.5;
        double c[5] = {};
        // These coefficients belong to the lower rate while evaluate uses the cosines of the real
        // one, so the shape comes out too high by 1 / ratio until it is shifted.
        enabled = band.getCoefficients(m_rate * ratio, c);
        s = {c[0] * kLowBandNumerator, c[1] * kLowBandNumerator, c[2] * kLowBandNumerator, c[3], c[4]};
        // With m_factor 0.5 the span is log10(2000) = 3.301, so a ratio of 0.5 gives 340 x 0.301 /
        // 3.301, or 31 points.
        shift = static_cast<int>(std::lround(340.0 * std::log10(1.0 / ratio) / m_logSpan));
    }
    m_enabled[static_cast<size_t>(curve)] = enabled;
    std::array<double, kPoints> ratio;
    ratio.fill(1.0);
    evaluate(s, curve == 5 ? 0.03125 : 0.125, ratio);
    storeCurve(curve, ratio, shift);
}

// Chains the filter's three sections into one curve. Kind 1 goes to curve 6, any other kind to
// curve 0.
void CEqResponseGraph::UpdateFilterCurve(const CEqCutFilter& filter)
{
    const int curve = filter.kind == 1 ? 6 : 0;
    m_filters[static_cast<size_t>(curve)] = &filter;
    m_enabled[static_cast<size_t>(curve)] = filter.on;
    static constexpr double kDivisors[2][3] = {{0.125, 0.5, 0.5}, {0.5, 0.5, 0.5}};
    std::array<double, kPoints> ratio;
    ratio.fill(1.0);
    for (int i = 0; i < 3; ++i) {
        const auto& c = filter.target[static_cast<size_t>(i)];
        evaluate({c[0], c[1], c[2], c[3], c[4]}, kDivisors[curve == 6 ? 1 : 0][i], ratio);
    }
    storeCurve(curve, ratio, 0);
}

void CEqResponseGraph::UpdateCurves()
{
    // Without a source the marks stay pending.
    const int32_t bits = m_pending;
    if (bits == 0 || m_source == nullptr)
        return;
    m_pending = 0;
    if (bits & 0x01)
        UpdateFilterCurve(m_source->lowCutRecord());
    if (bits & 0x02)
        UpdateFilterCurve(m_source->highCutRecord());
    for (int band = 1; band <= 5; ++band)
        if (bits & (0x04 << (band - 1)))
            UpdateBandCurve(m_source->bandRecord(band));
}

int CEqResponseGraph::enabledCount() const noexcept
{
    return static_cast<int>(std::count(m_enabled.begin(), m_enabled.end(), true));
}

void CEqResponseGraph::computeSum() noexcept
{
    // Adding dB values multiplies the responses, as for filters in series. Disabled curves count
    // as 0 dB, so with none enabled the total is flat.
    m_sum.fill(0.0f);
    for (int c = 0; c < kCurves; ++c)
        if (m_enabled[static_cast<size_t>(c)])
            for (std::size_t j = 0; j < static_cast<std::size_t>(kPoints); ++j)
                m_sum[j] += m_values[static_cast<size_t>(c)][j];
}

// Bands sit at their record's frequency and gain; the cut filters get the fixed row 99, nine below
// the 0 dB row. A curve without a record keeps its previous place.
void CEqResponseGraph::placeHandles() noexcept
{
    for (int c = 0; c < kCurves; ++c) {
        const auto i = static_cast<size_t>(c);
        double frequency = 0.0;
        int y = 99;
        if (c == 0 || c == 6) {
            if (m_filters[i] == nullptr)
                continue;
            frequency = m_filters[i]->frequency;
        } else {
            if (m_bands[i] == nullptr)
                continue;
            frequency = m_bands[i]->frequency;
            y = PixelRow(m_bands[i]->gain);
        }
        const int x = gridPointOf(frequency) + 14;
        m_centres[i] = {x, y};
        m_squares[i] = gui::CRect(x - 3, y - 3, x + 3, y + 3);
    }
}

void CEqResponseGraph::draw(gui::CDrawContext& context)
{
    // A nested call returns at once, since the surface already has a painter on it.
    if (m_drawing)
        return;
    m_drawing = true;
    const gui::CRect& r = size();
    if (m_surface.isNull())
        m_surface = QImage(std::max(1, r.width()), std::max(1, r.height()), QImage::Format_RGB32);
    QPainter p(&m_surface);
    // The background picture stacks one strip per rate class, each as high as the control.
    if (background())
        p.drawImage(QPoint(0, 0), background()->image(), QRect(0, m_class * r.height(), r.width(), r.height()));
    else
        p.fillRect(QRect(0, 0, r.width(), r.height()), QColor(16, 18, 22));
    computeSum();
    // A single enabled curve is already traced by the total, so separate points start at two
    // curves.
    const bool points = enabledCount() >= 2;
    const QRect plot(0, kPlotTop, r.width(), kPlotBottom - kPlotTop + 1);
    const QRect above(0, 0, r.width(), kPlotTop);
    const QRect below(0, kPlotBottom + 1, r.width(), r.height() - kPlotBottom - 1);
    int lastY = PixelRow(m_sum[0]);
    for (int j = 1; j < kPoints; ++j) {
        const int x = 14 + j;
        if (points && j % 2 == 0) {
            for (int c = 0; c < kCurves; ++c) {
                if (!m_enabled[static_cast<size_t>(c)])
                    continue;
                const int y = PixelRow(m_values[static_cast<size_t>(c)][static_cast<size_t>(j)]);
                if (y != 90 && y < 166 && y >= 0) {
                    p.setPen(kCurveColours[c]);
                    p.drawPoint(x, y);
                }
            }
        }
        const int y = PixelRow(m_sum[static_cast<size_t>(j)]);
        // Lines far outside the picture are drawn to its edge.
        const int y0 = std::clamp(lastY, -2, r.height() + 2), y1 = std::clamp(y, -2, r.height() + 2);
        // A segment that leaves the plot is drawn once under each clip, so its colour changes
        // exactly at the plot's edge.
        const bool inside = y0 >= kPlotTop && y0 <= kPlotBottom && y1 >= kPlotTop && y1 <= kPlotBottom;
        p.setPen(kTotalInside);
        p.setClipRect(plot);
        p.drawLine(x - 1, y0, x, y1);
        if (!inside) {
            p.setPen(kTotalOutside);
            p.setClipRect(above);
            p.drawLine(x - 1, y0, x, y1);
            p.setClipRect(below);
            p.drawLine(x - 1, y0, x, y1);
        }
        // The next pass may draw curve points above the plot, which a leftover clip would hide.
        p.setClipping(false);
        lastY = y;
    }
    placeHandles();
    for (int c = 0; c < kCurves; ++c) {
        const auto i = static_cast<size_t>(c);
        if (!m_enabled[i] || (m_bands[i] == nullptr && m_filters[i] == nullptr))
            continue;
        const gui::CRect& s = m_squares[i];
        p.fillRect(QRect(s.left, s.top, s.width(), s.height()), kCurveColours[c]);
    }
    p.end();
    context.painter().drawImage(QPoint(r.left, r.top), m_surface);
    m_drawing = false;
}

void CEqResponseGraph::onMouseDown(gui::CPoint where, int32_t buttons)
{
    if (!getMouseEnabled() || (buttons & gui::kLButton) == 0)
        return;
    placeHandles();
    const gui::CPoint at = local(where);
    int hit = -1;
    // Searched from the last curve down because draw paints handles in ascending order, so the one
    // on top wins.
    for (int c = kCurves - 1; c >= 0 && hit < 0; --c) {
        const auto i = static_cast<size_t>(c);
        if ((m_bands[i] != nullptr || m_filters[i] != nullptr) && m_squares[i].pointInside(at))
            hit = c;
    }
    if (hit < 0 || !m_enabled[static_cast<size_t>(hit)])
        return;
    m_dragged = hit;
    // A control-click is a single report without an edit gesture; m_dragging stays false, so the
    // release that follows is ignored.
    if ((buttons & gui::kControl) != 0) {
        m_dragState = kDragReset;
        report();
        return;
    }
    m_dragState = 0;
    m_dragging = true;
    m_last = where;
    beginEdit();
}

void CEqResponseGraph::onMouseMove(gui::CPoint where, int32_t buttons)
{
    if (!m_dragging)
        return;
    int dx = where.h - m_last.h;
    int dy = where.v - m_last.v;
    if (dx == 0 && dy == 0)
        return;
    m_dragState = (buttons & gui::kShift) != 0 ? kDragFine : 0;
    const auto i = static_cast<size_t>(m_dragged);
    const CEqSection* band = m_bands[i];
    // With Alt only vertical movement counts. The sign flips for a negative gain, so pulling away
    // from the 0 dB row moves the target up for boost and cut alike.
    if ((buttons & gui::kAlt) != 0 && band != nullptr) {
        dx = 0;
        if (band->gain < 0.0)
            dy = -dy;
        m_dragState += (m_dragged == 1 || m_dragged == 5) && band->mode ? kDragOvershoot : kDragQ;
    }
    if (m_dragged == 0 || m_dragged == 6)
        dy = 0;
    // The target is the handle's present place plus this movement, so steps add up only if the
    // listener updates the record on each report.
    placeHandles();
    m_target = {m_centres[i].h + dx, m_centres[i].v + dy};
    report();
    m_last = where;
}

void CEqResponseGraph::onMouseUp(gui::CPoint, int32_t)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    // Reported before endEdit, so the listener still gets the end of the drag inside the edit
    // gesture.
    m_dragState = kDragEnd;
    report();
    endEdit();
}

// ---- meter ----

CEq51LevelMeter::CEq51LevelMeter(const gui::CRect& size, gui::BitmapRef bars, gui::BitmapRef frameImage,
                                 gui::BitmapRef lamps, gui::CFrame* parent, platform::Clock& clock)
    : CLevelMeter(size, std::move(bars), std::move(frameImage), 38, lamps, lamps, parent, kEq51MeterLayout, 2,
                  kZonedMeterScale, clock)
{
    setDecreaseStepValue(0.04f);
}

CEq51LevelMeter::~CEq51LevelMeter() = default;

// ---- title strip ----

CEq51AboutControl::CEq51AboutControl(const gui::CRect& size, gui::CControlListener* listener, int32_t tag,
                                     gui::BitmapRef background) noexcept
    : CControl(size, listener, tag, std::move(background))
{
    m_value = 1.0f;
}

void CEq51AboutControl::draw(gui::CDrawContext& context)
{
    DrawBackgroundUnder(context, background().get(), size());
}

void CEq51AboutControl::onMouseDown(gui::CPoint where, int32_t buttons)
{
    // The flag stops a second click from opening another menu while the first is still up.
    if (m_menuOpen || !getMouseEnabled() || (buttons & gui::kLButton) == 0 || frame() == nullptr)
        return;
    m_menuOpen = true;
    char version[64];
    std::snprintf(version, sizeof version, "S/W Version:     %d.%d", 3, 0);
    const int chosen = gui::PopupMenu(*frame(), where,
                                      {QStringLiteral("HELP..."), QString::fromLatin1(version),
                                       QStringLiteral("LFE Filter Disabled"), QStringLiteral("LFE Filter Enabled")},
                                      2 + (m_value > 0.5f ? 1 : 0));
    m_menuOpen = false;
    // Entry 1, the version line, does nothing. An LFE entry is reported even when it matches the
    // present value.
    if (chosen == 0) {
        OpenHelp(false);
    } else if (chosen == 2 || chosen == 3) {
        m_value = chosen == 3 ? 1.0f : 0.0f;
        setDirty();
        report();
    }
}

void CEq51AboutControl::OpenHelp(bool japanese)
{
    OpenBuiltinHelp(japanese ? "Plugins/QuenvarBrisholmMCEQ/Quenvar_Brisholm_5_Band_EQ_+_Filters(Jap).html"
                             : "Plugins/QuenvarBrisholmMCEQ/Quenvar_Brisholm_5_Band_EQ_+_Filters.html");
}

} // namespace builtin::editors
