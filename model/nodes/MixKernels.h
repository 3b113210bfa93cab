#pragma once
// The sample loops of the mix path: scale, add with a gain, clip. Each works on one
// channel's run of floats and computes every sample exactly as the plain loop
// `dst[i] = f(dst[i], src[i])` does, element by element, so results are the same to
// the bit. The main loop moves whole groups of four samples through small local arrays,
// which the compiler turns into vector instructions even at -O2; the tail is plain.
// No allocation, no locks: safe on the play threads.

#include <cstdint>
#include <cstring>

namespace mix {

inline constexpr uint32_t kLanes = 4;

// dst[i] *= gain.
inline void Scale(float* dst, uint32_t n, float gain) noexcept
{
    uint32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        float d[kLanes];
        std::memcpy(d, dst + i, sizeof d);
        for (uint32_t j = 0; j < kLanes; ++j)
            d[j] *= gain;
        std::memcpy(dst + i, d, sizeof d);
    }
    for (; i < n; ++i)
        dst[i] *= gain;
}

// dst[i] = float(dst[i] x gain), the product taken in double precision.
inline void ScaleWide(float* dst, uint32_t n, double gain) noexcept
{
    uint32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        float d[kLanes];
        std::memcpy(d, dst + i, sizeof d);
        for (uint32_t j = 0; j < kLanes; ++j)
            d[j] = static_cast<float>(d[j] * gain);
        std::memcpy(dst + i, d, sizeof d);
    }
    for (; i < n; ++i)
        dst[i] = static_cast<float>(dst[i] * gain);
}

// dst[i] += gain * src[i]; the two runs must not overlap.
inline void AddScaled(float* dst, const float* src, uint32_t n, float gain) noexcept
{
    uint32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        float d[kLanes];
        float s[kLanes];
        std::memcpy(d, dst + i, sizeof d);
        std::memcpy(s, src + i, sizeof s);
        for (uint32_t j = 0; j < kLanes; ++j)
            d[j] += gain * s[j];
        std::memcpy(dst + i, d, sizeof d);
    }
    for (; i < n; ++i)
        dst[i] += gain * src[i];
}

// The clip of the model's blocks: above 1 becomes 1, below -1 becomes -1, anything
// else (NaN included) stays.
inline float ClipSample(float v) noexcept
{
    return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
}

// dst[i] = clip(dst[i]).
inline void Clip(float* dst, uint32_t n) noexcept
{
    uint32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        float d[kLanes];
        std::memcpy(d, dst + i, sizeof d);
        for (uint32_t j = 0; j < kLanes; ++j)
            d[j] = ClipSample(d[j]);
        std::memcpy(dst + i, d, sizeof d);
    }
    for (; i < n; ++i)
        dst[i] = ClipSample(dst[i]);
}

// dst[i] = clip(dst[i] * gain).
inline void ScaleClip(float* dst, uint32_t n, float gain) noexcept
{
    uint32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        float d[kLanes];
        std::memcpy(d, dst + i, sizeof d);
        for (uint32_t j = 0; j < kLanes; ++j)
            d[j] = ClipSample(d[j] * gain);
        std::memcpy(dst + i, d, sizeof d);
    }
    for (; i < n; ++i)
        dst[i] = ClipSample(dst[i] * gain);
}

} // namespace mix
