/*
 * Drives CPCMToDSD in packets of 256 samples, each giving 512 DSD words per channel, and checks
 * the words left in the output planes. The unit fetches its own PCM: during Process it calls back
 * into a test source, which fills two planes and returns how many samples it has. The tests cover
 * idle output, refused settings, the timing of pulls and the level of a tone after decimation. The
 * last ones require the same words with and without channel workers.
 */
#include "dsd-engine/convert/CDSDDecimator.h"
#include "dsd-engine/convert/CPCMToDSD.h"
#include "dsd-engine/convert/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <ostream>
#include <vector>

using namespace convert_test;

namespace {

constexpr int32_t kP = 256;
// The byte 0x69 has four ones in eight bits, so the idle word has half density, the same as
// silence.
constexpr uint32_t kIdle = 0x69696969;

// Buffers for one DSD packet. The plane pointers lead into the vectors, which must therefore keep
// their size while the object is in use.
struct DsdPlanes {
    std::vector<float> storage[kPlaneCount];
    float* planes[kPlaneCount];
    DsdPlanes()
    {
        for (int i = 0; i < kPlaneCount; ++i) {
            storage[i].assign(static_cast<size_t>(PlaneFloats(kP, true)), 0.0f);
            planes[i] = storage[i].data();
        }
    }
    [[nodiscard]] uint32_t Word(int c, int j) const
    {
        // The floats only carry raw bits, so the word is put together from bytes, lowest first.
        // The top byte is widened before its shift because an int could not hold a set bit 31.
        const auto* b = reinterpret_cast<const unsigned char*>(planes[c]) + 4 * j;
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
};

// A pull source: a left tone and a right tone of other amplitude; `give` caps what
// one call returns (0 = nothing, more than asked to test the clamp).
struct Source {
    double rate = 44100;
    // Means "return what was asked". Being LONG_MIN, it leaves 0 and small negative numbers free
    // to serve as test answers.
    static constexpr long kAsked = LONG_MIN;
    long give = kAsked;
    double offset = 0.0;  // keeps the density away from the idle pattern's
    long produced = 0;
    std::vector<long> calls;  // the count asked at each call
    static long Pull(float** planes, void* context, long count)
    {
        auto* self = static_cast<Source*>(context);
        self->calls.push_back(count);
        const long n = self->give == kAsked ? count : self->give;
        const double w = 2 * std::numbers::pi * 1000 / self->rate;
        // Writes at most count samples even when it reports more, so an exaggerated answer cannot
        // overrun the planes. `produced` runs on from call to call and keeps the tone's phase
        // continuous.
        for (long i = 0; i < std::min(n, count); ++i, ++self->produced) {
            const double x = std::sin(w * static_cast<double>(self->produced));
            // Scaling by 1 - offset keeps the peaks below full scale: with an offset of 0.5 the
            // left channel swings from 0.15 to 0.85 and the right from 0.3 to 0.7.
            planes[0][i] = static_cast<float>(self->offset + 0.7 * (1 - self->offset) * x);
            planes[1][i] = static_cast<float>(self->offset + 0.4 * (1 - self->offset) * x);
        }
        return n;
    }
};

class CPCMToDSDTest : public ::testing::Test {
protected:
    // The rate given here stays 44100 in all tests; the rate of the pulled PCM is set separately
    // through SetPCMFs.
    void SetUp() override { ASSERT_TRUE(m_unit.Initialize(kP, 44100.0f, true)); }
    void TearDown() override { EXPECT_TRUE(m_unit.Uninitialize()); }
    // Takes the unit to another rate, pull size and callback so that one test can run several
    // cases on it. The source gets the same rate, which keeps its tone at 1 kHz.
    void Configure(float fs, long packet, bool withCallback = true)
    {
        m_source.rate = fs;
        ASSERT_TRUE(m_unit.ResetBuffer());
        ASSERT_TRUE(m_unit.SetPCMFs(fs));
        ASSERT_TRUE(m_unit.SetPCMPacketSize(packet));
        ASSERT_TRUE(m_unit.SetCallback(withCallback ? &Source::Pull : nullptr, &m_source));
    }
    [[nodiscard]] int IdleWords(int c) const
    {
        int n = 0;
        for (int j = 0; j < 2 * kP; ++j)
            n += m_out.Word(c, j) == kIdle;
        return n;
    }

