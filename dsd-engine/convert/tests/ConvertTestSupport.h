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

namespace convert_test {

// A programme of segments that every modulator path must get bit for bit: a quiet
// triangle with noise, a square far beyond full scale (the loop's limits act), silence,
// and loud noise, 3000 samples each, each channel a segment later than the one before.
// Built from integer steps only, so it is the same in every build.
inline double Programme(long i, int channel)
{
    uint32_t h = static_cast<uint32_t>(i) * 2654435761u + static_cast<uint32_t>(channel) * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    const double noise = static_cast<double>(h >> 8) / 8388608.0 - 1.0;
    const long period = 101 + 6 * channel;
    const double tri = 4.0 * static_cast<double>(i % period) / static_cast<double>(period) - 2.0;
    const double triangle = tri > 1.0 ? 2.0 - tri : (tri < -1.0 ? -2.0 - tri : tri);
    switch ((i / 3000 + channel) % 4) {
    case 0: return 0.6 * triangle + 0.05 * noise;
    case 1: return triangle >= 0 ? 1.9 : -1.9;
    case 2: return 0.0;
    default: return 0.9 * noise;
    }
}

// FNV-1a over 32-bit words.
inline uint64_t HashWords(const std::vector<uint32_t>& words)
{
    uint64_t h = 14695981039346656037ull;
    for (uint32_t w : words)
        for (int b = 0; b < 4; ++b) {
            h ^= (w >> (8 * b)) & 0xFFu;
            h *= 1099511628211ull;
        }
    return h;
}

}  // namespace convert_test
