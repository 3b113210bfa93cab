/*
 * Records stereo DSD packets through CDSDFileOut and checks the bytes that reach the disk against
 * the pattern fed in. The tests mostly follow one cycle: OpenFile, Start, Process with rising
 * positions, CloseFile, then a look at the header and data bytes. The fixture holds one
 * initialized writer, so tests that loop over cases also reuse it after a close. Others cover
 * pre-recording with a later trigger, refused calls, a take cut short and a long run without
 * allocations.
 */
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/CDSDFileOut.h"
#include "dsd-engine/io/DsdFormat.h"
#include "dsd-engine/io/tests/AllocationCounter.h"
#include "dsd-engine/io/tests/DsdTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

using namespace dsdtest;

namespace {

// Positions in one packet. A position stands for 64 DSD bits, or 8 bytes, per channel, so a packet
// carries 2048 bytes per channel and two packets fill one 4096-byte DSF block.
constexpr int32_t kP = 256;

class CDSDFileOutTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_out.Initialize(kP, 44100.0f, true)); }
    void TearDown() override { (void)m_out.Uninitialize(); }

    // Feeds packets at positions first, first + P, ...; planes carry the pattern of
    // their absolute position.
    void Feed(int64_t first, int packets)
    {
        Planes planes(kP);
        for (int i = 0; i < packets; ++i) {
            const int64_t pos = first + static_cast<int64_t>(i) * kP;
            planes.FillPattern(pos, kP);
            ASSERT_TRUE(m_out.Process(pos, planes.in, planes.out));
        }
    }

    TempDir m_dir;
    CDSDFileOut m_out;
};

struct DsfCase {
    int64_t duration;
    int packets;
    uint64_t dataBytes;
    uint64_t sampleCount;
};

TEST_F(CDSDFileOutTest, DsfCloseWritesBlockGroupsAndSizesOfWhatWasTaken)
{
    // 1000 positions are 8000 bytes per channel, which need two 4096-byte blocks: 2 * 8192 = 16384
    // data bytes, while the sample count stays at 1000 * 64 = 64000.
    const DsfCase cases[] = {
        {1000, 4, 16384, 64000}, // the fourth packet takes 232 samples and ends the run
        {-1, 1, 8192, 16384},    // one packet: one group, second half of each block zero
        {-1, 0, 0, 0},           // nothing taken: header only
    };
    for (const auto& c : cases) {
        const std::string path = m_dir.File("take.dsf");
        ASSERT_TRUE(m_out.OpenFile(path.c_str()));
        ASSERT_TRUE(m_out.Start(-1, 0, c.duration));
        Feed(0, c.packets);
        EXPECT_EQ(m_out.GetFileFirstPosition(), c.packets > 0 ? 0 : -1);
        // A run with a duration ends by itself and falls back to opened before CloseFile.
        if (c.duration > 0) {
            EXPECT_EQ(m_out.GetStatusFileAccess(), eStatusOpened);
        }
        ASSERT_TRUE(m_out.CloseFile());

        const Bytes f = ReadFile(path);
        ASSERT_EQ(f.size(), 92 + c.dataBytes) << c.packets;
        EXPECT_EQ(GetLe(f, 4, 8), 28u);
        EXPECT_EQ(GetLe(f, 12, 8), 92 + c.dataBytes);
        EXPECT_EQ(GetLe(f, 20, 8), 0u);
        EXPECT_EQ(GetLe(f, 32, 8), 52u);
        EXPECT_EQ(GetLe(f, 40, 4), 1u);
        EXPECT_EQ(GetLe(f, 48, 4), 2u);
        EXPECT_EQ(GetLe(f, 52, 4), 2u);
        EXPECT_EQ(GetLe(f, 56, 4), 2822400u);
        EXPECT_EQ(GetLe(f, 64, 8), c.sampleCount);
        EXPECT_EQ(GetLe(f, 72, 4), 4096u);
        EXPECT_EQ(GetLe(f, 84, 8), 12 + c.dataBytes);
        // The sample count is in bits, so dividing by 8 gives the real bytes per channel; from
        // there to the end of the last block the file must hold zeros.
        const int64_t perChannel = static_cast<int64_t>(c.sampleCount / 8);
        for (int64_t i = 0; i < static_cast<int64_t>(c.dataBytes / 2); ++i) {
            const int64_t group = i / 4096;
            for (int ch = 0; ch < 2; ++ch) {
                // After the 92 header bytes each 8192-byte group holds 4096 left bytes, then 4096
                // right ones. Byte 5000 of the right channel is at 92 + 8192 + 4096 + 904.
                const unsigned char b = f[static_cast<size_t>(92 + group * 8192 + ch * 4096 + i % 4096)];
                ASSERT_EQ(b, i < perChannel ? Pattern(ch, i) : 0) << "byte " << i << " channel " << ch;
            }
        }
    }
}

