/*
 * Checks that moving output tracks by command carries title, section and song along, and that undo
 * and redo bring back the orders. Each table case builds a fresh fixture, so the songs and the
 * undo history start the same. CBWCmdOtRearrange runs through the controller, and the view applies
 * the moves it hears to a list of its own. The model is compared as text taken before and after,
 * the view by its list and its record of calls, so a notification that does not match the change
 * shows up. A refused move must leave both as they were.
 */
#include "editing/commands/CBWCmdOutputTrack.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/tests/ModelFixture.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Follows the moves it is told of on its own list, as a view would, and notes each as
// "indices>position".
class FollowingView final : public CBWCommandViewBase {
public:
    // Entry i is the first place of the track now at place i. Six entries fit Tracks; DividedSong
    // has five output tracks, and its test reads only what was heard.
    std::vector<int> order{0, 1, 2, 3, 4, 5};
    std::string heard;
    HRESULT OnOutputTracksRearranged(const int* indices, int count, int position) override
    {
        // MovedOrder gives the old place for each new place: {2,3} to 0 among six gives
        // 2,3,0,1,4,5. As the view uses the command's own arithmetic here, the literal strings in
        // the test tables are the independent check.
        const std::vector<int> moved =
            CBWCmdOtRearrange::MovedOrder(static_cast<int>(order.size()), std::vector<int>(indices, indices + count),
                                          position);
        // Built apart from the old list, because the places in moved refer to the old list;
        // writing in place would read entries already replaced.
        std::vector<int> next;
        for (int place : moved)
            next.push_back(order[static_cast<size_t>(place)]);
        order = next;
        if (!heard.empty())
            heard += " ";
        // One call reads "0,1>4". Calls are parted by a space, so "0>4 0>5" is two calls in that
        // order.
        for (int i = 0; i < count; ++i)
            heard += (i ? "," : "") + std::to_string(indices[i]);
        heard += ">" + std::to_string(position);
        return S_OK;
    }
};

// The file of the element that starts where the output track starts ("-" for none).
std::string FileAt(CMtManager& manager, double start)
{
    for (int t = 0; t < manager.GetEditTrackCount(); ++t)
        for (int e = 0; e < manager.GetElementCount(t); ++e) {
            CMtSoundElement* element = manager.GetElement(t, e);
            std::string name;
            // Starts are compared exactly: a song even one frame off its output track is not found
            // here, and the expected order text fails.
            if (element->GetStart() == start && element->GetSoundSource() != nullptr &&
                SUCCEEDED(element->GetSoundSource()->GetPlayFileName(name)))
                return name;
        }
    return "-";
}

// What breaks the song: elements over each other, or an output track that does not lie
// inside one element. Empty when nothing does.
std::string Broken(CMtManager& manager)
{
    std::vector<std::pair<double, double>> ranges;
    for (int t = 0; t < manager.GetEditTrackCount(); ++t)
        for (int e = 0; e < manager.GetElementCount(t); ++e)
            ranges.emplace_back(manager.GetElement(t, e)->GetStart(), manager.GetElement(t, e)->GetEnd());
    // Once sorted by start, comparing neighbours is enough to find an overlap. Ends are inclusive:
    // 0-9999 followed by 10000-19999 passes, while a second start of 9999 would share a frame and
    // be reported.
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first <= ranges[i - 1].second)
            return "elements overlap at " + std::to_string(ranges[i].first);
    for (int i = 0; i < manager.GetOutputTrackCount(); ++i) {
        const CMtOutputTrack& track = *manager.GetSong()->GetOutputTrack(i);
        // One element must hold both ends. A track 5000-15000 over songs 0-9999 and 10000-19999 is
        // reported, although each of its frames lies over some song.
        if (std::none_of(ranges.begin(), ranges.end(),
                         [&](const auto& r) { return r.first <= track.start && track.end <= r.second; }))
            return "output track " + std::to_string(i) + " lies over no element";
    }
    return {};
}

