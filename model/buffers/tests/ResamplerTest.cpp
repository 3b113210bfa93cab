#include "model/buffers/CSampleRateConverter.h"
#include "model/buffers/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// A hash of every output bit of one run: three and a half blocks of two tones and a
// little noise, then the tail.
uint64_t OutputHash(int in, int out, int bits, int type, int channels, int block)
{
    CSampleRateConverter conv;
    if (conv.Setup(in, out, bits, channels, type, block) != 4096)
        return 0;
    const int frames = block * 7 / 2;
    const auto ch = static_cast<size_t>(channels);
    std::vector<float> x(static_cast<size_t>(frames) * ch);
    uint32_t r = 12345;
    for (int i = 0; i < frames; ++i) {
        for (size_t c = 0; c < ch; ++c) {
            r = r * 1664525u + 1013904223u;
            x[static_cast<size_t>(i) * ch + c] =
                static_cast<float>(0.6 * std::sin(0.0123 * i * static_cast<double>(c + 1)) + 0.3 * std::sin(2.9 * i) +
                                   1e-3 * (static_cast<double>(r >> 8) / 16777216.0 - 0.5));
        }
    }
    std::vector<float> y(static_cast<size_t>(conv.GetMaxOutFrames()) * ch);
    uint64_t h = 1469598103934665603ull;
    const auto eat = [&](int n) {
        for (size_t i = 0; i < static_cast<size_t>(n) * ch; ++i) {
            uint32_t u;
            std::memcpy(&u, &y[i], sizeof u);
            for (int b = 0; b < 4; ++b) {
                h ^= (u >> (8 * b)) & 0xFF;
                h *= 1099511628211ull;
            }
        }
    };
    for (int done = 0; done < frames; done += block) {
        const float* in = x.data() + static_cast<size_t>(done) * ch;
        const int got = conv.Process(std::min(block, frames - done), in, y.data());
        if (got < 0)
            return 1;
        eat(got);
    }
    eat(conv.Flush(y.data()));
    return h;
}

