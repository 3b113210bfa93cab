#include "editing/commands/CBWCommandController.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "editing/controllers/EditTexts.h"
#include "editing/dialogs/LookupDialogs.h"
#include "editing/dialogs/TrackDialogs.h"
#include "editing/tests/CommandTestSupport.h"
#include "editing/tests/FakeMetaDataLookup.h"
#include "editing/tests/ModelFixture.h"
#include "model/nodes/CMtSoundProcessTarget.h"
#include "platform/messages/MessageTarget.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/RegisteredMessages.h"
#include "model/helpers/CBWRegistry.h"
#include "model/soundfiles/CBWPeakFile.h"
#include "model/soundfiles/CBWPeakFileCallback.h"
#include "model/soundfiles/PeakFileCache.h"
#include "platform/sync/Event.h"

#include <QListWidget>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Message boxes: records the ids shown and answers with a scripted button.
class RecordingSink final : public CMessageBoxSink {
public:
    std::vector<std::string> shown;
    int answer = IDOK;
    std::string ApplicationTitle() override { return "QVLD"; }
    // Texts with placeholders get short patterns, so a test sees the arguments filled in. Other
    // ids become "T" and the number: a box with text 6016 is recorded as "T6016".
    std::string LoadText(uint32_t id) override
    {
        switch (id) {
        case 61:
        case 62: return "%d ch";
        case 6023: return "%s|%s|%s|%s";
        case 15504: return "[%s]";
        case 6040: return "%d:%s";
        case 6035: return "%s/%s/%s";
        default: return "T" + std::to_string(id);
        }
    }
    // Answers at once with the scripted button, so nothing blocks the test.
    int Show(const std::string& text, const std::string&, uint32_t) override
    {
        shown.push_back(text);
        return answer;
    }
};

// The play/record manager: records calls.
class FakeManager final : public IEditPlayRecordManager {
public:
    std::string log;
    bool playing = false;
    bool recording = false;
    HRESULT SetChannelCount(int) override { return S_OK; }
    bool IsRecording() override { return recording; }
    bool IsPlaying() override { return playing; }
    HRESULT StopPlayback() override
    {
        log += "stop;";
        playing = false;
        return S_OK;
    }
    HRESULT SetDownmixPlay(int) override { return S_OK; }
    HRESULT SetPlayList(CBwPlayList*) override { return S_OK; }
    // Positions are cut to whole numbers to keep the expected logs short.
    HRESULT SetPlayPosition(double p) override
    {
        log += "pos " + std::to_string(static_cast<int>(p)) + ";";
        return S_OK;
    }
    // A looped range reads "range 7500-12500 loop;", a plain one has only the semicolon.
    HRESULT SetPlayRange(double s, double e, uint8_t loop) override
    {
        log += "range " + std::to_string(static_cast<int>(s)) + "-" + std::to_string(static_cast<int>(e)) +
               (loop ? " loop;" : ";");
        return S_OK;
    }
    HRESULT ClearPlayRange() override { return S_OK; }
    HRESULT SetPlayNotifyWindow(platform::TargetHandle) override { return S_OK; }
    HRESULT SetPlayTimeNotifyMessage(platform::MessageId) override { return S_OK; }
    HRESULT SetRangeTimeNotifyMessage(platform::MessageId) override { return S_OK; }
    HRESULT SetPlayStatusNotifyMessage(platform::MessageId) override { return S_OK; }
    // Sets the playing flag that StopPlayback clears, so later queries of the controller see a
    // consistent player.
    HRESULT StartPlayAt(int, double p) override
    {
        log += "play " + std::to_string(static_cast<int>(p)) + ";";
        playing = true;
        return S_OK;
    }
};

// The default values let PlayLoop through; PreviewLoops changes both to have it refused.
class FakeInput final : public IEditInputController {
public:
    intptr_t device = 1;
    int check = 0;
    intptr_t GetCurrentDevice() override { return device; }
    int CheckDevice() override { return check; }
};

// A stage dialog that changes what a test says and ends with a result.
class ModalItem final : public CLDStageDialog {
public:
    // Plays the user's part: it may call the controller as the dialog would, and its return value
    // is the button pressed.
    std::function<int(CLDControllerEdit&)> run;
    CLDControllerEdit* controller = nullptr;
    void SetController(CLDControllerEdit* c) override { controller = c; }
    int DoModal() override { return run(*controller); }
};

class FakeStage final : public IEditStage {
public:
    ModalItem divide, fade;
    std::vector<int> rows;
    // A dialog without a script is reported as not found, so an empty run function is never
    // called. Names other than the divide dialog's get the fade dialog.
    CLDStageDialog* FindDialog(const std::string& className, const std::string&) override
    {
        if (className == "CLDDlgDivideSetting")
            return divide.run ? &divide : nullptr;
        return fade.run ? &fade : nullptr;
    }
    void EnableMenuBar(bool) override {}
    std::vector<int> GetSelectedRows() override { return rows; }
};

