/*
 * Applies a saturating curve, crossfaded with the untouched input, to each channel. Parameter
 * values reach UpdateInflatorCoefficient, which writes the target half of the shared
 * TInflatorShaper. processBlock calls glide once per frame to move the current half, then runs
 * that frame's sample of each channel through InflatorShape with the same values and adds dither.
 * resume copies targets to currents, so it has to follow the first load of parameters; the
 * constructor ends with it.
 */
#include "builtin-effects/inflator/CInflatorEffect.h"

#include "builtin-effects/frame/BuiltinMath.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace builtin {

namespace {

const TBuiltinParamInfo kInflatorParams[] = {
    {"EffectIn", 6, 1.0f, 0, 0, 3, 1, 0},
    {"In", 6, 1.0f, 0, 0, 3, 1, 0},
    {"Clip", 6, 1.0f, 0, 0, 3, 1, 0},
    {"Input Gain", 3, 0.333333f, -6, 12, 2, 0, 0},
    {"Output Gain", 3, 1.0f, -12, 0, 2, 0, 0},
    {"Effect", 7, 1.0f, 0, 100, 2, 0, 0},
    {"Curve", 0, 0.5f, -50, 50, 2, 0, 0},
};

// The seven floats start at byte 28 and fill the record to its end: 28 + 7 * 4 = 56.
const TBuiltinRecordLayout kInflatorLayout{56, 28, 7, 0.0f, "Brisholm Inflator", false, {-1, -1}};

constexpr double kCurveK = 2.0 - 15.0 / 16777216.0;

// A step of d * k alone would only creep towards the target, so the last 1e-12 is closed by
// assignment.
void Follow(double& current, double target, double k) noexcept
{
    const double d = target - current;
    current = std::abs(d) < 1e-12 ? target : current + d * k;
}

} // namespace

double InflatorShape(TInflatorShaper& s, double x, int ch) noexcept
{
    // The limit reads clipTarget, not clipCurrent, so the switch acts on the next sample without a
    // glide.
    const double limit = s.clipTarget != 0.0 ? 0.4999999 : 0.9999999;
    const double y = std::clamp(s.inputGainCurrent * x, -limit, limit);
    const double ay = std::abs(y);
    auto& inPeak = (*s.inputPeak)[static_cast<std::size_t>(ch)];
    if (ay > inPeak.load(std::memory_order_relaxed))
        inPeak.store(static_cast<float>(ay), std::memory_order_relaxed);
    // With the curve centred (A 0.5, B 0.75) and |y| = 0.4, t is 0.95, u is 0.38 and the wet term
    // about 2 * 0.38 * 0.62 = 0.471. u * (1 - |u|) peaks at 0.25, so the wet term stays just below
    // 0.5.
    const double t = std::clamp(s.curveACurrent * ay + s.curveBCurrent, -1.0, 1.0);
    const double u = t * y;
    double f = s.dryCurrent * y + s.wetCurrent * kCurveK * u * (1.0 - std::abs(u));
    // Values too small to survive the addition become exact zero, which keeps denormals out of the
    // result. Compiler options that simplify floating-point sums would remove this.
    f = (f + 1e-24) - 1e-24;
    // Publishes the state from before this sample: a one-pole average, with a length of 4096
    // samples, of eight times the level the curve adds.
    float& m = s.effectMeterState[static_cast<std::size_t>(ch)];
    (*s.effectMeter)[static_cast<std::size_t>(ch)].store(static_cast<float>(std::abs(m) * s.inCurrent),
                                                          std::memory_order_relaxed);
    m = static_cast<float>(m + (8.0 * (std::abs(f) - ay) - m) / 4096.0);
    // The factor 2 makes up for the halved input gain, about 0.501 at 0 dB. With inCurrent at 0
    // the result is x itself.
    const double r = s.inCurrent * (2.0 * s.outputGainCurrent * f) + (1.0 - s.inCurrent) * x;
    auto& outPeak = (*s.outputPeak)[static_cast<std::size_t>(ch)];
    if (std::abs(r) > outPeak.load(std::memory_order_relaxed))
        outPeak.store(static_cast<float>(std::abs(r)), std::memory_order_relaxed);
    return r;
}

CInflatorEffect::CInflatorEffect(audioMasterCallback host)
    : CBuiltinEffect(host, 1, 7, kInflatorParams, kInflatorLayout)
{
    setUniqueID(VstFourCC('B', 'h', 'I', 'f'));
    for (auto& p : m_programs)
        for (std::size_t i = 0; i < 7; ++i)
            p.values[i] = kInflatorParams[i].def;
    namePrograms();
    // Each channel gets its own seed, so that the channels do not share one dither sequence.
    for (std::size_t i = 0; i < m_random.size(); ++i)
        m_random[i] = CRand15(static_cast<uint32_t>(69069u + i));
    m_ready = false;
    setProgram(0);
    setBlockSize(256);
    m_ready = true;
    setSampleRate(44100.0f);
    resume();
}