// Converted files must not change when the sums are rearranged for speed: every quality
// type gives the bits it gave before, at every vector width the processor has (4, 8 and
// 16 floats). Type 4 for 24-bit material is the exception: its taps and sums are kept in
// double since float ones fell short of its 144 dB stop band.
TEST(Resampler, EveryQualityTypeKeepsItsOutputBitsAtEveryVectorWidth)
{
    struct Case {
        int in, out, bits, type, channels, block;
        uint64_t hash;
    };
    const Case cases[] = {
        {96000, 44100, 24, 0, 2, 4096, 0x17ce57c2005fd6ecull}, {96000, 44100, 24, 1, 2, 4096, 0xec2ddbc766ca2638ull},
        {96000, 44100, 16, 2, 2, 4096, 0xead2e00030eeaed0ull}, {96000, 44100, 16, 3, 2, 4096, 0x96ee21ab332e8da0ull},
        {96000, 44100, 16, 4, 2, 4096, 0xcaa3cd6f033b380aull}, {96000, 44100, 24, 2, 2, 4096, 0x0b372d40645544b5ull},
        {96000, 44100, 24, 3, 2, 4096, 0x1a0236324dcf35b7ull}, {96000, 44100, 24, 4, 2, 4096, 0xe8cdd048f8286273ull},
        {44100, 48000, 24, 0, 1, 2000, 0xc0e85d597617295bull}, {44100, 48000, 24, 1, 1, 2000, 0xf8dcd58b57abc40aull},
        {44100, 48000, 16, 2, 1, 2000, 0x052185caf9a31c58ull}, {44100, 48000, 16, 3, 1, 2000, 0x18a879501a21f6caull},
        {44100, 48000, 16, 4, 1, 2000, 0x60dc7fd7562bd372ull}, {44100, 48000, 24, 2, 1, 2000, 0x9d6bcd332939fa04ull},
        {44100, 48000, 24, 3, 1, 2000, 0xf87bba3918b58442ull}, {44100, 48000, 24, 4, 1, 2000, 0xcd40ce83659bf896ull},
        {48000, 44100, 24, 0, 3, 4096, 0x241761dce413bc27ull}, {48000, 44100, 24, 1, 3, 4096, 0x1fab946a48731738ull},
        {48000, 44100, 16, 2, 3, 4096, 0x4cf4c8d72f385dd9ull}, {48000, 44100, 16, 3, 3, 4096, 0xdc3b399b227ef3b6ull},
        {48000, 44100, 16, 4, 3, 4096, 0x3ebfe091d88573e9ull}, {48000, 44100, 24, 2, 3, 4096, 0x642c369b11e9b96bull},
        {48000, 44100, 24, 3, 3, 4096, 0x91f57bde5ec80067ull}, {48000, 44100, 24, 4, 3, 4096, 0x30b9b995d5ef4233ull},
        {44100, 88200, 24, 0, 2, 2000, 0xe50f930ec2d7f4d9ull}, {44100, 88200, 24, 1, 2, 2000, 0x6f5956f3888ef026ull},
        {44100, 88200, 16, 2, 2, 2000, 0xb13279d76cf1ba09ull}, {44100, 88200, 16, 3, 2, 2000, 0xe45ed93ef6ba13a1ull},
        {44100, 88200, 16, 4, 2, 2000, 0xcbf9221c89907c07ull}, {44100, 88200, 24, 2, 2, 2000, 0x59c4a7a44d148b1eull},
        {44100, 88200, 24, 3, 2, 2000, 0x3a379a1164273a0bull}, {44100, 88200, 24, 4, 2, 2000, 0x468140b2b31ca554ull},
    };
    const int widest = SetResamplerLanes(16);
    for (int lanes : {16, 8, 4}) {
        if (lanes > widest)
            continue;
        ASSERT_EQ(SetResamplerLanes(lanes), lanes);
        for (const Case& c : cases)
            EXPECT_EQ(OutputHash(c.in, c.out, c.bits, c.type, c.channels, c.block), c.hash)
                << c.in << " to " << c.out << ", " << c.bits << " bits, type " << c.type << ", " << c.channels
                << " channels, " << lanes << " lanes";
    }
    SetResamplerLanes(widest);
}

// One output by the sums' stated order, written out plainly: from the row of the
// output's phase (in groups of eight, four taps of the half before the position and four
// of the half after it, then the last N mod 4 of each), tap k of a half into lane k mod 4,
// the last taps into lane 0, the lanes pairwise, the centre tap's term first. Sample is
// float or double, the type the filter's taps and sums are kept in.
template <class Sample>
float PlainOutput(const Sample* row, Sample zeroPhaseTap, const std::vector<float>& x, int64_t index, int64_t phase,
                  int n)
{
    const int64_t before = phase == 0 ? index - 2 * n : index - 2 * n + 1;
    const int64_t after = index - n + 1;
    const Sample start = phase == 0 ? static_cast<Sample>(x[static_cast<size_t>(index - n)]) * zeroPhaseTap : 0;
    const int groups = n / 4;
    const int tail = n % 4;
    Sample a[4] = {};
    Sample b[4] = {};
    for (int k = 0; k < 4 * groups; ++k) {
        const Sample p = static_cast<Sample>(x[static_cast<size_t>(before + k)]) * row[8 * (k / 4) + k % 4];
        const Sample q = static_cast<Sample>(x[static_cast<size_t>(after + k)]) * row[8 * (k / 4) + 4 + k % 4];
        a[k % 4] += p;
        b[k % 4] += q;
    }
    for (int t = 0; t < tail; ++t) {
        const Sample p = static_cast<Sample>(x[static_cast<size_t>(before + 4 * groups + t)]) * row[8 * groups + t];
        a[0] += p;
    }
    for (int t = 0; t < tail; ++t) {
        const Sample q =
            static_cast<Sample>(x[static_cast<size_t>(after + 4 * groups + t)]) * row[8 * groups + tail + t];
        b[0] += q;
    }
    return static_cast<float>(start + (((a[0] + a[1]) + (a[2] + a[3])) + ((b[0] + b[1]) + (b[2] + b[3]))));
}

