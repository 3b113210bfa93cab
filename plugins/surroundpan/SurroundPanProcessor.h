#pragma once
// Processing of the surround panner: up to five sources (L, R, C, LS, RS) placed on a
// square field feed a 5.1 output by their distance to each loudspeaker; the LFE
// output carries the LFE input plus the low-passed sum of L and R. With a stereo
// input arrangement only the L and R sources exist.

#include "plugins/common/PluginProcessor.h"
#include "plugins/surroundpan/LfeLowPass.h"

namespace plugins {

class SurroundPanProcessor : public PluginProcessor {
public:
    enum Param : VstInt32 {
        kLx, kLy, kRx, kRy, kCLevel, kLfeLevel, kFq, kTyp, kHelp, kCx, kCy, kLSx, kLSy, kRSx, kRSy, kNumParams
    };

    explicit SurroundPanProcessor(audioMasterCallback host) noexcept;

    void getParameterDisplay(VstInt32 index, char* text) override;
    void setSampleRate(float rate) override;
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
    void process(float** inputs, float** outputs, VstInt32 frames) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;

    // The LFE cut-off in Hz of an Fq value.
    [[nodiscard]] static int LfeCutoff(float fq) noexcept;

private:
    template <bool Accumulate>
    void run(float** inputs, float** outputs, VstInt32 frames) noexcept;

    LfeLowPass m_lowPass;
};

} // namespace plugins
