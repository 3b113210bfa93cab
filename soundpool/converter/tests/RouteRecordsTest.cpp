#include "soundpool/converter/CDsdAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace routerecords {

using pooltest::TempDir;
constexpr int32_t kToneSamples = 2 * 44100;
constexpr double kToneLevel = 0.5;

// A stereo DSF of a 1 kHz tone at kToneLevel on both channels, written by the PCM-to-DSF
// route with the record's tags.
void WriteToneDsf(const std::string& path)
{
    CDsdAudioConverter converter;
    ASSERT_EQ(converter.Initialize(true), S_OK);
    platform::Event end(platform::EventReset::Manual);
    converter.SetEvent(&end);
    TDsdConvPcms2Dsdf record;
    record.path = path;
    record.title = "Tone";
    record.artist = "Marovane";
    record.genre = "Test";
    record.duration = kToneSamples;
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRoutePcms2Dsdf, record), S_OK);
    std::thread feed([&] {
        std::vector<float> l(1024), r(1024);
        float* planes[] = {l.data(), r.data()};
        for (int64_t at = 0; at < kToneSamples; at += 1024) {
            for (size_t i = 0; i < 1024; ++i)
                l[i] = r[i] = static_cast<float>(
                    kToneLevel * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(at + static_cast<int64_t>(i)) / 44100.0));
            if (converter.WritePcmFloat(planes, 2, 1024) != S_OK)
                break;
        }
        converter.SetStopEvent();
    });
    EXPECT_TRUE(end.Wait(60000)) << "the PCM-to-DSF route never ended";
    feed.join();
    ASSERT_EQ(converter.Stop(1), S_OK);
}

// Every frame a PCM route gives, left channel.
std::vector<double> ReadLeft(CDsdAudioConverter& converter)
{
    std::vector<double> left;
    std::vector<float> l(1024), r(1024);
    float* planes[] = {l.data(), r.data()};
    for (;;) {
        int32_t frames = 1024;
        if (FAILED(converter.ReadPcmFloat(planes, 2, &frames)) || frames == 0)
            return left;
        left.insert(left.end(), l.begin(), l.begin() + frames);
    }
}

double Decibels(double level, double reference)
{
    return 20 * std::log10(level / reference);
}

// The mixed routes take their gain, span and tags from their own records: into another
// DSF file, read back through the plain route, and into PCM again after a seek.
TEST(RouteRecords, TheMixedRoutesGainTheirSpanIntoAFileAndIntoPcmAfterASeek)
{
    TempDir dir;
    const std::string tone = dir.File("tone.dsf");
    WriteToneDsf(tone);
    std::string title, artist, genre;
    ASSERT_EQ(CDsdAudioConverter::GetProperty(tone, &title, &artist, &genre), S_OK);
    EXPECT_EQ(title, "Tone");
    EXPECT_EQ(artist, "Marovane");
    EXPECT_EQ(genre, "Test");

    CDsdAudioConverter converter;
    ASSERT_EQ(converter.Initialize(true), S_OK);
    platform::Event end(platform::EventReset::Manual);
    converter.SetEvent(&end);

    // The second half of the tone at half its level into a DSF of its own.
    const std::string half = dir.File("half.dsf");
    TDsdConvDsdt2Dsdf mixed;
    mixed.path = tone;
    mixed.outputPath = half;
    mixed.title = "Half";
    mixed.start = kToneSamples / 2;
    mixed.duration = kToneSamples / 2;
    mixed.masterGain = 0.5f;
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdt2Dsdf, mixed), S_OK);
    EXPECT_TRUE(end.Wait(60000)) << "the mixed DSF route never ended";
    ASSERT_EQ(converter.Stop(1), S_OK);
    int32_t samples = 0;
    ASSERT_EQ(CDsdAudioConverter::GetProperty(half, nullptr, nullptr, nullptr, &samples), S_OK);
    EXPECT_EQ(samples, kToneSamples / 2);
    title.clear();
    ASSERT_EQ(CDsdAudioConverter::GetProperty(half, &title, nullptr, nullptr), S_OK);
    EXPECT_EQ(title, "Half");

    TDsdConvDsdf2Pcms plain;
    plain.path = half;
    plain.duration = kToneSamples / 2;
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, plain), S_OK);
    const std::vector<double> back = ReadLeft(converter);
    ASSERT_EQ(converter.Stop(1), S_OK);
    ASSERT_EQ(back.size(), static_cast<size_t>(kToneSamples / 2));
    // Modulated once more on its way into the file: within half a decibel of half the
    // level (the whole tone would be 6 dB above it).
    EXPECT_NEAR(Decibels(pooltest::ToneAmplitude(back, 44100, 1000, 4096), kToneLevel * 0.5), 0.0, 0.5);

    // The whole tone at a quarter of its level into PCM at 88.2 kHz, seeked to its
    // middle: the frames from there to the record's end, still at a quarter.
    TDsdConvDsdt2Pcms quarter;
    quarter.path = tone;
    quarter.pcmRate = 88200;
    quarter.duration = kToneSamples;
    quarter.masterGain = 0.25f;
    end.Reset();
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdt2Pcms, quarter), S_OK);
    ASSERT_EQ(converter.Seek(kToneSamples / 2), S_OK);
    const std::vector<double> rest = ReadLeft(converter);
    ASSERT_EQ(converter.Stop(1), S_OK);
    EXPECT_EQ(rest.size(), static_cast<size_t>(kToneSamples / 2 * 2));
    EXPECT_NEAR(Decibels(pooltest::ToneAmplitude(rest, 88200, 1000, 8192), kToneLevel * 0.25), 0.0, 0.2);
}

} // namespace routerecords
