/*
 * Runs track boundary detection over a small generated play list and compares the outcome as text.
 * Each test builds a Detection, gives a CBWCmdTbDetect to the command controller and calls
 * RunUntilEnded, which pumps messages until the end callback has come, because the boundaries are
 * added only after the view has heard "executed". Progress, Controller and the view log the calls
 * they receive as strings, so one comparison checks both arguments and order. Dump gives the
 * model's state, and scripted events stand in for a real metadata lookup.
 */
#include "editing/CLDControllerEdit.h"
#include "editing/tests/NullControllerEdit.h"
#include "editing/commands/CBWCmdTbDetect.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/tests/CommandTestSupport.h"
#include "editing/tests/FakeMetaDataLookup.h"
#include "editing/tests/ModelFixture.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

class Progress final : public CMtSoundElementCallback {
public:
    std::string log;
    bool ended = false;
    HRESULT OnStartDetectTrackBoundaries(double total) override
    {
        // The casts cut off fractions, so the expected logs hold whole numbers only.
        log += "start " + std::to_string(static_cast<int>(total)) + "; ";
        return S_OK;
    }
    HRESULT OnDetectTrackBoundary(int index, double time, double) override
    {
        log += "tb " + std::to_string(index) + "@" + std::to_string(static_cast<int>(time)) + "; ";
        return S_OK;
    }
    HRESULT OnEndDetectTrackBoundaries(double time) override
    {
        log += "end " + std::to_string(static_cast<int>(time));
        // RunUntilEnded waits for this flag. It is set on an early stop as well, where the time
        // passed is 0.
        ended = true;
        return S_OK;
    }
    HRESULT OnProgressTrackBoundaries(double, double) override { return S_OK; }
};

class Controller final : public NullControllerEdit {
public:
    bool useLookup = true;
    std::string log;
    HRESULT IsUseGracenote() override { return useLookup ? S_OK : E_FAIL; }
    bool IsTrackLongEnough(int) override { return true; }
    HRESULT CancelLookupIfRequested(int) override { return E_FAIL; }
    HRESULT ShowLookupWindowLater() override
    {
        log += "later; ";
        return S_OK;
    }
    HRESULT RefreshLookupWindow() override
    {
        log += "refresh; ";
        return S_OK;
    }
    HRESULT AddTitleCandidates(int track, int count, const Texts& titles, const Texts&, const Texts&,
                               const Texts&) override
    {
        // Logs the second title, so the list needs at least two entries; at() throws on a shorter
        // one.
        log += "candidates " + std::to_string(track) + "x" + std::to_string(count) + " " + titles.at(1) + "; ";
        return S_OK;
    }
    HRESULT ChooseTitles() override
    {
        log += "choose";
        return S_OK;
    }
};

// Two elements: the first holds three tones of 8 s separated by 4 s of silence, the
// second one tone of 10 s.
struct Detection : ModelFixture {
    Detection()
    {
        // Sound fills frames 0-7999, 12000-19999 and 24000-31999. At 1000 frames per second, a
        // position reads the same in frames and in milliseconds.
        AddElement("a.wav", 32000, [](uint32_t f) { return f % 12000 < 8000; });
        AddElement("b.wav", 10000);
        NameSections();
        (void)controller.AddView(&view);
    }
    void RunUntilEnded()
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The time limit turns an end callback that never comes into a failed assertion instead of
        // a hang.
        while (!progress.ended && std::chrono::steady_clock::now() < limit) {
            PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(progress.ended) << progress.log;
        lookup.JoinAll();
        // Pumps once more after the join, to deliver messages queued since the loop's last pass.
        PumpMessages();
    }
    // The lookup object and the controllers outlive the history that holds the command.
    FakeMetaDataLookup lookup;
    Progress progress;
    Controller edit;
    RecordingView view;
    // Members are destroyed in reverse order, so this one, declared last, goes first, while the
    // lookup, the callbacks and the view still exist.
    CBWCommandController controller;
};

// Ranges include both ends: 0-31999 is 32000 frames long, and the next one starts at 32000.
const char* const kBefore = "E [0-31999 a.wav] [32000-41999 b.wav] | O 0-31999 32000-41999 | S 0-31999 s0/a0/g0 "
                            "32000-41999 s1/a1/g1 | C 2/2 | F a.wav:1 b.wav:1";

TEST(CBWCmdTbDetect, FindsBoundariesAndUndoRedoRestoreBothStates)
{
    Detection d;
    d.edit.useLookup = false;
    ASSERT_EQ(d.Dump(), kBefore);
    auto command = std::make_unique<CBWCmdTbDetect>(d.playList, std::vector<int>{0, 1}, &d.progress, &d.edit);
    // Must come before the move into Execute, which leaves this pointer null.
    ASSERT_EQ(command->SetLookup(&d.lookup, d.project.GetSoundDirectory()->Path()), S_OK);
    ASSERT_EQ(d.controller.Execute(std::move(command)), S_OK);
    d.RunUntilEnded();
    EXPECT_EQ(d.progress.log, "start 41998; tb 0@11492; tb 1@23492; end 41999");
    const std::string after = d.Dump();
    // A boundary is the last position of the track before it: 11492 ends one track and 11493
    // starts the next. Both boundaries lie in silence, 508 before the tones at 12000 and 24000.
    EXPECT_EQ(after, "E [0-31999 tb 11492,23492 a.wav] [32000-41999 b.wav] | O 0-11492 11493-23492 23493-31999 "
                     "32000-41999 | S 0-11492 s0/a0/g0 11493-23492 s0/a0/g0 23493-31999 s0/a0/g0 32000-41999 "
                     "s1/a1/g1 | C 2/2 | F a.wav:1 b.wav:1");
    EXPECT_EQ(d.view.Take(), "executed; added 11492; added 23492");
    EXPECT_TRUE(d.lookup.Entries().empty()); // lookup off

    ASSERT_EQ(d.controller.Undo(), S_OK);
    PumpMessages();
    EXPECT_EQ(d.Dump(), kBefore);
    ASSERT_EQ(d.controller.Redo(), S_OK);
    PumpMessages();
    EXPECT_EQ(d.Dump(), after);
    // Undo removes the boundaries last first; redo adds them in their first order, with no second
    // wait for the detector.
    EXPECT_EQ(d.view.Take(), "removed 23492; removed 11492; undone; redone; added 11492; added 23492");
}

