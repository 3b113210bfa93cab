#include "dsd-engine/convert/CDSDDecimator.h"
#include "dsd-engine/convert/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

using namespace convert_test;

namespace {

struct RateCase {
    const char* name;
    std::unique_ptr<CDSDDecimator> (*make)();
    double rate;
    int phases;  // 0 for the byte-table family
};

template <class T>
std::unique_ptr<CDSDDecimator> Make()
{
    auto d = std::make_unique<T>();
    d->Init();
    return d;
}

const RateCase kRates[] = {
    {"44100", Make<CDSDTo44PCM>, 44100, 0},   {"88200", Make<CDSDTo88PCM>, 88200, 0},
    {"176400", Make<CDSDTo176PCM>, 176400, 0}, {"48000", Make<CDSDTo48PCM>, 48000, 5},
    {"96000", Make<CDSDTo96PCM>, 96000, 10},   {"192000", Make<CDSDTo192PCM>, 192000, 20},
};

void Drain(CDSDDecimator& d, std::vector<double>& out)
{
    float f = 0;
    while (d.m_OutBuffer.Read(&f, 1))
        out.push_back(f);
}

std::vector<double> Decimate(CDSDDecimator& d, const std::vector<uint32_t>& words)
{
    std::vector<double> out;
    for (uint32_t w : words) {
        d.ProcessWord(w);
        Drain(d, out);
    }
    return out;
}

// Straightforward per-bit model of each chain, written from the filter definitions.
class NaiveChain {
public:
    explicit NaiveChain(const RateCase& c) : m_phases(c.phases)
    {
        if (c.rate == 44100)
            m_hb = {&kHB19, &kHB35, &kHB151};
        else if (c.rate == 88200)
            m_hb = {&kHB35, &kHB119};
        else
            m_hb = {&kHB119};
        m_hist.resize(m_hb.size() + 1);
        for (std::size_t i = 0; i < m_hb.size(); ++i)
            m_hist[i].assign(static_cast<std::size_t>(m_hb[i]->taps - 1), 0.0);
        m_hist.back().assign(32, 0.0);  // FIR33
        if (m_phases)
            for (int i = 0; i < 64; ++i)
                m_bits.push_back((0xAAAAAAAAAAAAAAAAull >> (63 - i)) & 1);  // oldest first
        else
            for (int i = 0; i < 72; ++i)
                m_bits.push_back((0xAA >> (i % 8)) & 1);
    }

    std::vector<double> Run(const std::vector<uint32_t>& words)
    {
        std::vector<double> out;
        for (uint32_t w : words)
            for (int b = 0; b < 32; ++b) {
                m_bits.push_back((w >> b) & 1);
                if (m_phases)
                    PolyBit(out);
                else if (m_bits.size() % 8 == 0)
                    Stage(0, Fir(72, [](int a) { return a < 69 ? kByteFirTaps[a] : 0.0; }, 1), out);
            }
        return out;
    }

private:
    template <class Tap>
    double Fir(int taps, Tap tap, int stride) const
    {
        double y = 0;
        for (int a = 0; a < taps; ++a)
            y += (m_bits[m_bits.size() - 1 - static_cast<std::size_t>(a)] ? 1.0 : -1.0) * tap(a * stride);
        return y;
    }
    void PolyBit(std::vector<double>& out)
    {
        if (m_phase >= m_phases) {
            m_phase -= m_phases;
            return;
        }
        const int d = m_phase;
        const double y = Fir(kPrototypeTaps / m_phases, [&](int j) { return kPolyphasePrototype[j + d]; }, m_phases);
        m_phase += 49 - m_phases;
        auto& h = m_hist.back();
        h.push_back(y);
        if (++m_count3 % 3)
            return;
        const double* x = &h[h.size() - 33];
        double v = kFir33Centre * x[16];
        for (int k = 0; k < 16; ++k)
            v += kFir33Pairs[k] * (x[k] + x[32 - k]);
        Stage(0, v, out);
    }
    void Stage(std::size_t s, double y, std::vector<double>& out)
    {
        if (s == m_hb.size()) {
            out.push_back(std::clamp(2.0 * y * (m_phases ? m_phases : 1), -1.0, 1.0));
            return;
        }
        auto& h = m_hist[s];
        h.push_back(y);
        if ((h.size() - static_cast<std::size_t>(m_hb[s]->taps - 1)) % 2)
            return;
        const int n = m_hb[s]->taps;
        const double* x = &h[h.size() - static_cast<std::size_t>(n)];
        double v = m_hb[s]->centre * x[(n - 1) / 2];
        for (int j = 0; j < m_hb[s]->pairCount; ++j)
            v += m_hb[s]->pairs[j] * (x[2 * j] + x[n - 1 - 2 * j]);
        Stage(s + 1, v, out);
    }

