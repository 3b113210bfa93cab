#pragma once
// CDSDGainMixer: mixes two stereo sources (channels 0 = 1L, 1 = 1R, 2 = 2L, 3 = 2R on
// input planes 0..3) into one stereo output (planes 0 and 1). In DSD mode every
// channel gets one gain factor per 44.1 kHz position from its static gain, smoothing
// fader, smoothing mute and fades, and the two 1-bit streams of each output are
// re-modulated by CDSDMixer. In PCM mode the sources are only added.
//
// Channel indices must be 0..3 (not checked, as every caller passes constants).
// Settings change under the chain's process lock, between packets; Process neither
// allocates nor locks.

#include "dsd-engine/chain/CProcessUnit.h"
#include "dsd-engine/mix/CDSDMixer.h"
#include "dsd-engine/mix/SSmoothingRamp.h"
#include "model/song/FadeCurves.h"

#include <array>
#include <cstdint>

class CDSDGainMixer : public CProcessUnit {
public:
    static constexpr int kChannels = 4;
    static constexpr double kFaderTime = 0.1;
    static constexpr double kMuteTime = 0.003;
    static constexpr double kRampRate = 44100.0;
    // Ramp values below this become exactly 0.
    static constexpr double kRampFloor = 2e-13;
    // Length given to a fade asked for with length 0.
    static constexpr int64_t kShortFade = 44;

    CDSDGainMixer();
    CDSDGainMixer(const CDSDGainMixer&) = default;
    CDSDGainMixer& operator=(const CDSDGainMixer&) = default;

    bool Initialize(int32_t packetSize, float fs, bool dsd) override;
    bool Process(int64_t position, float** in, float** out) override;
    bool Uninitialize() override;

    bool SetGain(int channel, double gain);
    [[nodiscard]] double GetGain(int channel) const;
    bool SetSmoothingFader(int channel, double gain);
    [[nodiscard]] double GetSmoothingFader(int channel) const;
    bool ResetSmoothingFader(int channel);
    bool SetSmoothingMute(int channel, bool mute);
    [[nodiscard]] bool GetSmoothingMute(int channel) const;
    bool ResetSmoothingMute(int channel, bool fromSilence);
    // Stores the channel's two fades after normalising them; false (nothing stored)
    // when either length is negative.
    bool SetFade(int channel, int64_t inStart, int64_t inLength, EFadeType inType, int64_t outStart,
                 int64_t outLength, EFadeType outType);
    bool ResetFade(int channel);
    bool ResetBuffer();

    bool ProcessPCM(int64_t position, float** in, float** out);
    bool ProcessDSD(int64_t position, float** in, float** out);

    // The stored fades of a channel (after SetFade's normalisation).
    struct SFade {
        int64_t start = 0;
        int64_t length = 0;
        EFadeType type = eFadeNone;
    };
    [[nodiscard]] SFade GetFadeIn(int channel) const { return {m_inStart[channel], m_inLength[channel], m_inType[channel]}; }
    [[nodiscard]] SFade GetFadeOut(int channel) const { return {m_outStart[channel], m_outLength[channel], m_outType[channel]}; }

