/*
 * Checks CBWSoundFile and CBWSoundDirectory against real files in a temporary folder that each
 * test makes for itself. Reading tests lay down bytes with the shared builders, open them and
 * compare frames, lengths and result codes. Writing tests name the file, set the format, then run
 * Create, Write and Close in that order, and inspect the result as raw bytes or through a second
 * object. Lengths and positions travel as doubles counted in frames, while the audio itself passes
 * through a CMtSampleData block whose channel count has to match the file.
 */
#include "model/buffers/CMtSampleData.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/tests/SoundFileBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <vector>

#include <sys/resource.h>

namespace {

// The null directory means the path has to be complete by itself. The checks are EXPECT, not
// ASSERT, because ASSERT cannot leave a function that returns a value; after a failed open the
// caller still gets an object and its own checks go on to fail.
std::unique_ptr<CBWSoundFile> OpenFile(const std::string& path)
{
    auto file = std::make_unique<CBWSoundFile>(nullptr);
    EXPECT_EQ(file->SetFileName(path), S_OK);
    EXPECT_EQ(file->Open(), S_OK) << path;
    return file;
}

// Stores one known sample in three frames and reads the last one back, so a wrong byte stride
// shows up as well as a wrong scale.
TEST(CBWSoundFile, OpensEachSampleWidthWithItsFormatCodeAndValues)
{
    struct Case {
        uint16_t bits;
        std::vector<uint8_t> sample; // one mono sample
        uint32_t format;
        float value;
    };
    // Eight-bit samples are unsigned around 128, so 0x40 gives (64 - 128) / 128 = -0.5. The wider
    // ones are signed and little-endian: 0xC000 is -16384, and -16384 / 32768 = -0.5. All the
    // values are exact in a float, which is why the test may compare with EXPECT_EQ.
    const Case cases[] = {
        {8, {0x40}, 101, -0.5f},
        {16, {0x00, 0xC0}, 16, -0.5f},
        {24, {0x00, 0x00, 0x40}, 17, 0.5f},
        {32, {0x00, 0x00, 0x00, 0xC0}, 18, -0.5f},
    };
    ScopedTempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // Three mono frames make 3 bytes at 8 bits and 9 at 24 bits. Both are odd, so the data
        // chunk gets a pad byte that must not count towards the length.
        std::vector<uint8_t> data;
        for (int i = 0; i < 3; ++i)
            data.insert(data.end(), c.sample.begin(), c.sample.end());
        WriteFile(dir / "a.wav", SimpleWave(WaveSpec{1, 1, 32000, c.bits}, data));
        auto file = OpenFile(dir / "a.wav");
        EXPECT_EQ(file->GetSampleFormat(), c.format);
        EXPECT_EQ(file->GetLengthFrames(), 3.0);
        EXPECT_EQ(file->GetSampleRate(), 32000);
        CMtSampleData block(1, 8);
        uint32_t done = 0;
        // Asking for 8 frames when 3 exist is a success with a short count, not an error.
        ASSERT_EQ(file->Read(block, 8, &done), S_OK);
        ASSERT_EQ(done, 3u);
        EXPECT_EQ(block.GetFrameCount(), 3u);
        EXPECT_EQ(*block.GetChannel(0, 2), c.value);
    }
}

