/*
 * Plays files through the reader unit packet by packet and compares every output byte with what
 * the file should hold. Most files are recorded by the writer unit from a position-dependent
 * pattern; the others are put together by hand to fix exact bytes, a refused format or a very long
 * file. Each run goes through OpenFile, Start, one Process call per packet and CloseFile, on a
 * reader that the fixture initialises.
 */
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/CDSDFileOut.h"
#include "dsd-engine/io/DsdFormat.h"
#include "dsd-engine/io/tests/AllocationCounter.h"
#include "dsd-engine/io/tests/DsdTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace dsdtest;

namespace {

// Packet length in samples. A sample carries 64 DSD bits, so a packet is 256 * 8 = 2048 bytes per
// channel.
constexpr int32_t kP = 256;

// Writes `packets` packets of the pattern through the writer unit.
void Record(const std::string& path, int packets, bool dsdiff)
{
    CDSDFileOut out;
    ASSERT_TRUE(out.Initialize(kP, 44100.0f, true));
    ASSERT_TRUE(out.SetDSDIFFMode(dsdiff, false));
    ASSERT_TRUE(out.OpenFile(path.c_str()));
    ASSERT_TRUE(out.Start(-1, 0, -1));
    Planes planes(kP);
    for (int i = 0; i < packets; ++i) {
        // The pattern follows the absolute sample position, so the expected bytes of any file
        // sample can be computed from its index alone.
        planes.FillPattern(static_cast<int64_t>(i) * kP, kP);
        ASSERT_TRUE(out.Process(static_cast<int64_t>(i) * kP, planes.in, planes.out));
    }
    ASSERT_TRUE(out.CloseFile());
    ASSERT_TRUE(out.Uninitialize());
}

class CDSDFileInTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_in.Initialize(kP, 44100.0f, true)); }
    // The results are dropped because a test may have closed the file already, and closing again
    // returns false.
    void TearDown() override
    {
        (void)m_in.CloseFile();
        (void)m_in.Uninitialize();
    }

    // Checks one output packet: `lead` idle samples, then `count` samples of the file
    // from file sample `from`, then idle to the end.
    void ExpectPacket(Planes& planes, int64_t lead, int64_t count, int64_t from, const char* what)
    {
        // With lead 232 and from 0, output byte 1856 (232 * 8) must be pattern byte 0, and
        // everything before it idle.
        for (int c = 0; c < 2; ++c) {
            const unsigned char* b = planes.OutBytes(c);
            for (int64_t j = 0; j < 8 * kP; ++j) {
                const int64_t s = j / 8;
                const unsigned char expected =
                    (s >= lead && s < lead + count) ? Pattern(c, 8 * (from + s - lead) + j % 8) : kDsdIdleByte;
                ASSERT_EQ(b[j], expected) << what << ": channel " << c << " byte " << j;
            }
        }
    }

    TempDir m_dir;
    CDSDFileIn m_in;
};

class CDSDFileRoundTrip : public CDSDFileInTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CDSDFileRoundTrip, WrittenFileReadsBackBitExactAndEndsAtItsData)
{
    const bool dsdiff = GetParam();
    const std::string path = m_dir.File(dsdiff ? "trip.dff" : "trip.dsf");
    // 37 packets are 75776 bytes per channel, or 18.5 DSF blocks of 4096, so the sound data ends
    // in the middle of a block and the rest of it must not be played.
    const int packets = 37;
    Record(path, packets, dsdiff);

