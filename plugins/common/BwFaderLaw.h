#pragma once
// The slider law of the downmix and multi-fader plug-ins: a parameter value 0..1
// becomes a position 0..104 whose segments map linearly to dB. Both plug-ins share
// the segment bounds and widths and differ only in the levels of each segment.

namespace plugins {

enum class FaderScale {
    Downmix,    // 0 dB at the top, -90 dB at the bottom
    MultiFader, // +10 dB at the top, -90 dB at the bottom
};

// The fader's level in dB for parameter value v, in single precision.
[[nodiscard]] float BwFaderLaw(float v, FaderScale scale) noexcept;

// The linear gain of a level: pow(10, dB/20) with dB/20 in single precision.
[[nodiscard]] float FaderGain(float dB) noexcept;

// The text a fader shows for parameter value v: "0.0" near the 0 dB mark, "--" at
// the bottom, otherwise one decimal ("-3.0"; the multi fader also "10.0").
void FaderDisplay(float v, FaderScale scale, char* text, int size) noexcept;

// The width of segment i (0 = top), as stored: the single-precision difference of its
// bounds.
[[nodiscard]] float FaderSegmentWidth(int segment) noexcept;
inline constexpr int kFaderSegments = 10;

} // namespace plugins
