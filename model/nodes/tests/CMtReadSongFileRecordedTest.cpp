/*
 * Tests the visitor that adds a finished recording to the song as a new track with one segment.
 * The visitor is built with the take's paths, length and channels, passed to the manager's Accept,
 * and then asked for its result. The tests check where takes are placed in time, how the file and
 * its reference are described, and that refused input adds no track. The visitor is built both
 * from separate values and from a play list.
 */
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtReadSongFileRecorded.h"
#include "model/nodes/tests/FakeSoundSource.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CBWSoundFile.h"

#include <gtest/gtest.h>

namespace {

// Holds a manager with an empty song and a sound directory. The paths are only names here: the
// tests create no files under them.
class RecordedTake : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(manager.Create(2, 4, 256, 0, 0), S_OK);
        ASSERT_EQ(directory.SetPath("/projects/one/Sound"), S_OK);
    }

    // Adds a take and returns the segment it made (null when none was made).
    CMtSoundSegment* AddTake(double length, int channels, const std::string& path = "/rec/dir/Take 7.dsf",
                             const std::string& reference = "/rec/dir/Take 7.wav")
    {
        // The 64 and 44100 come back below as the file's bits per sample and sample rate.
        CMtReadSongFileRecorded visitor(manager, &directory, 64, 44100, path, reference, length, channels);
        const int before = manager.GetEditTrackCount();
        manager.Accept(&visitor);
        result = visitor.GetResult();
        // Null unless exactly one track was added, so a test for null also shows that the song did
        // not grow.
        if (manager.GetEditTrackCount() != before + 1)
            return nullptr;
        // The new track is the last, so its index is the old count. The cast gives null for an
        // element that is not a sound segment.
        return dynamic_cast<CMtSoundSegment*>(manager.GetElement(before, 0));
    }

    CMtManager manager;
    CBWSoundDirectory directory;
    HRESULT result = E_FAIL;
};

// The takes differ in length and channel count, so values carried over from the first to the
// second would show.
TEST_F(RecordedTake, TakesFollowEachOtherOnNewTracksOverTheRecordedFile)
{
    CMtSoundSegment* first = AddTake(1000, 2);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(result, S_OK);
    CMtSoundSegment* second = AddTake(500, 6);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(manager.GetEditTrackCount(), 2);

    struct Expect {
        CMtSoundSegment* segment;
        int track;
        double start, end;
        int channels;
    };
    // The first take starts at 0; a later one frame after the previous last track.
    for (const Expect& e : {Expect{first, 0, 0, 1000, 2}, Expect{second, 1, 1001, 1501, 6}}) {
        // The second take starts at 1000 + 1 = 1001 and ends at 1001 + 500 = 1501, while its media
        // range still starts at 0.
        CMtEditTrack* track = manager.GetEditTrack(e.track);
        EXPECT_EQ(track->GetElementCount(), 1);
        EXPECT_EQ(track->GetGain(), 1.0);
        EXPECT_EQ(track->GetStart(), e.start);
        EXPECT_EQ(track->GetEnd(), e.end);
        EXPECT_EQ(track->GetChannelCount(), e.channels);
        EXPECT_EQ(e.segment->GetStart(), e.start);
        EXPECT_EQ(e.segment->GetEnd(), e.end);
        EXPECT_EQ(e.segment->GetMediaStart(), 0);
        EXPECT_EQ(e.segment->GetMediaEnd(), e.end - e.start);
        EXPECT_EQ(e.segment->GetChannelCount(), e.channels);
        auto* file = dynamic_cast<CBWSoundFile*>(e.segment->GetSoundSource());
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetName(), "Take 7.dsf");
        EXPECT_EQ(file->GetSoundDirectory(), &directory);
        // Only the file name is taken from the recorded path; the folder comes from the sound
        // directory, so /rec/dir is dropped.
        EXPECT_EQ(file->GetFullPath(), "/projects/one/Sound/Take 7.dsf");
        EXPECT_EQ(file->GetChannelCount(), e.channels);
        EXPECT_EQ(file->GetBitsPerSample(), 64);
        EXPECT_EQ(file->GetSampleRate(), 44100);
        // Unlike the file itself, the reference keeps its full path.
        EXPECT_EQ(file->GetReference().name, "/rec/dir/Take 7.wav");
        // The reference is described as 2 channels, 44100 and 16 bits for both takes, even the one
        // with 6 channels.
        EXPECT_EQ(file->GetReference().channels, 2);
        EXPECT_EQ(file->GetReference().sampleRate, 44100u);
        EXPECT_EQ(file->GetReference().bits, 16);
    }
    EXPECT_EQ(manager.GetSongLength(), 1501);
}

