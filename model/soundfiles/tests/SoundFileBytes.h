/*
 * Builds sound files in memory and moves them to and from disk. Bytes collects values through
 * chained calls; the free functions use it to make a format body, wrap chunks in a RIFF header and
 * lay out samples. Sizes are taken from finished bodies, so inner parts have to be built before
 * the chunk that holds them.
 */
#pragma once
// Test fixtures built byte by byte: RIFF/WAVE, DSF and DSDIFF files written exactly as
// each case needs them, never by the program's own writer.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

class Bytes final {
public:
    // Takes text of any length without its terminating zero, so one call can write two ids, as in
    // "WAVEfmt ".
    Bytes& Id(const char* id)
    {
        m_b.insert(m_b.end(), id, id + std::strlen(id));
        return *this;
    }
    // Lowest byte first: Le(300, 2) appends 0x2C, 0x01. Bits above the width are dropped, and the
    // width may be at most 8.
    Bytes& Le(uint64_t v, int width)
    {
        for (int i = 0; i < width; ++i)
            m_b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& Be(uint64_t v, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            m_b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& Fill(size_t n, uint8_t value = 0)
    {
        m_b.insert(m_b.end(), n, value);
        return *this;
    }
    Bytes& Append(const std::vector<uint8_t>& more)
    {
        m_b.insert(m_b.end(), more.begin(), more.end());
        return *this;
    }
    // A little-endian RIFF chunk with its pad byte.
    Bytes& Chunk(const char* id, const std::vector<uint8_t>& body)
    {
        Id(id).Le(body.size(), 4).Append(body);
        // The size field keeps the odd count; only the file grows, and Riff counts the pad because
        // it uses the total size.
        if (body.size() % 2 != 0)
            m_b.push_back(0);
        return *this;
    }
    // A DSDIFF chunk: 64-bit big-endian size.
    Bytes& BeChunk(const char* id, const std::vector<uint8_t>& body)
    {
        // Adds no pad byte, so callers pass bodies of even length.
        return Id(id).Be(body.size(), 8).Append(body);
    }
    // The reference dies with the object; on a temporary it is good only within the same
    // expression.
    [[nodiscard]] const std::vector<uint8_t>& Data() const noexcept { return m_b; }
    [[nodiscard]] size_t Size() const noexcept { return m_b.size(); }

private:
    std::vector<uint8_t> m_b;
};

struct WaveSpec {
    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    // For the extensible tag: the first four bytes of the sub-format (1 PCM, 3 float).
    uint32_t subFormat = 1;
};

inline std::vector<uint8_t> FormatBody(const WaveSpec& s)
{
    Bytes f;
    // Whole bytes only, so 20 bits count as 2 bytes and 12 bits as 1.
    const uint32_t align = static_cast<uint32_t>(s.bits / 8 * s.channels);
    f.Le(s.tag, 2).Le(s.channels, 2).Le(s.rate, 4).Le(s.rate * align, 4).Le(align, 2).Le(s.bits, 2);
    if (s.tag == 0xFFFE) {
        const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        // The extension adds 24 bytes, which moves the audio of a simple file from offset 44 to
        // 68.
        f.Le(22, 2).Le(s.bits, 2).Le(3, 4).Le(s.subFormat, 4).Append(std::vector<uint8_t>(tail, tail + 12));
    }
    return f.Data();
}

// "RIFF" size "WAVE", then the chunks as given.
inline std::vector<uint8_t> Riff(const Bytes& chunks, int64_t sizeAdjust = 0)
{
    Bytes file;
    // The 4 stands for "WAVE". A non-zero sizeAdjust makes the stated size wrong on purpose.
    file.Id("RIFF").Le(static_cast<uint64_t>(static_cast<int64_t>(chunks.Size()) + 4 + sizeAdjust), 4).Id("WAVE");
    return file.Append(chunks.Data()).Data();
}

inline std::vector<uint8_t> SimpleWave(const WaveSpec& s, const std::vector<uint8_t>& data)
{
    Bytes chunks;
    chunks.Chunk("fmt ", FormatBody(s)).Chunk("data", data);
    return Riff(chunks);
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The stream closes when the function returns, so the bytes are out before a test opens the
    // file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Interleaved 16-bit little-endian samples.
inline std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples)
{
    Bytes b;
    for (int16_t v : samples)
        b.Le(static_cast<uint16_t>(v), 2);
    return b.Data();
}