TEST_F(CDSDFileOutTest, DsdiffWritesInterleavedReversedBytesAfterOptionalLeadIn)
{
    for (const bool leadIn : {false, true}) {
        const std::string path = m_dir.File("take.dff");
        // Needed before each OpenFile: the mode cannot change while a file is open, and finishing
        // a file resets it to DSF.
        ASSERT_TRUE(m_out.SetDSDIFFMode(true, leadIn));
        ASSERT_TRUE(m_out.OpenFile(path.c_str()));
        EXPECT_FALSE(m_out.SetDSDIFFMode(false, false));
        EXPECT_FALSE(m_out.PutProperty(eTagTitle, "title"));
        ASSERT_TRUE(m_out.Start(-1, 0, -1));
        Feed(0, 3);
        ASSERT_TRUE(m_out.CloseFile());

        // The header ends at 130, so 1918 bytes of lead-in move the audio to offset 2048. The size
        // of the sound data chunk counts them too.
        const uint64_t lead = leadIn ? 1918 : 0;
        const uint64_t n = 3 * kP * 8 * 2;
        const Bytes f = ReadFile(path);
        ASSERT_EQ(f.size(), 130 + lead + n);
        EXPECT_EQ(GetBe(f, 4, 8), 118 + lead + n);
        EXPECT_EQ(GetBe(f, 28, 4), 0x01040000u);
        EXPECT_EQ(GetBe(f, 122, 8), lead + n);
        for (uint64_t i = 0; i < lead; ++i)
            ASSERT_EQ(f[130 + i], 0x96);
        const size_t data = 130 + lead;
        EXPECT_EQ(data, leadIn ? 2048u : 130u);
        for (size_t i = 0; i < n / 2; ++i)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ(f[data + 2 * i + static_cast<size_t>(ch)], ReverseBits(Pattern(ch, static_cast<int64_t>(i))));

        // Finishing the file returns the writer to DSF.
        ASSERT_TRUE(m_out.OpenFile(m_dir.File("next.dsf").c_str()));
        ASSERT_TRUE(m_out.CloseFile());
        EXPECT_EQ(ReadFile(m_dir.File("next.dsf")).size(), 92u);
    }
}

TEST_F(CDSDFileOutTest, StartInsideAPacketTakesTheLaterPartOfThePlanes)
{
    const std::string path = m_dir.File("late.dsf");
    ASSERT_TRUE(m_out.OpenFile(path.c_str()));
    // Position 100 lies 100 * 8 = 800 bytes into the first plane. The 512 positions come as 156,
    // 256 and 100 from the three packets and fill exactly one block per channel.
    ASSERT_TRUE(m_out.Start(100, 0, 2 * kP));
    Feed(0, 3);
    EXPECT_EQ(m_out.GetStatusFileAccess(), eStatusOpened);
    ASSERT_TRUE(m_out.CloseFile());
    const Bytes f = ReadFile(path);
    EXPECT_EQ(GetLe(f, 64, 8), 2u * kP * 64);
    for (int ch = 0; ch < 2; ++ch)
        for (int64_t j = 0; j < 2 * kP * 8; ++j)
            ASSERT_EQ(f[static_cast<size_t>(92 + ch * 4096 + j)], Pattern(ch, 800 + j));
}

