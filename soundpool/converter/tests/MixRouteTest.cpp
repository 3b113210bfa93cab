// The converter's mixer route from a DSD file to PCM at unity: the file's bits
// re-modulated by the mixer's loop and then decimated, worked out here by hand.
#include "soundpool/converter/CDsdAudioConverter.h"
#include "soundpool/converter/tests/RouteReading.h"
#include "soundpool/tests/PoolTestSupport.h"

#include "dsd-engine/mix/CDSDGainMixer.h"
#include "model/song/FadeCurves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <thread>
#include <vector>

namespace mixroutetest {

using pooltest::TempDir;

constexpr int32_t kSamples = 44100; // one second of DSD64

using enginetest::Pcm;

Pcm RunRoute(int32_t kind, const CDsdAudioConverter::TRoute& route)
{
    CDsdAudioConverter converter;
    EXPECT_EQ(converter.Initialize(true), S_OK);
    EXPECT_EQ(converter.Start(kind, route), S_OK);
    Pcm pcm = enginetest::ReadAll(converter);
    EXPECT_EQ(converter.Stop(1), S_OK);
    return pcm;
}

// The re-modulating loop, one bit after another: the sum of both sources' +-weights,
// three halving averages, five saturating integrators and the quantiser's sign.
struct Loop {
    int32_t i1 = 0, i2 = 0, i3 = 0, i4 = 0, i5 = 0, q = 0, x = 0, d1 = 0, d2 = 0;
    static int32_t Hold(int32_t v, int32_t limit) { return std::clamp(v, -limit, limit); }
    bool Step(bool a, bool b, int32_t ga, int32_t gb)
    {
        const int32_t in = (a ? ga : -ga) + (b ? gb : -gb);
        const int32_t n1 = (x + in) / 2, n2 = (d1 + n1) / 2, y = (d2 + n2) / 2;
        const int32_t f = Hold(i5 - q, 0x1000000) + (i4 >> 1);
        const int32_t nq = f < 0 ? -0x400000 : 0x400000;
        const int32_t n1i = Hold(i1 + y - nq, 0x4000000);
        const int32_t n2i = Hold(i2 + (i1 >> 4) - nq - (i3 >> 8), 0x2000000);
        const int32_t n3i = Hold(i3 + (i2 >> 3) - nq, 0x1000000);
        const int32_t n4i = Hold(i4 + (i3 >> 2) - nq - (i5 >> 8), 0x1000000);
        i1 = n1i, i2 = n2i, i3 = n3i, i4 = n4i, i5 = f, q = nq, x = in, d1 = n1, d2 = n2;
        return nq > 0;
    }
};

// A DSD64 byte stream of a sine through a first-order modulator, bit 0 first.
std::vector<uint8_t> ModulatedTone(double level, double frequency)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(kSamples) * 8);
    double integrator = 0, out = -1;
    for (size_t k = 0; k < bytes.size(); ++k)
        for (int bit = 0; bit < 8; ++bit) {
            const double t = static_cast<double>(8 * k + static_cast<size_t>(bit)) / 2822400.0;
            integrator += level * std::sin(2 * std::numbers::pi * frequency * t) - out;
            out = integrator >= 0 ? 1 : -1;
            if (out > 0)
                bytes[k] = static_cast<uint8_t>(bytes[k] | 1u << bit);
        }
    return bytes;
}

