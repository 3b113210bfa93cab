/*
 * Drives the converter end to end on DSF files in a temporary directory and checks frame counts,
 * results, the end event, file properties and mixer fades. A route test initialises the converter,
 * sets the end event before Start where it waits for one, exchanges PCM, and calls Stop before the
 * next Start, since a converter runs one route at a time. DSF sources are silent where only counts
 * matter; the round trip writes a tone and reads it back through the same converter. The mixer
 * test lends the converter an engine of its own, so that it can look into the mixer after Start.
 */
#include "soundpool/converter/CDsdAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include "dsd-engine/chain/CProcessProc.h"
#include "dsd-engine/mix/CDSDGainMixer.h"
#include "model/helpers/CTwCsException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using pooltest::TempDir;
using Route = TDsdConvDsdf2Pcms;

// Reads the route's PCM in blocks of 1024 frames until a read returns no frame.
struct Reader {
    std::vector<double> left;
    // One result per read, the closing empty read included, so a test can check the order in which
    // the end is reported.
    std::vector<HRESULT> results;
    // Stops on an empty read alone and ignores the result, because the last frames arrive together
    // with result 1. Leaving at the first result other than S_OK would lose the empty read that
    // the first test checks.
    int64_t ReadAll(CDsdAudioConverter& converter)
    {
        std::vector<float> l(1024), r(1024);
        float* planes[] = {l.data(), r.data()};
        int64_t total = 0;
        for (;;) {
            // The call overwrites the count with what it delivered, so the request is set again
            // for each read.
            int32_t frames = 1024;
            results.push_back(converter.ReadPcmFloat(planes, 2, &frames));
            total += frames;
            left.insert(left.end(), l.begin(), l.begin() + frames);
            if (frames == 0)
                return total;
        }
    }
};

// The duration, not the file's length, sets the frames due: 44100 engine samples at 48000 Hz give
// 44100 * 48000 / 44100 = 48000 frames, though the file holds twice as much.
TEST(CDsdAudioConverter, DsfToPcmDeliversExactlyTheDueFramesThenReportsTheEndUntilStopped)
{
    TempDir dir;
    const std::string path = dir.File("two.dsf");
    pooltest::WriteSilentDsf(path, 2 * 44100);
    CDsdAudioConverter converter;
    ASSERT_EQ(converter.Initialize(true), S_OK);
    platform::Event end(platform::EventReset::Manual);
    converter.SetEvent(&end);
    Route route;
    route.path = path;
    route.pcmRate = 48000;
    route.duration = 44100;
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, route), S_OK);

    Reader reader;
    // 48000 is 46 full blocks (47104 frames) and one of 896, so the 47th read is the short one and
    // the 48th returns nothing.
    EXPECT_EQ(reader.ReadAll(converter), 48000);
    // The last block comes with 1 (the route ended), and so does the empty read after it.
    ASSERT_GE(reader.results.size(), 2u);
    EXPECT_EQ(reader.results.back(), 1);
    EXPECT_EQ(reader.results[reader.results.size() - 2], 1);
    EXPECT_TRUE(end.Wait(60000)) << "the converter never signalled the end of its route";
    int32_t position = 0;
    EXPECT_EQ(converter.GetPosition(&position), S_OK);
    EXPECT_GE(position, 44100);
    // No latch: the next progress call reports the end again.
    end.Reset();
    EXPECT_TRUE(end.Wait(60000)) << "the converter never signalled the end of its route";
    EXPECT_EQ(converter.Stop(1), S_OK);
    EXPECT_EQ(converter.GetRouteKind(), CDsdAudioConverter::eRouteNone);
}

TEST(CDsdAudioConverter, ARouteThatEndedBeforeItWasReadStillHandsOverEveryFrame)
{
    TempDir dir;
    const std::string path = dir.File("short.dsf");
    pooltest::WriteSilentDsf(path, 44100);
    CDsdAudioConverter converter;
    ASSERT_EQ(converter.Initialize(true), S_OK);
    platform::Event end(platform::EventReset::Manual);
    converter.SetEvent(&end);
    Route route;
    route.path = path;
    route.pcmRate = 44100;
    route.duration = 4410; // fits the ring whole: the route ends before the first read
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, route), S_OK);
    ASSERT_TRUE(end.Wait(60000)) << "the converter never signalled the end of its route";
    // Read as a file writer does: up to the first end notice, and no further.
    std::vector<float> l(1024), r(1024);
    float* planes[] = {l.data(), r.data()};
    int64_t total = 0;
    HRESULT result = S_OK;
    while (result == S_OK) {
        int32_t frames = 1024;
        result = converter.ReadPcmFloat(planes, 2, &frames);
        // Counted before the result is looked at: 4410 frames are four blocks of 1024 and a fifth
        // of 314, and that fifth one comes with result 1.
        total += frames;
        if (frames == 0)
            break;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(total, 4410);
    EXPECT_EQ(converter.Stop(1), S_OK);
}