struct PreRecordCase {
    const char* name;
    int packets;
    int64_t back;           // trigger position before the reached position
    int64_t expectedWords;  // words per channel the file starts before the reached position
    // Groups written by the time the trigger returns: whole ones only, so 10000 / 1024 gives 9 and
    // the rest waits for the close.
    uint64_t groupsAtTrigger;
};

TEST_F(CDSDFileOutTest, PreRecordKeepsTheStatedDepthAndNeverMoreThanCaptured)
{
    // Depths are in 32-bit words per channel, two to a position. 5000 positions back give 10000
    // words, all held. 30000 would need 60000, so the 40958 words kept set the limit; after only
    // 10 packets the 10 * 512 = 5120 captured words do.
    const PreRecordCase cases[] = {
        {"within depth", 200, 5000, 10000, 9},
        {"beyond depth", 200, 30000, 40958, 39},
        {"beyond what was captured", 10, 30000, 10 * 2 * kP, 5},
    };
    for (const auto& c : cases) {
        const std::string path = m_dir.File("pre.dsf");
        std::filesystem::remove(path);
        ASSERT_TRUE(m_out.SetTimeMachineMode(true));
        ASSERT_TRUE(m_out.OpenFile(path.c_str()));
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        ASSERT_TRUE(m_out.Start(-1, 0, -1));
        // Refused without disarming: the mode is still on below, and the same run is triggered
        // successfully later.
        EXPECT_FALSE(m_out.SetTimeMachineTrigger(0)) << "started, not yet running";
        EXPECT_TRUE(m_out.IsTimeMachineMode());
        const int64_t first = 1000;
        Feed(first, c.packets);
        const int64_t reached = first + static_cast<int64_t>(c.packets) * kP;
        ASSERT_TRUE(m_out.SetTimeMachineTrigger(reached - c.back)) << c.name;
        EXPECT_FALSE(m_out.IsTimeMachineMode());
        EXPECT_EQ(m_out.GetDSDFileWrite()->GetDataBytes(), c.groupsAtTrigger * 8192) << c.name;
        EXPECT_EQ(m_out.GetFileFirstPosition(), reached - c.expectedWords / 2) << c.name;
        ASSERT_TRUE(m_out.CloseFile());

        const Bytes f = ReadFile(path);
        ASSERT_EQ(GetLe(f, 64, 8), static_cast<uint64_t>(c.expectedWords) * 32) << c.name;
        // The file's first word counted from position 0, in bytes. In the first case reached is
        // 52200, so the word is 104400 - 10000 = 94400 and the byte 377600, which is position
        // 47200.
        const int64_t startByte = 4 * (2 * reached - c.expectedWords);
        for (int ch = 0; ch < 2; ++ch)
            for (int64_t j = 0; j < 16; ++j)
                ASSERT_EQ(f[static_cast<size_t>(92 + ch * 4096 + j)], Pattern(ch, startByte + j)) << c.name;
    }
}

