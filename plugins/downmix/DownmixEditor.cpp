/*
 * Draws the downmix window and keeps its controls in step with the processor's parameters.
 * LedToggle turns a press and release into one flip of a 0/1 parameter. DownmixEditor creates the
 * controls in buildControls, where the frame takes ownership and the editor keeps plain pointers
 * indexed by parameter tag. Changes come back through parameterChanged, which reads the stored
 * value and pushes it into the fader, text or LED with that tag. A null slot means that no control
 * of that kind has the tag.
 */
#include "plugins/downmix/DownmixEditor.h"

#include "plugins/downmix/DownmixProcessor.h"

namespace plugins {

using gui::CPoint;
using gui::CRect;

namespace {

// Compared for equality, so a control-click with a further modifier or button held counts as an
// ordinary press.
constexpr int32_t kControlClick = gui::kControl | gui::kLButton;

const EditorDescription kDescription{"QVLDDownmix",
                                     428,
                                     296,
                                     DownmixProcessor::kNumParams,
                                     DownmixProcessor::kHelp,
                                     "SOFTWARE\\Quenvar Corporation\\Marovane Effect Plugins\\HelpFile\\Downmix",
                                     2};

} // namespace

// ---- LedToggle

LedToggle::LedToggle(const CRect& size, gui::CControlListener* listener, int32_t tag, int buttonImageHeight,
                     gui::BitmapRef button, CPoint buttonAt, const CRect& ledRect, int ledImageHeight,
                     gui::BitmapRef led) noexcept
    : CKickButton(size, listener, tag, buttonImageHeight, std::move(button), buttonAt), m_buttonAt(buttonAt),
      m_ledRect(ledRect), m_ledImageHeight(ledImageHeight), m_led(std::move(led))
{
}

CRect LedToggle::buttonRect() const noexcept
{
    return CRect::Sized(m_buttonAt.h, m_buttonAt.v, background() ? background()->width() : 0, m_imageHeight);
}

void LedToggle::draw(gui::CDrawContext& context)
{
    // The button bitmap holds two images one above the other, released first, so the pressed one
    // starts m_imageHeight rows down.
    if (background())
        context.drawBitmap(*background(), buttonRect(), {0, m_pressed ? m_imageHeight : 0});
    // The source offset equals the LED's own position, so the underlay has to be the whole window
    // background and not a cut-out.
    if (m_underlay)
        context.drawBitmap(*m_underlay, m_ledRect, {m_ledRect.left, m_ledRect.top});
    // The lit image comes first and the unlit one below it: with a height of 14, value 0 reads
    // from row 14.
    if (m_led)
        context.drawBitmap(*m_led, m_ledRect, {0, m_value != 0.0f ? 0 : m_ledImageHeight});
}

void LedToggle::onMouseDown(CPoint where, int32_t buttons)
{
    m_tracking = false;
    if (!getMouseEnabled() || !buttonRect().pointInside(where))
        return;
    if (!(buttons & gui::kLButton))
        return;
    if (buttons == kControlClick) {
        // The default is the value the parameter had when buildControls ran. No tracking starts,
        // so the release that follows does nothing.
        changeValue(getDefaultValue());
        reportIfDirty();
        return;
    }
    m_tracking = true;
    setPressed(true);
    beginEdit();
}

void LedToggle::onMouseMove(CPoint, int32_t buttons)
{
    // Any change of buttons or modifiers during the press counts as the release and flips the
    // value; m_tracking is then false, so the real release is ignored.
    if (m_tracking && buttons != gui::kLButton)
        onMouseUp({}, buttons);
}

void LedToggle::onMouseUp(CPoint, int32_t)
{
    if (!m_tracking)
        return;
    m_tracking = false;
    setPressed(false);
    endEdit();
    // Flips on release, wherever the mouse was released.
    changeValue(static_cast<int>(m_value) != 0 ? 0.0f : 1.0f);
    setDirty();
    reportIfDirty();
}

// ---- DownmixEditor

DownmixEditor::DownmixEditor(PluginProcessor& effect, std::function<uint64_t()> refreshCount)
    : PluginEditorBase(effect, kDescription, std::move(refreshCount))
{
}

LitHandleSlider* DownmixEditor::fader(int index) const noexcept
{
    // Slots go by parameter tag, not by position on screen: 0, 2, 4, 6, 8, 9 and 10 hold faders,
    // the others stay null.
    return index >= 0 && index < 12 ? m_faders[static_cast<size_t>(index)] : nullptr;
}

LedToggle* DownmixEditor::invert(int index) const noexcept
{
    return index >= 0 && index < 12 ? m_inverts[static_cast<size_t>(index)] : nullptr;
}

void DownmixEditor::buildControls()
{
    loadBitmaps({113, 119, 107, 108, 110, 109, 121, 122, 123, 124, 125, 120}, {110, 109, 123, 124, 125});
    const gui::BitmapRef background = bitmap(113);
    m_frame->setBackground(background);

    struct Send {
        int tag, left, textX;
    };
    // The tags are Param values written as numbers: 0, 2, 4 and 6 are the surround paths, 8 is C
    // and 9 is LFE. Reordering that enum means changing them here and in the invert table.
    const Send sends[] = {{0, 39, 45}, {2, 67, 73}, {4, 115, 121}, {6, 143, 149}, {8, 191, 197}, {9, 239, 245}};
    // maxPos is the rectangle's bottom less 32, 218 - 32 = 186 for the sends and 253 - 32 = 221
    // for the output, so the two have to change together.
    auto makeFader = [&](int tag, const CRect& r, int maxPos, int track, int knob) {
        auto s = std::make_unique<LitHandleSlider>(r, this, tag, 71, maxPos, bitmap(knob), bitmap(track), CPoint{},
                                                   gui::kVertical | gui::kBottom, 2, 32);
        s->setOffsetHandle({1, 0});
        s->setFreeClick(false);
        const float v = m_effect.getParameter(tag);
        s->setDefaultValue(v);
        s->setValue(v);
        m_faders[static_cast<size_t>(tag)] = m_frame->addView(std::move(s));
    };
    for (const Send& s : sends)
        makeFader(s.tag, CRect(s.left, 70, s.left + 14, 218), 186, 119, 120);
    makeFader(DownmixProcessor::kOutput, CRect(315, 70, 333, 253), 221, 121, 122);

    auto addText = [&](int tag, const CRect& r, gui::CFontId font) {
        auto t = std::make_unique<ValueText>(r, Variant::Downmix);
        t->setFont(font);
        t->setFontColor(QColor(0, 0, 0));
        t->setUnderlay(background);
        addValueText(tag, std::move(t));
    };
    for (const Send& s : sends)
        addText(s.tag, CRect(s.textX - 12, 224, s.textX + 12, 235), gui::kNormalFontSmaller);
    addText(DownmixProcessor::kOutput, CRect(305, 261, 341, 272), gui::kNormalFontSmall);

    for (int c = 0; c < 2; ++c) {
        auto m = std::make_unique<PeakMeter>(CRect::Sized(362 + 17 * c, 70, 6, 183), bitmap(108), bitmap(107),
                                             CRect::Sized(359 + 17 * c, 56, 12, 12), bitmap(110), bitmap(109), 183,
                                             1.5f, Variant::Downmix);
        m->setTransparency(true);
        m->setUnderlay(background);
        addMeter(c, std::move(m));
    }

    struct Invert {
        int tag;
        CPoint button;
        CRect led, control;
    };
    const Invert inverts[] = {
        {1, {36, 257}, CRect(39, 240, 53, 254), CRect(36, 240, 56, 278)},
        {3, {64, 257}, CRect(67, 240, 81, 254), CRect(64, 240, 84, 278)},
        {5, {112, 257}, CRect(115, 240, 129, 254), CRect(112, 240, 132, 278)},
        {7, {140, 257}, CRect(143, 240, 157, 254), CRect(140, 240, 160, 278)},
    };
    for (const Invert& i : inverts) {
        auto t = std::make_unique<LedToggle>(i.control, this, i.tag, 21, bitmap(123), i.button, i.led, 14, bitmap(124));
        t->setUnderlay(background);
        const float v = m_effect.getParameter(i.tag);
        t->setDefaultValue(v);
        t->setValue(v);
        m_inverts[static_cast<size_t>(i.tag)] = m_frame->addView(std::move(t));
    }

    auto help = std::make_unique<MomentaryButton>(CRect::Sized(394, 10, 22, 22), this, DownmixProcessor::kHelp, 22,
                                                  bitmap(125));
    help->setTransparency(true);
    m_help = m_frame->addView(std::move(help));
    forgetBitmaps();
}

void DownmixEditor::forgetControls()
{
    // These pointers do not own the views; left set, parameterChanged would reach into controls
    // the frame had already destroyed.
    m_faders.fill(nullptr);
    m_inverts.fill(nullptr);
    m_help = nullptr;
}

void DownmixEditor::parameterChanged(VstInt32 index, float value)
{
    // The array lookups below have no range check of their own and count on this to keep index
    // within 0..11.
    if (!acceptsParameter(index))
        return;
    if (LitHandleSlider* f = m_faders[static_cast<size_t>(index)])
        f->setValue(m_effect.getParameter(index));
    updateValueText(index);
    if (LedToggle* t = m_inverts[static_cast<size_t>(index)])
        t->setValue(m_effect.getParameter(index));
    helpIfPressed(index, value);
    postUpdate();
}

} // namespace plugins