TEST(CDsdAudioConverter, PcmToDsfWritesTheDurationAndDecimatesBackToTheTone)
{
    TempDir dir;
    const std::string path = dir.File("tone.dsf");
    constexpr int32_t kSamples = 2 * 44100;
    CDsdAudioConverter converter;
    ASSERT_EQ(converter.Initialize(true), S_OK);
    platform::Event end(platform::EventReset::Manual);
    converter.SetEvent(&end);
    TDsdConvPcms2Dsdf route;
    route.path = path;
    route.pcmRate = 44100;
    route.duration = kSamples;
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRoutePcms2Dsdf, route), S_OK);
    // Writing needs a thread of its own, since WritePcmFloat blocks while the rings are full and
    // this thread waits for the route's end.
    std::thread writer([&] {
        std::vector<float> l(1024), r(1024);
        float* planes[] = {l.data(), r.data()};
        // Whole blocks only, so the writer offers 87 * 1024 = 89088 frames, 888 more than the
        // duration. The file must still come out at exactly kSamples.
        for (int64_t at = 0; at < kSamples; at += 1024) {
            for (int i = 0; i < 1024; ++i) {
                l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = static_cast<float>(
                    0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(at + i) / 44100.0));
            }
            // A result of 1 means the exchange was stopped and nothing was written, so further
            // blocks would be pointless.
            if (converter.WritePcmFloat(planes, 2, 1024) != S_OK)
                break;
        }
        converter.SetStopEvent();
    });
    EXPECT_TRUE(end.Wait(60000)) << "the converter never signalled the end of its route";
    // The writer must be out of WritePcmFloat before Stop, which ends the route whose rings it
    // writes to.
    writer.join();
    ASSERT_EQ(converter.Stop(1), S_OK);

    int32_t channels = 0, bits = 0, frequency = 0, samples = 0;
    ASSERT_EQ(CDsdAudioConverter::GetProperty(path, &channels, &bits, &frequency, &samples), S_OK);
    EXPECT_EQ(samples, kSamples);

    // Detaches the event, already set by the first route; the read back finds its end through the
    // empty read instead.
    converter.SetEvent(nullptr);
    Route back;
    back.path = path;
    back.pcmRate = 44100;
    back.duration = kSamples;
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, back), S_OK);
    Reader reader;
    EXPECT_EQ(reader.ReadAll(converter), kSamples);
    ASSERT_EQ(converter.Stop(1), S_OK);
    const double amplitude = pooltest::ToneAmplitude(reader.left, 44100, 1000, 8192);
    // The tolerance is in decibels: 0.1 dB around 0.5 admits amplitudes from about 0.494 to 0.506.
    EXPECT_NEAR(20 * std::log10(amplitude / 0.5), 0.0, 0.1);
}

TEST(CDsdAudioConverter, GetPropertyDescribesOneSecondOfStereoDsd64)
{
    TempDir dir;
    const std::string path = dir.File("one.dsf");
    pooltest::WriteSilentDsf(path, 44100);
    int32_t channels = 0, bits = 0, frequency = 0, samples = 0;
    ASSERT_EQ(CDsdAudioConverter::GetProperty(path, &channels, &bits, &frequency, &samples), S_OK);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, 64);
    EXPECT_EQ(frequency, 44100);
    EXPECT_EQ(samples, 44100);
    std::string title;
    ASSERT_EQ(CDsdAudioConverter::GetProperty(path, &title, nullptr, nullptr), S_OK);
    // With no title to report, the base name without its extension stands in. The null artist and
    // genre show that a caller may ask for the title alone.
    EXPECT_EQ(title, "one");
    EXPECT_EQ(CDsdAudioConverter::GetProperty(dir.File("none.dsf"), &channels, &bits, &frequency, &samples), E_FAIL);
}