// Dialogs answered by the test.
class FakeDialogs final : public IEditDialogs {
public:
    // Deletion is declined unless a test says otherwise.
    int deleteAnswer = IDCANCEL;
    int deleteAsked = 0;
    // A test must set the script before the controller opens the dialog, since calling an empty
    // std::function throws.
    std::function<int(CDlgSongPropSingle&)> single;
    std::function<int(CDlgSongPropMultiple&)> multiple;
    int RunDeleteConfirm(int) override
    {
        ++deleteAsked;
        return deleteAnswer;
    }
    int RunSongPropSingle(CDlgSongPropSingle& d) override { return single(d); }
    int RunSongPropMultiple(CDlgSongPropMultiple& d) override { return multiple(d); }
    int RunGetSongInfoConfirm(CDlgGetSongInfoConfirm&) override { return IDOK; }
    int RunSelectTrackTitle(CDlgSelectTrackTitle&) override { return IDOK; }
    // Stands in for the modal loop: it starts the work and dispatches this thread's messages until
    // the controller asks the dialog to close. If the start fails, the loop is skipped. The result
    // is IDOK in either case.
    int RunProgress(int, CEditProgress& state, const std::function<HRESULT()>& start) override
    {
        state.visible = true;
        if (SUCCEEDED(start())) {
            // The deadline turns a run that never ends into a failed expectation instead of a
            // hanging test. The steady clock does not jump when the system time is changed.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!state.closeRequested && std::chrono::steady_clock::now() < deadline) {
                platform::Message m;
                // PeekMessage does not wait, so the short sleep keeps the loop from using up the
                // processor while a worker runs.
                if (!platform::PeekMessage(m)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                // Leaves only the loop; the expectation below then fails unless closing had been
                // requested before.
                if (m.id == platform::kMessageQuit)
                    break;
                (void)platform::DispatchMessage(m);
            }
            EXPECT_TRUE(state.closeRequested) << "the progress dialog was never asked to close";
        }
        state.visible = false;
        return IDOK;
    }
};

// Runs until the queue is empty, so messages posted by a handler during the loop are handled too.
void Pump()
{
    platform::Message m;
    while (platform::PeekMessage(m))
        (void)platform::DispatchMessage(m);
}

// A view for the editing controller that passes the command notifications on to a RecordingView
// and counts the zoom calls itself.
class ViewEdit final : public CLDViewEdit {
public:
    RecordingView inner;
    int zooms = 0;
    HRESULT OnZoomIn() override
    {
        ++zooms;
        return S_OK;
    }
    HRESULT OnTrackBoundaryAdded(double t) override { return inner.OnTrackBoundaryAdded(t); }
    HRESULT OnTrackBoundaryRemoved(double t) override { return inner.OnTrackBoundaryRemoved(t); }
    HRESULT OnTrackBoundaryMoved(double a, double b) override { return inner.OnTrackBoundaryMoved(a, b); }
    HRESULT OnOutputTracksRearranged(const int* i, int c, int p) override { return inner.OnOutputTracksRearranged(i, c, p); }
    HRESULT OnMetaDataSet(const std::vector<uint32_t>& t, const std::vector<std::string>& a,
                          const std::vector<std::string>& b, const std::vector<std::string>& c) override
    {
        return inner.OnMetaDataSet(t, a, b, c);
    }
    HRESULT OnElementDivided(double t) override { return inner.OnElementDivided(t); }
    HRESULT OnElementsJoined(double t) override { return inner.OnElementsJoined(t); }
    HRESULT OnFadeSet(int e, double a, double b) override { return inner.OnFadeSet(e, a, b); }
    HRESULT OnOfflineEffectApplied(int e) override { return inner.OnOfflineEffectApplied(e); }
    HRESULT OnReserved1(int, int) override { return S_OK; }
    HRESULT OnReserved2(int, int) override { return S_OK; }
    HRESULT OnElementsDeleted(const int* e, int n) override { return inner.OnElementsDeleted(e, n); }
    HRESULT OnElementsRestored(const int* e, int n) override { return inner.OnElementsRestored(e, n); }
    HRESULT OnOutputTrackTitleSet(int t, const std::string& s) override { return inner.OnOutputTrackTitleSet(t, s); }
    HRESULT OnChannelCountSet(int c) override { return inner.OnChannelCountSet(c); }
    HRESULT OnRealtimeEffectChanged(int e) override { return inner.OnRealtimeEffectChanged(e); }
    HRESULT OnCommandExecuted() override { return inner.OnCommandExecuted(); }
    HRESULT OnCommandUndone() override { return inner.OnCommandUndone(); }
    HRESULT OnCommandRedone() override { return inner.OnCommandRedone(); }
    HRESULT OnHistoryCleared() override { return inner.OnHistoryCleared(); }
};

struct Controller : ::testing::Test, platform::ui::uitest::WithApplication, ModelFixture {
    Controller()
    {
        // The sink is shared by the whole program, so the one before it is kept and put back by
        // the destructor.
        previous = SetMessageBoxSink(&sink);
        controller.SetDialogs(&dialogs);
        (void)controller.SetCommandController(&commands);
        (void)controller.SetStage(&stage);
        (void)controller.SetPlayRecordManager(&player);
        controller.SetInputController(&input);
    }
    ~Controller() override { SetMessageBoxSink(previous); }
    // Kept out of the constructor so that a test can add elements and boundaries first.
    void Use() { (void)controller.SetProject(&project); }

