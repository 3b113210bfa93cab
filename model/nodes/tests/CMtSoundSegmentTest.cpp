/*
 * Checks the editing side of sound elements without playing anything: envelope gains, dividing and
 * joining, track boundaries, mementos and groups. MakeSegment gives each test a segment whose
 * media range is as long as its time range. Most tests then make one edit and check the times that
 * must follow from it. In these edits end frames are inclusive, so pieces that touch differ by one
 * frame.
 */
#include "model/nodes/CMtSoundSegment.h"
#include "model/nodes/CMtSoundSegmentGroup.h"
#include "model/nodes/tests/FakeSoundSource.h"
#include "model/song/FadeCurves.h"

#include <gtest/gtest.h>

namespace {

// The name can differ while the samples are the same, which lets the join checks show that the
// file name decides and not the content.
std::unique_ptr<CMtSoundSegment> MakeSegment(std::shared_ptr<FakeSoundData> data, double start, double end,
                                             double mediaStart, const char* name = "a.wav")
{
    auto segment = std::make_unique<CMtSoundSegment>();
    EXPECT_EQ(segment->Initialize(2, 2, 64), S_OK);
    EXPECT_EQ(segment->SetSoundSource(std::make_unique<FakeSoundSource>(std::move(data), name)), S_OK);
    segment->SetStart(start);
    segment->SetEnd(end);
    segment->SetMediaStart(mediaStart);
    segment->SetMediaEnd(mediaStart + end - start);
    return segment;
}

TEST(CMtEnvelope, GainFollowsTheCurveTablesAtTheEdges)
{
    CMtEnvelope envelope(1000);
    // Without fades the gain is exactly 1, even at the first frame.
    EXPECT_EQ(envelope.GetGain(0), 1.0);
    envelope.fadeIn = 100;
    envelope.fadeOut = 200;
    struct Case {
        int curve;
        double x;
        double expected;
    };
    // The tables are read at steps up to 250, backwards for a fade-in. At x = 50 of 100 the step
    // is 250 - 125 = 125; at 10.9 it is 250 x 10.9 / 100 = 27.25, cut to 27, so entry 223.
    // Position 900 is 100 frames before the end, half of the 200-frame fade-out.
    const Case cases[] = {
        {0, 0, 0.0},
        {0, 1001, 0.0},
        {0, 1000, 0.0},
        {0, 500, 1.0},
        {1, 50, FadeCurveAt(eFadeOut1, 125)},  // curve 1: first table
        {2, 50, FadeCurveAt(eFadeOut3, 125)},  // curve 2: third table
        {7, 50, FadeCurveAt(eFadeOut2, 125)},  // anything else: second table
        {7, 900, FadeCurveAt(eFadeOut2, 125)}, // fade-out half way
        {7, 10.9, FadeCurveAt(eFadeOut2, 250 - 27)}, // index truncated
    };
    for (const Case& c : cases) {
        envelope.fadeInCurve = envelope.fadeOutCurve = c.curve;
        EXPECT_DOUBLE_EQ(envelope.GetGain(c.x), c.expected) << c.curve << " at " << c.x;
    }
    EXPECT_EQ(envelope.Clone(nullptr), E_INVALIDARG);
}

// Apply scales runs of frames at once; every frame must still get GetGain of its own
// position, across fade steps, overlapping fades, the node's edges and block edges.
TEST(CMtEnvelope, ApplyScalesEveryFrameByItsOwnGain)
{
    struct Case {
        const char* what;
        double duration, fadeIn, fadeOut;
        int inCurve, outCurve;
    };
    // Chosen so that runs of equal gain have uneven lengths: 997 frames over 250 steps is just
    // under 4 frames a step. In the overlapping case the fade-out begins at 200 while the fade-in
    // lasts to 450, so both apply in between.
    const Case cases[] = {
        {"both fades", 5000, 997, 1333, 1, 2},
        {"overlapping fades", 600, 450, 400, 0, 1},
        {"one-frame fade-in, no fade-out", 300, 1, 0, 2, 0},
        {"no fades", 300, 0, 0, 0, 0},
        {"fades longer than the node", 200, 500, 700, 7, 2},
    };
    for (const Case& c : cases) {
        CMtEnvelope envelope(c.duration);
        envelope.fadeIn = c.fadeIn;
        envelope.fadeOut = c.fadeOut;
        envelope.fadeInCurve = c.inCurve;
        envelope.fadeOutCurve = c.outCurve;
        // Covers blocks that begin before the node, inside it and on its last frame. With a
        // duration of 200, duration - 250 is -50, so a block of 1024 frames runs over both edges.
        for (double position : {-70.0, 0.0, 123.0, c.duration - 250, c.duration - 1}) {
            for (uint32_t frames : {1u, 7u, 256u, 1024u}) {
                CMtSampleData block(2, frames);
                // The channels get different signs and periods, so a gain applied to the wrong
                // frame or a mixed-up channel is likely to show.
                for (uint32_t i = 0; i < frames; ++i) {
                    block.GetChannel(0)[i] = 0.25f + 0.001f * static_cast<float>(i % 97);
                    block.GetChannel(1)[i] = -0.5f + 0.003f * static_cast<float>(i % 31);
                }
                ASSERT_EQ(envelope.Apply(block, position), S_OK);
                for (uint32_t i = 0; i < frames; ++i) {
                    const double gain = envelope.GetGain(position + i);
                    const float g = static_cast<float>(gain);
                    float a = 0.25f + 0.001f * static_cast<float>(i % 97);
                    float b = -0.5f + 0.003f * static_cast<float>(i % 31);
                    // The comparison is exact, so the expected value takes the same steps: the
                    // gain is narrowed to float once, and a gain of 1 leaves the sample untouched.
                    if (gain != 1.0) {
                        a *= g;
                        b *= g;
                    }
                    ASSERT_EQ(block.GetChannel(0)[i], a) << c.what << " at " << position + i;
                    ASSERT_EQ(block.GetChannel(1)[i], b) << c.what << " at " << position + i;
                }
            }
        }
    }
}

TEST(CMtSoundSegment, DivideAtSplitsRangeMediaAndFades)
{
    auto data = RampData(5000);
    auto segment = MakeSegment(data, 100, 1100, 500);
    ASSERT_EQ(segment->SetFadeIn(50), S_OK);
    ASSERT_EQ(segment->SetFadeOut(60), S_OK);
    std::unique_ptr<CMtSoundElement> second;
    // Dividing at the first frame would leave nothing for the first part, and 1101 lies past the
    // end. Both are refused before the real division, which needs the segment unchanged.
    EXPECT_EQ(segment->DivideAt(100, &second), E_INVALIDARG);
    EXPECT_EQ(segment->DivideAt(1101, &second), E_INVALIDARG);
    // The dividing frame goes to the second part. The first keeps 100 to 599 with media 500 to
    // 999; the second starts at 600 with media frame 1000. The fades at the cut are dropped, and
    // the outer fade-out goes with the second part.
    ASSERT_EQ(segment->DivideAt(600, &second), S_OK);
    EXPECT_EQ(segment->GetEnd(), 599);
    EXPECT_EQ(segment->GetMediaEnd(), 999);
    EXPECT_EQ(second->GetStart(), 600);
    EXPECT_EQ(second->GetEnd(), 1100);
    EXPECT_EQ(second->GetMediaStart(), 1000);
    EXPECT_EQ(segment->GetFadeOut(), 0);
    EXPECT_EQ(second->GetFadeIn(), 0);
    EXPECT_EQ(second->GetFadeOut(), 60);
    // Joining needs the next part to continue in both time and media: 599 + 1 = 600 and 999 + 1 =
    // 1000.
    EXPECT_EQ(segment->CanJoin(second.get()), 1);
    // Same file, wrong place or wrong media frame, or another file: no join.
    auto later = MakeSegment(data, 601, 700, 1000);
    auto elsewhere = MakeSegment(data, 600, 700, 1001);
    auto otherFile = MakeSegment(data, 600, 700, 1000, "B.WAV");
    auto sameFileOtherCase = MakeSegment(data, 600, 700, 1000, "A.WAV");
    EXPECT_EQ(segment->CanJoin(later.get()), 0);
    EXPECT_EQ(segment->CanJoin(elsewhere.get()), 0);
    EXPECT_EQ(segment->CanJoin(otherFile.get()), 0);
    EXPECT_EQ(segment->CanJoin(sameFileOtherCase.get()), 1);
    // At the end: [start, end - 1] and [end, end].
    std::unique_ptr<CMtSoundElement> last;
    // The last frame is a valid place to divide and gives a part of a single frame.
    ASSERT_EQ(second->DivideAt(1100, &last), S_OK);
    EXPECT_EQ(second->GetEnd(), 1099);
    EXPECT_EQ(last->GetStart(), 1100);
    EXPECT_EQ(last->GetEnd(), 1100);
}

TEST(CMtSoundSegment, TrackBoundariesStaySortedAndFollowMoves)
{
    auto segment = MakeSegment(RampData(10), 0, 100000, 0);
    // Added out of order on purpose; the indexes below follow time, not the order of adding. A
    // time that is already there is refused.
    for (double t : {50000.0, 20000.0, 70000.0})
        ASSERT_EQ(segment->AddTrackBoundary(t), S_OK);
    EXPECT_EQ(segment->AddTrackBoundary(20000), E_FAIL);
    ASSERT_EQ(segment->GetTrackBoundaryCount(), 3);
    EXPECT_EQ(segment->GetTrackBoundary(0), 20000);
    EXPECT_EQ(segment->GetTrackBoundary(2), 70000);
    // With three boundaries, index 3 is out of range and gives a large negative number instead of
    // a time, so callers should check the index against the count first.
    EXPECT_EQ(segment->GetTrackBoundary(3), -2147024809.0);
    // The whole segment shifts by 1000, and its boundaries with it, so the one at 50000 is found
    // at 51000.
    ASSERT_EQ(segment->MoveTo(1000), S_OK);
    EXPECT_EQ(segment->GetStart(), 1000);
    EXPECT_EQ(segment->GetEnd(), 101000);
    EXPECT_EQ(segment->GetTrackBoundary(0), 21000);
    EXPECT_EQ(segment->RemoveTrackBoundaryAt(5), E_INVALIDARG);
    int index = -1;
    ASSERT_EQ(segment->FindTrackBoundary(51000, &index), S_OK);
    EXPECT_EQ(index, 1);
}

TEST(CMtSoundSegment, CanAddTrackBoundaryKeepsASecondAway)
{
    auto segment = MakeSegment(RampData(10), 0, 100000, 0);
    ASSERT_EQ(segment->AddTrackBoundary(50000), S_OK);
    struct Case {
        double time, moving;
        bool expected;
    };
    const double rate = 1000;
    // At this rate a second is 1000 frames, and exactly one second is enough: 99000 is allowed
    // before the end at 100000, and 51000 after the boundary at 50000. The second value names a
    // boundary to leave out of the check, so 50400 is allowed while 50000 is being moved; -1 names
    // none.
    const Case cases[] = {
        {999, -1, false},   {1000, -1, true},  {99001, -1, false}, {99000, -1, true},
        {49500, -1, false}, {51000, -1, true}, {50400, 50000, true}, // the boundary being moved
    };
    for (const Case& c : cases)
        EXPECT_EQ(segment->CanAddTrackBoundary(c.time, c.moving, rate), c.expected) << c.time;
}

TEST(CMtSoundSegment, DetectParamsDefaultAndClamp)
{
    auto segment = MakeSegment(RampData(10), 0, 10, 0);
    // Values out of range are replaced by the defaults checked below and not refused. The clone is
    // taken afterwards and must carry the same settings.
    ASSERT_EQ(segment->SetDetectParams(0, 0, -1), S_OK);
    std::unique_ptr<CMtSoundElement> clone;
    ASSERT_EQ(segment->Clone(&clone), S_OK);
    for (CMtSoundElement* e : {static_cast<CMtSoundElement*>(segment.get()), clone.get()}) {
        double level = 0, gap = 0, preRoll = 0;
        ASSERT_EQ(e->GetDetectParams(&level, &gap, &preRoll), S_OK);
        EXPECT_EQ(level, 0.025);
        EXPECT_EQ(gap, 3.0);
        EXPECT_EQ(preRoll, 0.5);
    }
    EXPECT_EQ(segment->Clone(nullptr), E_INVALIDARG);
    // A name that is too long is cut to 255 characters, and the call still succeeds.
    ASSERT_EQ(segment->SetName(std::string(300, 'x')), S_OK);
    std::string name;
    ASSERT_EQ(segment->GetName(name), S_OK);
    EXPECT_EQ(name.size(), 255u);
}

TEST(CMtSoundSegment, MementoRestoresExactlyAndGivesAnEnvelope)
{
    auto segment = MakeSegment(RampData(10), 10, 5000, 7);
    ASSERT_EQ(segment->SetProperty("title", "One"), S_OK);
    ASSERT_EQ(segment->AddTrackBoundary(2500), S_OK);
    segment->SetGain(0.75);
    EXPECT_EQ(segment->GetEnvelope(), nullptr);
    // Taking a memento changes the segment: it had no envelope before and has one afterwards, as
    // long as the segment (5000 - 10 = 4990) and without fades.
    const std::unique_ptr<CMtMementoSoundElement> memento = segment->CreateMemento();
    ASSERT_NE(memento, nullptr);
    ASSERT_NE(segment->GetEnvelope(), nullptr);
    EXPECT_EQ(segment->GetEnvelope()->GetDuration(), 4990);
    EXPECT_EQ(segment->GetFadeIn(), 0);
    // Change everything, then restore.
    ASSERT_EQ(segment->MoveBy(300), S_OK);
    segment->SetMediaStart(99);
    ASSERT_EQ(segment->SetProperty("title", "Two"), S_OK);
    ASSERT_EQ(segment->SetFadeIn(40), S_OK);
    segment->SetGain(0.1);
    ASSERT_EQ(segment->SetMemento(*memento), S_OK);
    EXPECT_EQ(segment->GetStart(), 10);
    EXPECT_EQ(segment->GetEnd(), 5000);
    EXPECT_EQ(segment->GetMediaStart(), 7);
    EXPECT_EQ(segment->GetTrackBoundary(0), 2500);
    EXPECT_EQ(segment->GetTrackBoundaryCount(), 1);
    std::string title;
    ASSERT_EQ(segment->FindProperty("title", title), S_OK);
    EXPECT_EQ(title, "One");
    EXPECT_EQ(segment->GetGain(), 0.75);
    // The fade of 40 was set after the memento, so it must be gone again.
    EXPECT_EQ(segment->GetFadeIn(), 0);
}

TEST(CMtSoundSegment, DivideAtTrackBoundariesMakesPiecesBetweenThem)
{
    auto segment = MakeSegment(RampData(10), 0, 9999, 100);
    for (double t : {2999.0, 5999.0})
        ASSERT_EQ(segment->AddTrackBoundary(t), S_OK);
    std::vector<std::unique_ptr<CMtSoundElement>> pieces;
    // A boundary frame ends its piece: 0 to 2999 stays in the segment itself, and only the later
    // pieces are returned. The second starts at 3000 with media frame 100 + 3000 = 3100. The
    // boundaries are used up by the division.
    ASSERT_EQ(segment->DivideAtTrackBoundaries(pieces), S_OK);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(segment->GetEnd(), 2999);
    EXPECT_EQ(pieces[0]->GetStart(), 3000);
    EXPECT_EQ(pieces[0]->GetEnd(), 5999);
    EXPECT_EQ(pieces[0]->GetMediaStart(), 3100);
    EXPECT_EQ(pieces[1]->GetStart(), 6000);
    EXPECT_EQ(pieces[1]->GetEnd(), 9999);
    EXPECT_EQ(segment->GetTrackBoundaryCount(), 0);
    EXPECT_EQ(pieces[1]->GetTrackBoundaryCount(), 0);
}

TEST(CMtSoundSegmentGroup, MembersJoinDivideCloneAndRestore)
{
    auto data = RampData(10);
    CMtSoundSegmentGroup group;
    ASSERT_EQ(group.Initialize(2, 2, 64), S_OK);
    ASSERT_EQ(group.AddMember(MakeSegment(data, 0, 999, 0)), S_OK);
    // Starts at the frame and the media frame after the first member's end, so the group extends
    // that member and does not add a second one.
    ASSERT_EQ(group.AddMember(MakeSegment(data, 1000, 1999, 1000)), S_OK); // continues: joined
    EXPECT_EQ(group.GetMemberCount(), 1);
    EXPECT_EQ(group.GetMember(0)->GetEnd(), 1999);
    // A group added to a group gives its members, not itself.
    auto inner = std::make_unique<CMtSoundSegmentGroup>();
    // These two leave gaps in time, so they stay separate members and the outer group ends with 1
    // + 2 = 3.
    ASSERT_EQ(inner->AddMember(MakeSegment(data, 3000, 3999, 0)), S_OK);
    ASSERT_EQ(inner->AddMember(MakeSegment(data, 5000, 5999, 0)), S_OK);
    ASSERT_EQ(group.AddMember(std::move(inner)), S_OK);
    ASSERT_EQ(group.GetMemberCount(), 3);
    EXPECT_EQ(group.GetSegmentCount(), 3);
    EXPECT_EQ(group.GetStart(), 0);
    EXPECT_EQ(group.GetEnd(), 5999);
    EXPECT_TRUE(group.CanAddTrackBoundary(10, -1, 1000));
    EXPECT_EQ(group.AddTrackBoundary(10), E_FAIL);
    EXPECT_EQ(group.GetSoundSourceAt(7), nullptr);

    std::unique_ptr<CMtSoundElement> clone;
    ASSERT_EQ(group.Clone(&clone), S_OK);
    ASSERT_EQ(clone->GetMemberCount(), 3);
    // A clone has members of its own, so editing it leaves the group alone.
    EXPECT_NE(clone->GetMember(0), group.GetMember(0));

    // Taken before the division, so it holds the three members that the loop at the end must bring
    // back.
    const std::unique_ptr<CMtMementoSoundElement> memento = group.CreateMemento();
    ASSERT_NE(memento, nullptr);

    std::unique_ptr<CMtSoundElement> second;
    // Frame 500 lies inside the first member, which is split into 0 to 499 and 500 to 1999. The
    // later members go whole to the second group, so one member stays and three move.
    ASSERT_EQ(group.DivideAt(500, &second), S_OK);
    ASSERT_EQ(group.GetMemberCount(), 1);
    EXPECT_EQ(group.GetEnd(), 499);
    ASSERT_EQ(second->GetMemberCount(), 3);
    EXPECT_EQ(second->GetMember(0)->GetStart(), 500);
    EXPECT_EQ(second->GetMember(1)->GetStart(), 3000);
    EXPECT_EQ(second->GetMember(2)->GetStart(), 5000);

    for (int pass = 0; pass < 2; ++pass) {
        CMtSoundElement* before = group.GetMember(0);
        ASSERT_EQ(group.SetMemento(*memento), S_OK);
        ASSERT_EQ(group.GetMemberCount(), 3);
        EXPECT_EQ(group.GetMember(0)->GetEnd(), 1999);
        // The restored member must be a new object. The old one may already be gone, so its
        // pointer is only compared and never followed.
        EXPECT_NE(group.GetMember(0), before);
        // The group must not take over the memento's own member either, or later edits would
        // change the saved state and the second pass could not restore it.
        EXPECT_NE(group.GetMember(0),
                  static_cast<const CMtMementoSoundSegmentGroup&>(*memento).members[0].get());
    }
}

} // namespace