// The converter's output, block by block through Process and then Flush, is to the bit
// what the plain loop above makes over the same filter, at every vector width the
// processor has: whichever way the sums are laid out for speed (channel pairs side by
// side, outputs of one phase together, samples widened ahead), each output keeps its
// order of additions. The cases reach the float and the double sums, one channel, an odd
// one beside pairs, six channels, and phase cycles of 1, 2, 147 and 160 outputs.
TEST(Resampler, EveryOutputIsThePlainSumOfItsTapsInTheStatedOrder)
{
    struct Case {
        int in, out, bits, type, channels;
    };
    const Case cases[] = {
        {96000, 44100, 24, 4, 2}, {96000, 44100, 24, 4, 3}, {96000, 44100, 24, 3, 2}, {44100, 48000, 24, 3, 6},
        {44100, 48000, 24, 4, 6}, {88200, 44100, 24, 4, 2}, {88200, 44100, 16, 3, 2}, {48000, 96000, 24, 4, 2},
        {48000, 96000, 16, 4, 1}, {96000, 44100, 24, 4, 1}, {192000, 48000, 24, 3, 2}, {176400, 44100, 16, 3, 3},
    };
    const int block = 1500;
    const int frames = 4 * block + 321;
    const int widest = SetResamplerLanes(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out << ", " << c.bits << " bits, type " << c.type
                                        << ", " << c.channels << " channels");
        CSampleRateConverter conv;
        ASSERT_EQ(conv.Setup(c.in, c.out, c.bits, c.channels, c.type, block), 4096);
        const ResamplerState& s = *conv.GetState();
        const ResamplerFilter& f = *s.filter;
        const int n = s.halfLength;
        const auto ch = static_cast<size_t>(c.channels);
        // Each channel's input with the 2N frames of silence a run starts from and the
        // silence of the drain after it.
        std::vector<std::vector<float>> x(ch, std::vector<float>(static_cast<size_t>(frames + 4 * n), 0.0f));
        std::vector<float> interleaved(static_cast<size_t>(frames) * ch);
        uint32_t r = 99;
        for (int i = 0; i < frames; ++i) {
            for (size_t k = 0; k < ch; ++k) {
                r = r * 1664525u + 1013904223u;
                const float v = static_cast<float>(0.7 * std::sin(0.021 * i * static_cast<double>(k + 1)) +
                                                   0.2 * (static_cast<double>(r >> 8) / 16777216.0 - 0.5));
                x[k][static_cast<size_t>(2 * n + i)] = v;
                interleaved[static_cast<size_t>(i) * ch + k] = v;
            }
        }
        // Output j lies at 3LN + jM in 1/L of the input's positions counted from the
        // silence's start; a run makes those before its input's end, frames L / M of them.
        const int64_t outputs = (static_cast<int64_t>(frames) * s.L + s.M - 1) / s.M;
        std::vector<std::vector<float>> expected(ch);
        for (int64_t j = 0; j < outputs; ++j) {
            const int64_t at = 3 * s.L * n + j * s.M;
            const int64_t index = at / s.L;
            const int64_t phase = at % s.L;
            for (size_t k = 0; k < ch; ++k) {
                const size_t row = static_cast<size_t>(phase) * static_cast<size_t>(f.rowStride);
                expected[k].push_back(f.preciseRows
                                          ? PlainOutput(f.preciseRows + row, f.preciseZeroPhaseTap, x[k], index, phase, n)
                                          : PlainOutput(f.rows + row, f.zeroPhaseTap, x[k], index, phase, n));
            }
        }
        for (int lanes : {16, 8, 4}) {
            if (lanes > widest)
                continue;
            ASSERT_EQ(SetResamplerLanes(lanes), lanes);
            std::vector<std::vector<float>> got(ch);
            std::vector<float> y(static_cast<size_t>(conv.GetMaxOutFrames()) * ch);
            const auto take = [&](int made) {
                ASSERT_GE(made, 0);
                for (int i = 0; i < made; ++i)
                    for (size_t k = 0; k < ch; ++k)
                        got[k].push_back(y[static_cast<size_t>(i) * ch + k]);
            };
            for (int done = 0; done < frames; done += block)
                take(conv.Process(std::min(block, frames - done), interleaved.data() + static_cast<size_t>(done) * ch,
                                  y.data()));
            take(conv.Flush(y.data()));
            for (size_t k = 0; k < ch; ++k) {
                ASSERT_EQ(got[k].size(), expected[k].size()) << lanes << " lanes, channel " << k;
                for (size_t i = 0; i < got[k].size(); ++i) {
                    uint32_t g;
                    uint32_t e;
                    std::memcpy(&g, &got[k][i], sizeof g);
                    std::memcpy(&e, &expected[k][i], sizeof e);
                    ASSERT_EQ(g, e) << lanes << " lanes, channel " << k << ", output " << i << ": " << got[k][i]
                                    << " against " << expected[k][i];
                }
            }
        }
    }
    SetResamplerLanes(widest);
}

