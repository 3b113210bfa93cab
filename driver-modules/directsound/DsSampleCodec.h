#pragma once
// Interleaving float channel buffers into a device block and back, for unsigned
// 8-bit, signed 16-bit and signed 24-bit (3 bytes) little-endian samples, any channel
// count. The rules are those of SampleConvert.h; 8-bit samples are offset by 128.

#include <cstdint>

namespace drivermodules::ds {

// Whether the width has a codec (8, 16, 24).
[[nodiscard]] constexpr bool DsBitsSupported(int32_t bits) noexcept { return bits == 8 || bits == 16 || bits == 24; }
// The byte one silent sample is made of.
[[nodiscard]] constexpr unsigned char DsSilenceByte(int32_t bits) noexcept { return bits == 8 ? 0x80 : 0x00; }

// Writes `frames` frames of `channels` interleaved samples from channels[c][k].
void DsEncode(int32_t bits, int32_t channels, int32_t frames, const float* const* buffers, unsigned char* block) noexcept;
// Reads them back into channels[c][k].
void DsDecode(int32_t bits, int32_t channels, int32_t frames, const unsigned char* block, float* const* buffers) noexcept;

} // namespace drivermodules::ds
