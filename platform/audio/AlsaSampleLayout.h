#pragma once
// How the ALSA backend lays the host's per-channel buffer halves out in ALSA's
// interleaved frames. Every sample type is moved as a group of bytes per channel and
// frame: a PCM sample (its ASIO type has the byte layout of the ALSA format) or a run
// of one-bit DSD bytes. ALSA's DSD formats keep the earliest one-bit sample in the
// most significant bit of each byte and the earliest byte in the most significant
// byte of the word, so a little-endian DSD word holds its bytes in reverse time order.

#include <cstdint>
#include <span>
#include <string_view>

namespace platform::audio {

struct AlsaFormatInfo {
    const char* alsaName; // ALSA's name of the format, e.g. "S24_3LE", "DSD_U32_LE"
    int alsaFormat;       // the ALSA format value
    int32_t asioType;     // the sample type reported to the host
    int groupBytes;       // bytes of one channel in one frame
    bool reverse;         // the group's bytes are stored in reverse time order
};

// PCM formats in the order the driver prefers them, then the DSD formats likewise.
[[nodiscard]] std::span<const AlsaFormatInfo> AlsaPcmFormats() noexcept;
[[nodiscard]] std::span<const AlsaFormatInfo> AlsaDsdFormats() noexcept;
[[nodiscard]] const AlsaFormatInfo* FindAlsaFormat(std::string_view alsaName) noexcept;

// Interleaves `frames` groups of `groupBytes` bytes from each of `channels` planes into
// `out`; a null plane contributes `silence` bytes.
void InterleaveGroups(const unsigned char* const* planes, int channels, int64_t frames, int groupBytes,
                      bool reverse, unsigned char silence, unsigned char* out) noexcept;
// The inverse: spreads interleaved `in` over the planes; null planes are skipped.
void DeinterleaveGroups(const unsigned char* in, int channels, int64_t frames, int groupBytes, bool reverse,
                        unsigned char* const* planes) noexcept;

} // namespace platform::audio
