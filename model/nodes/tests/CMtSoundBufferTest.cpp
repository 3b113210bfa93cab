/*
 * Drives a single sound node through its block ring in both directions, using CMtSoundSegment as
 * the concrete node. For playback, PlaySegment prepares a segment, BeginProcess starts it and
 * Drain calls Process until it fails at the end of the region. For recording, WriteBuffered takes
 * chunks, and EndProcess must run before the recorded data is complete. Small blocks and odd
 * request sizes make reads and writes cross block edges.
 */
#include "model/nodes/CMtSoundSegment.h"
#include "model/nodes/tests/FakeSoundSource.h"

#include <gtest/gtest.h>

namespace {

// Returns a configured segment that is not yet running; the caller must call BeginProcess. The
// media range is as long as the time range, and the join ramp is off so that samples can be
// compared exactly.
std::unique_ptr<CMtSoundSegment> PlaySegment(std::shared_ptr<FakeSoundData> data, double start, double end,
                                             double mediaStart, uint32_t blockFrames, int blocks = 4)
{
    auto segment = std::make_unique<CMtSoundSegment>();
    EXPECT_EQ(segment->Initialize(2, blocks, blockFrames), S_OK);
    EXPECT_EQ(segment->SetSoundSource(std::make_unique<FakeSoundSource>(std::move(data))), S_OK);
    segment->SetStart(start);
    segment->SetEnd(end);
    segment->SetMediaStart(mediaStart);
    segment->SetMediaEnd(mediaStart + end - start);
    EXPECT_EQ(segment->SetJoinRamp(0), S_OK);
    return segment;
}

// Reads until the end of the data; returns every frame of channel 0 and the last done.
std::vector<float> Drain(CMtSoundBuffer& node, uint32_t request, uint32_t* lastDone)
{
    CMtSampleData out(2, request);
    std::vector<float> got;
    for (int guard = 0; guard < 10000; ++guard) {
        uint32_t done = 0;
        const HRESULT hr = node.Process(&out, request, &done);
        // Kept before the result is checked, since the failing call may still carry the last
        // frames. After the loop lastDone holds the count of that call.
        got.insert(got.end(), out.GetChannel(0), out.GetChannel(0) + done);
        *lastDone = done;
        if (FAILED(hr))
            break;
    }
    return got;
}

TEST(CMtSoundBuffer, PlayDeliversTheRegionContiguouslyAndEndsExactly)
{
    // A region and the two sizes that decide how its frames are cut up. Region 0 to 700 in blocks
    // of 64 fills ten blocks and 60 frames of an eleventh.
    struct Case {
        double start, end, mediaStart;
        uint32_t blockFrames, request;
    };
    const Case cases[] = {
        {0, 700, 100, 64, 100},   // requests span two blocks, end mid-block
        {10, 266, 0, 32, 200},    // a request spans more than three blocks
        {0, 256, 0, 64, 64},      // region ends exactly on a block edge
        {5, 6, 3, 16, 7},         // a single frame
    };
    auto data = RampData(2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        auto segment = PlaySegment(data, c.start, c.end, c.mediaStart, c.blockFrames);
        ASSERT_EQ(segment->BeginProcess(), S_OK);
        uint32_t lastDone = 0;
        const std::vector<float> got = Drain(*segment, c.request, &lastDone);
        // The end is exclusive, so region 10 to 266 gives 256 frames. The exact size catches a
        // block delivered twice as well as one that was lost.
        const auto expected = static_cast<size_t>(c.end - c.start);
        ASSERT_EQ(got.size(), expected);
        for (size_t i = 0; i < expected; ++i)
            ASSERT_EQ(got[i], data->channels[0][static_cast<size_t>(c.mediaStart) + i]) << i;
        // Looked at before EndProcess, or it would not show that the thread stopped without being
        // told to.
        EXPECT_EQ(segment->GetThreadState(), 0); // the play thread ended by itself
        EXPECT_TRUE(segment->IsExhausted());
        EXPECT_EQ(segment->EndProcess(), S_OK);
    }
}

TEST(CMtSoundBuffer, BeginProcessOnARunningNodeRestartsFromAnEmptyRing)
{
    auto data = RampData(1000);
    auto segment = PlaySegment(data, 0, 500, 0, 32);
    ASSERT_EQ(segment->BeginProcess(), S_OK);
    CMtSampleData out(2, 40);
    uint32_t done = 0;
    // Reads one block of 32 frames and 8 frames of the next, so the restart finds a ring with a
    // half-read block in it.
    ASSERT_EQ(segment->Process(&out, 40, &done), S_OK);
    // Position and restart belong together: the source goes back to frame 0 and BeginProcess, here
    // without EndProcess before it, must drop what was buffered. Any leftover would make the total
    // more than 500 or change the first sample.
    segment->SetPosition(0);
    ASSERT_EQ(segment->BeginProcess(), S_OK);
    uint32_t lastDone = 0;
    const std::vector<float> got = Drain(*segment, 50, &lastDone);
    ASSERT_EQ(got.size(), 500u);
    EXPECT_EQ(got.front(), data->channels[0][0]);
}

TEST(CMtSoundBuffer, RecordingKeepsEverySampleInOrderIncludingThePartialLastBlock)
{
    // Compared with blocks of 32 frames these are tiny, uneven, equal and oversized chunks; 333 is
    // more than the whole ring of 3 x 32 = 96 frames.
    for (uint32_t chunk : {1u, 50u, 32u, 333u}) {
        SCOPED_TRACE(chunk);
        auto recorded = std::make_shared<FakeSoundData>();
        recorded->channels.resize(2);
        CMtSoundSegment segment;
        segment.SetRecordMode(true);
        ASSERT_EQ(segment.Initialize(2, 3, 32), S_OK);
        ASSERT_EQ(segment.SetSoundSource(std::make_unique<FakeSoundSource>(recorded)), S_OK);
        segment.SetStart(100);
        ASSERT_EQ(segment.BeginProcess(), S_OK);
        auto input = RampData(1001);
        CMtSampleData in(2, chunk);
        for (size_t at = 0; at < 1001; at += chunk) {
            // Shortens the last chunk: with 50 frames per chunk, 20 chunks make 1000 and the last
            // one has a single frame.
            const auto n = static_cast<uint32_t>(std::min<size_t>(chunk, 1001 - at));
            for (int c = 0; c < 2; ++c)
                std::copy_n(input->channels[static_cast<size_t>(c)].begin() + static_cast<std::ptrdiff_t>(at), n,
                            in.GetChannel(c));
            uint32_t done = 0;
            ASSERT_EQ(segment.WriteBuffered(&in, n, &done), S_OK);
            ASSERT_EQ(done, n);
        }
        // 1001 frames are 31 blocks and 9 frames, so the last block is never full. Comparing
        // before this call could miss those frames.
        ASSERT_EQ(segment.EndProcess(), S_OK);
        EXPECT_EQ(recorded->channels, input->channels);
        // The start of 100 plus 1001 recorded frames, while the media range counts from 0.
        EXPECT_EQ(segment.GetEnd(), 1101); // fitted to the recorded length
        EXPECT_EQ(segment.GetMediaEnd(), 1001);
    }
}

TEST(CMtSoundBuffer, AWriteFailureReachesTheProducerAndEndProcess)
{
    auto recorded = std::make_shared<FakeSoundData>();
    recorded->channels.resize(2);
    // Not a multiple of the block size: three blocks make 192 frames, and the fourth would pass
    // 200.
    recorded->failWritesAfter = 200;
    CMtSoundSegment segment;
    segment.SetRecordMode(true);
    ASSERT_EQ(segment.Initialize(2, 2, 64), S_OK);
    ASSERT_EQ(segment.SetSoundSource(std::make_unique<FakeSoundSource>(recorded)), S_OK);
    ASSERT_EQ(segment.BeginProcess(), S_OK);
    CMtSampleData in(2, 64);
    HRESULT hr = S_OK;
    int writes = 0;
    // Writes go through the ring, so the failure may surface some calls after the block that
    // caused it. The bound keeps an unreported failure from looping forever.
    for (; writes < 1000 && SUCCEEDED(hr); ++writes) {
        uint32_t done = 0;
        hr = segment.WriteBuffered(&in, 64, &done);
    }
    EXPECT_TRUE(FAILED(hr)) << "the producer never learned of the full disk";
    EXPECT_LT(writes, 1000);
    // The failure must still be reported at the end, even though a WriteBuffered call has already
    // returned it.
    EXPECT_TRUE(FAILED(segment.EndProcess()));
    EXPECT_LE(recorded->Frames(), 200u);
}

} // namespace