TEST(MixRoute, AtUnityTheFileIsReModulatedAsTheLoopGivesNotCopied)
{
    TempDir dir;
    const std::vector<uint8_t> source[2] = {ModulatedTone(0.5, 1000.0), ModulatedTone(0.3, 2500.0)};
    const std::string original = dir.File("original.dsf");
    pooltest::WriteDsfBytes(original, kSamples, [&](int c, uint64_t k) { return source[c][k]; });

    // The route at unity with no fade asked: the mixer still rises over its shortest fade
    // (44 positions) from the route's first sample. The second source is the idle
    // pattern of the unread second file, at the same weights.
    std::vector<uint8_t> remodulated[2];
    for (int c = 0; c < 2; ++c) {
        Loop loop;
        remodulated[c].assign(source[c].size(), 0);
        for (size_t k = 0; k < source[c].size(); ++k) {
            const auto p = static_cast<int64_t>(k / 8);
            const double factor = p < 44 ? static_cast<double>(FadeCurveValue(p, 44, eFadeIn1)) : 1.0;
            const auto weight = static_cast<int32_t>(std::trunc(factor * 4194304.0));
            for (int bit = 0; bit < 8; ++bit)
                if (loop.Step((source[c][k] >> bit) & 1, (0x69 >> bit) & 1, weight, weight))
                    remodulated[c][k] = static_cast<uint8_t>(remodulated[c][k] | 1u << bit);
        }
        // The fixture's own check: the loop changes the bits (a copy would pass unseen).
        ASSERT_TRUE(remodulated[c] != source[c]) << c;
    }
    const std::string expected = dir.File("expected.dsf");
    pooltest::WriteDsfBytes(expected, kSamples, [&](int c, uint64_t k) { return remodulated[c][k]; });

    for (const int32_t rate : {88200, 176400}) {
        SCOPED_TRACE(rate);
        TDsdConvDsdt2Pcms mix;
        mix.path = original;
        mix.pcmRate = rate;
        mix.duration = kSamples;
        const Pcm got = RunRoute(CDsdAudioConverter::eRouteDsdt2Pcms, mix);
        // The hand-made re-modulated stream, decimated by the plain route.
        const Pcm want = RunRoute(CDsdAudioConverter::eRouteDsdf2Pcms,
                                  TDsdConvDsdf2Pcms{nullptr, expected, rate, 0, kSamples});
        const Pcm copy = RunRoute(CDsdAudioConverter::eRouteDsdf2Pcms,
                                  TDsdConvDsdf2Pcms{nullptr, original, rate, 0, kSamples});
        const size_t due = static_cast<size_t>(kSamples) * static_cast<size_t>(rate) / 44100;
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(got.s[c].size(), due) << c;
            ASSERT_EQ(want.s[c].size(), due) << c;
            const auto diff = std::mismatch(want.s[c].begin(), want.s[c].end(), got.s[c].begin());
            EXPECT_EQ(diff.first, want.s[c].end())
                << "channel " << c << " differs from the re-modulated stream from frame "
                << (diff.first - want.s[c].begin());
            EXPECT_TRUE(got.s[c] != copy.s[c]) << "channel " << c << " is the file's own sound, not re-modulated";
        }
    }
}

// The route's gain factor of a channel at position p as the mixer works it out: the mute
// and fader ramps stepped once a position (the fader glides from unity to the song gain
// from the route's start), times the fade at either end.
struct Gain {
    double fade = 0; // samples at each end
    double duration = 0;
    double gain = 1;
    double mute = 1, fader = 1;
    static double Step(double current, double target, double timeConstant)
    {
        const double c = std::exp(-1.0 / (timeConstant * 44100.0));
        const double next = (1.0 - c) * target + c * current;
        return next < 2e-13 ? 0.0 : next;
    }
    int32_t Weight(int64_t p)
    {
        mute = Step(mute, 1.0, 0.003);
        fader = Step(fader, gain, 0.1);
        double factor = mute * fader * 1.0;
        const auto length = static_cast<int64_t>(fade);
        const auto outStart = static_cast<int64_t>(duration) - length;
        if (length > 0 && p < length)
            factor = mute * fader * 1.0 * static_cast<double>(FadeCurveValue(p, length, eFadeIn2));
        else if (length > 0 && p >= outStart)
            factor = mute * fader * 1.0 * static_cast<double>(FadeCurveValue(p - outStart, length, eFadeOut2));
        return static_cast<int32_t>(std::trunc(factor * 4194304.0));
    }
};

