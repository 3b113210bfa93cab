/*
 * These tests drive the whole meter unit with constant byte patterns and check its peaks, its
 * detection positions and the bytes of the WAVE file it writes. The fixture feeds packets straight
 * to Process, with positions given by the test, while a separate test runs the unit inside a full
 * processing chain with a DSF file as its source. Expected file sizes follow from 44 header bytes
 * plus 4 bytes per stereo frame.
 */
#include "dsd-engine/meter/CDSDGetMeter.h"

#include "dsd-engine/chain/CProcessProc.h"
#include "dsd-engine/chain/IProcessUnitFactory.h"
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/tests/DsdTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace dsdtest;

namespace {

constexpr int32_t kP = 256;

class CDSDGetMeterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_meter.Initialize(kP, 44100.0f, true)); }
    void TearDown() override { (void)m_meter.Uninitialize(); }

    // Feeds packets first, first + 1, ... (in packet units) with constant bytes.
    void Feed(int64_t firstPacket, int packets, unsigned char left, unsigned char right)
    {
        // One packet sample is 64 DSD bits, that is 8 bytes, so a packet of 256 samples takes 2048
        // bytes per channel.
        std::memset(m_planes.InBytes(0), left, 8 * kP);
        std::memset(m_planes.InBytes(1), right, 8 * kP);
        for (int i = 0; i < packets; ++i)
            ASSERT_TRUE(m_meter.Process((firstPacket + i) * kP, m_planes.in, m_planes.out));
    }

    TempDir m_dir;
    Planes m_planes{kP};
    CDSDGetMeter m_meter;
};

TEST_F(CDSDGetMeterTest, LevelsAndDetectionValuesOfSteadyInputs)
{
    struct Case {
        unsigned char left, right;
        float peakL, peakR;
        double startLevel;
        bool fires;
    };
    // The detectors see the largest of 0 and both channels, so one channel at full positive level
    // is enough to fire in the first case. The peaks read 2.0 because they are taken after the
    // gain of 2 and before clipping.
    const Case cases[] = {
        {0xFF, 0x00, 2.0f, 2.0f, 1.0, true},    // detection value 1.0
        {0x00, 0x00, 2.0f, 2.0f, 0.001, false}, // negative samples never raise it above 0
        {0x69, 0x69, 0.0f, 0.0f, 0.01, false},  // idle
    };
    int64_t packet = 0;
    for (const Case& c : cases) {
        // Two packets give 512 output samples, far more than the 32 blocks the filter spans, so
        // the change from the previous case has died out. The two reads after it throw away the
        // peaks of that transition.
        Feed(packet, 2, c.left, c.right);
        packet += 2;
        (void)m_meter.GetValueL();
        (void)m_meter.GetValueR();
        ASSERT_TRUE(m_meter.SetDetection(CDSDGetMeter::eDetectRecStart, true, c.startLevel, 0.0));
        Feed(packet++, 1, c.left, c.right);
        EXPECT_NEAR(m_meter.GetValueL(), c.peakL, 1e-3);
        EXPECT_NEAR(m_meter.GetValueR(), c.peakR, 1e-3);
        EXPECT_EQ(m_meter.GetValueL(), 0.0f) << "a read resets the peak";
        // The packet counter has already moved on, so the packet just fed starts at (packet - 1) *
        // kP. In the first case that is 2 * 256 = 512, the first sample after the detector was
        // armed.
        const int64_t found = m_meter.GetDetected(CDSDGetMeter::eDetectRecStart);
        EXPECT_EQ(found, c.fires ? (packet - 1) * kP : -1);
        EXPECT_EQ(m_meter.GetDetected(CDSDGetMeter::eDetectRecStart), -1) << "reported once";
    }
    // A mode outside the enum has to be refused by each of the three calls. The start detector's
    // level, 0.01 from the last case, must survive the attempt.
    const auto bad = static_cast<CDSDGetMeter::EDetectionMode>(3);
    EXPECT_FALSE(m_meter.SetDetection(bad, true, 0.5, 1.0));
    EXPECT_EQ(m_meter.GetDetected(bad), -1);
    EXPECT_EQ(m_meter.GetDetectionLevel(bad), -1.0);
    EXPECT_EQ(m_meter.GetDetectionLevel(CDSDGetMeter::eDetectRecStart), 0.01);
}

