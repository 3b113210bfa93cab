#include "model/buffers/CSampleRateConverter.h"
#include "model/buffers/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr double kTwoPi = 6.283185307179586;

TEST(Resampler, RatioAndFilterParametersFollowTheRates)
{
    struct Case {
        int in, out, g;
    };
    for (const Case& c : {Case{48000, 44100, 300}, Case{44100, 44100, 44100}, Case{96000, 44100, 300},
                          Case{11, 13, 1}, Case{0, 44100, -1}, Case{44100, 0, -1}, Case{-8, 4, -1}})
        EXPECT_EQ(ReduceRateRatio(c.in, c.out), c.g) << c.in << " " << c.out;

    CSampleRateConverter conv;
    ASSERT_EQ(conv.Setup(48000, 44100, 16, 2, 0, 4096), 4096);
    const ResamplerState* s = conv.GetState();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->L, 147);
    EXPECT_EQ(s->M, 160);
    EXPECT_EQ(2 * s->halfLength, 80);
    EXPECT_EQ(conv.GetCutoff(), 20948);
    EXPECT_EQ(conv.GetAttenuation(), 60.0f);
    EXPECT_EQ(conv.GetMaxOutFrames(), static_cast<int>(std::ceil(4096 * 44100.0 / 48000.0)) + 1);

    ASSERT_EQ(conv.Setup(44100, 44100, 16, 1, 0, 0), 4096);
    EXPECT_EQ(conv.GetState()->L, 1);
    EXPECT_EQ(conv.GetState()->M, 1);
    // Widths without a quality table and impossible set-ups.
    EXPECT_EQ(conv.Setup(48000, 44100, 32, 2, 3, 0), 4096);
    EXPECT_EQ(conv.GetAttenuation(), 60.0f);
    EXPECT_EQ(conv.Setup(0, 44100, 16, 2, 0, 0), -1);
    EXPECT_EQ(conv.Setup(48000, 44100, 16, 0, 0, 0), -1);
    float buffer[8] = {};
    EXPECT_EQ(conv.Process(1, buffer, buffer), -1);
    EXPECT_EQ(BesselI0(0.0), 1.0);
    EXPECT_NEAR(BesselI0(2.0), 2.2795853023360673, 1e-12);
}

TEST(Resampler, OutputLengthIsExactAndFlushResetsForANewRun)
{
    struct Case {
        int in, out, frames, block;
    };
    for (const Case& c : {Case{48000, 44100, 10000, 4096}, Case{44100, 96000, 7001, 1000},
                          Case{96000, 44100, 20000, 4096}, Case{44100, 44100, 333, 100}}) {
        SCOPED_TRACE(testing::Message() << c.in << "->" << c.out);
        CSampleRateConverter conv;
        ASSERT_EQ(conv.Setup(c.in, c.out, 16, 2, 0, c.block), 4096);
        std::vector<float> input(static_cast<size_t>(c.frames) * 2);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        const auto run = [&] {
            std::vector<float> all;
            std::vector<float> out(static_cast<size_t>(conv.GetMaxOutFrames()) * 2);
            for (int done = 0; done < c.frames; done += c.block) {
                const int n = std::min(c.block, c.frames - done);
                const int got = conv.Process(n, input.data() + static_cast<size_t>(done) * 2, out.data());
                EXPECT_GE(got, 0);
                all.insert(all.end(), out.begin(), out.begin() + got * 2);
            }
            const int tail = conv.Flush(out.data());
            EXPECT_GT(tail, 0);
            all.insert(all.end(), out.begin(), out.begin() + tail * 2);
            return all;
        };
        const std::vector<float> first = run();
        const int64_t expected = (static_cast<int64_t>(c.frames) * c.out + c.in - 1) / c.in;
        EXPECT_EQ(static_cast<int64_t>(first.size() / 2), expected);
        EXPECT_EQ(run(), first);
        EXPECT_EQ(conv.Process(c.block + 1, input.data(), input.data()), -1);
    }
}

// Output RMS over input RMS, in dB, for a sine through the converter.
double GainDb(int inRate, int outRate, int bits, int type, double frequency)
{
    CSampleRateConverter conv;
    if (conv.Setup(inRate, outRate, bits, 1, type, 4096) != 4096)
        return 1e9;
    const int frames = inRate / 4;
    std::vector<float> out;
    std::vector<float> block(4096), result(static_cast<size_t>(conv.GetMaxOutFrames()));
    for (int done = 0; done < frames; done += 4096) {
        for (int i = 0; i < 4096; ++i)
            block[static_cast<size_t>(i)] =
                static_cast<float>(0.5 * std::sin(kTwoPi * frequency * (done + i) / inRate));
        const int got = conv.Process(4096, block.data(), result.data());
        out.insert(out.end(), result.begin(), result.begin() + got);
    }
    // Skip the filter's start and measure over the steady part.
    double power = 0.0;
    const size_t skip = out.size() / 4;
    for (size_t i = skip; i < out.size(); ++i)
        power += static_cast<double>(out[i]) * out[i];
    const double rms = std::sqrt(power / static_cast<double>(out.size() - skip));
    return 20.0 * std::log10(rms / (0.5 / std::sqrt(2.0)) + 1e-300);
}