// A whole input converted at once in parts side by side gives the bits of one run in
// blocks and its drain, at every thread count: each part starts from the history and
// phase the run has there, and the parts' outputs join without a gap or an overlap. The
// same holds stretch by stretch, as a long file is converted in bounded memory.
TEST(Resampler, AnInputConvertedInPartsOrStretchesGivesTheBitsOfOneRunAtEveryThreadCount)
{
    struct Case {
        int in, out, bits, type, channels, block, frames;
    };
    const Case cases[] = {
        {96000, 44100, 24, 2, 2, 256, 60001}, // parts start at every phase
        {44100, 48000, 16, 0, 1, 300, 40000}, // up, one channel
        {48000, 44100, 24, 1, 3, 512, 70000}, // a pair and a lone channel
        {88200, 44100, 24, 3, 2, 256, 50000}, // one phase only
        {44100, 44100, 24, 4, 2, 256, 30000}, // equal rates, sums in double
        {96000, 44100, 24, 2, 2, 4096, 300},  // shorter than the filter: one part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out << ", type " << c.type << ", " << c.channels
                                        << " channels, " << c.frames << " frames");
        const auto ch = static_cast<size_t>(c.channels);
        std::vector<std::vector<float>> planes(ch, std::vector<float>(static_cast<size_t>(c.frames)));
        uint32_t r = 777;
        for (size_t k = 0; k < ch; ++k)
            for (int i = 0; i < c.frames; ++i) {
                r = r * 1664525u + 1013904223u;
                planes[k][static_cast<size_t>(i)] = static_cast<float>(
                    0.7 * std::sin(0.031 * i * static_cast<double>(k + 1)) + 0.2 * (static_cast<double>(r >> 8) / 16777216.0 - 0.5));
            }
        // One run in blocks, then its tail.
        CSampleRateConverter run;
        ASSERT_EQ(run.Setup(c.in, c.out, c.bits, c.channels, c.type, c.block), 4096);
        std::vector<std::vector<float>> expected(ch);
        std::vector<float> block(static_cast<size_t>(c.block) * ch);
        std::vector<float> y(static_cast<size_t>(run.GetMaxOutFrames()) * ch);
        const auto keep = [&](int got) {
            ASSERT_GE(got, 0);
            for (int i = 0; i < got; ++i)
                for (size_t k = 0; k < ch; ++k)
                    expected[k].push_back(y[static_cast<size_t>(i) * ch + k]);
        };
        for (int done = 0; done < c.frames; done += c.block) {
            const int n = std::min(c.block, c.frames - done);
            for (int i = 0; i < n; ++i)
                for (size_t k = 0; k < ch; ++k)
                    block[static_cast<size_t>(i) * ch + k] = planes[k][static_cast<size_t>(done + i)];
            keep(run.Process(n, block.data(), y.data()));
        }
        keep(run.Flush(y.data()));

        std::vector<const float*> in;
        for (const auto& p : planes)
            in.push_back(p.data());
        for (int threads : {1, 2, 3, 7}) {
            std::vector<std::vector<float>> out;
            CSampleRateConverter conv;
            ASSERT_EQ(conv.Setup(c.in, c.out, c.bits, c.channels, c.type, c.block), 4096);
            EXPECT_EQ(conv.ConvertAll(in.data(), c.frames, out, threads), static_cast<int64_t>(expected[0].size()))
                << threads << " threads";
            ASSERT_EQ(out.size(), ch);
            for (size_t k = 0; k < ch; ++k) {
                ASSERT_EQ(out[k].size(), expected[k].size()) << threads << " threads";
                EXPECT_EQ(std::memcmp(out[k].data(), expected[k].data(), out[k].size() * sizeof(float)), 0)
                    << threads << " threads, channel " << k;
            }
        }
        // Stretch by stretch, each given with only the history before it, the last one
        // drained: the stretches' outputs follow one another to the same bits.
        CSampleRateConverter conv;
        ASSERT_EQ(conv.Setup(c.in, c.out, c.bits, c.channels, c.type, c.block), 4096);
        const int stretch = 9000;
        std::vector<std::vector<float>> joined(ch);
        for (int first = 0;; first += stretch) {
            const int end = std::min(c.frames, first + stretch);
            const bool last = end == c.frames;
            const int64_t from = std::max(0, first - conv.GetHistoryFrames());
            std::vector<std::vector<float>> held(ch);
            std::vector<const float*> heldPointers;
            for (size_t k = 0; k < ch; ++k) {
                held[k].assign(planes[k].begin() + from, planes[k].begin() + end);
                heldPointers.push_back(held[k].data());
            }
            const int64_t count = conv.RangeOutputs(first, end, last);
            ASSERT_GE(count, 0);
            std::vector<std::vector<float>> part(ch, std::vector<float>(static_cast<size_t>(count)));
            std::vector<float*> partPointers;
            for (auto& p : part)
                partPointers.push_back(p.data());
            ASSERT_EQ(conv.ConvertRange(heldPointers.data(), from, first, end, last, partPointers.data(), 3), count)
                << "stretch at " << first;
            for (size_t k = 0; k < ch; ++k)
                joined[k].insert(joined[k].end(), part[k].begin(), part[k].end());
            if (last)
                break;
        }
        for (size_t k = 0; k < ch; ++k) {
            ASSERT_EQ(joined[k].size(), expected[k].size());
            EXPECT_EQ(std::memcmp(joined[k].data(), expected[k].data(), joined[k].size() * sizeof(float)), 0)
                << "stretches, channel " << k;
        }
    }
}

