/*
 * Tests the layers beneath the sound file classes: the plain file wrapper, the chunk finder, the
 * wave header parser and builder, and the wave reader. Input files come from the byte builders, so
 * the expected offsets can be worked out by adding up chunk sizes. The parser runs through a table
 * of whole files, while the other tests walk one object through open, search, seek, read and
 * close.
 */
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/soundfiles/CRiffRead.h"
#include "model/soundfiles/CWavePcmHandler.h"
#include "model/soundfiles/CWaveRead.h"
#include "model/soundfiles/tests/SoundFileBytes.h"

#include <gtest/gtest.h>

namespace {

// Three stereo frames of 16 bits, 12 bytes in all.
const std::vector<uint8_t> kData = Pcm16({1, -1, 2, -2, 3, -3});

// The offset is counted from the start of the file to the first audio byte. Offset and size are
// not compared for refused files, which carry zeros there.
struct ParseCase {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t flags;
    bool accepted;
    int64_t dataOffset;
    uint32_t dataSize;
};

std::vector<ParseCase> ParseCases()
{
    WaveSpec pcm;
    WaveSpec mono8{1, 1, 8000, 8};
    WaveSpec extPcm{0xFFFE, 2, 48000, 24, 1};
    WaveSpec extFloat{0xFFFE, 2, 48000, 32, 3};
    WaveSpec floatTag{3, 2, 48000, 32};
    WaveSpec noChannels{1, 0, 44100, 16};
    WaveSpec odd{1, 2, 44100, 12};
    const auto fmt = FormatBody(pcm);
    Bytes oddList;
    // The plain header ends at 44. The LIST chunk adds 8 + 5 bytes and a pad, so the audio starts
    // at 58; a parser that missed the pad would look for the data chunk one byte early.
    oddList.Chunk("fmt ", fmt).Chunk("LIST", {'I', 'N', 'F', 'O', 'x'}).Chunk("data", kData);
    Bytes fact;
    fact.Chunk("fmt ", fmt).Chunk("fact", {0x2A, 0, 0, 0}).Chunk("data", kData);
    Bytes longFact;
    // Only the first four bytes hold the count, 0x2A or 42. The parser has to skip the other four
    // by chunk size to find the data chunk, whose audio starts at 60.
    longFact.Chunk("fmt ", fmt).Chunk("fact", {0x2A, 0, 0, 0, 9, 9, 9, 9}).Chunk("data", kData);
    Bytes listFirst;
    listFirst.Chunk("LIST", {'I', 'N', 'F', 'O'}).Chunk("fmt ", fmt).Chunk("data", kData);
    Bytes shortData;
    // The chunk claims 1000 bytes but 12 follow, and the parser is expected to report the 12 that
    // exist.
    shortData.Chunk("fmt ", fmt).Id("data").Le(1000, 4).Append(kData);
    Bytes noData;
    noData.Chunk("fmt ", fmt).Chunk("LIST", {'I', 'N', 'F', 'O'});
    Bytes plain;
    plain.Chunk("fmt ", fmt).Chunk("data", kData);
    const uint32_t n = CWavePcmHandler::kNoRiffSizeCheck;
    // The row that cuts this to 30 bytes ends the file in the middle of the format body, which
    // spans bytes 20 to 35.
    const std::vector<uint8_t> whole = SimpleWave(pcm, kData);
    return {
        {"plain", SimpleWave(pcm, kData), 0, true, 44, 12},
        {"8-bit mono", SimpleWave(mono8, {1, 2, 3}), 0, true, 44, 3},
        {"odd LIST is padded", Riff(oddList), 0, true, 58, 12},
        {"fact", Riff(fact), 0, true, 56, 12},
        {"fact longer than its count", Riff(longFact), 0, true, 60, 12},
        {"extensible PCM", SimpleWave(extPcm, kData), 0, true, 68, 12},
        {"extensible float refused", SimpleWave(extFloat, kData), 0, false, 0, 0},
        {"float tag refused", SimpleWave(floatTag, kData), 0, false, 0, 0},
        {"no channels refused", SimpleWave(noChannels, kData), 0, false, 0, 0},
        {"12 bits refused", SimpleWave(odd, kData), 0, false, 0, 0},
        {"format chunk after a LIST", Riff(listFirst), 0, true, 56, 12},
        {"riff size wrong", Riff(plain, 2), 0, false, 0, 0},
        {"riff size wrong, unchecked", Riff(plain, 2), n, true, 44, 12},
        {"data size past the end is cut", Riff(shortData, 0), n, true, 44, 12},
        {"no data chunk", Riff(noData), 0, false, 0, 0},
        {"truncated header", std::vector<uint8_t>(whole.begin(), whole.begin() + 30), n, false, 0, 0},
    };
}

// Each row gets a fresh handler, because the flags are given to its constructor.
TEST(CWavePcmHandler, ParsesTheHeaderUpToTheDataChunk)
{
    ScopedTempFolder dir;
    for (const ParseCase& c : ParseCases()) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "a.wav", c.file);
        CFileWrapper file;
        ASSERT_TRUE(file.Open(dir / "a.wav", CFileWrapper::kAccessRead));
        WaveHeader header;
        int64_t offset = -1;
        ASSERT_EQ(CWavePcmHandler(c.flags).Parse(file, header, offset), c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_EQ(offset, c.dataOffset);
        EXPECT_EQ(header.dataSize, c.dataSize);
        // The row's name switches this check on: a new row with "fact" in its name has to carry
        // the count 42, and renaming a row can drop the check.
        if (std::string(c.name).find("fact") != std::string::npos) {
            EXPECT_EQ(header.factSamples, 42u);
        }
    }
}

