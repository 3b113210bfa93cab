// The offline-effect controller with the real command controller, the real normalize
// and noise-reduction jobs over WAVE files made in code, the normalize stage dialog,
// and fakes of the noise-reduction dialog and the preset list.

#include "editing/commands/CBWCommandController.h"
#include "editing/controllers/CLDControllerOfflineEffectImp.h"
#include "editing/controllers/CLDEditRecordingAdapter.h"
#include "editing/views/CLDViewRecord.h"
#include "editing/dialogs/CLDDlgEffectNormalize.h"
#include "editing/dialogs/OfflineEffectDialogs.h"
#include "editing/tests/ModelFixture.h"
#include "editing/tests/PumpMessages.h"
#include "editing/tests/StepTestSupport.h"
#include "effects/offline/OfflineJobs.h"
#include "model/helpers/CBWRegistry.h"
#include "model/nodes/CMtSoundSegment.h"
#include "effects/views/CLDViewEffectOfflineMain.h"
#include "effects/views/CWndEffectRealtimeProperty.h"
#include "effects/views/EffectStages.h"
#include "platform/messages/Messages.h"
#include "platform/ui/stage/CZuStage.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/stage/StageControllers.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class FakeOfflineDialogs final : public IOfflineEffectDialogs {
public:
    // With 1 the controller goes on to run the effect; the tests use 2 for a cancelled dialog.
    int answer = 1;
    int runs = 0;
    std::vector<std::string> names; // answers of the preset-name dialog, in order
    std::function<void()> whileShown; // what the user does in the dialog
    int RunNoiseReduction(CLDControllerOfflineEffect& controller) override
    {
        // The preparation comes before whileShown, so the steps of a test act on a controller that
        // has already been prepared.
        ++runs;
        (void)controller.PrepareNoiseReduction(0, 0);
        if (whileShown)
            whileShown();
        return answer;
    }
    bool AskPresetName(std::string& name, uint32_t) override
    {
        // An empty list plays the cancelled dialog: false is returned and the name stays as it
        // was.
        if (names.empty())
            return false;
        name = names.front();
        // Each name is used once, so when the controller refuses one and asks again it gets the
        // next.
        names.erase(names.begin());
        return true;
    }
};

class FakePresets final : public IOfflinePresetList {
public:
    // Index 0 is a built-in preset and index 1 belongs to the user; the tests rely on these
    // positions.
    std::vector<Entry> entries{{"Vinyl", "vinyl.preset", false}, {"Mine", "mine.preset", true}};
    std::vector<std::string> saved;
    std::string applied;
    HRESULT Bind(COfflineJob&) override { return S_OK; }
    std::vector<Entry> GetEntries() override { return entries; }
    HRESULT Save(const std::string& name) override
    {
        saved.push_back(name);
        // As the real list sorts: a new preset lands before one of the same name.
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
        // The count of saves makes the file name unique, so the first saved "Mine" becomes
        // "Mine1.preset". It goes in at index 1 and pushes the old "Mine" to index 2, so an index
        // looked up before the save no longer points at the old one. If no name matches, the entry
        // is appended.
        entries.insert(same, {name, name + std::to_string(saved.size()) + ".preset", true});
        return S_OK;
    }
    HRESULT Delete(int index) override
    {
        // Built-in presets refuse deletion. The index is used unchecked, so the controller has to
        // reject a bad one before it calls this.
        if (!entries[static_cast<size_t>(index)].user)
            return E_FAIL;
        entries.erase(entries.begin() + index);
        return S_OK;
    }
    HRESULT Apply(int index) override
    {
        applied = entries[static_cast<size_t>(index)].name;
        return S_OK;
    }
};

