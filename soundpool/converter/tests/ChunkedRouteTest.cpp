// The converter's DSD-file-to-PCM routes on the engine's chunked route, against the
// engine's own packet route driven here as the converter drove it before.
#include "soundpool/converter/CDsdAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include "soundpool/converter/tests/EngineRoute.h"
#include "soundpool/converter/tests/RouteReading.h"

#include "dsd-engine/chain/CProcessProc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using pooltest::TempDir;
using Route = TDsdConvDsdf2Pcms;
constexpr int32_t kToneSamples = 3 * 44100 / 2;

// A stereo DSF of a 1 kHz tone at 0.5 (left) and a 2.5 kHz tone at 0.3 (right), made by
// the converter's PCM-to-DSF route.
void WriteToneDsf(const std::string& path)
{
    CDsdAudioConverter converter;
    ASSERT_EQ(converter.Initialize(true), S_OK);
    platform::Event end(platform::EventReset::Manual);
    converter.SetEvent(&end);
    TDsdConvPcms2Dsdf route;
    route.path = path;
    route.pcmRate = 44100;
    route.duration = kToneSamples;
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRoutePcms2Dsdf, route), S_OK);
    std::thread writer([&] {
        std::vector<float> l(1024), r(1024);
        float* planes[] = {l.data(), r.data()};
        for (int64_t at = 0; at < kToneSamples; at += 1024) {
            for (int i = 0; i < 1024; ++i) {
                const double t = static_cast<double>(at + i) / 44100.0;
                l[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * t));
                r[static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 2500.0 * t));
            }
            if (converter.WritePcmFloat(planes, 2, 1024) != S_OK)
                break;
        }
        converter.SetStopEvent();
    });
    EXPECT_TRUE(end.Wait(60000)) << "the tone file was never finished";
    writer.join();
    ASSERT_EQ(converter.Stop(1), S_OK);
}

using enginetest::Pcm;
using enginetest::EngineRoute;
using enginetest::ReadAll;

// ReadAll on a thread of its own with a bound: a route that never ends fails the test
// and its reader is released. *last holds the last read's result.
Pcm ReadAllWithin(CDsdAudioConverter& converter, HRESULT* last)
{
    Pcm pcm;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        std::vector<float> l(1000), r(1000);
        float* planes[] = {l.data(), r.data()};
        for (;;) {
            int32_t frames = 1000;
            *last = converter.ReadPcmFloat(planes, 2, &frames);
            pcm.s[0].insert(pcm.s[0].end(), l.begin(), l.begin() + frames);
            pcm.s[1].insert(pcm.s[1].end(), r.begin(), r.begin() + frames);
            if (frames == 0 || FAILED(*last))
                break;
        }
        ended.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!ended.load()) {
        ADD_FAILURE() << "the route never ended";
        converter.SetStopEvent();
    }
    reader.join();
    return pcm;
}

class ChunkedRoute : public ::testing::Test {
protected:
    void SetUp() override { WriteToneDsf(m_path); }
    TempDir m_dir;
    std::string m_path = m_dir.File("tone.dsf");
};

TEST_F(ChunkedRoute, DsfToPcmGivesTheEngineRoutesSamplesForEveryStretchAndRate)
{
    struct Case {
        long rate;
        int32_t start, duration;
    };
    for (const Case& c : {Case{44100, 0, kToneSamples}, Case{88200, 12345, 30001}, Case{192000, 40000, 50000},
                          Case{48000, kToneSamples - 5000, 20000}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz from " << c.start << " for " << c.duration);
        CDsdAudioConverter converter;
        ASSERT_EQ(converter.Initialize(true), S_OK);
        Route route;
        route.path = m_path;
        route.pcmRate = static_cast<int32_t>(c.rate);
        route.start = c.start;
        route.duration = c.duration;
        ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, route), S_OK);
        EXPECT_TRUE(converter.IsChunkedRoute());
        const Pcm got = ReadAll(converter);
        int32_t position = 0;
        EXPECT_EQ(converter.GetPosition(&position), S_OK);
        // The last frame's engine sample, rounded down.
        EXPECT_NEAR(position, c.start + c.duration, 1);
        ASSERT_EQ(converter.Stop(1), S_OK);
        const int64_t due = static_cast<int64_t>(c.duration) * c.rate / 44100;
        const Pcm want = EngineRoute(m_path, c.rate, c.start, c.duration, due);
        for (int ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(static_cast<int64_t>(got.s[ch].size()), due);
            const auto diff = std::mismatch(want.s[ch].begin(), want.s[ch].end(), got.s[ch].begin());
            EXPECT_EQ(diff.first, want.s[ch].end())
                << "channel " << ch << " differs from frame " << (diff.first - want.s[ch].begin());
        }
    }
}

