/*
 * Plays and edits a whole CMtManager song built from segments over in-memory sound data. The
 * fixture puts segments on edit tracks, PlayAll runs the song from BeginSongProcess through
 * ProcessSong to EndSongProcess, and ReferenceMix computes the same frames on its own for
 * comparison. The editing tests leave playback alone and check the times of output tracks and of
 * the elements under them. The song owns its elements, so the tests keep only raw pointers to
 * them, and those are good only while the song holds the element. Times are counted in frames.
 */
#include "model/nodes/CMtManager.h"
#include "model/nodes/tests/FakeSoundSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// One element as a table row, read by both AddSegmentTo and ReferenceMix, so the song and the
// expected mix come from the same numbers. The mix treats end as exclusive: an element from 0 to
// 2000 sounds in frames 0 to 1999.
struct ElementSetup {
    int track;
    double start, end, mediaStart;
    double gain;
    int mute;
    double fadeIn, fadeOut;
    // Used for the fade-in and the fade-out alike, and ignored when both fade lengths are 0.
    int curve;
};

class CMtSongFixture : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a song that was
    // not created.
    void SetUp() override { ASSERT_EQ(manager.Create(2, 4, 256, 0, 0), S_OK); }

    CMtSoundSegment* AddSegment(const ElementSetup& e) { return AddSegmentTo(manager, e); }
    // Builds a segment completely before handing it to the song, and returns a raw pointer for
    // later checks. The checks are EXPECT_ and not ASSERT_ because the ASSERT_ macros need a
    // function that returns void.
    CMtSoundSegment* AddSegmentTo(CMtManager& song, const ElementSetup& e)
    {
        // Fills up the tracks as far as the wanted index: asking for track 1 in an empty song adds
        // tracks 0 and 1. Existing tracks are left as they are.
        while (song.GetEditTrackCount() <= e.track) {
            int index = -1;
            EXPECT_EQ(song.AddEditTrack(&index, 2, 0, 0), S_OK);
        }
        auto segment = song.CreateSoundSegment();
        EXPECT_EQ(segment->SetSoundSource(std::make_unique<FakeSoundSource>(data)), S_OK);
        segment->SetStart(e.start);
        segment->SetEnd(e.end);
        segment->SetMediaStart(e.mediaStart);
        // The media range gets the length of the time range, so one song frame uses one media
        // frame: 500 to 2500 from media frame 4000 ends at media frame 6000.
        segment->SetMediaEnd(e.mediaStart + e.end - e.start);
        segment->SetGain(e.gain);
        segment->SetMute(e.mute);
        // ReferenceMix knows nothing of a join ramp, so it is turned off to make the samples at
        // the element's edges comparable.
        EXPECT_EQ(segment->SetJoinRamp(0), S_OK);
        // The same condition as in ReferenceMix; change both together, or one side applies an
        // envelope and the other does not.
        if (e.fadeIn > 0 || e.fadeOut > 0) {
            EXPECT_EQ(segment->SetFadeIn(e.fadeIn), S_OK);
            EXPECT_EQ(segment->SetFadeOut(e.fadeOut), S_OK);
            EXPECT_EQ(segment->SetFadeInCurve(e.curve), S_OK);
            EXPECT_EQ(segment->SetFadeOutCurve(e.curve), S_OK);
        }
        // Taken before the move, since ownership then goes to the song and the local pointer can
        // no longer be relied on.
        CMtSoundSegment* raw = segment.get();
        EXPECT_EQ(song.AddElement(e.track, std::move(segment)), S_OK);
        // Elements may be added in any order of start time, so the track is sorted and its range
        // refreshed after each one, before anything plays.
        song.GetEditTrack(e.track)->SortElements();
        song.GetEditTrack(e.track)->UpdateRange();
        return raw;
    }

    // Plays from the current song position until ProcessSong fails, which is how the end of the
    // song shows. Only one channel is returned, so a caller wanting both must seek back and play
    // again.
    std::vector<float> PlayAll(int channel, uint32_t request = 300)
    {
        EXPECT_EQ(manager.BeginSongProcess(), S_OK);
        CMtSampleData out(2, request);
        std::vector<float> got;
        // Bounds the loop so that a song that never ends fails a size check instead of hanging:
        // 1000 requests of 300 frames stop at 300000 frames.
        for (int guard = 0; guard < 1000; ++guard) {
            uint32_t done = 0;
            const HRESULT hr = manager.ProcessSong(&out, request, &done);
            // Appended before the result is looked at, because the call that reports the end may
            // still deliver frames. Only done frames count; the rest of the block is not part of
            // the song.
            got.insert(got.end(), out.GetChannel(channel), out.GetChannel(channel) + done);
            if (FAILED(hr))
                break;
        }
        EXPECT_EQ(manager.EndSongProcess(), S_OK);
        return got;
    }

    // Shared by the segments and read directly by ReferenceMix, so both sides see the same
    // samples. Tests must not change it while a song plays.
    std::shared_ptr<FakeSoundData> data = RampData(8000, 1000, 1e-4f);
    CMtManager manager;
};

