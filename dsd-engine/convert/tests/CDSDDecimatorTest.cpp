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

namespace {
// The stage sums as plain scalar loops over a window x[0] (oldest) .. x[N - 1], each in
// the order the decimators keep. A half-band stage deals its pair taps round four
// partial sums a0..a3 (tap t into a[t % 4]) and ends with c0 * centre + ((a0 + a1) +
// (a2 + a3)). FIR33 deals taps 0..27 round eight partial sums (tap i into s[i % 8], taps
// 24..27 into s[0] and s[1] again), adds taps 28..32 into two more and ends with
// ((s0 + s2) + (s4 + s6)) + ((s1 + s3) + (s5 + s7)) joined with them.
double HalfBandSum(const HalfBandSet& set, const double* x)
{
    const int n = set.taps;
    double a[4] = {};
    for (int t = 0; t < set.pairCount; ++t)
        a[t % 4] += set.pairs[t] * (x[2 * t] + x[n - 1 - 2 * t]);
    return set.centre * x[(n - 1) / 2] + ((a[0] + a[1]) + (a[2] + a[3]));
}

double Fir33Sum(const double* x)
{
    double c[33];
    for (int k = 0; k < 16; ++k)
        c[k] = c[32 - k] = kFir33Pairs[k];
    c[16] = kFir33Centre;
    double s[8] = {};
    for (int i = 0; i < 24; ++i)
        s[i % 8] += c[i] * x[i];
    for (int i = 24; i < 28; ++i)
        s[i % 2] += c[i] * x[i];
    double t0 = 0.0;
    double t1 = 0.0;
    t0 += c[28] * x[28];
    t1 += c[29] * x[29];
    t0 += c[30] * x[30];
    t1 += c[31] * x[31];
    t0 += c[32] * x[32];
    const double even = (s[0] + s[2]) + (s[4] + s[6]);
    const double odd = (s[1] + s[3]) + (s[5] + s[7]);
    return 0.0 + ((even + odd) + (t0 + t1));
}

// The chains once more as plain scalar loops, one output at a time, each sum taken in
// the order the decimators keep (so the float samples must agree to the bit): the byte
// FIR adds its nine table values newest byte first, the polyphase stage its byte tables
// lowest byte first, then the stage sums above.
class ScalarChain {
public:
    explicit ScalarChain(const RateCase& c) : m_phases(c.phases)
    {
        if (c.rate == 44100)
            m_hb = {&kHB19, &kHB35, &kHB151};
        else if (c.rate == 88200)
            m_hb = {&kHB35, &kHB119};
        else
            m_hb = {&kHB119};
        m_in.resize(m_hb.size());
    }

    std::vector<double> Run(const std::vector<uint32_t>& words)
    {
        std::vector<double> out;
        for (uint32_t w : words) {
            if (m_phases) {
                for (int b = 0; b < 32; ++b) {
                    m_reg = (m_reg << 1) | ((w >> b) & 1);
                    PolyBit(out);
                }
            } else {
                for (int b = 0; b < 4; ++b) {
                    m_bytes.push_back(static_cast<uint8_t>(w >> (8 * b)));
                    double sum = 0.0;
                    for (int t = 0; t < 9; ++t)
                        sum += ByteTable(t, m_bytes[m_bytes.size() - 1 - static_cast<std::size_t>(t)]);
                    Stage(0, sum, out);
                }
            }
        }
        return out;
    }

private:
    static double ByteTable(int table, int v)
    {
        double sum = 0.0;
        for (int k = 0; k < 8; ++k) {
            const int age = 8 * table + 7 - k;
            const double tap = age < 69 ? kByteFirTaps[age] : 0.0;
            sum += ((v >> k) & 1) ? tap : -tap;
        }
        return sum;
    }
    void PolyBit(std::vector<double>& out)
    {
        if (m_phase >= m_phases) {
            m_phase -= m_phases;
            return;
        }
        const int taps = kPrototypeTaps / m_phases;
        double y = 0.0;
        for (int g = 0; g * 8 < taps; ++g) {
            const int v = static_cast<int>((m_reg >> (8 * g)) & 0xFF);
            double part = 0.0;
            for (int k = 0; k < 8 && 8 * g + k < taps; ++k) {
                const double p = kPolyphasePrototype[(8 * g + k) * m_phases + m_phase];
                part += ((v >> k) & 1) ? p : -p;
            }
            y += part;
        }
        m_phase += 49 - m_phases;
        m_fir.push_back(y);
        if (m_fir.size() % 3)
            return;
        double x[33];
        for (int i = 0; i < 33; ++i) {
            const long at = static_cast<long>(m_fir.size()) - 33 + i;
            x[i] = at < 0 ? 0.0 : m_fir[static_cast<std::size_t>(at)];
        }
        Stage(0, Fir33Sum(x), out);
    }
    void Stage(std::size_t s, double y, std::vector<double>& out)
    {
        if (s == m_hb.size()) {
            const double gain = m_phases ? m_phases : 1;
            double v = 2.0 * (y * gain);
            v = v <= 1.0 ? v : 1.0;
            v = v < -1.0 ? -1.0 : v;
            out.push_back(static_cast<float>(v));
            return;
        }
        auto& in = m_in[s];
        in.push_back(y);
        if (in.size() % 2)
            return;
        const int n = m_hb[s]->taps;  // the last n inputs, zeros before the first
        std::vector<double> x(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const long at = static_cast<long>(in.size()) - n + i;
            x[static_cast<std::size_t>(i)] = at < 0 ? 0.0 : in[static_cast<std::size_t>(at)];
        }
        Stage(s + 1, HalfBandSum(*m_hb[s], x.data()), out);
    }

