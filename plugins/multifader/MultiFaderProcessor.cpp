/*
 * Applies one smoothed gain per channel to up to six channels and meters the result. Both
 * processing calls go to run(), which adds to the output or overwrites it. Gain targets are read
 * from the parameters once per call and approached sample by sample. The parameters for hold,
 * decay, help and gang play no part in the audio path.
 */
#include "plugins/multifader/MultiFaderProcessor.h"

#include "plugins/common/BwFaderLaw.h"

namespace plugins {

namespace {

constexpr const char* kNames[] = {"Gain L", "Hold Reset", "Decay Time", "Hold Mode", "Help", "Gain R",
                                  "Gain C", "Gain LFE", "Gain LS", "Gain RS", "Gang"};
constexpr const char* kLabels[] = {"", "", "", "", "", "", "", "", "", "", ""};
// Gains start at 0.7596154, the same 79 / 104 the editor sets as fader default for 0 dB; gang
// starts on.
constexpr float kDefaults[] = {0.7596154f, 0.0f, 0.0f, 0.0f, 0.0f, 0.7596154f,
                               0.7596154f, 0.7596154f, 0.7596154f, 0.7596154f, 1.0f};
constexpr const char* kPins[] = {"L", "R", "C", "LFE", "LS", "RS"};

constexpr PluginDescription kDescription{
    "Quenvar Multi Fader Plugin for Pelk", "Quenvar Corporation", "Marovane Loomdeck",
    MultiFaderProcessor::kNumParams, kNames, kLabels, kDefaults,
    6, 6, kPins, kPins,
    kSpeakerArr51, 6, kSpeakerArr51, 6,
    6, 6, OutputMeters::VuRule::LargestPeak, false};

constexpr int kChannels = 6;

} // namespace

MultiFaderProcessor::MultiFaderProcessor(audioMasterCallback host) noexcept
    : PluginProcessor(host, kDescription)
{
}

void MultiFaderProcessor::getParameterDisplay(VstInt32 index, char* text)
{
    // Searches because the gain parameters are not contiguous; index 5 is the second channel.
    for (int c = 0; c < kChannels; ++c) {
        if (GainParam(c) == index) {
            FaderDisplay(param(index), FaderScale::MultiFader, text, kParamTextSize);
            return;
        }
    }
    // The editor-only parameters have no text; the host's buffer is left as it is.
}

bool MultiFaderProcessor::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
{
    // Stereo or 5.1, and the same on both sides; the count passed below has to match this table.
    static constexpr std::array<VstInt32, 2> kAccepted[] = {{kSpeakerArrStereo, kSpeakerArrStereo},
                                                            {kSpeakerArr51, kSpeakerArr51}};
    return acceptArrangements(input, output, kAccepted, 2);
}

void MultiFaderProcessor::process(float** inputs, float** outputs, VstInt32 frames)
{
    run<true>(inputs, outputs, frames);
}

void MultiFaderProcessor::processReplacing(float** inputs, float** outputs, VstInt32 frames)
{
    run<false>(inputs, outputs, frames);
}

template <bool Accumulate>
void MultiFaderProcessor::run(float** inputs, float** outputs, VstInt32 frames) noexcept
{
    // The smaller of the two arrangements counts, capped at the size of the block array below.
    int count = inputArrangement().numChannels;
    if (count > outputArrangement().numChannels)
        count = outputArrangement().numChannels;
    if (count > kChannels)
        count = kChannels;
    // Just the channels in use are checked, so in stereo the pointers past the second are not
    // read.
    for (int c = 0; c < count; ++c)
        if (inputs[c] == nullptr || outputs[c] == nullptr)
            return;

    OutputMeters& m = meters();
    OutputMeters::BlockMeter block[kChannels];
    for (int c = 0; c < count; ++c) {
        gain(c).target = FaderGain(BwFaderLaw(param(GainParam(c)), FaderScale::MultiFader));
        block[c] = m.begin(c);
    }
    for (VstInt32 n = 0; n < frames; ++n) {
        for (int c = 0; c < count; ++c) {
            const double x = inputs[c][n];
            const float v = static_cast<float>(gain(c).step() * x);
            float& slot = outputs[c][n];
            slot = Accumulate ? slot + v : v;
            // Metered after the write, so process() includes what the buffer held before.
            block[c].add(slot);
        }
    }
    for (int c = 0; c < count; ++c)
        m.commit(c, block[c]);
    m.finishCall();
}

} // namespace plugins
