/*
 * Builds sound file images byte by byte in memory, moves them to and from disk, and supplies
 * packet buffers with predictable contents. The Put functions append to a byte vector; MakeDsf and
 * Chunk use them, and the DSDIFF helpers nest by passing finished chunks through Cat into an outer
 * Chunk. Stated sizes can be set apart from the real ones, which is how tests make damaged or
 * unfinished files. TempDir gives a test its own folder and removes it at the end.
 */
#pragma once
// Test support for the DSD file units: a temporary folder, hand-built DSF and DSDIFF
// images, packet planes and a deterministic DSD byte pattern.

#include "dsd-engine/chain/CProcessUnit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

namespace dsdtest {

using Bytes = std::vector<unsigned char>;

// Owns one uniquely named folder. Copying is deleted because two owners would both remove the same
// folder.
class TempDir {
public:
    TempDir()
    {
        // The environment variable, when set, replaces the system's temporary folder as the
        // parent.
        const char* root = std::getenv("QVLD_TEST_TMP");
        std::filesystem::path base = root ? root : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(base);
        std::string pattern = (base / "dsd-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string, and the final
        // name is known only after the call. A test cannot go on without its folder, hence the
        // abort.
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload reports a failed removal without throwing, as an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Only joins the names; no file is created.
    [[nodiscard]] std::string File(const char* name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Lowest byte first: 0x0102 in two bytes becomes 02 01, where PutBe gives 01 02. n may be at most
// 8, the width of the value.
inline void PutLe(Bytes& b, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void PutBe(Bytes& b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Reads exactly four characters, so shorter names must be padded with spaces, as in "FS  ".
inline void PutId(Bytes& b, const char* id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(id[i]));
}
// Starts at the highest byte, which is stored last. at() throws when the field reaches past the
// end, so a file that is too short fails the test instead of yielding a stray value.
inline uint64_t GetLe(const Bytes& b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | b.at(at + static_cast<size_t>(i));
    return v;
}
inline uint64_t GetBe(const Bytes& b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | b.at(at + static_cast<size_t>(i));
    return v;
}

// The fields of a hand-built DSF header; defaults make a valid stereo DSD64 file.
struct DsfFields {
    // Changes the stated size only; MakeDsf still writes 52 bytes of fmt chunk.
    uint64_t fmtSize = 52;
    uint32_t version = 1, formatId = 0, channelType = 2, channels = 2, rate = 2822400, bits = 1;
    uint64_t sampleCount = 0;
    uint32_t blockSize = 4096;
    const char* fmtId = "fmt ";
    const char* dataId = "data";
    int64_t dataChunkSize = -1; // -1: 12 + payload
    Bytes payload;
};

// Writes a 28-byte DSD chunk, a 52-byte fmt chunk, a 12-byte data header and the payload. With
// 8192 payload bytes the file size field is 8284 and the data chunk size 8204. The file size field
// follows the payload even when the data chunk size is overridden.
inline Bytes MakeDsf(const DsfFields& s)
{
    Bytes b;
    PutId(b, "DSD ");
    PutLe(b, 28, 8);
    PutLe(b, 92 + s.payload.size(), 8);
    PutLe(b, 0, 8);
    PutId(b, s.fmtId);
    PutLe(b, s.fmtSize, 8);
    for (uint32_t v : {s.version, s.formatId, s.channelType, s.channels, s.rate, s.bits})
        PutLe(b, v, 4);
    PutLe(b, s.sampleCount, 8);
    PutLe(b, s.blockSize, 4);
    PutLe(b, 0, 4);
    PutId(b, s.dataId);
    // Only a negative value asks for the computed size, so 0 can be stated as it is for a file
    // left unclosed.
    PutLe(b, s.dataChunkSize < 0 ? 12 + s.payload.size() : static_cast<uint64_t>(s.dataChunkSize), 8);
    b.insert(b.end(), s.payload.begin(), s.payload.end());
    return b;
}

// One DSDIFF chunk (8-byte big-endian size, pad byte after an odd body).
inline Bytes Chunk(const char* id, const Bytes& body, int64_t statedSize = -1)
{
    Bytes b;
    PutId(b, id);
    // The pad byte is not counted: a body of 5 bytes states 5 but takes 12 + 5 + 1 = 18 bytes in
    // the file.
    PutBe(b, statedSize < 0 ? body.size() : static_cast<uint64_t>(statedSize), 8);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
    return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const auto& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}
inline Bytes Be(uint64_t v, int n)
{
    Bytes b;
    PutBe(b, v, n);
    return b;
}
inline Bytes Id(const char* id)
{
    return Bytes(id, id + 4);
}

// The usual PROP body pieces of a stereo DSD64 file.
inline Bytes FsChunk(uint32_t rate = 2822400) { return Chunk("FS  ", Be(rate, 4)); }
// A channel count of 2 bytes, then a 4-byte id for each channel, alternating left and right.
// Stereo gives a body of 10 bytes.
inline Bytes ChnlChunk(uint16_t channels = 2)
{
    Bytes body = Be(channels, 2);
    for (int i = 0; i < channels; ++i)
        body = Cat({body, Id(i % 2 ? "SRGT" : "SLFT")});
    return Chunk("CHNL", body);
}
inline Bytes CmprChunk(const char* type = "DSD ")
{
    Bytes body;
    body.reserve(20);
    PutId(body, type);
    // The length of the text that follows. Length byte and text make 15 bytes, so the zero after
    // them keeps the body even, at 20 bytes.
    body.push_back(14);
    for (const char* name = "not compressed"; *name; ++name)
        body.push_back(static_cast<unsigned char>(*name));
    body.push_back(0);
    return Chunk("CMPR", body);
}
// The form size covers the "DSD " form type as well as the chunks.
inline Bytes Dsdiff(const Bytes& formBody, int64_t formSize = -1)
{
    return Chunk("FRM8", Cat({Id("DSD "), formBody}), formSize);
}
inline Bytes StandardProp()
{
    return Chunk("PROP", Cat({Id("SND "), FsChunk(), ChnlChunk(), CmprChunk()}));
}
inline Bytes Fver()
{
    return Chunk("FVER", Be(0x01050000, 4));
}

// Deterministic DSD byte of channel c at byte index i.
inline unsigned char Pattern(int c, int64_t i)
{
    // The first term alone repeats every 256 bytes; i >> 9 shifts the pattern by one every 512, so
    // byte 512 of channel 0 is 1 where byte 0 is 0. Misplaced blocks therefore show up.
    return static_cast<unsigned char>((i * 37 + c * 101 + (i >> 9)) & 0xFF);
}

// Eight input and eight output DSD planes of one packet.
class Planes {
public:
    explicit Planes(int32_t packetSize, bool dsd = true)
        : m_floats(static_cast<size_t>(PlaneFloats(packetSize, dsd))), m_storage(16 * m_floats)
    {
        for (int i = 0; i < 8; ++i) {
            in[i] = m_storage.data() + static_cast<size_t>(i) * m_floats;
            out[i] = m_storage.data() + static_cast<size_t>(8 + i) * m_floats;
        }
    }
    unsigned char* InBytes(int c) { return reinterpret_cast<unsigned char*>(in[c]); }
    unsigned char* OutBytes(int c) { return reinterpret_cast<unsigned char*>(out[c]); }
    // Fills input planes 0 and 1 with the pattern from packet sample `first` on.
    void FillPattern(int64_t first, int32_t packetSize)
    {
        // A packet sample is 8 bytes a channel, so a packet starting at sample 256 continues the
        // pattern at byte 2048.
        for (int c = 0; c < 2; ++c)
            for (int64_t j = 0; j < 8 * static_cast<int64_t>(packetSize); ++j)
                InBytes(c)[j] = Pattern(c, 8 * first + j);
    }
    void ClearOut(unsigned char value)
    {
        for (int c = 0; c < 8; ++c)
            std::memset(out[c], value, m_floats * sizeof(float));
    }

    float* in[8] = {};
    float* out[8] = {};

private:
    // Must stay declared before m_storage, whose size is computed from it.
    size_t m_floats;
    std::vector<float> m_storage;
};

} // namespace dsdtest
