// The stretch reader on byte-built WAVE files.
#include "metadata/CBwWaveSegmentReader.h"
#include "metadata/tests/MetadataTestKit.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using namespace qel::testing;
namespace fs = std::filesystem;

// Four frames of stereo in the file's width, with known 16-bit readings.
struct Width {
    const char* name;
    int bits;
    uint16_t tag;
    bool extensibleFloat;
    std::string samples;
    std::vector<int16_t> expected;
};

// Values from 0x80 to 0xFF keep their bit pattern when narrowed to char, so the tables below can
// be written as unsigned bytes.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string Floats(std::initializer_list<float> values)
{
    std::string s;
    // The four bytes are taken as the host holds them. The file wants them low byte first, so this
    // relies on a little-endian machine.
    for (float v : values)
        s.append(reinterpret_cast<const char*>(&v), 4);
    return s;
}

// The accepted cases carry the same four frames and differ only in the format chunk and in the
// chunks around the data, so a reader that used fixed offsets would return other samples or fail.
TEST(WaveReader, ChunksAreWalkedByTheirSizesAndTheReadStopsAtTheData)
{
    platform::testing::RegistrySandbox sandbox;
    const std::string four = Signal16(1000, 2, 0.004); // 4 frames
    // The 17 bytes are two four-letter ids, an inner size of 5 and five letters. The length is
    // passed because of the zero bytes. A reader that skipped 17 bytes without the pad would look
    // for the next chunk one byte too early.
    const std::string list = Chunk("LIST", std::string("INFOISFT\x05\0\0\0abcde", 17)); // odd size: a pad byte follows
    const std::string fact = Chunk("fact", std::string(8, '\x7F'));
    struct Case {
        const char* name;
        WaveLayout layout;
        bool ok;
    };
    const auto with = [](auto change) {
        WaveLayout layout = Layout(1000, 2);
        change(layout);
        return layout;
    };
    const Case cases[] = {
        {"plain", Layout(1000, 2), true},
        {"LIST before data", with([&](WaveLayout& s) { s.before = list; }), true},
        {"18-byte fmt", with([](WaveLayout& s) { s.fmtSize = 18; }), true},
        {"8-byte fact", with([&](WaveLayout& s) { s.before = fact + list; }), true},
        {"extensible", Layout(1000, 2, 16, 0xFFFE), true},
        {"LIST after data", with([](WaveLayout& s) { s.after = Chunk("LIST", std::string(64, 'Z')); }), true},
        {"unknown format", Layout(1000, 2, 16, 2), false},
    };
    for (const Case& c : cases) {
        const fs::path path = sandbox.Root() / "t.wav";
        WriteFile(path, WaveBytes(c.layout, four));
        WaveFormat format;
        std::vector<int16_t> samples;
        // Asks for far more than the four frames in the file, so the end of the data chunk has to
        // stop the read.
        const int rc = ReadWaveSegment(path.string(), 0, 1000, format, samples);
        EXPECT_EQ(rc == kFingerprintOk, c.ok) << c.name;
        if (!c.ok)
            continue;
        // ASSERT rather than EXPECT, because the memcmp below reads 16 bytes and a shorter vector
        // does not have them.
        ASSERT_EQ(samples.size(), 8u) << c.name; // never past the data chunk
        EXPECT_EQ(std::memcmp(samples.data(), four.data(), 16), 0) << c.name;
        EXPECT_EQ(format.channels, 2);
        EXPECT_EQ(format.sampleRate, 1000);
    }
    WriteFile(sandbox.Root() / "junk.wav", "RIFF\0\0\0\0WAVX");
    WaveFormat format;
    std::vector<int16_t> samples;
    EXPECT_EQ(ReadWaveSegment((sandbox.Root() / "junk.wav").string(), 0, 1, format, samples), kFingerprintBadFile);
    // This file was never written: a missing file gives the same result as a malformed one.
    EXPECT_EQ(ReadWaveSegment((sandbox.Root() / "none.wav").string(), 0, 1, format, samples), kFingerprintBadFile);
}

