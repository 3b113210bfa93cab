#pragma once
// A stereo DSD64 DSF of two tones for the program tests of DSD projects: 500 Hz for its first
// 5 s, 1500 Hz after, made by a second-order delta-sigma modulator.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace dsdtone {

constexpr double kPi = 3.141592653589793;
constexpr int64_t kSecond = 44100; // a DSD project counts its positions at 44.1 kHz

// The source's tones: 500 Hz for its first 5 s, 1500 Hz after; the left side at 0.4 of
// full scale, the right at 0.2.
inline double SourceTone(int64_t bit, int channel)
{
    const double t = static_cast<double>(bit) / (64.0 * kSecond);
    const double hz = t < 5.0 ? 500.0 : 1500.0;
    return (channel == 0 ? 0.4 : 0.2) * std::sin(2 * kPi * hz * t);
}

// A stereo DSD64 DSF of `samples` positions (64 bits each) of the two tones above, made
// by a second-order delta-sigma modulator; bits go into each byte from its lowest on. `scale`
// multiplies both tones (1.75 takes the left side to 70 % modulation).
inline void WriteDsdTones(const std::string& path, int64_t samples, double scale = 1.0)
{
    const uint64_t bits = static_cast<uint64_t>(samples) * 64;
    const uint64_t bytesPerChannel = bits / 8;
    const uint64_t blocks = (bytesPerChannel + 4095) / 4096;
    std::vector<uint8_t> channels[2];
    for (int c = 0; c < 2; ++c) {
        channels[c].assign(blocks * 4096, 0);
        double first = 0, second = 0;
        for (uint64_t n = 0; n < bits; ++n) {
            const double y = second >= 0 ? 1.0 : -1.0;
            first += scale * SourceTone(static_cast<int64_t>(n), c) - y;
            second += first - y;
            if (y > 0)
                channels[c][n / 8] |= static_cast<uint8_t>(1u << (n % 8));
        }
    }
    const uint64_t payload = blocks * 4096 * 2;
    std::vector<uint8_t> b;
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto id = [&](const char* s) { b.insert(b.end(), s, s + 4); };
    id("DSD ");
    put(28, 8);
    put(92 + payload, 8);
    put(0, 8);
    id("fmt ");
    put(52, 8);
    for (uint32_t v : {1u, 0u, 2u, 2u, 2822400u, 1u})
        put(v, 4);
    put(bits, 8);
    put(4096, 4);
    put(0, 4);
    id("data");
    put(12 + payload, 8);
    for (uint64_t k = 0; k < blocks; ++k)
        for (int c = 0; c < 2; ++c)
            b.insert(b.end(), channels[c].begin() + static_cast<ptrdiff_t>(k * 4096),
                     channels[c].begin() + static_cast<ptrdiff_t>((k + 1) * 4096));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

} // namespace dsdtone