// The mix as the model defines it, computed the plain way, frame by frame.
std::vector<float> ReferenceMix(const std::vector<ElementSetup>& elements, const FakeSoundData& data,
                                const std::vector<double>& trackGains, double master, size_t frames, int channel)
{
    std::vector<float> result(frames);
    // The share of the old volume kept per frame. At a rate of 1000 it is exp(-0.01), about 0.99,
    // so each frame closes about one hundredth of the gap to the master gain.
    const double k = std::exp(-10.0 / data.rate);
    double v = 0.0;
    for (size_t t = 0; t < frames; ++t) {
        // Float sums, added element by element and then track by track. Float addition depends on
        // order, and ASSERT_FLOAT_EQ allows only 4 units in the last place, so regrouping these
        // steps can break the comparison.
        float song = 0.0f;
        for (size_t track = 0; track < trackGains.size(); ++track) {
            float sum = 0.0f;
            for (const ElementSetup& e : elements) {
                // The range is half open, so elements that touch do not double up: at frame 2000
                // an element ending there is already out and one starting there is in.
                if (e.track != static_cast<int>(track) || t < e.start || t >= e.end)
                    continue;
                // Position inside the element. For an element at 2000 with media start 2100, song
                // frame 2010 gives x = 10 and reads media frame 2110.
                const double x = t - e.start;
                float s = data.channels[static_cast<size_t>(channel)][static_cast<size_t>(e.mediaStart + x)];
                if (e.fadeIn > 0 || e.fadeOut > 0) {
                    // The envelope works in element time, so it gets the length of the element and
                    // x, not the song frame.
                    CMtEnvelope env(e.end - e.start);
                    env.fadeIn = e.fadeIn;
                    env.fadeOut = e.fadeOut;
                    env.fadeInCurve = env.fadeOutCurve = e.curve;
                    const double g = env.GetGain(x);
                    if (g != 1.0)
                        s *= static_cast<float>(g);
                }
                if (e.gain < 1.0)
                    s = std::clamp(s * static_cast<float>(e.gain), -1.0f, 1.0f);
                if (e.mute != 0)
                    s = std::clamp(s * 0.0f, -1.0f, 1.0f);
                sum += 1.0f * s;
            }
            // The track gain applies to the finished sum of the track's elements. Neither sum is
            // clamped here; overlapping elements may pass 1.0 until the final clamp.
            song += static_cast<float>(trackGains[track]) * sum;
        }
        // The volume starts at 0 and is moved before it is used, so frame 0 already sounds a
        // little. With k = 0.99 and master 0.5 the first values are 0.005 and 0.00995.
        v = (1.0 - k) * master + k * v;
        // Turns a vanishing volume into an exact zero, so the tail of a glide to silence becomes
        // true silence.
        if (v < 2e-13)
            v = 0.0;
        result[t] = std::clamp(static_cast<float>(song * v), -1.0f, 1.0f);
    }
    return result;
}