// Frames are numbered from the start of the data chunk, and a read moves the position on by the
// frames it delivered, not by those asked for.
TEST(CBWSoundFile, ReadsStopAtTheDataEndAndSeeksStayInside)
{
    ScopedTempFolder dir;
    // An odd-sized chunk before the data and a chunk after it: neither is audio.
    Bytes chunks;
    chunks.Chunk("fmt ", FormatBody(WaveSpec{})).Chunk("LIST", {'I', 'N', 'F', 'O', 'z'});
    // Eight samples over two channels are 4 frames; the 9s behind them would show up as a fifth
    // frame if reading ran past the chunk.
    chunks.Chunk("data", Pcm16({100, -100, 200, -200, 300, -300, 400, -400})).Chunk("junk", {9, 9, 9, 9});
    WriteFile(dir / "a.wav", Riff(chunks));
    auto file = OpenFile(dir / "a.wav");
    EXPECT_TRUE(file->IsOpen(nullptr));
    EXPECT_EQ(file->GetLengthFrames(), 4.0);
    CMtSampleData block(2, 16);
    uint32_t done = 0;
    ASSERT_EQ(file->Read(block, 3, &done), S_OK);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(*block.GetChannel(0, 0), 100.0f / 32768.0f);
    EXPECT_EQ(*block.GetChannel(1, 2), -300.0f / 32768.0f);
    EXPECT_EQ(file->GetPosition(), 3.0);
    // The position is 3 of 4, so one frame is left. It lands at index 0 of the block again, since
    // each read fills the block from its start.
    ASSERT_EQ(file->Read(block, 3, &done), S_OK);
    EXPECT_EQ(done, 1u); // only the frame before the data end
    EXPECT_EQ(*block.GetChannel(1, 0), -400.0f / 32768.0f);
    // At the end a read still succeeds and reports 0 frames, which is the signal that reading
    // loops wait for.
    ASSERT_EQ(file->Read(block, 3, &done), S_OK);
    EXPECT_EQ(done, 0u);

    // The end itself is a valid position: with 4 frames, 4 is accepted and 5 is refused.
    EXPECT_EQ(file->Seek(4.0), S_OK);
    EXPECT_EQ(file->Seek(5.0), E_INVALIDARG);
    EXPECT_EQ(file->Seek(-1.0), E_INVALIDARG);
    ASSERT_EQ(file->Seek(1.0), S_OK);
    ASSERT_EQ(file->Read(block, 1, &done), S_OK);
    // Frame 1 holds the third and fourth stored samples, 200 and -200, and channel 0 gets the
    // first of the pair.
    EXPECT_EQ(*block.GetChannel(0, 0), 200.0f / 32768.0f);

    CMtSampleData mono(1, 16);
    EXPECT_EQ(file->Read(mono, 1, &done), E_INVALIDARG); // channel count differs
    EXPECT_EQ(file->Read(block, 17, &done), E_INVALIDARG); // more than the block holds
    EXPECT_EQ(file->Read(block, 1, nullptr), E_INVALIDARG);
    ASSERT_EQ(file->Close(), S_OK);
    EXPECT_EQ(file->Seek(0.0), E_FAIL);
    // After Close the position comes back as the error code converted to a double, so callers have
    // to compare against that value before using the number.
    EXPECT_EQ(file->GetPosition(), static_cast<double>(E_FAIL));
}

// For the extensible tag 0xFFFE the sub-format decides: 1 opens and 3 does not, although the
// container is otherwise well formed.
TEST(CBWSoundFile, RefusesFilesItCannotReadAsIntegerPcm)
{
    ScopedTempFolder dir;
    const auto data = Pcm16({1, 2, 3, 4});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens;
    };
    const Case cases[] = {
        {"extensible PCM", SimpleWave(WaveSpec{0xFFFE, 2, 48000, 16, 1}, data), true},
        {"extensible float", SimpleWave(WaveSpec{0xFFFE, 2, 48000, 32, 3}, data), false},
        {"no channels", SimpleWave(WaveSpec{1, 0, 48000, 16}, data), false},
        {"20 bits", SimpleWave(WaveSpec{1, 2, 48000, 20}, data), false},
        {"not a wave", Bytes().Id("OggS").Fill(60).Data(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "a.wav", c.bytes);
        CBWSoundFile file(nullptr);
        ASSERT_EQ(file.SetFileName(dir / "a.wav"), S_OK);
        // Comparing success with the expected flag lets one loop cover both outcomes, and IsOpen
        // has to agree with what Open returned.
        EXPECT_EQ(SUCCEEDED(file.Open()), c.opens);
        EXPECT_EQ(file.IsOpen(nullptr), c.opens);
    }
}

// For DSD, Open succeeding means the header could be described. No audio stream is opened, so
// callers cannot take S_OK as a promise that Read will work; IsOpen tells the two apart.
TEST(CBWSoundFile, DsdFilesAreDescribedAndLeftClosed)
{
    ScopedTempFolder dir;
    Bytes b;
    // The total size field is left at 0, so the file size expected below, 28 + 52 + 12 + 16 = 108
    // bytes, cannot have come from the header.
    b.Id("DSD ").Le(28, 8).Le(0, 8).Le(0, 8);
    b.Id("fmt ").Le(52, 8).Le(1, 4).Le(0, 4).Le(2, 4).Le(2, 4).Le(2822400, 4).Le(1, 4).Le(64, 8);
    b.Le(4096, 4).Le(0, 4).Id("data").Le(12 + 16, 8).Fill(16);
    WriteFile(dir / "one.DSF", b.Data());
    CBWSoundFile file(nullptr);
    ASSERT_EQ(file.SetFileName(dir / "one.DSF"), S_OK);
    ASSERT_EQ(file.Open(), S_OK);
    EXPECT_FALSE(file.IsOpen(nullptr));
    // One frame packs 64 one-bit samples of a channel, which turns 2822400 Hz into 2822400 / 64 =
    // 44100 frames a second.
    EXPECT_EQ(file.GetBitsPerSample(), 64);
    EXPECT_EQ(file.GetSampleRate(), 44100);
    EXPECT_EQ(file.GetChannelCount(), 2);
    EXPECT_EQ(file.GetLengthFrames(), 1.0); // 64 one-bit samples a channel
    EXPECT_EQ(file.GetFileSize(), static_cast<double>(b.Size()));
}

