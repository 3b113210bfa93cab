/*
 * Assembles small WAVE files in memory, so that a test can vary the header and the chunks around
 * the samples. Layout picks the header values, WaveBytes joins them with a block of ready-made
 * sample bytes into one RIFF string, and WriteFile puts that string on disk. Integers go through
 * Put16 and Put32, low byte first whatever the host's own order.
 */
#pragma once
// WAVE files built byte by byte for the lookup's tests and benchmark.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace qel::testing {

inline void Put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}
inline void Put16(std::string& s, uint16_t v)
{
    s.push_back(static_cast<char>(v));
    s.push_back(static_cast<char>(v >> 8));
}
inline std::string Chunk(const char* id, const std::string& body)
{
    std::string s(id, 4);
    // The size leaves out the pad byte: a 17-byte body is stored with size 17 but takes 18 bytes,
    // so that the next chunk starts on an even offset.
    Put32(s, static_cast<uint32_t>(body.size()));
    s += body;
    if (body.size() & 1)
        s.push_back('\0');
    return s;
}

struct WaveLayout {
    int rate = 11025;
    int channels = 1;
    int bits = 16;
    uint16_t tag = 1; // 1 PCM, 3 float, 0xFFFE extensible
    bool extensibleFloat = false;
    // A minimum: WaveBytes fills a shorter chunk with zeros and never cuts a longer one.
    size_t fmtSize = 16;
    std::string before; // chunks between "fmt " and "data"
    std::string after;  // chunks after "data"
};

inline WaveLayout Layout(int rate, int channels, int bits = 16, uint16_t tag = 1)
{
    WaveLayout layout;
    layout.rate = rate;
    layout.channels = channels;
    layout.bits = bits;
    layout.tag = tag;
    layout.fmtSize = tag == 0xFFFE ? 40 : 16;
    return layout;
}

// The bytes of a WAVE file holding `samples` (already in the file's sample format).
inline std::string WaveBytes(const WaveLayout& layout, const std::string& samples)
{
    std::string fmt;
    Put16(fmt, layout.tag);
    Put16(fmt, static_cast<uint16_t>(layout.channels));
    Put32(fmt, static_cast<uint32_t>(layout.rate));
    Put32(fmt, static_cast<uint32_t>(layout.rate * layout.channels * layout.bits / 8));
    Put16(fmt, static_cast<uint16_t>(layout.channels * layout.bits / 8));
    Put16(fmt, static_cast<uint16_t>(layout.bits));
    if (layout.tag == 0xFFFE) {
        Put16(fmt, 22);
        Put16(fmt, static_cast<uint16_t>(layout.bits));
        Put32(fmt, layout.channels == 2 ? 3u : 4u);
        Put16(fmt, layout.extensibleFloat ? 3 : 1);
        // The length is passed because the literal contains zero bytes, where a plain conversion
        // would stop.
        fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    while (fmt.size() < layout.fmtSize)
        fmt.push_back('\0');
    std::string body = "WAVE" + Chunk("fmt ", fmt) + layout.before + Chunk("data", samples) + layout.after;
    std::string file = "RIFF";
    // Counts from "WAVE" on, without the 8 bytes of "RIFF" and this size.
    Put32(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

// `seconds` of a 16-bit test signal: tones over noise, different for each seed.
inline std::string Signal16(int rate, int channels, double seconds, unsigned seed = 1)
{
    std::string s;
    const auto frames = static_cast<size_t>(rate * seconds);
    s.reserve(frames * static_cast<size_t>(channels) * 2);
    uint32_t noise = seed * 2654435761u;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The second tone rises, from 587 Hz at the start to 1174 Hz at 30 s. With the noise the
        // peaks stay within 0.55, so the 16-bit conversion below cannot overflow.
        const double tone = 0.3 * std::sin(2 * M_PI * (220.0 * seed) * t) + 0.2 * std::sin(2 * M_PI * 587.0 * t * (1 + t / 60));
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double v = tone + 0.05 * (static_cast<int32_t>(noise) / 2147483648.0);
            Put16(s, static_cast<uint16_t>(static_cast<int16_t>(std::lrint(v * 32767))));
        }
    }
    return s;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so a reader can open the file
    // at once.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace qel::testing
