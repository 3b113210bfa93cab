// The stage's menu commands, their rules, the pop-up menus, the item command groups,
// import, help and power events, against controllers that log their calls.

#include "shell/stage/CZuStageCustom.h"

#include "help/guidewick/HelpTopicMap.h"
#include "model/helpers/CBWRegistry.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/controllers/tests/FakeProject.h"
#include "shell/prefs/CBWRecentFileList.h"
#include "shell/stage/CHelpTopicRef.h"
#include "shell/stage/MetadataLibrary.h"
#include "shell/stage/tests/StageFakes.h"
#include "shell/stage/tests/StageTestLayout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <sstream>

using namespace platform::ui::stage;
using Calls = std::vector<std::string>;

namespace {

// Both choosers act as cancelled. The project manager is not replaced here, so the base class's
// own answer applies.
struct NoDialogs final : CLDProjectDialogs {
    bool ChooseProjectFile(const std::string&, std::string&) override { return false; }
    bool ChooseSaveAs(const std::string&, std::string&, std::string&) override { return false; }
};


// Stores a text in the machine's App section, where the stage looks for its switches. A value the
// stage reads at its start needs a Make() afterwards.
void PutMachine(const char* name, const std::string& text)
{
    ASSERT_TRUE(PutMachineText("App", name, text));
}

// Notes the commands the stage passes on to the extensions.
struct SeenExtension final : CZuStageExtension {
    explicit SeenExtension(Calls& seen) : m_seen(seen) {}
    // Returning false leaves the command unclaimed, so the extension only listens. An entry here
    // means that the stage did not deal with the command itself.
    bool OnCommand(CZuStageCustom&, const CZuCommand& command) override
    {
        m_seen.push_back(command.group + "/" + command.name);
        return false;
    }
    // The record stand-by's set-up reaches the subsystem that owns the record controller.
    void SetupRecordController(CZuStageCustom&, bool force) override
    {
        m_seen.push_back("SetupRecordController(" + std::to_string(force) + ")");
    }
    // Refers to the fixture's list, so the log is still there when a later Make() destroys the
    // stage together with this extension.
    Calls& m_seen;
};

// The members are public because the rule table's set-up lambdas receive the fixture by reference
// and change its fakes. Protected members could not be reached that way from a test class derived
// from it.
class StageCommandsTest : public testing::Test {
public:
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink messages;
    FakeProjectFactory projects;
    NoDialogs dialogs;
    FakeMainWindow window;
    FakeManagerState pcm, dsd;
    FakeControllers fake;
    Calls help, passedOn;
    // Last member, so it is destroyed before the fakes, the logs and the controllers it works
    // with.
    std::unique_ptr<CZuStageCustom> stage;