TEST_F(CDSDGetMeterTest, PcmModeKeepsPlainPeaks)
{
    // The fixture has already initialised the meter for DSD; this second call switches the same
    // object to PCM.
    ASSERT_TRUE(m_meter.Initialize(kP, 44100.0f, false));
    Planes pcm(kP, false);
    for (int i = 0; i < kP; ++i)
        pcm.in[0][i] = pcm.in[1][i] = 0.25f;
    // The peak is a magnitude and is not clipped, so this one negative sample makes the left
    // channel read 1.5.
    pcm.in[0][7] = -1.5f;
    ASSERT_TRUE(m_meter.OpenFile(m_dir.File("pcm.wav").c_str()));
    ASSERT_TRUE(m_meter.Start(-1, -1, -1));
    ASSERT_TRUE(m_meter.Process(0, pcm.in, pcm.out));
    EXPECT_EQ(m_meter.GetValueL(), 1.5f);
    EXPECT_EQ(m_meter.GetValueR(), 0.25f);
    EXPECT_EQ(m_meter.GetStatusFileAccess(), eStatusStarted);
}

TEST_F(CDSDGetMeterTest, ReferenceFileHoldsThePacketsAfterTheStartWithTheFilterDelay)
{
    const std::string path = m_dir.File("ref.wav");
    ASSERT_TRUE(m_meter.OpenFile(path.c_str()));
    // The start, 1124, falls inside packet 4, so the first frame is the start of packet 5 at 1280.
    // The end is 3584, which leaves 3584 - 1280 = 2304 frames.
    const int64_t start = 4 * kP + 100, end = 14 * kP;
    ASSERT_TRUE(m_meter.Start(start, -1, end - start));
    Feed(0, 8, 0x00, 0xFF);
    Feed(8, 6, 0xFF, 0xFF); // a step on the left channel at packet 8
    EXPECT_EQ(m_meter.GetStatusFileAccess(), eStatusOpened);
    // Packets after the end must add nothing to the file; the size check below would show it.
    Feed(14, 3, 0xFF, 0xFF);
    EXPECT_EQ(m_meter.GetFileFirstPosition(), 5 * kP);
    EXPECT_EQ(m_meter.GetFileAlignedDsdPosition(), 5 * kP - 15);
    ASSERT_TRUE(m_meter.CloseFile());
    const Bytes f = ReadFile(path);
    ASSERT_EQ(f.size(), 44u + 2304 * 4);
    EXPECT_EQ(GetLe(f, 40, 4), 2304u * 4);
    auto left = [&](int64_t position) {
        // Converts a packet-sample position to its frame in the file and reads the left sample,
        // which comes first in the frame.
        return static_cast<int16_t>(GetLe(f, 44 + static_cast<size_t>(position - 5 * kP) * 4, 2));
    };
    // The step's midpoint leaves the meter 15 samples after it entered: 1024 bits
    // from the step to the end of the sample that carries it.
    const int64_t step = 8 * kP;
    EXPECT_EQ(left(step - 1), -32767);
    EXPECT_LT(left(step + 14), -3000);
    EXPECT_NEAR(left(step + 15), 0, 400);
    EXPECT_GT(left(step + 16), 3000);
    // Forty samples after the step the 32-block filter holds nothing from before it, so the level
    // is full scale again.
    EXPECT_EQ(left(step + 40), 32767);
}