    RecordingSink sink;
    CMessageBoxSink* previous = nullptr;
    CBWCommandController commands;
    FakeStage stage;
    FakeDialogs dialogs;
    FakeManager player;
    FakeInput input;
    // Declared last and so destroyed first, while the doubles it was given still exist.
    CLDControllerEditImp controller;
};

} // namespace

TEST_F(Controller, ViewsSettingsAndBroadcasts)
{
    ViewEdit view;
    // A null view is accepted but not added, as the failing ZoomIn after it shows.
    EXPECT_EQ(controller.AddView(nullptr), S_OK);
    EXPECT_EQ(controller.ZoomIn(), E_FAIL) << "no views";
    EXPECT_EQ(controller.EditTrackTitle(), S_OK);
    EXPECT_EQ(controller.RemoveView(&view), E_FAIL);
    EXPECT_EQ(controller.AddView(&view), S_OK);
    EXPECT_EQ(controller.AddView(&view), S_OK);
    EXPECT_EQ(view.GetController(), &controller);
    EXPECT_EQ(controller.ZoomIn(), S_OK);
    EXPECT_EQ(view.zooms, 2) << "added twice, told twice";
    // Adding a view to the editing controller also registers it for the command notifications.
    EXPECT_EQ(commands.RemoveView(&view), S_OK) << "the command controller knows it too";

    Use();
    EXPECT_EQ(controller.LoadSettings(), S_OK);
    EXPECT_EQ(controller.GetFadePlaySeconds(), 12);
    EXPECT_TRUE(controller.IsSettingsLoaded());
    (void)controller.SetProject(&project);
    EXPECT_TRUE(controller.IsSettingsLoaded()) << "same project, same manager";
}

TEST_F(Controller, BoundaryLimitsThroughTheCommands)
{
    AddElement("a.wav", 20000); // 20 s at 1000 Hz
    Use();
    struct Case {
        double at;
        HRESULT expected;
    };
    // 999 ms after the start refused, 1000 ms accepted, then 1 s around 1000 refused on both sides.
    const Case cases[] = {{999, E_FAIL}, {1000, S_OK}, {1999, E_FAIL}, {5000, S_OK}, {4001, E_FAIL},
                          {19000, E_FAIL}, {18000, S_OK}};
    // After 1000 is accepted, 1999 is only 999 away and refused; 4001 fails in the same way
    // against 5000. With the last position at 19999, 19000 leaves 999 and is refused, while 18000
    // leaves 1999. That makes three boundaries: 1000, 5000 and 18000.
    for (const Case& c : cases)
        EXPECT_EQ(controller.AddTrackBoundary(0, c.at), c.expected) << c.at;
    EXPECT_EQ(manager->GetElement(0, 0)->GetTrackBoundaryCount(), 3);
    // Moving a boundary onto itself is refused and records no command.
    EXPECT_EQ(controller.MoveTrackBoundary(0, 5000, 5000), E_FAIL);
    EXPECT_EQ(commands.GetUndoCount(), 3u);
    const int tracks[] = {0};
    // An empty track list succeeds without doing anything, so the undo count stays at 3.
    EXPECT_EQ(controller.DetectTrackBoundaries(tracks, 0), S_OK);
    EXPECT_EQ(commands.GetUndoCount(), 3u);
    int total = 0;
    EXPECT_EQ(controller.CountTrackBoundaries(tracks, 1, &total), S_OK);
    EXPECT_EQ(total, 3);
    EXPECT_EQ(controller.FindBoundaryTrack(5000), 0);
}

TEST_F(Controller, TrackLimitShowsItsMessage)
{
    AddElement("a.wav", 200000);
    // Adds 98 boundaries from 2000 to 196000, which makes 99 tracks. The next position, 198500, is
    // far enough from its neighbours, so only the number of tracks can be the reason for the
    // refusal.
    for (int i = 1; i < 99; ++i)
        AddBoundary(0, i * 2000.0);
    Use();
    EXPECT_EQ(controller.AddTrackBoundary(0, 198500), E_FAIL);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0], "T6016");
}

TEST_F(Controller, DivideDialogCancelledOrConfirmed)
{
    AddElement("a.wav", 20000);
    AddElement("b.wav", 20000);
    AddBoundary(0, 5000);
    AddBoundary(1, 30000);
    Use();
    // Cancelling is no error: the call succeeds and records no command.
    stage.divide.run = [](CLDControllerEdit&) { return IDCANCEL; };
    EXPECT_EQ(controller.ShowDivideSettingDialog(5000), S_OK);
    EXPECT_EQ(commands.GetUndoCount(), 0u);
    // Does what the dialog would do: it fetches the boundaries, finds through the index the one it
    // was opened for, and hands back the list with 5000 changed to 6000.
    stage.divide.run = [](CLDControllerEdit& c) {
        std::vector<double> positions;
        int current = -1;
        EXPECT_EQ(c.GetTrackBoundaryList(positions, &current), S_OK);
        EXPECT_EQ(current, 0);
        positions[0] = 6000;
        (void)c.SetDividePositions(positions);
        return IDOK;
    };
    EXPECT_EQ(controller.ShowDivideSettingDialog(5000), S_OK);
    EXPECT_EQ(commands.GetUndoCount(), 1u);
    EXPECT_EQ(manager->GetElement(0, 0)->GetTrackBoundary(0), 6000);
    // The boundary of the other element was handed back unchanged and stays in place.
    EXPECT_EQ(manager->GetElement(1, 0)->GetTrackBoundary(0), 30000);
    stage.divide.run = [](CLDControllerEdit&) { return IDOK; };
    EXPECT_EQ(controller.ShowDivideSettingDialog(6000), S_OK);
    EXPECT_EQ(manager->GetElement(0, 0)->GetTrackBoundaryCount(), 1) << "no positions handed back: none moves";
    EXPECT_EQ(manager->GetElement(0, 0)->GetTrackBoundary(0), 6000);
}

