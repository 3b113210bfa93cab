#pragma once
// The scales of the recording step's meters: the master fader (positions 0 to 104,
// unity gain at 79), the DSD meter (linear amplitude to a fraction 0..1) and the gain
// text of the master fader.

#include <string>

// Gain (linear) of a fader position.
[[nodiscard]] double FaderPositionToGain(double position);
// The fader position of a gain; 104 for +10 dB or more, 0 at -90 dB or below.
[[nodiscard]] double GainToFaderPosition(double gain);
// The meter fraction of a DSD level (linear amplitude).
[[nodiscard]] double DsdMeterFraction(double amplitude);
// "-- dB" for 0.0001 or less, else "%0.2f dB" of 20 log10(gain).
[[nodiscard]] std::string FormatGainText(double gain);