TEST_F(CDSDFileOutTest, PreRecordTriggerRefusals)
{
    const std::string path = m_dir.File("none.dsf");
    ASSERT_TRUE(m_out.OpenFile(path.c_str()));
    ASSERT_TRUE(m_out.Start(-1, 0, -1));
    Feed(0, 2);
    EXPECT_FALSE(m_out.SetTimeMachineTrigger(0)) << "not armed";
    EXPECT_FALSE(m_out.SetTimeMachineMode(true)) << "running";
    ASSERT_TRUE(m_out.CloseFile());

    std::filesystem::remove(path);
    ASSERT_TRUE(m_out.SetTimeMachineMode(true));
    ASSERT_TRUE(m_out.OpenFile(path.c_str()));
    ASSERT_TRUE(m_out.Start(-1, 0, -1));
    Feed(0, 4);
    // Four packets reach position 1024, so 1025 is refused. Unlike a trigger before the first
    // packet, this refusal disarms, and as nothing was triggered, CloseFile succeeds without a
    // file.
    EXPECT_FALSE(m_out.SetTimeMachineTrigger(4 * kP + 1)) << "after the reached position";
    EXPECT_FALSE(m_out.IsTimeMachineMode());
    EXPECT_TRUE(m_out.CloseFile());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(CDSDFileOutTest, RefusesBadCallsAndIgnoresPcmPackets)
{
    EXPECT_FALSE(m_out.CloseFile());
    const std::string path = m_dir.File("a.dsf");
    ASSERT_TRUE(m_out.OpenFile(path.c_str()));
    EXPECT_FALSE(m_out.OpenFile(m_dir.File("b.dsf").c_str()));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("b.dsf")));
    EXPECT_FALSE(m_out.PutProperty(11, "x"));
    EXPECT_FALSE(m_out.PutProperty(-1, 1.0));
    ASSERT_TRUE(m_out.Start(-1, 0, -1));
    // With DSD mode off, Process still returns true but adds nothing, so the file ends as a bare
    // 92-byte header.
    ASSERT_TRUE(m_out.SetDSDMode(false));
    Feed(0, 4);
    ASSERT_TRUE(m_out.SetDSDMode(true));
    ASSERT_TRUE(m_out.CloseFile());
    EXPECT_EQ(ReadFile(path).size(), 92u);
    EXPECT_FALSE(m_out.OpenFile(m_dir.File("missing/x.dsf").c_str()));
    EXPECT_EQ(m_out.GetStatusFileAccess(), eStatusClosed);
}

// Sizes of a closed or copied DSF file as the reader sees them.
uint64_t ReadBackSampleCount(const std::string& path, int64_t* packetsWithData = nullptr)
{
    CDSDFileIn in;
    EXPECT_TRUE(in.Initialize(kP, 44100.0f, true));
    uint64_t count = 0;
    if (in.OpenFile(path.c_str(), 32, 32)) {
        count = in.GetDSDHeader()->l64SampleCount;
        if (packetsWithData) {
            // Play to the end: the run stops at the data's end, never past it.
            Planes planes(kP);
            EXPECT_TRUE(in.Start(-1, 0, -1));
            // Counts the Process calls, including the last one, which finds no data left and ends
            // the run; the result is one less.
            int64_t packets = 0;
            for (int64_t pos = 0; in.GetStatusFileAccess() != eStatusOpened; pos += kP, ++packets)
                EXPECT_TRUE(in.Process(pos, planes.in, planes.out));
            *packetsWithData = packets - 1;
        }
        EXPECT_TRUE(in.CloseFile());
    }
    (void)in.Uninitialize();
    return count;
}