TEST_F(Controller, PreviewLoops)
{
    AddElement("a.wav", 20000);
    Use();
    // Only lends its handle to PlayLoop; its handler ignores what arrives.
    platform::MessageTarget window("", [](platform::Message&) { return 0; });
    EXPECT_EQ(controller.PlayLoop(window.Handle(), 0xC123, 10000, 2), S_OK);
    // Mode 2 puts the position in the middle: 5000 positions around 10000 give 7500 to 12500, and
    // playback starts at the beginning of that range.
    EXPECT_EQ(player.log, "range 7500-12500 loop;play 7500;");
    player.log.clear();
    // Pretends that the player came to its end, so that a restart shows up as a new "play" entry.
    player.playing = false;
    (void)platform::PostMessage(controller.GetWindow(), g_msgControllerEditPlayStatus, 0, 255);
    Pump();
    EXPECT_EQ(player.log, "");
    (void)platform::PostMessage(controller.GetWindow(), g_msgControllerEditPlayStatus, 0, 256);
    Pump();
    // Status 255 above did not start playback again, 256 does. The range is still set and is not
    // sent a second time.
    EXPECT_EQ(player.log, "play 7500;");
    EXPECT_EQ(controller.StopLoop(), S_OK);

    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    // A stored loop time of 0 still leads to a range of 5000 positions, as the next call shows.
    ASSERT_TRUE(reg.WriteDword("DivideSettingLoopTime", 0, true));
    player.log.clear();
    EXPECT_EQ(controller.PlayLoop(window.Handle(), 0xC123, 1000, 1), S_OK);
    // Mode 1 starts at the position itself, hence 1000 to 6000.
    EXPECT_EQ(player.log, "range 1000-6000 loop;play 1000;");
    EXPECT_EQ(controller.PlayLoop(window.Handle(), 0xC123, 1000, 3), E_FAIL);
    // The refused mode 3 leaves no loop mode behind.
    EXPECT_EQ(controller.GetLoopMode(), 0);

    input.check = 1;
    input.device = 0;
    EXPECT_EQ(controller.PlayLoop(window.Handle(), 0xC123, 1000, 1), E_FAIL);
    EXPECT_EQ(sink.shown.back(), "T13105");
    EXPECT_EQ(controller.SetMasterLevel(1.5f), E_FAIL);
}

TEST_F(Controller, FadesAndElements)
{
    AddElement("a.wav", 20000);
    AddElement("b.wav", 20000);
    AddBoundary(0, 5000);
    Use();
    const int both[] = {0, 1};
    stage.fade.run = [](CLDControllerEdit& c) {
        (void)c.SetFadeInTime(3);
        (void)c.SetFadeOutCurve(2);
        return IDCANCEL;
    };
    // The dump before and after is compared as text, so a fade that was changed in the dialog and
    // not taken back on cancel would show.
    const std::string before = Dump();
    EXPECT_EQ(controller.ShowFadeDialog(both, 2), S_OK);
    EXPECT_EQ(Dump(), before) << "cancelled: the element is as it was";
    stage.fade.run = [](CLDControllerEdit& c) {
        (void)c.SetFadeInTime(3);
        EXPECT_EQ(c.GetFadeInTime(), 3);
        return IDOK;
    };
    EXPECT_EQ(controller.ShowFadeDialog(both, 2), S_OK);
    EXPECT_EQ(commands.GetUndoCount(), 1u);
    auto* second = dynamic_cast<CMtSoundProcessTarget*>(manager->GetElement(1, 0));
    // Three seconds at 1000 Hz are 3000 positions. The dialog was opened for both elements, yet
    // there is one command to undo.
    EXPECT_EQ(second->GetFadeIn(), 3000);

    player.playing = true;
    EXPECT_EQ(controller.SetTrackTitle(0, "x"), S_OK);
    EXPECT_TRUE(player.playing) << "a title does not stop playback";

    // One question is asked for the whole selection, although only the first element has a
    // boundary. The declined deletion still returns S_OK.
    EXPECT_EQ(controller.DeleteElements(both, 2), S_OK);
    EXPECT_EQ(dialogs.deleteAsked, 1);
    // The two commands are the fade and the title.
    EXPECT_EQ(commands.GetUndoCount(), 2u) << "cancelled deletion records nothing";

    // Output tracks 0, 1 in edit track 0; 2 in edit track 1.
    struct Move {
        int from, to, expected;
    };
    // A move inside edit track 0 has no target and gives -1. From track 0 or 1 to track 2 the
    // answer is 2, and from 2 to 0 it is 0.
    for (const Move& m : {Move{0, 1, -1}, Move{0, 2, 2}, Move{2, 0, 0}, Move{1, 2, 2}})
        EXPECT_EQ(controller.GetTrackMoveTarget(m.from, m.to), m.expected) << m.from << ">" << m.to;
}

