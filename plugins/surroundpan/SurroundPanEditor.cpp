/*
 * Builds the panner's window and carries values between its controls and the effect. PanField and
 * StepSlider turn mouse input into values and report them to the editor, whose valueChanged()
 * passes them to the effect; parameterChanged() goes the other way and writes effect values into
 * the controls. buildControls() makes the controls common to both layouts and then calls
 * buildLayout(), which arrangementChanged() runs again to replace the rest. The frame owns the
 * views, so the editor's pointers must be cleared whenever their views go.
 */
#include "plugins/surroundpan/SurroundPanEditor.h"

#include "plugins/surroundpan/SurroundPanProcessor.h"

#include <algorithm>

namespace plugins {

using gui::CPoint;
using gui::CRect;

namespace {

// Compared for equality, so a further modifier such as Shift makes the press an ordinary one.
constexpr int32_t kControlClick = gui::kControl | gui::kLButton;

const EditorDescription kDescription{"QVLDSurroundPan",
                                     600,
                                     380,
                                     SurroundPanProcessor::kNumParams,
                                     SurroundPanProcessor::kHelp,
                                     "SOFTWARE\\Quenvar Corporation\\Marovane Effect Plugins\\HelpFile\\Panner",
                                     6};

// The parameter of each of the field's ten positions.
constexpr std::array<VstInt32, 10> kPositionParams{0, 1, 2, 3, 9, 10, 11, 12, 13, 14};

// Inverse of kPositionParams: parameter 9 gives position 4, the x of source C, while parameter 4
// gives -1 because it is no coordinate.
int PositionOf(VstInt32 index)
{
    for (size_t i = 0; i < kPositionParams.size(); ++i)
        if (kPositionParams[i] == index)
            return static_cast<int>(i);
    return -1;
}

// x is the left edge, the centre or the right edge of the text, depending on align; buildLayout()
// turns it into a left edge.
struct TextRow {
    int param, x, y, w, h;
    gui::CFontId font;
    gui::CHoriTxtAlign align;
    QColor colour;
};

// The rows for parameters 0 to 3 belong to the guide sliders and are skipped in the 5.1 layout.
const TextRow kTextRows[] = {
    {0, 268, 293, 32, 12, gui::kNormalFontVerySmall, gui::kLeftText, QColor(210, 211, 212)},
    {1, 57, 263, 32, 12, gui::kNormalFontVerySmall, gui::kRightText, QColor(210, 211, 212)},
    {2, 268, 308, 32, 12, gui::kNormalFontVerySmall, gui::kLeftText, QColor(210, 211, 212)},
    {3, 83, 282, 32, 12, gui::kNormalFontVerySmall, gui::kRightText, QColor(210, 211, 212)},
    {4, 358, 333, 28, 12, gui::kNormalFontSmaller, gui::kCenterText, QColor(0, 0, 0)},
    {5, 387, 333, 28, 12, gui::kNormalFontSmaller, gui::kCenterText, QColor(0, 0, 0)},
    {6, 431, 110, 32, 12, gui::kNormalFontSmaller, gui::kRightText, QColor(0, 0, 0)},
};

} // namespace

// ---- PanField

PanField::PanField(const CRect& size, gui::CControlListener* listener, gui::BitmapRef field,
                   std::array<gui::BitmapRef, kSources> icons) noexcept
    : CControl(size, listener, kTag, std::move(field)), m_icons(std::move(icons))
{
    // The L icon sets the size for the five sources, so drawing, hit testing and dragging share
    // one travel range. Without it the size stays 1 by 1.
    if (m_icons[kL]) {
        m_iconWidth = m_icons[kL]->width();
        m_iconHeight = m_icons[kL]->height();
    }
}

// The travel is the field's size less the icon's, which keeps the icon inside the field for
// positions from 0 to 1. With a 13-pixel icon in a 173-pixel field starting at 97, x = 0.5 gives
// 97 + 80 = 177. y is inverted because screen coordinates grow downwards while 1 means front.
CRect PanField::iconRect(int s) const noexcept
{
    const CRect& r = size();
    const float x = positions[static_cast<size_t>(2 * s)];
    const float y = positions[static_cast<size_t>(2 * s + 1)];
    const int left = r.left + static_cast<int>(x * static_cast<float>(r.width() - m_iconWidth));
    const int top = r.top + static_cast<int>((1.0f - y) * static_cast<float>(r.height() - m_iconHeight));
    return CRect::Sized(left, top, m_iconWidth, m_iconHeight);
}

void PanField::draw(gui::CDrawContext& context)
{
    if (background())
        context.drawBitmap(*background(), size(), offset());
    // Sources without an icon are skipped, which is how the stereo layout shows just L and R.
    // Later sources are painted over earlier ones.
    for (int s = 0; s < kSources; ++s)
        if (m_icons[static_cast<size_t>(s)])
            context.drawBitmap(*m_icons[static_cast<size_t>(s)], iconRect(s));
}

int PanField::hit(CPoint where) const noexcept
{
    for (int s = 0; s < kSources; ++s) {
        const CRect r = iconRect(s);
        // Bounds included on every side.
        if (where.h >= r.left && where.h <= r.right && where.v >= r.top && where.v <= r.bottom)
            return s;
    }
    return -1;
}

void PanField::onMouseDown(CPoint where, int32_t buttons)
{
    // Cleared before the early returns, so a press that starts no drag leaves nothing for the move
    // and release handlers to act on.
    m_dragged = -1;
    if (!getMouseEnabled())
        return;
    if (buttons == kControlClick) {
        // L, R and C go to the front at left, right and centre, LS and RS to the rear corners.
        // These are the same values as the processor's parameter defaults and have to be changed
        // together with them.
        positions = {0.0f, 1.0f, 1.0f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};
        setDirty();
        report();
        return;
    }
    if (!(buttons & gui::kLButton))
        return;
    const int s = hit(where);
    if (s < 0)
        return;
    // The drag is measured from the click point and the source's position at that moment, so the
    // icon does not jump to the pointer and rounding does not add up from move to move.
    m_dragged = s;
    m_click = where;
    m_startX = positions[static_cast<size_t>(2 * s)];
    m_startY = positions[static_cast<size_t>(2 * s + 1)];
    // Paired with the endEdit() in onMouseUp(), which runs only while a source is marked as
    // dragged.
    beginEdit();
}

void PanField::onMouseMove(CPoint where, int32_t buttons)
{
    if (m_dragged < 0 || !(buttons & gui::kLButton))
        return;
    const CRect& r = size();
    // Dividing by the same travel that iconRect() multiplies by makes the icon follow the pointer
    // pixel for pixel. With 160 pixels of travel, moving 40 to the right adds 0.25. Clamping keeps
    // the source in the field when the pointer leaves it.
    const float x = std::clamp(static_cast<float>(where.h - m_click.h) / static_cast<float>(r.width() - m_iconWidth) +
                                   m_startX, 0.0f, 1.0f);
    // The operands are swapped against x because moving up the screen must raise y.
    const float y = std::clamp(static_cast<float>(m_click.v - where.v) / static_cast<float>(r.height() - m_iconHeight) +
                                   m_startY, 0.0f, 1.0f);
    // Marks the field as changed only if a coordinate differs, so a move that is clamped to the
    // same place adds no change.
    auto set = [&](int s, float px, float py) {
        float& sx = positions[static_cast<size_t>(2 * s)];
        float& sy = positions[static_cast<size_t>(2 * s + 1)];
        if (sx != px || sy != py)
            markChanged();
        sx = px;
        sy = py;
    };
    set(m_dragged, x, y);
    // Shift mirrors the drag onto the partner across the left-right axis: L at (0.2, 0.7) puts R
    // at (0.8, 0.7). The partner's earlier position is overwritten. C has no partner and moves
    // alone.
    if (buttons & gui::kShift) {
        static constexpr int kPartner[kSources] = {kR, kL, -1, kRS, kLS};
        if (const int p = kPartner[m_dragged]; p >= 0)
            set(p, 1.0f - x, y);
    }
    reportIfDirty();
}

// A release without a drag is ignored, since no edit was opened for it.
void PanField::onMouseUp(CPoint, int32_t)
{
    if (m_dragged < 0)
        return;
    m_dragged = -1;
    endEdit();
}

// ---- StepSlider

StepSlider::StepSlider(const CRect& size, gui::CControlListener* listener, int32_t tag, int positions,
                       int knobImageHeight, gui::BitmapRef knob, gui::BitmapRef track) noexcept
    : CHorizontalSwitch(size, listener, tag, positions, knobImageHeight, std::move(track), {}), m_knob(std::move(knob))
{
}

// The knob's own width is taken off the travel so that value 1 still ends inside the track. A
// 105-pixel track with a 21-pixel knob at 0.5 gives 42, plus the handle offset.
int StepSlider::knobLeft() const noexcept
{
    const int knobWidth = m_knob ? m_knob->width() : 0;
    return m_knobOffset.h + static_cast<int>(static_cast<float>(size().width() - knobWidth) * m_value);
}

// Splits the track into n equal zones and returns i / (n - 1) for zone i. With left = 327, width
// 105 and five places a zone is 21 pixels: x = 391 lies past the borders 348, 369 and 390, so i =
// 3 and the value is 0.75. A border pixel belongs to the zone on its left, so x = 390 gives 0.5.
float StepSlider::step(int x) const noexcept
{
    // At least two places are assumed, because the result is divided by n - 1.
    const int n = m_subImages > 1 ? m_subImages : 2;
    const int left = size().left;
    if (x <= left)
        return 0.0f;
    const double zone = static_cast<double>(size().width()) / n;
    int i = 0;
    for (int k = 1; k <= n; ++k) {
        if (left + static_cast<int>(zone * k) < x)
            i = k;
        else
            break;
    }
    // A pointer beyond the right end passes n borders, one more than the last valid place.
    i = std::clamp(i, 0, n - 1);
    return static_cast<float>(i) / static_cast<float>(n - 1);
}

void StepSlider::draw(gui::CDrawContext& context)
{
    const CRect& s = size();
    if (background())
        context.drawBitmap(*background(), s, offset());
    if (m_knob) {
        const CRect k = CRect::Sized(s.left + knobLeft(), s.top + m_knobOffset.v, m_knob->width(), m_imageHeight);
        // The knob bitmap holds two images one above the other; the lower one is the pressed
        // state.
        CPoint src = offset();
        if (m_pressed)
            src.v += m_imageHeight;
        context.drawBitmap(*m_knob, k, src);
    }
}

// A Control click sets the default without starting a drag. A plain left press opens an edit and
// goes straight through onMouseMove(), so the knob jumps to the clicked place.
void StepSlider::onMouseDown(CPoint where, int32_t buttons)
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
    beginEdit();
    setDirty();
    // The tracking flag and the button state must be stored before onMouseMove() is called: it
    // ignores a move without tracking and takes a differing button state for the end of the drag.
    m_tracking = true;
    m_clickButtons = buttons;
    onMouseMove(where, buttons);
}