TEST_F(CDSDFileOutTest, HeaderIsPatchedDuringRecordingSoACutOffTakeStaysReadable)
{
    const std::string path = m_dir.File("long.dsf");
    const std::string copy = m_dir.File("copy.dsf");
    ASSERT_TRUE(m_out.OpenFile(path.c_str()));
    ASSERT_TRUE(m_out.Start(-1, 0, -1));

    // Before the first patch the sizes are 0: the reader recovers the whole groups
    // that reached the disk (data is written in batches of kFlushGroups groups).
    constexpr int kGroups = 3 * static_cast<int>(CDSDFileWrite::kFlushGroups);
    // 2 * kGroups packets make kGroups whole groups, three full batches; the five extra packets
    // are two and a half groups not yet on disk when the copy is made.
    Feed(0, 2 * kGroups + 5);
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    int64_t packets = 0;
    EXPECT_EQ(ReadBackSampleCount(copy, &packets), uint64_t{kGroups} * 32768);
    EXPECT_EQ(packets, 2 * kGroups);

    // After five seconds of data the header is patched to what was on disk then; the
    // groups written after it are read too, since nothing follows them.
    Feed((2 * kGroups + 5) * kP, 1101 - (2 * kGroups + 5));
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    const Bytes header = ReadFile(copy);
    // Five seconds are 220500 positions, and at 512 positions a group the 431st is the first to
    // complete them: 431 * 512 = 220672.
    EXPECT_EQ(GetLe(header, 64, 8), 431u * 32768);
    const uint64_t groupsOnDisk = (std::filesystem::file_size(copy) - 92) / 8192;
    EXPECT_GT(groupsOnDisk, 431u);
    EXPECT_EQ(ReadBackSampleCount(copy), groupsOnDisk * 32768);
    ASSERT_TRUE(m_out.CloseFile());
    EXPECT_EQ(ReadBackSampleCount(path), 1101u * kP * 64);
}

TEST_F(CDSDFileOutTest, FullDiskFailsTheCloseAndTheHeaderDescribesOnlyWrittenData)
{
    const std::string path = m_dir.File("full.dsf");
    ASSERT_TRUE(m_out.OpenFile(path.c_str()));
    ASSERT_TRUE(m_out.Start(-1, 0, -1));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Past the limit the kernel sends SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the writer can handle.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so the old value can be set again without privileges.
    rlimit small = old;
    small.rlim_cur = 92 + 3 * 8192 + 100; // room for three groups and a part of the fourth
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Twenty packets are ten groups, far over the limit, yet Process goes on returning true; the
    // failure shows in CloseFile's result.
    Feed(0, 20);
    const bool closed = m_out.CloseFile();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(closed);
    const Bytes f = ReadFile(path);
    EXPECT_EQ(GetLe(f, 64, 8), 3u * 32768);
    EXPECT_EQ(GetLe(f, 84, 8), 12u + 3 * 8192);
    EXPECT_EQ(ReadBackSampleCount(path), 3u * 32768);
}

TEST(CDSDFileOut, SixtyMinuteTakeStreamsInConstantMemory)
{
    // 60 minutes of stereo DSD64 (2.54 GB) through the writer into the null device:
    // every byte goes through the rings and the output buffer, none touches a disk.
    constexpr int32_t kBig = 16384;
    constexpr int64_t kTotal = int64_t{60} * 60 * 44100;
    CDSDFileOut out;
    ASSERT_TRUE(out.Initialize(kBig, 44100.0f, true));
    ASSERT_TRUE(out.OpenFile("/dev/null"));
    ASSERT_TRUE(out.Start(0, 0, kTotal));
    Planes planes(kBig);
    planes.FillPattern(0, kBig);
    const size_t before = AllocationCount();
    int64_t pos = 0;
    for (; out.GetStatusFileAccess() != eStatusOpened; pos += kBig)
        ASSERT_TRUE(out.Process(pos, planes.in, planes.out));
    EXPECT_EQ(AllocationCount(), before) << "the packet path allocates nothing";
    // pos has already moved past the packet that ended the run: 158760000 / 16384 rounds up to
    // 9690 packets, so it is 158760960.
    EXPECT_EQ(pos, (kTotal + kBig - 1) / kBig * kBig);
    EXPECT_TRUE(out.CloseFile());
    const CDSDFileWrite* w = out.GetDSDFileWrite();
    const uint64_t perChannel = static_cast<uint64_t>(kTotal) * 8;
    // 1270080000 bytes per channel are 310078 full blocks and 512 bytes more, hence the extra
    // group.
    EXPECT_EQ(w->GetDataBytes(), (perChannel / 4096 + 1) * 8192);
    EXPECT_EQ(w->GetSampleCount(), uint64_t{10160640000});
    EXPECT_TRUE(out.Uninitialize());
}

} // namespace
