// Segments over real WAVE files: undo of the sound file with the segment, and playing a
// file whose rate differs from the output rate.

#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtManager.h"
#include "model/soundfiles/CBWMementoSoundFile.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/tests/SoundFileBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Stereo 16-bit WAVE of sines at amplitude 0.5: on the left `leftHz` for the first half
// and twice that for the second, on the right `rightHz` throughout.
void WriteTone(const std::string& path, uint32_t rate, uint32_t frames, double leftHz, double rightHz)
{
    std::vector<int16_t> samples;
    samples.reserve(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double left = i < frames / 2 ? leftHz : 2 * leftHz;
        samples.push_back(static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * std::numbers::pi * left * t))));
        samples.push_back(static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * std::numbers::pi * rightHz * t))));
    }
    WaveSpec format;
    format.rate = rate;
    WriteFile(path, SimpleWave(format, Pcm16(samples)));
}

TEST(SoundFileSegment, MementoRestoresTheSoundFileWithTheSegment)
{
    ScopedTempFolder folder;
    CBWSoundDirectory directory;
    ASSERT_EQ(directory.SetPath(folder.Path()), S_OK);
    WriteTone(folder / "Take.wav", 44100, 1000, 1000, 1000);

    CMtSoundSegment segment;
    ASSERT_EQ(segment.Initialize(2, 2, 256), S_OK);
    auto file = std::make_unique<CBWSoundFile>(&directory);
    ASSERT_EQ(file->SetFileName("Take.wav"), S_OK);
    ASSERT_EQ(segment.SetSoundSourceRange(std::move(file), 100, 0, 0), S_OK);
    ASSERT_EQ(segment.AddTrackBoundary(600), S_OK);
    segment.SetGain(0.5);
    const std::unique_ptr<CMtMementoSoundElement> memento = segment.CreateMemento();
    ASSERT_NE(memento, nullptr);
    const auto* saved = dynamic_cast<const CBWMementoSoundFile*>(memento->source.get());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->name, "Take.wav");
    EXPECT_EQ(saved->directory, &directory);

    // An edit renames the file and moves the segment.
    auto* source = static_cast<CBWSoundFile*>(segment.GetSoundSource());
    ASSERT_EQ(source->SetFileName(folder / "elsewhere/Other.wav"), S_OK);
    ASSERT_EQ(segment.MoveBy(50), S_OK);
    segment.SetGain(0.25);
    EXPECT_EQ(source->Open(), E_FAIL);

    for (int round = 0; round < 2; ++round) { // the memento stays valid after use
        ASSERT_EQ(segment.SetMemento(*memento), S_OK);
        EXPECT_EQ(source->GetName(), "Take.wav");
        EXPECT_EQ(source->GetFullPath(), folder / "Take.wav");
        EXPECT_EQ(segment.GetStart(), 100);
        EXPECT_EQ(segment.GetEnd(), 1000);
        EXPECT_EQ(segment.GetTrackBoundary(0), 600);
        EXPECT_EQ(segment.GetGain(), 0.5);
        ASSERT_EQ(source->Open(), S_OK);
        EXPECT_EQ(source->GetLengthFrames(), 1000);
        ASSERT_EQ(source->Close(), S_OK);
        ASSERT_EQ(source->SetFileName("Other.wav"), S_OK);
    }

    // A memento of another kind of source is refused, the rest is still restored.
    CMtMementoSoundSegment foreign;
    foreign.start = 7;
    foreign.end = 9;
    foreign.source = std::make_unique<CMtMementoSoundSource>();
    EXPECT_EQ(segment.SetMemento(foreign), E_INVALIDARG);
    EXPECT_EQ(segment.GetStart(), 7);
    EXPECT_EQ(source->GetName(), "Other.wav");
}

// A 48 kHz file played into a 44.1 kHz song.
class RateConversion : public testing::Test {
protected:
    static constexpr uint32_t kFileRate = 48000;
    static constexpr uint32_t kOutRate = 44100;
    static constexpr uint32_t kFileFrames = 48000; // one second
    static constexpr uint32_t kBlock = 1024;

