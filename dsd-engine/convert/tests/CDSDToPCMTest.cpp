/*
 * Tests the CDSDToPCM unit from outside: DSD planes go in through Process and PCM comes back
 * through a callback. DsdPlanes spreads word streams over the plane bytes, Sink records each
 * callback with its packet and scales integer samples to the float range, and the fixture's Run
 * joins them in the order reset, rate and width, packet size, callback, packets. Float output is
 * counted in samples and integer output in bytes, and Sink relies on that. The tests check tone
 * levels, counts and delivery times, and one compares the output to the bit with a decimator fed
 * word by word.
 */
#include "dsd-engine/convert/CDSDToPCM.h"
#include "dsd-engine/convert/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

using namespace convert_test;

namespace {

constexpr int32_t kP = 256;

// Eight DSD planes of one engine packet, filled from per-channel word streams.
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
    // Word j of a packet goes to bytes 4j to 4j + 3, lowest byte first. A packet takes 2 * 256 =
    // 512 words per channel, so each stream must hold at least (packet + 1) * 512 of them.
    void Load(const std::vector<uint32_t>* words, int packet)
    {
        for (int c = 0; c < 2; ++c) {
            auto* bytes = reinterpret_cast<unsigned char*>(planes[c]);
            for (int j = 0; j < 2 * kP; ++j) {
                const uint32_t w = words[c][static_cast<size_t>(packet * 2 * kP + j)];
                for (int b = 0; b < 4; ++b)
                    bytes[4 * j + b] = static_cast<unsigned char>(w >> (8 * b));
            }
        }
    }
};

// What the unit pushes: per call its count, the packet it came in, and the samples.
struct Sink {
    std::vector<long> counts;
    std::vector<int> packets;
    std::vector<double> out[2];
    int packet = 0;
    bool integer = false;
    int width = 0;
    // Static so that it fits a plain function pointer; the Sink it belongs to comes back through
    // the context argument.
    static void Push(void** planes, void* context, long count)
    {
        auto* self = static_cast<Sink*>(context);
        self->counts.push_back(count);
        self->packets.push_back(self->packet);
        for (int c = 0; c < 2; ++c) {
            if (!self->integer) {
                const auto* f = static_cast<const float*>(planes[c]);
                self->out[c].insert(self->out[c].end(), f, f + count);
                continue;
            }
            const auto* b = static_cast<const unsigned char*>(planes[c]);
            const int step = self->width / 8;
            for (long i = 0; i + step <= count; i += step) {
                uint32_t v = 0;
                for (int k = 0; k < step; ++k)
                    v |= static_cast<uint32_t>(b[i + k]) << (8 * k + 32 - self->width);
                // The bytes were placed at the top of the word, so this shift extends the sign:
                // 24-bit bytes 00 00 80 give 0x80000000, then -8388608, and -1.0 after the
                // division.
                const int32_t sample = static_cast<int32_t>(v) >> (32 - self->width);
                self->out[c].push_back(static_cast<double>(sample) / (1 << (self->width - 1)));
            }
        }
    }
};

class CDSDToPCMTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_unit.Initialize(kP, 44100.0f, true)); }
    // This must succeed, so a test that calls Uninitialize itself has to initialize the unit again
    // before it ends.
    void TearDown() override { EXPECT_TRUE(m_unit.Uninitialize()); }

    // The owners' configuration order, then `packets` packets of a left 1 kHz tone at
    // 0.35 and a right one at 0.2 (PCM 0.7 and 0.4 after the gain of 2).
    void Run(float fs, long bits, long packetSize, int packets)
    {
        // A fatal failure in here ends only this helper, and the calling test goes on with
        // whatever the sink has collected.
        ASSERT_TRUE(m_unit.ResetBuffer());
        ASSERT_TRUE(m_unit.SetPCMFs(fs, bits));
        ASSERT_TRUE(m_unit.SetPCMPacketSize(packetSize));
        ASSERT_TRUE(m_unit.SetCallback(&Sink::Push, &m_sink));
        m_sink.integer = bits > 0;
        m_sink.width = static_cast<int>(bits);
        const std::vector<uint32_t> words[2] = {ReferenceTone(1000, 0.35, packets * 2 * kP),
                                                ReferenceTone(1000, 0.2, packets * 2 * kP)};
        for (int p = 0; p < packets; ++p) {
            m_sink.packet = p;
            m_in.Load(words, p);
            ASSERT_TRUE(m_unit.Process(int64_t{p} * kP, m_in.planes, m_out.planes));
            if (!m_sink.integer) {
                ASSERT_LT(m_unit.GetPendingSamples(), packetSize);
            }
        }
    }

    CDSDToPCM m_unit;
    Sink m_sink;
    DsdPlanes m_in, m_out;
};

