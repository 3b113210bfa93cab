// The converter's mixer route from a DSD file to PCM at unity: the file's bits
// re-modulated by the mixer's loop and then decimated, worked out here by hand.
#include "soundpool/converter/CDsdAudioConverter.h"
#include "soundpool/converter/tests/RouteReading.h"
#include "soundpool/tests/PoolTestSupport.h"

#include "dsd-engine/mix/CDSDGainMixer.h"
#include "model/song/FadeCurves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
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

} // namespace mixroutetest
