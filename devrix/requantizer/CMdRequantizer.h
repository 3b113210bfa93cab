#pragma once
// Word-length reduction of 24-bit PCM to 16 bits with a 12th-order error-feedback
// (noise-shaping) loop per channel. Kind 1 computes the loop in double precision;
// kinds 2 to 4 in integers at three precisions. A channel whose lowest input byte
// has repeated for 256 samples (16-bit material in 24 bits, or silence) is rounded
// without shaping until the byte changes.
//
// Used by one renderer thread; no allocation after SetFormat.

#include "platform/Result.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace devrix {

class CMdRequantizerKernel;

// The shaping filter's coefficients c0..c11.
extern const std::array<double, 12> kRequantizerCoefficients;

class CMdRequantizer {
public:
    // Channels 1..48, kind 0..4; a failed set-up marks the requantizer invalid.
    CMdRequantizer(int32_t channels, int32_t kind);
    virtual ~CMdRequantizer();
    CMdRequantizer(const CMdRequantizer&) = delete;
    CMdRequantizer& operator=(const CMdRequantizer&) = delete;

    // 1 on success, 0 on failure (bad arguments keep the present kernel). The same
    // channels and kind reset the channel state, so every run starts from silence.
    int32_t SetFormat(int32_t channels, int32_t kind);
    // Resets every channel; returns the kernel's result, 0 without kernel.
    virtual int32_t Reset();
    // Packed 24-bit little-endian interleaved input to 16-bit little-endian
    // interleaved output, `frames` frames of all channels. E_FAIL when invalid or
    // without kernel.
    [[nodiscard]] HRESULT Process(const uint8_t* input, uint8_t* output, int32_t frames);

    [[nodiscard]] int32_t channels() const noexcept { return m_channels; }
    [[nodiscard]] int32_t kind() const noexcept { return m_kind; }
    [[nodiscard]] bool invalid() const noexcept { return m_invalid; }

    // Kind chosen by the stored "TqrCalcMethod": 1, 2 or 3 as stored, anything
    // else or nothing stored gives 4.
    [[nodiscard]] static int32_t KindFromSetting(std::optional<uint32_t> stored) noexcept;

private:
    bool m_invalid = false;
    int32_t m_channels = 0;
    int32_t m_kind = 0;
    std::unique_ptr<CMdRequantizerKernel> m_kernel;
};

// Reads "TqrCalcMethod" from the program's "Settings" (user's hive first, then the
// machine's) and turns it into a kind.
[[nodiscard]] int32_t ReadRequantizerKind();

} // namespace devrix