TEST_F(CDSDToPCMTest, SetPCMFsAcceptsOnlyTheSixRatesAndIntegerWidthsAt44100)
{
    struct Step {
        float fs;
        long bits;
        bool ok;
        float fsAfter;
        long bitsAfter;
        bool direct;
    };
    // The rows run in order on one unit, and a refused row must leave the settings of the row
    // before: 1000 Hz is rejected and 192000 stays. A width of -3 is accepted and reads back as 0,
    // which means float output.
    const Step steps[] = {
        {44100.5f, 0, false, 44100, 0, false}, {48000, 16, false, 44100, 0, false},
        {44100, 8, false, 44100, 0, false},    {44100, 24, true, 44100, 24, true},
        {44100, 16, true, 44100, 16, true},    {96000, 0, true, 96000, 0, false},
        {192000, -3, true, 192000, 0, false},  {1000, 0, false, 192000, 0, false},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(m_unit.SetPCMFs(s.fs, s.bits), s.ok) << s.fs << "/" << s.bits;
        EXPECT_EQ(m_unit.GetPCMFs(), s.fsAfter) << s.fs << "/" << s.bits;
        EXPECT_EQ(m_unit.GetPCMBits(), s.bitsAfter) << s.fs << "/" << s.bits;
        EXPECT_EQ(m_unit.HasDirectConverter(), s.direct) << s.fs << "/" << s.bits;
        EXPECT_EQ(m_unit.GetCallbackCountUnit(),
                  s.bitsAfter ? CDSDToPCM::ECountUnit::eBytes : CDSDToPCM::ECountUnit::eSamples);
        EXPECT_TRUE(m_unit.HasDecimators());
    }
    EXPECT_FALSE(m_unit.SetPCMPacketSize(0));
    EXPECT_EQ(m_unit.GetPCMPacketSize(), 1024);
}

struct FloatCase {
    float fs;
    int firstPacket;  // packet of the first delivery, -1 when not checked
};

// GoogleTest finds this overload through argument-dependent lookup and prints the rate in place of
// raw bytes.
void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.fs; }

class CDSDToPCMFloat : public CDSDToPCMTest, public ::testing::WithParamInterface<FloatCase> {};