TEST_F(Controller, TrackTexts)
{
    AddElement("a.wav", 20000);
    AddElement("b.wav", 20000);
    AddBoundary(1, 25000);
    NameSections();
    Use();
    std::string text;
    EXPECT_EQ(controller.GetTrackInfoText(0, text), S_OK);
    // The four parts are title, artist, length and channels; 20000 frames at 1000 Hz are 20
    // seconds.
    EXPECT_EQ(text, "s0|a0|00:00:20|2 ch");
    player.recording = true;
    EXPECT_EQ(controller.GetTrackInfoText(2, text), S_OK);
    EXPECT_EQ(text, "s2|a2||2 ch") << "the recorded track has no length";
    controller.SetEditedElements({0, 1}, {1, 2, 7});
    EXPECT_EQ(controller.GetEditedTracksText(text), S_OK);
    // Shows the first and last edited track counted from 1: tracks 1, 2 and 7 give 02 and 08, and
    // the gap between them is not visible.
    EXPECT_EQ(text, "[ 02-08 ]");

    // A section's default title is none (the lists show their "no title" text), given as an
    // edit that undo takes back.
    std::string before;
    ASSERT_EQ(controller.GetTrackInfoText(1, before), S_OK);
    ASSERT_EQ(before.substr(0, 3), "s1|");
    const size_t undos = commands.GetUndoCount();
    EXPECT_EQ(controller.SetDefaultSectionTitle(1), S_OK);
    EXPECT_EQ(commands.GetUndoCount(), undos + 1);
    EXPECT_EQ(controller.GetTrackInfoText(1, text), S_OK);
    EXPECT_NE(text.substr(0, 3), "s1|");
    // The old text begins with "s1|", so its part from index 2 starts at the separator. Comparing
    // from there leaves out the title and keeps artist, length and channels.
    EXPECT_EQ(text.substr(text.find('|')), before.substr(2)) << "only the title changes";
    EXPECT_EQ(controller.Undo(), S_OK);
    EXPECT_EQ(controller.GetTrackInfoText(1, text), S_OK);
    EXPECT_EQ(text, before);

    // The second element holds tracks 1 and 2, divided at 25000. Its fade-in belongs to the track
    // at its start.
    auto* second = dynamic_cast<CMtSoundProcessTarget*>(manager->GetElement(1, 0));
    ASSERT_EQ(second->SetFadeIn(100), S_OK);
    EXPECT_TRUE(controller.HasFadeIn(1));
    EXPECT_FALSE(controller.HasFadeIn(2)) << "a section after a boundary has no fade-in";
}

TEST_F(Controller, PropertyDialogs)
{
    AddElement("a.wav", 20000);
    AddElement("b.wav", 20000);
    AddBoundary(0, 10000);
    NameSections();
    Use();
    // Writes both texts but does not set artistChanged; the title is taken over all the same,
    // while the artist stays.
    dialogs.single = [](CDlgSongPropSingle& d) {
        d.title = "new";
        d.artist = "ignored";
        return IDOK;
    };
    // Both tracks lie in one element, and the single-track dialog is opened for track 1 alone.
    const int sameElement[] = {0, 1};
    EXPECT_EQ(controller.ShowTrackProperties(sameElement, 2, 1), S_OK);
    EXPECT_EQ(playList->GetSectionName(1), "new");
    EXPECT_EQ(playList->GetSectionArtist(1), "a1") << "the artist did not change";
    EXPECT_EQ(playList->GetSectionName(0), "s0");

    // Leaves track 2 without an artist, so the two selected tracks differ and the dialog starts
    // with an empty field.
    ASSERT_EQ(playList->SetSectionArtist(2, ""), S_OK);
    // Does not touch applyMode, so its default of 1 holds and only empty texts are filled.
    dialogs.multiple = [](CDlgSongPropMultiple& d) {
        EXPECT_EQ(d.artist, "") << "the tracks differ";
        d.artist = "all";
        return IDOK;
    };
    // These tracks belong to different elements, which leads to the multiple-track dialog.
    const int across[] = {1, 2};
    EXPECT_EQ(controller.ShowTrackProperties(across, 2, 1), S_OK);
    EXPECT_EQ(playList->GetSectionArtist(1), "a1") << "fill mode keeps a track's own artist";
    EXPECT_EQ(playList->GetSectionArtist(2), "all");
}