void StepSlider::onMouseMove(CPoint where, int32_t buttons)
{
    if (!m_tracking)
        return;
    // Any change of buttons or modifiers ends the drag. The real release that follows then finds
    // tracking off and does not close the edit a second time.
    if (buttons != m_clickButtons) {
        onMouseUp(where, buttons);
        return;
    }
    changeValue(step(where.h));
    m_pressed = true;
    reportIfDirty();
}

void StepSlider::onMouseUp(CPoint, int32_t)
{
    if (!m_tracking)
        return;
    m_tracking = false;
    m_pressed = false;
    setDirty();
    endEdit();
}

// ---- SurroundPanEditor

SurroundPanEditor::SurroundPanEditor(PluginProcessor& effect, std::function<uint64_t()> refreshCount)
    : PluginEditorBase(effect, kDescription, std::move(refreshCount))
{
}

// Null for an index outside 0 to 5, and for 0 to 3 while the 5.1 layout is shown, because that
// layout has no guide sliders.
LitHandleSlider* SurroundPanEditor::slider(int index) const noexcept
{
    return index >= 0 && index < 6 ? m_sliders[static_cast<size_t>(index)] : nullptr;
}

// Both builders drop the bitmaps when they are done with them, so each one calls this before its
// first bitmap().
void SurroundPanEditor::loadList()
{
    loadBitmaps({113, 114, 115, 130, 131, 132, 116, 117, 118, 119, 120, 121, 122, 123, 108, 107, 110, 109, 124, 125,
                 127, 128, 111, 133},
                {114, 115, 130, 131, 132, 116, 117, 118, 119, 110, 109, 124, 128});
}

