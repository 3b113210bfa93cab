#pragma once
// The program tests' own reading of the sound files the program writes: a DSF's 1-bit
// streams as levels per position, a plain WAVE's samples, and a tone's amplitude, phase
// and frequency in them, all by the tests' own arithmetic.

#include "soundpool/tests/PoolTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace soundread {

// The files under `folder` (and its folders) whose names end in `extension`.
inline std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& folder, const std::string& extension)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == extension)
            files.push_back(it->path());
    return files;
}

// What a DSF holds by this test's own reading: its channel count, its stated bits per
// channel, and each channel's bits averaged over 64 (one value per position, -1 to 1).
struct DsfContent {
    uint64_t channels = 0, bits = 0, rate = 0;
    std::vector<double> level[2];
};
inline DsfContent ReadDsf(const std::string& path)
{
    const std::vector<uint8_t> bytes = pooltest::ReadAll(path);
    DsfContent dsf;
    if (bytes.size() < 92 || std::string(bytes.begin(), bytes.begin() + 4) != "DSD " ||
        std::string(bytes.begin() + 28, bytes.begin() + 32) != "fmt ")
        return dsf;
    dsf.channels = pooltest::Le(bytes, 28 + 24, 4);
    dsf.rate = pooltest::Le(bytes, 28 + 28, 4);
    dsf.bits = pooltest::Le(bytes, 28 + 36, 8);
    const auto block = static_cast<size_t>(pooltest::Le(bytes, 28 + 44, 4));
    const uint64_t dataSize = pooltest::Le(bytes, 80 + 4, 8);
    if (dsf.channels != 2 || block == 0 || std::string(bytes.begin() + 80, bytes.begin() + 84) != "data")
        return dsf;
    const size_t end = std::min<size_t>(bytes.size(), 80 + static_cast<size_t>(dataSize));
    for (size_t c = 0; c < 2; ++c) {
        int ones = 0;
        uint64_t seen = 0;
        for (size_t at = 92; at + block * 2 <= end && seen < dsf.bits; at += block * 2)
            for (size_t i = 0; i < block && seen < dsf.bits; ++i)
                for (int b = 0; b < 8 && seen < dsf.bits; ++b, ++seen) {
                    ones += (bytes[at + c * block + i] >> b) & 1;
                    if (seen % 64 == 63) {
                        dsf.level[c].push_back((ones - 32) / 32.0);
                        ones = 0;
                    }
                }
    }
    return dsf;
}

// The samples of a plain 44-byte-header PCM WAVE of 16 or 24 bits, per channel, in full
// scale +-1; empty when the header is not such a WAVE.
inline std::vector<std::vector<double>> ReadWave(const std::string& path, uint32_t* rate = nullptr)
{
    const std::vector<uint8_t> bytes = pooltest::ReadAll(path);
    if (bytes.size() < 44 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 36, bytes.begin() + 40) != "data")
        return {};
    const auto channels = static_cast<size_t>(pooltest::Le(bytes, 22, 2));
    const auto bits = static_cast<int>(pooltest::Le(bytes, 34, 2));
    if (rate != nullptr)
        *rate = static_cast<uint32_t>(pooltest::Le(bytes, 24, 4));
    if (channels == 0 || (bits != 16 && bits != 24))
        return {};
    const size_t width = static_cast<size_t>(bits / 8);
    const size_t size = std::min<size_t>(bytes.size() - 44, pooltest::Le(bytes, 40, 4));
    std::vector<std::vector<double>> out(channels);
    const double scale = bits == 24 ? 8388608.0 : 32768.0;
    for (size_t at = 44; at + channels * width <= 44 + size; at += channels * width)
        for (size_t c = 0; c < channels; ++c) {
            const uint64_t raw = pooltest::Le(bytes, at + c * width, bits / 8);
            const int64_t value = static_cast<int64_t>(raw << (64 - bits)) >> (64 - bits);
            out[c].push_back(static_cast<double>(value) / scale);
        }
    return out;
}

// A sine of `frequency` in samples[from, from + count) by least squares: amplitude, and
// phase (radians) at sample `from`.
struct Tone {
    double amplitude = 0, phase = 0;
};
inline Tone ToneIn(const std::vector<double>& samples, double rate, double frequency, size_t from, size_t count)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < std::min(samples.size(), from + count); ++i) {
        const double w = 2 * 3.141592653589793 * frequency * static_cast<double>(i - from) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s, sc += s * c, cc += c * c;
        ys += samples[i] * s, yc += samples[i] * c;
    }
    const double det = ss * cc - sc * sc;
    if (det == 0)
        return {};
    const double a = (ys * cc - yc * sc) / det; // of the sine
    const double b = (yc * ss - ys * sc) / det; // of the cosine
    return {std::hypot(a, b), std::atan2(b, a)};
}

// The frequency of a tone near `nominal` in samples[from, from + 2 * half): the nominal one
// corrected by how far the phase moves between the two halves (good for an error of less
// than half a cycle per half's length).
inline double ToneFrequency(const std::vector<double>& samples, double rate, double nominal, size_t from, size_t half)
{
    const double pi = 3.141592653589793;
    const Tone first = ToneIn(samples, rate, nominal, from, half);
    const Tone second = ToneIn(samples, rate, nominal, from + half, half);
    // The nominal tone's own phase advance over a half.
    const double own = 2 * pi * nominal * static_cast<double>(half) / rate;
    double moved = second.phase - first.phase - own;
    moved = std::remainder(moved, 2 * pi);
    return nominal + moved * rate / (2 * pi * static_cast<double>(half));
}

// Where samples[from, to) first cross `level` (upwards when `rising`, else downwards), in
// fractional samples, after a running mean over `smooth` samples centred on each; -1 when
// they never do.
inline double Crossing(const std::vector<double>& samples, size_t from, size_t to, double level, bool rising,
                       size_t smooth)
{
    auto mean = [&](size_t i) {
        double sum = 0;
        size_t n = 0;
        for (size_t k = i >= smooth / 2 ? i - smooth / 2 : 0; k <= i + smooth / 2 && k < samples.size(); ++k, ++n)
            sum += samples[k];
        return n == 0 ? 0.0 : sum / static_cast<double>(n);
    };
    const double sign = rising ? 1.0 : -1.0;
    double previous = sign * (mean(from) - level);
    for (size_t i = from + 1; i < std::min(to, samples.size()); ++i) {
        const double now = sign * (mean(i) - level);
        if (previous < 0 && now >= 0)
            return static_cast<double>(i - 1) + previous / (previous - now);
        previous = now;
    }
    return -1;
}

} // namespace soundread