    void SetUp() override { SetStageMenuFile(std::filesystem::path(QVLD_STAGE_DATA_DIR) / "Text" / "QVLDMenu.txt"); }
    // Both paths are set for the whole program and outlive the stage; left in place they would
    // reach the tests that follow.
    void TearDown() override
    {
        SetStageMenuFile({});
        SetMetadataLibraryFolder({});
    }
    // Builds a stage with logging controllers and goes to the wanted scene; null stays in the
    // scene the stage starts with. State set in the fakes beforehand is kept, so a test can
    // prepare an engine and then call this.
    void Make(const char* scene = "Step2")
    {
        stage.reset();
        stage = std::make_unique<CZuStageCustom>(projects, dialogs, &window);
        SetHelpTopicRef(std::make_unique<RecordingHelp>(help));
        stage->CreateEngines(std::make_unique<FakePlayRecordManager>(pcm), std::make_unique<FakePlayRecordManager>(dsd));
        stage->RegisterExtension(std::make_unique<SeenExtension>(passedOn));
        // The controllers belong to the stage, so each new stage needs them installed again, and
        // before the layout is created and the first scene entered.
        fake.Install(stage->Controllers());
        ASSERT_EQ(stage->CreateFromText(kStageTestLayout, "/images"), S_OK);
        stage->SetItemsWindowVisible(true);
        if (scene != nullptr)
            Go(scene);
        // Entering a scene already makes controller calls. They are dropped, so that a test's log
        // starts with its own first command.
        fake.calls.clear();
    }
    void Go(const char* scene) { stage->DispatchCommand({"SceneChange", "Change", {"Scene", scene, ""}, {}, {}}); }
    // The mode takes effect only with the next project, so both calls are needed, in this order.
    void Dsd()
    {
        stage->GetProjectController().SetProjectMode(2);
        (void)stage->GetProjectController().NewDefaultProject();
    }
    // The item's state: "on", "grey", "checked" (enabled and checked).
    std::string State(uint32_t id)
    {
        CStageMenuItem item;
        item.id = id;
        stage->UpdateMenuItem(item);
        return !item.enabled ? "grey" : item.checked ? "checked" : "on";
    }
    // Whether OnMenuCommand would run the command (the rules without a menu).
    bool Usable(uint32_t id)
    {
        bool enabled = true;
        if (stage->UpdatePlayMenuItem(id, nullptr, enabled) || stage->UpdateEditMenuItem(id, nullptr, enabled) ||
            stage->UpdateProjectMenuItem(id, nullptr, enabled))
            return enabled;
        return true;
    }
};

// Each row names a command, the engine state and the exact calls expected, in order. Some commands
// depend on the state: 32855 while playing only moves on, but when idle it first sets the play
// range from the cursor; 32853 starts playback or, while playing, stops it; 32798 while recording
// marks the record position and not the cursor. Hide(-1) comes before commands that open a dialog
// of their own.
TEST_F(StageCommandsTest, EveryMenuCommandMakesItsCall)
{
    struct Case {
        uint32_t id;
        Calls calls;
        bool playing = false;
        bool recording = false;
    };
    const std::vector<Case> cases = {
        {32778, {"Hide(-1)", "NoiseReduction(1 3)"}},
        {32801, {"Hide(-1)", "NoiseReduction(1 3)"}},
        {32779, {"Hide(-1)", "Normalize(1 3)"}},
        {32802, {"Hide(-1)", "Normalize(1 3)"}},
        {32795, {"Play(4,0)"}},
        {32832, {"Play(4,0)"}},
        {32796, {"Stop()"}, true},
        {32833, {"Stop()"}, true},
        {32797, {"Divide(1 3)"}},
        {32803, {"Divide(1 3)"}},
        {32809, {"Divide(1 3)"}},
        {32798, {"AddTrackBoundary(2,1.5)"}},
        {32798, {"AddTrackBoundaryAtRecordPosition()"}, false, true},
        {32799, {"Clear(1 3)"}},
        {32800, {"Detect(1 3)"}},
        {32804, {"Realtime(2 4)"}},
        {32805, {"DeleteTracks(1 3)"}},
        {32810, {"DeleteTracks(1 3)"}},
        {32807, {"Rearrange(2 4,1)"}},
        {32808, {"Rearrange(2 4,6)"}},
        {32811, {"EditTitle()"}},
        {32812, {"Property(2 4,4)"}},
        {32815, {"DeleteTrackBoundary(7,1.5)"}},
        {32816, {"DivideSetting(1.5)"}},
        {32934, {"DivideSetting(1.5)"}},
        {32819, {"PlayNext()"}, true},
        {32855, {"PlayNext()"}, true},
        {32855, {"SetPlayRange(2,1.5)", "PlayNext()"}},
        {32820, {"PlayPrevious()"}, true},
        {32854, {"SetPlayRange(2,1.5)", "PlayPrevious()"}},
        {32825, {"ZoomIn()"}},
        {32825, {"ZoomIn()"}, false, true},
        {32826, {"ZoomOut()"}},
        {32830, {"Fade(1 3)"}},
        {32837, {"Stop()", "SetProject(project)", "Import(1)", "SetProject(project)", "ClearHistory()"}},
        {32838, {"MoveCursor(0)"}},
        {32839, {"MoveCursor(1)"}},
        {32840, {"MoveCursor(4)"}},
        {32841, {"MoveCursor(5)"}},
        {32842, {"MoveCursor(7)"}},
        {32843, {"MoveCursor(6)"}},
        {32844, {"MoveCursor(3)"}},
        {32845, {"MoveCursor(2)"}},
        {32853, {"Play(2,1.5)"}},
        {32853, {"Stop()"}, true},
        {32856, {"MoveTrackToTop()"}},
        {57642, {"SelectAll()"}},
        {57643, {"Undo()"}},
        {57644, {"Redo()"}},
        {32782, {"Hide(-1)", "Preferences(0)", "SetProject(project)"}},
        {32937, {"ShowMaster(0)"}},
        {32938, {"ShowMaster(1)"}},
        {32940, {"RecordStop()", "Stop()", "StopPlayback()"}},
        // Refused by their rules: no lookup, recording.
        {32852, {}},
        {32859, {}},
        {32797, {}, false, true},
    };
    Make();
    // All rows share one stage, and both flags are written for every row, so no engine state
    // carries over from the row before.
    for (const Case& c : cases) {
        pcm.playing = c.playing;
        pcm.recording = c.recording;
        // The command counts as handled even when its rule refuses it; only the empty call list
        // shows the refusal.
        EXPECT_TRUE(stage->OnMenuCommand(c.id));
        EXPECT_EQ(fake.Take(), c.calls) << c.id << (c.playing ? " playing" : "") << (c.recording ? " recording" : "");
    }
    // A shown master effect window goes on the second command.
    pcm.playing = pcm.recording = false;
    // The table has already run 32937 once, so the window is marked as closed again to make the
    // next command the one that opens it.
    fake.effectWindow[0] = false;
    (void)stage->OnMenuCommand(32937);
    (void)stage->OnMenuCommand(32937);
    EXPECT_EQ(fake.Take(), (Calls{"ShowMaster(0)", "Hide(0)"}));
    // Editing commands outside the editing step do nothing; the rest still run.
    for (const char* scene : {"Step1", "Step3"}) {
        Go(scene);
        // Drops the calls made by the scene change itself, which would otherwise stand in front of
        // the commands' calls.
        fake.calls.clear();
        for (uint32_t id : {57643u, 57642u, 32805u, 32825u, 32838u, 32853u, 32795u})
            EXPECT_TRUE(stage->OnMenuCommand(id));
        EXPECT_EQ(fake.Take(), Calls{}) << scene;
        (void)stage->OnMenuCommand(32797);
        // Divide is not tied to the editing scene, so it still reaches its controller from Step1
        // and Step3.
        EXPECT_EQ(fake.Take(), Calls{"Divide(1 3)"}) << scene;
    }
}

// Each row begins with reset fakes and a new stage in Step2, changes one thing and lists the
// entries it affects, along with neighbours that must stay as they were. That shows which
// condition each rule depends on.
TEST_F(StageCommandsTest, RulesGreyCheckAndRefuseByState)
{
    using Setup = std::function<void(StageCommandsTest&)>;
    struct Case {
        const char* what;
        Setup setup;
        std::vector<std::pair<uint32_t, const char*>> states;
    };
    const std::vector<Case> cases = {
        {"idle, new unchanged project", [](auto&) {},
         {{32797, "on"}, {32798, "on"}, {32795, "on"}, {32796, "grey"}, {32819, "grey"}, {32773, "grey"},
          {32780, "grey"}, {32875, "checked"}, {32937, "on"}, {57643, "on"}, {32885, "grey"}, {32883, "on"}}},
        {"recording", [](auto& t) { t.pcm.recording = true; },
         {{32798, "on"}, {32825, "on"}, {32826, "on"}, {32797, "grey"}, {57643, "grey"}, {32837, "grey"},
          {32795, "grey"}, {32771, "grey"}, {32772, "grey"}, {32940, "grey"}}},
        {"device busy", [](auto& t) { t.pcm.busy = true; }, {{32798, "grey"}, {32795, "grey"}, {32825, "on"}}},
        {"record prepared", [](auto& t) { t.pcm.prepared = true; },
         {{32797, "grey"}, {32798, "on"}, {32795, "on"}, {32873, "grey"}}},
        {"playing", [](auto& t) { t.pcm.playing = true; }, {{32796, "on"}, {32819, "on"}, {32833, "on"}}},
        {"selection without tracks", [](auto& t) { t.fake.tracks.clear(); },
         {{32797, "grey"}, {32799, "grey"}, {32807, "grey"}, {32812, "grey"}, {32816, "grey"}, {32800, "on"},
          {32856, "grey"}}},
        {"selection without segments", [](auto& t) { t.fake.segments.clear(); },
         {{32798, "grey"}, {32800, "grey"}, {32801, "grey"}, {32830, "grey"}, {32853, "grey"}, {32804, "grey"},
          {32797, "on"}}},
        {"no selection", [](auto& t) { t.fake.hasSelection = false; },
         {{32798, "on"}, {32800, "on"}, {32852, "grey"}, {32804, "grey"}, {32807, "grey"}}},
        {"no boundaries", [](auto& t) { t.fake.boundaries = 0; },
         {{32797, "grey"}, {32799, "grey"}, {32803, "grey"}, {32809, "grey"}, {32816, "grey"}, {32800, "on"}}},
        {"cannot move earlier", [](auto& t) { t.fake.canEarlier = false; }, {{32807, "grey"}, {32808, "on"}}},
        {"cannot move later", [](auto& t) { t.fake.canLater = false; }, {{32807, "on"}, {32808, "grey"}}},
        {"finest zoom", [](auto& t) { t.fake.minZoom = true; }, {{32825, "grey"}, {32826, "on"}}},
        {"coarsest zoom", [](auto& t) { t.fake.maxZoom = true; }, {{32825, "on"}, {32826, "grey"}}},
        {"no undo name", [](auto& t) { t.fake.undoName.clear(); }, {{57643, "grey"}, {57644, "on"}}},
        {"no redo name", [](auto& t) { t.fake.lastCommandName.clear(); }, {{57643, "on"}, {57644, "grey"}}},
        {"no effect for the selection", [](auto& t) { t.fake.effectUnavailable = true; }, {{32804, "grey"}}},
        {"first track alone", [](auto& t) { t.fake.tracks = {0}; }, {{32856, "grey"}}},
        {"a later track alone", [](auto& t) { t.fake.tracks = {2}; }, {{32856, "on"}}},
        {"master effect shown", [](auto& t) { t.fake.effectWindow[1] = true; }, {{32937, "on"}, {32938, "checked"}}},
        {"no mixer", [](auto& t) { t.fake.mixer = false; }, {{32821, "grey"}, {32823, "grey"}, {32829, "grey"}}},
        {"changed project", [](auto& t) { t.stage->SetChanged(true); }, {{32773, "on"}, {32780, "on"}}},
        {"Step0", [](auto& t) { t.Go("Step0"); }, {{32771, "grey"}, {32875, "on"}}},
        {"Step1", [](auto& t) { t.Go("Step1"); }, {{32883, "grey"}, {32884, "on"}, {32885, "on"}}},
        {"Step3", [](auto& t) { t.Go("Step3"); }, {{32884, "grey"}, {32875, "on"}}},
        {"Step2 all", [](auto& t) { t.stage->DispatchCommand({"SceneChange", "Change", {"Mode", "All", "Step2"}, {}, {}}); },
         {{32875, "on"}}},
        {"no edit controller", [](auto& t) { t.stage->Controllers().edit = nullptr; },
         {{32797, "grey"}, {57642, "grey"}, {32837, "on"}, {32798, "on"}}},
        {"lookup present",
         [](auto& t) {
             // The row's set-up runs after Make(), but this switch is read when the stage is
             // built, so the row has to build the stage once more. The two lookup rows stand at
             // the end because the registry value and the library folder stay set for whatever
             // follows them within this test.
             PutMachine("UseQel", "1");
             SetMetadataLibraryFolder(QVLD_FAKE_METADATA_DIR);
             t.Make();
         },
         {{32852, "on"}, {32859, "on"}}},
        {"lookup present while recording",
         [](auto& t) {
             // The engine state belongs to the fixture and survives Make(), so the new stage finds
             // the recording already running.
             t.pcm.recording = true;
             PutMachine("UseQel", "1");
             SetMetadataLibraryFolder(QVLD_FAKE_METADATA_DIR);
             t.Make();
         },
         {{32852, "grey"}, {32859, "grey"}}},
    };
    for (const Case& c : cases) {
        // Resets flags and counters before the new stage is built; otherwise a recording flag from
        // one row would grey the entries of the next.
        pcm = {};
        fake = {};
        Make();
        c.setup(*this);
        for (const auto& [id, state] : c.states) {
            EXPECT_EQ(State(id), state) << c.what << " " << id;
            // Without a menu the same rules refuse the command (the volume ones only grey).
            if (id != 32821 && id != 32823 && id != 32829) {
                // The answer must agree with the menu's: whatever is grey there is refused here
                // too, so a shortcut key cannot get past a greyed entry.
                EXPECT_EQ(Usable(id), std::string(state) != "grey") << c.what << " " << id;
            }
        }
    }
    // While recording only the record-position boundary and the zoom stay usable.
    pcm = {};
    fake = {};
    Make();
    pcm.recording = true;
    // Walks through every id in the range and not only the known commands, so a newly added
    // editing command that stays enabled during a recording fails here. UpdateEditMenuItem returns
    // false for ids outside its group, and those are skipped.
    for (uint32_t id = 32777; id <= 57644; ++id) {
        bool enabled = false;
        if (stage->UpdateEditMenuItem(id, nullptr, enabled) && enabled) {
            EXPECT_TRUE(id == 32798 || id == 32825 || id == 32826) << id;
        }
    }
    // A refused command runs nothing.
    fake.calls.clear();
    // Fade is greyed while recording; the command is reported as handled but no controller is
    // called.
    EXPECT_TRUE(stage->OnMenuCommand(32830));
    EXPECT_EQ(fake.Take(), Calls{});
}

// The entries for help files and recent projects are put into fixed ranges of ids. A longer list
// must be cut off, as further entries would take ids that belong to other commands. An ampersand
// in a name is doubled, since a single one would mark a shortcut letter.
TEST_F(StageCommandsTest, PreparedMenusBoundTheirEntriesAndKeepAmpersands)
{
    std::vector<std::string> files;
    // Forty files, more than the menu can hold; only the first has an ampersand in its name.
    for (int i = 0; i < 40; ++i)
        files.push_back("/help/Pack" + std::to_string(i) + (i == 0 ? " R&D" : "") + ".html");
    CBWRegistry recent;
    recent.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Recent Files");
    // Nine stored projects, of which the menu may show five.
    for (int i = 1; i <= 9; ++i) {
        ASSERT_TRUE(recent.WriteString("File" + std::to_string(i), "/p/" + std::to_string(i) + ".smp", false));
        ASSERT_TRUE(recent.WriteString("Display" + std::to_string(i), i == 1 ? "Rock & Roll" : "P", false));
    }
    Make();
    stage->Controllers().pluginHelpFiles = [&] { return files; };
    ASSERT_EQ(stage->ShowPopupMenu(208, 5, std::nullopt), 0);
    const CStageMenu& helpMenu = window.menus.back();
    // The menu file holds this placeholder entry; the prepared menu replaces it with the files.
    EXPECT_FALSE(helpMenu.HasItem(32886));
    EXPECT_EQ(helpMenu.Find(32887)->text, "&1 Pack0 R&&D.html");
    EXPECT_EQ(helpMenu.Find(32896)->text, "&0 Pack9.html");
    // The keys run from 1 to 9, then 0, then A to Z, 36 in all. Pack10 is the eleventh file, so it
    // gets 32887 + 10 = 32897 and the first letter.
    EXPECT_EQ(helpMenu.Find(32897)->text, "&A Pack10.html");
    // 32922 is 32887 + 35, the last of the 36 entries. Pack36 to Pack39 find no place.
    EXPECT_TRUE(helpMenu.HasItem(32922));
    EXPECT_FALSE(helpMenu.HasItem(32923));
    EXPECT_TRUE(stage->OnMenuCommand(32897));
    EXPECT_TRUE(stage->OnMenuCommand(32923)); // beyond the menu's help files: not a help file
    EXPECT_EQ(help, Calls{"file|/help/Pack10.html"});

    ASSERT_EQ(stage->ShowPopupMenu(208, 0, std::nullopt), 0);
    const CStageMenu& mainMenu = window.menus.back();
    EXPECT_EQ(mainMenu.Find(32787)->text, "&1 Rock && Roll");
    // 32787 to 32791 are the five places for recent projects; the sixth stored one must not
    // appear.
    EXPECT_TRUE(mainMenu.HasItem(32791));
    EXPECT_FALSE(mainMenu.HasItem(32792));
    EXPECT_FALSE(mainMenu.HasItem(32795)); // the ninth stored entry would have taken the play command

    // A DSD project has no noise reduction, normalize or master effects in its menus.
    Dsd();
    // Pairs of a menu and the position of one of its submenus: the same editing entries appear in
    // several menus, and each of them has to be trimmed.
    const std::vector<std::pair<uint32_t, int>> menus = {{257u, 1}, {257u, 3}, {177u, 1}, {177u, 3}, {177u, 7}};
    for (const auto& [menu, sub] : menus) {
        // PrepareMenu changes the menu it is given, so each round works on a submenu freshly
        // loaded from the file.
        CStageMenu prepared(LoadStageMenu(menu)->Items()[static_cast<size_t>(sub)].items);
        stage->PrepareMenu(menu, sub, prepared);
        // 32778 and 32779: the segment menu's noise reduction and normalize.
        for (uint32_t id : {32801u, 32802u, 32804u, 32937u, 32938u, 32778u, 32779u})
            EXPECT_FALSE(prepared.HasItem(id)) << menu << "/" << sub << " " << id;
    }
}

// Command 32875 switches between All and the mode chosen before. From All it returns to Mode1 in
// these cases; from Mode1 it goes to All. In Step2 it swaps Mode2 and Mode3 with each other and
// does not go to All.
TEST_F(StageCommandsTest, ToggleAllModeSwitchesBetweenTheChosenModeAndAll)
{
    struct Case {
        const char* scene;
        const char* last; // the mode chosen before
        // For Step2 the value 0 means All, so Mode1 is read back as 0 after the switch. Step3
        // differs: it keeps 1 even while All is shown, which is how it finds its way back.
        int step2, step3; // the last modes read back afterwards (-1: not looked at)
        bool step1Mode1, hides;
    };
    const Case cases[] = {
        {"Step1", "All", -1, -1, true, true},    {"Step1", "Mode1", -1, -1, false, false},
        {"Step2", "All", 1, -1, false, true},    {"Step2", "Mode1", 0, -1, false, false},
        {"Step2", "Mode2", 3, -1, false, true},  {"Step2", "Mode3", 2, -1, false, true},
        {"Step3", "Mode1", -1, 1, false, false}, {"Step3", "All", -1, 1, false, true},
    };
    for (const Case& c : cases) {
        Make(c.scene);
        // Step3 gets a chosen mode first, so that the row starting from All has one to return to.
        if (std::string(c.scene) == "Step3")
            stage->DispatchCommand({"SceneChange", "Change", {"Mode", "Mode1", c.scene}, {}, {}});
        stage->DispatchCommand({"SceneChange", "Change", {"Mode", c.last, c.scene}, {}, {}});
        fake.calls.clear();
        EXPECT_TRUE(stage->OnMenuCommand(32875));
        const std::string what = std::string(c.scene) + " after " + c.last;
        if (c.step2 >= 0) {
            EXPECT_EQ(stage->GetLastStep2Mode(), c.step2) << what;
        }
        if (c.step3 >= 0) {
            EXPECT_EQ(stage->GetLastStep3Mode(), c.step3) << what;
        }
        if (std::string(c.scene) == "Step1") {
            EXPECT_EQ(stage->IsStep1Mode1(), c.step1Mode1) << what;
        }
        // The effect windows are hidden when the switch ends in a single mode and left alone when
        // it ends in All.
        EXPECT_EQ(fake.Take(), c.hides ? Calls{"Hide(-1)"} : Calls{}) << what;
        const std::string mode = stage->GetSceneChanger().GetMode(c.scene);
        EXPECT_EQ(mode == "All", !c.hides) << what << ": " << mode;
    }
}

// Sends the commands that items send and checks which controller calls come out. A command the
// stage does not know must go on to the extensions, while one that it knows but has nothing to do
// for, such as the driver kind "WDM", must not.
TEST_F(StageCommandsTest, ItemCommandsOfEveryGroupMakeTheirCalls)
{
    struct Case {
        CZuCommand command;
        Calls calls;
        bool passedOn = false;
    };
    // The fields are group, name, texts, integers and floating-point values. For Play the second
    // integer is the track, but only if the first is not 0: {1, 3} with 2.5 gives Play(3,2.5) and
    // {0, 3} gives Play(0,2.5). Names are matched without case, and switching the automatic start
    // off also ends the stand-by. RearrrangeOutputTrack, with three r, is the spelling the stage
    // answers to; the other spelling goes to the extensions.
    const std::vector<Case> cases = {
        {{"Record", "RecordStart", {}, {}, {}}, {"RecordStart()"}},
        {{"Record", "RecordStop", {}, {}, {}}, {"RecordStop()"}},
        {{"Record", "RecordStandByStop", {}, {}, {}}, {"RecordStandByStop()"}},
        {{"Record", "AutoStartOn", {}, {}, {}}, {"SetAutoStart(1)"}},
        {{"Record", "autostartoff", {}, {}, {}}, {"SetAutoStart(0)", "RecordStandByStop()"}},
        {{"Record", "RecordStandBy", {"Initialize", "", ""}, {}, {}}, {}, true},
        {{"Record", "Other", {}, {}, {}}, {}, true},
        {{"Import", "Open", {}, {}, {}}, {"Stop()", "SetProject(project)", "Import(1)", "SetProject(project)", "ClearHistory()"}},
        {{"Import", "Close", {}, {}, {}}, {}},
        {{"Play", "Play", {}, {1, 3}, {2.5, 0}}, {"Play(3,2.5)"}},
        {{"Play", "Play", {}, {0, 3}, {2.5, 0}}, {"Play(0,2.5)"}},
        {{"Play", "Stop", {}, {}, {}}, {"Stop()"}},
        {{"Play", "Prev", {}, {}, {}}, {"SetPlayRange(2,1.5)", "PlayPrevious()"}},
        {{"Play", "Next", {}, {}, {}}, {"SetPlayRange(2,1.5)", "PlayNext()"}},
        {{"Play", "PlayDownMixOn", {}, {}, {}}, {"DownMix(1)"}},
        {{"Play", "PlayDownMixOff", {}, {}, {}}, {"DownMix(0)"}},
        {{"Edit", "AddTB", {}, {5}, {1.25, 0}}, {"AddTrackBoundary(5,1.25)"}},
        {{"Edit", "DeleteTB", {}, {5}, {1.25, 0}}, {"DeleteTrackBoundary(5,1.25)"}},
        {{"Edit", "MoveTB", {}, {5}, {1.25, 2}}, {"MoveTrackBoundary(5,1.25,2)"}},
        {{"Edit", "RearrrangeOutputTrack", {}, {0, 8}, {}}, {"Rearrange(2 4,8)"}},
        {{"Edit", "RearrangeOutputTrack", {}, {0, 8}, {}}, {}, true},
        {{"Edit", "Delete", {}, {}, {}}, {"DeleteTracks(1 3)"}},
        {{"Edit", "ShowMoveTBPanel", {}, {}, {3.5, 0}}, {"DivideSetting(3.5)"}},
        {{"Edit", "Normalize", {}, {}, {}}, {"Hide(-1)", "Normalize(1 3)"}},
        {{"Edit", "ReduceNoise", {}, {}, {}}, {"Hide(-1)", "NoiseReduction(1 3)"}},
        {{"Edit", "AutoMarking", {}, {}, {}}, {"Detect(1 3)"}},
        {{"Edit", "DivideByMark", {}, {}, {}}, {"Divide(1 3)"}},
        {{"Edit", "FadeInOut", {}, {}, {}}, {"Fade(1 3)"}},
        {{"Edit", "RealtimeEffect", {}, {0, 0, 2}, {}}, {"RealtimeSlot(2)"}},
        // Without the third integer the editing step's own handling (the row's button) takes it.
        {{"Edit", "RealtimeEffect", {}, {0, 0, 0}, {}}, {}, true},
        {{"Edit", "MasterEffect2ch", {}, {}, {}}, {"ShowMaster(0)"}},
        {{"Edit", "MasterEffect6ch", {}, {}, {}}, {"ShowMaster(1)"}},
        {{"Edit", "DoMoodLogic", {}, {}, {}}, {"Mood()"}},
        {{"Edit", "ShowProperty", {}, {}, {}}, {"Property(2 4,4)"}},
        {{"Edit", "ChangePlaylistTrackTitle", {"New & title", "", ""}, {3}, {}}, {"ChangeTitle(3,New & title)"}},
        {{"Edit", "Undo", {}, {}, {}}, {"Undo()"}},
        {{"Edit", "Redo", {}, {}, {}}, {"Redo()"}},
        {{"Edit", "MenuOnTrackTimeline", {}, {}, {}}, {}},
        {{"Preferences", "DriverSetup", {"DirectX", "", ""}, {}, {}}, {"Hide(-1)", "Preferences(1)", "SetProject(project)"}},
        {{"Preferences", "DriverSetup", {"ASIO", "", ""}, {}, {}}, {"Hide(-1)", "Preferences(2)", "SetProject(project)"}},
        {{"Preferences", "DriverSetup", {"WDM", "", ""}, {}, {}}, {}},
        {{"Preferences", "Other", {}, {}, {}}, {}, true},
        {{"Tab", "SelectChange", {"Step3", "", ""}, {}, {}}, {}},
        {{"Tab", "SelectChange", {"Step9", "", ""}, {}, {}}, {}, true},
    };
    Make();
    for (const Case& c : cases) {
        // Emptied for every row, so that an entry can only come from the command sent next.
        passedOn.clear();
        stage->DispatchCommand(c.command);
        const std::string what = c.command.group + "/" + c.command.name + " " + c.command.texts[0];
        EXPECT_EQ(fake.Take(), c.calls) << what;
        EXPECT_EQ(!passedOn.empty(), c.passedOn) << what;
        // The stand-by reaches the extension through its own set-up call and not through
        // OnCommand, so the entry itself is checked here and not just its presence.
        if (c.command.name == "RecordStandBy") {
            EXPECT_EQ(passedOn, Calls{"SetupRecordController(0)"}) << what;
        }
    }
    // The play group is ignored while recording or busy; the record group is not.
    for (bool FakeManagerState::*flag : {&FakeManagerState::recording, &FakeManagerState::busy}) {
        pcm.*flag = true;
        stage->DispatchCommand({"Play", "Play", {}, {}, {}});
        stage->DispatchCommand({"Play", "Next", {}, {}, {}});
        EXPECT_EQ(fake.Take(), Calls{});
        pcm.*flag = false;
    }
    // "ASIO" in a DSD project opens the DSD driver page.
    Dsd();
    // Lower case is accepted for the driver kind as well. The page differs by project: 2 for PCM
    // in the table above, 3 for DSD here.
    stage->DispatchCommand({"Preferences", "DriverSetup", {"asio", "", ""}, {}, {}});
    EXPECT_EQ(fake.Take(), (Calls{"Hide(-1)", "Preferences(3)", "SetProject(project)"}));
    // The Step1 page buttons follow the page chosen.
    Make("Step1");
    // Choosing one page must switch its button on and the other one off, so exactly one of the two
    // is on; the second command checks the way back.
    stage->DispatchCommand({"Tab", "SelectChange", {"Step1", "LevelArrangementPage", ""}, {}, {}});
    EXPECT_EQ(stage->FindItem("NoiseReductionPage")->GetMode(), "Off");
    EXPECT_EQ(stage->FindItem("LevelArrangementPage")->GetMode(), "On");
    stage->DispatchCommand({"Tab", "SelectChange", {"Step1", "NoiseReductionPage", ""}, {}, {}});
    EXPECT_EQ(stage->FindItem("NoiseReductionPage")->GetMode(), "On");
    EXPECT_EQ(stage->FindItem("LevelArrangementPage")->GetMode(), "Off");
}

// Each item opens its own menu, identified by one entry it has and one it lacks. The lookup entry
// 32852 depends on UseQel: the play list menu has it only when the setting is "1". Only DivideMenu
// names an item, so only that menu gets a place, below the item at 660, 22.
TEST_F(StageCommandsTest, EditItemsOpenTheirPopupMenus)
{
    struct Case {
        const char* name;
        const char* text;
        bool lookup;
        uint32_t present, absent; // an id the menu has, one it lacks
        std::optional<StagePoint> place;
    };
    const Case cases[] = {
        {"ShowTrackBoundaryMenu", "", false, 32815, 32795, std::nullopt},
        {"ShowPlayListMenu", "", false, 32832, 32852, std::nullopt},
        {"ShowPlayListMenu", "", true, 32852, 32795, std::nullopt},
        {"MenuOnSegment", "", false, 32803, 32852, std::nullopt},
        {"MenuOnSegment", "", true, 32852, 32832, std::nullopt},
        {"DivideMenu", "Divide", false, 32800, 32795, StagePoint{660, 22}},
    };
    for (const Case& c : cases) {
        // Writes "0" too, because a row with the lookup leaves "1" in the sandbox for the next
        // one.
        PutMachine("UseQel", c.lookup ? "1" : "0");
        Make();
        window.menus.clear();
        window.places.clear();
        stage->DispatchCommand({"Edit", c.name, {c.text, "", ""}, {}, {}});
        ASSERT_EQ(window.menus.size(), 1u) << c.name;
        EXPECT_TRUE(window.menus[0].HasItem(c.present)) << c.name << " " << c.lookup;
        EXPECT_FALSE(window.menus[0].HasItem(c.absent)) << c.name << " " << c.lookup;
        EXPECT_EQ(window.places[0], c.place) << c.name;
    }
}

// An import first stops playback and any input monitoring. On failure the monitoring is started
// again, but only if it was running before; on success the output controller gets the project
// again and the history is cleared.
TEST_F(StageCommandsTest, ImportStopsMonitoringAndRestartsItWhenTheImportFails)
{
    Make();
    pcm.recording = true;
    // During a recording the import is refused before anything is stopped, hence the empty log.
    EXPECT_FALSE(stage->ImportFiles());
    EXPECT_EQ(fake.Take(), Calls{});
    pcm.recording = false;

    pcm.monitoring = true;
    fake.importResult = E_FAIL;
    EXPECT_FALSE(stage->ImportFiles());
    EXPECT_EQ(pcm.monitorStops, 1);
    // The last two calls restore the input: stand-by first, then the record mode.
    EXPECT_EQ(fake.Take(), (Calls{"Stop()", "SetProject(project)", "Import(1)", "StartStandBy()", "SetRecordMode(1)"}));
    // Without monitoring a failed import starts nothing.
    EXPECT_FALSE(stage->ImportFiles());
    EXPECT_EQ(fake.Take(), (Calls{"Stop()", "SetProject(project)", "Import(1)"}));

    // A successful import leaves an empty history and a changed project.
    bool enabled = false;
    // Command 32773 is enabled only for a changed project, so it tells whether the project counts
    // as changed. It must still be grey after the failed imports.
    ASSERT_TRUE(stage->UpdateProjectMenuItem(32773, nullptr, enabled));
    EXPECT_FALSE(enabled);
    // The import counts as successful with a result of 3, not just with S_OK.
    fake.importResult = 3;
    EXPECT_TRUE(stage->ImportFiles());
    EXPECT_EQ(fake.Take(), (Calls{"Stop()", "SetProject(project)", "Import(1)", "SetProject(project)", "ClearHistory()"}));
    ASSERT_TRUE(stage->UpdateProjectMenuItem(32773, nullptr, enabled));
    EXPECT_TRUE(enabled);
}

// SelectHelp picks its topic by the kind of input device and MasteringHelp by the kind of output.
// Output kinds 1 to 4 have a topic each, and 5 falls back to the general output topic. A key
// written with a lower-case "step2" is not translated and is passed on as it stands.
TEST_F(StageCommandsTest, HelpTopicsFollowTheDeviceTheOutputAndTheProjectKind)
{
    Make();
    struct Case {
        CZuCommand command;
        int inputKind, outputKind;
        const char* topic;
    };
    const Case cases[] = {
        {{"Help", "SelectHelp", {}, {}, {}}, 4, 0, "ID_QVLD_HELP|ID_PCM_INPUTASI"},
        {{"Help", "SelectHelp", {}, {}, {}}, 1, 0, "ID_QVLD_HELP|ID_PCM_INPUTCON"},
        {{"Help", "MasteringHelp", {}, {}, {}}, 1, 1, "ID_QVLD_HELP|ID_PCM_OUTDISC"},
        {{"Help", "MasteringHelp", {}, {}, {}}, 1, 2, "ID_QVLD_HELP|ID_PCM_OUTWAV"},
        {{"Help", "MasteringHelp", {}, {}, {}}, 1, 3, "ID_QVLD_HELP|ID_PCM_OUTDSF"},
        {{"Help", "MasteringHelp", {}, {}, {}}, 1, 4, "ID_QVLD_HELP|ID_PCM_OUTDVD"},
        {{"Help", "MasteringHelp", {}, {}, {}}, 1, 5, "ID_QVLD_HELP|ID_PCM_OUTPUT"},
        {{"Help", "Topic", {"LD_HELP_TOPIC_step2_HINT1", "", ""}, {}, {}}, 1, 0, "ID_QVLD_HELP|LD_HELP_TOPIC_step2_HINT1"},
        {{"Application", "Help", {}, {}, {}}, 1, 0, "|"},
    };
    for (const Case& c : cases) {
        fake.inputKind = c.inputKind;
        fake.outputKind = c.outputKind;
        // Emptied for each row, so the comparison with a single topic also proves that help was
        // opened only once.
        help.clear();
        stage->DispatchCommand(c.command);
        EXPECT_EQ(help, Calls{c.topic}) << c.command.name << " " << c.inputKind << " " << c.outputKind;
    }
    help.clear();
    for (uint32_t id : {32784u, 32785u, 32834u, 32836u})
        EXPECT_TRUE(stage->OnMenuCommand(id));
    // The first two entries are topics of the program's own help; the other two name a registry
    // value that holds the path of a device's help.
    EXPECT_EQ(help, (Calls{"|", "ID_QVLD_HELP|ID_GLOSSARY", "registry|RO5HelpPath", "registry|UA101HelpPath"}));
    help.clear();
    Dsd();
    fake.inputKind = 4;
    stage->DispatchCommand({"Help", "SelectHelp", {}, {}, {}});
    stage->DispatchCommand({"Help", "Topic", {"LD_HELP_TOPIC_STEP2_HINT1", "", ""}, {}, {}});
    // The input topic stays the same in a DSD project, while the Step2 hint changes to its DSD
    // page.
    EXPECT_EQ(help, (Calls{"ID_QVLD_HELP|ID_PCM_INPUTASI", "ID_QVLD_HELP|ID_DSD_PARTITION"}));
}

// Checks the shipped help data against the topics the program can ask for. The map turns a topic
// into a number and the page is the file of that number with ".html", so each topic needs a
// positive number and an existing file.
TEST(HelpData, EveryTopicTheProgramAsksForHasItsPage)
{
    const std::filesystem::path folder = std::filesystem::path(QVLD_STAGE_DATA_DIR) / "Help";
    help::HelpTopicMap map;
    ASSERT_TRUE(map.Read(folder / "QVLD.map"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "index.html"));
    std::set<int32_t> numbers;
    for (const std::string& topic : ProgramHelpTopics()) {
        const int32_t number = map.Get(kProgramHelpMap, topic);
        EXPECT_GT(number, 0) << topic;
        // insert reports false when the number is already in the set, which means two topics would
        // open the same page.
        EXPECT_TRUE(numbers.insert(number).second) << topic << " shares its page";
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / (std::to_string(number) + ".html"))) << topic;
    }
}

