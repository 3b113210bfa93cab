/*
 * Checks the shared sound-file parser on files held in memory. MemorySource hands a byte vector to
 * the parser through the ByteSource interface, so no test touches the disk. One test runs the
 * whole damaged-file table, one reads back a header made by BuildWaveHeader, and one tests the
 * chunk search on hand-placed chunks.
 */
#include "platform/soundformat/SoundFormat.h"
#include "platform/soundformat/tests/DamagedSoundFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace platform::soundformat {
namespace {

using soundfiletest::Bytes;

// Holds its own copy of the bytes, so a test may change or drop its vector afterwards.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(Bytes bytes) : m_bytes(std::move(bytes)) {}
    int64_t Length() override { return static_cast<int64_t>(m_bytes.size()); }
    uint32_t ReadAt(int64_t position, void* buffer, uint32_t count) override
    {
        if (position < 0 || position > Length())
            return 0;
        // A read across the end is shortened, not refused: 8 bytes asked for at 4 before the end
        // give 4. Comparing as int64_t keeps a long remainder from being cut to 32 bits first.
        const auto n = static_cast<uint32_t>(std::min<int64_t>(count, Length() - position));
        std::memcpy(buffer, m_bytes.data() + position, n);
        return n;
    }

private:
    Bytes m_bytes;
};

TEST(SoundFormat, EveryDamagedFileGetsItsVerdict)
{
    for (const auto& c : soundfiletest::DamagedCases()) {
        MemorySource source(c.bytes);
        int64_t data = 0;
        bool accepted = false;
        if (c.kind == soundfiletest::Kind::Wave) {
            WaveLayout w;
            accepted = ReadWaveLayout(source, w) == eWaveOk;
            data = w.dataSize;
        } else {
            SDsdFileLayout d;
            accepted = ReadDsdFileLayout(source, d) == eDsdOpenOk;
            data = d.dataSize;
            if (accepted) {
                // The division by 2 holds because every accepted DSD row is stereo. For the rows
                // with a count of 0 or one group, it shows that the count was rebuilt from the
                // data: 16384 bytes give 65536.
                EXPECT_EQ(d.header.l64SampleCount, static_cast<uint64_t>(data) / 2 * 8) << c.name;
            }
        }
        EXPECT_EQ(accepted, c.accepted) << c.name;
        if (accepted) {
            EXPECT_EQ(data, c.dataBytes) << c.name;
        }
    }
}

TEST(SoundFormat, BuiltWaveHeaderParsesBackAndCutsOversizedData)
{
    const auto header = BuildWaveHeader(48000, 24, 2, 600);
    Bytes file(header.begin(), header.end());
    // 600 bytes are 100 whole frames of 6, so nothing is cut and the header's size matches the
    // file.
    file.resize(file.size() + 600, 0x11);
    MemorySource source(file);
    WaveLayout w;
    ASSERT_EQ(ReadWaveLayout(source, w), eWaveOk);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.sampleRate, 48000u);
    EXPECT_EQ(w.bitsPerSample, 24);
    EXPECT_EQ(w.blockAlign, 6);
    EXPECT_EQ(w.dataStart, 44);
    EXPECT_EQ(w.dataSize, 600);
    EXPECT_FALSE(w.recovered);

    // 2^33 does not fit the 32-bit size field, and its low 32 bits are 0, so plain truncation
    // would state an empty file.
    const auto huge = BuildWaveHeader(44100, 16, 2, uint64_t{1} << 33);
    const uint32_t data = huge[40] | huge[41] << 8 | huge[42] << 16 | static_cast<uint32_t>(huge[43]) << 24;
    EXPECT_EQ(data, kWaveMaxDataSize);
}

TEST(SoundFormat, ChunkWalkStaysInsideItsBound)
{
    // The chunks start at 0, 12, 24 and 34, and the buffer ends at 44. "over" has its data at 32,
    // so its stated 100 bytes are cut to 12.
    Bytes b = soundfiletest::Cat({soundfiletest::RiffChunk("abcd", Bytes(3)), soundfiletest::RiffChunk("wxyz", Bytes(4)),
                                  soundfiletest::RiffChunk("over", Bytes(2), 100), soundfiletest::RiffChunk("last", Bytes(2))});
    MemorySource source(b);
    Chunk c;
    ASSERT_TRUE(FindChunk(source, SizeLayout::Riff, 0, source.Length(), "wxyz", c));
    EXPECT_EQ(c.dataPosition, 20); // past the pad byte of the odd chunk
    // The header of "wxyz" takes bytes 12 to 19 and needs a bound of 20; 19 is one byte short.
    EXPECT_FALSE(FindChunk(source, SizeLayout::Riff, 0, 19, "wxyz", c)) << "header past the bound";
    ASSERT_TRUE(FindChunk(source, SizeLayout::Riff, 0, source.Length(), "over", c));
    EXPECT_EQ(c.statedSize, 100u);
    EXPECT_EQ(c.size, source.Length() - c.dataPosition) << "cut to its bound";
    EXPECT_FALSE(FindChunk(source, SizeLayout::Riff, 0, source.Length(), "last", c))
        << "nothing behind a chunk that does not fit";
}

} // namespace
} // namespace platform::soundformat
