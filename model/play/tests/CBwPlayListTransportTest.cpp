/*
 * Drives a CBwPlayList on top of a real CMtManager song and checks what it does to the song
 * position, the current track and the notices it posts. Blocks are pulled through Process, which
 * advances the song; the current track follows, and state and position notices go to a PlayWindow.
 * Take delivers the posted messages and empties the window, so tests call it before the step they
 * measure. Further tests cover an active loop, edits during playback on another thread, buffer
 * sizes taken from the settings and the release of takes.
 */
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/tests/FakeSoundSource.h"
#include "model/play/CBwPlayList.h"
#include "model/play/tests/PlayWindow.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "platform/registry/tests/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace {

// A song of one 5000-frame element at 1000 frames per second, played as three tracks:
// 0-999, 1000-1999 and 2000-4999. The format rate is 1000 too, so a second is 1000
// frames and a position notice counts hundredths of 10 frames.
class PlayListTransport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(manager.Create(2, 4, 256, 0, 0), S_OK);
        int track = -1;
        ASSERT_EQ(manager.AddEditTrack(&track, 2, 0, 0), S_OK);
        auto segment = manager.CreateSoundSegment();
        ASSERT_EQ(segment->SetSoundSource(std::make_unique<FakeSoundSource>(RampData(6000))), S_OK);
        segment->SetStart(0);
        segment->SetEnd(5000);
        segment->SetMediaStart(0);
        segment->SetMediaEnd(5000);
        ASSERT_EQ(manager.AddElement(track, std::move(segment)), S_OK);
        manager.GetEditTrack(track)->UpdateRange();

        ASSERT_EQ(list.SetModel(&manager, nullptr), S_OK);
        ASSERT_EQ(list.SetFormat(2, 16, 1000), S_OK);
        ASSERT_EQ(list.SetSampleRate(1000), S_OK);
        for (const auto& [start, end] : {std::pair{0.0, 999.0}, {1000.0, 1999.0}, {2000.0, 4999.0}})
            ASSERT_EQ(list.AddSection(start, end), S_OK);
        list.SetNotifyWindow(window.Handle());
        list.SetStateMessage(window.state);
        list.SetPositionMessage(window.position);
        (void)window.Take();
    }

    // Starts at -9 so that -1, the answer for no current track, can be told from an untouched
    // value.
    [[nodiscard]] int Current() const
    {
        int index = -9;
        EXPECT_EQ(list.GetCurrentIndex(index), S_OK);
        return index;
    }

    // Members are destroyed in reverse order: the list goes before the manager and the window it
    // works with, and the sandbox outlives them all.
    platform::testing::RegistrySandbox sandbox{false};
    PlayWindow window;
    CMtManager manager;
    CBwPlayList list;
};

TEST_F(PlayListTransport, FormatStateNoticesAndTheLoopsEndLimit)
{
    list.SetFormatWindow(window.Handle());
    list.SetFormatMessage(window.format);
    EXPECT_EQ(list.SetFormat(2, 16, 1000), S_OK); // unchanged: nothing posted
    EXPECT_EQ(list.SetFormat(6, 24, 48000), S_OK);
    // The channel count goes in the high word and the bits in the low word: 6 * 65536 + 24 =
    // 393240.
    EXPECT_EQ(window.Take(), (std::vector<PostedNotice>{{window.format, 6 * 65536 + 24, 48000}}));

    EXPECT_EQ(list.NotifyStarted(), S_OK);
    EXPECT_EQ(window.Take(), (std::vector<PostedNotice>{{window.state, 2, 257}}));
    CBwPlayList lone;
    EXPECT_EQ(lone.NotifyStarted(), E_FAIL); // no window
    EXPECT_EQ(lone.SetSongEndLimit(10), E_FAIL);
    std::string folder;
    EXPECT_EQ(lone.GetSoundFolder(folder), E_FAIL);
    EXPECT_NE(lone.GetListMessage(), 0u);

    // A loop range switched off still limits the song to its end.
    CBwLoopRange* loop = list.GetLoopRange();
    ASSERT_NE(loop, nullptr);
    loop->SetStart(100);
    loop->SetEnd(1500);
    // The result is the sign of the position minus the bound: 200 against start 100 gives 1, 1000
    // against end 1500 gives -1.
    EXPECT_EQ(loop->CompareStart(100), 0);
    EXPECT_EQ(loop->CompareStart(200), 1);
    EXPECT_EQ(loop->CompareEnd(2000), 1);
    EXPECT_EQ(loop->CompareEnd(1000), -1);
    EXPECT_EQ(loop->SetActive(false), S_OK);
    EXPECT_EQ(manager.SeekSong(1600), E_INVALIDARG);
    EXPECT_EQ(manager.SeekSong(1500), S_OK);
}

