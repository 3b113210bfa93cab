/*
 * Connects the restorer's faders, switches, value texts, activity views and title strip to its
 * parameters. A control's tag equals its parameter number, except for the texts at 12 to 14, which
 * map through kFaders, and the strip at 18, which stands for parameter 10. Changes by the user
 * leave through controlChanged, and changes in the effect return through parameterChanged.
 * pollMeters sets a target for each activity view and marks it dirty; the view moves towards that
 * target when it is drawn.
 */
#include "builtin-effects/editors/CRestorerEditor.h"

#include "builtin-effects/frame/BuiltinMath.h"
#include "builtin-effects/restorer/CRestorerEffect.h"
#include "platform/vst/gui/Popups.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace builtin::editors {

namespace {

// Indexed by tag: 0 to 9 are parameters, 12 to 14 value texts, 15 to 17 activity views and 18 the
// title strip. 10 and 11 stay empty only to keep the later indices in place.
const gui::CRect kRects[19] = {
    {39, 203, 76, 232},  {17, 393, 55, 424},  {66, 258, 101, 422}, {247, 203, 284, 232}, {226, 393, 264, 424},
    {226, 300, 264, 372}, {274, 258, 309, 422}, {143, 203, 180, 232}, {122, 393, 160, 424}, {170, 258, 205, 422},
    {},                  {},                  {22, 259, 53, 271},  {231, 259, 262, 271}, {127, 259, 158, 271},
    {37, 60, 101, 166},  {221, 60, 285, 166}, {129, 60, 193, 166}, {10, 10, 304, 33},
};
// The position ties a fader to its text: tags 12, 13 and 14 show parameters 2, 6 and 9. Reordering
// this list moves the texts to other faders.
constexpr int kFaders[3] = {2, 6, 9};

int DisplayIndex(int tag) noexcept
{
    return tag >= 12 && tag <= 14 ? tag - 12 : -1;
}

} // namespace

// Uses kRects, which must stay above it, since objects in one source file are initialised from top
// to bottom.
const TEditorDescription kRestorerEditor{"Restorer", 399, 322, 441, kRects[18],
                                         "Plugins/BrisholmRestorer/QuenvarBrisholmRestorer.html", 11, -1};

double RoundHalfDown(double v) noexcept
{
    // Exact halves go down: 2.5 becomes 2 and 2.6 becomes 3. For -0.3 the ceiling is -0.0, which
    // would print with a minus sign, and adding 0.0 turns it into plain zero.
    return std::ceil(v - 0.5) + 0.0; // never a negative zero
}

std::string PlainValueText(float value)
{
    return FormatNumber("%1.0f", value);
}

std::string StepsOfFiveText(float value)
{
    // 12 becomes 2.4, rounds to 2 and prints "10"; 13 becomes 2.6, rounds to 3 and prints "15".
    return FormatNumber("%1.0f", RoundHalfDown(value * 0.2) * 5.0);
}

std::string ParameterValueText(float value, const TBuiltinParamInfo& row)
{
    // Takes the parameter's stored value and converts it first, then rounds to halves: a converted
    // 3.3 doubles to 6.6, rounds to 7 and prints "3.5".
    return FormatNumber("%2.1f", RoundHalfDown(ConvertParamValue(value, row.minimum, row.maximum, row.scale) * 2.0) / 2.0);
}

// ---- activity view ----

CRestorerMeterView::CRestorerMeterView(const gui::CRect& size, gui::BitmapRef background,
                                       gui::BitmapRef segments) noexcept
    : CControl(size, nullptr, 0, std::move(background)), m_segmentBitmap(std::move(segments))
{
}

bool CRestorerMeterView::Step() noexcept
{
    // Rises jump straight to the target, while falls take 0.04 per call, so dropping from 1 to 0
    // needs about 25 calls. Returns whether the level changed.
    const float t = std::min(m_value, 1.0f);
    const float d = t - m_level;
    if (d <= -0.04f) {
        m_level -= 0.04f;
        // A level of 1 gives 25.2, thus 25 segments. draw caps the lit height at the view, so the
        // bar is full before the level reaches 1.
        m_segments = static_cast<int>(RoundHalfDown(m_level * 1.2 * 21.0));
        return true;
    }
    if (d >= 0.04f) {
        m_level = t;
        m_segments = static_cast<int>(RoundHalfDown(t * 1.2 * 21.0));
        return true;
    }
    // Differences below 0.04 are otherwise ignored; without this case a small remainder would stay
    // lit after the target has gone to zero.
    if (t < m_level && t == 0.0f) {
        m_level = 0.0f;
        m_segments = 0;
        return true;
    }
    return false;
}