// Writes 150 frames in two calls, compares the 44 header bytes one by one and then reads the audio
// back through a second object.
TEST(CBWSoundFile, WritesAHeaderThatTellsTheTruth)
{
    ScopedTempFolder dir;
    CBWSoundDirectory sounds;
    ASSERT_EQ(sounds.SetPath(dir / "sub/sounds"), S_OK); // folders made on Create
    struct Case {
        int bits, channels;
    };
    // The data sizes come to 600, 450, 450 and 1200 bytes. All are even, so the expected file size
    // needs no pad byte.
    for (const Case& c : {Case{16, 2}, Case{24, 1}, Case{8, 3}, Case{32, 2}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels");
        CBWSoundFile file(&sounds);
        ASSERT_EQ(file.SetFileName("take.wav"), S_OK);
        file.SetBitsPerSample(c.bits);
        file.SetSampleRate(48000);
        file.SetChannelCount(c.channels);
        ASSERT_EQ(file.Create(0), S_OK);
        int writing = 0;
        EXPECT_TRUE(file.IsOpen(&writing));
        EXPECT_EQ(writing, 1);
        CMtSampleData block(c.channels, 100);
        // Half amplitude stays clear of clipping, and the phase shift by channel makes swapped
        // channels visible.
        for (int ch = 0; ch < c.channels; ++ch)
            for (uint32_t i = 0; i < 100; ++i)
                *block.GetChannel(ch, i) = static_cast<float>(0.5 * std::sin(0.1 * i + ch));
        uint32_t written = 0;
        ASSERT_EQ(file.Write(block, 100, &written), S_OK);
        // This call writes the first 50 frames of the same block again, so frame 120 of the file
        // is frame 20 of the block; the last check relies on that.
        ASSERT_EQ(file.Write(block, 50, &written), S_OK);
        EXPECT_EQ(written, 50u);
        EXPECT_EQ(file.GetFrameCount(), 150.0);
        ASSERT_EQ(file.Close(), S_OK);

        const auto bytes = ReadFile(dir / "sub/sounds/take.wav");
        const uint32_t dataSize = 150u * static_cast<uint32_t>(c.bits / 8 * c.channels);
        ASSERT_EQ(bytes.size(), 44u + dataSize);
        const uint32_t align = static_cast<uint32_t>(c.bits / 8 * c.channels);
        Bytes expected;
        expected.Id("RIFF").Le(dataSize + 36, 4).Id("WAVEfmt ").Le(16, 4).Le(1, 2).Le(c.channels, 2);
        expected.Le(48000, 4).Le(48000 * align, 4).Le(align, 2).Le(c.bits, 2).Id("data").Le(dataSize, 4);
        // The sizes can only be right if they count both writes: 16-bit stereo needs 600 in the
        // data chunk and 636 in the RIFF header.
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44), expected.Data());

        CBWSoundFile back(&sounds);
        ASSERT_EQ(back.SetFileName("take.wav"), S_OK);
        ASSERT_EQ(back.Open(), S_OK);
        CMtSampleData read(c.channels, 150);
        uint32_t done = 0;
        ASSERT_EQ(back.Read(read, 150, &done), S_OK);
        ASSERT_EQ(done, 150u);
        // One quantisation step over the range -1 to 1, for example 2 / 65536 at 16 bits. The
        // extra 1e-7 matters at 32 bits, where a step is finer than a float can resolve.
        const double step = 2.0 / std::pow(2.0, c.bits);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_NEAR(*read.GetChannel(ch, 120), *block.GetChannel(ch, 20), 1.5 * step + 1e-7);
    }
}