TEST(CBWCmdTbDetect, TheLargestTrackCountStopsTheDetector)
{
    Detection d;
    d.edit.useLookup = false;
    ASSERT_EQ(d.controller.Execute(std::make_unique<CBWCmdTbDetect>(d.playList, std::vector<int>{0, 1}, &d.progress,
                                                                    &d.edit, 3)),
              S_OK);
    d.RunUntilEnded();
    // The two elements already count as two tracks, so the division at 11492 reaches the limit of
    // 3. The boundary at 23492 is reported with index -99 and divides nothing.
    EXPECT_EQ(d.progress.log, "start 41998; tb 0@11492; tb -99@23492; end 0");
    EXPECT_EQ(d.Dump(), "E [0-31999 tb 11492 a.wav] [32000-41999 b.wav] | O 0-11492 11493-31999 32000-41999 | S "
                        "0-11492 s0/a0/g0 11493-31999 s0/a0/g0 32000-41999 s1/a1/g1 | C 2/2 | F a.wav:1 b.wav:1");
}

TEST(CBWCmdTbDetect, LookupEventsSetTheTextsOfTheirTracks)
{
    Detection d;
    auto E = [](int32_t code, int32_t parameter = 0, int32_t number = -1, std::string title = "",
                int32_t candidates = 1) {
        FakeMetaDataLookup::Event e;
        e.code = code;
        e.parameter = parameter;
        e.number = number;
        e.title = title;
        // "T1" yields "A1" and "G1". The empty case is needed because substr(1) throws on an empty
        // string.
        e.artist = title.empty() ? "" : "A" + title.substr(1);
        e.genre = title.empty() ? "" : "G" + title.substr(1);
        e.candidates = candidates;
        return e;
    };
    // One run per detected track, in the order the tracks end; the last comes once
    // every division is made.
    d.lookup.Script({E(5), E(3, 0, 0, "T0"), E(7, 0, 0)});
    d.lookup.Script({E(5), E(8, 207), E(7, 0, 1, "", 3)});
    d.lookup.Script({E(5), E(7, 0, 2)});
    // T1 arrives in the run of track 3, which shows that texts go to the track an event names, not
    // to the one whose run delivers it.
    d.lookup.Script({E(5), E(3, 0, 3, "T3"), E(3, 0, 1, "T1"), E(7, 0, 3)});
    auto command = std::make_unique<CBWCmdTbDetect>(d.playList, std::vector<int>{0, 1}, &d.progress, &d.edit);
    ASSERT_EQ(command->SetLookup(&d.lookup, d.project.GetSoundDirectory()->Path()), S_OK);
    ASSERT_EQ(d.controller.Execute(std::move(command)), S_OK);
    d.RunUntilEnded();
    EXPECT_EQ(d.progress.log, "start 41998; tb 0@11492; tb 1@23492; end 41999");
    // Each script adds one "later"; only the second, with its 207 and three candidates, adds
    // "refresh" and "candidates". "choose" comes once, after all four runs.
    EXPECT_EQ(d.edit.log, "later; later; refresh; candidates 1x3 c1.1; later; later; choose");
    // Titles were emptied where lookup fills them; the section made by a division
    // keeps the texts of the one it came from.
    EXPECT_EQ(d.Dump(), "E [0-31999 tb 11492,23492 a.wav] [32000-41999 b.wav] | O 0-11492 a=A0 g=G0 t=T0 11493-23492 "
                        "a=A1 g=G1 t=T1 23493-31999 32000-41999 a=A3 g=G3 t=T3 | S 0-11492 T0/A0/G0 11493-23492 "
                        "T1/A1/G1 23493-31999 /a0/g0 32000-41999 T3/A3/G3 | C 2/2 | F a.wav:1 b.wav:1");
    std::string entries;
    for (const auto& e : d.lookup.Entries())
        entries += std::to_string(e.number) + " " + std::to_string(static_cast<int>(e.start)) + "-" +
                   std::to_string(static_cast<int>(e.end)) + " " +
                   e.file.substr(e.file.rfind('/') + 1) + "; ";
    // Positions count from the start of the track's own file: 32000-41999 in the play list is
    // 0-9999 in b.wav.
    EXPECT_EQ(entries, "0 0-11492 a.wav; 1 11493-23492 a.wav; 2 23493-31999 a.wav; 3 0-9999 b.wav; ");
}

} // namespace