// Bases are constructed in the order listed, so the application exists before the model and before
// the dialog members.
struct Offline : ::testing::Test, platform::ui::uitest::WithApplication, ModelFixture {
    Offline()
    {
        // The previous sink is kept and put back by the destructor; otherwise the global pointer
        // would outlive the member it points to.
        previous = SetMessageBoxSink(&sink);
        controller.SetDialogs(&dialogs);
        controller.SetOfflineDialogs(&offlineDialogs);
        controller.SetPresetList(&presets);
        // The lambda reads freeBytes at each call, so a test can change the free space after
        // construction.
        controller.SetFreeSpaceSource([this](const std::string&) { return freeBytes; });
        (void)controller.SetCommandController(&commands);
        (void)controller.SetStage(&stage);
        (void)controller.SetPlayRecordManager(&player);
        stage.dialogs["CLDDlgEffectNormalize"] = &normalize;
        auto slider = std::make_unique<CLDDlgEffectNormalize::CLDDlgEffectNormalizeSlider>();
        slider->name = "EffectLevel";
        slider->rect = {0, 0, 110, 20};
        slider->SetRange(0, 100);
        // The plain pointer is taken before the unique_ptr is moved into the dialog, which then
        // owns the slider. `this->` is needed because the local variable hides the member.
        this->slider = slider.get();
        normalize.AddChild(std::move(slider));
    }
    ~Offline() override { SetMessageBoxSink(previous); }
    // Tests call this once their elements have been added.
    void Use() { (void)controller.SetProject(&project); }
    // An applied effect shows as a changed play file name, and its undo as the return of the old
    // one.
    std::string PlayName(int track)
    {
        std::string name;
        (void)manager->GetElement(track, 0)->GetSoundSource()->GetPlayFileName(name);
        return name;
    }

    StepSink sink;
    CMessageBoxSink* previous = nullptr;
    CBWCommandController commands;
    StepStage stage;
    StepDialogs dialogs;
    StepPlayer player;
    FakeOfflineDialogs offlineDialogs;
    FakePresets presets;
    // 2^40 bytes, far above what these short files need, so the space check passes until a test
    // lowers it.
    uint64_t freeBytes = uint64_t{1} << 40;
    CLDDlgEffectNormalize normalize;
    CLDStageSlider* slider = nullptr;
    // Declared last and so destroyed first, while the stage, the dialogs, the presets and the
    // player it was handed still exist.
    CLDControllerOfflineEffectImp controller;
};

} // namespace

TEST_F(Offline, NormalizeChangesTheFilesAndUndoBringsThemBack)
{
    AddElement("a.wav", 3000);
    AddElement("b.wav", 3000);
    Use();
    EXPECT_EQ(controller.ShowNormalizeDialog(nullptr, 0), S_OK);
    EXPECT_EQ(dialogs.runs, 0) << "no elements, nothing runs";

    const int tracks[] = {0, 1};
    // Cancelled in the level dialog: nothing stored, nothing recorded.
    {
        // The braces end this runner before the second one is set up, so that the cancelling
        // script does not answer the later dialog.
        ScopedModalRunner runner([](CZuItemModal& d) { d.Command("Cancel"); });
        EXPECT_EQ(controller.ShowNormalizeDialog(tracks, 2), S_OK);
    }
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Offline\\Normalize");
    std::string stored;
    EXPECT_FALSE(settings.ReadString("Param", stored));
    EXPECT_EQ(commands.GetUndoCount(), 0u);

    ScopedModalRunner runner([&](CZuItemModal& d) {
        // The slider is moved before the change command, and Ok comes last because it ends the
        // dialog. The 90 set here is the "90" expected in the settings.
        slider->SetPosition(90);
        d.Command("EffectLevelChange");
        d.Command("Ok");
    });
    EXPECT_EQ(controller.ShowNormalizeDialog(tracks, 2), S_OK);
    EXPECT_TRUE(settings.ReadString("Param", stored));
    EXPECT_EQ(stored, "90");
    // Two elements make a single undo step, so the one Undo below has to bring back both files.
    ASSERT_EQ(commands.GetUndoCount(), 1u);
    EXPECT_NE(PlayName(0), "a.wav") << "a new file plays";
    EXPECT_NE(PlayName(1), "b.wav");
    ASSERT_EQ(commands.Undo(), S_OK);
    EXPECT_EQ(PlayName(0), "a.wav");
    EXPECT_EQ(PlayName(1), "b.wav");
}

