#pragma once
// The 5.1 equaliser ("Brisholm 5.1 EQ and Filters"): for one to six channels, input
// gain, an optional 100 Hz LFE low-pass, a low-cut and a high-cut filter and five
// bands, with a dither of 24 or 16 bits at the output. Two complete sets of
// settings (A and B) share one program; the active one drives the filters. With a
// 5.0 input and a 5.1 output the LFE channel is derived from the low end of the
// front left and right channels.

#include "builtin-effects/frame/CBuiltinEffect.h"
#include "builtin-effects/frame/CRand15.h"
#include "builtin-effects/multichannel-eq/CEqCutFilter.h"
#include "builtin-effects/stereo-eq/CEqSection.h"

#include <array>

namespace builtin {

// The effect announces 35 parameters (the four global switches and set A) but serves
// indexes up to 65: set B's 31 values follow set A's at 35.
inline constexpr VstInt32 kMulti5BandEqValueCount = 66;

class CMulti5BandEqEffect final : public CBuiltinEffect {
public:
    explicit CMulti5BandEqEffect(audioMasterCallback host);

    void setParameter(VstInt32 index, float value) override;
    [[nodiscard]] float getParameter(VstInt32 index) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterName(VstInt32 index, char* text) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void setProgram(VstInt32 program) override;
    void setSampleRate(float rate) override;
    VstInt32 resume() override;
    bool setSpeakerArrangement(VstSpeakerArrangement* input, VstSpeakerArrangement* output) override;
    bool getEffectName(char* text) override;
    bool getProductString(char* text) override;

    // Per-channel filters for the editor's curve (channel 0..5).
    [[nodiscard]] CEqCutFilter& getLowCutFilter(int ch) noexcept { return m_lowCut[idx(ch)]; }
    [[nodiscard]] CEqCutFilter& getHighCutFilter(int ch) noexcept { return m_highCut[idx(ch)]; }
    [[nodiscard]] CEqSection& getLfSection(int ch) noexcept { return m_bands[kLf][idx(ch)]; }
    [[nodiscard]] CEqSection& getLmfSection(int ch) noexcept { return m_bands[kLmf][idx(ch)]; }
    [[nodiscard]] CEqSection& getMfSection(int ch) noexcept { return m_bands[kMf][idx(ch)]; }
    [[nodiscard]] CEqSection& getHmfSection(int ch) noexcept { return m_bands[kHmf][idx(ch)]; }
    [[nodiscard]] CEqSection& getHfSection(int ch) noexcept { return m_bands[kHf][idx(ch)]; }
    void refreshEditor();
    [[nodiscard]] bool fiveToSixMode() const noexcept { return m_fiveToSix; }
    [[nodiscard]] double smoothedGain() const noexcept { return m_gain; }

protected:
    void ApplyProgram() override;
    [[nodiscard]] bool effectIn() const override { return currentRecord().values[1] > 0.5f; }
    void processBlock(float** inputs, float** outputs, VstInt32 frames, bool replace) override;

private:
    enum Band { kLf, kLmf, kMf, kHmf, kHf, kBandCount };
    static std::size_t idx(int ch) noexcept { return static_cast<std::size_t>(ch < 0 ? 0 : ch > 5 ? 5 : ch); }

    void UpdateBand(int k, float& v, bool active);
    // Rows 4..6 (low cut) and 7..9 (high cut; its frequency waits while the set is
    // not the active one).
    void UpdateLowCut(int k, float& v);
    void UpdateHighCut(int k, float& v, bool active);
    void UpdateCut(int k, float& v, bool active);
    // The four 100 Hz LFE low-pass stages.
    void SetLfeSampleRate(float rate);
    void ResetLfeFilters();
    // The input gain's smoothing divisor for the sample rate.
    void UpdateGainRate();
    [[gnu::always_inline]] inline double LfeFilterSample(double x) noexcept
    {
        return m_lfe[1].processSample(m_lfe[0].processSample(x));
    }
    void SwitchParameterSet();
    void UpdateAllSections();
    // One sample of channel c at the given smoothed gain.
    [[gnu::always_inline]] inline double processChannelSample(double x, double present, int c, bool replace,
                                                               bool meterZero, double subtract, bool lfe,
                                                               double gain) noexcept;
    // Runs one channel over a stretch of frames whose gains are precomputed.
    void processChannelRun(const float* in, float* out, int c, VstInt32 count, bool replace, bool meterZero,
                           const double* subtract, bool lfe) noexcept;
    double ExtractBass(double left, double right) noexcept;

    std::array<CEqCutFilter, 6> m_lowCut, m_highCut;
    std::array<std::array<CEqSection, 6>, kBandCount> m_bands;
    std::array<CEqCutFilter, 4> m_lfe;
    CRand15 m_random{1};
    std::array<int32_t, 6> m_previousRandom{};
    float m_dither = 0.0f;
    float m_lfeFilter = 1.0f;
    bool m_fiveToSix = false;
    bool m_switchingSets = false;
    double m_gain = 0.0;
    double m_gainDivisor = 512.0;
    // Work space of one stretch of frames (the block is processed in stretches of
    // kStretch frames, channel by channel, so independent filter chains overlap).
    static constexpr VstInt32 kStretch = 64;
    std::array<double, kStretch> m_gains{};
    std::array<double, kStretch> m_bass{};
    std::array<double, kStretch> m_bassScaled{};
    std::array<float, kStretch> m_bassFloat{};
};

AEffect* MultiChannelEqMain(audioMasterCallback host);

} // namespace builtin