// Checks the shipped menu file twice: its text through the syntax check, and the loaded menus
// through the entries that the program relies on finding there.
TEST(MenuData, TheMenuFileDescribesEveryMenuWithItsPlaces)
{
    std::ifstream in(std::filesystem::path(QVLD_STAGE_DATA_DIR) / "Text" / "QVLDMenu.txt");
    std::stringstream text;
    text << in.rdbuf();
    int bad = 0;
    ASSERT_TRUE(CheckStageMenuText(text.str(), bad)) << "line " << bad;
    EXPECT_FALSE(CheckStageMenuText("menu 1\n  item 5\nend\n", bad)); // an item outside a pop-up
    EXPECT_EQ(bad, 2);
    EXPECT_FALSE(CheckStageMenuText("menu 1\n  popup 2\n", bad)); // not closed
    // This test has no fixture to set the path, so it does so itself and clears it again at the
    // end.
    SetStageMenuFile(std::filesystem::path(QVLD_STAGE_DATA_DIR) / "Text" / "QVLDMenu.txt");
    for (uint32_t id : {256u, 257u, 261u, 263u}) {
        const std::optional<CStageMenu> menu = LoadStageMenu(id);
        ASSERT_TRUE(menu) << id;
        EXPECT_TRUE(menu->HasItem(65535)) << id;
        // The placeholder for the help files has to be in the file, since preparing the menu
        // replaces it; the prepared menus no longer show it.
        EXPECT_TRUE(menu->HasItem(32886)) << id;
    }
    EXPECT_TRUE(LoadStageMenu(256)->HasItem(32852));
    EXPECT_FALSE(LoadStageMenu(263)->HasItem(32852));
    EXPECT_TRUE(LoadStageMenu(208)->Items()[0].items.size() > 5);
    // An unknown menu gives an empty optional, which is why the loop above checks the result
    // before using it.
    EXPECT_FALSE(LoadStageMenu(999));
    SetStageMenuFile({});
}