TEST_F(Offline, ACancelledOrFailedRunLeavesNothingOnTheHistory)
{
    AddElement("a.wav", 3000);
    Use();
    const int tracks[] = {0};
    // The level dialog is answered with Ok here, so the cancel comes from the run itself; `runs`
    // being 1 shows that the run had begun.
    dialogs.cancelFirst = true;
    ScopedModalRunner runner([](CZuItemModal& d) { d.Command("Ok"); });
    EXPECT_EQ(controller.ShowNormalizeDialog(tracks, 1), S_OK);
    EXPECT_EQ(dialogs.runs, 1);
    EXPECT_EQ(commands.GetUndoCount(), 0u);
    EXPECT_EQ(PlayName(0), "a.wav");
}

TEST_F(Offline, FreeSpaceMustExceedTheNeed)
{
    AddElement("a.wav", 3000);
    Use();
    std::vector<CMtSoundElement*> elements{manager->GetElement(0, 0)};
    const uint64_t need = controller.BytesNeeded(elements);
    // 3000 frames of two channels at 2 bytes are 12000 bytes, and the margin is added to that. The
    // bound gives way by 4 bytes, the size of one such frame.
    EXPECT_GE(need, static_cast<uint64_t>(3000 * 2 * 2) + CLDControllerOfflineEffectImp::kDefaultMargin - 4);
    // Free space equal to the need is refused and one byte more is enough, so the comparison is
    // strict.
    freeBytes = need;
    EXPECT_FALSE(controller.CheckFreeSpace(elements));
    EXPECT_TRUE(sink.Saw(6041));
    freeBytes = need + 1;
    EXPECT_TRUE(controller.CheckFreeSpace(elements));
}

TEST_F(Offline, NoiseReductionSkipsElementsThatAreNotStereo)
{
    AddElement("a.wav", 3000);
    AddElement("b.wav", 3000);
    AddElement("c.wav", 3000);
    // Only the element's own channel count changes; its file stays as it was written. The
    // controller is thus shown to go by the element.
    ASSERT_EQ(manager->GetElement(1, 0)->SetChannelCount(1), S_OK);
    Use();
    const int all[] = {0, 1, 2};
    EXPECT_EQ(controller.ShowNoiseReductionDialog(all, 3), S_OK);
    EXPECT_EQ(offlineDialogs.runs, 1);
    // Both processed elements share one undo step.
    ASSERT_EQ(commands.GetUndoCount(), 1u);
    EXPECT_NE(PlayName(0), "a.wav");
    EXPECT_EQ(PlayName(1), "b.wav") << "the mono element is left alone";
    EXPECT_NE(PlayName(2), "c.wav");
    // Message 13108 goes with a run that skipped some elements, and 13107 below with a request in
    // which no stereo element is left.
    EXPECT_TRUE(sink.Saw(13108));

    const int mono[] = {1};
    // Emptied so that the check below cannot be met by a message from the first run.
    sink.shown.clear();
    EXPECT_EQ(controller.ShowNoiseReductionDialog(mono, 1), S_OK);
    EXPECT_EQ(offlineDialogs.runs, 1) << "no dialog for mono elements only";
    EXPECT_TRUE(sink.Saw(13107));

    offlineDialogs.answer = 2;
    const int first[] = {0};
    EXPECT_EQ(controller.ShowNoiseReductionDialog(first, 1), S_OK);
    EXPECT_EQ(commands.GetUndoCount(), 1u) << "cancelled in the dialog";
}

