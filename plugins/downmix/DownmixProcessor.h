#pragma once
// Processing of the 5.1 to stereo downmix: fronts straight to their sides, each
// surround to both sides with a level and polarity per path, C and LFE to both sides,
// an output level on both. Levels follow the downmix fader law.

#include "plugins/common/PluginProcessor.h"

namespace plugins {

class DownmixProcessor : public PluginProcessor {
public:
    enum Param : VstInt32 {
        kLsL, kLsLInv, kLsR, kLsRInv, kRsL, kRsLInv, kRsR, kRsRInv, kCLR, kLfeLR, kOutput, kHelp, kNumParams
    };

    explicit DownmixProcessor(audioMasterCallback host) noexcept;

    void getParameterDisplay(VstInt32 index, char* text) override;
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
    void process(float** inputs, float** outputs, VstInt32 frames) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;

private:
    template <bool Accumulate>
    void run(float** inputs, float** outputs, VstInt32 frames) noexcept;
};

} // namespace plugins