    int m_phases;
    int m_phase = 0;
    uint64_t m_reg = 0xAAAAAAAAAAAAAAAAull;  // bit 0 the newest
    std::vector<uint8_t> m_bytes = std::vector<uint8_t>(8, 0xAA);
    std::vector<double> m_fir;
    std::vector<const HalfBandSet*> m_hb;
    std::vector<std::vector<double>> m_in;
};
}  // namespace

// A fixed pseudo-random bit stream, word by word and in runs of every length, gives
// exactly the float samples of the scalar sums.
TEST_P(DecimatorRate, PinnedToScalarSumsOnPseudoRandomBits)
{
    uint32_t state = 0x12345678u;
    std::vector<uint32_t> words(2000);
    for (auto& w : words) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        w = state;
    }
    const auto want = ScalarChain(GetParam()).Run(words);
    auto one = GetParam().make();
    const auto got = Decimate(*one, words);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "word by word, sample " << i;

    auto runs = GetParam().make();
    std::vector<double> ran;
    std::size_t at = 0;
    for (long run = 1; at < words.size(); run = run % 89 + 17) {
        const long n = std::min<long>(run, static_cast<long>(words.size() - at));
        runs->ProcessWords(words.data() + at, n);
        at += static_cast<std::size_t>(n);
        Drain(*runs, ran);
    }
    ASSERT_EQ(ran.size(), want.size());
    for (std::size_t i = 0; i < ran.size(); ++i)
        ASSERT_EQ(ran[i], want[i]) << "in runs, sample " << i;
}

// The stage sums themselves, in doubles (where the float output would hide a change in
// the order of additions), for runs of inputs of every length.
TEST(DecimatorStages, HalfBandAndFir33SumsArePinnedToScalarSums)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> in(3000);
    for (auto& x : in)
        x = value(rng);
    // the window of the last n inputs before input `end`, zeros before the first
    auto window = [&](std::size_t end, int n) {
        std::vector<double> w(static_cast<std::size_t>(n), 0.0);
        for (int i = 0; i < n; ++i) {
            const long at = static_cast<long>(end) - n + i;
            if (at >= 0)
                w[static_cast<std::size_t>(i)] = in[static_cast<std::size_t>(at)];
        }
        return w;
    };
    auto halfBand = [&](auto stage, const HalfBandSet& set) {
        SCOPED_TRACE(set.taps);
        stage.Reset();
        std::vector<double> out(in.size());
        int made = 0;
        for (std::size_t at = 0, run = 1; at < in.size(); at += run, run = run % 61 + 7) {
            const int n = static_cast<int>(std::min(run, in.size() - at));
            made += stage.Run(in.data() + at, n, out.data() + made);
        }
        ASSERT_EQ(made, static_cast<int>(in.size() / 2));
        for (int j = 0; j < made; ++j)
            ASSERT_EQ(out[static_cast<std::size_t>(j)],
                      HalfBandSum(set, window(2 * static_cast<std::size_t>(j) + 2, set.taps).data()))
                << "output " << j;
    };
    halfBand(CHalfBandDecimator<5>(kHB19), kHB19);
    halfBand(CHalfBandDecimator<9>(kHB35), kHB35);
    halfBand(CHalfBandDecimator<30>(kHB119), kHB119);
    halfBand(CHalfBandDecimator<38>(kHB151), kHB151);

    CFir33Decimator fir;
    fir.Reset();
    std::vector<double> out(in.size());
    int made = 0;
    for (std::size_t at = 0, run = 1; at < in.size(); at += run, run = run % 200 + 11) {
        const int n = static_cast<int>(std::min(run, in.size() - at));
        std::copy_n(in.data() + at, n, fir.Input(n));
        made += fir.Run(n, out.data() + made);
    }
    ASSERT_EQ(made, static_cast<int>(in.size() / 3));
    for (int j = 0; j < made; ++j)
        ASSERT_EQ(out[static_cast<std::size_t>(j)], Fir33Sum(window(3 * static_cast<std::size_t>(j) + 3, 33).data()))
            << "FIR33 output " << j;
}