TEST(CBWSoundFile, StopsAtTheSizeLimitAndKeepsTheFileValid)
{
    ScopedTempFolder dir;
    CBWSoundFile file(nullptr);
    ASSERT_EQ(file.SetFileName(dir / "long.wav"), S_OK);
    file.SetBitsPerSample(16);
    file.SetSampleRate(44100);
    file.SetChannelCount(2);
    file.SetMaxDataBytes(1000); // 250 frames
    ASSERT_EQ(file.Create(0), S_OK);
    CMtSampleData block(2, 100);
    uint32_t written = 0;
    ASSERT_EQ(file.Write(block, 100, &written), S_OK);
    ASSERT_EQ(file.Write(block, 100, &written), S_OK);
    // A third block would bring the data to 1200 bytes, above the 1000 allowed. It is refused
    // whole: the 50 frames that would still fit are not written either.
    EXPECT_EQ(file.Write(block, 100, &written), E_SOUNDFILE_TOO_LARGE);
    EXPECT_EQ(written, 0u);
    ASSERT_EQ(file.Close(), S_OK);
    auto back = OpenFile(dir / "long.wav");
    EXPECT_EQ(back->GetLengthFrames(), 200.0);
    // 200 frames of 4 bytes plus the 44-byte header; the refused block left no trace.
    EXPECT_EQ(ReadFile(dir / "long.wav").size(), 844u);
}

// A disk that fills mid-take: the write fails, the file keeps what was written before,
// and closing tells the failure; the next take of the same object starts clean.
TEST(CBWSoundFile, ClosingAfterAFailedWriteFailsAndKeepsTheWrittenFrames)
{
    ScopedTempFolder dir;
    CBWSoundFile file(nullptr);
    ASSERT_EQ(file.SetFileName(dir / "full.wav"), S_OK);
    file.SetBitsPerSample(16);
    file.SetSampleRate(44100);
    file.SetChannelCount(2);
    CMtSampleData block(2, 100);
    uint32_t written = 0;
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write call fails instead and the error reaches the code under test.
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so an unprivileged process can raise
    // it again afterwards.
    small.rlim_cur = 44 + 800; // two blocks of 100 frames
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ASSERT_EQ(file.Create(0), S_OK);
    EXPECT_EQ(file.Write(block, 100, &written), S_OK);
    EXPECT_EQ(file.Write(block, 100, &written), S_OK);
    EXPECT_EQ(file.Write(block, 100, &written), E_FAIL);
    // Close runs while the limit still holds, and its result is kept until the limit and the
    // signal handler are restored.
    const HRESULT closed = file.Close();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(closed, E_FAIL);
    EXPECT_EQ(OpenFile(dir / "full.wav")->GetLengthFrames(), 200.0);

    // The format set before the first take still applies, and Create replaces the old content: the
    // file ends with 100 frames, not 300.
    ASSERT_EQ(file.Create(0), S_OK);
    ASSERT_EQ(file.Write(block, 100, &written), S_OK);
    EXPECT_EQ(file.Close(), S_OK);
    EXPECT_EQ(OpenFile(dir / "full.wav")->GetLengthFrames(), 100.0);
}

// The file exists on disk from Create on, before any frame is written. Closing it empty deletes it
// and returns E_FAIL, yet the object does end up closed.
TEST(CBWSoundFile, AFileClosedWithoutDataIsRemoved)
{
    ScopedTempFolder dir;
    CBWSoundFile file(nullptr);
    ASSERT_EQ(file.SetFileName(dir / "empty.wav"), S_OK);
    EXPECT_EQ(file.Create(0), E_FAIL); // no format yet
    file.SetBitsPerSample(16);
    file.SetSampleRate(44100);
    file.SetChannelCount(2);
    ASSERT_EQ(file.Create(0), S_OK);
    EXPECT_TRUE(std::filesystem::exists(dir / "empty.wav"));
    EXPECT_EQ(file.Close(), E_FAIL);
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.wav"));
    EXPECT_FALSE(file.IsOpen(nullptr));
}