    int m_phases;
    int m_phase = 0;
    long m_count3 = 0;
    std::vector<const HalfBandSet*> m_hb;
    std::vector<std::vector<double>> m_hist;
    std::vector<int> m_bits;
};

class DecimatorRate : public ::testing::TestWithParam<RateCase> {};

}  // namespace

TEST_P(DecimatorRate, MatchesPerBitModelOnRandomBits)
{
    std::mt19937 rng(7);
    std::vector<uint32_t> words(1500);
    for (auto& w : words)
        w = static_cast<uint32_t>(rng());
    auto d = GetParam().make();
    const auto got = Decimate(*d, words);
    const auto want = NaiveChain(GetParam()).Run(words);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-6) << "sample " << i;  // float output
}

// Runs of words of any length give the samples of word-by-word feeding to the bit, and
// so do the narrow and the wide vector lanes.
TEST_P(DecimatorRate, RunsAndLaneWidthsGiveTheSameBits)
{
    std::mt19937 rng(11);
    std::vector<uint32_t> words(3000);
    for (auto& w : words)
        w = static_cast<uint32_t>(rng());
    const int widest = SetDecimatorLanes(8);
    auto one = GetParam().make();
    const auto want = Decimate(*one, words);
    for (const int lanes : {8, 4, 2}) {
        SCOPED_TRACE(std::to_string(lanes) + " lanes");
        if (SetDecimatorLanes(lanes) != lanes)
            continue;  // the processor has no lanes this wide
        auto d = GetParam().make();
        std::vector<double> got;
        std::size_t at = 0;
        for (long run = 1; at < words.size(); run = run % 97 + 13) {
            const long n = std::min<long>(run, static_cast<long>(words.size() - at));
            d->ProcessWords(words.data() + at, n);
            at += static_cast<std::size_t>(n);
            Drain(*d, got);
        }
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "sample " << i;
    }
    (void)SetDecimatorLanes(widest);
}

TEST_P(DecimatorRate, ToneGainNoiseAndStopBandRejection)
{
    const RateCase& c = GetParam();
    // a stop-band tone that folds to 13-16 kHz on the output
    const double ultrasonic = c.rate == 44100 ? 30000 : c.rate == 88200 ? 75000 : c.rate == 176400 ? 160000
                                                                                                : c.rate - 15000;
    const int samples = 4096 + 200;
    const int words = static_cast<int>(samples * 2822400.0 / c.rate / 32) + 8;
    const double alias = std::fabs(c.rate - ultrasonic);

    // 35 % modulation: at the high rates the DSD noise above 20 kHz stays in the output
    // and would clip a full-scale tone
    auto tone = [&](double f) {
        auto d = c.make();
        return Decimate(*d, ReferenceTone(f, 0.35, words));
    };
    const auto k1 = MeasureTone(tone(1000), c.rate, 1000, 20000, 200);
    EXPECT_NEAR(Db(k1.amplitude / 0.7), 0.0, 0.01) << "gain 2: 50 % modulation is full scale";
    EXPECT_GT(k1.snrDb, 65.0);  // the second-order reference modulator's own floor is near 72 dB
    std::printf("[ %s Hz ] 1 kHz in-band SNR %.1f dB\n", c.name, k1.snrDb);

    const auto stop = MeasureTone(tone(ultrasonic), c.rate, alias, 20000, 200);
    // the floor here is the reference modulator's own products at that frequency
    EXPECT_LT(Db(stop.amplitude), -85.0) << ultrasonic << " Hz folds to " << alias;
}

