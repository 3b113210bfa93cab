#pragma once
// The quantiser shared by the ditherers.

#include <cstdint>

// 32769 / 2^30: scales a difference of two random values to about one step.
inline constexpr float kDitherNoiseFactor = 32769.0f / 1073741824.0f;

// u x s truncated toward zero, one less when u < 0, clamped to [-s, s - 1].
[[nodiscard]] inline int32_t DitherQuantise(float u, float s) noexcept
{
    const float scaled = u * s;
    if (!(scaled > -s))
        return static_cast<int32_t>(-s);
    if (scaled >= s)
        return static_cast<int32_t>(s) - 1;
    auto v = static_cast<int32_t>(scaled);
    if (u < 0.0f)
        --v;
    const auto lo = static_cast<int32_t>(-s);
    return v < lo ? lo : v;
}