// One second of a 1 kHz tone at 48 kHz has to come out as exactly 44100 frames, at the same
// loudness.
TEST(CBWSoundFile, ConvertingReadsDeliverTheTargetRateWithoutLosingFrames)
{
    ScopedTempFolder dir;
    constexpr int kFrames = 48000;
    std::vector<int16_t> samples;
    for (int i = 0; i < kFrames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(16000.0 * std::sin(6.283185307179586 * 1000.0 * i / 48000.0)));
        samples.push_back(v);
        samples.push_back(v);
    }
    WriteFile(dir / "a.wav", SimpleWave(WaveSpec{1, 2, 48000, 16}, Pcm16(samples)));
    auto file = OpenFile(dir / "a.wav");
    file->SetTargetSampleRate(44100);
    EXPECT_EQ(file->GetLengthFrames(), 44100.0);
    CMtSampleData block(2, 1000);
    std::vector<float> left;
    // 44 full reads, one of 100 frames and one of 0 make 46 calls; the cap of 200 keeps a read
    // that never reports the end from hanging the test.
    for (int calls = 0; calls < 200; ++calls) {
        uint32_t done = 0;
        ASSERT_EQ(file->Read(block, 1000, &done), S_OK);
        // Only the read that reaches the end of the data is short.
        ASSERT_TRUE(done == 1000u || left.size() + done == 44100u) << done << " after " << left.size();
        if (done == 0)
            break;
        left.insert(left.end(), block.GetChannel(0), block.GetChannel(0) + done);
    }
    EXPECT_EQ(left.size(), 44100u);
    // The level is measured away from both ends, where the converter's filter reaches beyond the
    // file. A sine of peak 16000 / 32768 has an effective value of about 0.345.
    double power = 0.0;
    for (size_t i = 4410; i < 40000; ++i)
        power += static_cast<double>(left[i]) * left[i];
    EXPECT_NEAR(std::sqrt(power / (40000 - 4410)), 16000.0 / 32768.0 / std::sqrt(2.0), 0.005);
}

// The sum of all reads has to equal the stated length, which is rounded down: 100 frames from
// 44100 to 48000 Hz are 108.8, so 108.
TEST(CBWSoundFile, ConvertingReadsEndWhereTheStatedLengthEnds)
{
    ScopedTempFolder dir;
    struct Case {
        int frames, from, to;
        double seekTo;
    };
    // A negative seekTo means no seek. Only the cases with 1000 and 997 frames give more than 400
    // output frames and so reach the level check; the two short ones test the length alone.
    for (const Case& c : {Case{100, 44100, 48000, -1}, Case{1000, 44100, 48000, 300}, Case{997, 48000, 44100, -1},
                          Case{100, 44100, 96000, -1}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames " << c.from << " -> " << c.to);
        std::vector<int16_t> samples(static_cast<size_t>(c.frames) * 2, 1000);
        WriteFile(dir / "a.wav", SimpleWave(WaveSpec{1, 2, static_cast<uint32_t>(c.from), 16}, Pcm16(samples)));
        auto file = OpenFile(dir / "a.wav");
        file->SetTargetSampleRate(c.to);
        double expected = file->GetLengthFrames();
        EXPECT_EQ(expected, std::floor(static_cast<double>(c.frames) * c.to / c.from));
        if (c.seekTo >= 0) {
            ASSERT_EQ(file->Seek(c.seekTo), S_OK);
            // Seek takes frames of the file, not of the target rate: 300 becomes 326.5, rounded
            // down to 326, which leaves 1088 - 326 = 762 frames to read.
            expected -= std::floor(c.seekTo * c.to / c.from);
        }
        CMtSampleData block(2, 64);
        double total = 0;
        std::vector<float> left, right;
        // Starting at 1 lets the loop run once; the first read of 0 frames ends it.
        for (uint32_t done = 1; done > 0;) {
            ASSERT_EQ(file->Read(block, 64, &done), S_OK);
            total += done;
            left.insert(left.end(), block.GetChannel(0), block.GetChannel(0) + done);
            right.insert(right.end(), block.GetChannel(1), block.GetChannel(1) + done);
        }
        EXPECT_EQ(total, expected);
        // What is read is the file's level (1000 of 32768 in both channels), not silence
        // or another stretch: each frame whose filter lies wholly inside the file (more
        // than 200 frames from either end, beyond any filter of these rates) holds it.
        ASSERT_EQ(left.size(), static_cast<size_t>(expected));
        const size_t edge = 200;
        // Written as i + edge because left.size() - edge would wrap around for the 108-frame case,
        // the sizes being unsigned.
        for (size_t i = edge; i + edge < left.size(); ++i) {
            ASSERT_NEAR(left[i], 1000.0 / 32768.0, 0.02 * 1000.0 / 32768.0) << "frame " << i;
            ASSERT_EQ(left[i], right[i]) << "frame " << i;
        }
    }
}

// A bare name is resolved against the directory, whose path gains a closing slash if it lacks one.
TEST(CBWSoundFile, NamesPathsAndReferences)
{
    ScopedTempFolder dir;
    CBWSoundDirectory sounds;
    ASSERT_EQ(sounds.SetPath(dir.Path()), S_OK);
    EXPECT_EQ(sounds.Path(), dir.Path() + "/");
    CBWSoundFile file(&sounds);
    ASSERT_EQ(file.SetFileName("Take.wav"), S_OK);
    EXPECT_EQ(file.GetFullPath(), dir / "Take.wav");
    // A name that differs only in case is accepted but leaves the stored spelling as it was.
    ASSERT_EQ(file.SetFileName("TAKE.WAV"), S_OK);
    EXPECT_EQ(file.GetName(), "Take.wav");
    EXPECT_EQ(file.SetFileName(std::string(519, 'n')), E_INVALIDARG);
    EXPECT_FALSE(file.SetUseReference(true)); // no reference name
    EXPECT_FALSE(file.GetUseReference());

    WriteFile(dir / "Take.wav", SimpleWave(WaveSpec{}, Pcm16({1, 2})));
    // Take.wav now exists on disk, so the number goes in before the extension.
    ASSERT_EQ(file.MakeUniqueName(), S_OK);
    EXPECT_EQ(file.GetName(), "Take(1).wav");

    // A path of its own is re-homed into the given directory on duplication.
    CBWSoundFile outside(nullptr);
    ASSERT_EQ(outside.SetFileName("/elsewhere/x.wav"), S_OK);
    std::unique_ptr<CMtSoundSource> copy;
    ASSERT_EQ(outside.Duplicate(copy, true, &sounds), S_OK);
    auto* moved = dynamic_cast<CBWSoundFile*>(copy.get());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->GetFullPath(), dir / "x.wav");

    // Reference mode describes the companion file.
    WriteFile(dir / "ref.wav", SimpleWave(WaveSpec{1, 2, 44100, 16}, Pcm16({1, 2, 3, 4})));
    CBWSoundFile dsd(&sounds);
    ASSERT_EQ(dsd.SetFileName("missing.dsf"), S_OK);
    dsd.SetReference({dir / "ref.wav", 2, 44100, 16});
    EXPECT_TRUE(dsd.SetUseReference(true));
    // missing.dsf was never written, so the length comes from the reference: four samples over two
    // channels are 2 frames.
    EXPECT_EQ(dsd.GetLengthFrames(), 2.0);
    EXPECT_FALSE(dsd.IsOpen(nullptr));
    std::string play;
    ASSERT_EQ(dsd.GetPlayFileName(play), S_OK);
    EXPECT_EQ(play, dir / "ref.wav");
}