TEST_F(Controller, LookupSettings)
{
    AddElement("a.wav", 30000); // exactly 30 s: short
    AddElement("b.wav", 32000);
    Use();
    // A local that is gone before the fixture's controller, so the test detaches it again at its
    // end.
    FakeMetaDataLookup lookup;
    (void)controller.SetMetadataLookup(&lookup);
    // While the lookup is switched off, connecting succeeds without doing its work. Switched on,
    // the same call fails.
    EXPECT_EQ(controller.ConnectLookup(1, 0), S_OK) << "lookup not installed";
    controller.SetLookupEnabled(true);
    EXPECT_EQ(controller.ConnectLookup(1, 0), E_FAIL);
    std::string value;
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    ASSERT_TRUE(reg.ReadStringHKCU("UseGracenote", value));
    EXPECT_EQ(value, "0");
    EXPECT_FALSE(controller.IsTrackLongEnough(0));
    EXPECT_TRUE(controller.IsTrackLongEnough(1));
    EXPECT_EQ(controller.GetShortTrackCount(), 1);
    (void)controller.SetMetadataLookup(nullptr);
}

// The four lists are copied in their order into the entries made of them: a later change
// of the caller's lists or a second copy leaves the entries already made as they were.
TEST_F(Controller, TitleCandidatesComeFromCopiesOfTheFourLists)
{
    CDlgSelectTrackTitle dialog;
    std::vector<std::string> titles = {"One", "Two"}, artists = {"A1", "A2"}, genres = {"G1", "G2"},
                             albums = {"L1", "L2", "L3"};
    dialog.CopyFourStringArrays(titles, artists, genres, albums);
    // Changes the caller's lists after the copy; the picks below must still give "Two" and "A2".
    titles[1] = "changed";
    artists.clear();
    dialog.AddCandidates(2, 3); // longer than the lists: filled up with empty texts
    dialog.CopyFourStringArrays({"Only"}, {"B"}, {"H"}, {"M"});
    dialog.AddCandidates(5, 1);
    dialog.AddCandidates(6, 0); // shorter: cut
    ASSERT_EQ(dialog.GetEntryCount(), 3);

    struct Case {
        int entry, pick;
        int track;
        const char* texts; // title|artist|genre|fourth text of the pick
    };
    // Entry 0 was asked for three candidates, but only the fourth list has three texts, so pick 2
    // gives "|||L3". Entry 2 has no candidates; its row 0 is already the one for none and gives
    // empty texts.
    for (const Case& c : {Case{0, 1, 2, "Two|A2|G2|L2"}, Case{0, 2, 2, "|||L3"}, Case{1, 0, 5, "Only|B|H|M"},
                          Case{2, 0, 6, "|||"}}) {
        SCOPED_TRACE(std::to_string(c.entry) + "/" + std::to_string(c.pick));
        dialog.Prepare();
        dialog.TrackList().setCurrentRow(c.entry);
        dialog.ChooseCandidate(c.pick);
        int track = -1;
        std::string t, a, g, al;
        dialog.GetChoice(c.entry, &track, &t, &a, &g, &al);
        EXPECT_EQ(track, c.track);
        EXPECT_EQ(t + "|" + a + "|" + g + "|" + al, c.texts);
    }
    dialog.TrackList().setCurrentRow(0);
    EXPECT_EQ(dialog.CandidateList().count(), 4) << "three candidates and the row for none";
}

TEST_F(Controller, TitleDialogRows)
{
    CDlgSelectTrackTitle dialog;
    CDlgSelectTrackTitle::Entry entry;
    entry.track = 4;
    entry.count = 3;
    entry.titles = {"x", "y", "z"};
    entry.artists = entry.genres = entry.albums = {"", "", ""};
    dialog.AddEntry(entry);
    dialog.Prepare();
    EXPECT_EQ(dialog.CandidateList().count(), 4);
    // The candidates take rows 0 to 2, so row 3 is the one for none.
    dialog.ChooseCandidate(3);
    // Track 4 is shown counted from 1, followed by the text for a track without a choice.
    EXPECT_EQ(dialog.TrackList().item(0)->text().toStdString(), "5:T13003");
    int track = 0;
    // Filled with "?" beforehand, so that empty results prove that GetChoice wrote them.
    std::string t = "?", a = "?", g = "?", al = "?";
    dialog.GetChoice(0, &track, &t, &a, &g, &al);
    EXPECT_EQ(track, 4);
    EXPECT_EQ(t + a + g + al, "");

    CDlgSelectTrackTitle unchanged;
    unchanged.AddEntry(entry);
    unchanged.reject();
    EXPECT_TRUE(sink.shown.empty()) << "cancel without change asks nothing";

    CDlgGracenoteSelectLanguage language;
    language.SetLanguages({"English", "German", "Japanese"});
    // The language is found regardless of upper and lower case, at index 2 of the list.
    language.SetSelectedLanguage("japanese");
    language.Prepare();
    EXPECT_EQ(language.List().currentRow(), 2);

    CDlgGetSongInfoConfirm confirm;
    confirm.ResetChoices();
    // With choices 2 and 0 disabled, the check has to end up on the one that is left, 1.
    confirm.SetChoiceEnabled(2, false);
    confirm.SetChoiceEnabled(0, false);
    confirm.Prepare();
    EXPECT_FALSE(confirm.Radio(2).isEnabled());
    EXPECT_TRUE(confirm.Radio(1).isChecked());
}