TEST_F(Offline, EffectValueTakeSourcesAndPresets)
{
    int value = 0;
    EXPECT_EQ(controller.GetEffectValue(&value), S_OK);
    EXPECT_EQ(value, 50) << "without a job";

    AddElement("a.wav", 3000);
    Use();
    // With the record value 4 no preset is applied and nothing is recorded. With 16, further down,
    // the preset stored under PresetNameTurntable is used.
    manager->GetElement(0, 0)->SetRecordValue(4);
    EXPECT_EQ(controller.ReduceNoiseOfLastTake(), S_OK);
    EXPECT_EQ(commands.GetUndoCount(), 0u) << "another source does nothing";
    EXPECT_TRUE(presets.applied.empty());

    CBWRegistry offline;
    offline.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Offline");
    // The setting holds the preset's file name, while the fake notes the display name. Seeing
    // "Vinyl" below therefore shows that the controller found the entry by its file.
    ASSERT_TRUE(offline.WriteString("PresetNameTurntable", "vinyl.preset", true));
    manager->GetElement(0, 0)->SetRecordValue(16);
    EXPECT_EQ(controller.ReduceNoiseOfLastTake(), S_OK);
    EXPECT_EQ(presets.applied, "Vinyl");
    EXPECT_EQ(commands.GetUndoCount(), 1u);

    // A built-in preset's name is refused (OK asks again), a user preset is replaced
    // only after the new one was saved.
    std::string name;
    offlineDialogs.names = {"Vinyl", "Mine"};
    // IDOK answers the refusal of "Vinyl", after which the name dialog comes up again; IDYES
    // agrees to replace the existing "Mine".
    sink.answers = {IDOK, IDYES};
    EXPECT_EQ(controller.SavePreset(name, 0), S_OK);
    EXPECT_EQ(name, "Mine");
    EXPECT_EQ(presets.saved, (std::vector<std::string>{"Mine"}));
    EXPECT_EQ(std::count_if(presets.entries.begin(), presets.entries.end(), [](auto& e) { return e.name == "Vinyl"; }), 1);
    EXPECT_FALSE(presets.entries[0].user) << "the built-in preset stays";
    // Collects file names, because the old and the new preset are both called "Mine" and only the
    // file tells them apart.
    const auto mine = [&] {
        std::vector<std::string> files;
        for (const auto& e : presets.entries)
            if (e.name == "Mine")
                files.push_back(e.fileName);
        return files;
    };
    // The list starts with mine.preset, the save puts Mine1.preset in front of it, and the
    // deletion must then hit the later entry. Deleting by the old index would remove the new
    // preset.
    EXPECT_EQ(mine(), (std::vector<std::string>{"Mine1.preset"})) << "the old preset goes, the new one stays";
    offlineDialogs.names = {"Vinyl"};
    // Cancelling at the refusal ends the request with E_FAIL, and the number of saves stays at 1.
    sink.answers = {IDCANCEL};
    EXPECT_EQ(controller.SavePreset(name, 0), E_FAIL);
    EXPECT_EQ(presets.saved.size(), 1u);
    sink.answers = {IDYES};
    EXPECT_EQ(controller.DeletePreset(0), E_FAIL) << "a built-in preset cannot be deleted";
    EXPECT_EQ(controller.DeletePreset(-1), E_INVALIDARG);
}

TEST_F(Offline, PreviewPlaysTheFirstStereoElementAndSeeks)
{
    AddElement("a.wav", 3000);
    Use();
    const int tracks[] = {0};
    // The dialog ends as cancelled, so what the checks see comes from the preview alone and not
    // from an applied effect.
    offlineDialogs.answer = 2;
    bool shown = false;
    offlineDialogs.whileShown = [&] {
        shown = true;
        EXPECT_EQ(controller.SeekPreview(50), E_FAIL) << "not playing";
        // Drops calls logged earlier, so that the exact comparison below covers this one start.
        player.calls.clear();
        EXPECT_EQ(controller.StartPreview(), S_OK);
        // The position is set before playing begins.
        EXPECT_EQ(player.calls, (std::vector<std::string>{"pos 0", "play 0"}));
        // The element carries the job only while the preview plays, and StopPreview takes it off
        // again.
        EXPECT_EQ(manager->GetElement(0, 0)->GetOfflineEffect(), controller.GetCurrentJob());
        EXPECT_EQ(controller.SeekPreview(50), S_OK);
        // Half of the last frame 2999 is 1499.5, which is cut to 1499.
        EXPECT_EQ(player.calls.back(), "pos 1499");
        EXPECT_EQ(controller.StopPreview(), S_OK);
        EXPECT_EQ(manager->GetElement(0, 0)->GetOfflineEffect(), nullptr);
        // Left playing: the end of the dialog stops it.
        EXPECT_EQ(controller.StartPreview(), S_OK);
    };
    EXPECT_EQ(controller.ShowNoiseReductionDialog(tracks, 1), S_OK);
    // Without this flag the test would pass even if the script and its checks had never run.
    EXPECT_TRUE(shown);
    EXPECT_EQ(manager->GetElement(0, 0)->GetOfflineEffect(), nullptr);
    EXPECT_FALSE(player.playing);
}