TEST_F(CMtSongFixture, MixMatchesAPlainReferenceForGainsMutesFadesAndMasterSmoothing)
{
    const std::vector<ElementSetup> elements = {
        {0, 0, 2000, 100, 1.0, 0, 300, 500, 1},
        {0, 2000, 3500, 2100, 0.5, 0, 0, 0, 0},
        {0, 3000, 3300, 10, 1.0, 0, 100, 100, 2}, // overlaps the previous element: summed
        {1, 500, 2500, 4000, 0.25, 0, 0, 0, 0},
        {1, 2600, 3000, 0, 1.0, 1, 0, 0, 0}, // muted
    };
    for (const ElementSetup& e : elements)
        AddSegment(e);
    // Possible only now, since adding the elements of track 1 created the track. The 0.8 returns
    // as the second entry of the track gains given to ReferenceMix.
    manager.GetEditTrack(1)->SetGain(0.8);
    ASSERT_EQ(manager.SetSongOutputGain(0.5f), S_OK);
    for (int channel : {0, 1}) {
        const std::vector<float> got = PlayAll(channel);
        // The last element ends at 3500, but the song may deliver silence after it, so this is a
        // lower bound and the reference is computed for as many frames as came out.
        ASSERT_GE(got.size(), 3500u);
        const std::vector<float> expected = ReferenceMix(elements, *data, {1.0, 0.8}, 0.5, got.size(), channel);
        for (size_t t = 0; t < got.size(); ++t)
            ASSERT_FLOAT_EQ(got[t], expected[t]) << "frame " << t << " channel " << channel;
        // The first pass left the song at its end; without going back, the pass for channel 1
        // would have nothing to compare.
        ASSERT_EQ(manager.SeekSong(0), S_OK);
        ASSERT_EQ(manager.SetSongOutputGain(0.5f), S_OK); // restart the glide from silence
    }
}

TEST_F(CMtSongFixture, ATrackTheBusCannotRouteAddsNothing)
{
    const ElementSetup stereo = {0, 0, 1500, 100, 1.0, 0, 0, 0, 0};
    AddSegment(stereo);
    // A 4-channel track has no route into a stereo song: it must not repeat the bus
    // output of the track before it.
    int index = -1;
    ASSERT_EQ(manager.AddEditTrack(&index, 4, 0, 0), S_OK);
    auto segment = manager.CreateSoundSegment();
    ASSERT_EQ(segment->SetSoundSource(std::make_unique<FakeSoundSource>(data)), S_OK);
    segment->SetEnd(1500);
    segment->SetMediaEnd(1500);
    ASSERT_EQ(segment->SetJoinRamp(0), S_OK);
    ASSERT_EQ(manager.AddElement(index, std::move(segment)), S_OK);
    manager.GetEditTrack(index)->UpdateRange();
    ASSERT_EQ(manager.SetSongOutputGain(1.0f), S_OK);
    const std::vector<float> got = PlayAll(0);
    ASSERT_GE(got.size(), 1500u);
    // Lists only the stereo element although both tracks hold sound over the same frames, so
    // anything the second track adds shows up as a difference.
    const std::vector<float> expected = ReferenceMix({stereo}, *data, {1.0}, 1.0, got.size(), 0);
    for (size_t t = 0; t < got.size(); ++t)
        ASSERT_FLOAT_EQ(got[t], expected[t]) << "frame " << t;
}

TEST_F(CMtSongFixture, EmptySongEndsAtOnceAndEndLimitCutsExactly)
{
    {
        const std::vector<float> got = PlayAll(0, 100);
        EXPECT_EQ(got.size(), 100u); // one silent request, then the end
    }
    AddSegment({0, 0, 3000, 0, 1.0, 0, 0, 0, 0});
    // The limit lies inside the element, which lasts to 3000. Requests of 100 frames do not divide
    // 1234, so the last one must be cut to 34 frames. Seeking past the limit is refused.
    ASSERT_EQ(manager.SetSongEndLimit(1234), S_OK);
    EXPECT_EQ(manager.SeekSong(1235), E_INVALIDARG);
    ASSERT_EQ(manager.SeekSong(0), S_OK);
    const std::vector<float> got = PlayAll(0, 100);
    EXPECT_EQ(got.size(), 1234u);
    EXPECT_EQ(manager.GetSongPosition(), 1234);
}

