#pragma once
// Processing of the multi-channel fader: each output channel is its input channel
// times a smoothed gain from its fader (multi-fader law, +10 dB to -90 dB). The
// processed channel count follows the input arrangement: 6, or 2 after the host set
// stereo.

#include "plugins/common/PluginProcessor.h"

namespace plugins {

class MultiFaderProcessor : public PluginProcessor {
public:
    enum Param : VstInt32 {
        kGainL, kHoldReset, kDecayTime, kHoldMode, kHelp, kGainR, kGainC, kGainLfe, kGainLS, kGainRS, kGang,
        kNumParams
    };

    explicit MultiFaderProcessor(audioMasterCallback host) noexcept;

    void getParameterDisplay(VstInt32 index, char* text) override;
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
    void process(float** inputs, float** outputs, VstInt32 frames) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;

    // The gain parameter of channel i: 0 for channel 0, i + 4 otherwise.
    [[nodiscard]] static constexpr VstInt32 GainParam(int channel) noexcept { return channel == 0 ? 0 : channel + 4; }

private:
    template <bool Accumulate>
    void run(float** inputs, float** outputs, VstInt32 frames) noexcept;
};

} // namespace plugins
