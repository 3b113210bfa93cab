/*
 * Builds small RIFF files byte by byte in a temporary directory, then checks how CWaveRead parses
 * them and how CPCMFileIn plays them, as scaled float samples in PCM mode and as modulated words
 * in DSD mode. The helpers nest: raw fields go into chunks with an id and a length, and finished
 * chunks go into a RIFF form. Expected values follow from the bytes written or, in DSD mode, from
 * separate modulators fed with the same frames.
 */
#include "dsd-engine/convert/CPCMFileIn.h"
#include "dsd-engine/io/tests/DsdTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using dsdtest::Bytes;

namespace {

void Put(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
// Appends the low n bytes of v, least significant first, as RIFF stores its numbers: 44100 in four
// bytes becomes 44 AC 00 00.
void Le(Bytes& b, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
Bytes Chunk(const char* id, const Bytes& data)
{
    Bytes b;
    Put(b, id);
    // The length counts the data without the pad byte, as RIFF requires; the pad only brings the
    // next chunk to an even offset.
    Le(b, static_cast<uint32_t>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1)
        b.push_back(0);
    return b;
}
Bytes Riff(const char* form, std::initializer_list<Bytes> chunks)
{
    Bytes body;
    // The form id belongs to the RIFF chunk's data, so the outer length is four more than the
    // chunks together.
    Put(body, form);
    for (const auto& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    return Chunk("RIFF", body);
}
// A "fmt " chunk of `size` bytes: 16-bit stereo 44.1 kHz, then bytes 16.. counting up.
Bytes Fmt(int size)
{
    Bytes f;
    Le(f, 1, 2);
    Le(f, 2, 2);
    Le(f, 44100, 4);
    Le(f, 44100 * 4, 4);
    Le(f, 4, 2);
    Le(f, 16, 2);
    // A byte past the 16 standard ones holds its own offset, so a test can tell which bytes of a
    // longer record were copied.
    for (int i = 16; i < size; ++i)
        f.push_back(static_cast<unsigned char>(i));
    f.resize(static_cast<size_t>(size));
    return Chunk("fmt ", f);
}
Bytes Frames(const std::vector<std::pair<int16_t, int16_t>>& frames)
{
    Bytes d;
    for (auto [l, r] : frames) {
        // Through uint16_t a negative sample keeps its two's complement bits: -32768 is written as
        // 00 80.
        Le(d, static_cast<uint16_t>(l), 2);
        Le(d, static_cast<uint16_t>(r), 2);
    }
    return d;
}

class CPCMFileInTest : public ::testing::Test {
protected:
    std::string Write(const char* name, const Bytes& bytes)
    {
        const std::string path = m_dir.File(name);
        dsdtest::WriteFile(path, bytes);
        return path;
    }
    dsdtest::TempDir m_dir;
};

TEST_F(CPCMFileInTest, WaveReadOpensOnlyRiffWaveWithFormatAndData)
{
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        uint16_t cbSize;  // the last two bytes of the format record
        long dataSize;
    };
    const Bytes data = Chunk("data", Frames({{1, 2}, {3, 4}, {5, 6}}));
    // Three 16-bit stereo frames make 12 data bytes. In the 40-byte format, bytes 16 and 17 hold
    // 16 and 17, so cbSize reads 16 + 17 * 256 = 4368, and the LIST chunk ahead of the data has to
    // be skipped.
    const Case cases[] = {
        {"16-byte format leaves the tail zero", Riff("WAVE", {Fmt(16), data}), true, 0, 12},
        {"40-byte format fills only 18 bytes", Riff("WAVE", {Fmt(40), Chunk("LIST", Bytes(6)), data}), true,
         16 | 17 << 8, 12},
        {"no data chunk", Riff("WAVE", {Fmt(16)}), false, 0, 0},
        {"no format chunk", Riff("WAVE", {data}), false, 0, 0},
        {"not a WAVE form", Riff("AVI ", {Fmt(16), data}), false, 0, 0},
        {"truncated header", Bytes{'R', 'I', 'F'}, false, 0, 0},
    };
    // One reader serves all cases, so a failed open must also clear what the last file left: after
    // the 40-byte case, the file without a data chunk has to report size 0, not 12.
    CWaveRead reader;
    EXPECT_FALSE(reader.Open(""));
    EXPECT_FALSE(reader.Open(m_dir.File("missing.wav").c_str()));
    EXPECT_FALSE(reader.Close()) << "nothing open";
    for (const auto& c : cases) {
        const std::string path = Write("case.wav", c.file);
        ASSERT_EQ(reader.Open(path.c_str()), c.ok) << c.name;
        EXPECT_EQ(reader.IsOpen(), c.ok) << c.name;
        EXPECT_EQ(reader.GetDataSize(), c.dataSize) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(reader.GetFormat().nChannels, 2) << c.name;
        EXPECT_EQ(reader.GetFormat().wBitsPerSample, 16) << c.name;
        EXPECT_EQ(reader.GetFormat().cbSize, c.cbSize) << c.name;
        unsigned char first[4];
        ASSERT_TRUE(reader.Read(first, 4)) << c.name;
        EXPECT_EQ(first[0], 1) << "positioned at the first data byte: " << c.name;
        EXPECT_TRUE(reader.Close()) << c.name;
    }
}

TEST_F(CPCMFileInTest, PCMModeScalesReadsOnPastTheDataAndRepeatsTheLastFrame)
{
    // After the two data frames come the bytes of a trailing chunk, then the end.
    const Bytes tail = Chunk("LIST", Bytes{0x00, 0x40, 0x00, 0xC0});
    const std::string path = Write("play.wav", Riff("WAVE", {Fmt(16), Chunk("data", Frames({{16384, -32768}, {1, -1}})),
                                                              tail}));
    CPCMFileIn unit;
    ASSERT_TRUE(unit.Initialize(8, 44100.0f, false));
    // A scaled 16-bit sample lies between -1 and just under 1, so a remaining 9 shows that Process
    // did not write there.
    std::vector<float> left(8, 9.0f), right(8, 9.0f);
    float* out[kPlaneCount] = {left.data(), right.data()};
    ASSERT_TRUE(unit.Process(0, out, out));
    EXPECT_EQ(left[0], 9.0f) << "no file: planes untouched";
    ASSERT_TRUE(unit.Open(path.c_str()));
    ASSERT_TRUE(unit.Process(0, out, out));
    // The data frames are followed by the LIST chunk read as three more frames: its id (LI, ST),
    // its length (4, 0) and its data 0x4000 and 0xC000 (0.5, -0.5). The file ends there, so
    // samples 5 to 7 repeat that last frame.
    const float l = static_cast<float>(static_cast<int16_t>('L' | 'I' << 8)) / 32768.0f;
    const float r = static_cast<float>(static_cast<int16_t>('S' | 'T' << 8)) / 32768.0f;
    const float expectLeft[8] = {0.5f, 1 / 32768.0f, l, 4 / 32768.0f, 0.5f, 0.5f, 0.5f, 0.5f};
    const float expectRight[8] = {-1.0f, -1 / 32768.0f, r, 0.0f, -0.5f, -0.5f, -0.5f, -0.5f};
    for (int s = 0; s < 8; ++s) {
        EXPECT_EQ(left[static_cast<size_t>(s)], expectLeft[s]) << s;
        EXPECT_EQ(right[static_cast<size_t>(s)], expectRight[s]) << s;
    }
    EXPECT_TRUE(unit.Close());
    EXPECT_FALSE(unit.Close());
    EXPECT_TRUE(unit.Uninitialize());
}

TEST_F(CPCMFileInTest, DSDModeModulatesOneFramePerPacketSampleAtHalfScale)
{
    std::vector<std::pair<int16_t, int16_t>> frames;
    // Two packets use 512 of these 600 frames. The left channel climbs from -32768 while the right
    // falls from 0, so swapped channels would show.
    for (int i = 0; i < 600; ++i)
        frames.emplace_back(static_cast<int16_t>(i * 97 % 65536 - 32768), static_cast<int16_t>(-i * 31));
    const std::string path = Write("dsd.wav", Riff("WAVE", {Fmt(16), Chunk("data", Frames(frames))}));
    CPCMFileIn unit;
    ASSERT_TRUE(unit.Initialize(256, 44100.0f, true));
    ASSERT_TRUE(unit.Open(path.c_str()));

    // The same frames through two modulators of our own, fed in step.
    std::unique_ptr<CPCM44ToDSD> ref[2] = {std::make_unique<CPCM44ToDSD>(), std::make_unique<CPCM44ToDSD>()};
    std::vector<int32_t> expect[2];
    for (auto& m : ref)
        m->Init();
    // A frame gives two words per channel, so this stops after 512 frames with the 1024 words of
    // two packets.
    for (size_t f = 0; expect[0].size() < 1024; ++f) {
        const int16_t v[2] = {frames[f].first, frames[f].second};
        for (int c = 0; c < 2; ++c) {
            // Dividing a 16-bit sample by 32768 and halving it is exact in float, so the reference
            // input carries no rounding of its own.
            ref[c]->Process(static_cast<double>(static_cast<float>(v[c]) / 32768.0f * 0.5f));
            int32_t w = 0;
            while (ref[c]->m_Core.m_OutRing.Read(&w, 1))
                expect[c].push_back(w);
        }
    }
    std::vector<float> planes[2] = {std::vector<float>(512), std::vector<float>(512)};
    float* out[kPlaneCount] = {planes[0].data(), planes[1].data()};
    for (int p = 0; p < 2; ++p) {
        ASSERT_TRUE(unit.Process(p * 256, out, out));
        EXPECT_EQ(unit.GetWaveRead()->GetBytesRead(), (p + 1) * 256 * 4) << "one frame per packet sample";
        // A packet holds 512 words of 4 bytes per channel. The comparison is on raw memory because
        // DSD words stored in floats can form NaN patterns, which never compare equal.
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(expect[c].data() + 512 * p, planes[c].data(), 2048), 0)
                << "packet " << p << " channel " << c;
    }
    EXPECT_TRUE(unit.Uninitialize()) << "closes the open file";
}

}  // namespace
