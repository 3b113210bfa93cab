/*
 * Runs the boundary, element, output track and channel commands through a real
 * CBWCommandController and compares text dumps of the whole model. Each case builds a fresh Song,
 * makes its command from that song and hands it to Execute, then follows Undo and Redo or checks
 * that a refusal left nothing behind. Where a view is added, two records are read side by side:
 * Dump() for the state of the model, and Take() for the notices in the order they came. The view
 * has to be added before Execute, or its record would miss the first notices.
 */
#include "editing/commands/CBWCmdOutputTrack.h"
#include "editing/commands/CBWCmdSegment.h"
#include "editing/commands/CBWCmdTrackBoundary.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/tests/CommandTestSupport.h"
#include "editing/tests/ModelFixture.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

// Plays the engine's part for the channel count command. A refused call leaves channels as it was,
// so a failure has nothing to roll back here.
class FakeEngine final : public IBWPlayRecordChannels {
public:
    // Set by a failing case while it makes its command, so the refusal is in place before Execute
    // runs.
    bool playing = false;
    int channels = 2;
    HRESULT SetChannelCount(int c) override
    {
        if (playing)
            return E_FAIL;
        channels = c;
        return S_OK;
    }
};

// Three elements of 10 s at 1000 Hz; element 1 has a boundary at 15000.
struct Song : ModelFixture {
    // Takes at most 3 elements, because the names come from a fixed array of three.
    explicit Song(int elements = 3)
    {
        const char* names[] = {"a.wav", "b.wav", "c.wav"};
        for (int i = 0; i < elements; ++i)
            AddElement(names[i], 10000);
        // The boundary needs element 1, which a one-element song does not have.
        if (elements == 3)
            AddBoundary(1, 15000);
        // Comes after the boundary so that both halves of b.wav have a section to name: three
        // elements and one boundary give four sections, s0 to s3.
        NameSections();
    }
    // Members are destroyed before the ModelFixture base, so the controller and its history go
    // while the model that the commands were made with still exists.
    CBWCommandController controller;
    RecordingView view;
    FakeEngine engine;
};

// The three-element song before a command. E lists elements with their boundaries (tb) and fades,
// O the output tracks, S the sections with title/artist/genre, C two channel counts, and F how
// many elements use each sound file. A boundary's own sample belongs to the track before it: 15000
// gives 10000-15000 and 15001-19999. O shows a text just where the output track has one of its
// own, so none appears here.
const char* const kBase =
    "E [0-9999 a.wav] [10000-19999 tb 15000 b.wav] [20000-29999 c.wav] | O 0-9999 10000-15000 15001-19999 "
    "20000-29999 | S 0-9999 s0/a0/g0 10000-15000 s1/a1/g1 15001-19999 s2/a2/g2 20000-29999 s3/a3/g3 | C 2/2 | F "
    "a.wav:1 b.wav:1 c.wav:1";

