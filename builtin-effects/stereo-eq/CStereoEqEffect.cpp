/*
 * Maps 18 normalised parameters onto three filter sections in series and runs stereo audio through
 * them. setParameter stores a value in the current program and has the band's update method
 * convert it into section fields; finishBand then redesigns the targets and tells the editor.
 * processBlock glides the filters and the input gain toward their targets one frame at a time.
 * While m_ready is false the fields change but no design runs, so whoever clears the flag must
 * redesign the sections afterwards.
 */
#include "builtin-effects/stereo-eq/CStereoEqEffect.h"

#include "builtin-effects/frame/BuiltinMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace builtin {

namespace {

// The Q rows run from 5 down to 0.5, so a higher parameter value means a wider band. The row order
// is the parameter index that the switches and the record().values lookups below rely on.
const TBuiltinParamInfo kStereoEqParams[] = {
    {"In", 6, 1.0f, 0, 0, 3, 1, 0},
    {"Input Gain", 3, 1.0f, -24, 0, 0, 0, 0},
    {"LF In", 2, 0.0f, 0, 0, 3, 1, 0},
    {"LF Mode", 0, 0.0f, 0, 0, 3, 1, 0},
    {"LF Freq", 4, 0.5f, 30, 600, 2, 0, 0},
    {"LF Q", 0, 0.5f, 5, 0.5f, 2, 0, 0},
    {"LF Ovs", 0, 0.0f, 0, 40, 2, 0, 0},
    {"LF Gain", 3, 0.5f, -24, 24, 2, 0, 0},
    {"MF In", 2, 0.0f, 0, 0, 3, 1, 0},
    {"MF Freq", 4, 0.5f, 100, 6000, 2, 0, 0},
    {"MF Q", 0, 0.5f, 5, 0.5f, 2, 0, 0},
    {"MF Gain", 3, 0.5f, -24, 24, 2, 0, 0},
    {"HF In", 2, 0.0f, 0, 0, 3, 1, 0},
    {"HF Mode", 0, 0.0f, 0, 0, 3, 1, 0},
    {"HF Freq", 4, 0.5f, 2000, 20000, 2, 0, 0},
    {"HF Q", 0, 0.5f, 5, 0.5f, 2, 0, 0},
    {"HF Ovs", 0, 0.0f, 0, 40, 2, 0, 0},
    {"HF Gain", 3, 0.5f, -24, 24, 2, 0, 0},
};
constexpr VstInt32 kParams = 18;

const TBuiltinRecordLayout kStereoEqLayout{172, 28, 18, 1.0f, "Quenvar EQ", false, {-1, -1}};

// Each factor undoes a section's headroom scaling, including the doubling in process(): 2 *
// 0.35355339 * 1.414213562, 2 * 0.125 * 4 and 2 * 0.0390625 * 12.8 all come to 1. Change them
// together with NumeratorFactor or a flat band will no longer pass at unity.
constexpr double kLowMakeUp = 1.414213562;
constexpr double kMidMakeUp = 4.0;
constexpr double kHighMakeUp = 12.8;

double LimitForRate(double f, double rate) noexcept
{
    return rate < 30000 ? std::min(f, 10000.0) : f;
}

} // namespace

CStereoEqEffect::CStereoEqEffect(audioMasterCallback host)
    : CBuiltinEffect(host, 1, kParams, kStereoEqParams, kStereoEqLayout)
{
    setUniqueID(VstFourCC('B', 'h', 'V', 'B'));
    for (auto& p : m_programs)
        for (std::size_t i = 0; i < kParams; ++i)
            p.values[i] = kStereoEqParams[i].def;
    namePrograms();
    // Holds back section designs and display updates until the sections have a rate and a type.
    m_ready = false;
    const struct {
        CEqSection* section;
        int32_t band, type;
    } sections[] = {{&m_low, 1, 1}, {&m_mid, 3, 5}, {&m_high, 5, 2}};
    for (const auto& s : sections) {
        s.section->setSampleRate(m_sampleRate, 256);
        s.section->band = s.band;
        s.section->setType(s.type);
        s.section->update();
    }
    setProgram(0);
    setBlockSize(256);
    m_ready = true;
    // Comes after m_ready is set and redesigns all three sections from the fields loaded so far,
    // besides choosing the ramp length and the gain divisor.
    setSampleRate(44100.0f);
    suspend();
}