TEST_F(ChunkedRoute, EveryMixStaysOnTheMixerAndAtUnityKeepsTheTones)
{
    CProcessProc engine;
    ASSERT_TRUE(engine.Initialize(256, 44100.0f, true));
    CDsdAudioConverter converter;
    ASSERT_EQ(converter.Initialize(false), S_OK);
    TDsdConvDsdt2Pcms route;
    route.engine = &engine;
    route.path = m_path;
    route.pcmRate = 88200;
    route.duration = kToneSamples;
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, Route{route.engine, route.path, route.pcmRate, route.start, route.duration}), S_OK);
    EXPECT_TRUE(converter.IsChunkedRoute());
    const Pcm plain = ReadAll(converter);
    ASSERT_EQ(converter.Stop(1), S_OK);

    // At unity with no fade the mixer still re-modulates the file: the same tones, within
    // the mixer's added noise, and not the file's own decimated bits.
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdt2Pcms, route), S_OK);
    EXPECT_FALSE(converter.IsChunkedRoute());
    const Pcm unity = ReadAll(converter);
    ASSERT_EQ(converter.Stop(1), S_OK);
    ASSERT_EQ(unity.s[0].size(), plain.s[0].size());
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_TRUE(unity.s[ch] != plain.s[ch]) << "channel " << ch << " is the file's own decimated sound";
        const std::vector<double> a(plain.s[ch].begin(), plain.s[ch].end()), b(unity.s[ch].begin(), unity.s[ch].end());
        const double f = ch == 0 ? 1000.0 : 2500.0;
        const double level = pooltest::ToneAmplitude(a, 88200, f, 8192);
        EXPECT_NEAR(20 * std::log10(level / (ch == 0 ? 0.5 : 0.3)), 0.0, 0.1) << ch;
        EXPECT_NEAR(20 * std::log10(pooltest::ToneAmplitude(b, 88200, f, 8192) / level), 0.0, 0.05) << ch;
    }

    // A master gain a hair above 1 rounds to the same weights: the same samples.
    route.masterGain = std::nextafter(1.0f, 2.0f);
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdt2Pcms, route), S_OK);
    EXPECT_FALSE(converter.IsChunkedRoute());
    const Pcm hair = ReadAll(converter);
    ASSERT_EQ(converter.Stop(1), S_OK);
    EXPECT_EQ(hair.s[0], unity.s[0]);
    EXPECT_EQ(hair.s[1], unity.s[1]);

    // A fade keeps the mixer.
    route.masterGain = 1.0f;
    route.fadeInLength = 4410;
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdt2Pcms, route), S_OK);
    EXPECT_FALSE(converter.IsChunkedRoute());
    ASSERT_EQ(converter.Stop(1), S_OK);
    engine.Uninitialize();
}

TEST_F(ChunkedRoute, APausedRouteHoldsItsFramesBackAndGoesOnWhereItStood)
{
    CDsdAudioConverter converter;
    ASSERT_EQ(converter.Initialize(true), S_OK);
    Route route;
    route.path = m_path;
    // Far more frames than the rings and a worker's block hold together.
    route.pcmRate = 192000;
    route.duration = kToneSamples;
    const int64_t due = static_cast<int64_t>(kToneSamples) * 192000 / 44100;
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, route), S_OK);
    ASSERT_EQ(converter.Pause(true), S_OK);
    // A worker that was waiting for room when the route paused may still hand over its
    // block: drains of the rings' size apart take everything that was on its way, until
    // two in a row find nothing (bounded: a route that goes on while paused never stops
    // handing frames over).
    const auto room = static_cast<size_t>(CDsdAudioConverter::kChunkedRingFrames);
    std::vector<float> l(room), r(room);
    float* planes[] = {l.data(), r.data()};
    int64_t taken = 0;
    int empty = 0;
    for (int drain = 0; drain < 100 && empty < 2; ++drain) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto frames = static_cast<int32_t>(room);
        EXPECT_EQ(converter.TakePcmFloat(planes, 2, &frames), S_OK);
        taken += frames;
        empty = frames == 0 ? empty + 1 : 0;
    }
    ASSERT_EQ(empty, 2) << "the paused route went on handing frames over";
    int32_t before = 0, after = 0;
    EXPECT_EQ(converter.GetPosition(&before), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(converter.GetPosition(&after), S_OK);
    EXPECT_EQ(after, before);
    auto more = static_cast<int32_t>(room);
    EXPECT_EQ(converter.TakePcmFloat(planes, 2, &more), S_OK);
    EXPECT_EQ(more, 0);
    taken += more;
    EXPECT_LT(taken, due);
    ASSERT_EQ(converter.Pause(false), S_OK);
    const Pcm rest = ReadAll(converter);
    EXPECT_EQ(taken + static_cast<int64_t>(rest.s[0].size()), due);
    ASSERT_EQ(converter.Stop(1), S_OK);
}