namespace {

// The recording step's controllers as the stage lists them.
struct RecordingInput final : IStageInputController, IRecordEditInputController {
    bool any = false;
    // 0 stands for no chosen input, and IsRecordingPossible follows from it.
    int selected = 0;
    int GetCurrentInputDevice() override { return -1; }
    bool IsMixerAvailable() override { return false; }
    HRESULT SelectInputDevice() override { return S_OK; }
    HRESULT SetRecordMode(bool) override { return S_OK; }
    bool IsRecordingPossible() override { return selected != 0; }
    bool HasAnyInputDevice() override { return any; }
    int GetSelectedDevice() const override { return selected; }
};

struct RecordingRecord final : CLDControllerRecord, IRecordEditRecordController {
    int restarts = 0;
    HRESULT Play(int32_t, double) override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT RecordStart() override { return S_OK; }
    HRESULT RecordStop() override { return S_OK; }
    HRESULT RecordStandByStop() override { return S_OK; }
    HRESULT StartStandBy() override { return S_OK; }
    HRESULT SetAutoStart(bool) override { return S_OK; }
    HRESULT AddTrackBoundaryAtRecordPosition() override { return S_OK; }
    HRESULT SetPlayRange(int32_t, double) override { return S_OK; }
    HRESULT PlayPrevious() override { return S_OK; }
    HRESULT PlayNext() override { return S_OK; }
    HRESULT AddView(CLDViewRecord*) override { return S_OK; }
    HRESULT RemoveView(CLDViewRecord*) override { return S_OK; }
    HRESULT AddTrackBoundaryNow() override { return S_OK; }
    double GetRecordTargetLength() override { return 0.0; }
    // The count is raised before the comparison, so the first call already answers 1.
    int StartPlayLevelTimer() override { return ++restarts > 0 ? 1 : 0; }
};

} // namespace

// The preview asks the recording step's input through the stage's controller list: an
// input that exists but is not chosen refuses the preview (13105); a stopped preview
// restarts the recording step's play meter. Controllers handed over later are found.
TEST_F(Offline, ThePreviewAsksTheRecordingStepsInputAndRestartsItsMeter)
{
    AddElement("a.wav", 3000);
    Use();
    CStageControllers list;
    // The adapter is given the list while it is still empty. The controllers set further down are
    // found only because it looks into the list when asked.
    CLDEditRecordingAdapter recording(list);
    (void)controller.SetInputController(&recording);
    controller.SetRecordController(&recording);
    const int tracks[] = {0};
    offlineDialogs.answer = 2;
    ASSERT_EQ(controller.ShowNoiseReductionDialog(tracks, 1), S_OK);

    // Before the recording step is there nothing is refused.
    EXPECT_EQ(recording.RestartMeterTimer(), S_FALSE);
    EXPECT_EQ(controller.StartPreview(), S_OK);
    EXPECT_EQ(controller.StopPreview(), S_OK);

    RecordingInput input;
    RecordingRecord record;
    list.input = &input;
    list.record = &record;
    const struct {
        bool any;
        int selected;
        HRESULT started;
    } cases[] = {
        {false, 0, S_OK}, // no input at all: previews play
        {true, 0, E_FAIL}, // inputs exist, none chosen
        {true, 2, S_OK},
    };
    for (const auto& c : cases) {
        input.any = c.any;
        input.selected = c.selected;
        // Both logs are emptied for each case, so the counts below belong to that case alone.
        sink.shown.clear();
        player.calls.clear();
        EXPECT_EQ(controller.StartPreview(), c.started) << c.any << c.selected;
        ASSERT_EQ(sink.shown.size(), c.started == S_OK ? 0u : 1u);
        if (c.started != S_OK) {
            // rfind with position 0 matches only at the start of the text, so this checks the
            // message's prefix.
            EXPECT_EQ(sink.shown[0].rfind("T13105", 0), 0u) << sink.shown[0];
        }
        EXPECT_EQ(std::count(player.calls.begin(), player.calls.end(), "play 0"), c.started == S_OK ? 1 : 0);
        // Compared with the count before the stop, since earlier cases have raised it too. The
        // stop restarts the meter once even when the preview was refused.
        const int before = record.restarts;
        EXPECT_EQ(controller.StopPreview(), S_OK);
        EXPECT_EQ(record.restarts, before + 1);
    }
}