void CInflatorEffect::UpdateInflatorCoefficient(VstInt32 index, float value)
{
    TInflatorShaper& s = m_shaper;
    const double v = value;
    switch (index) {
    case 1: s.inTarget = v > 0.5 ? 1.0 : 0.0; break;
    case 2: s.clipTarget = v > 0.5 ? 1.0 : 0.0; break;
    // The gain doubles every 6 dB: 0 dB gives 10^-0.3, about 0.501, and +12 dB gives four times
    // that.
    case 3: {
        const double g = RoundToHalf(MapRange(v, 0, 1, -6, 12));
        s.inputGainTarget = 0.5 * std::pow(10.0, -0.3) * std::pow(2.0, 3.0 * MapRange(g, -6, 12, 0, 1));
        break;
    }
    case 4: {
        const double g = RoundToHalf(MapRange(v, 0, 1, -12, 0));
        s.outputGainTarget = std::min(1.0, std::pow(10.0, -0.6) * std::pow(2.0, 2.0 * MapRange(g, -12, 0, 0, 1)));
        break;
    }
    case 5: {
        const double e = RoundToHalf(MapRange(v, 0, 1, 0, 100));
        s.wetTarget = MapRange(e, 0, 100, 0, 1);
        s.dryTarget = 1.0 - s.wetTarget;
        break;
    }
    case 6: {
        const double c = RoundToFive(MapRange(v, 0, 1, -50, 50));
        // a runs from 0.5 at -50 to 0 at +50. At |y| = 0.5 the curve factor is 2a * 0.5 + 1 - a =
        // 1 for any a, so this setting bends only the levels below half scale.
        const double a = 0.5 - 0.5 * MapRange(c, -50, 50, 0, 1);
        s.curveATarget = 2.0 * a;
        s.curveBTarget = 1.0 - a;
        break;
    }
    default: break;
    }
}

void CInflatorEffect::setSampleRate(float rate)
{
    m_sampleRate = rate;
    m_shaper.sampleRate = rate;
    m_shaper.rateLength = rate > 100000 ? 2048 : rate > 50000 ? 1024 : rate > 26000 ? 512 : 256;
    m_shaper.rateLengthD = m_shaper.rateLength;
}

VstInt32 CInflatorEffect::resume()
{
    TInflatorShaper& s = m_shaper;
    s.inCurrent = s.inTarget;
    s.curveACurrent = s.curveATarget;
    s.curveBCurrent = s.curveBTarget;
    s.wetCurrent = s.wetTarget;
    s.dryCurrent = s.dryTarget;
    s.inputGainCurrent = s.inputGainTarget;
    s.outputGainCurrent = s.outputGainTarget;
    s.clipCurrent = s.clipTarget;
    return 0;
}

bool CInflatorEffect::getEffectName(char* text)
{
    CopyText(text, "Brisholm Inflator", kVstMaxEffectNameLen);
    return true;
}

bool CInflatorEffect::getProductString(char* text)
{
    CopyText(text, "Brisholm Inflator for Pelk", kVstMaxProductStrLen);
    return true;
}

void CInflatorEffect::glide() noexcept
{
    TInflatorShaper& s = m_shaper;
    const double k = 1.0 / s.rateLengthD;
    Follow(s.inCurrent, s.inTarget, k);
    Follow(s.curveACurrent, s.curveATarget, k);
    Follow(s.curveBCurrent, s.curveBTarget, k);
    Follow(s.wetCurrent, s.wetTarget, k);
    Follow(s.dryCurrent, s.dryTarget, k);
    Follow(s.inputGainCurrent, s.inputGainTarget, k);
    Follow(s.outputGainCurrent, s.outputGainTarget, k);
    Follow(s.clipCurrent, s.clipTarget, k);
}

void CInflatorEffect::processBlock(float** inputs, float** outputs, VstInt32 frames, bool replace)
{
    TInflatorShaper& s = m_shaper;
    // InflatorShape writes through these pointers, so they must be set before the first sample.
    s.inputPeak = &m_peakIn;
    s.outputPeak = &m_peakOut;
    s.effectMeter = &m_effectMeter;
    const int channels = std::min<int>(m_outputChannels, kMaxMeterChannels);
    const double scale = m_wordLength == 16 ? s.ditherScale16 : s.ditherScale24;
    for (VstInt32 i = 0; i < frames; ++i) {
        glide();
        for (int ch = 0; ch < channels; ++ch) {
            // Outputs beyond the input count read input 0, so one input can feed a stereo pair.
            const float* in = inputs[ch < m_inputChannels ? ch : 0];
            const auto c = static_cast<std::size_t>(ch);
            const int32_t r = m_random[c].Next();
            // A difference of 32767 between two successive draws scales to 1 / 8388608, one step
            // of a 24-bit word.
            const double dither = (r - m_previousRandom[c]) * scale * s.inCurrent;
            m_previousRandom[c] = r;
            const double y = InflatorShape(s, in[i], ch) + dither;
            outputs[ch][i] = replace ? static_cast<float>(y) : static_cast<float>(outputs[ch][i] + y);
        }
    }
    // Release order lets a thread that acquires the flag see the relaxed meter stores made before
    // it.
    m_peakInFresh.store(true, std::memory_order_release);
    m_peakOutFresh.store(true, std::memory_order_release);
    m_effectMeterFresh.store(true, std::memory_order_release);
}

AEffect* InflatorMain(audioMasterCallback host)
{
    if (host == nullptr || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    // An exception during construction becomes a null result instead of leaving through the entry
    // point.
    try {
        auto effect = std::make_unique<CInflatorEffect>(host);
        return effect.release()->getAeffect(); // owned by the record from here; effClose deletes it
    } catch (...) {
        return nullptr;
    }
}

} // namespace builtin