void CStereoEqEffect::setParameter(VstInt32 index, float value)
{
    if (!m_updatesEnabled || !SanitiseValue(value))
        return;
    // Index 14 is held back here because updateHighBand may replace the value; the editor is told
    // the stored result in the case below.
    if (m_editor != nullptr && index != 14)
        m_editor->setParameter(index, value);
    if (index < 0 || index >= kParams)
        return;
    float& slot = record().values[static_cast<std::size_t>(index)];
    // The old value must be read before the slot is written, since modeSwitched compares the two
    // to detect a flip.
    const float old = slot;
    switch (index) {
    case 0: slot = value > 0.5f ? 1.0f : 0.0f; break;
    case 1: slot = value; break;
    case 2: case 3: case 4: case 5: case 6: case 7:
        slot = value;
        updateLowBand();
        if (index == 3)
            modeSwitched(index, old, value);
        break;
    case 8: case 9: case 10: case 11:
        slot = value;
        updateMidBand();
        break;
    case 14:
        slot = value;
        updateHighBand(); // may rewrite the stored frequency
        if (m_editor != nullptr)
            m_editor->setParameter(14, slot);
        break;
    default:
        slot = value;
        updateHighBand();
        if (index == 13)
            modeSwitched(index, old, value);
        break;
    }
}

// Reports only a real crossing of 0.5, so going from 1.0 to 0.9 is silent. The editor also
// receives the value of the control that goes with the new mode: overshoot at index + 3 for a
// shelf, Q at index + 2 for a peak. The host's display refresh is skipped while m_ready is false.
void CStereoEqEffect::modeSwitched(VstInt32 index, float old, float value)
{
    const bool shelf = value > 0.5f;
    if ((old > 0.5f) == shelf)
        return;
    const auto& v = record().values;
    if (m_editor != nullptr)
        m_editor->modeChanged(index, shelf, shelf ? v[static_cast<std::size_t>(index + 3)]
                                                  : v[static_cast<std::size_t>(index + 2)]);
    if (m_ready)
        updateDisplay();
}

void CStereoEqEffect::finishBand(CEqSection& section, int32_t mask)
{
    if (!m_ready)
        return;
    section.update();
    if (m_editor != nullptr)
        m_editor->bandsChanged(mask);
}

void CStereoEqEffect::updateLowBand()
{
    const auto& v = record().values;
    m_low.in = v[2] > 0.5f;
    m_low.mode = v[3] > 0.5f;
    m_low.frequency = LimitForRate(ConvertParamValue(v[4], 30, 600, kScaleLinear), m_low.sampleRate);
    m_low.q = TruncateToHalf(ConvertParamValue(v[5], 5, 0.5, kScaleLinear));
    // Low-band gain moves in half-decibel steps, whereas the mid and high bands use the converted
    // value as it is: 0.75 dB becomes 0.5 here and stays 0.75 in the mid band.
    m_low.gain = RoundToHalf(ConvertParamValue(v[7], -24, 24, kScaleLinear));
    finishBand(m_low, 4);
}

void CStereoEqEffect::updateMidBand()
{
    const auto& v = record().values;
    m_mid.in = v[8] > 0.5f;
    m_mid.frequency = LimitForRate(ConvertParamValue(v[9], 100, 6000, kScaleLinear), m_mid.sampleRate);
    // Mid Q is converted on the log scale, unlike the other two bands: 0.5 gives about 1.58,
    // truncated to 1.5, where the linear scale gives 2.75, truncated to 2.5.
    m_mid.q = TruncateToHalf(ConvertParamValue(v[10], 5, 0.5, kScaleLog));
    m_mid.gain = ConvertParamValue(v[11], -24, 24, kScaleLinear);
    finishBand(m_mid, 16);
}