namespace {

// What the main stage hears of the dialog's "Help" button.
struct HelpLog final : platform::ui::stage::CZuCommandObserver {
    std::vector<std::string> names;
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override
    {
        names.push_back(command.group + "/" + command.name);
        return true;
    }
};

platform::ui::stage::CZuCommand Command(const char* group, const char* name)
{
    platform::ui::stage::CZuCommand command;
    command.group = group;
    command.name = name;
    return command;
}

} // namespace

// The Qt noise-reduction dialog shows the offline-effect screen over the real
// controller: its preview follows the player's play times, stops when the machine
// is about to sleep, its Help goes to the main stage and its Cancel ends the dialog.
TEST_F(Offline, TheNoiseReductionDialogRunsTheScreenOverTheController)
{
    CBWRegistry app;
    app.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    // The screen description and the image folder are read through these settings, so they must be
    // in place before the dialog opens.
    ASSERT_TRUE(app.WriteString("XmlPathOfflineEffect", std::string(QVLD_DATA_DIR) + "/Data/XML/QVLDOfflineEffect.xml", true));
    ASSERT_TRUE(app.WriteString("DataPath", std::string(QVLD_DATA_DIR) + "/Data/Image", true));
    HelpLog help;
    const std::unique_ptr<IOfflineEffectDialogs> qt = CreateQtOfflineEffectDialogs(&help);
    controller.SetOfflineDialogs(qt.get());
    AddElement("a.wav", 3000); // 3 s at the fixture's rate
    Use();

    bool ran = false;
    // ShowNoiseReductionDialog blocks until the dialog closes. The timer is therefore set first
    // and fires inside the dialog's own event loop, while the captured locals are still alive.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<CDlgEffectOfflineZu*>(QApplication::activeModalWidget());
        // ASSERT leaves only this lambda, not the test, and the dialog would then stay open.
        ASSERT_NE(dialog, nullptr);
        ran = true;
        effectviews::CLDViewEffectOfflineMain* view = dialog->View();
        platform::ui::stage::CZuStage* stage = dialog->Stage();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(dialog->size(), QSize(CDlgEffectOfflineZu::kWidth, CDlgEffectOfflineZu::kHeight));
        auto* slider = dynamic_cast<platform::ui::stage::CZuItemSlider*>(stage->FindItem("PlayPosition", "CZuItemSlider"));
        platform::ui::stage::CZuItem* play = stage->FindItem("Play", "CZuItemButton");
        ASSERT_NE(slider, nullptr);
        ASSERT_NE(play, nullptr);

        stage->DispatchCommand(Command("OfflineEffect", "Play"));
        EXPECT_TRUE(player.playing);
        EXPECT_EQ(play->GetMode(), "Play");
        // The last frame is 2999 at 1000 frames a second, hence 2.999 and not 3.
        EXPECT_EQ(controller.GetPreviewLength(), 2.999) << "seconds";
        // Half-way through the element (song position 1.5 s in hundredths).
        (void)platform::SendMessage(player.window, player.timeMessage, 0, 150);
        // 1.5 of 2.999 seconds is 50.02 percent, which the slider shows as 50.
        EXPECT_EQ(slider->GetPos(), 50);

        controller.OnPrepareForSleep();
        EXPECT_FALSE(player.playing) << "the screen stopped the preview";
        // The button's mode and the slider both return to their stopped state, although nobody
        // pressed Stop.
        EXPECT_EQ(play->GetMode(), "Stop");
        EXPECT_EQ(slider->GetPos(), 0);

        stage->Click(*stage->FindItem("Help", "CZuItemButton"));
        EXPECT_EQ(help.names, (std::vector<std::string>{"Help/OfflineEffectHelp"}));
        // Must be the last step, because it closes the dialog and lets the blocked call below
        // return.
        stage->Click(*stage->FindItem("OfflineCancel", "CZuItemButton"));
    });
    const int tracks[] = {0};
    EXPECT_EQ(controller.ShowNoiseReductionDialog(tracks, 1), S_OK);
    EXPECT_TRUE(ran);
    EXPECT_EQ(commands.GetUndoCount(), 0u) << "cancelled";
    EXPECT_FALSE(controller.IsDialogOpen());
}