// A least-squares fit of a sine of the given frequency (and a constant) to x; returns
// the sine's amplitude and leaves the rest of x in residue.
double FitSine(const std::vector<double>& x, double cyclesPerSample, std::vector<double>* residue = nullptr)
{
    double s[3][3] = {};
    double r[3] = {};
    for (size_t i = 0; i < x.size(); ++i) {
        const double v[3] = {1.0, std::sin(kTwoPi * cyclesPerSample * static_cast<double>(i)),
                             std::cos(kTwoPi * cyclesPerSample * static_cast<double>(i))};
        for (int a = 0; a < 3; ++a) {
            r[a] += v[a] * x[i];
            for (int b = 0; b < 3; ++b)
                s[a][b] += v[a] * v[b];
        }
    }
    for (int c = 0; c < 3; ++c)
        for (int a = c + 1; a < 3; ++a) {
            const double m = s[a][c] / s[c][c];
            for (int b = c; b < 3; ++b)
                s[a][b] -= m * s[c][b];
            r[a] -= m * r[c];
        }
    double k[3];
    for (int a = 2; a >= 0; --a) {
        double v = r[a];
        for (int b = a + 1; b < 3; ++b)
            v -= s[a][b] * k[b];
        k[a] = v / s[a][a];
    }
    if (residue) {
        residue->resize(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            (*residue)[i] = x[i] - k[0] - k[1] * std::sin(kTwoPi * cyclesPerSample * static_cast<double>(i)) -
                            k[2] * std::cos(kTwoPi * cyclesPerSample * static_cast<double>(i));
    }
    return std::hypot(k[1], k[2]);
}

// One second of a tone through a 96 kHz to 44.1 kHz stereo converter, in blocks of
// 4096; the first channel's output after the filter has settled, the tail left out.
std::vector<double> ToneThrough(int bits, int type, double frequency, double amplitude)
{
    CSampleRateConverter conv;
    if (conv.Setup(96000, 44100, bits, 2, type, 4096) != 4096)
        return {};
    std::vector<float> block(2 * 4096);
    std::vector<float> out(2 * static_cast<size_t>(conv.GetMaxOutFrames()));
    std::vector<double> left;
    for (int done = 0; done < 96000; done += 4096) {
        for (int i = 0; i < 4096; ++i)
            block[2 * static_cast<size_t>(i)] = block[2 * static_cast<size_t>(i) + 1] =
                static_cast<float>(amplitude * std::sin(kTwoPi * frequency * (done + i) / 96000.0));
        const int got = conv.Process(4096, block.data(), out.data());
        for (int i = 0; i < got; ++i)
            left.push_back(out[2 * static_cast<size_t>(i)]);
    }
    const size_t settle = 4410;
    return left.size() > 2 * settle ? std::vector<double>(left.begin() + settle, left.end() - settle)
                                    : std::vector<double>{};
}

// A pass-band tone comes out clean by each type's measure: what is left besides the tone
// (the images the stop band lets through, and the rounding of the sums) stays below a
// bound per type. Types 2 and 3 reach the quality of sox's default conversion (about
// 138 dB on a 24-bit file), type 4 (sums in double) passes that of sox -v, which 24-bit
// words limit to about 143 dB.
TEST(Resampler, APassBandToneComesOutAsCleanAsEachQualityTypeAllows)
{
    struct Case {
        int type;
        double sinad;
    };
    for (const Case& c : {Case{0, 85.0}, Case{1, 112.0}, Case{2, 135.0}, Case{3, 135.0}, Case{4, 148.0}}) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        const std::vector<double> y = ToneThrough(24, c.type, 997.0, 0.9);
        ASSERT_FALSE(y.empty());
        std::vector<double> residue;
        const double amplitude = FitSine(y, 997.0 / 44100.0, &residue);
        EXPECT_NEAR(amplitude, 0.9, 0.9 * 1e-3);
        double noise = 0.0;
        for (double v : residue)
            noise += v * v;
        noise /= static_cast<double>(residue.size());
        const double sinad = 10.0 * std::log10(amplitude * amplitude / 2.0 / std::max(noise, 1e-300));
        EXPECT_GT(sinad, c.sinad);
    }
}

// A stop-band tone's alias in the output band, measured at its own frequency (so the
// rounding noise spread over the band does not count), lies below each type's
// attenuation, up to the 144 dB of type 4 for 24-bit material.
TEST(Resampler, TheAliasOfAStopBandToneLiesBelowEachTypesAttenuation)
{
    struct Case {
        int bits, type;
        double attenuation;
    };
    for (const Case& c : {Case{16, 0, 60}, Case{16, 1, 70}, Case{16, 2, 80}, Case{16, 3, 90}, Case{16, 4, 96},
                          Case{24, 2, 100}, Case{24, 3, 120}, Case{24, 4, 144}}) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, type " << c.type);
        for (double tone : {22500.0, 30000.0, 45000.0}) {
            const std::vector<double> y = ToneThrough(c.bits, c.type, tone, 0.5);
            ASSERT_FALSE(y.empty());
            const double alias = std::abs(44100.0 - tone);
            const double level = 20.0 * std::log10(FitSine(y, alias / 44100.0) / 0.5 + 1e-300);
            EXPECT_LT(level, -c.attenuation) << tone << " Hz, its alias at " << alias << " Hz";
        }
    }
}

} // namespace