void SurroundPanEditor::buildControls()
{
    loadList();
    const gui::BitmapRef background = bitmap(111);
    m_frame->setBackground(background);

    auto cut = std::make_unique<StepSlider>(CRect::Sized(327, 81, 105, 22), this, SurroundPanProcessor::kFq, 5, 20,
                                            bitmap(123), bitmap(122));
    // 0.5 is the middle of the five places, which the processor reads as 100 Hz.
    cut->setDefaultValue(0.5f);
    cut->setHandleOffset({0, 1});
    cut->setValue(m_effect.getParameter(SurroundPanProcessor::kFq));
    m_cutOff = m_frame->addView(std::move(cut));

    auto type = std::make_unique<LedRadioGroup>(CRect(477, 76, 546, 125), this, SurroundPanProcessor::kTyp, 2, 14, 2,
                                                bitmap(124), CPoint{}, Variant::Panner);
    type->addButton(bitmap(125), 501, 76, 20, 477, 79, 1);
    type->addButton(bitmap(127), 501, 105, 20, 477, 107, 0);
    type->setDefaultValue(1.0f);
    type->setValue(m_effect.getParameter(SurroundPanProcessor::kTyp));
    type->setUnderlay(background);
    m_panType = m_frame->addView(std::move(type));

    for (int c = 0; c < 6; ++c) {
        auto m = std::make_unique<PeakMeter>(CRect::Sized(462 + 17 * c, 163, 6, 183), bitmap(108), bitmap(107),
                                             CRect::Sized(459 + 17 * c, 149, 12, 12), bitmap(110), bitmap(109), 183,
                                             1.5f, Variant::Panner);
        m->setTransparency(true);
        m->setUnderlay(background);
        addMeter(c, std::move(m));
    }

    auto help = std::make_unique<MomentaryButton>(CRect::Sized(566, 10, 22, 22), this, SurroundPanProcessor::kHelp, 22,
                                                  bitmap(128));
    help->setTransparency(true);
    m_help = m_frame->addView(std::move(help));

    // buildLayout() loads the list again for itself, so it also works when called alone after an
    // arrangement change.
    forgetBitmaps();
    buildLayout();
}