TEST(CDsdAudioConverter, MixerRoutesHandTheMixerTheirFades)
{
    TempDir dir;
    const std::string path = dir.File("two.dsf");
    pooltest::WriteSilentDsf(path, 2 * 44100);
    struct Case {
        int32_t inCurve, inLength, outCurve, outLength, duration;
        // What GetFadeIn and GetFadeOut should return. They act as first and second slot: a lone
        // fade-out sits in the first, as the first case shows.
        CDSDGainMixer::SFade first, second;
    };
    // A fade-out starts at duration less length, as in 100000 - 2000 = 98000 and 50000 - 600 =
    // 49400. Curves 0, 1 and 2 map to types 2, 1 and 3, not in numeric order.
    const Case cases[] = {
        {0, 0, 0, 2000, 100000, {98000, 2000, eFadeOut2}, {0, 0, eFadeNone}},
        {1, 1000, 0, 0, 100000, {0, 1000, eFadeIn1}, {0, 0, eFadeNone}},
        {2, 500, 1, 3000, 100000, {0, 500, eFadeIn3}, {97000, 3000, eFadeOut1}},
        {0, 400, 2, 600, 50000, {0, 400, eFadeIn2}, {49400, 600, eFadeOut3}},
    };
    CProcessProc engine;
    ASSERT_TRUE(engine.Initialize(256, 44100.0f, true));
    CDsdAudioConverter converter;
    // No engine of its own: each route record names the shared one.
    ASSERT_EQ(converter.Initialize(false), S_OK);
    for (const Case& c : cases) {
        TDsdConvDsdt2Pcms route;
        route.engine = &engine;
        route.path = path;
        route.duration = c.duration;
        route.fadeInCurve = c.inCurve;
        route.fadeInLength = c.inLength;
        route.fadeOutCurve = c.outCurve;
        route.fadeOutLength = c.outLength;
        ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdt2Pcms, route), S_OK);
        auto* mixer = engine.GetDSDGainMixer(0);
        ASSERT_NE(mixer, nullptr);
        for (int channel = 0; channel < 4; ++channel) {
            const auto in = mixer->GetFadeIn(channel);
            const auto out = mixer->GetFadeOut(channel);
            EXPECT_EQ(in.start, c.first.start) << c.duration;
            EXPECT_EQ(in.length, c.first.length);
            EXPECT_EQ(in.type, c.first.type);
            EXPECT_EQ(out.type, c.second.type);
            // An unused slot is judged by its type alone; its start and length are not compared.
            if (c.second.type != eFadeNone) {
                EXPECT_EQ(out.start, c.second.start);
                EXPECT_EQ(out.length, c.second.length);
            }
        }
        ASSERT_EQ(converter.Stop(1), S_OK);
    }
    engine.Uninitialize();
}

TEST(CDsdAudioConverter, RefusesBadKindsStopsPausedRoutesAndCannotSeekPcmInput)
{
    TempDir dir;
    const std::string path = dir.File("two.dsf");
    pooltest::WriteSilentDsf(path, 2 * 44100);
    CDsdAudioConverter converter;
    ASSERT_EQ(converter.Initialize(true), S_OK);
    Route route;
    route.path = path;
    route.duration = 44100;
    // Kinds out of range, and kinds the record is not of.
    for (int32_t kind : {0, 7, 1, 3, 4, 5, 6})
        EXPECT_EQ(converter.Start(kind, route), E_FAIL) << kind;
    EXPECT_EQ(converter.GetRouteKind(), CDsdAudioConverter::eRouteNone);
    // Stop without a running route is an error, not a silent success.
    EXPECT_EQ(converter.Stop(1), E_FAIL);

    // A paused route stops completely and reports success.
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, route), S_OK);
    ASSERT_EQ(converter.Pause(true), S_OK);
    EXPECT_EQ(converter.Stop(1), S_OK);
    EXPECT_EQ(converter.GetRouteKind(), CDsdAudioConverter::eRouteNone);

    // A seek restarts a DSD source at the position with the end kept.
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, route), S_OK);
    // Half of the 44100 samples remain, and at 44100 Hz that is 22050 frames. The exact count also
    // shows that frames queued before the seek are not handed over.
    ASSERT_EQ(converter.Seek(22050), S_OK);
    Reader reader;
    EXPECT_EQ(reader.ReadAll(converter), 22050);
    ASSERT_EQ(converter.Stop(1), S_OK);

    // PCM input cannot seek: the route is stopped.
    TDsdConvPcms2Dsdf out;
    out.path = dir.File("out.dsf");
    out.duration = 44100;
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRoutePcms2Dsdf, out), S_OK);
    EXPECT_EQ(converter.Seek(100), E_FAIL);
    EXPECT_EQ(converter.GetRouteKind(), CDsdAudioConverter::eRouteNone);
    // Rings that are gone refuse PCM at once.
    std::vector<float> l(16), r(16);
    float* planes[] = {l.data(), r.data()};
    EXPECT_EQ(converter.WritePcmFloat(planes, 2, 16), E_FAIL);
}

// The description keeps only the file name, whether the path uses slashes or backslashes, and
// prints the code as eight lower-case hex digits. An empty text still leaves both of its
// surrounding spaces.
TEST(FailureText, NamesTheFileLineCodeAndText)
{
    const CTwCsException e("/src/soundpool/converter/CDsAudioConverter.cpp", 65, E_FAIL, "text");
    EXPECT_STREQ(e.GetDescription(), "CDsAudioConverter.cpp (65) : [0x80004005] text ");
    const CTwCsException w("C:\\src\\DsdAudioConverter.cpp", 7, E_UNEXPECTED, "");
    EXPECT_STREQ(w.GetDescription(), "DsdAudioConverter.cpp (7) : [0x8000ffff]  ");
}

} // namespace
