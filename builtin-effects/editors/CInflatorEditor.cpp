/*
 * Builds the editor's faders, value displays, buttons and meters, and links them to the effect's
 * parameters 1 to 6. A user's move goes through controlChanged to the effect; parameterChanged
 * carries values the other way and sets a parameter's fader and display together. The meters are
 * fed by pollMeters, which reads the effect's peaks into buffers that outlast short gaps. Controls
 * exist only between buildControls and forgetControls, so the code that can run outside that span
 * checks its pointers first.
 */
#include "builtin-effects/editors/CInflatorEditor.h"

#include "builtin-effects/frame/BuiltinMath.h"

namespace builtin::editors {

namespace {

// Places by layout index (left, top, right, bottom in the background's pixels).
const gui::CRect kRects[] = {
    {75, 196, 112, 240},  {219, 399, 255, 427}, {19, 399, 55, 427},   {22, 258, 57, 395},
    {222, 258, 257, 395}, {120, 258, 155, 421}, {166, 258, 201, 421}, {231, 64, 601, 245},
    {23, 237, 47, 249},   {223, 237, 247, 249}, {121, 237, 145, 249}, {167, 237, 191, 249},
    {384, 5, 462, 22},    {62, 241, 91, 421},   {262, 241, 291, 421}, {24, 45, 290, 184},
    {10, 10, 303, 33},
};

} // namespace

// The base class keeps a reference to this description, so it has to live as long as the editor.
// Place 16 and tag 16 both belong to the title strip.
const TEditorDescription kInflatorEditor{"Inflator", 266, 313, 443, kRects[16],
                                         "Plugins/BrisholmInflator/QuenvarBrisholmInflator.html", 7, 16};

CInflatorEditor::CInflatorEditor(CBuiltinEffect& effect, platform::Clock& clock)
    : CBuiltinEditor(effect, kInflatorEditor, clock)
{
    // Only the count is stored here, as there are no meters yet; buildControls hands it to them.
    const VstInt32 out = effect.outputChannelCount();
    m_meterChannels = out < 2 ? 2 : out;
}

void CInflatorEditor::buildControls()
{
    const gui::BitmapRef& back = backgroundBitmap();
    auto output = std::make_unique<CLevelMeterZoned>(kRects[14], bitmap(270), nullptr, 36, bitmap(269), bitmap(269),
                                                     m_frame.get(), kInflatorZonedLayout, 0, m_clock);
    m_output = m_frame->addView(std::move(output));
    // The editor owns this meter, while the controls passed to addView belong to the frame.
    m_input = std::make_unique<CDualLevelMeter>(*m_frame, kRects[13], bitmap(268), bitmap(267), bitmap(267), m_clock);
    m_panel = m_frame->addView(std::make_unique<CSegmentMeter>(
        kRects[15], std::array<gui::BitmapRef, 5>{bitmap(275), bitmap(264), bitmap(271), bitmap(272), bitmap(273)}));
    meterChannelsChanged(m_meterChannels);

    gui::BitmapRef handle = bitmap(260);
    gui::BitmapRef shadow = bitmap(259);
    // Pure red marks the transparent parts of the fader pictures. Either picture may be missing,
    // hence the check.
    for (const gui::BitmapRef& b : {handle, shadow})
        if (b)
            b->setTransparentColor(QColor(255, 0, 0));
    for (int index = 3; index <= 6; ++index) {
        const auto i = static_cast<size_t>(index);
        const TBuiltinParamInfo* row = m_effect.parameterInfo(index);
        auto fader = std::make_unique<CShadowFader>(kRects[i], this, index, handle, back, shadow);
        fader->setDefaultValue(row != nullptr ? row->def : 0.5f);
        fader->setValue(m_effect.getParameter(index));
        fader->bounceValue();
        m_sliders[i] = add(std::move(fader));

        // A display shares its fader's parameter, with tag and place five higher: parameter 3 has
        // its display at tag 8 and place 8.
        auto text = std::make_unique<CValueDisplay>(kRects[i + 5], this, index + 5, back);
        text->setFontColor(QColor(255, 255, 255));
        text->SetHighlightColour(QColor(255, 255, 0));
        text->SetEditable(true);
        if (row != nullptr)
            text->SetRange(row->minimum, row->maximum, row->scale);
        if (index <= 4) {
            // The formatter runs long after this loop pass, so it captures a copy of the
            // parameter's row and not the pointer.
            const TBuiltinParamInfo info = row != nullptr ? *row : TBuiltinParamInfo{};
            text->setRawFormatter([info](float v) {
                return FormatNumber("%2.1f", RoundToHalf(ConvertParamValue(v, info.minimum, info.maximum, info.scale)));
            });
        } else {
            text->setFormatter([](float d) { return FormatNumber("%1.0f", RoundToFive(d)); });
        }
        text->setValue(m_effect.getParameter(index));
        m_displays[i] = add(std::move(text));
    }
    for (int index = 1; index <= 2; ++index) {
        const auto i = static_cast<size_t>(index);
        const TBuiltinParamInfo* row = m_effect.parameterInfo(index);
        std::unique_ptr<CStepButton> b;
        if (index == 1)
            b = std::make_unique<CStepButton>(kRects[i], this, index, bitmap(257), 4);
        else
            b = std::make_unique<CToggleButton>(kRects[i], this, index, bitmap(258), 4);
        b->setDefaultValue(row != nullptr ? row->def : 1.0f);
        b->setValue(m_effect.getParameter(index));
        m_buttons[i] = add(std::move(b));
    }
    // Needs button 2 to exist. From here on controlChanged and parameterChanged keep the input
    // meter's mode in step with it.
    m_input->SetSingleMode(m_buttons[2]->getValue() != 0.0f);
}

void CInflatorEditor::forgetControls()
{
    m_sliders.fill(nullptr);
    m_displays.fill(nullptr);
    m_buttons.fill(nullptr);
    // Destroyed here, while the frame it was built on still exists.
    m_input.reset();
    m_output = nullptr;
    m_panel = nullptr;
}

// Only the fader tags bracket an edit gesture. The base version would also return 1 and 2 for the
// buttons, since those lie below the parameter count.
int32_t CInflatorEditor::parameterOfTag(int32_t tag) const
{
    if (tag >= 3 && tag <= 6)
        return tag;
    return -1;
}

void CInflatorEditor::controlChanged(gui::CControl& control)
{
    const int32_t tag = control.getTag();
    if (tag == 1 || tag == 2) {
        automateSwitch(tag, control.getValue());
        if (tag == 2 && m_input)
            m_input->SetSingleMode(static_cast<int>(control.getValue()) != 0);
        control.setDirty();
    } else if (tag >= 3 && tag <= 6) {
        automate(tag, control.getValue());
        control.setDirty();
    } else if (tag >= 8 && tag <= 11) {
        // Display tags map back to their parameters: 8 gives 3 and 11 gives 6. The fader is not
        // moved here; parameterChanged does that.
        automate(tag - 5, control.getValue());
        control.setDirty();
    }
}

// Values are stored in the controls even when the effect is not ready; only the redraw waits for
// that. An index outside 1 to 6 returns without one.
void CInflatorEditor::parameterChanged(int32_t index, float value)
{
    if (index == 1 || index == 2) {
        if (CStepButton* b = m_buttons[static_cast<size_t>(index)])
            b->setValue(value);
        if (index == 2 && m_input)
            m_input->SetSingleMode(value > 0.5f);
    } else if (index >= 3 && index <= 6) {
        const auto i = static_cast<size_t>(index);
        if (m_sliders[i] != nullptr)
            m_sliders[i]->setValue(value);
        if (m_displays[i] != nullptr)
            m_displays[i]->setValue(value);
        if (m_effect.isReady() && m_sliders[i] != nullptr)
            m_sliders[i]->setDirty();
    } else {
        return;
    }
    if (m_effect.isReady())
        postUpdate();
}

// A mono count is shown as two channels. The count is kept even when no meters exist, so the next
// buildControls can apply it.
void CInflatorEditor::meterChannelsChanged(int32_t count)
{
    const int n = count == 1 ? 2 : count;
    m_meterChannels = n;
    if (m_output)
        m_output->SetChannelCount(n);
    if (m_input)
        m_input->SetChannelCount(n);
    if (m_panel)
        m_panel->SetChannelCount(n);
}

void CInflatorEditor::pollMeters(uint64_t now)
{
    std::array<float, kMaxMeterChannels> fresh{};
    int32_t n = m_effect.ReadPeakOut(fresh.data());
    if (n > 0) {
        m_outBuffer.values = fresh;
        if (m_output)
            m_output->SetChannelCount(n);
    }
    // Without news the old levels stay up to 250 ms: with a last reading at 1000, a poll at 1250
    // still shows it and one at 1300 clears it.
    m_outBuffer.took(n, now);
    if (m_output)
        m_output->SetLevels(m_outBuffer.values.data());

    n = m_effect.ReadPeakIn(fresh.data());
    if (n > 0) {
        m_inBuffer.values = fresh;
        if (m_input)
            m_input->SetChannelCount(n);
    }
    m_inBuffer.took(n, now);
    if (m_input)
        m_input->SetLevels(m_inBuffer.values.data());

    n = m_effect.ReadEffectMeter(fresh.data());
    if (n > 0)
        m_effectBuffer.values = fresh;
    m_effectBuffer.took(n, now);
    // The panel gets a level for each possible channel, not just those read, so channels cleared
    // by the buffer drop to zero here too.
    if (m_panel) {
        for (int c = 0; c < kMaxMeterChannels; ++c)
            m_panel->setLevel(c, m_effectBuffer.values[static_cast<size_t>(c)]);
        m_panel->setDirty();
    }
    // The meters are stepped after their new levels are set, and on polls without news as well.
    if (m_output)
        m_output->idle();
    if (m_input) {
        m_input->lower().idle();
        m_input->upper().idle();
    }
}

} // namespace builtin::editors