    CPCMToDSD m_unit;
    Source m_source;
    DsdPlanes m_in, m_out;
};

TEST_F(CPCMToDSDTest, WithoutInputEveryWordIsIdle)
{
    struct Case {
        const char* name;
        bool callback;
        long give;
        size_t callsPerPacket;
    };
    // An answer of 0 or less does not stop the unit from asking: it pulls again for each of the
    // 512 words, hence 512 calls per packet.
    const Case cases[] = {{"no callback", false, 0, 0}, {"callback returns 0", true, 0, 2 * kP},
                          {"callback returns a negative count", true, -5, 2 * kP}};
    for (const auto& c : cases) {
        Configure(44100, 3072, c.callback);
        m_source.calls.clear();
        m_source.give = c.give;
        ASSERT_TRUE(m_unit.Process(0, m_in.planes, m_out.planes)) << c.name;
        EXPECT_EQ(IdleWords(0), 2 * kP) << c.name;
        EXPECT_EQ(IdleWords(1), 2 * kP) << c.name;
        EXPECT_EQ(m_source.calls.size(), c.callsPerPacket) << c.name;
    }
}

TEST_F(CPCMToDSDTest, RejectsOtherRatesAndSizesKeepingItsModulators)
{
    Configure(48000, 3072);
    // Refused values must leave the earlier ones in force, which the getters below confirm.
    EXPECT_FALSE(m_unit.SetPCMFs(44100.5f));
    EXPECT_FALSE(m_unit.SetPCMPacketSize(0));
    EXPECT_EQ(m_unit.GetPCMFs(), 48000.0f);
    EXPECT_EQ(m_unit.GetPCMPacketSize(), 3072);
    EXPECT_TRUE(m_unit.HasModulators());
    // A new rate drops the words still pending.
    ASSERT_TRUE(m_unit.Process(0, m_in.planes, m_out.planes));
    // A pull of 3072 samples at 48 kHz is worth 3072 * 147 / 80, about 5644 words, and one packet
    // takes only 512 of them.
    EXPECT_GT(m_unit.GetPendingWords(0), 0);
    ASSERT_TRUE(m_unit.SetPCMFs(44100));
    EXPECT_EQ(m_unit.GetPendingWords(0), 0);
    // PCM mode: no input channels, nothing written, no call.
    m_source.calls.clear();
    m_out.planes[0][3] = 7.0f;
    ASSERT_TRUE(m_unit.SetDSDMode(false));
    ASSERT_TRUE(m_unit.Process(0, m_in.planes, m_out.planes));
    EXPECT_EQ(m_out.planes[0][3], 7.0f);
    EXPECT_TRUE(m_source.calls.empty());
}

TEST_F(CPCMToDSDTest, PullsOnlyWhenChannelZeroRunsDry)
{
    struct Case {
        const char* name;
        float fs;
        long packet, give;
        size_t minCalls, maxCalls;  // over four engine packets of 512 words
    };
    // Four packets take 2048 words. At 44.1 kHz a sample makes two words, so 256 samples fill a
    // packet and 128 clamped ones fill half. At 192 kHz 320 samples make 147 words, so 2048 words
    // need about 2048 * 320 / 147 = 4458.2 pulls of one sample.
    const Case cases[] = {
        {"one pull of 256 fills each packet at 44.1 kHz", 44100, 256, Source::kAsked, 4, 4},
        {"a pull of 512 lasts two packets", 44100, 512, Source::kAsked, 2, 2},
        {"single samples at 192 kHz are pulled until each word is whole", 192000, 3072, 1, 4457, 4460},
        {"a callback that claims more than asked is clamped", 44100, 128, 100000, 8, 8},
    };
    for (const auto& c : cases) {
        Configure(c.fs, c.packet);
        m_source.give = c.give;
        // Holds both tones above zero, away from half density, so an idle word in the output
        // points to a gap in the supply.
        m_source.offset = 0.5;
        m_source.calls.clear();
        for (int p = 0; p < 4; ++p) {
            ASSERT_TRUE(m_unit.Process(int64_t{p} * kP, m_in.planes, m_out.planes)) << c.name;
            if (p > 0) {  // the first words are the filters' silent start
                EXPECT_EQ(IdleWords(0) + IdleWords(1), 0) << c.name;
            }
        }
        EXPECT_GE(m_source.calls.size(), c.minCalls) << c.name;
        EXPECT_LE(m_source.calls.size(), c.maxCalls) << c.name;
        // The request stays at the full packet size, even when the source hands over one sample at
        // a time.
        for (long asked : m_source.calls)
            EXPECT_EQ(asked, c.packet) << c.name;
    }
}

struct RateCase {
    float fs;
    std::unique_ptr<CDSDDecimator> (*dec)();
};
// googletest finds this overload through the namespace of RateCase and uses it in messages;
// without it the parameter would be shown as raw bytes.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.fs; }

template <class T>
std::unique_ptr<CDSDDecimator> Dec()
{
    auto d = std::make_unique<T>();
    d->Init();
    return d;
}

// Adds a parameter to the fixture, so each rate runs with its own newly initialised unit and
// source.
class CPCMToDSDRate : public CPCMToDSDTest, public ::testing::WithParamInterface<RateCase> {};

// Full-scale PCM enters at half modulation: decimated back it is the input again.
TEST_P(CPCMToDSDRate, ToneComesBackAtItsLevelOnBothChannels)
{
    const RateCase c = GetParam();
    Configure(c.fs, 3072);
    std::unique_ptr<CDSDDecimator> dec[2] = {c.dec(), c.dec()};
    std::vector<double> pcm[2];
    // Twenty packets are 10240 words per channel, about 0.116 s of signal: 5120 samples at 44.1
    // kHz and some 22290 at 192 kHz.
    for (int p = 0; p < 20; ++p) {
        ASSERT_TRUE(m_unit.Process(int64_t{p} * kP, m_in.planes, m_out.planes));
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < 2 * kP; ++j) {
                dec[ch]->ProcessWord(m_out.Word(ch, j));
                float f = 0;
                // The number of samples per word depends on the rate and may be zero, so the
                // buffer is read until it is empty.
                while (dec[ch]->m_OutBuffer.Read(&f, 1))
                    pcm[ch].push_back(f);
            }
    }
    // Leaves out the start of the filters, scaled to the same time at each rate: 300 samples at
    // 44.1 kHz, 1306 at 192 kHz.
    const auto skip = static_cast<size_t>(c.fs / 44100 * 300);
    const auto left = MeasureTone(pcm[0], c.fs, 1000, 20000, skip);
    const auto right = MeasureTone(pcm[1], c.fs, 1000, 20000, skip);
    // The source runs without an offset here, so the levels are its plain 0.7 and 0.4. As they
    // differ, swapped channels would fail too.
    EXPECT_NEAR(Db(left.amplitude / 0.7), 0.0, 0.05);
    EXPECT_NEAR(Db(right.amplitude / 0.4), 0.0, 0.05);
    EXPECT_GT(left.snrDb, 90.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, CPCMToDSDRate,
                         ::testing::Values(RateCase{44100, Dec<CDSDTo44PCM>}, RateCase{48000, Dec<CDSDTo48PCM>},
                                           RateCase{88200, Dec<CDSDTo88PCM>}, RateCase{96000, Dec<CDSDTo96PCM>},
                                           RateCase{176400, Dec<CDSDTo176PCM>},
                                           RateCase{192000, Dec<CDSDTo192PCM>}),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.fs)); });

}  // namespace

