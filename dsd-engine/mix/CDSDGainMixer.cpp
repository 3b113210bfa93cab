/*
 * Turns per-channel gain settings into integer weights for two 1-bit mixers, one per output side.
 * The setters only store values; ramps and fades advance while DSD packets are processed, where
 * each channel's factor is worked out position by position, or once for a stretch in which it
 * can't change. Ramps and mixers carry their state from packet to packet, so packets must come in
 * playing order.
 */
#include "dsd-engine/mix/CDSDGainMixer.h"

#include <algorithm>
#include <cmath>

namespace {

bool IsFalling(int32_t type) noexcept
{
    return type == eFadeOut1 || type == eFadeOut2 || type == eFadeOut3;
}

// A zero-length fade becomes a short rise from its start, or a short fall ending there.
void NormaliseFade(int64_t& start, int64_t& length, EFadeType& type) noexcept
{
    // A negative start is not a position yet, so that fade is left as given. Otherwise a
    // zero-length fall at 100 becomes start 56, length 44, ending at 100.
    if (start < 0 || length != 0)
        return;
    length = CDSDGainMixer::kShortFade;
    if (IsFalling(type)) {
        start = start - CDSDGainMixer::kShortFade < 0 ? 0 : start - CDSDGainMixer::kShortFade;
        type = eFadeOut1;
    } else {
        type = eFadeIn1;
    }
}

} // namespace

CDSDGainMixer::CDSDGainMixer()
{
    (void)SetInCh(kChannels);
    (void)SetOutCh(2);
    m_gain.fill(1.0);
}

// Sets the timing only; callers place current and target themselves. The coefficient is the share
// of the old value kept per step: 0.003 s gives exp(-1/132.3), about 0.9925, leaving some 37% of
// the distance after 132 steps.
void CDSDGainMixer::Configure(SSmoothingRamp& ramp, double timeConstant) noexcept
{
    ramp.timeConstant = timeConstant;
    ramp.rate = kRampRate;
    ramp.coefficient = std::exp(-1.0 / (timeConstant * kRampRate));
}

bool CDSDGainMixer::Initialize(int32_t packetSize, float fs, bool dsd)
{
    m_gain.fill(1.0);
    for (int c = 0; c < kChannels; ++c) {
        m_fader[c] = SSmoothingRamp{};
        Configure(m_fader[c], kFaderTime);
        m_mute[c] = SSmoothingRamp{};
        Configure(m_mute[c], kMuteTime);
    }
    m_inStart.fill(0);
    m_outStart.fill(0);
    m_inLength.fill(0);
    m_outLength.fill(0);
    m_inType.fill(eFadeNone);
    m_outType.fill(eFadeNone);
    (void)ResetBuffer();
    (void)SetFs(fs);
    (void)SetPacketSize(packetSize);
    (void)SetDSDMode(dsd);
    return SetInitialized(true);
}

bool CDSDGainMixer::Uninitialize()
{
    return CProcessUnit::Uninitialize();
}

bool CDSDGainMixer::SetGain(int channel, double gain)
{
    m_gain[channel] = gain;
    return true;
}

double CDSDGainMixer::GetGain(int channel) const
{
    return m_gain[channel];
}

bool CDSDGainMixer::SetSmoothingFader(int channel, double gain)
{
    // Only the target changes here; the applied value glides there during DSD processing, while
    // the getter reports the target at once.
    m_fader[channel].target = gain;
    return true;
}

double CDSDGainMixer::GetSmoothingFader(int channel) const
{
    return m_fader[channel].target;
}

bool CDSDGainMixer::ResetSmoothingFader(int channel)
{
    m_fader[channel].current = m_fader[channel].target;
    Configure(m_fader[channel], kFaderTime);
    return true;
}

bool CDSDGainMixer::SetSmoothingMute(int channel, bool mute)
{
    m_mute[channel].target = mute ? 0.0 : 1.0;
    return true;
}

bool CDSDGainMixer::GetSmoothingMute(int channel) const
{
    return m_mute[channel].target == 0.0;
}

bool CDSDGainMixer::ResetSmoothingMute(int channel, bool fromSilence)
{
    SSmoothingRamp& ramp = m_mute[channel];
    if (fromSilence) {
        ramp.current = 0.0;
        ramp.target = 1.0;
    } else {
        ramp.current = ramp.target;
    }
    Configure(ramp, kMuteTime);
    return true;
}

bool CDSDGainMixer::SetFade(int channel, int64_t inStart, int64_t inLength, EFadeType inType, int64_t outStart,
                            int64_t outLength, EFadeType outType)
{
    if (inLength < 0 || outLength < 0)
        return false;
    NormaliseFade(inStart, inLength, inType);
    NormaliseFade(outStart, outLength, outType);
    // The fades may touch but not overlap: after an in fade over 0 to 1000, an out fade at 1000
    // stays and one at 900 is dropped. Normalised lengths are compared.
    if (inStart >= 0 && outStart >= 0 && outStart < inStart + inLength)
        outType = eFadeNone;
    m_inStart[channel] = inStart;
    m_inLength[channel] = inLength;
    m_inType[channel] = inType;
    m_outStart[channel] = outStart;
    m_outLength[channel] = outLength;
    m_outType[channel] = outType;
    return true;
}

bool CDSDGainMixer::ResetFade(int channel)
{
    // ChannelGainFactor and IsFlat check the types before the regions, so old starts and lengths
    // may stay.
    m_inType[channel] = eFadeNone;
    m_outType[channel] = eFadeNone;
    return true;
}

bool CDSDGainMixer::ResetBuffer()
{
    m_mixer[0].Init();
    m_mixer[1].Init();
    return true;
}

