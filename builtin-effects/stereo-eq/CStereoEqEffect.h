#pragma once
// The stereo equaliser ("Brisholm EQ and Filters Stereo"): input gain and three
// bands (LF and HF peaking or shelf, MF peaking) on two channels in double
// precision, with a small triangular dither at input and output. Parameter changes
// redesign target coefficients; the filters glide toward them sample by sample and
// the input gain follows its target once per sample.

#include "builtin-effects/frame/CBuiltinEffect.h"
#include "builtin-effects/frame/CRand15.h"
#include "builtin-effects/stereo-eq/CEqSection.h"

#include <atomic>

namespace builtin {

class CStereoEqEffect final : public CBuiltinEffect {
public:
    explicit CStereoEqEffect(audioMasterCallback host);

    void setParameter(VstInt32 index, float value) override;
    [[nodiscard]] float getParameter(VstInt32 index) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterName(VstInt32 index, char* text) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void setSampleRate(float rate) override;
    VstInt32 resume() override;
    bool setSpeakerArrangement(VstSpeakerArrangement*, VstSpeakerArrangement*) override { return false; }
    bool getSpeakerArrangement(VstSpeakerArrangement** input, VstSpeakerArrangement** output) override;
    bool getEffectName(char* text) override;
    bool getProductString(char* text) override;

    [[nodiscard]] CEqSection& getLowSection() noexcept { return m_low; }
    [[nodiscard]] CEqSection& getMidSection() noexcept { return m_mid; }
    [[nodiscard]] CEqSection& getHighSection() noexcept { return m_high; }
    void refreshEditor();
    // Largest absolute output since the last read; resets it.
    double readPeak() noexcept { return m_outputPeak.exchange(0.0); }
    [[nodiscard]] double smoothedGain() const noexcept { return m_gain; }
    [[nodiscard]] double gainDivisor() const noexcept { return m_gainDivisor; }

protected:
    void ApplyProgram() override;
    void processBlock(float** inputs, float** outputs, VstInt32 frames, bool replace) override;

private:
    void updateLowBand();
    void updateMidBand();
    void updateHighBand();
    void finishBand(CEqSection& section, int32_t mask);
    void modeSwitched(VstInt32 index, float old, float value);
    void updateGainRate() noexcept;
    double dither() noexcept;

    CEqSection m_low, m_mid, m_high;
    CRand15 m_random{1};
    int32_t m_previousRandom = 0;
    double m_ditherScale = 3.638089832782411e-12;
    double m_gain = 0.0;
    double m_gainDivisor = 512.0;
    std::atomic<double> m_outputPeak{0.0};
};

AEffect* StereoEqMain(audioMasterCallback host);

} // namespace builtin
