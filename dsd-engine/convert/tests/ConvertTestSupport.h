#pragma once
// Helpers of the conversion tests: an independent reference DSD modulator and tone
// measurement by least-squares fit and in-band spectrum.

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace convert_test {

constexpr double kDsdRate = 2822400.0;

// DSD64 words (bit 0 earliest) of a second-order one-bit modulator fed, at every bit,
// with signal(t) for t in seconds. Full scale of the signal is +-1 (density 0..1).
std::vector<uint32_t> ReferenceDsd(const std::function<double(double)>& signal, int words);
// The same for a sine of `amplitude` at `frequency` Hz.
std::vector<uint32_t> ReferenceTone(double frequency, double amplitude, int words);

struct ToneFit {
    double amplitude = 0.0;  // of the fitted sine at the given frequency
    double snrDb = 0.0;      // fitted tone over everything else below `bandHz`
};
// Fits a sine at `frequency` to samples[skip..]; the noise is measured below bandHz
// with a Blackman-Harris window, the tone's own bins left out.
ToneFit MeasureTone(const std::vector<double>& samples, double rate, double frequency, double bandHz,
                    std::size_t skip);

inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace convert_test
