#pragma once
// Conversions between the module's float blocks and a driver's buffer half, by ASIO
// sample type. Integers: float clamped to -1.0..+1.0, scaled by the type's full scale
// (2^(n-1) - 1) and truncated toward zero; the 32-bit integer type carries 24 bits in
// its upper three bytes (low byte 0, ignored on input); types below 16 are
// big-endian. The little-endian float types are clamped on output, the big-endian
// 32-bit float is byte-swapped as it stands. A type without a rule converts nothing.

#include <cstdint>

namespace drivermodules::asio {

// Bits per sample recorded for a type (16, 18, 20, 24, 32, 64); 0 for any other type.
[[nodiscard]] int32_t AsioTypeBits(int32_t type) noexcept;
// Whether the type has a rule.
[[nodiscard]] bool AsioTypeConverts(int32_t type) noexcept;

void AsioFromFloat(int32_t type, const float* in, void* half, int32_t frames) noexcept;
void AsioToFloat(int32_t type, const void* half, float* out, int32_t frames) noexcept;

} // namespace drivermodules::asio