// A track with fades and a song gain: the loop's stream of the hand-made weights,
// decimated, whether the route runs through or is paused and resumed on the way (the
// packets mixed before the pause and not yet decimated must come out, once, in order).
TEST(MixRoute, WithFadesAndAGainTheRouteGivesTheLoopsStreamThroughAPauseToo)
{
    TempDir dir;
    const std::vector<uint8_t> source[2] = {ModulatedTone(0.5, 1000.0), ModulatedTone(0.3, 2500.0)};
    const std::string original = dir.File("original.dsf");
    pooltest::WriteDsfBytes(original, kSamples, [&](int c, uint64_t k) { return source[c][k]; });
    constexpr int32_t kFade = 4410;
    constexpr float kGain = 0.5f;
    std::vector<uint8_t> remodulated[2];
    for (int c = 0; c < 2; ++c) {
        Loop loop;
        Gain gain{kFade, kSamples, static_cast<double>(kGain)};
        remodulated[c].assign(source[c].size(), 0);
        int32_t weight = 0;
        for (size_t k = 0; k < source[c].size(); ++k) {
            if (k % 8 == 0)
                weight = gain.Weight(static_cast<int64_t>(k / 8));
            for (int bit = 0; bit < 8; ++bit)
                if (loop.Step((source[c][k] >> bit) & 1, (0x69 >> bit) & 1, weight, weight))
                    remodulated[c][k] = static_cast<uint8_t>(remodulated[c][k] | 1u << bit);
        }
    }
    const std::string expected = dir.File("expected.dsf");
    pooltest::WriteDsfBytes(expected, kSamples, [&](int c, uint64_t k) { return remodulated[c][k]; });
    // A reader slower than the route holds the decimation at a full ring to the end: the
    // route's end must not be told before its last frames are in the ring. At 44.1 kHz a
    // push of PCM spans more packets than one report of the route's progress, so a report
    // falls while the last push waits.
    struct Case {
        const char* name;
        int32_t rate;
        bool pause;
        bool slow;
    };
    std::map<int32_t, Pcm> wanted;
    for (const Case& test : {Case{"straight through", 88200, false, false}, Case{"paused on the way", 88200, true, false},
                             Case{"read slowly", 44100, false, true}, Case{"read slowly at 88.2 kHz", 88200, false, true}}) {
        SCOPED_TRACE(test.name);
        if (!wanted.count(test.rate))
            wanted[test.rate] = RunRoute(CDsdAudioConverter::eRouteDsdf2Pcms,
                                         TDsdConvDsdf2Pcms{nullptr, expected, test.rate, 0, kSamples});
        const Pcm& want = wanted[test.rate];
        const size_t due = static_cast<size_t>(kSamples) * static_cast<size_t>(test.rate) / 44100;
        ASSERT_EQ(want.s[0].size(), due);
        TDsdConvDsdt2Pcms mix;
        mix.path = original;
        mix.pcmRate = test.rate;
        mix.duration = kSamples;
        mix.fadeInLength = mix.fadeOutLength = kFade;
        mix.masterGain = kGain;
        CDsdAudioConverter converter;
        ASSERT_EQ(converter.Initialize(true), S_OK);
        ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdt2Pcms, mix), S_OK);
        // The reader reads in steps of its own while the route is paused and resumed.
        std::atomic<size_t> read{0};
        std::atomic<bool> done{false};
        Pcm got;
        std::thread reader([&] {
            std::vector<float> l(1000), r(1000);
            float* planes[] = {l.data(), r.data()};
            for (;;) {
                int32_t frames = 1000;
                const HRESULT hr = converter.ReadPcmFloat(planes, 2, &frames);
                got.s[0].insert(got.s[0].end(), l.begin(), l.begin() + frames);
                got.s[1].insert(got.s[1].end(), r.begin(), r.begin() + frames);
                read.store(got.s[0].size());
                if (frames == 0 || FAILED(hr))
                    break;
                if (test.slow)
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            done.store(true);
        });
        const auto waitFor = [&](auto reached, const char* what) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!reached() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!reached()) {
                ADD_FAILURE() << "the reader did not get " << what << " within 120 s (it had " << read.load()
                              << " of " << due << " frames)";
                converter.SetStopEvent();
            }
        };
        if (test.pause) {
            waitFor([&] { return read.load() >= due / 3; }, "a third of the frames");
            EXPECT_EQ(converter.Pause(true), S_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(converter.Pause(false), S_OK);
        }
        waitFor([&] { return done.load(); }, "the route's end");
        reader.join();
        EXPECT_EQ(converter.Stop(1), S_OK);
        for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(got.s[c].size(), due) << c;
            const auto diff = std::mismatch(want.s[c].begin(), want.s[c].end(), got.s[c].begin());
            EXPECT_EQ(diff.first, want.s[c].end()) << "channel " << c << " differs from the loop's stream from frame "
                                                   << (diff.first - want.s[c].begin());
        }
    }
}

} // namespace mixroutetest