TEST(EditCommands, DoUndoDoOnTheRealModel)
{
    struct Case {
        const char* what;
        // A function and not a ready command, since the command needs pointers into the Song that
        // the loop builds later.
        std::function<std::unique_ptr<CBWCommand>(Song&)> make;
        const char* afterDo;
        const char* toldDo;
        const char* toldUndo;
        // Last with a default, so that just the case with a one-element song has to name it.
        int elements = 3;
    };
    // Texts follow the division: an added boundary gives both halves s0, and a deleted one keeps
    // s1 for the joined section and drops s2, which the undo must bring back. The notice order is
    // part of the expectation: "added" comes after "executed" but "removed" before it, and the
    // undo turns this round.
    const Case cases[] = {
        {"add a boundary",
         [](Song& s) { return std::make_unique<CBWCmdTbAdd>(s.playList, s.manager->GetElement(0, 0), 5000); }, "E [0-9999 tb 5000 a.wav] [10000-19999 tb 15000 b.wav] [20000-29999 c.wav] | O 0-5000 5001-9999 10000-15000 15001-19999 20000-29999 | S 0-5000 s0/a0/g0 5001-9999 s0/a0/g0 10000-15000 s1/a1/g1 15001-19999 s2/a2/g2 20000-29999 s3/a3/g3 | C 2/2 | F a.wav:1 b.wav:1 c.wav:1",
         "executed; added 5000", "removed 5000; undone"},
        {"delete a boundary brings the section's texts back",
         [](Song& s) { return std::make_unique<CBWCmdTbDelete>(s.playList, s.manager->GetElement(1, 0), 15000); },
         "E [0-9999 a.wav] [10000-19999 b.wav] [20000-29999 c.wav] | O 0-9999 10000-19999 20000-29999 | S 0-9999 s0/a0/g0 10000-19999 s1/a1/g1 20000-29999 s3/a3/g3 | C 2/2 | F a.wav:1 b.wav:1 c.wav:1", "removed 15000; executed", "undone; added 15000"},
        {"move a boundary",
         [](Song& s) {
             // The three lists run in step: element index, old time, new time. Both sections keep
             // their texts and just the split moves, to 10000-17000 and 17001-19999.
             return std::make_unique<CBWCmdTbMove>(s.playList, std::vector<int>{1}, std::vector<double>{15000},
                                                   std::vector<double>{17000});
         },
         "E [0-9999 a.wav] [10000-19999 tb 17000 b.wav] [20000-29999 c.wav] | O 0-9999 10000-17000 17001-19999 20000-29999 | S 0-9999 s0/a0/g0 10000-17000 s1/a1/g1 17001-19999 s2/a2/g2 20000-29999 s3/a3/g3 | C 2/2 | F a.wav:1 b.wav:1 c.wav:1", "moved 15000>17000; executed", "moved 17000>15000; undone"},
        {"a single boundary dragged within 1000 ms of the end is removed",
         [](Song& s) {
             // The element ends at 19999, so 19500 leaves 499 ms, under the 1000 needed. The view
             // is told of a removal and not of a move, and the undo adds the boundary back at
             // 15000.
             return std::make_unique<CBWCmdTbMove>(s.playList, std::vector<int>{1}, std::vector<double>{15000},
                                                   std::vector<double>{19500});
         },
         "E [0-9999 a.wav] [10000-19999 b.wav] [20000-29999 c.wav] | O 0-9999 10000-19999 20000-29999 | S 0-9999 s0/a0/g0 10000-19999 s1/a1/g1 20000-29999 s3/a3/g3 | C 2/2 | F a.wav:1 b.wav:1 c.wav:1", "removed 15000; executed", "undone; added 15000"},
        {"a single boundary dragged out of its element is removed",
         [](Song& s) {
             // 25000 lies in c.wav (20000-29999). The boundary is not handed over to that element,
             // whose dump shows no tb.
             return std::make_unique<CBWCmdTbMove>(s.playList, std::vector<int>{1}, std::vector<double>{15000},
                                                   std::vector<double>{25000});
         },
         "E [0-9999 a.wav] [10000-19999 b.wav] [20000-29999 c.wav] | O 0-9999 10000-19999 20000-29999 | S 0-9999 s0/a0/g0 10000-19999 s1/a1/g1 20000-29999 s3/a3/g3 | C 2/2 | F a.wav:1 b.wav:1 c.wav:1", "removed 15000; executed", "undone; added 15000"},
        {"a move to the same time does nothing",
         [](Song& s) {
             // No boundary notice is sent, yet the command succeeds and takes a place in the
             // history: Undo returns S_OK and reports "undone".
             return std::make_unique<CBWCmdTbMove>(s.playList, std::vector<int>{1}, std::vector<double>{15000},
                                                   std::vector<double>{15000});
         },
         "E [0-9999 a.wav] [10000-19999 tb 15000 b.wav] [20000-29999 c.wav] | O 0-9999 10000-15000 15001-19999 20000-29999 | S 0-9999 s0/a0/g0 10000-15000 s1/a1/g1 15001-19999 s2/a2/g2 20000-29999 s3/a3/g3 | C 2/2 | F a.wav:1 b.wav:1 c.wav:1", "executed", "undone"},
        {"clear boundaries",
         [](Song& s) { return std::make_unique<CBWCmdTbClear>(s.playList, std::vector<int>{0, 1}); }, "E [0-9999 a.wav] [10000-19999 b.wav] [20000-29999 c.wav] | O 0-9999 10000-19999 20000-29999 | S 0-9999 s0/a0/g0 10000-19999 s1/a1/g1 20000-29999 s3/a3/g3 | C 2/2 | F a.wav:1 b.wav:1 c.wav:1", "removed 15000; executed",
         "undone; added 15000"},
        {"divide at boundaries",
         [](Song& s) { return std::make_unique<CBWCmdSeDivideAtTbs>(s.manager, std::vector<int>{0, 1}); }, "E [0-9999 a.wav] [10000-15000 b.wav] [15001-19999 b.wav] [20000-29999 c.wav] | O 0-9999 10000-15000 15001-19999 20000-29999 | S 0-9999 s0/a0/g0 10000-15000 s1/a1/g1 15001-19999 s2/a2/g2 20000-29999 s3/a3/g3 | C 2/2 | F a.wav:1 b.wav:2 c.wav:1", "divided 15000; executed",
         "joined 15000; undone"},
        {"fades",
         [](Song& s) {
             // Elements 0 and 2 get the fades and the one between them stays as it was. The
             // notices carry the two lengths, and the undo reports both as 0, where the dump drops
             // the fade text altogether.
             return std::make_unique<CBWCmdSeFadeInOut>(s.playList, std::vector<int>{0, 2}, 1000, 2000, 1, 2);
         },
         "E [0-9999 fade 1000/2000/1/2 a.wav] [10000-19999 tb 15000 b.wav] [20000-29999 fade 1000/2000/1/2 c.wav] | O 0-9999 10000-15000 15001-19999 20000-29999 | S 0-9999 s0/a0/g0 10000-15000 s1/a1/g1 15001-19999 s2/a2/g2 20000-29999 s3/a3/g3 | C 2/2 | F a.wav:1 b.wav:1 c.wav:1", "fade 0 1000 2000; fade 2 1000 2000; executed", "fade 0 0 0; fade 2 0 0; undone"},
        {"delete an element",
         [](Song& s) { return std::make_unique<CBWCmdSeDelete>(s.playList, std::vector<int>{1}); }, "E [0-9999 a.wav] [10000-19999 c.wav] | O 0-9999 10000-19999 | S 0-9999 s0/a0/g0 10000-19999 s3/a3/g3 | C 2/2 | F a.wav:1 b.wav:0 c.wav:1", "deleted 1; executed", "restored 1; undone"},
        {"delete the only element",
         [](Song& s) { return std::make_unique<CBWCmdSeDelete>(s.playList, std::vector<int>{0}); }, "E | O | S | C 2/2 | F a.wav:0", "deleted 0; executed", "restored 0; undone",
         1},
        {"set a title",
         [](Song& s) { return std::make_unique<CBWCmdOtSetTitle>(s.playList, 2, "New"); }, "E [0-9999 a.wav] [10000-19999 tb 15000 b.wav] [20000-29999 c.wav] | O 0-9999 10000-15000 15001-19999 t=New 20000-29999 | S 0-9999 s0/a0/g0 10000-15000 s1/a1/g1 15001-19999 New/a2/g2 20000-29999 s3/a3/g3 | C 2/2 | F a.wav:1 b.wav:1 c.wav:1", "title 2=New; executed", "title 2=s2; undone"},
        {"metadata with mask 2 changes only artists",
         [](Song& s) {
             // All three texts are handed in for each entry, but the mask lets just the artist
             // through: track 0 becomes s0/A0/g0, without T0 or G0. Both entries share one notice.
             auto c = std::make_unique<CBWCmdOtSetMetaData>(s.playList, CBWCmdOtSetMetaData::kMaskArtist);
             c->AddEntry(0, "T0", "A0", "G0");
             c->AddEntry(3, "T3", "A3", "G3");
             return c;
         },
         "E [0-9999 a.wav] [10000-19999 tb 15000 b.wav] [20000-29999 c.wav] | O 0-9999 a=A0 10000-15000 15001-19999 20000-29999 a=A3 | S 0-9999 s0/A0/g0 10000-15000 s1/a1/g1 15001-19999 s2/a2/g2 20000-29999 s3/A3/g3 | C 2/2 | F a.wav:1 b.wav:1 c.wav:1", "executed; metadata 0=s0/A0/g0 3=s3/A3/g3", "undone; metadata 0=s0/a0/g0 3=s3/a3/g3"},
        {"metadata with all texts",
         [](Song& s) {
             // 7 lets title, artist and genre through together, so track 1 becomes T1/A1/G1 and
             // the undo restores all three.
             auto c = std::make_unique<CBWCmdOtSetMetaData>(s.playList, 7);
             c->AddEntry(1, "T1", "A1", "G1");
             return c;
         },
         "E [0-9999 a.wav] [10000-19999 tb 15000 b.wav] [20000-29999 c.wav] | O 0-9999 10000-15000 a=A1 g=G1 t=T1 15001-19999 20000-29999 | S 0-9999 s0/a0/g0 10000-15000 T1/A1/G1 15001-19999 s2/a2/g2 20000-29999 s3/a3/g3 | C 2/2 | F a.wav:1 b.wav:1 c.wav:1", "executed; metadata 1=T1/A1/G1", "undone; metadata 1=s1/a1/g1"},
        {"channel count",
         [](Song& s) { return std::make_unique<CBWCmdSongSetCh>(&s.engine, &s.project, s.manager->GetSong(), 6); },
         "E [0-9999 a.wav] [10000-19999 tb 15000 b.wav] [20000-29999 c.wav] | O 0-9999 10000-15000 15001-19999 20000-29999 | S 0-9999 s0/a0/g0 10000-15000 s1/a1/g1 15001-19999 s2/a2/g2 20000-29999 s3/a3/g3 | C 6/6 | F a.wav:1 b.wav:1 c.wav:1", "channels 6; executed", "channels 2; undone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Song song(c.elements);
        // Taken from the song itself, because the one-element case has another starting state than
        // kBase.
        const std::string base = song.Dump();
        if (c.elements == 3) {
            EXPECT_EQ(base, kBase);
        }
        (void)song.controller.AddView(&song.view);
        ASSERT_EQ(song.controller.Execute(c.make(song)), S_OK);
        // Queued messages are handled before the view is read, so that a notice arriving that way
        // is counted in this step and not in the next.
        PumpMessages();
        EXPECT_EQ(song.Dump(), c.afterDo);
        EXPECT_EQ(song.view.Take(), c.toldDo);
        ASSERT_EQ(song.controller.Undo(), S_OK);
        PumpMessages();
        // Undo must restore the entire dump, including texts and file use counts that the command
        // did not aim at.
        EXPECT_EQ(song.Dump(), base);
        EXPECT_EQ(song.view.Take(), c.toldUndo);
        // The redo has to reach the same state as the first run, working from what the undo left
        // behind.
        ASSERT_EQ(song.controller.Redo(), S_OK);
        PumpMessages();
        EXPECT_EQ(song.Dump(), c.afterDo);
    }
}

TEST(EditCommands, FailuresChangeNothing)
{
    struct Case {
        const char* what;
        std::function<std::unique_ptr<CBWCommand>(Song&)> make;
        HRESULT result;
    };
    // In the 16000 case the boundary at 15000 starts a track at 15001, and 16000 - 15001 = 999
    // frames, one short of the 1000 needed. A channel count of 0 is refused although FakeEngine
    // would take it, as it refuses just while playing.
    const Case cases[] = {
        {"a boundary where one exists",
         [](Song& s) { return std::make_unique<CBWCmdTbAdd>(s.playList, s.manager->GetElement(1, 0), 15000); },
         E_FAIL},
        {"no element", [](Song& s) { return std::make_unique<CBWCmdTbAdd>(s.playList, nullptr, 100); }, E_FAIL},
        // The song keeps 1000 frames before a division: the element keeps no boundary.
        {"a boundary 999 frames after the song's start",
         [](Song& s) { return std::make_unique<CBWCmdTbAdd>(s.playList, s.manager->GetElement(0, 0), 999); },
         E_FAIL},
        {"a boundary 999 frames after the track that an earlier boundary starts",
         [](Song& s) { return std::make_unique<CBWCmdTbAdd>(s.playList, s.manager->GetElement(1, 0), 16000); },
         E_FAIL},
        {"a channel change while playing",
         [](Song& s) {
             s.engine.playing = true;
             return std::make_unique<CBWCmdSongSetCh>(&s.engine, &s.project, s.manager->GetSong(), 6);
         },
         E_FAIL},
        {"a channel count of 0",
         [](Song& s) { return std::make_unique<CBWCmdSongSetCh>(&s.engine, &s.project, s.manager->GetSong(), 0); },
         E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Song song;
        (void)song.controller.AddView(&song.view);
        EXPECT_EQ(song.controller.Execute(c.make(song)), c.result);
        PumpMessages();
        EXPECT_EQ(song.Dump(), kBase);
        // A refused command is silent: not even "executed" reaches the view, and no undo step is
        // left that would reverse a change that did not happen.
        EXPECT_EQ(song.view.Take(), "");
        EXPECT_EQ(song.controller.GetUndoCount(), 0u);
    }
}

} // namespace

// Undoing a boundary's deletion, move or clearing divides the output track again: each
// track gets its own texts back, not a copy of the track before it, and a redo and a
// second undo keep them.
TEST(EditCommands, UndoneBoundaryEditsGiveEachOutputTrackItsOwnTexts)
{
    struct Case {
        const char* what;
        std::function<std::unique_ptr<CBWCommand>(Song&)> make;
    };
    const Case cases[] = {
        {"delete",
         [](Song& s) { return std::make_unique<CBWCmdTbDelete>(s.playList, s.manager->GetElement(1, 0), 15000); }},
        {"move",
         [](Song& s) {
             // 17000 is 2999 before the element's end at 19999, so this stays a move and does not
             // turn into a removal.
             return std::make_unique<CBWCmdTbMove>(s.playList, std::vector<int>{1}, std::vector<double>{15000},
                                                   std::vector<double>{17000});
         }},
        {"clear", [](Song& s) { return std::make_unique<CBWCmdTbClear>(s.playList, std::vector<int>{1}); }},
    };
    for (const Case& c : cases) {
        Song song;
        // The base song's output tracks have no texts of their own, so each gets a distinct title;
        // otherwise a text copied from the track before could not be told apart.
        for (int i = 0; i < song.manager->GetOutputTrackCount(); ++i)
            ASSERT_EQ(song.manager->SetOutputTrackText(i, "title", "t" + std::to_string(i)), S_OK);
        const std::string base = song.Dump();
        // Makes sure the titles really show in the dump, since the comparisons with base below
        // would prove nothing about them otherwise.
        ASSERT_NE(base.find("10000-15000 t=t1 15001-19999 t=t2"), std::string::npos) << base;
        ASSERT_EQ(song.controller.Execute(c.make(song)), S_OK) << c.what;
        ASSERT_EQ(song.controller.Undo(), S_OK) << c.what;
        EXPECT_EQ(song.Dump(), base) << c.what;
        ASSERT_EQ(song.controller.Redo(), S_OK) << c.what;
        // The second undo works from what the redo saved, so texts lost during the redo would show
        // here.
        ASSERT_EQ(song.controller.Undo(), S_OK) << c.what;
        EXPECT_EQ(song.Dump(), base) << c.what << ", undone again";
    }
}