TEST_F(PlayListTransport, MovingBetweenTracksWhileStopped)
{
    struct Case {
        const char* what;
        double from;
        std::function<HRESULT(CBwPlayList&)> move;
        int index;
        double songPosition;
        intptr_t state;
        std::optional<PostedNotice> position; // wParam and lParam of the position notice
    };
    // The position notice has two scales: Locate reports the song position in hundredths of a
    // second, so 1500 frames give 150, while the track moves report frames from the track's start,
    // so the song's end gives 4999 - 2000 = 2999. Previous goes back one track from 500 frames in,
    // but only to its own track's start from 2000 frames in. An offset past the track's end still
    // selects the track and returns S_OK, but neither seeks nor posts.
    const Case cases[] = {
        {"previous half a second in", 2500, [](CBwPlayList& l) { return l.Previous(); }, 1, 1000, 2, {{0, 1, 0}}},
        {"previous two seconds in", 4000, [](CBwPlayList& l) { return l.Previous(); }, 2, 2000, 2, {{0, 2, 0}}},
        {"previous on the first track", 300, [](CBwPlayList& l) { return l.Previous(); }, 0, 0, 2, {{0, 0, 0}}},
        {"next", 500, [](CBwPlayList& l) { return l.Next(); }, 1, 1000, 2, {{0, 1, 0}}},
        {"next on the last track goes to its end", 3000, [](CBwPlayList& l) { return l.Next(); }, 2, 4999, 2,
         {{0, 2, 2999}}},
        {"first", 3000, [](CBwPlayList& l) { return l.First(); }, 0, 0, 16, {{0, 0, 0}}},
        {"last", 500, [](CBwPlayList& l) { return l.Last(); }, 2, 2000, 32, {{0, 2, 0}}},
        {"play item at an offset", 0, [](CBwPlayList& l) { return l.PlayItem(1, 250); }, 1, 1250, 8, {{0, 1, 250}}},
        {"play item past its track's end", 0, [](CBwPlayList& l) { return l.PlayItem(1, 1500); }, 1, 0, -1,
         std::nullopt},
        {"locate", 0, [](CBwPlayList& l) { return l.Locate(1500); }, 1, 1500, 264, {{0, 1, 150}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Locate posts notices of its own, which have to be taken out before the move is measured.
        ASSERT_EQ(list.Locate(c.from), S_OK);
        (void)window.Take();
        EXPECT_EQ(c.move(list), S_OK);
        EXPECT_EQ(Current(), c.index);
        double position = -1;
        EXPECT_EQ(list.GetPosition(position), S_OK);
        EXPECT_EQ(position, c.songPosition);
        const std::vector<PostedNotice> posted = window.Take();
        std::vector<PostedNotice> expected;
        if (c.state >= 0)
            expected.push_back({window.state, static_cast<platform::WParam>(c.index), c.state});
        if (c.position)
            expected.push_back({window.position, c.position->wParam, c.position->lParam});
        // Comparing the whole list also checks that state comes before position and that nothing
        // else was posted.
        EXPECT_EQ(posted, expected);
    }

    EXPECT_EQ(list.Locate(-1), E_FAIL);
    EXPECT_EQ(list.Locate(5500), E_FAIL); // in no track
    list.RemoveAllSections();
    for (auto move : {&CBwPlayList::Previous, &CBwPlayList::First, &CBwPlayList::Next, &CBwPlayList::Last}) {
        EXPECT_EQ((list.*move)(), E_FAIL);
        EXPECT_EQ(Current(), -1);
    }
}

// Runs blocks as the output engine does until Process fails or `blocks` ran; returns
// the current track after each block.
std::vector<int> RunBlocks(CBwPlayList& list, int blocks, HRESULT& last, std::vector<uint32_t>* done = nullptr)
{
    CMtSampleData out(2, 256);
    std::vector<int> tracks;
    last = S_OK;
    for (int i = 0; i < blocks && SUCCEEDED(last); ++i) {
        uint32_t n = 0;
        last = list.Process(&out, 256, n);
        int index = -1;
        (void)list.GetCurrentIndex(index);
        tracks.push_back(index);
        if (done != nullptr)
            done->push_back(n);
    }
    return tracks;
}

TEST_F(PlayListTransport, PlayingFollowsTheTracksAndEndsAfterTheLast)
{
    HRESULT last = S_OK;
    ASSERT_EQ(list.First(), S_OK);
    (void)window.Take();
    EXPECT_EQ(RunBlocks(list, 1, last).size(), 1u);
    EXPECT_EQ(last, E_FAIL); // not playing

    ASSERT_EQ(list.Play(), S_OK);
    EXPECT_EQ(window.Take(window.state), (std::vector<PostedNotice>{{window.state, 0, 257}}));
    const std::vector<int> tracks = RunBlocks(list, 100, last);
    EXPECT_EQ(last, E_FAIL);
    // 256-frame blocks: the block that ends at 1024 is the first one in track 2.
    ASSERT_GE(tracks.size(), 8u);
    EXPECT_EQ(tracks[2], 0);
    EXPECT_EQ(tracks[3], 1);
    // Block 6 ends at 1792; block 7 ends at 2048 and is the first past 2000.
    EXPECT_EQ(tracks[6], 1);
    EXPECT_EQ(tracks[7], 2);
    EXPECT_TRUE(std::is_sorted(tracks.begin(), tracks.end()));
    const std::vector<PostedNotice> positions = window.Take(window.position);
    ASSERT_FALSE(positions.empty());
    // These notices count from the song's start, so a change of track must not set them back.
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_GT(positions[i].lParam, positions[i - 1].lParam);
    EXPECT_GE(positions.back().lParam, 490); // the song's last block is padded to a whole block

    // Stopping at the end rewinds the song and tells the window.
    ASSERT_EQ(list.Stop(), S_OK);
    EXPECT_FALSE(list.IsPlaying());
    // The state notice still names the last track; the position notice after it reports track 0 at
    // the song's start.
    EXPECT_EQ(window.Take(), (std::vector<PostedNotice>{{window.state, 2, 256}, {window.position, 0, 0}}));
    double position = -1;
    EXPECT_EQ(list.GetPosition(position), S_OK);
    EXPECT_EQ(position, 0);
}

TEST_F(PlayListTransport, AnActiveLoopRepeatsAndALocateOutsideSwitchesItOff)
{
    CBwLoopRange* loop = list.GetLoopRange();
    ASSERT_NE(loop, nullptr);
    // The range is set and marked as defined before it is switched on, because switching on at
    // once locates to its start.
    loop->SetStart(1000);
    loop->SetEnd(1999);
    loop->SetDefined(true);
    ASSERT_EQ(loop->SetActive(true), S_OK);
    EXPECT_EQ(Current(), 1); // switching on locates to the loop start
    ASSERT_EQ(list.Play(), S_OK);
    (void)window.Take();

    HRESULT last = S_OK;
    std::vector<uint32_t> done;
    const std::vector<int> tracks = RunBlocks(list, 40, last, &done);
    EXPECT_EQ(last, S_OK);
    EXPECT_EQ(tracks.size(), 40u);
    EXPECT_TRUE(std::all_of(tracks.begin(), tracks.end(), [](int t) { return t == 1; }));
    // A block is cut at the loop's end: 1000 frames are three blocks of 256 and one of 232.
    const auto jumps = std::count_if(done.begin(), done.end(), [](uint32_t n) { return n < 256; });
    EXPECT_GE(jumps, 2); // 40 blocks of 256 frames cover a 1000-frame loop several times
    uint32_t total = 0;
    for (uint32_t n : done)
        total += n;
    EXPECT_GT(total, 3000u); // the song really plays on from the loop start
    // Looks for a notice at the loop start: track 1 and 1000 / 10 = 100. The notices from
    // switching the loop on were already taken out after Play.
    bool toldLoopStart = false;
    for (const PostedNotice& n : window.Take(window.position))
        toldLoopStart |= n.wParam == 1 && n.lParam == 100;
    EXPECT_TRUE(toldLoopStart);

    // 500 lies before the loop's start, so the loop gives way to the requested position instead of
    // pulling it back.
    EXPECT_EQ(list.Locate(500), S_OK);
    EXPECT_FALSE(loop->IsActive());
    ASSERT_EQ(list.Stop(), S_OK);
}

TEST_F(PlayListTransport, EngineBlocksWhileTheUserEditsTracks)
{
    ASSERT_EQ(list.First(), S_OK);
    ASSERT_EQ(list.Play(), S_OK);
    std::atomic<bool> stop{false};
    std::thread engine([&] {
        CMtSampleData out(2, 64);
        while (!stop) {
            uint32_t n = 0;
            // The song runs out after about 79 blocks of 64 frames; seeking back keeps the engine
            // busy for as long as the edits last.
            if (FAILED(list.Process(&out, 64, n)))
                (void)manager.SeekSong(0);
        }
    });
    // Each round cuts 1000-1999 into 1000-1500 and 1501-1999 and joins them again, so the count
    // must be back at three.
    for (int i = 0; i < 300; ++i) {
        int added = -1;
        ASSERT_EQ(list.SplitSectionAt(1500, added), S_OK);
        ASSERT_EQ(list.JoinSectionAt(1500), S_OK);
    }
    stop = true;
    // The thread uses the list, the manager and the stop flag, so it has to end before Stop is
    // called and the locals go.
    engine.join();
    ASSERT_EQ(list.Stop(), S_OK);
    int count = 0;
    EXPECT_EQ(list.GetItemCount(count), S_OK);
    EXPECT_EQ(count, 3);
}

TEST_F(PlayListTransport, BufferSizesFollowTheMarginSettings)
{
    struct Case {
        std::optional<uint32_t> songMargin, segmentMargin;
        uint32_t frames;
        HRESULT hr;
        uint32_t songFrames;
    };
    // The song's buffers get frames times margin: 3 * 100 = 300. A margin of 0 leaves the frames
    // as they are, and a missing value multiplies them by 4. 0x10000 * 0x10000 is 2^32, one more
    // than 32 bits can hold, so the call is refused and the earlier size stays.
    const Case cases[] = {
        {0u, 0u, 4096, S_OK, 4096},
        {std::nullopt, std::nullopt, 4096, S_OK, 16384},
        {3u, 2u, 100, S_OK, 300},
        {0x10000u, 1u, 0x10000, E_INVALIDARG, 300}, // too large a block: nothing changes
    };
    for (const Case& c : cases) {
        // The values are deleted first, so a row without a margin doesn't inherit the one written
        // by the row before.
        CBWRegistry settings;
        settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Buffer");
        (void)settings.DeleteValue("SongBufferMargin");
        (void)settings.DeleteValue("PBSoundSegmentBufferMargin");
        if (c.songMargin)
            settings.WriteDword("SongBufferMargin", *c.songMargin, false);
        if (c.segmentMargin)
            settings.WriteDword("PBSoundSegmentBufferMargin", *c.segmentMargin, false);
        EXPECT_EQ(list.SetBufferFrames(c.frames), c.hr) << c.frames;
        int count = 0;
        uint32_t frames = 0;
        EXPECT_EQ(manager.GetBufferSize(&count, &frames), S_OK);
        EXPECT_EQ(count, 4);
        EXPECT_EQ(frames, c.songFrames) << c.frames;
    }
    CBwPlayList lone;
    EXPECT_EQ(lone.SetBufferFrames(4096), E_FAIL);
}

TEST_F(PlayListTransport, ATakeThatRecordedNothingIsRemovedWithItsEmptyTrack)
{
    ScopedTempFolder folder;
    CBWSoundDirectory directory;
    ASSERT_EQ(directory.SetPath(folder.Path()), S_OK);
    ASSERT_EQ(list.SetModel(&manager, &directory), S_OK);
    EXPECT_EQ(list.CreateSoundFileForTrack(nullptr, 2), E_INVALIDARG);
    CMtSoundElement* made = nullptr;
    ASSERT_EQ(list.CreateSoundFileForTrack(&made, 2), S_OK);
    EXPECT_TRUE(list.IsActive());
    EXPECT_EQ(made->GetStart(), 5001); // after the song
    // Takes the pointer by reference and clears it, so the caller can't go on using a released
    // element.
    list.ReleaseSoundElement(made);
    EXPECT_EQ(made, nullptr);

    // Takes as the recorder leaves them: still the model's, on a track of their own, or
    // with something recorded.
    enum class Place { ModelOnly, OwnTrack, Recorded };
    for (Place place : {Place::ModelOnly, Place::OwnTrack, Place::Recorded}) {
        CMtSoundSegment* take = nullptr;
        // The take starts out as the manager's current segment, with a source that holds no
        // frames.
        ASSERT_EQ(manager.CreateSegment(-1, std::make_unique<FakeSoundSource>(RampData(0)), &take), S_OK);
        ASSERT_EQ(take->SetCallback(&list), S_OK);
        // Counted before the take gets a track of its own, so an equal count later means that this
        // track was removed.
        const int tracks = manager.GetEditTrackCount();
        if (place != Place::ModelOnly) {
            int index = -1;
            ASSERT_EQ(manager.AddEditTrack(&index, 2, 0, 0), S_OK);
            ASSERT_EQ(manager.AddElement(index, manager.TakeCurrentSegment()), S_OK);
        }
        if (place == Place::Recorded)
            take->SetEnd(take->GetStart() + 100);
        // A copy is released because the call clears the pointer, also when the recorded take is
        // kept.
        CMtSoundElement* released = take;
        list.ReleaseSoundElement(released);
        EXPECT_EQ(released, nullptr);
        EXPECT_EQ(manager.GetEditTrackCount(), place == Place::Recorded ? tracks + 1 : tracks);
        EXPECT_EQ(manager.GetCurrentSegment() != nullptr, place == Place::Recorded);
    }
}

} // namespace