// Six songs of 10,000 frames; song i is file "<i>.wav", its section is named "s<i>"
// and its output track titled "t<i>".
struct Tracks : ModelFixture {
    Tracks()
    {
        for (int i = 0; i < 6; ++i)
            AddElement(std::to_string(i) + ".wav", 10000);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(playList->SetSectionName(i, "s" + std::to_string(i)), S_OK);
            EXPECT_EQ(manager->SetOutputTrackText(i, "title", "t" + std::to_string(i)), S_OK);
        }
        (void)controller.AddView(&view);
    }
    // Per place: the title's digit, the section's digit and the song's digit under it.
    std::string Order() const
    {
        // Title "t2", section "s2" and file "2.wav" give "222". A mixed group such as "232" means
        // that the section did not travel with its title and song.
        std::string out;
        for (int i = 0; i < manager->GetOutputTrackCount(); ++i) {
            const CMtOutputTrack& track = *manager->GetSong()->GetOutputTrack(i);
            out += track.texts.at("title").substr(1) + playList->GetSectionName(i).substr(1) +
                   FileAt(*manager, track.start).substr(0, 1) + " ";
        }
        return out;
    }
    CBWCommandController controller;
    FollowingView view;
};

TEST(CBWCmdOtRearrange, UndoRestoresEveryOrder)
{
    struct Case {
        const char* what;
        std::vector<int> indices;
        // The gap to move to, counted in the order before the move: 0 is before the first track, 6
        // behind the last of six.
        int position;
        const char* afterDo; // per place: the title's, the section's and the song's digit
        // The calls the view must hear during undo, in the notation of FollowingView.
        const char* undoHeard;
        HRESULT undone = S_OK;
    };
    const Case cases[] = {
        // One run of adjacent tracks: the reverse move.
        {"a run to the front", {2, 3}, 0, "222 333 000 111 444 555 ", "0,1>4"},
        {"a run later", {1, 2}, 5, "000 333 444 111 222 555 ", "3,4>1"},
        {"a run to the end", {1, 2}, 6, "000 333 444 555 111 222 ", "4,5>1"},
        {"first to last", {0}, 6, "111 222 333 444 555 000 ", "5>0"},
        // Tracks that were not adjacent go back run by run.
        {"tracks 2 and 4 to the front", {2, 4}, 0, "222 444 000 111 333 555 ", "0>4 0>5"},
        {"tracks 1 and 3 to the end", {1, 3}, 6, "000 222 444 555 111 333 ", "4>1 5>3"},
        {"tracks 2 and 4 into their own block", {2, 4}, 3, "000 111 222 444 333 555 ", "3>5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tracks t;
        ASSERT_EQ(t.Order(), "000 111 222 333 444 555 ");
        const std::string before = t.Dump();
        ASSERT_EQ(t.controller.Execute(std::make_unique<CBWCmdOtRearrange>(
                      t.playList, c.indices.data(), static_cast<int>(c.indices.size()), c.position)),
                  S_OK);
        EXPECT_EQ(t.Order(), c.afterDo);
        EXPECT_EQ(Broken(*t.manager), "");
        // Kept because undo takes the view back to 0 to 5, and redo must then reach this same list
        // again.
        const std::vector<int> afterDo = t.view.order;
        // Execute has already reported its own move; clearing leaves only the calls made by undo.
        t.view.heard.clear();
        ASSERT_EQ(t.controller.Undo(), c.undone);
        // Order matters here. {2,4} to 0 leaves 2 4 0 1 3 5; undo's "0>4" makes 4 0 1 2 3 5, then
        // "0>5" makes 0 1 2 3 4 5. The second call counts places as the first one left them.
        EXPECT_EQ(t.view.heard, c.undoHeard);
        if (c.undone != S_OK) {
            EXPECT_EQ(t.Order(), c.afterDo);
            EXPECT_EQ(t.controller.GetUndoCount(), 1u) << "the command stays to be undone";
            continue;
        }
        EXPECT_EQ(t.Dump(), before) << "the song as it was";
        EXPECT_EQ(t.view.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        ASSERT_EQ(t.controller.Redo(), S_OK);
        EXPECT_EQ(t.Order(), c.afterDo);
        EXPECT_EQ(t.view.order, afterDo);
    }
}

// Tracks put down inside their own place move nothing: the command refuses them, so that
// nothing is recorded that could not be undone, and no view hears of a move.
TEST(CBWCmdOtRearrange, TracksPutDownInsideTheirOwnPlaceAreNoMove)
{
    // The run {1,2} stays put at position 1, 2 or 3, from its first index to one past its last.
    // With {1,2,4}, position 2 falls between the adjacent tracks 1 and 2, and the whole command is
    // refused, track 4 included.
    const struct {
        const char* what;
        std::vector<int> indices;
        int position;
    } cases[] = {
        {"a run right after itself", {1, 2}, 3}, {"a run before itself", {1, 2}, 1},
        {"a run into its own block", {1, 2}, 2}, {"one track onto itself", {5}, 5},
        {"one track right after itself", {5}, 6}, {"into one of two runs", {1, 2, 4}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tracks t;
        const std::string before = t.Dump();
        EXPECT_EQ(t.controller.Execute(std::make_unique<CBWCmdOtRearrange>(
                      t.playList, c.indices.data(), static_cast<int>(c.indices.size()), c.position)),
                  E_INVALIDARG);
        EXPECT_EQ(t.Dump(), before);
        EXPECT_EQ(t.view.heard, "");
        EXPECT_EQ(t.controller.GetUndoCount(), 0u) << "nothing recorded";
        EXPECT_TRUE(CBWCmdOtRearrange::MovesNothing(c.indices, c.position));
    }
    // {2,4} at 3 gives 0 1 2 4 3 5, so touching the end of one run is not enough to refuse. {1,2}
    // at 4 is the first gap past the run that moves it, giving 0 3 1 2 4 5.
    EXPECT_FALSE(CBWCmdOtRearrange::MovesNothing({2, 4}, 3)) << "two runs gathered between them do move";
    EXPECT_FALSE(CBWCmdOtRearrange::MovesNothing({1, 2}, 4));
}

TEST(CBWCmdOtRearrange, BadIndicesChangeNothing)
{
    Tracks t;
    // Index 4 exists but 6 is one past the last of six tracks. The list is refused as a whole, so
    // track 4 does not move either.
    const int bad[] = {4, 6};
    EXPECT_EQ(t.controller.Execute(std::make_unique<CBWCmdOtRearrange>(t.playList, bad, 2, 0)), E_INVALIDARG);
    // Both tracks exist, but indices must ascend. The checks below cover both refused calls, as
    // they share one fixture.
    const int unordered[] = {3, 1};
    EXPECT_EQ(t.controller.Execute(std::make_unique<CBWCmdOtRearrange>(t.playList, unordered, 2, 0)), E_INVALIDARG);
    EXPECT_EQ(t.Order(), "000 111 222 333 444 555 ");
    EXPECT_EQ(t.view.heard, "");
}

// Four songs of 10,000 frames, song 1 divided at 12,253: its tracks 1 (10000-12253) and
// 2 (12254-19999) move only together, and nothing goes between them.
struct DividedSong : ModelFixture {
    DividedSong()
    {
        for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
            AddElement(name, 10000);
        AddBoundary(1, 12253);
        (void)controller.AddView(&view);
    }
    // Each song's file and range with its boundaries, in time order, then the output
    // tracks.
    std::string Songs() const
    {
        std::vector<std::pair<double, std::string>> songs;
        for (int t = 0; t < manager->GetEditTrackCount(); ++t) {
            // Reads only the first element, so each edit track must hold one.
            CMtSoundElement* element = manager->GetElement(t, 0);
            std::string name;
            (void)element->GetSoundSource()->GetPlayFileName(name);
            std::string text = name + " " + std::to_string(static_cast<int>(element->GetStart())) + "-" +
                               std::to_string(static_cast<int>(element->GetEnd()));
            // Boundaries are absolute frames and name the last frame of a part: "|12253" goes with
            // tracks 10000-12253 and 12254-19999.
            for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
                text += " |" + std::to_string(static_cast<int>(element->GetTrackBoundary(b)));
            songs.emplace_back(element->GetStart(), text);
        }
        std::sort(songs.begin(), songs.end());
        std::string out;
        for (const auto& song : songs)
            out += "[" + song.second + "] ";
        out += "O";
        for (int i = 0; i < manager->GetOutputTrackCount(); ++i) {
            const CMtOutputTrack& track = *manager->GetSong()->GetOutputTrack(i);
            out += " " + std::to_string(static_cast<int>(track.start)) + "-" + std::to_string(static_cast<int>(track.end));
        }
        // Sections are read through the play list, apart from the output tracks, so a move that
        // shifts only one of the two shows as different O and S ranges.
        int count = 0;
        (void)playList->GetItemCount(count);
        out += " S";
        for (int i = 0; i < count; ++i) {
            double s = 0, e = 0;
            (void)playList->GetSectionTimes(i, s, e);
            out += " " + std::to_string(static_cast<int>(s)) + "-" + std::to_string(static_cast<int>(e));
        }
        return out;
    }
    CBWCommandController controller;
    FollowingView view;
};

// Indices count output tracks, not songs: song 1 is tracks 1 and 2, song 2 is track 3, song 3 is
// track 4. Position 4 is thus the border before song 3, while position 2 would split song 1.
TEST(CBWCmdOtRearrange, TracksMoveOnlyAsWholeSongsAndToTheBorderOfASong)
{
    const std::string start = "[a.wav 0-9999] [b.wav 10000-19999 |12253] [c.wav 20000-29999] [d.wav 30000-39999] O "
                              "0-9999 10000-12253 12254-19999 20000-29999 30000-39999 S 0-9999 10000-12253 "
                              "12254-19999 20000-29999 30000-39999";
    struct Case {
        const char* what;
        std::vector<int> indices;
        int position;
        const char* afterDo; // null: refused
    };
    // {0,1} is refused because track 2 would stay behind. For {0,3} at 4, song 1 closes up from
    // 10000 to 0 and its boundary goes from 12253 to 2253; songs 0 and 2 follow at 10000 and
    // 20000, and song 3 stays.
    const Case cases[] = {
        {"the first part of song 1 after song 2", {1}, 4, nullptr},
        {"the second part of song 1 to the front", {2}, 0, nullptr},
        {"song 2 between the parts of song 1", {3}, 2, nullptr},
        {"song 0 and the first part of song 1 to the end", {0, 1}, 5, nullptr},
        // Song 1 moves with its boundary: 10,000 frames later, before song 3.
        {"song 1 after song 2", {1, 2}, 4,
         "[a.wav 0-9999] [c.wav 10000-19999] [b.wav 20000-29999 |22253] [d.wav 30000-39999] O 0-9999 10000-19999 "
         "20000-22253 22254-29999 30000-39999 S 0-9999 10000-19999 20000-22253 22254-29999 30000-39999"},
        {"song 3 to the front", {4}, 0,
         "[d.wav 0-9999] [a.wav 10000-19999] [b.wav 20000-29999 |22253] [c.wav 30000-39999] O 0-9999 10000-19999 "
         "20000-22253 22254-29999 30000-39999 S 0-9999 10000-19999 20000-22253 22254-29999 30000-39999"},
        {"songs 0 and 2 before song 3", {0, 3}, 4,
         "[b.wav 0-9999 |2253] [a.wav 10000-19999] [c.wav 20000-29999] [d.wav 30000-39999] O 0-2253 2254-9999 "
         "10000-19999 20000-29999 30000-39999 S 0-2253 2254-9999 10000-19999 20000-29999 30000-39999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DividedSong song;
        ASSERT_EQ(song.Songs(), start);
        const std::string before = song.Dump();
        // The result is kept rather than asserted at once, so that the check for a broken song
        // runs after refused moves too.
        const HRESULT hr = song.controller.Execute(std::make_unique<CBWCmdOtRearrange>(
            song.playList, c.indices.data(), static_cast<int>(c.indices.size()), c.position));
        EXPECT_EQ(Broken(*song.manager), "");
        if (c.afterDo == nullptr) {
            EXPECT_EQ(hr, E_INVALIDARG);
            EXPECT_EQ(song.Dump(), before);
            EXPECT_EQ(song.view.heard, "");
            EXPECT_EQ(song.controller.GetUndoCount(), 0u);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(song.Songs(), c.afterDo);
        ASSERT_EQ(song.controller.Undo(), S_OK);
        EXPECT_EQ(song.Dump(), before) << "undo gives the first song back";
        EXPECT_EQ(Broken(*song.manager), "");
        ASSERT_EQ(song.controller.Redo(), S_OK);
        EXPECT_EQ(song.Songs(), c.afterDo);
    }
}

} // namespace