TEST_F(CDSDGetMeterTest, PreRecordTriggerPlacesTheFileStart)
{
    struct Case {
        int64_t back; // trigger this many positions before the captured end; negative: after
        bool ok;
        int64_t firstPosition;
    };
    // The captured end is 5120. Going back 1000 gives 4120, going back 0 starts the file at the
    // end itself, and -1 asks for 5121, which has not been captured yet. Going back 100000 stops
    // at 256, because the start packet is not captured.
    const int64_t reached = 20 * kP;
    const Case cases[] = {{1000, true, reached - 1000}, {0, true, reached}, {-1, false, -1},
                          {100000, true, kP}}; // clamped to what was captured since the start
    for (const Case& c : cases) {
        SCOPED_TRACE(c.back);
        const std::string path = m_dir.File("pre.wav");
        // The cases share one file name, so a file left by the previous case would spoil the
        // existence checks.
        std::filesystem::remove(path);
        ASSERT_TRUE(m_meter.SetTimeMachineMode(true));
        ASSERT_TRUE(m_meter.OpenFile(path.c_str()));
        ASSERT_TRUE(m_meter.Start(-1, -1, -1));
        Feed(0, 20, 0x69, 0x69);
        EXPECT_FALSE(m_meter.SetTimeMachineMode(false)) << "refused while running";
        // An armed writer creates no file before the trigger.
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(m_meter.SetTimeMachineTrigger(reached - c.back), c.ok);
        EXPECT_FALSE(m_meter.SetTimeMachineTrigger(reached)) << "disarmed by the first call";
        Feed(20, 2, 0x69, 0x69);
        EXPECT_EQ(m_meter.GetFileFirstPosition(), c.firstPosition);
        ASSERT_TRUE(m_meter.CloseFile());
        // Capture runs on to 22 * 256 = 5632, so a first position of 4120 gives 1512 frames and
        // 6092 bytes. A refused trigger leaves no file behind, even after CloseFile.
        if (c.ok)
            EXPECT_EQ(std::filesystem::file_size(path), 44u + static_cast<size_t>(22 * kP - c.firstPosition) * 4);
        else
            EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// The chain is set up at its start-up packet size and raised to 512 before the run, as
// the recorder does for a slower device; the reference file must still get every frame
// of every packet after the start packet.
TEST(CDSDGetMeterInChain, ReferenceFileFollowsARaisedPacketSize)
{
    TempDir dir;
    constexpr int32_t kPacket = 512;
    constexpr int kSteps = 40;
    constexpr int kBlocks = 48; // 4096-byte blocks per channel, one per 512-sample packet
    DsfFields dsf;
    dsf.sampleCount = uint64_t{kBlocks} * 4096 * 8;
    for (int b = 0; b < kBlocks; ++b) {
        dsf.payload.insert(dsf.payload.end(), 4096, 0xFF); // left: all ones
        dsf.payload.insert(dsf.payload.end(), 4096, 0x00); // right: all zeros
    }
    const std::string source = dir.File("steady.dsf");
    WriteFile(source, MakeDsf(dsf));

    CProcessProc chain;
    ASSERT_TRUE(chain.Initialize(256, 44100.0f, true));
    // The order matters here: the units are initialised for 256 samples first, so their buffers
    // have to grow in this call.
    ASSERT_TRUE(chain.SetPacketSize(kPacket));
    CDSDFileIn* player = chain.GetDSDFileIn(0);
    CDSDGetMeter* meter = chain.GetDSDGetMeter(0);
    ASSERT_NE(player, nullptr);
    ASSERT_NE(meter, nullptr);
    const std::string reference = dir.File("reference.wav");
    // The lock is held across the whole set-up, so no packet can run with the player started and
    // the meter not yet started.
    chain.LockProcess();
    ASSERT_TRUE(player->OpenFile(source.c_str(), 4, 4));
    ASSERT_TRUE(player->Start(-1, 0, -1));
    ASSERT_TRUE(meter->OpenFile(reference.c_str()));
    ASSERT_TRUE(meter->Start(-1, -1, -1));
    chain.SetProcessMode(CProcessProc::eModePlayDSDFile);
    chain.SetAbsSamples(0);
    chain.UnlockProcess();
    for (int i = 0; i < kSteps; ++i)
        ASSERT_TRUE(chain.StepProcess());
    chain.LockProcess();
    ASSERT_TRUE(meter->CloseFile());
    ASSERT_TRUE(player->CloseFile());
    chain.UnlockProcess();
    ASSERT_TRUE(chain.Uninitialize());

    // The start packet yields nothing; each of the other 39 gives all of its 512 frames.
    const size_t frames = size_t{kSteps - 1} * kPacket;
    const Bytes f = ReadFile(reference);
    ASSERT_EQ(f.size(), 44 + frames * 4);
    EXPECT_EQ(GetLe(f, 40, 4), frames * 4);
    size_t wrong = 0;
    // Comparing each frame also catches frames that are present but hold the wrong level, which
    // the size check cannot see. The filter has settled by the first frame, since the start packet
    // has already passed through it.
    for (size_t i = 0; i < frames; ++i) {
        const auto left = static_cast<int16_t>(GetLe(f, 44 + 4 * i, 2));
        const auto right = static_cast<int16_t>(GetLe(f, 46 + 4 * i, 2));
        if (left != 32767 || right != -32767)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "frames off the steady full-scale levels of the source";
}

TEST(CDSDGetMeter, IsTheDefaultFactorysMeterUnit)
{
    // The cast yields null if the factory makes another type for unit 1. Two inputs and no outputs
    // match a unit that only listens.
    auto unit = CreateDefaultUnitFactory()->CreateUnit(1);
    auto* meter = dynamic_cast<CDSDGetMeter*>(unit.get());
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->GetInCh(), 2);
    EXPECT_EQ(meter->GetOutCh(), 0);
}

} // namespace
