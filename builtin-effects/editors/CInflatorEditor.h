/*
 * Declares an editor that plugs into CBuiltinEditor through its protected overrides: building and
 * forgetting controls, carrying values between effect and controls in both directions, and polling
 * the meters. The public accessors hand out the pointers and the output buffer held here; the
 * pointers start null.
 */
#pragma once
// The inflator's editor: the "In" and "Clip" buttons, four faders with editable
// value texts, the input meter (extended range, single while clipping), the output
// meter and the effect meter panel.

#include "builtin-effects/editors/BuiltinMeters.h"
#include "builtin-effects/editors/CBuiltinEditor.h"

#include <array>
#include <memory>

namespace builtin::editors {

extern const TEditorDescription kInflatorEditor;

class CInflatorEditor final : public CBuiltinEditor {
public:
    CInflatorEditor(CBuiltinEffect& effect, platform::Clock& clock);

    // The index is not checked, so it must stay within 0 to 6 here and in display, and within 0 to
    // 2 in button.
    [[nodiscard]] CShadowFader* slider(int index) const noexcept { return m_sliders[static_cast<size_t>(index)]; }
    [[nodiscard]] CValueDisplay* display(int index) const noexcept { return m_displays[static_cast<size_t>(index)]; }
    [[nodiscard]] CStepButton* button(int index) const noexcept { return m_buttons[static_cast<size_t>(index)]; }
    [[nodiscard]] CDualLevelMeter* inputMeter() const noexcept { return m_input.get(); }
    [[nodiscard]] CLevelMeter* outputMeter() const noexcept { return m_output; }
    [[nodiscard]] CSegmentMeter* effectMeter() const noexcept { return m_panel; }
    [[nodiscard]] const TMeterBuffer& outputBuffer() const noexcept { return m_outBuffer; }

protected:
    void buildControls() override;
    void forgetControls() override;
    void parameterChanged(int32_t index, float value) override;
    void controlChanged(gui::CControl& control) override;
    void meterChannelsChanged(int32_t count) override;
    void pollMeters(uint64_t now) override;
    [[nodiscard]] int32_t parameterOfTag(int32_t tag) const override;

private:
    std::array<CShadowFader*, 7> m_sliders{};
    std::array<CValueDisplay*, 7> m_displays{};
    std::array<CStepButton*, 3> m_buttons{};
    // Owned by this object through unique_ptr, unlike the other control members, which are plain
    // pointers and delete nothing when the editor goes.
    std::unique_ptr<CDualLevelMeter> m_input;
    CLevelMeter* m_output = nullptr;
    CSegmentMeter* m_panel = nullptr;
    TMeterBuffer m_outBuffer, m_inBuffer, m_effectBuffer;
};

} // namespace builtin::editors