TEST_F(CMtSongFixture, SeekInsidePlayingElementsDeliversTheNewPosition)
{
    AddSegment({0, 0, 7900, 0, 1.0, 0, 0, 0, 0});
    ASSERT_EQ(manager.SetSongOutputGain(1.0f), S_OK);
    ASSERT_EQ(manager.BeginSongProcess(), S_OK);
    CMtSampleData out(2, 256);
    uint32_t done = 0;
    // The volume glides as in ReferenceMix. At a rate of 1000, 2560 frames leave about exp(-25.6)
    // of the gap, far below the tolerance of 1e-4 used below.
    for (int i = 0; i < 10; ++i) // let the master volume settle
        ASSERT_EQ(manager.ProcessSong(&out, 256, &done), S_OK);
    ASSERT_EQ(manager.SeekSong(4000), S_OK);
    // The song's own ring still holds blocks mixed before the seek; after them the mix
    // continues from frame 4000 of the element.
    bool found = false;
    for (int i = 0; i < 12 && !found; ++i) {
        ASSERT_EQ(manager.ProcessSong(&out, 256, &done), S_OK);
        const float expected = data->channels[0][4000];
        // Two neighbouring frames must match, so that a single sample that happens to be close
        // does not count. Writing f + 1 < done keeps the unsigned arithmetic right when done is 0.
        for (uint32_t f = 0; f + 1 < done && !found; ++f)
            found = std::fabs(out.GetChannel(0)[f] - expected) < 1e-4f * expected &&
                    std::fabs(out.GetChannel(0)[f + 1] - data->channels[0][4001]) < 1e-4f * expected;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(manager.EndSongProcess(), S_OK);
}

// No samples are compared, since the two threads interleave differently on each run. What counts
// is that both loops finish and that EndSongProcess still succeeds.
TEST_F(CMtSongFixture, PlayAndSeekFromAnotherThreadStayConsistent)
{
    AddSegment({0, 0, 4000, 0, 1.0, 0, 0, 0, 0});
    AddSegment({1, 1000, 7000, 500, 0.5, 0, 10, 10, 0});
    ASSERT_EQ(manager.BeginSongProcess(), S_OK);
    std::atomic<bool> stop{false};
    std::thread seeker([&] {
        for (int i = 0; i < 2000 && !stop; ++i)
            (void)manager.SeekSong((i * 3571) % 6000);
        stop = true;
    });
    CMtSampleData out(2, 64);
    int reads = 0;
    // Goes on until the seeker is done and at least 100 reads were made, so a fast seeker cannot
    // leave playback almost untried. The cap below ends the loop if the seeker is very slow.
    while (!stop || reads < 100) {
        uint32_t done = 0;
        // A failure here usually means the end of the song, so playback starts again from 0 to
        // keep both threads busy.
        if (FAILED(manager.ProcessSong(&out, 64, &done)))
            (void)manager.SeekSong(0);
        ++reads;
        if (reads > 200000)
            break;
    }
    // Needed on both ways out of the loop: the lambda refers to locals of this function, and
    // destroying a thread that was not joined ends the program.
    seeker.join();
    EXPECT_EQ(manager.EndSongProcess(), S_OK);
}

struct OutputCase {
    const char* what;
    double time;
    HRESULT expected;
};

TEST_F(CMtSongFixture, OutputTrackDivideAndJoinRules)
{
    ASSERT_EQ(manager.AppendOutputTrack(9999, 2), S_OK);
    EXPECT_EQ(manager.GetSong()->GetOutputTrack(0)->start, 0);
    // The order matters, as all three work on the same song: the refused divide must leave the
    // track whole for the second, which then splits it.
    const OutputCase divides[] = {
        {"999 frames after the start", 999, E_FAIL},
        {"1000 frames after the start", 1000, S_OK},
        {"outside every track", 20000, E_INVALIDARG},
    };
    for (const OutputCase& c : divides) {
        int index = -1;
        EXPECT_EQ(manager.DivideOutputTrack(c.time, &index), c.expected) << c.what;
    }
    ASSERT_EQ(manager.GetOutputTrackCount(), 2);
    // Output tracks include their end frame, and the dividing frame stays in the first part: 0 to
    // 1000 and 1001 to 9999.
    EXPECT_EQ(manager.GetSong()->GetOutputTrack(1)->start, 1001);
    EXPECT_EQ(manager.JoinOutputTrack(5000), E_INVALIDARG); // the last track
    ASSERT_EQ(manager.AppendOutputTrack(12000, 2), S_OK);
    // The third track followed directly at 10000; starting at 10005 it no longer touches the
    // second, and tracks with a gap between them do not join.
    manager.GetSong()->GetOutputTrack(2)->start += 5; // leave a gap
    EXPECT_EQ(manager.JoinOutputTrack(5000), E_FAIL);
    // The time picks the track to join with its successor. Frame 10 lies in the first track, so
    // the result runs from 0 to 9999 again.
    EXPECT_EQ(manager.JoinOutputTrack(10), S_OK);
    EXPECT_EQ(manager.GetSong()->GetOutputTrack(0)->end, 9999);
}

TEST_F(CMtSongFixture, MovingOutputTracksKeepsLengthsAndCarriesTheirElements)
{
    const double ends[] = {999, 2999, 3999, 6999, 7999};
    for (double end : ends)
        ASSERT_EQ(manager.AppendOutputTrack(end, 2), S_OK);
    // One element under each track.
    std::vector<CMtSoundSegment*> under;
    double start = 0;
    for (double end : ends) {
        under.push_back(AddSegment({0, start, end, 0, 1.0, 0, 0, 0, 0}));
        // Ends are inclusive, so the next track begins one frame later. The tracks are 1000, 2000,
        // 1000, 3000 and 1000 frames long.
        start = end + 1;
    }
    // 500 frames into the element that starts at 3000, so it must still be 500 frames in after the
    // move.
    ASSERT_EQ(under[2]->AddTrackBoundary(3500), S_OK);
    const int moved[] = {3};
    ASSERT_EQ(manager.MoveOutputTracks(moved, 1, 0), S_OK); // track 3 of 5 before track 1
    // The old order becomes 3, 0, 1, 2, 4, so the starts are 0, 3000, 4000, 6000 and 7000. The
    // last track keeps its place because the lengths before it add up to the same total.
    const double lengths[] = {3000, 1000, 2000, 1000, 1000};
    double expectStart = 0;
    for (int i = 0; i < 5; ++i) {
        const CMtOutputTrack* t = manager.GetSong()->GetOutputTrack(i);
        EXPECT_EQ(t->start, expectStart);
        EXPECT_EQ(t->end - t->start + 1, lengths[i]);
        expectStart = t->end + 1;
    }
    EXPECT_EQ(under[3]->GetStart(), 0);
    EXPECT_EQ(under[0]->GetStart(), 3000);
    EXPECT_EQ(under[2]->GetStart(), 6000);
    EXPECT_EQ(under[2]->GetTrackBoundary(0), 6500); // boundaries move with their element
    EXPECT_EQ(under[4]->GetStart(), 7000);
    const int bad[] = {7};
    EXPECT_EQ(manager.MoveOutputTracks(bad, 1, 0), E_INVALIDARG);
}

// Blocks moved before a place: the place is counted in the old order, as the play list
// and the time line count it, whatever the block's size.
TEST_F(CMtSongFixture, AMovedBlockLandsBeforeTheTrackThatWasAtThePlace)
{
    struct Case {
        const char* name;
        std::vector<int> moved;
        // Counts from 0 to the number of tracks; 5 means after the last of five. With tracks 0, 1
        // and 2 moved to place 4, the block goes before old track 4, giving 3, 0, 1, 2, 4.
        int place;
        std::vector<int> order; // old indices, in the new order
    };
    const Case cases[] = {
        {"one later track to the top", {3}, 0, {3, 0, 1, 2, 4}},
        {"three before the last", {0, 1, 2}, 4, {3, 0, 1, 2, 4}},
        {"three to the end", {0, 1, 2}, 5, {3, 4, 0, 1, 2}},
        {"two before the last", {1, 2}, 4, {0, 3, 1, 2, 4}},
        {"two apart before the last", {0, 2}, 4, {1, 3, 0, 2, 4}},
        {"the last two to the top", {3, 4}, 0, {3, 4, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        // A new song per case, because a move changes the layout the next case would start from.
        CMtManager song;
        ASSERT_EQ(song.Create(2, 4, 256, 0, 0), S_OK);
        // Track i is (i + 1) x 1000 frames long, with one element under it.
        std::vector<CMtSoundSegment*> under;
        double start = 0;
        for (int i = 0; i < 5; ++i) {
            // The lengths all differ, so a track's length tells which old track it was. Track 2,
            // for example, runs from 3000 to 5999.
            const double end = start + (i + 1) * 1000 - 1;
            ASSERT_EQ(song.AppendOutputTrack(end, 2), S_OK);
            under.push_back(AddSegmentTo(song, {i, start, end, 0, 1.0, 0, 0, 0, 0}));
            start = end + 1;
        }
        ASSERT_EQ(song.MoveOutputTracks(c.moved.data(), static_cast<int>(c.moved.size()), c.place), S_OK) << c.name;
        double expectStart = 0;
        for (int i = 0; i < 5; ++i) {
            const CMtOutputTrack* t = song.GetSong()->GetOutputTrack(i);
            const int old = c.order[static_cast<size_t>(i)];
            EXPECT_EQ(t->end - t->start + 1, (old + 1) * 1000) << c.name << ", place " << i;
            EXPECT_EQ(t->start, expectStart) << c.name << ", place " << i;
            // Looks the element up by its old index, so it must have travelled with its track. For
            // the order 0, 3, 1, 2, 4 the starts are 0, 1000, 5000, 7000 and 10000.
            EXPECT_EQ(under[static_cast<size_t>(old)]->GetStart(), expectStart) << c.name << ": the element under it";
            expectStart = t->end + 1;
        }
    }
}

TEST_F(CMtSongFixture, BoundariesRetimeExistingOutputTracksAndMementoRestoresThem)
{
    CMtSoundSegment* segment = AddSegment({0, 0, 9999, 0, 1.0, 0, 0, 0, 0});
    for (double t : {2000.0, 5000.0, 8000.0})
        ASSERT_EQ(segment->AddTrackBoundary(t), S_OK);
    ASSERT_EQ(manager.AppendOutputTrack(9999, 2), S_OK);
    int index = -1;
    ASSERT_EQ(manager.DivideOutputTrack(4000, &index), S_OK); // two tracks for four pieces
    const std::unique_ptr<CMtMementoSong> before = manager.CreateSongMemento();
    // Retimes the tracks that exist and adds none: the pieces ending at 2000 and 5000 go to the
    // two tracks, and the remaining pieces get no track.
    ASSERT_EQ(manager.MakeOutputTracksFromBoundaries(0, 10, 20), S_OK);
    ASSERT_EQ(manager.GetOutputTrackCount(), 2);
    EXPECT_EQ(manager.GetSong()->GetOutputTrack(0)->end, 2000);
    EXPECT_EQ(manager.GetSong()->GetOutputTrack(1)->start, 2001);
    EXPECT_EQ(manager.GetSong()->GetOutputTrack(1)->end, 5000);
    // Restoring twice shows that a memento is not used up or changed by SetSongMemento.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(manager.SetSongMemento(*before), S_OK);
        ASSERT_EQ(manager.GetOutputTrackCount(), 2);
        EXPECT_EQ(manager.GetSong()->GetOutputTrack(0)->end, 4000);
        EXPECT_EQ(manager.GetSong()->GetOutputTrack(1)->start, 4001);
    }
    EXPECT_EQ(manager.MakeOutputTracksFromBoundaries(3, 10, 20), E_INVALIDARG);
}

TEST_F(CMtSongFixture, DeletingAnOutputRangeTakesItsElementsAndPullsLaterTracksIn)
{
    for (double end : {999.0, 1999.0, 2999.0})
        ASSERT_EQ(manager.AppendOutputTrack(end, 2), S_OK);
    AddSegment({0, 0, 999, 0, 1.0, 0, 0, 0, 0});
    AddSegment({0, 1000, 1999, 0, 1.0, 0, 0, 0, 0});
    // The range is inclusive and covers the second track exactly. The third track, 2000 to 2999,
    // closes the gap and keeps its length, and the element under the deleted track goes too.
    ASSERT_EQ(manager.DeleteOutputRange(1000, 1999, true), S_OK);
    ASSERT_EQ(manager.GetOutputTrackCount(), 2);
    EXPECT_EQ(manager.GetSong()->GetOutputTrack(1)->start, 1000);
    EXPECT_EQ(manager.GetSong()->GetOutputTrack(1)->end, 1999);
    EXPECT_EQ(manager.GetElementCount(0), 1);
}

TEST_F(CMtSongFixture, CreateSegmentWithAMissingTrackLeavesNoRecordingSegment)
{
    auto recorded = std::make_shared<FakeSoundData>();
    recorded->channels.resize(2);
    CMtSoundSegment* segment = nullptr;
    // The song has no edit track 5. The refused call must not leave its segment behind as the
    // current one, so this is checked before any call succeeds.
    EXPECT_EQ(manager.CreateSegment(5, std::make_unique<FakeSoundSource>(recorded), &segment), E_INVALIDARG);
    EXPECT_EQ(manager.GetCurrentSegment(), nullptr);
    EXPECT_EQ(manager.CreateSegment(-1, nullptr, &segment), E_INVALIDARG);
    // With -1 and a source the call succeeds even though the song has no edit track, and the new
    // segment becomes the current one in record mode.
    ASSERT_EQ(manager.CreateSegment(-1, std::make_unique<FakeSoundSource>(recorded), &segment), S_OK);
    EXPECT_EQ(manager.GetCurrentSegment(), segment);
    EXPECT_TRUE(segment->GetRecordMode());
}

} // namespace
