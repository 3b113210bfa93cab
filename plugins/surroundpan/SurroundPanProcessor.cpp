/*
 * Mixes a stereo or 5.1 input into six outputs. A source reaches each of the five main speakers
 * with a gain looked up by its distance from that speaker, while the LFE output is fed from the
 * LFE input and the low-passed sum of L and R. run() does the work for both process calls: it sets
 * the gain targets once per block and steps the gains towards them sample by sample.
 */
#include "plugins/surroundpan/SurroundPanProcessor.h"

#include "plugins/surroundpan/PanCurve.h"

#include <cmath>
#include <cstdio>

namespace plugins {

namespace {

// The names, labels and defaults are matched by position, so a new parameter needs an entry at the
// same place in each array.
constexpr const char* kNames[] = {"Lx", "Ly", "Rx", "Ry", "C", "LFE", "Fq", "Typ",
                                  "Help", "Cx", "Cy", "LSx", "LSy", "RSx", "RSy"};
constexpr const char* kLabels[] = {"", "", "", "", "", "", "", "", "", "", "", "", "", "", ""};
constexpr float kDefaults[] = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.5f, 1.0f,
                               0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};
constexpr const char* kInputPins[] = {"L", "R", "C", "LFE", "SL", "SR"};
constexpr const char* kOutputPins[] = {"L", "R", "C", "SW", "SL", "SR"};

constexpr PluginDescription kDescription{
    "QVLDSurroundPan", "Quenvar Corporation", "QVLDSurroundPan Plugin",
    SurroundPanProcessor::kNumParams, kNames, kLabels, kDefaults,
    6, 6, kInputPins, kOutputPins,
    kSpeakerArrStereo, 6, kSpeakerArr51, 6,
    27, 6, OutputMeters::VuRule::LargestPeak, true};

// Sources and loudspeakers in the order L, R, C, LS, RS.
constexpr int kSources = 5;
// The 25 source and speaker pairs occupy gains 0 to 24, so the two levels follow them.
constexpr int kCLevelGain = 25;
constexpr int kLfeLevelGain = 26;
// Source LS to speaker C is 3 * 5 + 2 = 17.
constexpr int Pair(int source, int speaker) { return source * kSources + speaker; }

// L and R sit in the front corners, C in the middle of the front edge, LS and RS in the rear
// corners. A source at (0.5, 1) is 0.5 away from L, which reads index 125: 0.493606 on the -6 dB
// curve.
double DistanceGain(const PanCurveTable& curve, double xs, double ys, int speaker) noexcept
{
    double dx = 0.0, dy = 0.0;
    switch (speaker) {
    case 0: dx = xs; dy = 1.0 - ys; break;
    case 1: dx = 1.0 - xs; dy = 1.0 - ys; break;
    // Doubled because C is only half a side from either corner: a source in a front corner then
    // has distance 1 and is silent in C.
    case 2: dx = 2.0 * (0.5 - xs); dy = 1.0 - ys; break;
    case 3: dx = xs; dy = ys; break;
    default: dx = 1.0 - xs; dy = ys; break;
    }
    double d = std::sqrt(dx * dx + dy * dy);
    // Written as a negation so that NaN is caught too; it would otherwise reach the conversion to
    // an index.
    if (!(d >= 0.0))
        d = 0.0;
    // The diagonal is about 1.414 long and would read index 353, past the end of the table.
    if (d > 1.0)
        d = 1.0;
    return curve[static_cast<std::size_t>(std::trunc(250.0 * d))];
}

// Reads the curve backwards: level 1 gives index 0 and gain 1.0, level 0.5 gives index 125 and
// 0.0991546, level 0 gives index 250 and silence.
double LevelGain(float v) noexcept
{
    double level = v;
    if (!(level >= 0.0))
        level = 0.0;
    if (level > 1.0)
        level = 1.0;
    const int index = 250 - static_cast<int>(std::trunc(250.0 * level));
    return PanCurve(PanCurveKind::Minus20dB)[static_cast<std::size_t>(index)];
}

// 0.75 shows 50% with the high prefix, 0.25 shows 50% with the low one. Truncation makes values
// less than 0.005 from the middle show as "C".
void PositionText(float v, char* text, const char* high, const char* low)
{
    const double value = v;
    const int f = static_cast<int>(std::trunc((0.5 - value) * 200.0));
    if (f == 0)
        CopyText(text, "C", kParamTextSize);
    else if (value >= 0.5)
        std::snprintf(text, kParamTextSize, "%s%d%%", high, static_cast<int>(std::trunc(200.0 * (value - 0.5))));
    else
        std::snprintf(text, kParamTextSize, "%s%d%%", low, f);
}

} // namespace

SurroundPanProcessor::SurroundPanProcessor(audioMasterCallback host) noexcept
    : PluginProcessor(host, kDescription)
{
    m_lowPass.setSampleRate(44100.0);
    m_lowPass.design(50.0, 0.7071);
}

// The cut-off slider's values 0, 0.25, 0.5, 0.75 and 1 fall well inside the five ranges, so
// rounding in the host cannot shift a step.
int SurroundPanProcessor::LfeCutoff(float fq) noexcept
{
    const double v = fq;
    if (v < 0.2)
        return 50;
    if (v < 0.4)
        return 80;
    if (v < 0.6)
        return 100;
    if (v < 0.8)
        return 150;
    return 200;
}