// The link comes from the registry and is read at each call, so the values can change without a
// new stage. A missing value, a program path, a script or file address and a web address with a
// blank in it are all refused with E_FAIL.
TEST_F(StageCommandsTest, OnlyWebAddressesOpenAsTheLookupLink)
{
    Make();
    EXPECT_EQ(stage->OpenGracenoteLink(), E_FAIL);
    for (const char* link : {"/usr/bin/xcalc", "javascript:alert(1)", "file:///etc/passwd", "http://a b"}) {
        PutMachine("QelGracenoteLink", link);
        EXPECT_EQ(stage->OpenGracenoteLink(), E_FAIL) << link;
    }
    // The refused values must not have reached the window at all; checking only the results would
    // miss a link opened in spite of the error.
    EXPECT_TRUE(window.opened.empty());
    PutMachine("QelGracenoteLink", "https://lookup.example/about");
    EXPECT_TRUE(stage->OnMenuCommand(32939));
    EXPECT_EQ(window.opened, Calls{"https://lookup.example/about"});
}

// Event 4 is the suspend: it stops the engines only if something is running. The resume events
// select the input device again, because the device may have been lost while the machine slept.
TEST_F(StageCommandsTest, SuspendStopsTheEnginesAndResumeSelectsTheInputAgain)
{
    Make();
    // Counted from here, so that stops made while the stage was being built do not matter.
    const int before = pcm.stops;
    EXPECT_TRUE(stage->OnPowerBroadcast(4));
    EXPECT_EQ(pcm.stops, before); // idle: nothing to stop
    pcm.playing = true;
    EXPECT_TRUE(stage->OnPowerBroadcast(4));
    EXPECT_EQ(pcm.stops, before + 1);
    for (uint32_t event : {6u, 7u, 18u, 10u})
        EXPECT_TRUE(stage->OnPowerBroadcast(event));
    // Four events but three calls: 6, 7 and 18 are resume events in Windows, while 10 reports a
    // change of power status and must leave the input alone.
    EXPECT_EQ(fake.Take(), (Calls{"SelectInputDevice()", "SelectInputDevice()", "SelectInputDevice()"}));
    // While the preferences are open the input stays as they left it.
    struct ResumingPreferences final : IStagePreferences {
        CZuStageCustom* stage = nullptr;
        // Sends a resume event from inside the open preferences. It returns 0 only if the stage
        // accepts the event, and the project handed over afterwards shows that 0 is taken as OK.
        int Run(int) override { return stage->OnPowerBroadcast(7) ? 0 : 1; }
    } preferences;
    preferences.stage = stage.get();
    stage->Controllers().preferences = &preferences;
    EXPECT_TRUE(stage->OnMenuCommand(32782));
    // The effect windows close first; after OK the output controller gets the project again.
    EXPECT_EQ(fake.Take(), (Calls{"Hide(-1)", "SetProject(project)"}));
    EXPECT_FALSE(stage->IsPreferencesOpen());
}