void CStereoEqEffect::updateHighBand()
{
    auto& v = record().values;
    m_high.in = v[12] > 0.5f;
    m_high.mode = v[13] > 0.5f;
    double f = ConvertParamValue(v[14], 2000, 20000, kScaleLinear);
    if (f > 10000 && m_sampleRate < 30000) {
        f = 10000;
        // Writes the cap back so that getParameter and the editor show the frequency in use:
        // (10000 - 2000) / 18000 = 0.444. The lower two bands need no such step, as their ranges
        // end at 600 and 6000.
        v[14] = static_cast<float>(InverseConvertParamValue(10000, 2000, 20000, kScaleLinear));
    }
    m_high.frequency = LimitForRate(f, m_high.sampleRate);
    m_high.q = TruncateToHalf(ConvertParamValue(v[15], 5, 0.5, kScaleLinear));
    m_high.gain = ConvertParamValue(v[17], -24, 24, kScaleLinear);
    finishBand(m_high, 64);
}

float CStereoEqEffect::getParameter(VstInt32 index)
{
    // Indices 18 to 34 are second names for 1 to 17, so 18 reads Input Gain; index 0 has no second
    // name, and 35 maps to 18 and returns 0. setParameter has no such mapping and ignores indices
    // from 18 up.
    if (index >= kParams)
        index -= 17;
    if (index < 0 || index >= kParams)
        return 0.0f;
    return record().values[static_cast<std::size_t>(index)];
}

void CStereoEqEffect::getParameterLabel(VstInt32 index, char* label)
{
    if (index >= kParams)
        index -= 17;
    const TBuiltinParamInfo* r = row(index);
    const int unit = r != nullptr ? r->unit : 0;
    // The label buffer must hold nine bytes: eight characters and the terminator.
    std::strcpy(label, unit == 3 ? "   dB   " : unit == 4 ? "   Hz   " : "        ");
}

void CStereoEqEffect::getParameterName(VstInt32 index, char* text)
{
    char letter = 'A';
    if (index >= kParams) {
        index -= 17;
        letter = 'B';
    }
    const TBuiltinParamInfo* r = row(index);
    if (r == nullptr) {
        text[0] = 0;
        return;
    }
    std::snprintf(text, 32, "%s %c", r->name, letter);
}

void CStereoEqEffect::getParameterDisplay(VstInt32 index, char* text)
{
    if (index >= kParams)
        index -= 17;
    const TBuiltinParamInfo* r = row(index);
    // For index 0 or an index with no row, text is left untouched.
    if (r == nullptr || index == 0)
        return;
    const float v = record().values[static_cast<std::size_t>(index)];
    switch (index) {
    case 2: case 8: case 12: std::strcpy(text, v > 0.5f ? "In" : "Out"); break;
    case 3: case 13: std::strcpy(text, v > 0.5f ? "Shelf" : "Bandpass"); break;
    case 6: case 16:
        std::snprintf(text, kVstMaxParamStrLen + 1, "%.0f%%", ConvertParamValue(v, r->minimum, r->maximum, r->scale));
        break;
    default:
        std::snprintf(text, kVstMaxParamStrLen + 1, "%.1f", ConvertParamValue(v, r->minimum, r->maximum, r->scale));
        break;
    }
}

void CStereoEqEffect::ApplyProgram()
{
    m_ready = false;
    // setParameter writes into the same record, and updateHighBand may rewrite slot 14 on the way,
    // so the loop reads from a copy.
    const TBuiltinProgram copy = record();
    for (VstInt32 i = 0; i < kParams; ++i)
        setParameter(i, copy.values[static_cast<std::size_t>(i)]);
    m_ready = true;
    // With m_ready false the loop only set fields, so each section is designed once here instead
    // of once for each parameter.
    m_low.update();
    m_mid.update();
    m_high.update();
    if (m_editor != nullptr)
        m_editor->bandsChanged(127);
}

void CStereoEqEffect::refreshEditor()
{
    if (m_editor != nullptr)
        m_editor->bandsChanged(127);
}

void CStereoEqEffect::setSampleRate(float rate)
{
    m_sampleRate = rate;
    // The ramp grows with the rate to keep the glide time similar: 256 samples at 44100 is 5.8 ms
    // and 512 at 96000 is 5.3 ms. Section frequencies are not converted again, so DesignFrequency
    // does the limiting after a drop in rate.
    const int32_t ramp = rate > 100000 ? 1024 : rate > 50000 ? 512 : rate > 26000 ? 256 : 125;
    for (CEqSection* s : {&m_low, &m_mid, &m_high}) {
        s->setSampleRate(rate, ramp);
        s->update();
    }
    if (m_editor != nullptr)
        m_editor->sampleRateChanged();
    updateGainRate();
}