void CRestorerMeterView::draw(gui::CDrawContext& context)
{
    const gui::CRect& r = size();
    if (m_buffer.isNull()) {
        // Created at the first draw and kept. The size is at least 1 by 1, because an empty QImage
        // cannot be painted on.
        m_buffer = QImage(std::max(1, r.width()), std::max(1, r.height()), QImage::Format_RGB32);
        m_buffer.fill(QColor(18, 20, 23));
    }
    // One step per dirty draw, so the speed of the fall depends on how often pollMeters marks the
    // view. A repaint of a clean view does not advance it.
    if (isDirty())
        (void)Step();
    QPainter p(&m_buffer);
    gui::CDrawContext local(p);
    // Ten segments light 51 pixels, counted from the bottom; zero segments light none, not even
    // the extra pixel.
    const int lit = std::min(r.height(), m_segments > 0 ? 5 * m_segments + 1 : 0);
    const gui::CRect unlitRect(0, 0, r.width(), r.height() - lit);
    const gui::CRect litRect(0, r.height() - lit, r.width(), r.height());
    // The background is the whole panel, so the offset selects the part lying under this view.
    if (background())
        local.drawBitmap(*background(), unlitRect, {r.left, r.top});
    if (lit > 0) {
        if (m_segmentBitmap)
            local.drawBitmap(*m_segmentBitmap, litRect, {0, litRect.top});
        else
            local.fillRect(litRect, QColor(90, 210, 120));
    }
    // Painting must end before the image is copied to the window.
    p.end();
    context.painter().drawImage(QPoint(r.left, r.top), m_buffer);
}

// ---- about control ----

CRestorerAboutControl::CRestorerAboutControl(const gui::CRect& size, gui::CControlListener* listener, int32_t tag,
                                             gui::BitmapRef background) noexcept
    : CControl(size, listener, tag, std::move(background))
{
}

void CRestorerAboutControl::OpenHelp(bool japanese)
{
    OpenBuiltinHelp(japanese ? "Plugins/BrisholmRestorer/QuenvarBrisholmRestorer(Jap).html" : kRestorerEditor.helpFile);
}

void CRestorerAboutControl::setValue(float value) noexcept
{
    // Index 0 is the 24-bit entry and 1 the 16-bit one. The listener is not told here, so a value
    // coming from the effect is not sent back.
    m_index = value >= 0.5f ? 1 : 0;
    m_value = value;
    setDirty();
}

void CRestorerAboutControl::draw(gui::CDrawContext& context)
{
    DrawBackgroundUnder(context, background().get(), size());
}

void CRestorerAboutControl::onMouseDown(gui::CPoint where, int32_t buttons)
{
    // The open flag stops a second menu from starting while PopupMenu is still waiting for a
    // choice.
    if (m_menuOpen || !getMouseEnabled() || (buttons & gui::kLButton) == 0 || frame() == nullptr)
        return;
    m_menuOpen = true;
    char version[64];
    std::snprintf(version, sizeof version, "S/W Version:     %d.%d", 2, 0);
    const int chosen = gui::PopupMenu(*frame(), where,
                                      {QStringLiteral("HELP..."), QStringLiteral("Dither 24 bits"),
                                       QStringLiteral("Dither 16 bits"), QString::fromLatin1(version)},
                                      m_index + 1);
    m_menuOpen = false;
    if (chosen == 0) {
        OpenHelp(false);
    } else if (chosen == 1 || chosen == 2) {
        // Entry 0 is the help, so the dither entries lie one above their index; m_index + 1 passed
        // to the menu is the same shift. The version entry and a cancelled menu change nothing.
        const int index = chosen - 1;
        if (index == m_index)
            return;
        m_index = index;
        m_value = static_cast<float>(index);
        markChanged();
        report();
    }
}

// ---- editor ----

CRestorerEditor::CRestorerEditor(CRestorerEffect& effect, platform::Clock& clock)
    : CBuiltinEditor(effect, kRestorerEditor, clock), m_restorer(effect)
{
}

CValueDisplay* CRestorerEditor::display(int tag) const noexcept
{
    const int i = DisplayIndex(tag);
    // Null for a tag outside 12 to 14, and also while no controls exist.
    return i < 0 ? nullptr : m_displays[static_cast<size_t>(i)];
}

int32_t CRestorerEditor::parameterOfTag(int32_t tag) const
{
    return tag == 2 || tag == 6 || tag == 9 ? tag : -1;
}