TEST(CWavePcmHandler, BuildsTheFortyFourByteHeader)
{
    uint8_t header[44];
    uint32_t length = 0;
    // For 24-bit stereo a frame is 6 bytes, so the byte rate is 48000 * 6 = 288000, and the RIFF
    // size is 600 + 36 = 636.
    CWavePcmHandler::BuildHeader(header, 48000, 24, 2, 600, length);
    ASSERT_EQ(length, 44u);
    Bytes expected;
    expected.Id("RIFF").Le(636, 4).Id("WAVEfmt ").Le(16, 4).Le(1, 2).Le(2, 2).Le(48000, 4).Le(288000, 4);
    expected.Le(6, 2).Le(24, 2).Id("data").Le(600, 4);
    EXPECT_EQ(std::vector<uint8_t>(header, header + 44), expected.Data());
}

// Seek counts bytes from the start of the data, and the size of the data is already out of range,
// whereas CBWSoundFile accepts its end as a position.
TEST(CWaveRead, FindsChunksAndKeepsReadsAndSeeksInsideTheData)
{
    ScopedTempFolder dir;
    Bytes chunks;
    chunks.Chunk("LIST", {'a', 'b', 'c'}).Chunk("fmt ", FormatBody(WaveSpec{})).Chunk("data", kData);
    chunks.Chunk("junk", {7, 7, 7, 7});
    WriteFile(dir / "a.wav", Riff(chunks));
    CWaveRead wave;
    ASSERT_TRUE(wave.Open(dir / "a.wav"));
    EXPECT_EQ(wave.GetFormat().channels, 2);
    EXPECT_EQ(wave.GetDataSize(), 12u);
    EXPECT_EQ(wave.GetFrameCount(), 3u);
    EXPECT_FALSE(wave.Seek(12));
    // From byte 8 of 12 just 4 remain, however large the buffer is.
    ASSERT_TRUE(wave.Seek(8));
    uint8_t buffer[32];
    ASSERT_EQ(wave.Read(buffer, sizeof buffer), 4u); // never into the chunk behind the data
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>(kData.begin() + 8, kData.end()));
    EXPECT_TRUE(wave.Close());
    EXPECT_FALSE(wave.Close());
    EXPECT_EQ(wave.Read(buffer, 4), 0u);

    WriteFile(dir / "b.wav", SimpleWave(WaveSpec{1, 0, 44100, 16}, kData));
    // The same object is opened again after Close, with a header that has no channels, a missing
    // file and an empty name.
    EXPECT_FALSE(wave.Open(dir / "b.wav"));
    EXPECT_FALSE(wave.Open(dir / "absent.wav"));
    EXPECT_FALSE(wave.Open(""));
}

