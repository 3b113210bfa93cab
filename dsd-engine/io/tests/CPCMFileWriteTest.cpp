/*
 * Checks the WAV files that CPCMFileWrite makes from float planes: sample conversion, header
 * sizes, batching of writes and recordings that start in the past. The tests mostly open a writer
 * in a temporary directory, write known frames, close it and read the file back. With the last
 * argument of Open true, the writer holds frames in memory and no file exists until Trigger.
 */
#include "dsd-engine/io/CPCMFileWrite.h"

#include "dsd-engine/io/tests/DsdTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace dsdtest;

namespace {

// Stereo frames whose left sample encodes the frame index (index / 100000) and whose
// right sample is its negative.
struct Frames {
    explicit Frames(long first, long count) : left(static_cast<size_t>(count)), right(static_cast<size_t>(count))
    {
        for (long i = 0; i < count; ++i) {
            left[static_cast<size_t>(i)] = static_cast<float>(first + i) / 100000.0f;
            right[static_cast<size_t>(i)] = -left[static_cast<size_t>(i)];
        }
        planes[0] = left.data();
        planes[1] = right.data();
    }
    std::vector<float> left, right;
    // Points into this object's own vectors, so a copied Frames would still refer to the samples
    // of its source.
    const float* planes[2] = {};
};

int16_t SampleAt(const Bytes& f, size_t frame, int channel)
{
    return static_cast<int16_t>(GetLe(f, 44 + frame * 4 + static_cast<size_t>(channel) * 2, 2));
}

// Same arithmetic as for left, then cut to 16 bits: index 4000 gives 0.04 * 32767 = 1310.68, so
// 1310.
int16_t Expected(long index) { return static_cast<int16_t>(static_cast<float>(index) / 100000.0f * 32767.0f); }

TEST(CPCMFileWrite, ConvertsWithTruncationAndSaturates)
{
    TempDir dir;
    const std::string path = dir.File("s.wav");
    const float values[] = {1.0f, 1.1f, -1.0f, -1.1f, 0.5f, -0.5f, 0.0f, 40.0f};
    // 0.5 * 32767 = 16383.5 is cut towards zero for both signs. -1.0 gives -32767, while -1.1
    // would give about -36043 and stops at -32768.
    const int16_t expected[] = {32767, 32767, -32767, -32768, 16383, -16383, 0, 32767};
    CPCMFileWrite w;
    ASSERT_TRUE(w.Open(path.c_str(), 1, false));
    const float* planes[1] = {values};
    w.Write(planes, 8);
    w.Close();
    const Bytes f = ReadFile(path);
    ASSERT_EQ(f.size(), 44u + 16);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(static_cast<int16_t>(GetLe(f, 44 + 2 * i, 2)), expected[i]) << i;
    EXPECT_EQ(GetLe(f, 22, 2), 1u);
    EXPECT_EQ(GetLe(f, 28, 4), 88200u); // bytes a second of mono 16-bit 44.1 kHz
    EXPECT_EQ(GetLe(f, 32, 2), 2u);
}

TEST(CPCMFileWrite, WritesWholeBlocksAtOnceAndTheRestAtClose)
{
    TempDir dir;
    const std::string path = dir.File("b.wav");
    CPCMFileWrite w;
    ASSERT_TRUE(w.Open(path.c_str(), 2, false));
    Frames frames(0, 3000);
    w.Write(frames.planes, 3000);
    // 3000 stereo frames are 12000 bytes: 8192 go out within Write, the other 3808 wait for Close.
    EXPECT_EQ(std::filesystem::file_size(path), 44u + 8192);
    w.Close();
    const Bytes f = ReadFile(path);
    ASSERT_EQ(f.size(), 44u + 12000);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 16), Cat({Id("RIFF"), Bytes{0x04, 0x2F, 0, 0}, Id("WAVE"), Id("fmt ")}));
    EXPECT_EQ(GetLe(f, 4, 4), 12036u);
    EXPECT_EQ(GetLe(f, 40, 4), 12000u);
    EXPECT_EQ(SampleAt(f, 2999, 0), Expected(2999));
    EXPECT_EQ(SampleAt(f, 2999, 1), static_cast<int16_t>(-Expected(2999)));
    EXPECT_FALSE(w.WriteFailed());
}

TEST(CPCMFileWrite, PreRecordTriggerStartsInThePast)
{
    struct Case {
        long offset;
        bool ok;
        long firstFrame; // -1: file holds only what follows the trigger
        long held;
    };
    // 5000 frames are held before the trigger. -1000 starts the file at frame 4000; -9000 reaches
    // back further than what was captured and starts at frame 0; 1 lies in the future and is
    // refused.
    const Case cases[] = {{-1000, true, 4000, 1000}, {0, true, -1, 0}, {1, false, 0, 0}, {-9000, true, 0, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        TempDir dir;
        const std::string path = dir.File("p.wav");
        CPCMFileWrite w;
        ASSERT_TRUE(w.Open(path.c_str(), 2, true));
        Frames before(0, 5000);
        w.Write(before.planes, 5000);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(w.Trigger(c.offset), c.ok);
        Frames after(5000, 100);
        w.Write(after.planes, 100);
        w.Close();
        if (!c.ok) {
            EXPECT_FALSE(std::filesystem::exists(path)); // armed, never triggered
            continue;
        }
        const Bytes f = ReadFile(path);
        ASSERT_EQ(f.size(), 44u + static_cast<size_t>(c.held + 100) * 4);
        EXPECT_EQ(SampleAt(f, 0, 0), Expected(c.firstFrame < 0 ? 5000 : c.firstFrame));
        // Frame 5000 must follow the held ones without a gap or a repeat.
        EXPECT_EQ(SampleAt(f, static_cast<size_t>(c.held), 0), Expected(5000));
    }
}

TEST(CPCMFileWrite, RefusesAFileThatCannotBeCreated)
{
    TempDir dir;
    CPCMFileWrite w;
    EXPECT_FALSE(w.Open(dir.File("no/such/dir.wav").c_str(), 2, false));
    EXPECT_FALSE(w.IsOpen());
    // Open succeeds here, since an armed writer creates its file only at the trigger; that is
    // where the bad path shows.
    ASSERT_TRUE(w.Open(dir.File("no/such/dir.wav").c_str(), 2, true));
    EXPECT_FALSE(w.Trigger(-10));
}

} // namespace
