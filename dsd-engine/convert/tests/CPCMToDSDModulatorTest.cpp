/*
 * Runs the modulators for six PCM rates and checks their DSD words for signal quality, count,
 * stability under overload and exact bits. Samples enter singly through Process, or in blocks
 * through Interpolate and CDSMCore::ModulatePair, and the 32-bit words wait in the core's
 * m_OutRing until a test drains it. Quality is judged by sending the words back through the
 * decimator of the same rate, and level by counting ones, since their share encodes the signal
 * value. Pinned hashes and the block test guard the output bit for bit.
 */
#include "dsd-engine/convert/CDSDDecimator.h"
#include "dsd-engine/convert/CPCMToDSDModulator.h"
#include "dsd-engine/convert/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>

using namespace convert_test;

namespace {

// Holds factory functions instead of objects, so each call of mod() or dec() gives a newly
// initialised instance with no state from another test.
struct ModCase {
    const char* name;
    double rate;
    std::unique_ptr<CPCMToDSDModulator> (*mod)();
    std::unique_ptr<CDSDDecimator> (*dec)();
    // Each rate ends at 88200 words per second, so words / inputs equals 88200 / rate. At 48000 Hz
    // that is 147 / 80, and 80 is the smallest number of inputs that yields a whole number of
    // words.
    int inputs, words;  // from Init: this many inputs give exactly this many words
};

template <class T>
std::unique_ptr<T> Fresh()
{
    auto p = std::make_unique<T>();
    p->Init();
    return p;
}
// Returns the base class pointer, so the factories of all rates share one function type and fit in
// one table.
template <class M>
std::unique_ptr<CPCMToDSDModulator> Mod() { return Fresh<M>(); }
template <class D>
std::unique_ptr<CDSDDecimator> Dec() { return Fresh<D>(); }

const ModCase kMods[] = {
    {"44100", 44100, Mod<CPCM44ToDSD>, Dec<CDSDTo44PCM>, 100, 200},
    {"88200", 88200, Mod<CPCM88ToDSD>, Dec<CDSDTo88PCM>, 100, 100},
    {"176400", 176400, Mod<CPCM176ToDSD>, Dec<CDSDTo176PCM>, 100, 50},
    {"48000", 48000, Mod<CPCM48ToDSD>, Dec<CDSDTo48PCM>, 80, 147},
    {"96000", 96000, Mod<CPCM96ToDSD>, Dec<CDSDTo96PCM>, 160, 147},
    {"192000", 192000, Mod<CPCM192ToDSD>, Dec<CDSDTo192PCM>, 320, 147},
};

// Modulates `n` samples of signal(i) and returns the DSD words.
template <class F>
std::vector<uint32_t> Modulate(CPCMToDSDModulator& m, int n, F signal)
{
    std::vector<uint32_t> words;
    int32_t w = 0;
    // The ring is drained after each input, so words do not pile up in it. The modulator keeps its
    // state, and a second call with the same one continues the stream.
    for (int i = 0; i < n; ++i) {
        m.Process(signal(i));
        while (m.m_Core.m_OutRing.Read(&w, 1))
            words.push_back(static_cast<uint32_t>(w));
    }
    return words;
}

// Share of one bits from word `from` on. `from` must be below the number of words, or there is
// nothing to divide by. As many ones as zeros give 0.5, the density of silence.
double Density(const std::vector<uint32_t>& words, std::size_t from)
{
    long ones = 0;
    for (std::size_t i = from; i < words.size(); ++i)
        ones += std::popcount(words[i]);
    return static_cast<double>(ones) / (32.0 * static_cast<double>(words.size() - from));
}

class ModulatorRate : public ::testing::TestWithParam<ModCase> {};

}  // namespace

TEST_P(ModulatorRate, RoundTripThroughTheDecimatorKeepsATone)
{
    const ModCase& c = GetParam();
    auto m = c.mod();
    const double w = 2 * std::numbers::pi * 1000 / c.rate;
    // Scaled with the rate so that each run covers the same time: 4600 samples at 44100 Hz, 9200
    // at 88200 Hz.
    const int n = static_cast<int>(c.rate / 44100 * 4600);
    // -3 dBFS (PCM full scale enters at 0.5): at the high rates the DSD noise above
    // 20 kHz stays in the decimated output and would clip a full-scale tone
    const auto dsd = Modulate(*m, n, [&](int i) { return 0.35 * std::sin(w * i); });
    auto d = c.dec();
    std::vector<double> pcm;
    float f = 0;
    for (uint32_t word : dsd) {
        d->ProcessWord(word);
        // A word may complete no sample, one or several: at 44100 Hz two words make one sample, at
        // 176400 Hz one word makes two.
        while (d->m_OutBuffer.Read(&f, 1))
            pcm.push_back(f);
    }
    const auto fit = MeasureTone(pcm, c.rate, 1000, 20000, static_cast<std::size_t>(c.rate / 44100 * 300));
    // The tone goes in at 0.35, and 0.5 stands for PCM full scale, so it has to come back at 0.35
    // / 0.5 = 0.7.
    EXPECT_NEAR(Db(fit.amplitude / 0.7), 0.0, 0.05);
    EXPECT_GT(fit.snrDb, 100.0);
    std::printf("[ %s Hz ] modulator round trip: 1 kHz in-band SNR %.1f dB\n", c.name, fit.snrDb);
}