TEST(CRiffRead, FindsChunksInBothSizeLayouts)
{
    ScopedTempFolder dir;
    Bytes be;
    // The chunks stand bare, with no outer container. Each header is 4 + 8 bytes, so the first
    // body starts at 12, ends at 16, and the second starts at 16 + 12 = 28.
    be.Id("FVER").Be(4, 8).Be(0x01050000, 4).Id("PROP").Be(4, 8).Id("SND ");
    WriteFile(dir / "be", be.Data());
    CRiffRead big(true, true);
    ASSERT_TRUE(big.Open(dir / "be", CFileWrapper::kAccessRead));
    ASSERT_TRUE(big.FindChunk("FVER", true));
    EXPECT_EQ(big.GetChunkSize(), 4u);
    EXPECT_EQ(big.GetChunkDataPosition(), 12);
    // Leaves the found chunk so that the next search starts behind it; without this step FVER
    // would still be the current chunk.
    ASSERT_TRUE(big.Ascend());
    ASSERT_TRUE(big.FindChunk("PROP", false));
    EXPECT_EQ(big.GetChunkDataPosition(), 28);
    EXPECT_FALSE(big.FindChunk("CHNL", false));
    EXPECT_EQ(big.GetChunkSize(), 4u); // the failed search left the stack as it was
    // PROP was the last chunk on the stack, so afterwards there is nothing to ascend from and the
    // size reads 0.
    EXPECT_TRUE(big.PopChunk());
    EXPECT_FALSE(big.Ascend());
    EXPECT_EQ(big.GetChunkSize(), 0u);

    Bytes le;
    le.Id("abcd").Le(3, 4).Fill(3).Fill(1).Id("wxyz").Le(2, 4).Fill(2); // an odd chunk has its pad byte
    WriteFile(dir / "le", le.Data());
    CRiffRead little(false, false);
    ASSERT_TRUE(little.Open(dir / "le", CFileWrapper::kAccessRead));
    ASSERT_TRUE(little.FindChunk("wxyz", true));
    // With 4-byte sizes the first chunk takes 8 + 3 + 1 = 12 bytes, and the next body follows its
    // 8-byte header at 20.
    EXPECT_EQ(little.GetChunkDataPosition(), 20);
}

TEST(CFileWrapper, WriteAloneCreatesAnewAndReadNeedsAnExistingFile)
{
    ScopedTempFolder dir;
    CFileWrapper file;
    EXPECT_FALSE(file.Open(dir / "absent", CFileWrapper::kAccessRead));
    WriteFile(dir / "f", {1, 2, 3, 4});
    // Opening for writing alone empties the existing file: its 4 bytes are gone before the first
    // write.
    ASSERT_TRUE(file.Open(dir / "f", CFileWrapper::kAccessWrite));
    EXPECT_EQ(file.Size(), 0);
    EXPECT_TRUE(file.Write("xy", 2));
    EXPECT_EQ(file.Tell(), 2);
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadFile(dir / "f"), (std::vector<uint8_t>{'x', 'y'}));
    // On a closed file Seek answers -1, which cannot be mistaken for a position.
    EXPECT_EQ(file.Seek(0, CFileWrapper::kBegin), -1);
    EXPECT_FALSE(file.Open(dir.Path(), CFileWrapper::kAccessRead)); // a folder is no file
}

} // namespace