namespace {

// The words of both channels over `packets` packets of a unit fed by Source.
std::vector<uint32_t> Modulated(float fs, bool workers, int packets)
{
    CPCMToDSD unit;
    Source source;
    source.rate = fs;
    // EXPECT is used throughout because googletest's ASSERT macros return without a value and so
    // need a void function.
    EXPECT_TRUE(unit.Initialize(kP, 44100.0f, true));
    EXPECT_TRUE(unit.SetPCMFs(fs));
    EXPECT_TRUE(unit.SetPCMPacketSize(3072));
    EXPECT_TRUE(unit.ResetBuffer());
    EXPECT_TRUE(unit.SetCallback(&Source::Pull, &source));
    EXPECT_TRUE(unit.SetChannelWorkers(workers));
    EXPECT_EQ(unit.HasChannelWorkers(), workers);
    DsdPlanes out;
    std::vector<uint32_t> words;
    for (int p = 0; p < packets; ++p) {
        EXPECT_TRUE(unit.Process(p * kP, out.planes, out.planes));
        // Appends 512 words of the left channel, then 512 of the right, for each packet; the
        // comparison of the two channels in the test below relies on this layout.
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 2 * kP; ++j)
                words.push_back(out.Word(c, j));
    }
    // Uninitialize has to end the channel workers as well, so none may be reported afterwards.
    EXPECT_TRUE(unit.Uninitialize());
    EXPECT_FALSE(unit.HasChannelWorkers());
    return words;
}

} // namespace