TEST_P(ModulatorRate, WordCountPerInput)
{
    const ModCase& c = GetParam();
    auto m = c.mod();
    // Nothing is drained during this test, so the ring has to hold the whole count, 200 words at
    // 44100 Hz.
    m->Process(0.0);
    for (int i = 1; i < c.inputs; ++i)
        m->Process(0.0);
    EXPECT_EQ(m->m_Core.m_OutRing.GetDataSize(), c.words);
    // The cast gives null for a modulator of another kind, and the check is skipped. For a
    // fractional one the inputs make up a full cycle, so the phase must be back at its start.
    if (auto* f = dynamic_cast<CFractionalModulator*>(m.get())) {
        EXPECT_EQ(f->GetPhase(), 0);
    }
}

TEST_P(ModulatorRate, StaysBoundedBeyondFullScaleAndAfterSilence)
{
    const ModCase& c = GetParam();
    struct Input {
        const char* what;
        double level;  // constant input, or sine amplitude when `sine`
        bool sine;
        double minDensity, maxDensity;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN has to act like silence. Inputs far out of range must drive the density towards the
    // matching end, and the same modulator must still recover afterwards.
    const Input inputs[] = {
        {"silence", 0.0, false, 0.499, 0.501},       {"full-scale sine", 1.0, true, 0.3, 0.7},
        {"huge positive", 1e12, false, 0.9, 1.0},    {"huge negative", -1e12, false, 0.0, 0.1},
        {"not a number", nan, false, 0.499, 0.501},
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.what);
        auto m = c.mod();
        const double w = 2 * std::numbers::pi * 1000 / c.rate;
        // Gives about 3000 words at each rate; the first quarter is left out of the density as
        // settling time.
        const int n = static_cast<int>(c.rate / 44100 * 1500);
        auto words = Modulate(*m, n, [&](int i) { return in.sine ? in.level * std::sin(w * i) : in.level; });
        EXPECT_GE(Density(words, words.size() / 4), in.minDensity);
        EXPECT_LE(Density(words, words.size() / 4), in.maxDensity);
        // and it recovers: silence afterwards settles back to half density
        words = Modulate(*m, n, [](int) { return 0.0; });
        // Only the second half counts here, which leaves the loop about 1500 words to come back
        // from the overload.
        EXPECT_NEAR(Density(words, words.size() / 2), 0.5, 0.002);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ModulatorRate, ::testing::ValuesIn(kMods),
                         [](const auto& info) { return std::string("Fs") + info.param.name; });

TEST(DeltaSigmaCore, SilenceStartPatternAndConstantDensity)
{
    CDSMCore core;
    core.Reset();
    // One call adds 8 bits, so 16 calls fill exactly the four words expected below.
    for (int i = 0; i < 16; ++i)
        core.Modulate(0.0);
    // Each hex digit is a 6 or a 9, two ones in four bits, so silence sits at half density from
    // the first word on.
    const uint32_t expected[4] = {0x69969669u, 0x96699669u, 0x96699669u, 0x69966969u};
    for (uint32_t e : expected) {
        int32_t w = 0;
        ASSERT_TRUE(core.m_OutRing.Read(&w, 1));
        EXPECT_EQ(static_cast<uint32_t>(w), e);
    }
    for (double x : {0.5, -0.5, 0.25, -0.1}) {
        core.Reset();
        std::vector<uint32_t> words;
        int32_t w = 0;
        // 40000 calls give 10000 words, of which the first 1000 are skipped. An input x must give
        // the density (1 + x) / 2: 0.75 for 0.5, and 0.45 for -0.1.
        for (int i = 0; i < 40000; ++i) {
            core.Modulate(x);
            while (core.m_OutRing.Read(&w, 1))
                words.push_back(static_cast<uint32_t>(w));
        }
        EXPECT_NEAR(Density(words, 1000), (1 + x) / 2, 0.001) << x;
    }
}

TEST(DeltaSigmaCore, InitDropsQueuedWordsAndStartsAfresh)
{
    CPCM88ToDSD m;
    m.Init();
    // At 88200 Hz an input makes one word, so 50 words are queued when Init runs again.
    for (int i = 0; i < 50; ++i)
        m.Process(0.3);
    m.Init();
    EXPECT_EQ(m.m_Core.m_OutRing.GetDataSize(), 0);
    for (int i = 0; i < 4; ++i)
        m.Process(0.0);
    int32_t w = 0;
    ASSERT_TRUE(m.m_Core.m_OutRing.Read(&w, 1));
    // This is the first word of the silence pattern above; filter history or loop state left from
    // the 0.3 input could change it.
    EXPECT_EQ(static_cast<uint32_t>(w), 0x69969669u);
}

// The words of every rate are pinned: a faster filter or loop must give the same bits,
// over quiet and overloaded passages alike.
TEST(ModulatorWords, EveryRateKeepsItsBits)
{
    struct Pinned {
        const char* rate;
        std::unique_ptr<CPCMToDSDModulator> (*mod)();
        uint64_t hash[2];  // per channel of the programme
    };
    const Pinned cases[] = {
        {"44100", Mod<CPCM44ToDSD>, {0x734ded79438d9f34ull, 0x58765d7cd8a53b4bull}},
        {"88200", Mod<CPCM88ToDSD>, {0xfe2dffa09e4d5043ull, 0xbd00ba6fbc406abeull}},
        {"176400", Mod<CPCM176ToDSD>, {0xc3d444006ecd9442ull, 0x59876b242bae39c3ull}},
        {"48000", Mod<CPCM48ToDSD>, {0x381d049394c17e5eull, 0xa0a40dfee6a7a742ull}},
        {"96000", Mod<CPCM96ToDSD>, {0x5b398c3240aed61eull, 0xfef5e592347dfe9dull}},
        {"192000", Mod<CPCM192ToDSD>, {0x3c1d94b09a28088full, 0x68400dbaa492eebcull}},
    };
    for (const Pinned& c : cases)
        for (int channel = 0; channel < 2; ++channel) {
            auto m = c.mod();
            // The programme is indexed by sample, not by time, so all rates get the same input
            // sequence. The 0.5 is the level at which PCM full scale enters.
            const auto words = Modulate(*m, 20000, [&](int i) { return 0.5 * Programme(i, channel); });
            EXPECT_EQ(HashWords(words), c.hash[channel]) << c.rate << " Hz, channel " << channel;
        }
}

// Blocks of any length through Interpolate and the two channels' loops side by side give
// each channel the words of Process, sample by sample, with narrow and with wide lanes.
TEST(ModulatorWords, BlocksAndPairedLoopsGiveTheWordsOfProcess)
{
    constexpr int kInputs = 15000;
    for (const ModCase& c : kMods) {
        std::vector<uint32_t> want[2];
        for (int channel = 0; channel < 2; ++channel) {
            auto m = c.mod();
            want[channel] = Modulate(*m, kInputs, [&](int i) { return 0.5 * Programme(i, channel); });
        }
        for (const bool wide : {true, false}) {
            // The lane setting is not tied to one modulator, so it is chosen before the pair is
            // created and put back to wide after each rate. The call returns the setting in force,
            // which shows whether the request was met.
            if (SetModulatorWideLanes(wide) != wide)
                continue;  // the processor has no wide lanes
            SCOPED_TRACE(std::string(c.name) + (wide ? " Hz, wide lanes" : " Hz, narrow lanes"));
            std::unique_ptr<CPCMToDSDModulator> m[2] = {c.mod(), c.mod()};
            std::vector<uint32_t> got[2];
            std::vector<double> in[2], out[2];
            int at = 0;
            // Block lengths run 1, 38, 75, 112, 149, 186, 223, 49 and so on, never above 247, so
            // block edges fall at changing places in the conversion cycle. The last block is cut
            // to the inputs that remain.
            for (long run = 1; at < kInputs; run = run % 211 + 37) {
                const long n = std::min<long>(run, kInputs - at);
                long counts[2] = {};
                for (int ch = 0; ch < 2; ++ch) {
                    in[ch].resize(static_cast<size_t>(n));
                    // The index counts from the start of the run, so the signal continues unbroken
                    // across block edges.
                    for (long t = 0; t < n; ++t)
                        in[ch][static_cast<size_t>(t)] = 0.5 * Programme(at + t, ch);
                    // Interpolate reports its real count only afterwards, so the buffer is sized
                    // for the upper bound first.
                    out[ch].resize(static_cast<size_t>(CPCMToDSDModulator::MaxInterpolated(n)));
                    counts[ch] = m[ch]->Interpolate(in[ch].data(), n, out[ch].data());
                }
                // ModulatePair takes a single count for both channels, so the two must have
                // produced equally many values.
                ASSERT_EQ(counts[0], counts[1]);
                ASSERT_LE(counts[0], CPCMToDSDModulator::MaxInterpolated(n));
                CDSMCore::ModulatePair(m[0]->m_Core, m[1]->m_Core, out[0].data(), out[1].data(), counts[0]);
                for (int ch = 0; ch < 2; ++ch) {
                    int32_t w = 0;
                    while (m[ch]->m_Core.m_OutRing.Read(&w, 1))
                        got[ch].push_back(static_cast<uint32_t>(w));
                }
                at += static_cast<int>(n);
            }
            for (int ch = 0; ch < 2; ++ch) {
                // The sizes must match first, because mismatch walks through the expected words as
                // far as the received ones reach.
                ASSERT_EQ(got[ch].size(), want[ch].size()) << "channel " << ch;
                const auto diff = std::mismatch(got[ch].begin(), got[ch].end(), want[ch].begin());
                EXPECT_EQ(diff.first, got[ch].end()) << "channel " << ch << ": word " << (diff.first - got[ch].begin());
            }
        }
        (void)SetModulatorWideLanes(true);
    }
}