TEST(PresetName, TrailingSpacesAreCutAndOkNeedsAName)
{
    struct Case {
        const char* typed;
        const char* kept;
    };
    // Spaces are cut at the end only: those before "Hall" and the one inside "A B" stay.
    const Case cases[] = {{"  ", ""},
                          {"\xE3\x80\x80 \xE3\x80\x80", ""},
                          {"Hall  ", "Hall"},
                          {"  Hall", "  Hall"},
                          {"Hall\xE3\x80\x80", "Hall"},
                          {"A B", "A B"}};
    // Qt needs an application object before the first widget, and these tests have no fixture to
    // provide one.
    platform::ui::uitest::WithApplication app;
    for (const Case& c : cases) {
        EXPECT_EQ(TrimPresetName(c.typed), c.kept) << c.typed;
        CDlgEffectRealtimeAskPreset dialog;
        dialog.Edit()->setText(QString::fromUtf8(c.typed));
        // The button follows the trimmed text, so two spaces leave OK disabled although the field
        // is not empty.
        EXPECT_EQ(dialog.OkButton()->isEnabled(), std::string(c.kept).size() > 0) << c.typed;
    }
    CDlgEffectRealtimeAskPreset dialog;
    // 256 characters are put in and the field keeps 255.
    dialog.Edit()->setText(QString(256, QChar('x')));
    EXPECT_EQ(dialog.Edit()->text().size(), 255);
}

// Opened for a unit's property window, the dialog tells that window of itself; the
// window's close then cancels it.
TEST(PresetName, TheUnitWindowThatAskedEndsTheDialogWhenItCloses)
{
    platform::ui::uitest::WithApplication app;
    const platform::MessageId told = platform::RegisterMessage("{967E36C9-D9FA-45AA-ACCF-CE611FC1379E}");
    effectviews::CWndEffectRealtimeProperty window(nullptr, nullptr, 0, nullptr, -1);
    CDlgEffectRealtimeAskPreset dialog;
    dialog.SetNotifyMessage(told, window.NotifyTarget());
    bool knew = false;
    QTimer poll;
    // Runs inside the dialog's event loop and delivers waiting platform messages there, among them
    // the one in which the dialog names itself to the window.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        PumpMessages();
        // The window is closed only after it has learnt of the dialog; closed earlier, it would
        // have no dialog to cancel.
        if (window.DialogTarget() == dialog.Target()) {
            knew = true;
            window.Close();
        }
    });
    poll.start(20);
    // Ends the dialog after 10 seconds so that a failure cannot hang the test. The result 99
    // differs from Rejected, so the check below then fails. The timer is tied to the dialog and
    // dies with it.
    QTimer::singleShot(10000, &dialog, [&] { dialog.done(99); });
    const int result = dialog.exec();
    EXPECT_TRUE(knew) << "the window never learnt of the dialog";
    EXPECT_EQ(result, QDialog::Rejected) << "the dialog did not end with the window";
    // After the dialog has ended, the window must not be left with a usable target for it.
    EXPECT_FALSE(platform::IsTarget(window.DialogTarget()));
}