    void SetUp() override
    {
        WriteTone(folder / "tone.wav", kFileRate, kFileFrames, 1000, 3000);
        ASSERT_EQ(manager.Create(2, 4, kBlock, 0, 0), S_OK);
        ASSERT_EQ(manager.SetElementBufferSize(4, kBlock), S_OK);
        int index = -1;
        ASSERT_EQ(manager.AddEditTrack(&index, 2, 0, 0), S_OK);
        std::unique_ptr<CMtSoundSegment> segment = manager.CreateSoundSegment();
        ASSERT_NE(segment, nullptr);
        auto file = std::make_unique<CBWSoundFile>(nullptr);
        ASSERT_EQ(file->SetFileName(folder / "tone.wav"), S_OK);
        ASSERT_EQ(segment->SetSoundSourceRange(std::move(file), 0, 0, 0), S_OK);
        ASSERT_EQ(segment->SetJoinRamp(0), S_OK);
        ASSERT_EQ(manager.AddElement(0, std::move(segment)), S_OK);
        manager.GetEditTrack(0)->UpdateRange();
        ASSERT_EQ(manager.SetSampleRate(kOutRate), S_OK);
        ASSERT_EQ(manager.SetSongOutputGain(1.0f), S_OK);
    }

    // Plays to the end of the song; both channels, interleaved.
    std::vector<float> Play()
    {
        EXPECT_EQ(manager.BeginSongProcess(), S_OK);
        CMtSampleData out(2, kBlock);
        std::vector<float> got;
        for (int guard = 0; guard < 1000; ++guard) {
            uint32_t done = 0;
            const HRESULT hr = manager.ProcessSong(&out, kBlock, &done);
            for (uint32_t i = 0; i < done; ++i) {
                got.push_back(out.GetChannel(0)[i]);
                got.push_back(out.GetChannel(1)[i]);
            }
            if (FAILED(hr))
                break;
        }
        endPosition = manager.GetSongPosition();
        EXPECT_EQ(manager.EndSongProcess(), S_OK);
        return got;
    }

    // Frames up to and including the last one that carries sound.
    static size_t SoundingFrames(const std::vector<float>& frames)
    {
        for (size_t i = frames.size() / 2; i > 0; --i)
            if (std::fabs(frames[2 * i - 2]) > 0.01f || std::fabs(frames[2 * i - 1]) > 0.01f)
                return i;
        return 0;
    }

    // Frequency of one channel over [first, first + count), from the rising zero
    // crossings, interpolated between samples.
    static double MeasureHz(const std::vector<float>& frames, int channel, size_t first, size_t count)
    {
        double firstCross = -1, lastCross = -1;
        int crossings = 0;
        for (size_t i = first + 1; i < first + count; ++i) {
            const float a = frames[2 * (i - 1) + static_cast<size_t>(channel)];
            const float b = frames[2 * i + static_cast<size_t>(channel)];
            if (a < 0 && b >= 0) {
                const double at = static_cast<double>(i - 1) + a / (a - b);
                if (firstCross < 0)
                    firstCross = at;
                lastCross = at;
                ++crossings;
            }
        }
        return crossings < 2 ? 0.0 : (crossings - 1) * kOutRate / (lastCross - firstCross);
    }

    ScopedTempFolder folder;
    CMtManager manager;
    double endPosition = 0;
};

TEST_F(RateConversion, FilePlaysAtTheOutputRateWithItsLengthAndPitch)
{
    EXPECT_EQ(manager.GetSourceSampleRate(), static_cast<int>(kFileRate));
    const std::vector<float> out = Play();
    // One second of sound at the output rate, the filter's tail included.
    EXPECT_NEAR(static_cast<double>(SoundingFrames(out)), kOutRate, 2.0);
    // Positions are song frames, counted at the file's rate.
    EXPECT_NEAR(endPosition, kFileFrames, kBlock * 48.0 / 44.1);
    EXPECT_NEAR(MeasureHz(out, 0, 8000, 12000), 1000.0, 1.0);
    EXPECT_NEAR(MeasureHz(out, 0, 24000, 12000), 2000.0, 2.0);
    EXPECT_NEAR(MeasureHz(out, 1, 8000, 30000), 3000.0, 3.0);
}

TEST_F(RateConversion, SeekIsInSongFramesAndPlaysTheRestOfTheFile)
{
    ASSERT_EQ(manager.SeekSong(kFileFrames / 2), S_OK);
    EXPECT_EQ(manager.GetSongPosition(), kFileFrames / 2);
    const std::vector<float> out = Play();
    EXPECT_NEAR(static_cast<double>(SoundingFrames(out)), kOutRate / 2, 2.0);
    EXPECT_NEAR(MeasureHz(out, 0, 4000, 15000), 2000.0, 2.0);
    EXPECT_NEAR(MeasureHz(out, 1, 4000, 15000), 3000.0, 3.0);
}

} // namespace