// Drops the pointers without deleting anything, as the views belong to the frame. The null tests
// elsewhere in the editor rely on this.
void SurroundPanEditor::forgetControls()
{
    m_field = nullptr;
    m_sliders.fill(nullptr);
    m_cutOff = nullptr;
    m_panType = nullptr;
    m_help = nullptr;
}

void SurroundPanEditor::arrangementChanged(VstInt32 type)
{
    // Stored even when no window is open, so that the next buildControls() starts with the right
    // layout.
    m_inputArrangement = type;
    if (!m_frame)
        return;
    buildLayout();
}

// Removes the field, the sliders and the value texts of the previous layout, then creates those of
// the current one with values read from the effect. On the first call the pointers are null and
// there is nothing to remove. Needs an existing frame.
void SurroundPanEditor::buildLayout()
{
    if (m_field)
        m_frame->removeView(m_field);
    m_field = nullptr;
    for (LitHandleSlider*& s : m_sliders) {
        if (s)
            m_frame->removeView(s);
        s = nullptr;
    }
    removeValueTexts();

    loadList();
    const gui::BitmapRef background = bitmap(111);
    // Any arrangement other than 5.1 gets the stereo layout.
    const bool surround = m_inputArrangement == kSpeakerArr51;

    std::array<gui::BitmapRef, PanField::kSources> icons{bitmap(114), bitmap(115), nullptr, nullptr, nullptr};
    if (surround) {
        icons[PanField::kC] = bitmap(130);
        icons[PanField::kLS] = bitmap(131);
        icons[PanField::kRS] = bitmap(132);
    }
    auto field = std::make_unique<PanField>(surround ? CRect::Sized(76, 122, 173, 173) : CRect::Sized(97, 111, 173, 173),
                                            this, bitmap(113), icons);
    for (size_t i = 0; i < kPositionParams.size(); ++i)
        field->positions[i] = m_effect.getParameter(kPositionParams[i]);
    m_field = m_frame->addView(std::move(field));

    if (!surround) {
        struct Guide {
            int tag;
            bool horizontal;
            CRect rect;
            int minPos, maxPos;
            int track, handle, imageHeight;
            CPoint handleOffset;
            float defaultValue;
        };
        // The first number is the parameter, the control tag and the index in m_sliders at once.
        // The defaults put L at (0, 1) and R at (1, 1), as the field's Control click does.
        const Guide guides[] = {
            {0, true, CRect(102, 297, 265, 307), 102, 254, 118, 119, 6, {0, 3}, 0.0f},
            {1, false, CRect(59, 116, 69, 279), 116, 268, 116, 117, 11, {1, 0}, 1.0f},
            {2, true, CRect(102, 312, 265, 322), 102, 254, 118, 119, 6, {0, 3}, 1.0f},
            {3, false, CRect(74, 116, 84, 279), 116, 268, 116, 117, 11, {1, 0}, 1.0f},
        };
        for (const Guide& g : guides) {
            auto s = std::make_unique<LitHandleSlider>(
                g.rect, this, g.tag, g.minPos, g.maxPos, bitmap(g.handle), bitmap(g.track), CPoint{},
                (g.horizontal ? gui::kHorizontal | gui::kLeft : gui::kVertical | gui::kBottom), 2, g.imageHeight);
            s->setOffsetHandle(g.handleOffset);
            s->setFreeClick(false);
            s->setTransparency(true);
            s->setUnderlay(background);
            s->setDefaultValue(g.defaultValue);
            s->traceClicks(g.horizontal);
            s->setValue(m_effect.getParameter(g.tag));
            m_sliders[static_cast<size_t>(g.tag)] = m_frame->addView(std::move(s));
        }
    }

    // The C and LFE level sliders exist in both layouts but are rebuilt with the rest.
    for (int tag : {4, 5}) {
        const int left = tag == 4 ? 352 : 381;
        auto s = std::make_unique<LitHandleSlider>(CRect(left, 179, left + 14, 327), this, tag, 180, 295, bitmap(121),
                                                   bitmap(120), CPoint{}, gui::kVertical | gui::kBottom, 2, 32);
        s->setOffsetHandle({1, 0});
        s->setFreeClick(false);
        s->setDefaultValue(0.0f);
        s->setValue(m_effect.getParameter(tag));
        m_sliders[static_cast<size_t>(tag)] = m_frame->addView(std::move(s));
    }
    m_frame->setBackground(surround ? bitmap(133) : background);

    for (const TextRow& row : kTextRows) {
        if (surround && row.param < 4)
            continue;
        // Row 4 is centred on 358 with width 28 and starts at 344; row 1 is right-aligned to 57
        // with width 32 and starts at 25.
        const int left = row.align == gui::kLeftText ? row.x : (row.align == gui::kCenterText ? row.x - row.w / 2 : row.x - row.w);
        auto t = std::make_unique<ValueText>(CRect::Sized(left, row.y, row.w, row.h), Variant::Panner);
        t->setUnderlay(background);
        t->setFont(row.font);
        t->setHoriAlign(row.align);
        t->setFontColor(row.colour);
        addValueText(row.param, std::move(t));
    }
    forgetBitmaps();
    m_frame->setDirty();
}

