#include "plugins/common/BwFaderLaw.h"

#include <cmath>
#include <cstdio>

namespace plugins {

namespace {

// Lower bound of each segment from the top; the bottom segment reaches down to 0.
constexpr float kLower[kFaderSegments] = {91.5f, 79.0f, 65.1f, 53.4f, 40.0f, 27.8f, 15.3f, 7.0f, 2.5f, 0.0f};
constexpr float kUpper[kFaderSegments] = {104.0f, 91.5f, 79.0f, 65.1f, 53.4f, 40.0f, 27.8f, 15.3f, 7.0f, 2.5f};
// Level at each bound, from the top (kFaderSegments + 1 values).
constexpr float kDownmixLevels[kFaderSegments + 1] = {0, -5, -10, -15, -20, -30, -40, -50, -60, -70, -90};
constexpr float kMultiLevels[kFaderSegments + 1] = {10, 5, 0, -5, -10, -20, -30, -40, -50, -60, -90};

// The bottom segment's width is its upper end: it reaches down to position 0.
constexpr float Width(int i) { return i == kFaderSegments - 1 ? kUpper[i] : kUpper[i] - kLower[i]; }

} // namespace

float FaderSegmentWidth(int segment) noexcept
{
    return segment >= 0 && segment < kFaderSegments ? Width(segment) : 0.0f;
}

float BwFaderLaw(float v, FaderScale scale) noexcept
{
    // Values outside 0..1 (or not a number) from a host are held to the fader's travel.
    if (!(v >= 0.0f))
        v = 0.0f;
    else if (v > 1.0f)
        v = 1.0f;
    const float p = v * 104.0f;
    const float* levels = scale == FaderScale::Downmix ? kDownmixLevels : kMultiLevels;
    int i = 0;
    while (i < kFaderSegments - 1 && !(p >= kLower[i]))
        ++i;
    const float upper = levels[i];
    const float lower = levels[i + 1];
    return upper - (kUpper[i] - p) / Width(i) * (upper - lower);
}

void FaderDisplay(float v, FaderScale scale, char* text, int size) noexcept
{
    if (text == nullptr || size <= 0)
        return;
    const float dB = BwFaderLaw(v, scale);
    const char* fixed = nullptr;
    if (std::trunc(static_cast<double>(dB) * 1000.0) == 0.0)
        fixed = "0.0";
    else if (scale == FaderScale::MultiFader && dB >= 0.0f)
        fixed = nullptr;
    else if (dB > -0.1f)
        fixed = "0.0";
    else if (!(dB > -90.0f))
        fixed = "--";
    if (fixed != nullptr)
        std::snprintf(text, static_cast<std::size_t>(size), "%s", fixed);
    else
        std::snprintf(text, static_cast<std::size_t>(size), "%2.1f", static_cast<double>(dB));
}

float FaderGain(float dB) noexcept
{
    const float exponent = dB / 20.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
}

} // namespace plugins