// A file cut short while the route reads it ends the route as failed: the reader gets
// the frames before the cut and then a failure, never a wait without end nor a
// shortened success.
TEST(ChunkedRouteFile, AFileCutShortMidWayFailsTheRead)
{
    TempDir dir;
    const std::string path = dir.File("cut.dsf");
    // Long enough that the workers, one chunk ahead each, are far from its end when the
    // file is cut.
    constexpr int32_t kSamples = 30 * 44100;
    pooltest::WriteSilentDsf(path, kSamples);
    CDsdAudioConverter converter;
    ASSERT_EQ(converter.Initialize(true), S_OK);
    platform::Event end(platform::EventReset::Manual);
    converter.SetEvent(&end);
    Route route;
    route.path = path;
    route.pcmRate = 44100;
    route.duration = kSamples;
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, route), S_OK);
    ASSERT_TRUE(converter.IsChunkedRoute());
    std::vector<float> l(1000), r(1000);
    float* planes[] = {l.data(), r.data()};
    int32_t frames = 1000;
    ASSERT_EQ(converter.ReadPcmFloat(planes, 2, &frames), S_OK);
    ASSERT_EQ(frames, 1000);
    // The header and the first block group stay.
    std::filesystem::resize_file(path, 92 + 2 * 4096);
    HRESULT last = S_OK;
    const Pcm rest = ReadAllWithin(converter, &last);
    EXPECT_EQ(last, E_FAIL);
    EXPECT_LT(1000 + static_cast<int64_t>(rest.s[0].size()), kSamples);
    // The route's end was told, so a client waiting on it alone does not wait for ever.
    EXPECT_TRUE(end.IsSet());
    EXPECT_EQ(converter.Stop(1), S_OK);

    // The next route on the converter starts afresh.
    pooltest::WriteSilentDsf(path, 44100);
    route.duration = 44100;
    end.Reset();
    ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, route), S_OK);
    const Pcm whole = ReadAllWithin(converter, &last);
    EXPECT_FALSE(FAILED(last));
    EXPECT_EQ(whole.s[0].size(), 44100u);
    EXPECT_EQ(converter.Stop(1), S_OK);
}

// Two converters on one engine: the engine's route of one goes on to its end while the
// other's chunked route starts and stops.
TEST_F(ChunkedRoute, StoppingAChunkedRouteLeavesTheSharedEngineToItsOtherRoute)
{
    CProcessProc engine;
    ASSERT_TRUE(engine.Initialize(256, 44100.0f, true));
    TDsdConvDsdt2Pcms mixed;
    mixed.engine = &engine;
    mixed.path = m_path;
    mixed.pcmRate = 44100;
    mixed.duration = kToneSamples;
    mixed.fadeInLength = 4410; // keeps the mixer, so the engine's worker
    HRESULT last = S_OK;
    Pcm alone;
    {
        CDsdAudioConverter converter;
        ASSERT_EQ(converter.Initialize(false), S_OK);
        ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdt2Pcms, mixed), S_OK);
        ASSERT_FALSE(converter.IsChunkedRoute());
        alone = ReadAllWithin(converter, &last);
        ASSERT_EQ(converter.Stop(1), S_OK);
    }
    ASSERT_EQ(alone.s[0].size(), static_cast<size_t>(kToneSamples));

    CDsdAudioConverter user, other;
    ASSERT_EQ(user.Initialize(false), S_OK);
    ASSERT_EQ(other.Initialize(false), S_OK);
    ASSERT_EQ(user.Start(CDsdAudioConverter::eRouteDsdt2Pcms, mixed), S_OK);
    std::vector<float> l(2000), r(2000);
    float* planes[] = {l.data(), r.data()};
    int32_t frames = 2000;
    ASSERT_EQ(user.ReadPcmFloat(planes, 2, &frames), S_OK);
    Pcm shared;
    shared.s[0].assign(l.begin(), l.begin() + frames);
    shared.s[1].assign(r.begin(), r.begin() + frames);

    Route plain;
    plain.engine = &engine;
    plain.path = m_path;
    plain.pcmRate = 88200;
    plain.duration = kToneSamples;
    ASSERT_EQ(other.Start(CDsdAudioConverter::eRouteDsdf2Pcms, plain), S_OK);
    ASSERT_TRUE(other.IsChunkedRoute());
    int32_t some = 2000;
    ASSERT_EQ(other.ReadPcmFloat(planes, 2, &some), S_OK);
    ASSERT_EQ(other.Stop(1), S_OK);
    EXPECT_TRUE(engine.IsRunning());

    const Pcm rest = ReadAllWithin(user, &last);
    EXPECT_FALSE(FAILED(last));
    for (int ch = 0; ch < 2; ++ch) {
        shared.s[ch].insert(shared.s[ch].end(), rest.s[ch].begin(), rest.s[ch].end());
        EXPECT_EQ(shared.s[ch], alone.s[ch]) << "channel " << ch;
    }
    ASSERT_EQ(user.Stop(1), S_OK);
    engine.Uninitialize();
}

} // namespace