// For ordinary controls the tag is the parameter number. The field has one tag for ten
// coordinates, so its positions are sent one by one.
void SurroundPanEditor::valueChanged(gui::CDrawContext* context, gui::CControl* control)
{
    const int32_t tag = control->getTag();
    if (tag == PanField::kTag) {
        for (size_t i = 0; i < kPositionParams.size(); ++i)
            m_effect.setParameterAutomated(kPositionParams[i], m_field ? m_field->positions[i] : 0.0f);
        control->update(context);
        return;
    }
    if (tag < 0 || tag >= SurroundPanProcessor::kNumParams)
        return;
    m_effect.setParameterAutomated(tag, control->getValue());
    control->update(context);
    // The guide sliders and the field show the same L and R positions, so the field is updated
    // along with the control.
    if (m_field)
        m_field->update(context);
}

// The field's gesture moves up to ten parameters: the host sees an edit of each.
void SurroundPanEditor::beginEdit(int32_t tag)
{
    // The field's tag is not a parameter number and must not reach the base class as one.
    if (tag != PanField::kTag) {
        PluginEditorBase::beginEdit(tag);
        return;
    }
    for (VstInt32 p : kPositionParams)
        PluginEditorBase::beginEdit(p);
}

// Closes the same parameters that beginEdit() opened, so the two lists must stay equal.
void SurroundPanEditor::endEdit(int32_t tag)
{
    if (tag != PanField::kTag) {
        PluginEditorBase::endEdit(tag);
        return;
    }
    for (VstInt32 p : kPositionParams)
        PluginEditorBase::endEdit(p);
}

void SurroundPanEditor::parameterChanged(VstInt32 index, float value)
{
    if (!acceptsParameter(index))
        return;
    if (index <= SurroundPanProcessor::kLfeLevel) {
        // Null for the guide sliders in the 5.1 layout, where only the field shows the position.
        if (LitHandleSlider* s = m_sliders[static_cast<size_t>(index)])
            s->setValue(m_effect.getParameter(index));
    } else if (index == SurroundPanProcessor::kFq) {
        if (m_cutOff)
            m_cutOff->setValue(m_effect.getParameter(index));
    } else if (index == SurroundPanProcessor::kTyp) {
        // Parameters 9 to 14 have no control of their own: they fall through to the last branch
        // and take effect in the field below.
        if (m_panType)
            m_panType->setValue(m_effect.getParameter(index));
    } else {
        helpIfPressed(index, value);
    }
    updateValueText(index);
    if (m_field) {
        // Runs in addition to the slider update above, so a change of parameters 0 to 3 moves both
        // the guide slider and the icon.
        if (const int p = PositionOf(index); p >= 0) {
            m_field->positions[static_cast<size_t>(p)] = value;
            m_field->setDirty();
        }
    }
    postUpdate();
}

} // namespace plugins