void SurroundPanProcessor::getParameterDisplay(VstInt32 index, char* text)
{
    if (!validParam(index)) {
        CopyText(text, "", kParamTextSize);
        return;
    }
    const float v = param(index);
    switch (index) {
    case kLx: case kRx: case kCx: case kLSx: case kRSx: PositionText(v, text, "R", "L"); break;
    case kLy: case kRy: case kCy: case kLSy: case kRSy: PositionText(v, text, "F", "R"); break;
    case kFq: std::snprintf(text, kParamTextSize, "%d Hz", LfeCutoff(v)); break;
    // Uses the same 0.5 threshold as the curve choice in run().
    case kTyp: CopyText(text, v < 0.5f ? "-3dB" : "-6dB", kParamTextSize); break;
    default: std::snprintf(text, kParamTextSize, "%d%%", static_cast<int>(std::trunc(v * 100.0f))); break;
    }
}

void SurroundPanProcessor::setSampleRate(float rate)
{
    PluginProcessor::setSampleRate(rate);
    // Only stores the rate; the coefficients follow at the next block, when run() designs the
    // filter again.
    m_lowPass.setSampleRate(getSampleRate());
}

// The output is 5.1 in both accepted pairs, which is why run() can write six channels without
// asking.
bool SurroundPanProcessor::setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output)
{
    static constexpr std::array<VstInt32, 2> kAccepted[] = {{kSpeakerArrStereo, kSpeakerArr51},
                                                            {kSpeakerArr51, kSpeakerArr51}};
    return acceptArrangements(input, output, kAccepted, 2);
}

void SurroundPanProcessor::process(float** inputs, float** outputs, VstInt32 frames)
{
    run<true>(inputs, outputs, frames);
}

void SurroundPanProcessor::processReplacing(float** inputs, float** outputs, VstInt32 frames)
{
    run<false>(inputs, outputs, frames);
}

// A missing channel buffer ends the call before any gain, filter or meter state has moved.
template <bool Accumulate>
void SurroundPanProcessor::run(float** inputs, float** outputs, VstInt32 frames) noexcept
{
    const bool stereo = inputArrangement().type == kSpeakerArrStereo;
    const int inCount = stereo ? 2 : 6;
    for (int c = 0; c < inCount; ++c)
        if (inputs[c] == nullptr)
            return;
    for (int c = 0; c < 6; ++c)
        if (outputs[c] == nullptr)
            return;

    m_lowPass.design(LfeCutoff(param(kFq)), 0.7071);
    const PanCurveTable& curve = PanCurve(param(kTyp) >= 0.5f ? PanCurveKind::Minus6dB : PanCurveKind::Minus3dB);
    static constexpr int kPosX[kSources] = {kLx, kRx, kCx, kLSx, kRSx};
    static constexpr int kPosY[kSources] = {kLy, kRy, kCy, kLSy, kRSy};
    for (int s = 0; s < kSources; ++s)
        for (int k = 0; k < kSources; ++k)
            gain(Pair(s, k)).target = DistanceGain(curve, param(kPosX[s]), param(kPosY[s]), k);
    gain(kCLevelGain).target = LevelGain(param(kCLevel));
    gain(kLfeLevelGain).target = LevelGain(param(kLfeLevel));

    OutputMeters& m = meters();
    OutputMeters::BlockMeter block[6];
    for (int c = 0; c < 6; ++c)
        block[c] = m.begin(c);

    // In stereo only the ten gains of L and R are stepped, although the targets of all 25 pairs
    // are set.
    const int sources = stereo ? 2 : kSources;
    for (VstInt32 n = 0; n < frames; ++n) {
        // The inputs of a sample are read before its outputs are written, so a host may pass the
        // same buffers for both.
        double x[kSources] = {inputs[0][n], inputs[1][n], 0.0, 0.0, 0.0};
        double xLfe = 0.0;
        if (!stereo) {
            x[2] = inputs[2][n];
            // LFE is the fourth input channel but not a panned source, so LS and RS come from
            // channels 4 and 5.
            xLfe = inputs[3][n];
            x[3] = inputs[4][n];
            x[4] = inputs[5][n];
        }
        double g[kSources][kSources];
        for (int s = 0; s < sources; ++s)
            for (int k = 0; k < kSources; ++k)
                g[s][k] = gain(Pair(s, k)).step();
        const double cLevel = gain(kCLevelGain).step();
        const double lfeLevel = gain(kLfeLevelGain).step();

        double out[6];
        // Speaker k's feed from the sources from `first` on, added left to right to acc.
        auto sum = [&](int k, int first, double acc = 0.0) {
            for (int s = first; s < sources; ++s)
                acc += g[s][k] * x[s];
            return acc;
        };
        out[0] = sum(0, 0);
        out[1] = sum(1, 0);
        // The C level scales only what L and R send to the centre; the C, LS and RS sources are
        // added unscaled. In stereo the sum adds nothing.
        out[2] = sum(2, 2, cLevel * (g[0][2] * x[0] + g[1][2] * x[1]));
        // The filter takes L and R before panning, so moving the sources does not change the LFE
        // feed.
        out[3] = lfeLevel * (xLfe + m_lowPass.process(x[0] + x[1]));
        out[4] = sum(3, 0);
        out[5] = sum(4, 0);
        for (int c = 0; c < 6; ++c) {
            const float v = static_cast<float>(out[c]);
            float& slot = outputs[c][n];
            slot = Accumulate ? slot + v : v;
            // Meters the final buffer value, which when accumulating includes what was already
            // there.
            block[c].add(slot);
        }
    }
    for (int c = 0; c < 6; ++c)
        m.commit(c, block[c]);
    m.finishCall();
}

} // namespace plugins
