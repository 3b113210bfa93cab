#pragma once
// The level scale of the recording thresholds and meters: a linear amplitude (full
// scale 1.0) against a position 0.0 to 1.0 that spends 0.67..1.0 on the top 10 dB,
// 0.34..0.67 on the next 20 dB and 0.0..0.34 on the 30 dB below. Sliders show the
// position as 1 to 100. Stored levels are decimal texts with five places.
//
// Texts are formatted and read without regard to the process's locale, so a level is
// always written with a decimal point.

#include <string>
#include <string_view>

[[nodiscard]] float LevelToMeterPosition(float amplitude) noexcept;
[[nodiscard]] float MeterPositionToLevel(float position) noexcept;

// A level as stored: "%.5f" (0.05154).
[[nodiscard]] std::string FormatLevelText(double level);
// Reads a decimal text as the C conversion does (leading blanks, then as much of a number
// as there is); 0 when there is none.
[[nodiscard]] double ParseDecimalText(std::string_view text) noexcept;

// Slider position (1 to 100) to the stored level text, and a stored level to its slider
// position (truncated toward zero).
[[nodiscard]] std::string SliderPositionToLevelText(int position);
[[nodiscard]] int LevelToSliderPosition(float level) noexcept;
// The dB text beside a slider: two places ("-25.76"), or "-∞" for a position of 0 or less.
[[nodiscard]] std::string SliderPositionToDbText(int position);
