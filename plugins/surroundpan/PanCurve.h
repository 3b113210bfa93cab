#pragma once
// The panner's gain curves: three tables of 252 gains indexed 0..251, falling from
// 1.0 at index 0 to 0.0 at 250 and 251. "-3dB" and "-6dB" map a distance to a gain,
// "-20dB" serves mirrored for the C and LFE levels. Between the anchor rows the
// values run linearly in dB.

#include <array>

namespace plugins {

inline constexpr int kPanCurveSize = 252;
using PanCurveTable = std::array<double, kPanCurveSize>;

enum class PanCurveKind { Minus3dB, Minus6dB, Minus20dB };

// The table of a curve; built once, then read only (safe from any thread).
[[nodiscard]] const PanCurveTable& PanCurve(PanCurveKind kind) noexcept;

} // namespace plugins