// The engine's standby event stays set while its monitoring runs: the preferences open
// once it has ended (and not only after the wait's bound when it was never set).
TEST_F(StageCommandsTest, ThePreferencesOpenOnceTheMonitoringHasEnded)
{
    Make();
    std::thread stopping;
    // Stands for a monitoring that is still running when the command arrives.
    pcm.standby->Set();
    // Stopping the engine only starts the end of the monitoring: a second thread resets the event
    // 50 milliseconds later. A stage that opened the preferences without waiting would still find
    // the event set.
    pcm.onStop = [&] {
        stopping = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pcm.standby->Reset();
        });
    };
    struct Preferences final : IStagePreferences {
        FakeManagerState* engine = nullptr;
        // Starts as true, so the test also fails if the preferences are never opened.
        bool standbyAtOpen = true;
        int Run(int) override
        {
            // Takes the state at the moment of opening; after the command returns the event would
            // be reset in any case.
            standbyAtOpen = engine->standby->IsSet();
            return 1;
        }
    } preferences;
    preferences.engine = &pcm;
    stage->Controllers().preferences = &preferences;
    EXPECT_TRUE(stage->OnMenuCommand(32782));
    // A std::thread that is still joinable when destroyed ends the program, so it is joined first;
    // if the engine was never stopped, there is no thread to join.
    if (stopping.joinable())
        stopping.join();
    EXPECT_FALSE(preferences.standbyAtOpen) << "the preferences opened while the monitoring still ran";
    // The stage outlives this function and stops its engines when it ends, so the callback, which
    // refers to the local thread, must be removed before that.
    pcm.onStop = nullptr;
}

} // namespace