    // Usual block counts, and single blocks so that the read-ahead thread and the
    // packet call's own refills take turns on the file all the time.
    for (const int32_t blocks : {512, 1}) {
        ASSERT_TRUE(m_in.OpenFile(path.c_str(), blocks, blocks == 1 ? 1 : 32));
        const SDSDHeader* h = m_in.GetDSDHeader();
        // The header counts one-bit samples per channel: 37 * 256 * 64 = 606208. The data size
        // below is in bytes over both channels: 151552.
        EXPECT_EQ(h->l64SampleCount, static_cast<uint64_t>(packets) * kP * 64);
        EXPECT_EQ(h->lFormatVersion, dsdiff ? 0x01040000u : 1u);
        EXPECT_EQ(m_in.GetDataSize(), static_cast<int64_t>(packets) * kP * 8 * 2);
        EXPECT_EQ(m_in.GetFileChannels(), 2);
        EXPECT_FALSE(m_in.OpenFile(path.c_str(), 512, 32));

        ASSERT_TRUE(m_in.Start(-1, 0, -1));
        Planes planes(kP);
        for (int i = 0; i < packets; ++i) {
            planes.ClearOut(0);
            ASSERT_TRUE(m_in.Process(static_cast<int64_t>(i) * kP, planes.in, planes.out));
            ExpectPacket(planes, 0, kP, static_cast<int64_t>(i) * kP, "data");
            // Still running after the last full packet; the end shows with the next call.
            ASSERT_EQ(m_in.GetStatusFileAccess(), eStatusRunning);
        }
        // The output is not cleared here, so the idle bytes have to come from this call and not
        // from the buffer's earlier content.
        ASSERT_TRUE(m_in.Process(static_cast<int64_t>(packets) * kP, planes.in, planes.out));
        ExpectPacket(planes, 0, 0, 0, "after the end");
        EXPECT_EQ(m_in.GetStatusFileAccess(), eStatusOpened);
        EXPECT_FALSE(m_in.GetProperty(eTagTitle, static_cast<char**>(nullptr)));
        ASSERT_TRUE(m_in.CloseFile());
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CDSDFileRoundTrip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dsdiff" : "Dsf"; });

// One packet: its time, then the arguments of ExpectPacket, then the status after the call.
struct Expect {
    int64_t pos, lead, count, from;
    EStatusFileAccess status;
};
// A start of -1 begins with whichever packet comes first, and a duration of -1 plays to the end of
// the data.
struct WindowCase {
    const char* name;
    int64_t start, fileIn, duration;
    std::vector<Expect> packets;
};

TEST_F(CDSDFileInTest, RunWindowPlacesLeadInDataAndTail)
{
    const std::string path = m_dir.File("window.dsf");
    Record(path, 20, false);
    // A start at 1000 lies 232 samples into the packet at 768, which leaves 24 samples for it, so
    // the next packet reads on from file sample 24. A start at 500 first seen at 768 is 268
    // samples late, and those are skipped to stay on time. A duration of 300 gives 24 + 256 + 20.
    const WindowCase cases[] = {
        {"start inside a later packet", 1000, 0, -1,
         {{512, 0, 0, 0, eStatusStarted}, {768, 232, 24, 0, eStatusRunning}, {1024, 0, 256, 24, eStatusRunning}}},
        {"start inside this packet", 900, 0, -1, {{768, 132, 124, 0, eStatusRunning}}},
        {"late start skips what should have played", 500, 0, -1, {{768, 0, 256, 268, eStatusRunning}}},
        {"duration ends inside a packet", 1000, 0, 300,
         {{768, 232, 24, 0, eStatusRunning}, {1024, 0, 256, 24, eStatusRunning}, {1280, 0, 20, 280, eStatusOpened},
          {1536, 0, 0, 0, eStatusOpened}}},
        {"file-in time inside the first block", -1, 50, -1, {{0, 0, 256, 50, eStatusRunning}}},
        {"file-in time in the second block group", -1, 517, -1, {{0, 0, 256, 517, eStatusRunning}}},
        {"plays to the end of the data", -1, 20 * kP - 100, -1,
         {{0, 0, 100, 20 * kP - 100, eStatusRunning}, {256, 0, 0, 0, eStatusOpened}}},
    };
    Planes planes(kP);
    for (const auto& c : cases) {
        ASSERT_TRUE(m_in.OpenFile(path.c_str(), 32, 32)) << c.name;
        // A DSF block holds 4096 / 8 = 512 samples, so file-in 517 is the sixth sample of the
        // second block group.
        ASSERT_TRUE(m_in.Start(c.start, c.fileIn, c.duration));
        for (const auto& e : c.packets) {
            planes.ClearOut(0);
            ASSERT_TRUE(m_in.Process(e.pos, planes.in, planes.out)) << c.name;
            ExpectPacket(planes, e.lead, e.count, e.from, c.name);
            // A duration that runs out gives the opened status with its last samples, while the
            // end of the data gives it one packet later.
            EXPECT_EQ(m_in.GetStatusFileAccess(), e.status) << c.name << " at " << e.pos;
        }
        ASSERT_TRUE(m_in.CloseFile());
    }
}

TEST_F(CDSDFileInTest, StopSoonPlaysOneMorePacket)
{
    const std::string path = m_dir.File("stop.dsf");
    Record(path, 8, false);
    ASSERT_TRUE(m_in.OpenFile(path.c_str(), 512, 32));
    ASSERT_TRUE(m_in.Start(-1, 0, -1));
    Planes planes(kP);
    ASSERT_TRUE(m_in.Process(0, planes.in, planes.out));
    ASSERT_TRUE(m_in.StopSoon());
    // The packet after StopSoon is still played in full, and the status falls back to opened with
    // it.
    ASSERT_TRUE(m_in.Process(kP, planes.in, planes.out));
    ExpectPacket(planes, 0, kP, kP, "last packet");
    EXPECT_EQ(m_in.GetStatusFileAccess(), eStatusOpened);
    ASSERT_TRUE(m_in.Process(2 * kP, planes.in, planes.out));
    ExpectPacket(planes, 0, 0, 0, "after stopping");
    // A finished run starts again at a new file position.
    ASSERT_TRUE(m_in.Start(-1, 3 * kP, -1));
    // With a start of -1 the packet time does not matter: time 9 * kP plays file sample 3 * kP.
    ASSERT_TRUE(m_in.Process(9 * kP, planes.in, planes.out));
    ExpectPacket(planes, 0, kP, 3 * kP, "restart");
}

TEST_F(CDSDFileInTest, DsdiffBytesAreReversedAndSplitByChannel)
{
    // Bytes alternate by channel, so channel 0 gets the 0x80 bytes and channel 1 the 0x01 bytes.
    // Each is the other's bit reversal, so a missing reversal or swapped channels would show.
    Bytes data;
    for (int i = 0; i < 4; ++i) {
        data.push_back(0x80);
        data.push_back(0x01);
    }
    // 4096 bytes in all, exactly one packet for two channels.
    data.resize(2048 * 2, 0x96);
    const std::string path = m_dir.File("bits.dff");
    WriteFile(path, Dsdiff(Cat({Fver(), StandardProp(), Chunk("DSD ", data)})));
    ASSERT_TRUE(m_in.OpenFile(path.c_str(), 1, 1));
    EXPECT_EQ(m_in.GetDSDFileRead()->GetRingCapacity(), 2048);
    ASSERT_TRUE(m_in.Start(-1, 0, -1));
    Planes planes(kP);
    ASSERT_TRUE(m_in.Process(0, planes.in, planes.out));
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(planes.OutBytes(0)[j], 0x01);
        EXPECT_EQ(planes.OutBytes(1)[j], 0x80);
    }
    // 0x96 is 10010110, which reversed is 01101001, or 0x69.
    EXPECT_EQ(planes.OutBytes(0)[4], 0x69);
}

TEST_F(CDSDFileInTest, RefusedOpenLeavesTheUnitClosed)
{
    EXPECT_FALSE(m_in.OpenFile(m_dir.File("missing.dsf").c_str(), 512, 32));
    EXPECT_EQ(m_in.GetOpenError(), eDsdOpenCannotOpen);
    const std::string path = m_dir.File("dst.dff");
    // A well-formed file whose compression type is DST, so the refusal is due to the compression.
    WriteFile(path, Dsdiff(Cat({Fver(), Chunk("PROP", Cat({Id("SND "), FsChunk(), ChnlChunk(), CmprChunk("DST ")})),
                                Chunk("DST ", Bytes(64))})));
    EXPECT_FALSE(m_in.OpenFile(path.c_str(), 512, 32));
    EXPECT_EQ(m_in.GetOpenError(), eDsdOpenCompressed);
    EXPECT_EQ(m_in.GetStatusFileAccess(), eStatusClosed);
    EXPECT_FALSE(m_in.Start(-1, 0, -1));
    Planes planes(kP);
    planes.ClearOut(0);
    // A closed unit still accepts packets and fills them with idle.
    ASSERT_TRUE(m_in.Process(0, planes.in, planes.out));
    ExpectPacket(planes, 0, 0, 0, "closed");
}

TEST_F(CDSDFileInTest, UninitializeClosesAnOpenReaderWithItsThread)
{
    const std::string path = m_dir.File("open.dsf");
    Record(path, 4, false);
    ASSERT_TRUE(m_in.OpenFile(path.c_str(), 512, 32));
    ASSERT_TRUE(m_in.Start(-1, 0, -1));
    Planes planes(kP);
    ASSERT_TRUE(m_in.Process(0, planes.in, planes.out));
    // Called in the middle of a run, without Stop or CloseFile.
    EXPECT_TRUE(m_in.Uninitialize());
    EXPECT_EQ(m_in.GetStatusFileAccess(), eStatusClosed);
    ASSERT_TRUE(m_in.Initialize(kP, 44100.0f, true));
}

TEST_F(CDSDFileInTest, SixtyMinuteFileIsReadInConstantMemory)
{
    // 60 minutes of stereo DSD64 as a sparse file: only the header and the last block
    // group hold data, so nothing near 2.5 GB touches the disk.
    const int64_t perChannel = int64_t{60} * 60 * 2822400 / 8;
    // 1270080000 bytes per channel round up to 310079 groups; the last one holds just 512 real
    // bytes, or 64 samples.
    const int64_t groups = (perChannel + 4095) / 4096;
    const std::string path = m_dir.File("hour.dsf");
    DsfFields fields;
    fields.sampleCount = static_cast<uint64_t>(perChannel) * 8;
    // The chunk size counts its 12-byte header and whole groups of 2 * 4096 bytes, padding
    // included.
    fields.dataChunkSize = 12 + groups * 8192;
    WriteFile(path, MakeDsf(fields));
    // The last two block groups hold the pattern (zero after the last real byte).
    Bytes tail(2 * 8192, 0);
    for (int64_t g = 0; g < 2; ++g)
        for (int c = 0; c < 2; ++c)
            for (int64_t j = 0; j < 4096; ++j) {
                const int64_t byte = (groups - 2 + g) * 4096 + j;
                if (byte < perChannel)
                    tail[static_cast<size_t>(g * 8192 + c * 4096 + j)] = Pattern(c, byte);
            }
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The offset skips the 92 header bytes and all groups before the last two.
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), 92 + (groups - 2) * 8192), static_cast<ssize_t>(tail.size()));
    ::close(fd);

    const std::string small = m_dir.File("small.dsf");
    Record(small, 4, false);
    ASSERT_TRUE(m_in.OpenFile(small.c_str(), 512, 32));
    // Taken with the same block counts as the long file, so the two figures can be compared.
    const size_t smallBytes = m_in.GetDSDFileRead()->GetAllocatedBytes();
    ASSERT_TRUE(m_in.CloseFile());

    ASSERT_TRUE(m_in.OpenFile(path.c_str(), 512, 32));
    // Needs more than 32 bits, and the data size below is more than a signed 32-bit value holds.
    EXPECT_EQ(m_in.GetDSDHeader()->l64SampleCount, uint64_t{10160640000});
    EXPECT_EQ(m_in.GetDataSize(), 2 * perChannel);
    EXPECT_EQ(m_in.GetDSDFileRead()->GetAllocatedBytes(), smallBytes);
    const int64_t totalSamples = perChannel / 8;
    // 300 samples before the end is 236 in the last group but one and 64 in the last, so the first
    // packet crosses a group boundary and leaves 44 samples for the second.
    ASSERT_TRUE(m_in.Start(-1, totalSamples - 300, -1));
    Planes planes(kP);
    // Taken after opening, starting and building the planes, so setup is left out. The count
    // covers all threads, the read-ahead one too, and also the checks between the calls, which
    // therefore must not allocate when they pass.
    const size_t allocations = AllocationCount();
    ASSERT_TRUE(m_in.Process(0, planes.in, planes.out));
    ExpectPacket(planes, 0, kP, totalSamples - 300, "near the end");
    ASSERT_TRUE(m_in.Process(kP, planes.in, planes.out));
    ExpectPacket(planes, 0, 44, totalSamples - 44, "last samples");
    EXPECT_EQ(m_in.GetStatusFileAccess(), eStatusRunning);
    ASSERT_TRUE(m_in.Process(2 * kP, planes.in, planes.out));
    EXPECT_EQ(m_in.GetStatusFileAccess(), eStatusOpened);
    EXPECT_EQ(AllocationCount(), allocations) << "the packet path allocates nothing";
    EXPECT_EQ(m_in.GetDSDFileRead()->GetAllocatedBytes(), smallBytes);
}

} // namespace
