/*
 * Mixes the six channels of a 5.1 input down to two and feeds the result to the output meters. The
 * host's two processing calls share run(), where they differ only in adding to the output or
 * overwriting it. Each call reads the parameters once into gain targets and signs, then steps
 * eight smoothed gains once per sample while it sums the paths. The parameter tables at the top go
 * by Param index.
 */
#include "plugins/downmix/DownmixProcessor.h"

#include "plugins/common/BwFaderLaw.h"

namespace plugins {

namespace {

constexpr const char* kNames[] = {"LS-L", "LS-L Inv", "LS-R", "LS-R Inv", "RS-L", "RS-L Inv",
                                  "RS-R", "RS-R Inv", "C-LR", "LFE-LR", "Output", ""};
constexpr const char* kLabels[] = {"", "", "", "", "", "", "", "", "", "", "dB", ""};
// As set here, LS goes left, RS right and C to both, with the cross paths and LFE at position 0.
constexpr float kDefaults[] = {0.9278846f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                               0.9278846f, 0.0f, 0.9278846f, 0.0f, 1.0f, 0.0f};
constexpr const char* kInputPins[] = {"L", "R", "C", "LFE", "LS", "RS"};
constexpr const char* kOutputPins[] = {"L", "R"};

constexpr PluginDescription kDescription{
    "QVLDDownmix", "Quenvar Corporation", "QVLDDownmix Plugin",
    DownmixProcessor::kNumParams, kNames, kLabels, kDefaults,
    6, 2, kInputPins, kOutputPins,
    kSpeakerArr51, 6, kSpeakerArrStereo, 2,
    8, 2, OutputMeters::VuRule::LargerOfTwo, true};

enum Gain { kLsLGain, kLsRGain, kRsLGain, kRsRGain, kCGain, kLfeGain, kOutLGain, kOutRGain };

float Level(float v) noexcept { return FaderGain(BwFaderLaw(v, FaderScale::Downmix)); }
// Exact test: 1 inverts, while 0.5 from host automation still gives +1, matching the ON/OFF text.
double Sign(float inv) noexcept { return inv == 1.0f ? -1.0 : 1.0; }

} // namespace

DownmixProcessor::DownmixProcessor(audioMasterCallback host) noexcept
    : PluginProcessor(host, kDescription)
{
}

void DownmixProcessor::getParameterDisplay(VstInt32 index, char* text)
{
    if (!validParam(index)) {
        CopyText(text, "", kParamTextSize);
        return;
    }
    const float v = param(index);
    switch (index) {
    case kLsLInv: case kLsRInv: case kRsLInv: case kRsRInv: CopyText(text, v == 1.0f ? "ON" : "OFF", kParamTextSize); break;
    default: FaderDisplay(v, FaderScale::Downmix, text, kParamTextSize); break;
    }
}

// The downmix takes 5.1 in and gives stereo out only; it copies nothing.
bool DownmixProcessor::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
{
    // Null or a different type gives false and leaves the current arrangement as it is.
    return input != nullptr && output != nullptr && input->type == inputArrangement().type &&
           output->type == outputArrangement().type;
}

void DownmixProcessor::process(float** inputs, float** outputs, VstInt32 frames)
{
    run<true>(inputs, outputs, frames);
}

void DownmixProcessor::processReplacing(float** inputs, float** outputs, VstInt32 frames)
{
    run<false>(inputs, outputs, frames);
}

template <bool Accumulate>
void DownmixProcessor::run(float** inputs, float** outputs, VstInt32 frames) noexcept
{
    // One null buffer skips the whole call before gains, outputs or meters are touched.
    for (int c = 0; c < 6; ++c)
        if (inputs[c] == nullptr)
            return;
    if (outputs[0] == nullptr || outputs[1] == nullptr)
        return;

    gain(kLsLGain).target = Level(param(kLsL));
    gain(kLsRGain).target = Level(param(kLsR));
    gain(kRsLGain).target = Level(param(kRsL));
    gain(kRsRGain).target = Level(param(kRsR));
    gain(kCGain).target = Level(param(kCLR));
    gain(kLfeGain).target = Level(param(kLfeLR));
    gain(kOutLGain).target = Level(param(kOutput));
    gain(kOutRGain).target = Level(param(kOutput));
    // Signs are not smoothed; a changed invert switch takes effect from the first sample of the
    // next call.
    const double sLSL = Sign(param(kLsLInv));
    const double sLSR = Sign(param(kLsRInv));
    const double sRSL = Sign(param(kRsLInv));
    const double sRSR = Sign(param(kRsRInv));

    OutputMeters& m = meters();
    OutputMeters::BlockMeter left = m.begin(0);
    OutputMeters::BlockMeter right = m.begin(1);
    for (VstInt32 n = 0; n < frames; ++n) {
        // All six inputs are read before either output is written, so a host may pass the same
        // buffers for both.
        const double xL = inputs[0][n], xR = inputs[1][n], xC = inputs[2][n];
        const double xLfe = inputs[3][n], xLS = inputs[4][n], xRS = inputs[5][n];
        const double lsL = gain(kLsLGain).step();
        const double lsR = gain(kLsRGain).step();
        const double rsL = gain(kRsLGain).step();
        const double rsR = gain(kRsRGain).step();
        const double cG = gain(kCGain).step();
        const double lfeG = gain(kLfeGain).step();
        const double outL = gain(kOutLGain).step();
        const double outR = gain(kOutRGain).step();
        const double a = lsL * xLS * sLSL, b = lsR * xLS * sLSR;
        const double c = rsL * xRS * sRSL, d = rsR * xRS * sRSR;
        const double e = cG * xC, f = lfeG * xLfe;
        // Sums in double and rounds once. With xL 0.5, xLS 0.25 inverted at gain 1, the rest
        // silent and outL 1, l is 0.5 - 0.25 = 0.25.
        const float l = static_cast<float>(outL * ((((xL + a) + c) + e) + f));
        const float r = static_cast<float>(outR * ((((xR + b) + d) + e) + f));
        float& sl = outputs[0][n];
        float& sr = outputs[1][n];
        sl = Accumulate ? sl + l : l;
        sr = Accumulate ? sr + r : r;
        // The meters see the buffer after the write, so in process() they include what was there
        // before.
        left.add(sl);
        right.add(sr);
    }
    m.commit(0, left);
    m.commit(1, right);
    m.finishCall();
}

} // namespace plugins