TEST(CPCMToDSDChannelWorkers, ChannelsModulatedSideBySideGiveTheSingleThreadsWords)
{
    // These rates give 2, 147 / 160 and 1 / 2 words per sample, so the comparison covers more,
    // fewer and fractional words per input.
    for (float fs : {44100.0f, 96000.0f, 176400.0f}) {
        const std::vector<uint32_t> one = Modulated(fs, false, 120);
        const std::vector<uint32_t> two = Modulated(fs, true, 120);
        ASSERT_EQ(one.size(), two.size());
        const auto diff = std::mismatch(one.begin(), one.end(), two.begin());
        EXPECT_EQ(diff.first, one.end()) << fs << " Hz: word " << (diff.first - one.begin()) << " differs";
        // Both channels carry their tones, not idle or a copy of the other.
        EXPECT_NE(std::count(one.begin(), one.end(), kIdle), static_cast<long>(one.size()));
        // Compares the first packet's 512 left words with the 512 right words that follow them.
        EXPECT_FALSE(std::equal(one.begin(), one.begin() + 2 * kP, one.begin() + 2 * kP)) << fs;
    }
}

namespace {

// Pulls the test programme, a different passage on each channel, in pieces of `give`.
struct ProgrammeSource {
    long produced = 0;
    // Has to be set by the test: at 0 the source delivers nothing. It also caps the samples
    // written, so a short pull is reported at its true length.
    long give = 0;
    static long Pull(float** planes, void* context, long count)
    {
        auto* self = static_cast<ProgrammeSource*>(context);
        const long n = std::min(count, self->give);
        // `produced` moves on once per frame, after both channels have used it, which keeps the
        // two passages aligned.
        for (long i = 0; i < n; ++i, ++self->produced)
            for (int c = 0; c < 2; ++c)
                planes[c][i] = static_cast<float>(Programme(self->produced, c));
        return n;
    }
};

} // namespace

// The unit's words of both channels are pinned, on one thread and with channel
// workers, whole pulls and short ones alike.
TEST(CPCMToDSDChannelWorkers, BothChannelsKeepTheirBits)
{
    struct Pinned {
        float fs;
        // One hash per rate has to hold for all four mixes of workers and pull length. It covers
        // both channels, packet by packet, so the order in which words are collected matters.
        uint64_t hash;
    };
    const Pinned cases[] = {{44100.0f, 0x5b82097a3faef822ull}, {48000.0f, 0xb2bb53908c3bd19bull}, {176400.0f, 0x96daeb8f12d274a3ull}};
    for (const Pinned& c : cases)
        for (bool workers : {false, true})
            for (long give : {3072L, 1000L}) {
                CPCMToDSD unit;
                ProgrammeSource source;
                // At 44.1 kHz 3072 samples give 6144 words, exactly 12 packets, while 1000 samples
                // give 2000 words, which is no multiple of 512. The short pulls therefore run dry
                // in the middle of a packet.
                source.give = give;
                ASSERT_TRUE(unit.Initialize(kP, 44100.0f, true));
                ASSERT_TRUE(unit.SetPCMFs(c.fs));
                ASSERT_TRUE(unit.SetPCMPacketSize(3072));
                ASSERT_TRUE(unit.ResetBuffer());
                ASSERT_TRUE(unit.SetCallback(&ProgrammeSource::Pull, &source));
                ASSERT_TRUE(unit.SetChannelWorkers(workers));
                DsdPlanes out;
                std::vector<uint32_t> words;
                for (int p = 0; p < 200; ++p) {
                    ASSERT_TRUE(unit.Process(p * kP, out.planes, out.planes));
                    for (int ch = 0; ch < 2; ++ch)
                        for (int j = 0; j < 2 * kP; ++j)
                            words.push_back(out.Word(ch, j));
                }
                EXPECT_EQ(HashWords(words), c.hash) << c.fs << " Hz, workers " << workers << ", pulls of " << give;
            }
}
