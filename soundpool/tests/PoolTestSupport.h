#pragma once
// Fixtures of the sound pool's tests: a temporary folder, WAVE files with exact samples
// and DSF files of a given length, all made in code.

#include "model/soundfiles/CWavePcmHandler.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace pooltest {

class TempDir {
public:
    TempDir()
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        std::filesystem::path base = root ? root : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(base);
        std::string pattern = (base / "pool-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] std::string File(const std::string& name) const { return (m_path / name).string(); }
    [[nodiscard]] std::string Folder() const { return m_path.string() + "/"; }

private:
    std::filesystem::path m_path;
};

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline uint64_t Le(const std::vector<uint8_t>& b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(b.at(at + static_cast<size_t>(i))) << (8 * i);
    return v;
}

// A PCM WAVE whose sample (frame, channel) is value(frame, channel) in full scale +-1.
inline void WriteWave(const std::string& path, int channels, int bits, int rate, int64_t frames,
                      const std::function<double(int64_t, int)>& value)
{
    const uint32_t bytes = static_cast<uint32_t>(frames * channels * (bits / 8));
    uint8_t header[44];
    uint32_t length = 0;
    CWavePcmHandler::BuildHeader(header, static_cast<uint32_t>(rate), static_cast<uint16_t>(bits),
                                 static_cast<uint16_t>(channels), bytes, length);
    std::vector<uint8_t> data;
    data.reserve(bytes);
    const double scale = bits == 24 ? 8388607.0 : 32767.0;
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            const auto v = static_cast<int32_t>(std::lround(value(f, c) * scale));
            for (int k = 0; k < bits / 8; ++k)
                data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
        }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header), length);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void WriteTone(const std::string& path, int channels, int bits, int rate, int64_t frames)
{
    WriteWave(path, channels, bits, rate, frames, [rate](int64_t f, int c) {
        return 0.5 * std::sin(2 * 3.141592653589793 * 1000.0 * static_cast<double>(f) / rate + c);
    });
}

// A stereo DSD64 DSF of `engineSamples` (44100 per second) whose k-th byte of channel c
// (8 to an engine sample, the earliest bit first) is byteAt(c, k); 0x69 is digital silence.
inline void WriteDsfBytes(const std::string& path, int64_t engineSamples,
                          const std::function<uint8_t(int channel, uint64_t byteIndex)>& byteAt)
{
    const uint64_t bytesPerChannel = static_cast<uint64_t>(engineSamples) * 8;
    const uint64_t blocks = (bytesPerChannel + 4095) / 4096;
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
    put(static_cast<uint64_t>(engineSamples) * 64, 8);
    put(4096, 4);
    put(0, 4);
    id("data");
    put(12 + payload, 8);
    const size_t data = b.size();
    b.resize(data + payload, 0x69);
    // Blocks of 4096 bytes, the channels' blocks in turn.
    for (int c = 0; c < 2; ++c)
        for (uint64_t k = 0; k < bytesPerChannel; ++k)
            b[data + (k / 4096) * 8192 + static_cast<uint64_t>(c) * 4096 + k % 4096] =
                byteAt(c, k);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A stereo DSD64 DSF of `engineSamples` (44100 per second) whose byte of channel c at
// engine sample n (each of its 8 bytes) is byte(c, n); 0x69 is digital silence.
inline void WriteDsf(const std::string& path, int64_t engineSamples,
                     const std::function<uint8_t(int channel, int64_t engineSample)>& byte)
{
    WriteDsfBytes(path, engineSamples, [&](int c, uint64_t k) { return byte(c, static_cast<int64_t>(k / 8)); });
}

// A stereo DSD64 DSF of `engineSamples` (44100 per second) of digital silence.
inline void WriteSilentDsf(const std::string& path, int64_t engineSamples)
{
    WriteDsf(path, engineSamples, [](int, int64_t) { return uint8_t{0x69}; });
}

// The amplitude of a sine of `frequency` in samples[skip..], by least squares.
inline double ToneAmplitude(const std::vector<double>& samples, double rate, double frequency, size_t skip)
{
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = skip; i < samples.size(); ++i) {
        const double w = 2 * 3.141592653589793 * frequency * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += samples[i] * s;
        yc += samples[i] * c;
    }
    const double det = ss * cc - sc * sc;
    if (det == 0)
        return 0;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    return std::hypot(a, b);
}

} // namespace pooltest