// Covers three cases in turn on one song: a track that was there before, a reference path that is
// too long, and no song at all. The later counts build on the earlier steps.
TEST_F(RecordedTake, ExistingTracksAreLeftAloneAndBadInputAddsNothing)
{
    int index = -1;
    ASSERT_EQ(manager.AddEditTrack(&index, 2, 0, 0), S_OK);
    auto existing = manager.CreateSoundSegment();
    ASSERT_EQ(existing->SetSoundSource(std::make_unique<FakeSoundSource>(RampData(10))), S_OK);
    existing->SetStart(0);
    existing->SetEnd(2000);
    ASSERT_EQ(manager.AddElement(0, std::move(existing)), S_OK);
    // Brings the track's range up to its new element, 0 to 2000, which the next take must follow
    // at 2001.
    manager.GetEditTrack(0)->UpdateRange();
    // A new track has gain 1.0, so 0.5 would show if the visitor had reset this one.
    manager.GetEditTrack(0)->SetGain(0.5);

    CMtSoundSegment* take = AddTake(100, 2);
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->GetStart(), 2001);
    EXPECT_EQ(manager.GetElementCount(0), 1);
    EXPECT_EQ(manager.GetEditTrack(0)->GetGain(), 0.5);

    // A reference path too long to keep whole adds no track.
    EXPECT_EQ(AddTake(100, 2, "/rec/b.dsf", "/" + std::string(300, 'r') + ".wav"), nullptr);
    // The path has 1 + 300 + 4 = 305 characters. The refusal leaves the track count at 2.
    EXPECT_EQ(result, E_INVALIDARG);
    EXPECT_EQ(manager.GetEditTrackCount(), 2);

    // Without a song nothing is visited.
    manager.DeleteSong();
    EXPECT_EQ(AddTake(100, 2), nullptr);
    // With nothing visited, the result is still a failure, so a caller can tell that no take was
    // added.
    EXPECT_EQ(result, E_FAIL);
}

// Here the visitor gets manager, directory and format from a play list and is given only paths,
// length and channels.
TEST_F(RecordedTake, PlayListSuppliesModelDirectoryAndFormat)
{
    CBwPlayList playList;
    ASSERT_EQ(playList.SetModel(&manager, &directory), S_OK);
    // The 1 and 2822400 are expected below as the file's bits per sample and sample rate.
    ASSERT_EQ(playList.SetFormat(2, 1, 2822400), S_OK);
    // Ends at 300, so the play list's take must start at 301.
    ASSERT_NE(AddTake(300, 2), nullptr);

    // A take longer than 32 bits of frames keeps its length.
    const int64_t length = int64_t{3} << 31;
    CMtReadSongFileRecorded visitor(playList, "/rec/Take 8.dff", "/rec/Take 8.wav", length, 2);
    manager.Accept(&visitor);
    ASSERT_EQ(visitor.GetResult(), S_OK);
    ASSERT_EQ(manager.GetEditTrackCount(), 2);
    auto* take = dynamic_cast<CMtSoundSegment*>(manager.GetElement(1, 0));
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->GetStart(), 301);
    EXPECT_EQ(take->GetEnd(), 301 + static_cast<double>(length));
    auto* file = dynamic_cast<CBWSoundFile*>(take->GetSoundSource());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetFullPath(), "/projects/one/Sound/Take 8.dff");
    EXPECT_EQ(file->GetBitsPerSample(), 1);
    EXPECT_EQ(file->GetSampleRate(), 2822400);
    EXPECT_EQ(file->GetReference().name, "/rec/Take 8.wav");

    // A play list that is connected to no model adds nothing.
    CBwPlayList unconnected;
    // The manager that accepts this visitor does have a song, so the failure comes from the play
    // list alone.
    CMtReadSongFileRecorded orphan(unconnected, "/rec/x.dsf", "/rec/x.wav", 10, 2);
    manager.Accept(&orphan);
    EXPECT_EQ(orphan.GetResult(), E_FAIL);
    EXPECT_EQ(manager.GetEditTrackCount(), 2);
}

} // namespace