TEST_P(DecimatorRate, ConstantAndIdleInputs)
{
    struct Case {
        uint32_t word;
        double value, tol;
        std::size_t from;
    };
    const bool bytes = GetParam().phases == 0;
    // the designed prototype leaves idle residues up to 2e-6 at 96 and 192 kHz
    const double idle = GetParam().phases >= 10 ? 2e-6 : 1e-6;
    const Case cases[] = {{0xFFFFFFFFu, 1.0, 0.0, 100}, {0u, -1.0, 0.0, 100}, {0x69696969u, 0.0, idle, 80},
                          {0xAAAAAAAAu, 0.0, idle, bytes ? 0u : 80u}};
    for (const auto& k : cases) {
        auto d = GetParam().make();
        const auto out = Decimate(*d, std::vector<uint32_t>(3000, k.word));
        ASSERT_GT(out.size(), k.from + 20);
        for (std::size_t i = k.from; i < out.size(); ++i)
            ASSERT_NEAR(out[i], k.value, k.tol) << std::hex << k.word << std::dec << " sample " << i;
    }
}

TEST_P(DecimatorRate, OutputCountFromInit)
{
    const RateCase& c = GetParam();
    auto d = c.make();
    std::vector<double> out;
    if (c.phases == 0) {
        // first sample after the 8th, 4th or 2nd byte, then one per 64, 32 or 16 bits
        const int bytesPerSample = static_cast<int>(352800 / c.rate * 8 / 8);
        d->ProcessWord(0xAAAAAAAAu);
        EXPECT_EQ(d->m_OutBuffer.GetDataSize(), 4 / bytesPerSample);
        for (int i = 1; i < 64; ++i)
            d->ProcessWord(0xAAAAAAAAu);
        EXPECT_EQ(d->m_OutBuffer.GetDataSize(), 256 / bytesPerSample);
    } else {
        // 294 bits give L outputs; 294 words from Init give exactly 32 L
        for (int i = 0; i < 294; ++i)
            d->ProcessWord(0x69696969u);
        EXPECT_EQ(d->m_OutBuffer.GetDataSize(), 32 * c.phases);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, DecimatorRate, ::testing::ValuesIn(kRates),
                         [](const auto& info) { return std::string("Fs") + info.param.name; });

TEST(DecimatorRing, UndrainedOutputFillsToCapacityAndDrops)
{
    CDSDTo44PCM d;
    for (int i = 0; i < 100; ++i)
        d.ProcessWord(0xFFFFFFFFu);  // unallocated ring: samples are discarded
    d.Init();
    for (int i = 0; i < 2 * 40000; ++i)
        d.ProcessWord(0x69696969u);
    EXPECT_EQ(d.m_OutBuffer.GetDataSize(), 32767);
}

TEST(DecimatorLevel, LouderThanFullScaleClipsInsteadOfWrapping)
{
    CDSDTo88PCM d;
    d.Init();
    const auto out = Decimate(d, ReferenceTone(1000, 0.7, 4000));
    double peak = 0;
    for (std::size_t i = 200; i < out.size(); ++i)
        peak = std::max(peak, std::fabs(out[i]));
    EXPECT_EQ(peak, 1.0);
}

// The half-band sums themselves, before the float output rounds them: every lane width
// must give the same doubles (a multiply and add fused into one rounding in one width
// would show here, though rarely in the float samples).
template <int P>
void ExpectHalfBandLanesAgree(const HalfBandSet& set)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> in(4000);
    for (auto& x : in)
        x = value(rng);
    const int widest = SetDecimatorLanes(8);
    std::vector<std::vector<double>> results;
    for (const int lanes : {8, 4, 2}) {
        if (SetDecimatorLanes(lanes) != lanes)
            continue;
        CHalfBandDecimator<P> stage(set);
        stage.Reset();
        std::vector<double> out(in.size());
        int made = 0;
        for (std::size_t at = 0, run = 1; at < in.size(); at += run, run = run % 61 + 7) {
            const int n = static_cast<int>(std::min(run, in.size() - at));
            made += stage.Run(in.data() + at, n, out.data() + made);
        }
        out.resize(static_cast<std::size_t>(made));
        results.push_back(out);
    }
    (void)SetDecimatorLanes(widest);
    for (std::size_t r = 1; r < results.size(); ++r) {
        ASSERT_EQ(results[r].size(), results[0].size());
        for (std::size_t i = 0; i < results[0].size(); ++i)
            ASSERT_EQ(results[r][i], results[0][i]) << P << " pairs, width " << r << ", output " << i;
    }
}

TEST(DecimatorLanes, HalfBandSumsAreTheSameDoublesAtEveryWidth)
{
    ExpectHalfBandLanesAgree<5>(kHB19);
    ExpectHalfBandLanesAgree<9>(kHB35);
    ExpectHalfBandLanesAgree<30>(kHB119);
    ExpectHalfBandLanesAgree<38>(kHB151);
}