    // One named form per channel of every indexed setting.
    bool SetGain1L(double g) { return SetGain(0, g); }
    bool SetGain1R(double g) { return SetGain(1, g); }
    bool SetGain2L(double g) { return SetGain(2, g); }
    bool SetGain2R(double g) { return SetGain(3, g); }
    [[nodiscard]] double GetGain1L() const { return GetGain(0); }
    [[nodiscard]] double GetGain1R() const { return GetGain(1); }
    [[nodiscard]] double GetGain2L() const { return GetGain(2); }
    [[nodiscard]] double GetGain2R() const { return GetGain(3); }
    bool SetSmoothingFader1L(double g) { return SetSmoothingFader(0, g); }
    bool SetSmoothingFader1R(double g) { return SetSmoothingFader(1, g); }
    bool SetSmoothingFader2L(double g) { return SetSmoothingFader(2, g); }
    bool SetSmoothingFader2R(double g) { return SetSmoothingFader(3, g); }
    [[nodiscard]] double GetSmoothingFader1L() const { return GetSmoothingFader(0); }
    [[nodiscard]] double GetSmoothingFader1R() const { return GetSmoothingFader(1); }
    [[nodiscard]] double GetSmoothingFader2L() const { return GetSmoothingFader(2); }
    [[nodiscard]] double GetSmoothingFader2R() const { return GetSmoothingFader(3); }
    bool ResetSmoothingFader1L() { return ResetSmoothingFader(0); }
    bool ResetSmoothingFader1R() { return ResetSmoothingFader(1); }
    bool ResetSmoothingFader2L() { return ResetSmoothingFader(2); }
    bool ResetSmoothingFader2R() { return ResetSmoothingFader(3); }
    bool SetSmoothingMute1L(bool m) { return SetSmoothingMute(0, m); }
    bool SetSmoothingMute1R(bool m) { return SetSmoothingMute(1, m); }
    bool SetSmoothingMute2L(bool m) { return SetSmoothingMute(2, m); }
    bool SetSmoothingMute2R(bool m) { return SetSmoothingMute(3, m); }
    [[nodiscard]] bool GetSmoothingMute1L() const { return GetSmoothingMute(0); }
    [[nodiscard]] bool GetSmoothingMute1R() const { return GetSmoothingMute(1); }
    [[nodiscard]] bool GetSmoothingMute2L() const { return GetSmoothingMute(2); }
    [[nodiscard]] bool GetSmoothingMute2R() const { return GetSmoothingMute(3); }
    bool ResetSmoothingMute1L(bool s) { return ResetSmoothingMute(0, s); }
    bool ResetSmoothingMute1R(bool s) { return ResetSmoothingMute(1, s); }
    bool ResetSmoothingMute2L(bool s) { return ResetSmoothingMute(2, s); }
    bool ResetSmoothingMute2R(bool s) { return ResetSmoothingMute(3, s); }
    bool SetFade1L(int64_t is, int64_t il, EFadeType it, int64_t os, int64_t ol, EFadeType ot) { return SetFade(0, is, il, it, os, ol, ot); }
    bool SetFade1R(int64_t is, int64_t il, EFadeType it, int64_t os, int64_t ol, EFadeType ot) { return SetFade(1, is, il, it, os, ol, ot); }
    bool SetFade2L(int64_t is, int64_t il, EFadeType it, int64_t os, int64_t ol, EFadeType ot) { return SetFade(2, is, il, it, os, ol, ot); }
    bool SetFade2R(int64_t is, int64_t il, EFadeType it, int64_t os, int64_t ol, EFadeType ot) { return SetFade(3, is, il, it, os, ol, ot); }
    bool ResetFade1L() { return ResetFade(0); }
    bool ResetFade1R() { return ResetFade(1); }
    bool ResetFade2L() { return ResetFade(2); }
    bool ResetFade2R() { return ResetFade(3); }

protected:
    // One ramp step: (1 - c) x target + c x current; below kRampFloor it is 0.
    double ProcessSmoothingFaderCoef(int channel);
    double ProcessSmoothingMuteCoef(int channel);
    // The channel's gain factor at position p; steps its ramps unless a fade
    // silences the channel there.
    double ChannelGainFactor(int channel, int64_t p);

private:
    static double Step(SSmoothingRamp& ramp) noexcept;
    // True where a step leaves the ramp where it is (so every later step does too).
    static bool IsSteady(const SSmoothingRamp& ramp) noexcept;
    // True where the channel's gain factor is one value over positions [from, to) and
    // stepping its ramps there changes nothing: its ramps are steady and no fade or
    // fade edge lies inside.
    [[nodiscard]] bool IsFlat(int channel, int64_t from, int64_t to) const noexcept;
    static void Configure(SSmoothingRamp& ramp, double timeConstant) noexcept;

    CDSDMixer m_mixer[2];
    std::array<double, kChannels> m_gain{};
    std::array<int64_t, kChannels> m_inStart{};
    std::array<int64_t, kChannels> m_outStart{};
    std::array<int64_t, kChannels> m_inLength{};
    std::array<int64_t, kChannels> m_outLength{};
    std::array<EFadeType, kChannels> m_inType{};
    std::array<EFadeType, kChannels> m_outType{};
    // Held by value, so a copy of the unit owns its own ramps.
    std::array<SSmoothingRamp, kChannels> m_fader{};
    std::array<SSmoothingRamp, kChannels> m_mute{};
};