TEST_P(CDSDToPCMFloat, DeliversWholePacketsOfTheToneWithGainTwo)
{
    const FloatCase c = GetParam();
    Run(c.fs, 0, 3072, 24);
    ASSERT_FALSE(m_sink.counts.empty());
    for (long n : m_sink.counts)
        EXPECT_EQ(n, 3072);
    EXPECT_EQ(m_unit.GetConvCounter(), 3072 * static_cast<int64_t>(m_sink.counts.size()));
    if (c.firstPacket >= 0) {
        EXPECT_EQ(m_sink.packets.front(), c.firstPacket);
    }
    // Every output sample the decimators made was delivered or is still waiting.
    const double made = 24.0 * kP * c.fs / 44100.0;
    // At 48000 the 24 packets make about 6687 samples: two deliveries of 3072 and some 543 left
    // waiting. The tolerance of one covers the fraction.
    EXPECT_NEAR(static_cast<double>(m_unit.GetConvCounter() + m_unit.GetPendingSamples()), made, 1.0);

    const auto skip = static_cast<size_t>(c.fs / 44100 * 300);
    const auto left = MeasureTone(m_sink.out[0], c.fs, 1000, 20000, skip);
    const auto right = MeasureTone(m_sink.out[1], c.fs, 1000, 20000, skip);
    EXPECT_NEAR(Db(left.amplitude / 0.7), 0.0, 0.05);
    EXPECT_NEAR(Db(right.amplitude / 0.4), 0.0, 0.05);
    EXPECT_GT(left.snrDb, 65.0) << "the reference modulator is only second order";

    // What waits in the rings leaves in one flush, below a packet.
    const long pending = m_unit.GetPendingSamples();
    const size_t calls = m_sink.counts.size();
    ASSERT_TRUE(m_unit.FlushBuffer());
    if (pending > 0) {
        ASSERT_EQ(m_sink.counts.size(), calls + 1);
        EXPECT_EQ(m_sink.counts.back(), pending);
    }
    EXPECT_EQ(m_unit.GetPendingSamples(), 0);
    ASSERT_TRUE(m_unit.FlushBuffer());
    EXPECT_EQ(m_sink.counts.size(), pending > 0 ? calls + 1 : calls) << "empty rings: no call";
}

// The first delivery follows from the samples made per packet: 3072 / 256 = 12 packets at 44100,
// so index 11, then 3072 / 512 = 6 at 88200 and 3072 / 1024 = 3 at 176400. The 48000 family makes
// no whole number per packet and passes -1.
INSTANTIATE_TEST_SUITE_P(Rates, CDSDToPCMFloat,
                         ::testing::Values(FloatCase{44100, 11}, FloatCase{48000, -1}, FloatCase{88200, 5},
                                           FloatCase{96000, -1}, FloatCase{176400, 2}, FloatCase{192000, -1}),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param.fs)); });

// Output packets of 300 samples cut every engine packet into runs of 100 packet samples,
// each read from its own stretch of the planes: what leaves is what one decimator fed
// the same words one by one gives, to the bit.
TEST_F(CDSDToPCMTest, RunsWithinAPacketTakeTheirOwnWords)
{
    struct Case {
        float fs;
        std::unique_ptr<CDSDDecimator> (*make)();
    };
    const Case cases[] = {
        {88200, [] { return std::unique_ptr<CDSDDecimator>(std::make_unique<CDSDTo88PCM>()); }},
        {48000, [] { return std::unique_ptr<CDSDDecimator>(std::make_unique<CDSDTo48PCM>()); }},
    };
    constexpr int kPackets = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        // Push appends, so samples of the previous rate would otherwise stand before the new ones.
        m_sink = Sink{};
        Run(c.fs, 0, 300, kPackets);
        const std::vector<uint32_t> words[2] = {ReferenceTone(1000, 0.35, kPackets * 2 * kP),
                                                ReferenceTone(1000, 0.2, kPackets * 2 * kP)};
        for (int ch = 0; ch < 2; ++ch) {
            auto d = c.make();
            d->Init();
            std::vector<float> want;
            for (uint32_t w : words[ch]) {
                d->ProcessWord(w);
                float f = 0;
                while (d->m_OutBuffer.Read(&f, 1))
                    want.push_back(f);
            }
            const std::vector<double>& got = m_sink.out[ch];
            ASSERT_GT(got.size(), 300u * (kPackets - 2));
            // The unit may hold back up to 299 samples of an unfinished packet, so got is only a
            // prefix of want: at 88200, 4096 samples are made and 13 * 300 = 3900 delivered.
            ASSERT_LE(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], static_cast<double>(want[i])) << "channel " << ch << ", sample " << i;
        }
    }
}

