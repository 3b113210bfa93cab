/*
 * Ties the equaliser's controls, response graph and meters to the effect's parameters. Controls
 * carry set-A row numbers as tags, so a value going out passes through standsFor, which picks Q or
 * overshoot, and then gains setOffset; a value coming in is stripped of that offset and dropped if
 * it belongs to the set not shown. Graph drags become small steps on the same parameters through
 * curveDragged and NudgeParameter. buildControls must fill the pointer tables before the mode,
 * band and meter callbacks have any effect, and forgetControls empties them again.
 */
#include "builtin-effects/editors/CMulti5BandEqEditor.h"

#include "builtin-effects/frame/BuiltinMath.h"
#include "builtin-effects/multichannel-eq/CMulti5BandEqEffect.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <cmath>

namespace builtin::editors {

namespace {

// Places by tag: parameter controls at their set-A row, value displays at row + 40.
std::array<gui::CRect, 81> MakeLayout()
{
    // Tags that get no at() call keep an empty rectangle. Among them are 15 and 33 with their
    // displays 55 and 73, because the overshoot uses the Q fader's place.
    std::array<gui::CRect, 81> t{};
    auto at = [&](int tag, int l, int top, int r, int b) { t[static_cast<size_t>(tag)] = gui::CRect(l, top, r, b); };
    at(1, 75, 196, 110, 240);
    at(4, 142, 246, 178, 273);
    at(6, 144, 110, 169, 244);
    at(46, 145, 90, 170, 103);
    at(7, 658, 246, 694, 273);
    at(9, 660, 110, 685, 244);
    at(49, 661, 90, 686, 103);
    at(10, 21, 110, 46, 259);
    at(50, 22, 90, 47, 103);
    at(11, 56, 462, 92, 489);
    at(12, 125, 462, 162, 489);
    at(13, 58, 326, 83, 460);
    at(53, 59, 306, 83, 318);
    at(14, 128, 326, 153, 460);
    at(54, 129, 306, 153, 318);
    at(16, 93, 326, 118, 486);
    at(56, 94, 306, 118, 318);
    // LMF, MF and HMF: In, Freq, Q, Gain at their left edges, widths as LMF's.
    const int lefts[3][4] = {{180, 182, 252, 217}, {304, 306, 376, 341}, {427, 429, 499, 464}};
    for (int b = 0; b < 3; ++b) {
        // Each of these bands takes four rows: b = 1 gives row 21, so In is 21, Freq 22, Q 23 and
        // Gain 24, with displays at 62, 63 and 64. row + 41 is therefore the display of row + 1.
        const int row = 17 + 4 * b;
        at(row, lefts[b][0], 462, lefts[b][0] + 36, 489);
        at(row + 1, lefts[b][1], 326, lefts[b][1] + 25, 460);
        at(row + 41, lefts[b][1] + 1, 306, lefts[b][1] + 25, 318);
        at(row + 2, lefts[b][2], 326, lefts[b][2] + 25, 460);
        at(row + 42, lefts[b][2] + 1, 306, lefts[b][2] + 25, 318);
        at(row + 3, lefts[b][3], 326, lefts[b][3] + 25, 486);
        at(row + 43, lefts[b][3] + 1, 306, lefts[b][3] + 25, 318);
    }
    at(29, 551, 462, 587, 489);
    at(30, 620, 462, 657, 489);
    at(31, 553, 326, 578, 460);
    at(71, 554, 306, 579, 318);
    at(32, 623, 326, 648, 460);
    at(72, 624, 306, 649, 318);
    at(34, 588, 326, 613, 486);
    at(74, 589, 306, 614, 318);
    at(35, 231, 64, 601, 245);
    at(40, 75, 79, 110, 110);
    at(41, 75, 110, 110, 137);
    at(77, 193, 64, 219, 253);
    at(78, 612, 64, 638, 253);
    at(79, 500, 12, 572, 26);
    at(80, 138, 12, 496, 26);
    return t;
}

const std::array<gui::CRect, 81> kLayout = MakeLayout();

const gui::CRect& Place(int tag) { return kLayout[static_cast<size_t>(tag)]; }

// Frequency, gain, Q and overshoot rows of each handle (-1: none) and its range.
struct THandleRows { int freq, gain, q, ovs; double low, high; };
// The order is the graph's curve number: low cut, the five bands, high cut. curveDragged and
// parameterOfTag index by it, and the 0x7f masks have one bit for each of the seven entries.
constexpr THandleRows kHandleRows[7] = {
    {6, -1, -1, -1, 20, 400},       {13, 16, 14, 15, 20, 400}, {18, 20, 19, -1, 30, 600},
    {22, 24, 23, -1, 100, 6000},    {26, 28, 27, -1, 600, 18000}, {31, 34, 32, 33, 2000, 20000},
    {9, -1, -1, -1, 1000, 20000},
};

std::string FormatFrequency(float f)
{
    // The switch lies at 999 and not 1000: 998 prints as "998", while 999 becomes 0.999 and rounds
    // to "1.0k".
    return f >= 999.0f ? FormatNumber("%1.1fk", f * 0.001) : FormatNumber("%1.0f", f);
}

} // namespace

const TEditorDescription kMulti5BandEqEditor{"MultiEq", 24364, 708, 505, {138, 12, 496, 26},
                                             "Plugins/QuenvarBrisholmMCEQ/Quenvar_Brisholm_5_Band_EQ_+_Filters.html",
                                             66, -1};

CMulti5BandEqEditor::CMulti5BandEqEditor(CMulti5BandEqEffect& effect, platform::Clock& clock)
    : CBuiltinEditor(effect, kMulti5BandEqEditor, clock), m_eq(effect)
{
    // Gives the handles usable scales from the start; onSampleRateChanged replaces them during
    // buildControls with ones that fit the effect's rate.
    ComputeDragScales(10, 20000);
}

int CMulti5BandEqEditor::setOffset() const noexcept
{
    return m_effect.getParameter(0) > 0.5f ? kSetOffset : 0;
}

bool CMulti5BandEqEditor::shelf(int modeRow) const noexcept
{
    // Reads the mode of the active set, so the same row can answer differently after a change
    // between A and B. modeRow is a set-A row, 12 or 30.
    return m_effect.getParameter(modeRow + setOffset()) > 0.5f;
}

int CMulti5BandEqEditor::standsFor(int row) const noexcept
{
    // In shelf mode the shared fader moves from Q to overshoot, 14 to 15 or 32 to 33. The result
    // is still a set-A row; callers add setOffset themselves.
    if ((row == 14 && shelf(12)) || (row == 32 && shelf(30)))
        return row + 1;
    return row;
}

int32_t CMulti5BandEqEditor::parameterOfTag(int32_t tag) const
{
    // With set B active and its LF band in shelf mode, tag 14 becomes row 15 and then parameter
    // 46.
    if (tag >= 4 && tag <= 34)
        return standsFor(tag) + setOffset();
    // A drag can move several parameters at once; only the frequency of the dragged handle is
    // named, and nothing when no handle is held.
    if (tag == kGraphTag && m_graph != nullptr && m_graph->draggedCurve() >= 0)
        return kHandleRows[m_graph->draggedCurve()].freq + setOffset();
    return tag == 1 ? 1 : -1;
}

const CEqCutFilter& CMulti5BandEqEditor::lowCutRecord() { return m_eq.getLowCutFilter(0); }
const CEqCutFilter& CMulti5BandEqEditor::highCutRecord() { return m_eq.getHighCutFilter(0); }
const CEqSection& CMulti5BandEqEditor::bandRecord(int band)
{
    // Bands count from 1, as curve 0 is the low cut. Band 5 has no case of its own and arrives at
    // the default, as would a number out of range.
    switch (band) {
    case 1: return m_eq.getLfSection(0);
    case 2: return m_eq.getLmfSection(0);
    case 3: return m_eq.getMfSection(0);
    case 4: return m_eq.getHmfSection(0);
    default: return m_eq.getHfSection(0);
    }
}

QRegion CMulti5BandEqEditor::outline() const
{
    QPainterPath shape;
    // Given as left, top, right, bottom. Edges at -1 or 708 run to or past the bitmap's border,
    // where drawing is clipped.
    const int rounded[5][4] = {{117, -1, 590, 60}, {-1, 39, 708, 335}, {38, 276, 670, 505}, {78, 20, 160, 67},
                               {569, 20, 609, 60}};
    for (const auto& r : rounded) {
        QPainterPath part;
        part.addRoundedRect(QRectF(r[0], r[1], r[2] - r[0], r[3] - r[1]), 25, 25);
        shape = shape.united(part);
    }
    QPainterPath notch;
    notch.addRoundedRect(QRectF(588, -1, 42, 41), 25, 25);
    // The cut shapes below stay open; Qt's path operations treat them as closed areas, so the
    // straight line back to the start is implied.
    shape = shape.subtracted(notch);
    // The corner and the two side cuts, as smooth curves between their end points.
    QPainterPath corner(QPointF(78, -1));
    corner.lineTo(138, -1);
    corner.lineTo(138, 39);
    corner.quadTo(QPointF(84, 36), QPointF(78, -1));
    QPainterPath left(QPointF(-1, 268));
    left.quadTo(QPointF(36, 280), QPointF(38, 340));
    left.lineTo(-1, 340);
    QPainterPath right(QPointF(709, 267));
    right.lineTo(669, 267);
    right.quadTo(QPointF(672, 330), QPointF(709, 340));
    shape = shape.subtracted(corner).subtracted(left).subtracted(right);

    QBitmap mask(m_desc.width, m_desc.height);
    mask.fill(Qt::color0);
    QPainter p(&mask);
    // The mask has one bit per pixel, so there are no partly covered edge pixels to draw.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawPath(shape);
    // The painter has to let go of the bitmap before QRegion reads it; the region is then made of
    // the color1 pixels.
    p.end();
    return QRegion(mask);
}

// ---- building ----

void CMulti5BandEqEditor::ConfigureValueDisplay(int row, CValueDisplay& display, Text kind, float value)
{
    display.setFont(gui::kNormalFontVerySmall);
    display.setFontColor(QColor(255, 255, 255));
    display.SetHighlightColour(QColor(255, 255, 0));
    display.SetEditable(true);
    const TBuiltinParamInfo* info = m_effect.parameterInfo(row);
    // A row without table entry falls back to a default-constructed description, so the range
    // below is still defined.
    const TBuiltinParamInfo r = info != nullptr ? *info : TBuiltinParamInfo{};
    display.SetRange(r.minimum, r.maximum, r.scale);
    switch (kind) {
    case Text::Frequency: display.setFormatter(FormatFrequency); break;
    // This formatter holds no range of its own, which lets onModeChanged swap the display's range
    // for overshoot without installing another one.
    case Text::Q: display.setFormatter([](float q) { return FormatNumber("%2.1f", RoundToHalf(q)); }); break;
    case Text::Gain: {
        const double step = r.step > 0.0f ? r.step : 0.5;
        // The raw formatter does the conversion itself, so that rounding to the step acts on the
        // converted gain. r and step are captured by value because the display keeps the function
        // after this method has returned.
        display.setRawFormatter([r, step](float v) {
            return FormatNumber("%2.1f", RoundToStep(ConvertParamValue(v, r.minimum, r.maximum, r.scale), step));
        });
        break;
    }
    }
    display.setValue(value);
}

void CMulti5BandEqEditor::BuildSlider(int row, Text kind)
{
    const TBuiltinParamInfo* info = m_effect.parameterInfo(row);
    // The value comes from the active set, while the tag and the table slot stay at the set-A row.
    // That is why the controls need no rebuilding when the set changes.
    const float value = m_effect.getParameter(row + setOffset());
    auto fader = std::make_unique<CShadowFader>(Place(row), this, row, bitmap(505), backgroundBitmap(), nullptr);
    fader->setDefaultValue(info != nullptr ? info->def : value);
    fader->setValue(value);
    m_controls[static_cast<size_t>(row)] = add(std::move(fader));
    auto display = std::make_unique<CValueDisplay>(Place(row + 40), this, row + 40, backgroundBitmap());
    ConfigureValueDisplay(row, *display, kind, value);
    m_displays[static_cast<size_t>(row)] = add(std::move(display));
}

void CMulti5BandEqEditor::addButton(int row, gui::BitmapRef b)
{
    const TBuiltinParamInfo* info = m_effect.parameterInfo(row);
    auto button = std::make_unique<CToggleButton>(Place(row), this, row, std::move(b), 4);
    button->setDefaultValue(info != nullptr ? info->def : 0.0f);
    button->setValue(m_effect.getParameter(row + setOffset()));
    m_controls[static_cast<size_t>(row)] = add(std::move(button));
}

void CMulti5BandEqEditor::BuildCutFilterControls(int row)
{
    // row + 1 gets no control, so rows 5 and 8 stay null in m_controls and parameterChanged has to
    // test for that.
    addButton(row, bitmap(514));
    BuildSlider(row + 2, Text::Frequency);
}

void CMulti5BandEqEditor::BuildBandControls(int row, gui::BitmapRef modeBitmap)
{
    addButton(row, bitmap(501));
    int next = row + 1;
    // Must be read before the bitmap is moved away below, since the flag is needed again after the
    // Q fader. A band with a mode button takes six rows, one without takes four.
    const bool full = static_cast<bool>(modeBitmap);
    if (full)
        addButton(next++, std::move(modeBitmap));
    BuildSlider(next++, Text::Frequency);
    BuildSlider(next, Text::Q);
    if (full) {
        // The overshoot shares the Q fader and display.
        m_controls[static_cast<size_t>(next + 1)] = m_controls[static_cast<size_t>(next)];
        m_displays[static_cast<size_t>(next + 1)] = m_displays[static_cast<size_t>(next)];
        // Traced for row 11: In 11, mode 12, frequency 13, Q 14, then slot 15 repeats the pointers
        // of 14 and the gain lands on 16. For row 17 the gain follows the Q directly, at 20.
        next += 2;
    } else {
        ++next;
    }
    BuildSlider(next, Text::Gain);
}

void CMulti5BandEqEditor::buildControls()
{
    if (gui::BitmapRef handle = bitmap(505))
        handle->setTransparentColor(QColor(254, 0, 0));
    m_graph = add(std::make_unique<CEqResponseGraph>(Place(kGraphTag), this, kGraphTag, bitmap(500),
                                                     static_cast<int>(m_effect.getSampleRate()),
                                                     static_cast<IEqCurveSource*>(this)));
    auto in = std::make_unique<CStepButton>(Place(1), this, 1, bitmap(506), 4);
    const TBuiltinParamInfo* inRow = m_effect.parameterInfo(1);
    in->setDefaultValue(inRow != nullptr ? inRow->def : 1.0f);
    in->setValue(m_effect.getParameter(1));
    m_controls[1] = add(std::move(in));
    // Parameter 0 is 0 for set A and 1 for set B, so button A shows the complement and exactly one
    // of the two is lit.
    const float ab = m_effect.getParameter(0);
    auto a = std::make_unique<CSelectButton>(Place(kATag), this, kATag, bitmap(511), 4);
    a->setDefaultValue(1.0f);
    a->setValue(1.0f - ab);
    m_a = add(std::move(a));
    auto b = std::make_unique<CSelectButton>(Place(kBTag), this, kBTag, bitmap(512), 4);
    b->setDefaultValue(0.0f);
    b->setValue(ab);
    m_b = add(std::move(b));
    m_outMeter = m_frame->addView(std::make_unique<CEq51LevelMeter>(Place(kOutputMeterTag), bitmap(513), bitmap(519),
                                                                    bitmap(517), m_frame.get(), m_clock));
    m_inMeter = m_frame->addView(std::make_unique<CEq51LevelMeter>(Place(kInputMeterTag), bitmap(513), bitmap(518),
                                                                   bitmap(517), m_frame.get(), m_clock));
    meterChannelsChanged(m_meterChannels);
    m_dither = add(std::make_unique<CDitherSelector>(Place(kDitherTag), this, kDitherTag, backgroundBitmap()));
    m_dither->setValue(m_effect.getParameter(2));
    m_title = add(std::make_unique<CEq51AboutControl>(Place(kTitleTag), this, kTitleTag, backgroundBitmap()));
    m_title->setValue(m_effect.getParameter(3));
    BuildSlider(10, Text::Gain);
    BuildCutFilterControls(4);
    BuildCutFilterControls(7);
    BuildBandControls(11, bitmap(502));
    BuildBandControls(17, nullptr);
    BuildBandControls(21, nullptr);
    BuildBandControls(25, nullptr);
    BuildBandControls(29, bitmap(503));
    // The Q faders were built with the range and value of rows 14 and 32. This pass comes after
    // them, because onModeChanged returns early without controls, and gives a band in shelf mode
    // its overshoot range and value.
    const int j = setOffset();
    for (int mode : {12, 30})
        onModeChanged(mode, shelf(mode), m_effect.getParameter((shelf(mode) ? mode + 3 : mode + 2) + j));
    // Sets the graph's rate and the drag scales first; the onBandsChanged call at the end then
    // computes all seven curves for that rate.
    onSampleRateChanged();
    m_eq.refreshEditor();
    onBandsChanged(0x7f);
}

void CMulti5BandEqEditor::forgetControls()
{
    // Only the pointers are dropped, nothing is deleted here. Slots 15 and 33 repeat other slots,
    // so clearing the whole arrays is what leaves no second pointer behind.
    m_graph = nullptr;
    m_inMeter = m_outMeter = nullptr;
    m_title = nullptr;
    m_dither = nullptr;
    m_a = m_b = nullptr;
    m_controls.fill(nullptr);
    m_displays.fill(nullptr);
}

// ---- effect to controls ----

void CMulti5BandEqEditor::parameterChanged(int32_t index, float value)
{
    // Parameters 0 to 3 exist once, set A covers 4 to 34 and set B 35 to 65. Parameter 45 is
    // ignored while A is active and becomes row 14 while B is.
    const bool setB = setOffset() != 0;
    if (index >= 4 && ((setB && index < kSetOffset + 4) || (!setB && index >= kSetOffset + 4)))
        return;
    const int row = index >= kSetOffset + 4 ? index - kSetOffset : index;
    const bool ready = m_effect.isReady();
    if (row == 0) {
        if (m_a != nullptr)
            m_a->setValue(1.0f - value);
        if (m_b != nullptr)
            m_b->setValue(value);
    } else if (row == 1) {
        if (m_controls[1] != nullptr)
            m_controls[1]->setValue(value);
    } else if (row == 2) {
        if (m_dither != nullptr)
            m_dither->setValue(value);
    } else if (row == 3) {
        if (m_title != nullptr)
            m_title->setValue(value);
    } else if (row >= 4 && row <= 34) {
        // Q and overshoot share one fader, so only the one that the band's mode selects may move
        // it. Without this test a change to the hidden value would overwrite the shown one.
        const bool q = row == 14 || row == 32, ovs = row == 15 || row == 33;
        const int modeRow = row < 20 ? 12 : 30;
        if ((q && shelf(modeRow)) || (ovs && !shelf(modeRow)))
            return;
        const auto i = static_cast<size_t>(row);
        if (m_controls[i] != nullptr)
            m_controls[i]->setValue(value);
        if (m_displays[i] != nullptr)
            m_displays[i]->setValue(value);
        // Row 10 is the input gain, which has no handle or curve, so it leaves the graph alone.
        if (ready && row != 10 && m_graph != nullptr)
            m_graph->setDirty();
    }
    if (ready)
        postUpdate();
}

void CMulti5BandEqEditor::onModeChanged(int32_t index, bool mode, float value)
{
    if (index != 12 && index != 30)
        return;
    const auto shared = static_cast<size_t>(index + 2);
    gui::CControl* fader = m_controls[shared];
    CValueDisplay* text = m_displays[shared];
    if (fader == nullptr || text == nullptr)
        return;
    // Must precede text->setValue, so that the new value is shown in the new range. Q runs
    // backwards, from 5.0 at the low end to 0.5 at the high end.
    if (mode)
        text->SetRange(0.0f, 40.0f, kScaleSquareLaw);
    else
        text->SetRange(5.0f, 0.5f, kScaleLinear);
    fader->setValue(value);
    fader->setDirty();
    text->setValue(value);
}

void CMulti5BandEqEditor::onBandsChanged(int32_t mask)
{
    if (m_graph == nullptr)
        return;
    // Marking comes first, since the mask tells UpdateCurves what is out of date; setDirty then
    // asks for the repaint.
    m_graph->MarkCurvesDirty(mask);
    m_graph->UpdateCurves();
    m_graph->setDirty();
}

void CMulti5BandEqEditor::onSampleRateChanged()
{
    const double rate = m_effect.getSampleRate();
    if (m_graph != nullptr) {
        m_graph->SetSampleRate(static_cast<int>(rate));
        m_graph->MarkCurvesDirty(0x7f);
    }
    // The top frequency follows the rate: 48000 gives 20000, 96000 gives 40000 and 192000 gives
    // 80000. The drag scales are renewed even while there is no graph.
    ComputeDragScales(20, rate < 55199.99999999999 ? 20000 : rate < 110399.99999999999 ? 40000 : 80000);
}

void CMulti5BandEqEditor::meterChannelsChanged(int32_t count)
{
    // A mono count is shown as two channels. The count is stored even without meters, and
    // buildControls passes it on once they exist.
    const int n = count == 1 ? 2 : count;
    m_meterChannels = n;
    for (CEq51LevelMeter* m : {m_inMeter, m_outMeter})
        if (m != nullptr)
            m->SetChannelCount(n);
}

void CMulti5BandEqEditor::pollMeters(uint64_t now)
{
    std::array<float, kMaxMeterChannels> fresh{};
    struct TRead { TMeterBuffer& buffer; CEq51LevelMeter* meter; bool out; };
    for (TRead r : {TRead{m_outBuffer, m_outMeter, true}, TRead{m_inBuffer, m_inMeter, false}}) {
        const int32_t n = r.out ? m_effect.ReadPeakOut(fresh.data()) : m_effect.ReadPeakIn(fresh.data());
        if (n > 0) {
            r.buffer.values = fresh;
            if (r.meter != nullptr)
                r.meter->SetChannelCount(n);
        }
        // Called after an empty read too, so the buffer learns of the time passing. The meter
        // takes its levels afterwards, from the buffer and not from the fresh read.
        r.buffer.took(n, now);
        if (r.meter != nullptr) {
            r.meter->SetLevels(r.buffer.values.data());
            r.meter->idle();
        }
    }
}

// ---- controls to effect ----

void CMulti5BandEqEditor::resend(int32_t index)
{
    const float old = m_effect.getParameter(index);
    // Updates must be off only around this one call and on again before the automate that follows
    // in the callers, or the new value would not come back to the controls.
    m_effect.disableParameterUpdates();
    m_effect.setParameterAutomated(index, old);
    m_effect.enableParameterUpdates();
}

void CMulti5BandEqEditor::controlChanged(gui::CControl& control)
{
    const int32_t tag = control.getTag();
    const int j = setOffset();
    if (tag == 1) {
        automate(1, control.getValue());
    } else if (tag >= 4 && tag <= 34) {
        // The tag must be resolved before the table lookup, so that the description belongs to the
        // parameter that is really written.
        const int k = standsFor(tag);
        const TBuiltinParamInfo* row = m_effect.parameterInfo(k);
        if (row != nullptr && row->isSwitch != 0)
            resend(k + j);
        automate(k + j, control.getValue());
        control.setDirty();
    } else if (tag == kGraphTag) {
        curveDragged(static_cast<const CEqResponseGraph&>(control));
    } else if (tag == kATag || tag == kBTag) {
        const bool b = tag == kBTag;
        // Both buttons are set from the tag and not from the control's value, so pressing the lit
        // button again leaves it lit.
        if (m_a != nullptr) {
            m_a->setValue(b ? 0.0f : 1.0f);
            m_a->setDirty();
        }
        if (m_b != nullptr) {
            m_b->setValue(b ? 1.0f : 0.0f);
            m_b->setDirty();
        }
        resend(0);
        automate(0, b ? 1.0f : 0.0f);
    } else if (tag >= 44 && tag <= 74 && m_displays[static_cast<size_t>(tag - 40)] != nullptr) {
        // Typed text takes the same route as the fader: tag 54 is row 14, or row 15 in shelf mode,
        // plus the set offset. The null test above excludes tags whose row has no display, such as
        // 51.
        automate(standsFor(tag - 40) + j, control.getValue());
        control.setDirty();
    } else if (tag == kDitherTag || tag == kTitleTag) {
        const int32_t index = tag == kDitherTag ? 2 : 3;
        resend(index);
        automate(index, control.getValue());
    }
}

// ---- curve drags ----

void CMulti5BandEqEditor::ComputeDragScales(double fmin, double fmax) noexcept
{
    const double logMin = std::log(fmin), span = std::log(fmax) - logMin;
    // Maps a frequency to a whole pixel on a logarithmic axis 370 wide, the width of the graph's
    // rectangle.
    auto X = [&](double f) { return std::trunc((std::log(f) - logMin) * 370.0 / span); };
    for (int h = 0; h < 7; ++h) {
        const THandleRows& r = kHandleRows[h];
        // The pixels between a handle's lowest and highest frequency stand for the whole 0 to 1
        // range. With 20 to 20000 on the axis, 20 to 400 spans 160 pixels, so one pixel moves the
        // parameter by 0.00625.
        const double width = X(r.high) - X(r.low);
        TDragHandle& d = m_handles[static_cast<size_t>(h)];
        d = {r.freq, r.gain, r.q, r.ovs, width > 0.0 ? 1.0 / width : 0.0, r.gain >= 0 ? 1.0 / 145.0 : 0.0};
    }
}

void CMulti5BandEqEditor::NudgeParameter(int32_t index, float amount)
{
    if (index < 0 || index >= kMaxBuiltinValues)
        return;
    float& residue = m_residues[static_cast<size_t>(index)];
    // A zero amount sends nothing and only forgets the stored overshoot; curveDragged uses this
    // when a drag ends.
    if (amount == 0.0f) {
        residue = 0.0f;
        return;
    }
    // From 0.95, a step of 0.1 gives 1.05: 1.0 is sent and 0.05 kept. Another 0.1 raises the
    // residue to 0.15 and sends nothing. A step of -0.2 then gives 1.0 - 0.2 + 0.15 = 0.95, which
    // is sent and clears the residue.
    float v = m_effect.getParameter(index) + amount + residue;
    if (v >= 0.0f && v <= 1.0f) {
        residue = 0.0f;
    } else if (residue == 0.0f) {
        // Past an end: the parameter stops there and the overshoot is kept.
        residue = v > 1.0f ? v - 1.0f : v;
        v = v > 1.0f ? 1.0f : 0.0f;
    } else {
        residue += amount;
        return;
    }
    resend(index);
    automate(index, v);
}

void CMulti5BandEqEditor::ResetParameterToDefault(int32_t index)
{
    // The descriptions are looked up by set-A row, so parameter 45 reads the default of row 14.
    // The value itself goes to the index as given.
    const int row = index >= kSetOffset + 4 ? index - kSetOffset : index;
    const TBuiltinParamInfo* info = m_effect.parameterInfo(row);
    if (info == nullptr)
        return;
    resend(index);
    automate(index, info->def);
}

void CMulti5BandEqEditor::curveDragged(const CEqResponseGraph& graph)
{
    const int h = graph.draggedCurve();
    if (h < 0 || h > 6)
        return;
    const TDragHandle& d = m_handles[static_cast<size_t>(h)];
    const int j = setOffset();
    const int32_t state = graph.dragState();
    const int rows[4] = {d.freq, d.gain, d.q, d.ovs};
    if ((state & CEqResponseGraph::kDragEnd) != 0) {
        // Rows of -1 must be skipped before j is added: with set B active they would turn into 30,
        // a valid parameter of another band.
        for (int row : rows)
            if (row >= 0)
                NudgeParameter(row + j, 0.0f);
        return;
    }
    if ((state & CEqResponseGraph::kDragReset) != 0) {
        for (int row : rows)
            if (row >= 0)
                ResetParameterToDefault(row + j);
        return;
    }
    const gui::CPoint centre = graph.handleCentre(h);
    const gui::CPoint target = graph.dragTarget();
    // Both distances are in pixels from the handle's present centre, and v grows downwards, hence
    // the minus signs for gain and Q below.
    const int dx = target.h - centre.h;
    const int dy = target.v - centre.v;
    const float s = (state & CEqResponseGraph::kDragFine) != 0 ? 0.2f : 1.0f;
    // One vertical move changes just one of Q, overshoot and gain, in that priority. Five pixels
    // up on Q give 0.1, or 0.02 with the fine flag; overshoot rises when dragging down. Handles
    // without gain, the two cuts, ignore vertical moves.
    if (dy != 0 && d.gain >= 0) {
        if ((state & CEqResponseGraph::kDragQ) != 0)
            NudgeParameter(d.q + j, -0.02f * static_cast<float>(dy) * s);
        else if ((state & CEqResponseGraph::kDragOvershoot) != 0 && d.ovs >= 0)
            NudgeParameter(d.ovs + j, 0.02f * static_cast<float>(dy) * s);
        else
            NudgeParameter(d.gain + j, static_cast<float>(-dy * s * d.vScale));
    }
    if (dx != 0)
        NudgeParameter(d.freq + j, static_cast<float>(dx * s * d.hScale));
}

} // namespace builtin::editors