void CRestorerEditor::buildControls()
{
    for (int id : {391, 392})
        if (gui::BitmapRef b = bitmap(id))
            b->setTransparentColor(QColor(255, 0, 0));
    const gui::BitmapRef& back = backgroundBitmap();
    auto about = std::make_unique<CRestorerAboutControl>(kRects[18], this, 18, back);
    about->setDefaultValue(0.0f);
    about->setValue(m_effect.getParameter(10));
    m_about = m_frame->addView(std::move(about));
    // The order is declick, dehum, dehiss, as pollMeters reads them. Dehum stands at the right of
    // the panel and dehiss in the middle, which is why 397 comes before 396.
    const int segmentIds[3] = {395, 397, 396};
    for (int m = 0; m < 3; ++m) {
        auto v = std::make_unique<CRestorerMeterView>(kRects[static_cast<size_t>(15 + m)], back, bitmap(segmentIds[m]));
        v->setValue(0.0f);
        m_views[static_cast<size_t>(m)] = m_frame->addView(std::move(v));
    }
    for (int k = 0; k < 3; ++k) {
        const int index = kFaders[k];
        const TBuiltinParamInfo* row = m_effect.parameterInfo(index);
        auto fader = std::make_unique<CShadowFader>(kRects[static_cast<size_t>(index)], this, index, bitmap(392), back,
                                                    bitmap(391));
        fader->setDefaultValue(row != nullptr ? row->def : 0.5f);
        fader->setValue(m_effect.getParameter(index));
        m_controls[static_cast<size_t>(index)] = add(std::move(fader));
        auto text = std::make_unique<CValueDisplay>(kRects[static_cast<size_t>(12 + k)], this, 12 + k, back);
        text->setFont(gui::kNormalFontSmall);
        text->setFontColor(QColor(0, 0, 0));
        text->setBackColor(QColor(255, 255, 255));
        text->SetEditable(true);
        if (row != nullptr)
            text->SetRange(row->minimum, row->maximum, row->scale);
        text->setFormatter(PlainValueText);
        text->setValue(m_effect.getParameter(index));
        m_displays[static_cast<size_t>(k)] = add(std::move(text));
    }
    const std::pair<int, int> switches[] = {{0, 385}, {3, 389}, {7, 387}, {1, 386}, {4, 390}, {8, 388}};
    for (const auto& [index, id] : switches) {
        const TBuiltinParamInfo* row = m_effect.parameterInfo(index);
        auto b = std::make_unique<CToggleButton>(kRects[static_cast<size_t>(index)], this, index, bitmap(id), 4);
        b->setDefaultValue(row != nullptr ? row->def : 0.0f);
        b->setValue(m_effect.getParameter(index));
        m_controls[static_cast<size_t>(index)] = add(std::move(b));
    }
    auto rocker = std::make_unique<CRockerSwitch>(kRects[5], this, 5, bitmap(393), bitmap(394), 4, true);
    rocker->setDefaultValue(0.0f);
    rocker->setValue(m_effect.getParameter(5));
    m_controls[5] = add(std::move(rocker));
    // Starts the idle time at the moment of building, so the 250 ms in pollMeters do not count
    // from zero.
    m_lastActive.fill(m_clock.NowMs());
}

void CRestorerEditor::forgetControls()
{
    m_controls.fill(nullptr);
    m_displays.fill(nullptr);
    m_views.fill(nullptr);
    m_about = nullptr;
}

void CRestorerEditor::controlChanged(gui::CControl& control)
{
    const int32_t tag = control.getTag();
    switch (tag) {
    case 0: case 1: case 3: case 4: case 5: case 7: case 8:
        automateSwitch(tag, control.getValue());
        break;
    case 2: case 6: case 9:
        automate(tag, control.getValue());
        break;
    case 12: case 13: case 14:
        // The text and its fader write the same parameter, so typing into tag 13 changes parameter
        // 6.
        automate(kFaders[tag - 12], control.getValue());
        break;
    case 18: // the title strip's dither depth
        automate(10, control.getValue());
        break;
    default:
        return;
    }
    control.setDirty();
}

void CRestorerEditor::parameterChanged(int32_t index, float value)
{
    if (index < 0 || index > 10)
        return;
    if (index == 10) {
        if (m_about != nullptr)
            m_about->setValue(value);
    } else if (gui::CControl* c = m_controls[static_cast<size_t>(index)]) {
        c->setValue(value);
        // Only parameters 2, 6 and 9 find a match here and carry their text along; the switches
        // have none.
        for (int k = 0; k < 3; ++k)
            if (kFaders[k] == index && m_displays[static_cast<size_t>(k)] != nullptr)
                m_displays[static_cast<size_t>(k)]->setValue(value);
        // Before the effect is ready the values are still stored in the controls, but no repaint
        // is asked for.
        if (m_effect.isReady())
            c->setDirty();
    }
    if (m_effect.isReady())
        postUpdate();
}

void CRestorerEditor::pollMeters(uint64_t now)
{
    for (int m = 0; m < 3; ++m) {
        float pair[2] = {0.0f, 0.0f};
        // The reading is taken before the view is tested, so it happens even when there is no view
        // to show it.
        const bool fresh = m == 0 ? m_restorer.ReadDeclickMeter(pair)
                         : m == 1 ? m_restorer.ReadDehumMeter(pair)
                                  : m_restorer.ReadDehissMeter(pair);
        CRestorerMeterView* v = m_views[static_cast<size_t>(m)];
        if (v == nullptr)
            continue;
        if (fresh) {
            m_lastActive[static_cast<size_t>(m)] = now;
            v->setValue(std::max(pair[0], pair[1]));
        } else if (now - m_lastActive[static_cast<size_t>(m)] > 250) {
            v->setValue(0.0f);
        }
        // Needed on every poll, even with an unchanged target, because the view falls only during
        // dirty draws.
        v->setDirty();
    }
}

} // namespace builtin::editors