void CStereoEqEffect::updateGainRate() noexcept
{
    const double r = m_sampleRate;
    m_gainDivisor = r < 26000 ? 256 : r < 50000 ? 512 : r < 100000 ? 1024 : 2048;
}

VstInt32 CStereoEqEffect::resume()
{
    // Playback starts on the designed response instead of gliding into it. Filter state and m_gain
    // are left as they are.
    for (CEqSection* s : {&m_low, &m_mid, &m_high})
        s->snapToTargets();
    return 0;
}

bool CStereoEqEffect::getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output)
{
    *input = nullptr;
    *output = nullptr;
    return false;
}

bool CStereoEqEffect::getEffectName(char* text)
{
    CopyText(text, "Brisholm EQ and Filters Stereo", kVstMaxEffectNameLen);
    return true;
}

bool CStereoEqEffect::getProductString(char* text)
{
    CopyText(text, "Brisholm Stereo EQ for Pelk", kVstMaxProductStrLen);
    return true;
}

// The difference of two successive random numbers has a triangular distribution. All callers share
// one sequence, so the number and order of calls per frame determine the exact output.
double CStereoEqEffect::dither() noexcept
{
    const int32_t r = m_random.Next();
    const double d = (r - m_previousRandom) * m_ditherScale;
    m_previousRandom = r;
    return d;
}

void CStereoEqEffect::processBlock(float** inputs, float** outputs, VstInt32 frames, bool replace)
{
    // Maps 0..1 to -24..0 dB: 0 gives 0.063, 0.5 gives 0.251 and 1 gives exactly 1.
    const double target = std::exp((static_cast<double>(record().values[1]) - 1.0) * 2.763102111);
    const float* in0 = inputs[0];
    const float* in1 = inputs[1];
    float* out0 = outputs[0];
    float* out1 = outputs[1];
    double peak = m_outputPeak.load(std::memory_order_relaxed);
    for (VstInt32 i = 0; i < frames; ++i) {
        // Both inputs are read before either output is written, so input and output may be the
        // same buffers. m_gain moves only after both reads, which gives the two channels equal
        // gain.
        const double x0 = (in0[i] + dither()) * m_gain;
        const double x1 = (in1[i] + dither()) * m_gain;
        m_gain += (target - m_gain) / m_gainDivisor;

        // Channel 1 goes first because the glide steps sit in the channel 0 part below; both
        // channels thus filter a frame with the same coefficients.
        double v1 = m_low.process(x1, 1) * kLowMakeUp;
        v1 = m_mid.process(v1, 1) * kMidMakeUp;
        v1 = m_high.process(v1, 1) * kHighMakeUp + dither();
        if (!replace)
            v1 += out1[i];
        out1[i] = static_cast<float>(v1);
        peak = std::max(peak, std::abs(v1));

        double v0 = x0;
        // glide(false) leaves the ramp counter alone, so after a redesign the low section stays
        // active until snapToTargets clears the counter. Skipping it then keeps the level, because
        // a flat section times its make-up is 1.
        if (m_low.active()) {
            v0 = m_low.process(v0, 0) * kLowMakeUp;
            m_low.glide(false);
        }
        v0 = m_mid.process(v0, 0) * kMidMakeUp;
        m_mid.glide(false);
        v0 = m_high.process(v0, 0) * kHighMakeUp;
        m_high.glide(false);
        v0 += dither();
        if (!replace)
            v0 += out0[i];
        out0[i] = static_cast<float>(v0);
        peak = std::max(peak, std::abs(v0));
    }
    m_outputPeak.store(peak, std::memory_order_relaxed);
}

AEffect* StereoEqMain(audioMasterCallback host)
{
    // A host that answers the version query with 0 is refused before anything is built.
    if (host == nullptr || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    try {
        auto effect = std::make_unique<CStereoEqEffect>(host);
        // Until release() the unique_ptr owns the effect, so a throwing constructor leaks nothing,
        // and the catch keeps exceptions from reaching the host's C call.
        return effect.release()->getAeffect(); // effClose deletes it
    } catch (...) {
        return nullptr;
    }
}

} // namespace builtin