double CDSDGainMixer::Step(SSmoothingRamp& ramp) noexcept
{
    const double next = (1.0 - ramp.coefficient) * ramp.target + ramp.coefficient * ramp.current;
    // The floor lets a decay end: a mute falling from 1 lands on exactly 0 after about 3,900
    // steps, and IsSteady then holds. Negative results become 0 too.
    ramp.current = next < kRampFloor ? 0.0 : next;
    return ramp.current;
}

double CDSDGainMixer::ProcessSmoothingFaderCoef(int channel)
{
    return Step(m_fader[channel]);
}

double CDSDGainMixer::ProcessSmoothingMuteCoef(int channel)
{
    return Step(m_mute[channel]);
}

// Call once per position, in rising order, because each call that isn't silenced advances both
// ramps. Silenced ramps wait and resume where they stopped. Without an in fade, the out fade is
// not consulted.
double CDSDGainMixer::ChannelGainFactor(int c, int64_t p)
{
    const auto full = [&] {
        const double m = ProcessSmoothingMuteCoef(c);
        const double f = ProcessSmoothingFaderCoef(c);
        return m * f * m_gain[c];
    };
    const auto faded = [&](int64_t offset, int64_t length, EFadeType type) {
        const double m = ProcessSmoothingMuteCoef(c);
        const double f = ProcessSmoothingFaderCoef(c);
        return m * f * m_gain[c] * static_cast<double>(FadeCurveValue(offset, length, type));
    };
    const EFadeType inType = m_inType[c];
    const EFadeType outType = m_outType[c];
    if (inType == eFadeNone)
        return full();
    const int64_t inStart = m_inStart[c];
    const int64_t inEnd = inStart + m_inLength[c];
    if (p < inStart)
        return (inType & kFadeRising) ? 0.0 : full();
    if (p < inEnd)
        return faded(p - inStart, m_inLength[c], inType);
    if (outType == eFadeNone || p < m_outStart[c])
        return (inType & kFadeRising) ? full() : 0.0;
    if (p < m_outStart[c] + m_outLength[c])
        return faded(p - m_outStart[c], m_outLength[c], outType);
    return (outType & kFadeFalling) ? 0.0 : full();
}

bool CDSDGainMixer::IsSteady(const SSmoothingRamp& ramp) noexcept
{
    // Steps a copy, so testing leaves the real ramp alone. Comparing with current, not target,
    // also accepts a ramp that rounding has stalled beside its target.
    SSmoothingRamp next = ramp;
    return Step(next) == ramp.current;
}

bool CDSDGainMixer::IsFlat(int c, int64_t from, int64_t to) const noexcept
{
    if (!IsSteady(m_mute[c]) || !IsSteady(m_fader[c]))
        return false;
    if (m_inType[c] == eFadeNone)
        return true;
    // No fade may overlap [from, to), nor a region's edge fall inside it.
    const auto apart = [&](int64_t start, int64_t length) {
        const int64_t end = start + length;
        const auto outside = [&](int64_t edge) { return edge <= from || edge >= to; };
        return (end <= from || start >= to) && outside(start) && outside(end);
    };
    return apart(m_inStart[c], m_inLength[c]) && (m_outType[c] == eFadeNone || apart(m_outStart[c], m_outLength[c]));
}

bool CDSDGainMixer::Process(int64_t position, float** in, float** out)
{
    return IsDSDMode() ? ProcessDSD(position, in, out) : ProcessPCM(position, in, out);
}

bool CDSDGainMixer::ProcessPCM(int64_t, float** in, float** out)
{
    const int32_t n = PacketSamples();
    for (int32_t s = 0; s < n; ++s) {
        out[0][s] = in[0][s] + in[2][s];
        out[1][s] = in[1][s] + in[3][s];
    }
    return true;
}

bool CDSDGainMixer::ProcessDSD(int64_t pos, float** in, float** out)
{
    // A negative in-fade start is fixed to this packet's first position and kept, so later packets
    // continue the same fade.
    for (int c = 0; c < kChannels; ++c)
        if (m_inStart[c] < 0)
            m_inStart[c] = pos;
    // A packet goes in runs of samples: each run's weights first, then its words.
    constexpr int32_t kRun = 256;
    const int32_t n = PacketSamples();
    for (int32_t first = 0; first < n; first += kRun) {
        const int32_t count = std::min(kRun, n - first);
        int32_t weight[kChannels][kRun];
        for (int c = 0; c < kChannels; ++c) {
            // One factor call serves the whole run because the ramps would not move. A run over
            // 256 to 512 qualifies beside a fade starting at 512, but not at 500.
            if (IsFlat(c, pos + first, pos + first + count)) {
                std::fill_n(weight[c], count, CDSDMixer::Weight(ChannelGainFactor(c, pos + first)));
                continue;
            }
            for (int32_t s = 0; s < count; ++s)
                weight[c][s] = CDSDMixer::Weight(ChannelGainFactor(c, pos + first + s));
        }
        // Each position covers two 32-bit words per plane under one weight, so a run starting at
        // position 256 begins at word 512.
        const size_t word = 2 * static_cast<size_t>(first);
        const float* const from[kChannels] = {in[0] + word, in[1] + word, in[2] + word, in[3] + word};
        const int32_t* const weights[kChannels] = {weight[0], weight[1], weight[2], weight[3]};
        float* const to[2] = {out[0] + word, out[1] + word};
        // Both mixers carry their modulator state into the next run, so runs must stay in order.
        CDSDMixer::MixPairRun(m_mixer[0], m_mixer[1], from, weights, 2 * static_cast<size_t>(count), to);
    }
    return true;
}
