#pragma once
// The loudness maximiser ("Brisholm Inflator"): a soft saturating curve mixed with
// the straight signal, with input and output gain and an optional half-scale clip.
//
// Per-block design: every shaped quantity has a target (written by setParameter on
// the UI thread) and a current value (used per sample). The current values follow
// their targets by a one-pole glide whose time constant is the rate length (256 to
// 2048 samples by sample rate, about 6 ms), once per sample frame, and snap to the
// target when within 1e-12, so controls move without zipper noise and settle
// exactly. The output gets a triangular dither of the word length (24 bits unless
// set), scaled by the "In" glide so that "In" off leaves the input untouched. Each
// instance owns its state: instances never wait for each other.

#include "builtin-effects/frame/CBuiltinEffect.h"
#include "builtin-effects/frame/CRand15.h"

#include <array>

namespace builtin {

struct TInflatorShaper {
    double inTarget = 0, inCurrent = 0;
    double curveBTarget = 0, curveBCurrent = 0;
    double curveATarget = 0, curveACurrent = 0;
    double wetTarget = 0, wetCurrent = 0;
    double dryTarget = 0, dryCurrent = 0;
    double inputGainTarget = 0, inputGainCurrent = 0;
    double outputGainTarget = 0, outputGainCurrent = 0;
    double clipTarget = 0, clipCurrent = 0;
    double sampleRate = 44100;
    std::array<int32_t, 6> randomState{69069, 69069, 69069, 69069, 69069, 69069};
    double ditherScale24 = 1.0 / (32767.0 * 8388608.0);
    double ditherScale16 = 1.0 / (32767.0 * 32768.0);
    int32_t rateLength = 256;
    double rateLengthD = 256;
    std::array<std::atomic<float>, 6>* inputPeak = nullptr;
    std::array<std::atomic<float>, 6>* outputPeak = nullptr;
    std::array<std::atomic<float>, 6>* effectMeter = nullptr;
    std::array<float, 6> effectMeterState{};
};

// One sample of channel ch (0..5) through the curve; updates the meters.
[[nodiscard]] double InflatorShape(TInflatorShaper& s, double x, int ch) noexcept;

class CInflatorEffect final : public CBuiltinEffect {
public:
    explicit CInflatorEffect(audioMasterCallback host);

    void setSampleRate(float rate) override;
    VstInt32 resume() override;
    bool getEffectName(char* text) override;
    bool getProductString(char* text) override;

    void setWordLength(int32_t bits) noexcept { m_wordLength = bits; }
    [[nodiscard]] const TInflatorShaper& shaper() const noexcept { return m_shaper; }

protected:
    void updateCoefficient(VstInt32 index, float value) override { UpdateInflatorCoefficient(index, value); }
    // Parameters 1 to 6 move the shaper's targets.
    void UpdateInflatorCoefficient(VstInt32 index, float value);
    void processBlock(float** inputs, float** outputs, VstInt32 frames, bool replace) override;

private:
    void glide() noexcept;

    TInflatorShaper m_shaper;
    std::array<CRand15, 6> m_random;
    std::array<int32_t, 6> m_previousRandom{};
    int32_t m_wordLength = 24;
};

// Entry of the effect: null when the host answers 0 to audioMasterVersion.
AEffect* InflatorMain(audioMasterCallback host);

} // namespace builtin
