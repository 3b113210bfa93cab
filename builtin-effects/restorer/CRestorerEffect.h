#pragma once
// The restorer ("Brisholm Restorer"): declicker, dehummer and dehisser on fixed
// frames of the stereo signal, then dither. Host blocks of any size are fed through
// the frame buffer in stretches that always fit, so no input is lost. The effect
// reports its real latency (the 4096-sample pre-fill plus the delays of the modules
// switched in) as its initial delay and tells the host when it changes.

#include "builtin-effects/frame/CBuiltinEffect.h"
#include "builtin-effects/restorer/CDeclicker.h"
#include "builtin-effects/restorer/CDehisser.h"
#include "builtin-effects/restorer/CDehummer.h"
#include "builtin-effects/restorer/CRestorerFrameBuffer.h"

#include <array>
#include <atomic>

namespace builtin {

class CRestorerEffect final : public CBuiltinEffect {
public:
    explicit CRestorerEffect(audioMasterCallback host);

    void setParameter(VstInt32 index, float value) override;
    [[nodiscard]] float getParameter(VstInt32 index) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterName(VstInt32 index, char* text) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void setSampleRate(float rate) override;
    VstInt32 suspend() override;
    bool setSpeakerArrangement(VstSpeakerArrangement*, VstSpeakerArrangement*) override { return false; }
    bool getEffectName(char* text) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;

    // For the editor: copies a fresh meter pair (0..1), clears it; false when none.
    bool ReadDeclickMeter(float* values) { return readPair(0, values); }
    bool ReadDehumMeter(float* values) { return readPair(1, values); }
    bool ReadDehissMeter(float* values) { return readPair(2, values); }

    [[nodiscard]] int32_t frameLength() const noexcept { return m_frameLength; }
    [[nodiscard]] int32_t latency() const noexcept { return initialDelay(); }
    [[nodiscard]] const CRestorerFrameBuffer& frameBuffer() const noexcept { return m_frameBuffer; }
    [[nodiscard]] CDeclicker& declicker() noexcept { return m_declicker; }
    [[nodiscard]] CDehummer& dehummer() noexcept { return m_dehummer; }
    [[nodiscard]] CDehisser& dehisser() noexcept { return m_dehisser; }

protected:
    void ApplyProgram() override;
    [[nodiscard]] bool effectIn() const override { return true; }
    void processBlock(float** inputs, float** outputs, VstInt32 frames, bool replace) override;

private:
    struct MeterPair {
        std::atomic<bool> fresh{false};
        std::atomic<float> a{0.0f}, b{0.0f};
    };
    bool readPair(int which, float* values);
    void frameStep();
    void updateLatency();

    CRestorerFrameBuffer m_frameBuffer;
    CDeclicker m_declicker;
    CDehummer m_dehummer;
    CDehisser m_dehisser;
    std::array<MeterPair, 3> m_meters;
    int32_t m_frameLength = 1024;
    std::array<bool, 3> m_on{};
};

AEffect* RestorerMain(audioMasterCallback host);

} // namespace builtin