TEST(EditTexts, PlaceholdersTakeTheArgumentsAsTheyStand)
{
    // The number arrives as text and is still padded, "3" to "03". An argument that contains
    // placeholders is inserted as it is and not filled again, and "%%" becomes a single percent
    // sign.
    EXPECT_EQ(FillText("%02d-%02d %s %d%%", {"3", "12", "%s%d", "7"}), "03-12 %s%d 7%");
    // A placeholder without an argument turns into nothing.
    EXPECT_EQ(FillText("%s and %s", {"one"}), "one and ");
}

TEST_F(Controller, LookupRunAppliesTheFoundTextsOncePerRun)
{
    AddElement("a.wav", 40000);
    AddElement("b.wav", 40000);
    AddElement("c.wav", 40000);
    // Gives track 0 a title of its own, so that mode 0 leaves it out of the lookup.
    ASSERT_EQ(playList->SetSectionName(0, "kept"), S_OK);
    Use();
    FakeMetaDataLookup lookup;
    (void)controller.SetMetadataLookup(&lookup);
    controller.SetLookupEnabled(true);
    FakeMetaDataLookup::Event found;
    found.code = 3;
    found.number = 1;
    found.title = "T1";
    found.artist = "A1";
    found.genre = "G1";
    // A result for the titled track 0, which was not asked for; its text "over" must not get into
    // the play list.
    FakeMetaDataLookup::Event titled = found;
    titled.number = 0;
    titled.title = "over";
    FakeMetaDataLookup::Event end;
    end.code = 7;
    end.candidates = 2;
    FakeMetaDataLookup::Event start;
    start.code = 5;
    lookup.Script({start, found, titled, end});

    EXPECT_EQ(controller.LookupAllTracks(), S_OK);
    // Waits for the lookup's threads, so that the checks below see a finished run.
    lookup.JoinAll();
    EXPECT_EQ(controller.GetLookupMode(), 0);
    ASSERT_EQ(lookup.Entries().size(), 2u) << "mode 0 skips the titled track";
    EXPECT_EQ(lookup.Entries()[0].number, 1);
    // The texts found in the run are recorded as a single command.
    EXPECT_EQ(commands.GetUndoCount(), 1u);
    EXPECT_EQ(playList->GetSectionName(0), "kept") << "mode 0 does not overwrite a title";
    EXPECT_EQ(playList->GetSectionName(1), "T1");
    EXPECT_EQ(playList->GetSectionArtist(1), "A1");

    // The title choice follows on the posted message: one more command.
    EXPECT_EQ(controller.GetTitleDialog().GetEntryCount(), 2);
    // Handles the posted message that opens the title choice; until then its two entries are
    // waiting.
    Pump();
    EXPECT_EQ(commands.GetUndoCount(), 2u);
    // The chosen candidate replaces the "T1" set by the first command.
    EXPECT_EQ(playList->GetSectionName(1), "c1.0");
    EXPECT_EQ(controller.GetTitleDialog().GetEntryCount(), 0);
    (void)controller.SetMetadataLookup(nullptr);
}

TEST_F(Controller, LookupOfSurroundTracksOnly)
{
    AddElement("a.wav", 40000);
    Use();
    // The element is turned into a six-channel one, so the selection holds nothing that can be
    // looked up. The call still returns S_OK, shows a message and enters no track.
    auto* element = dynamic_cast<CMtSoundProcessTarget*>(manager->GetElement(0, 0));
    ASSERT_EQ(element->SetChannelCount(6), S_OK);
    FakeMetaDataLookup lookup;
    (void)controller.SetMetadataLookup(&lookup);
    controller.SetLookupEnabled(true);
    stage.rows = {0};
    EXPECT_EQ(controller.LookupSelectedTracks(), S_OK);
    ASSERT_FALSE(sink.shown.empty());
    EXPECT_EQ(sink.shown.back(), "T6030");
    EXPECT_TRUE(lookup.Entries().empty());
    (void)controller.SetMetadataLookup(nullptr);
}