TEST(WaveReader, EveryWidthBecomesSixteenBits)
{
    platform::testing::RegistrySandbox sandbox;
    // 8-bit samples are unsigned around 0x80, so 0xFF becomes (255 - 128) * 256. Wider integers
    // keep their top two bytes and drop the rest without rounding: 11 34 12 gives 0x1234, and FF
    // 00 80 gives -32768, where rounding would give -32767. Floats are scaled by 32767 and
    // clamped: 0.5 gives 16383.5, rounded to 16384, and 2.0 gives 32767.
    const Width widths[] = {
        {"8-bit", 8, 1, false, Bytes({0x80, 0xFF, 0x00, 0x81}), {0, 127 * 256, -128 * 256, 256}},
        {"24-bit", 24, 1, false, Bytes({0x11, 0x34, 0x12, 0xFF, 0x00, 0x80, 0x00, 0x00, 0x00, 0x22, 0xFF, 0x7F}),
         {0x1234, -32768, 0, 0x7FFF}},
        {"32-bit", 32, 1, false, Bytes({0, 0, 0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0xFF, 0x7F}),
         {0x1234, -32768, 0, 0x7FFF}},
        {"float", 32, 3, false, Floats({0.5f, -1.0f, 2.0f, 0.0f}), {16384, -32767, 32767, 0}},
        {"extensible float", 32, 0xFFFE, true, Floats({0.5f, -1.0f, 2.0f, 0.0f}), {16384, -32767, 32767, 0}},
    };
    for (const Width& w : widths) {
        WaveLayout layout = Layout(1000, 2, w.bits, w.tag);
        // WaveBytes looks at this flag only for tag 0xFFFE; the plain float case is marked by its
        // tag 3.
        layout.extensibleFloat = w.extensibleFloat;
        const fs::path path = sandbox.Root() / "w.wav";
        WriteFile(path, WaveBytes(layout, w.samples));
        WaveFormat format;
        std::vector<int16_t> samples;
        ASSERT_EQ(ReadWaveSegment(path.string(), 0, 2, format, samples), kFingerprintOk) << w.name;
        EXPECT_EQ(samples, w.expected) << w.name;
    }
}

TEST(WaveReader, StretchLengthAndChannelRules)
{
    platform::testing::RegistrySandbox sandbox;
    // Takes the place of a real fingerprinter and notes what it is given. It keeps the size of the
    // last write only, so the byte check below passes only if a single write carries the whole
    // stretch.
    struct Recorder final : IKitFingerprinter {
        size_t bytes = 0;
        int32_t rate = 0, channels = 0;
        int32_t BeginAudioStream(int32_t r, int32_t, int32_t c) override
        {
            rate = r, channels = c;
            return 0;
        }
        int32_t WriteAudioData(const int16_t*, size_t b, int32_t& ready) override
        {
            bytes = b;
            ready = 1;
            return 0;
        }
        int32_t EndAudioStream(std::string& fp) override
        {
            fp = "fp";
            return 0;
        }
    };
    const int rate = 8000;
    const WaveLayout stereo = Layout(rate, 2);
    const fs::path file = sandbox.Root() / "s.wav";
    WriteFile(file, WaveBytes(stereo, Signal16(rate, 2, 32)));
    struct Case {
        double start, end;
        int result;
    };
    // The limit lies between 30 and 31 seconds: 30 is too short and 31 is enough. A negative start
    // is accepted, and seconds 1 to 32 are again a stretch of 31.
    const Case cases[] = {
        {0, 30.0 * rate, kFingerprintTooShort}, {0, 31.0 * rate, kFingerprintOk}, {0, 0, kFingerprintTooShort},
        {-50, 31.0 * rate, kFingerprintOk},      {1.0 * rate, 32.0 * rate, kFingerprintOk},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        std::string fp;
        WaveFormat format;
        EXPECT_EQ(ExtractFingerprint(file.string(), c.start, c.end, recorder, fp, format), c.result) << c.end;
        if (c.result == kFingerprintOk) {
            // 8000 frames * 2 channels * 15 s * 2 bytes = 480000, although the stretches asked for
            // are 31 s or slightly longer.
            EXPECT_EQ(recorder.bytes, static_cast<size_t>(rate) * 2 * 15 * 2); // 15 s of both channels
            EXPECT_EQ(recorder.rate, rate);
            EXPECT_EQ(recorder.channels, 2);
        }
    }
    const WaveLayout six = Layout(rate, 6);
    // One second of sound is also too little for the stretch, yet the channel count has to decide
    // the result.
    WriteFile(file, WaveBytes(six, Signal16(rate, 6, 1)));
    Recorder recorder;
    std::string fp;
    WaveFormat format;
    EXPECT_EQ(ExtractFingerprint(file.string(), 0, 31.0 * rate, recorder, fp, format), kFingerprintBadChannels);
}

} // namespace
} // namespace qel