TEST_F(CDSDToPCMTest, PacketsSmallerThanOnePacketSampleYieldLoseNothing)
{
    // One 44100 Hz packet sample yields 192000 / 44100, about 4.35 output samples, so several
    // packets of one sample have to leave for each.
    Run(192000, 0, 1, 4);
    const double made = 4.0 * kP * 192000 / 44100;
    EXPECT_NEAR(static_cast<double>(m_unit.GetConvCounter()), made, 1.0);
    EXPECT_EQ(m_unit.GetPendingSamples(), 0);
}

TEST_F(CDSDToPCMTest, IntegerOutputCountsBytesAndCarriesTheTone)
{
    for (long bits : {16L, 24L}) {
        m_sink = Sink{};
        // 3072 bytes are 1536 samples of 16 bits or 1024 of 24, so a full packet never splits a
        // sample and Push has no bytes left over.
        Run(44100, bits, 3072, 40);
        ASSERT_FALSE(m_sink.counts.empty()) << bits;
        for (long n : m_sink.counts)
            EXPECT_EQ(n, 3072) << bits;
        EXPECT_EQ(m_unit.GetCallbackCountUnit(), CDSDToPCM::ECountUnit::eBytes);
        EXPECT_EQ(m_unit.GetPendingSamples(), 0) << "the decimators are not fed";
        const auto fit = MeasureTone(m_sink.out[0], 44100, 1000, 20000, 600);
        EXPECT_NEAR(Db(fit.amplitude / 0.7), 0.0, 0.1) << bits;
        const auto right = MeasureTone(m_sink.out[1], 44100, 1000, 20000, 600);
        EXPECT_NEAR(Db(right.amplitude / 0.4), 0.0, 0.1) << bits;

        // The counter runs in bytes here as well, so a flush adds its byte count. A flush that
        // makes no call is accepted too.
        const int64_t before = m_unit.GetConvCounter();
        const size_t calls = m_sink.counts.size();
        ASSERT_TRUE(m_unit.FlushBuffer());
        if (m_sink.counts.size() > calls) {
            const long k = m_sink.counts.back();
            EXPECT_LT(k, 3072);
            EXPECT_EQ(k % (bits / 8), 0) << "whole samples";
            EXPECT_EQ(m_unit.GetConvCounter(), before + k);
        }
    }
}

TEST_F(CDSDToPCMTest, PCMModeCopiesTheInputAndNeverCalls)
{
    ASSERT_TRUE(m_unit.SetCallback(&Sink::Push, &m_sink));
    ASSERT_TRUE(m_unit.SetDSDMode(false));
    // Plane 2 is filled as well, with 2005 at index 5, so the zero found there in the output shows
    // that it was not copied.
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < kP; ++s)
            m_in.planes[c][s] = static_cast<float>(c * 1000 + s);
    ASSERT_TRUE(m_unit.Process(0, m_in.planes, m_out.planes));
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(std::memcmp(m_out.planes[c], m_in.planes[c], sizeof(float) * kP), 0) << c;
    EXPECT_EQ(m_out.planes[2][5], 0.0f) << "only the input channels";
    EXPECT_FALSE(m_unit.FlushBuffer());
    EXPECT_TRUE(m_sink.counts.empty());

    // A second life after Uninitialize works with the settings kept.
    ASSERT_TRUE(m_unit.SetPCMFs(88200, 0));
    ASSERT_TRUE(m_unit.Uninitialize());
    ASSERT_TRUE(m_unit.Initialize(kP, 44100.0f, true));
    EXPECT_EQ(m_unit.GetPCMFs(), 88200.0f);
    ASSERT_TRUE(m_unit.SetPCMPacketSize(64));
    ASSERT_TRUE(m_unit.Process(0, m_in.planes, m_out.planes));
    // 256 packet samples become 512 at 88200, which is 8 packets of 64. The callback set before
    // Uninitialize must have survived for them to arrive. Only the count matters, since the planes
    // still hold the PCM ramp.
    EXPECT_EQ(m_sink.counts.size(), 8u);
}

}  // namespace
