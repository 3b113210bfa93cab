#pragma once
// The integer sample rules both driver modules share: float to integer clamps to
// -1.0..+1.0 (not-a-number counts as -1.0), scales by 2^(bits-1) - 1 and truncates
// toward zero; integer to float scales by 2^-(bits-1).

#include <cstdint>

namespace drivermodules {

template <int Bits>
[[nodiscard]] inline int32_t FloatToInt(float x) noexcept
{
    constexpr double scale = static_cast<double>((int64_t{1} << (Bits - 1)) - 1);
    double v = x;
    v = v > 1.0 ? 1.0 : v;
    v = v >= -1.0 ? v : -1.0; // below -1.0 or not a number
    return static_cast<int32_t>(v * scale);
}

template <int Bits>
[[nodiscard]] inline float IntToFloat(int32_t v) noexcept
{
    constexpr double scale = 1.0 / static_cast<double>(int64_t{1} << (Bits - 1));
    return static_cast<float>(static_cast<double>(v) * scale);
}

// Clamped like FloatToInt, for float outputs that the rules clamp.
[[nodiscard]] inline float ClampSample(float x) noexcept
{
    x = x > 1.0f ? 1.0f : x;
    return x >= -1.0f ? x : -1.0f;
}

} // namespace drivermodules