// Names are eight digits plus the given extension, and the search looks at the disk on each call,
// so a deleted file's number is handed out again.
TEST(CBWSoundDirectory, HandsOutTheLowestFreeNumberedName)
{
    ScopedTempFolder dir;
    CBWSoundDirectory sounds;
    std::unique_ptr<CMtSoundSource> file;
    // Without a path there is no folder to search, so the call is refused.
    EXPECT_EQ(sounds.CreateSoundFile(".wav", file), E_INVALIDARG);
    ASSERT_EQ(sounds.SetPath(dir.Path() + "/"), S_OK);
    const auto nameOf = [&] {
        EXPECT_EQ(sounds.CreateSoundFile(".wav", file), S_OK);
        return dynamic_cast<CBWSoundFile&>(*file).GetName();
    };
    EXPECT_EQ(nameOf(), "00000000.wav");
    EXPECT_EQ(nameOf(), "00000000.wav"); // nothing reserves a name before its file exists
    // An empty file is enough to take a name; the content is not looked at.
    WriteFile(dir / "00000000.wav", {});
    WriteFile(dir / "00000001.wav", {});
    EXPECT_EQ(nameOf(), "00000002.wav");
    std::filesystem::remove(dir / "00000000.wav");
    EXPECT_EQ(nameOf(), "00000000.wav");

    // The limit of 518 characters includes the closing slash: 517 plus an added slash fits, 518
    // without one would become 519, and 517 that already end in a slash get no second one.
    EXPECT_EQ(sounds.SetPath(std::string(517, 'p')), S_OK);
    EXPECT_EQ(sounds.Path().size(), 518u);
    EXPECT_EQ(sounds.SetPath(std::string(518, 'p')), E_INVALIDARG);
    EXPECT_EQ(sounds.SetPath(std::string(517, 'p') + "/"), S_OK);
}

} // namespace
