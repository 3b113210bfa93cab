/*
 * Builds the multi fader window for a stereo or 5.1 input and moves ganged faders together.
 * buildControls makes the controls both layouts share, then buildLayout makes the strips and the
 * Group button, and runs again when the arrangement changes. A fader move arrives in valueChanged,
 * which writes the parameter and, with gang on, also writes the other channels so that their dB
 * offsets from a stored reference are kept. parameterChanged is the way back, from parameter to
 * controls and meters. Faders are indexed by channel here; Tag and ChannelOf convert between
 * channel and parameter tag.
 */
#include "plugins/multifader/MultiFaderEditor.h"

#include "plugins/common/BwFaderLaw.h"
#include "plugins/multifader/MultiFaderProcessor.h"

#include <cmath>

namespace plugins {

using gui::CPoint;
using gui::CRect;

namespace {

const EditorDescription kDescription{"QVLDMultiFader",
                                     373,
                                     296,
                                     MultiFaderProcessor::kNumParams,
                                     MultiFaderProcessor::kHelp,
                                     "SOFTWARE\\Quenvar Corporation\\Marovane Effect Plugins\\HelpFile\\Fader",
                                     6};

constexpr VstInt32 Tag(int channel) noexcept
{
    return MultiFaderProcessor::GainParam(channel);
}

// The channel of a gain tag, or -1.
int ChannelOf(VstInt32 tag) noexcept
{
    // Gain tags are not contiguous: 0 is the first channel and 5..9 are channels 1..5, with other
    // controls on 1..4. This has to stay the inverse of Tag().
    if (tag == 0)
        return 0;
    return tag >= 5 && tag <= 9 ? tag - 4 : -1;
}

} // namespace

// Interpolates linearly between the breakpoints, walking down until dB reaches a segment's lower
// end. -2.5 dB stops at i = 2 (0 to -5 dB), so the result is 79 less half that segment's width.
// Levels outside the scale are clamped to 104 or 0.
float MultiFaderPosition(float dB) noexcept
{
    static constexpr float kDb[] = {10.0f, 5.0f, 0.0f, -5.0f, -10.0f, -20.0f, -30.0f, -40.0f, -50.0f, -60.0f, -90.0f};
    static constexpr float kP[] = {104.0f, 91.5f, 79.0f, 65.1f, 53.4f, 40.0f, 27.8f, 15.3f, 7.0f, 2.5f, 0.0f};
    if (!(dB < 10.0f))
        return dB >= 10.0f ? 104.0f : 0.0f; // NaN goes to the bottom
    if (dB <= -90.0f)
        return 0.0f;
    // Each pass reads entry i + 1, so the 11-entry tables need kFaderSegments to be at most 10.
    for (int i = 0; i < kFaderSegments; ++i) {
        if (dB >= kDb[i + 1]) {
            const float width = FaderSegmentWidth(i);
            return kP[i] - (kDb[i] - dB) * width / (kDb[i] - kDb[i + 1]);
        }
    }
    return 0.0f;
}

MultiFaderEditor::MultiFaderEditor(PluginProcessor& effect, std::function<uint64_t()> refreshCount)
    : PluginEditorBase(effect, kDescription, std::move(refreshCount))
{
}

LitHandleSlider* MultiFaderEditor::fader(int channel) const noexcept
{
    return channel >= 0 && channel < 6 ? m_faders[static_cast<size_t>(channel)] : nullptr;
}

// Stores the dB level of all six channels, drawn or not, as the base for ganged moves. Without
// force an existing reference is kept, so a series of moves is measured from the same starting
// point.
void MultiFaderEditor::captureGangReference(bool force)
{
    if (!force && m_referenceCaptured)
        return;
    for (int i = 0; i < 6; ++i)
        m_gangReference[static_cast<size_t>(i)] = BwFaderLaw(m_effect.getParameter(Tag(i)), FaderScale::MultiFader);
    m_referenceCaptured = true;
}

void MultiFaderEditor::buildControls()
{
    loadBitmaps({128, 143, 129, 130, 131, 132, 135, 136, 134, 125, 126, 127, 137, 144, 138, 139, 140},
                {135, 136, 134, 125});
    const gui::BitmapRef background = bitmap(128);

    auto decay = std::make_unique<LedRadioGroup>(CRect(277, 82, 359, 129), this, MultiFaderProcessor::kDecayTime, 2,
                                                 14, 2, bitmap(125), CPoint{}, Variant::MultiFader);
    decay->addButton(bitmap(139), 299, 82, 20, 277, 84);
    decay->addButton(bitmap(140), 299, 109, 20, 277, 111);
    decay->setValue(1.0f);
    decay->setValue(m_effect.getParameter(MultiFaderProcessor::kDecayTime));
    decay->setUnderlay(background);
    m_decay = m_frame->addView(std::move(decay));

    auto hold = std::make_unique<LedRadioGroup>(CRect(277, 198, 359, 272), this, MultiFaderProcessor::kHoldMode, 2, 14,
                                                3, bitmap(125), CPoint{}, Variant::MultiFader);
    hold->addButton(bitmap(126), 299, 198, 20, 277, 200);
    hold->addButton(bitmap(127), 299, 225, 20, 277, 227);
    hold->addButton(bitmap(137), 299, 252, 20, 277, 254);
    hold->setValue(m_effect.getParameter(MultiFaderProcessor::kHoldMode));
    hold->setUnderlay(background);
    m_hold = m_frame->addView(std::move(hold));

    m_holdReset = m_frame->addView(std::make_unique<MomentaryButton>(
        CRect(275, 147, 359, 167), this, MultiFaderProcessor::kHoldReset, 20, bitmap(138)));
    auto help = std::make_unique<MomentaryButton>(CRect(339, 10, 361, 32), this, MultiFaderProcessor::kHelp, 22,
                                                  bitmap(134));
    help->setTransparency(true);
    m_help = m_frame->addView(std::move(help));

    // Has to come last: it sets the underlay of m_decay and m_hold to the background of the
    // current layout.
    buildLayout();
}

void MultiFaderEditor::forgetControls()
{
    m_faders.fill(nullptr);
    m_decay = m_hold = m_group = nullptr;
    m_holdReset = m_help = nullptr;
}

void MultiFaderEditor::arrangementChanged(VstInt32 type)
{
    // Stored even with no window open, so that the next buildControls lays out the right number of
    // strips.
    m_inputArrangement = type;
    if (!m_frame)
        return;
    buildLayout();
}

void MultiFaderEditor::buildLayout()
{
    // Everything that depends on the channel count is removed first, since a switch from 5.1 to
    // stereo would otherwise leave strips 2..5 behind.
    removeMeters();
    for (LitHandleSlider*& f : m_faders) {
        if (f)
            m_frame->removeView(f);
        f = nullptr;
    }
    removeValueTexts();
    if (m_group)
        m_frame->removeView(m_group);
    m_group = nullptr;

    // Any type other than 5.1 gets the two-strip layout, as in channels(); the two tests have to
    // agree.
    const bool six = m_inputArrangement == kSpeakerArr51;
    const gui::BitmapRef background = bitmap(six ? 143 : 128);
    const int faderLeft = six ? 17 : 69, faderStep = six ? 25 : 34;
    const int meterLeft = six ? 170 : 160, lampLeft = six ? 167 : 157, meterStep = six ? 12 : 16;
    const int textLeft = six ? 13 : 62, textStep = six ? 25 : 34;
    const int groupLed = six ? 39 : 45, groupButton = six ? 58 : 64;

    m_frame->setBackground(background);
    if (m_decay)
        m_decay->setUnderlay(background);
    if (m_hold)
        m_hold->setUnderlay(background);

    for (int i = 0; i < channels(); ++i) {
        auto m = std::make_unique<PeakMeter>(CRect::Sized(meterLeft + i * meterStep, 67, 6, 161), bitmap(132),
                                             bitmap(131), CRect::Sized(lampLeft + i * meterStep, 56, 12, 12),
                                             bitmap(135), bitmap(136), 161, 1.5f, Variant::MultiFader);
        // A rebuilt meter starts without the user's settings, so hold mode and decay are set again
        // from the parameters.
        m->setHoldMode(m_effect.getParameter(MultiFaderProcessor::kHoldMode));
        m->setDecaySpeed(m_effect.getParameter(MultiFaderProcessor::kDecayTime));
        m->setUnderlay(background);
        m->setTransparency(true);
        addMeter(i, std::move(m));

        auto f = std::make_unique<LitHandleSlider>(CRect::Sized(faderLeft + i * faderStep, 67, 18, 161), this, Tag(i),
                                                   68, 196, bitmap(130), bitmap(129), CPoint{},
                                                   gui::kVertical | gui::kBottom, 2, 32);
        f->setOffsetHandle({1, 0});
        f->setValue(m_effect.getParameter(Tag(i)));
        // 79 / 104, from the 0 dB entry of the table in MultiFaderPosition.
        f->setDefaultValue(0.7596154f);
        f->setFreeClick(false);
        m_faders[static_cast<size_t>(i)] = m_frame->addView(std::move(f));

        auto t = std::make_unique<ValueText>(CRect::Sized(textLeft + i * textStep, 230, 25, 11), Variant::MultiFader);
        t->setUnderlay(background);
        t->setFont(gui::kNormalFontSmaller);
        t->setFontColor(QColor(0, 0, 0));
        addValueText(Tag(i), std::move(t));
    }

    auto group = std::make_unique<LedRadioGroup>(CRect(groupLed, 260, groupButton + 60, 280), this,
                                                 MultiFaderProcessor::kGang, 1, 14, 1, bitmap(125), CPoint{},
                                                 Variant::MultiFader, true);
    group->addButton(bitmap(144), groupButton, 260, 20, groupLed, 262);
    group->setValue(m_effect.getParameter(MultiFaderProcessor::kGang));
    group->setUnderlay(bitmap(128));
    m_group = m_frame->addView(std::move(group));
    m_frame->setDirty();
}

void MultiFaderEditor::parameterChanged(VstInt32 index, float value)
{
    // Handled ahead of acceptsParameter so that the gang state stays current even when the
    // controls are not to be updated. Switching on takes a new reference, so offsets changed while
    // gang was off are kept.
    if (index == MultiFaderProcessor::kGang) {
        m_gangOn = value == 1.0f;
        if (m_gangOn)
            captureGangReference(true);
    }
    if (!acceptsParameter(index))
        return;
    const int j = ChannelOf(index);
    if (j >= 0) {
        if (LitHandleSlider* f = m_faders[static_cast<size_t>(j)]) {
            f->setValue(m_effect.getParameter(index));
            updateValueText(index);
        }
    }
    auto meters = [&](auto fn) {
        for (int c = 0; c < 6; ++c)
            if (PeakMeter* m = meter(c))
                fn(*m);
    };
    switch (index) {
    case MultiFaderProcessor::kHoldReset: meters([&](PeakMeter& m) { m.resetPeak(value); }); break;
    case MultiFaderProcessor::kDecayTime: {
        const float v = m_effect.getParameter(index);
        meters([&](PeakMeter& m) { m.setDecaySpeed(v); });
        if (m_decay)
            m_decay->setValue(v);
        break;
    }
    case MultiFaderProcessor::kHoldMode: {
        const float v = m_effect.getParameter(index);
        meters([&](PeakMeter& m) { m.setHoldMode(v); });
        if (m_hold)
            m_hold->setValue(v);
        break;
    }
    case MultiFaderProcessor::kHelp: helpIfPressed(index, value); break;
    case MultiFaderProcessor::kGang:
        if (m_group)
            m_group->setValue(m_effect.getParameter(index));
        break;
    default: break;
    }
    postUpdate();
}

void MultiFaderEditor::valueChanged(gui::CDrawContext* context, gui::CControl* control)
{
    const VstInt32 t = control->getTag();
    if (t < 0 || t >= MultiFaderProcessor::kNumParams)
        return;
    const int j = ChannelOf(t);
    if (m_gangOn && j >= 0) {
        const float v = control->getValue();
        const float newDb = BwFaderLaw(v, FaderScale::MultiFader);
        // m_gangOn starts true with no reference taken, so the first move takes one here. This
        // must precede the writes below, or the moved levels would become the reference.
        captureGangReference(false);
        for (int i = 0; i < channels(); ++i) {
            if (Tag(i) == t)
                continue;
            // Offsets come from the reference, not the current levels. With references 0 dB for j
            // and -10 dB for i, moving j to -5 dB gives -5 - 0 + -10 = -15 dB. A channel held at
            // the end of the scale thus regains its offset when j moves back.
            float target = newDb - m_gangReference[static_cast<size_t>(j)] + m_gangReference[static_cast<size_t>(i)];
            target = 20.0f * std::log10(std::pow(10.0f, target / 20.0f));
            m_effect.setParameterAutomated(Tag(i), MultiFaderPosition(target) / 104.0f);
        }
        // The moved fader's own value is written unchanged, without the trip through dB.
        m_effect.setParameterAutomated(t, v);
        control->update(context);
        return;
    }
    m_effect.setParameterAutomated(t, control->getValue());
    control->update(context);
}

} // namespace plugins