TEST(Resampler, ARatePairWhoseFilterWouldPassTheBoundIsRefusedBeforeItsDesign)
{
    // Rates with a large prime factor make a table per output sample of the reduced
    // ratio; the first would take gigabytes and minutes of design, so a refusal that
    // came after the design would not finish here.
    struct Case {
        int in, out, type;
        bool accepted;
    };
    for (const Case& c : {Case{33554433, 44100, 0, false}, Case{999983, 44100, 2, false},
                          Case{44100, 999983, 0, false}, Case{2147483647, 48000, 4, false},
                          Case{11025, 768000, 4, true}, Case{44101, 48000, 2, true},
                          Case{192000, 44100, 4, true}}) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out << ", type " << c.type);
        CSampleRateConverter conv;
        const int ready = conv.Setup(c.in, c.out, 24, 2, c.type, 4096);
        EXPECT_EQ(ready, c.accepted ? 4096 : -1);
        EXPECT_EQ(conv.GetState() != nullptr, c.accepted);
        if (const ResamplerState* s = conv.GetState()) {
            ASSERT_NE(s->filter, nullptr);
            EXPECT_LE(static_cast<int64_t>(s->filter->taps.size()), kResamplerMaxFilterTaps);
        }
        if (!c.accepted) {
            float in[2] = {};
            float out[64] = {};
            EXPECT_EQ(conv.Process(1, in, out), -1) << "a refused set-up must not convert";
        }
    }
    // A design asked for directly is bounded the same way.
    auto state = ResamplerCreate(48000, 44100, 1, 16, 0.0f, 0);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(ResamplerDesignFilter(*state, 20000, static_cast<int>(kResamplerMaxFilterTaps / state->L) + 4, 1.0f, 90.0f),
              -1);
    EXPECT_EQ(ResamplerDesignFilter(*state, 20000, 200, 1.0f, 90.0f), 0);
}

TEST(Resampler, StopBandMeetsTheAttenuationOfEachQualityType)
{
    struct Case {
        int bits, type;
        double attenuation;
    };
    for (const Case& c : {Case{16, 0, 60}, Case{16, 1, 70}, Case{16, 2, 80}, Case{16, 3, 90}, Case{16, 4, 96},
                          Case{24, 2, 100}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, type " << c.type);
        // Tones from the start of the stop band (half the lower rate) upwards alias
        // into the output band; they must come out below the attenuation.
        for (double tone : {22500.0, 30000.0, 45000.0})
            EXPECT_LT(GainDb(96000, 44100, c.bits, c.type, tone), -c.attenuation) << tone;
        EXPECT_NEAR(GainDb(96000, 44100, c.bits, c.type, 1000.0), 0.0, 0.05);
    }
}

// Set-ups of one filter, on any thread, share one design; another rate pair or
// quality never gets it, and a shared design converts as a first one did.
TEST(Resampler, SetUpsOfOneFilterShareOneDesignAcrossThreads)
{
    struct Case {
        int in, out, bits, type;
    };
    const Case cases[] = {{48000, 44100, 24, 0}, {48000, 44100, 16, 3}, {44100, 48000, 24, 0}, {96000, 44100, 24, 0}};
    constexpr int kThreads = 6;
    const ResamplerFilter* seen[kThreads][std::size(cases)] = {};
    std::vector<float> first[std::size(cases)];
    CSampleRateConverter converters[kThreads][std::size(cases)]; // alive till the end: in use
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < std::size(cases); ++k) {
                CSampleRateConverter& conv = converters[t][k];
                if (conv.Setup(cases[k].in, cases[k].out, cases[k].bits, 1, cases[k].type, 4096) != 4096)
                    continue;
                seen[t][k] = conv.GetState()->filter.get();
                if (t == 0) {
                    std::vector<float> in(4096), out(static_cast<size_t>(conv.GetMaxOutFrames()));
                    for (size_t i = 0; i < in.size(); ++i)
                        in[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
                    const int got = conv.Process(4096, in.data(), out.data());
                    first[k].assign(out.begin(), out.begin() + std::max(got, 0));
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(k);
        ASSERT_NE(seen[0][k], nullptr);
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(seen[t][k], seen[0][k]);
        for (size_t j = 0; j < k; ++j)
            EXPECT_NE(seen[0][j], seen[0][k]);
        // A converter set up now takes the kept design and converts alike.
        CSampleRateConverter again;
        ASSERT_EQ(again.Setup(cases[k].in, cases[k].out, cases[k].bits, 1, cases[k].type, 4096), 4096);
        EXPECT_EQ(again.GetState()->filter.get(), seen[0][k]);
        std::vector<float> in(4096), out(static_cast<size_t>(again.GetMaxOutFrames()));
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        const int got = again.Process(4096, in.data(), out.data());
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + std::max(got, 0)), first[k]);
    }
}

} // namespace