namespace {

class BuildEnd final : public CBWPeakFileCallback {
public:
    // A manual-reset event stays set, so the wait succeeds even if End came before it.
    platform::Event ended{platform::EventReset::Manual};
    void Begin(double) override {}
    void Progress(double) override {}
    void End(int) override { ended.Set(); }
    int IsPaused() override { return 0; }
    int IsCancelled() override { return 0; }
};

struct Peaks : Controller {
    Peaks() { SetPeakFileProjectFolder(temp.Path()); }
    // Runs before the members of the base classes are destroyed, so the peak files are deleted
    // while the temporary folder and the model still exist. The folder setting is shared and is
    // reset last.
    ~Peaks() override
    {
        DeleteAllPeakFiles();
        SetPeakFileProjectFolder("");
    }
    // Appends a 6-channel element of `frames` frames, as AddElement does for two.
    void AddSurround(const std::string& name, uint32_t frames, double start)
    {
        // The count is widened before the multiplication, so a large number of frames cannot
        // overflow 32 bits.
        std::vector<int16_t> samples(static_cast<size_t>(frames) * 6, 8000);
        WaveSpec format;
        format.rate = kRate;
        format.channels = 6;
        WriteFile(project.GetSoundDirectory()->Path() + name, SimpleWave(format, Pcm16(samples)));
        auto file = std::make_unique<CBWSoundFile>(project.GetSoundDirectory());
        ASSERT_EQ(file->SetFileName(name), S_OK);
        std::unique_ptr<CMtSoundSegment> segment = manager->CreateSoundSegment();
        // The end is inclusive: 20000 frames from 40000 reach up to 59999.
        ASSERT_EQ(segment->SetSoundSourceRange(std::move(file), start, start + frames - 1, 0), S_OK);
        ASSERT_EQ(segment->SetChannelCount(6), S_OK);
        int index = -1;
        ASSERT_EQ(manager->AddEditTrack(&index, 6, 2, 4096), S_OK);
        ASSERT_EQ(manager->AddElement(index, std::move(segment)), S_OK);
        manager->GetEditTrack(index)->UpdateRange();
    }
    // Builds every element's peak file (the first read starts the build).
    void Build()
    {
        for (int i = 0; i < manager->GetEditTrackCount(); ++i) {
            BuildEnd end;
            // Room for 100 points of six channels, which is enough for the two-channel elements as
            // well.
            std::vector<float> scratch(600);
            const double at = manager->GetElement(i, 0)->GetStart();
            (void)controller.SetViewCursor(static_cast<int>(at));
            // The first read returns 0 values because there is no peak file yet; it passes on the
            // callback that reports the end of the build.
            EXPECT_EQ(controller.GetWavePeaks(at, at + 500, 100, scratch.data(), &end), 0) << "still to build";
            // Waiting here keeps the callback object in scope until its End has been called, and
            // makes the next element start after the previous build.
            ASSERT_TRUE(end.ended.Wait(20000));
        }
    }
};

} // namespace

TEST_F(Peaks, ElementsShareThePointsOfTheRangeAndChannelsAreConverted)
{
    AddElement("a.wav", 20000); // 0..19999, two channels
    AddElement("b.wav", 20000); // 20000..39999
    AddSurround("c.wav", 20000, 40000);
    Use();
    Build();
    struct Case {
        double start, end;
        int cursor, points, values;
    };
    // Exact buffers: a write past the points asked for trips AddressSanitizer.
    const Case cases[] = {
        {0, 9999, 0, 50, 100},         // one element, reaching past the range's end
        {10000, 29999, 0, 40, 80},     // two elements
        {30000, 49999, 45000, 40, 240}, // two channels shown as six
        {30000, 49999, 0, 40, 80},      // six channels shown as two
    };
    // The cursor decides the number of channels, and values are points times channels. At 45000 it
    // lies in the six-channel element, so 40 points give 240 values; at 0 it lies in a stereo one
    // and the same range gives 80.
    for (const Case& c : cases) {
        (void)controller.SetViewCursor(c.cursor);
        const int channels = controller.GetCursorChannelCount();
        // Filled with -7 so that the zeros checked below must have been written by the call.
        std::vector<float> buffer(static_cast<size_t>(c.points * channels), -7.0f);
        EXPECT_EQ(controller.GetWavePeaks(c.start, c.end, c.points, buffer.data(), nullptr), c.values) << c.start;
        if (channels == 6) {
            // Index 2 is the third value of the first point, which comes from the stereo element
            // at 30000.
            EXPECT_EQ(buffer[2], 0.0f) << "a stereo frame fills its other four values with zeros";
        }
    }
}

TEST_F(Controller, DetectionRunsInItsProgressDialogAndStopsAtTheTrackLimit)
{
    // Sound for 8000 frames and silence for 4000 take turns, so the 32000 frames hold two gaps, at
    // 8000 and at 20000. At 1000 Hz each lasts 4 seconds, longer than the judge time of 3 set
    // below.
    AddElement("a.wav", 32000, [](uint32_t f) { return f % 12000 < 8000; });
    Use();
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    ASSERT_TRUE(reg.WriteString("TrackBoundaryJudgeTime", "3x", true)); // read as 3
    const int tracks[] = {0};
    EXPECT_EQ(controller.DetectTrackBoundaries(tracks, 1), S_OK);
    Pump();
    EXPECT_EQ(manager->GetElement(0, 0)->GetTrackBoundaryCount(), 2);
    // Both boundaries found are undone together, as one command.
    EXPECT_EQ(commands.GetUndoCount(), 1u);
    EXPECT_TRUE(sink.shown.empty());

    // Takes the boundaries back, so that the second run begins with an undivided element.
    ASSERT_EQ(controller.Undo(), S_OK);
    Pump();
    ASSERT_TRUE(reg.WriteDword("MaxTrackCount", 2, true));
    EXPECT_EQ(controller.DetectTrackBoundaries(tracks, 1), S_OK);
    Pump();
    // A limit of two tracks leaves room for one boundary. The second gap is given up, the message
    // appears, and the call still returns S_OK.
    EXPECT_EQ(manager->GetElement(0, 0)->GetTrackBoundaryCount(), 1);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0], "T6017");
}
