#pragma once
// The multi fader's window: per channel a gain fader with its dB text and a level
// meter with over lamp and held-peak mark; the peak-hold controls (Hold Reset; Auto,
// Hold, Off), the decay buttons (Fast, Slow), the Group button that gangs the faders,
// and the help button. Two strips for a stereo input, six for 5.1.

#include "plugins/common/PluginEditorBase.h"

#include <array>

namespace plugins {

// The position 0..104 of a level on the multi fader's scale (+10 to -90 dB).
[[nodiscard]] float MultiFaderPosition(float dB) noexcept;

class MultiFaderEditor final : public PluginEditorBase {
public:
    MultiFaderEditor(PluginProcessor& effect, std::function<uint64_t()> refreshCount);

    [[nodiscard]] VstInt32 getInputArrangement() const noexcept { return m_inputArrangement; }
    void captureGangReference(bool force);
    [[nodiscard]] bool gangOn() const noexcept { return m_gangOn; }

    [[nodiscard]] LitHandleSlider* fader(int channel) const noexcept;
    [[nodiscard]] LedRadioGroup* decayGroup() const noexcept { return m_decay; }
    [[nodiscard]] LedRadioGroup* holdGroup() const noexcept { return m_hold; }
    [[nodiscard]] LedRadioGroup* groupControl() const noexcept { return m_group; }
    [[nodiscard]] MomentaryButton* holdReset() const noexcept { return m_holdReset; }
    [[nodiscard]] MomentaryButton* helpButton() const noexcept { return m_help; }

    void valueChanged(gui::CDrawContext* context, gui::CControl* control) override;

protected:
    void buildControls() override;
    void forgetControls() override;
    void parameterChanged(VstInt32 index, float value) override;
    void arrangementChanged(VstInt32 type) override;

private:
    void buildLayout();
    [[nodiscard]] int channels() const noexcept { return m_inputArrangement == kSpeakerArr51 ? 6 : 2; }

    VstInt32 m_inputArrangement = kSpeakerArrStereo;
    bool m_gangOn = true;
    std::array<float, 6> m_gangReference{};
    bool m_referenceCaptured = false;
    std::array<LitHandleSlider*, 6> m_faders{};
    LedRadioGroup* m_decay = nullptr;
    LedRadioGroup* m_hold = nullptr;
    LedRadioGroup* m_group = nullptr;
    MomentaryButton* m_holdReset = nullptr;
    MomentaryButton* m_help = nullptr;
};

} // namespace plugins
