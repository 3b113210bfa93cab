/*
 * Drives a whole CZuStageCustom, built from the test layout over fake engines, projects, dialogs
 * and a fake window, and checks what scene changes, menu commands, stored settings and window
 * messages do to it. The fixture owns the fakes and Make() puts a new stage over them, so a second
 * Make() acts as a later run of the program: the registry sandbox and the counters in the fakes
 * live on. Commands go in through DispatchCommand, OnMenuCommand or HandleWindowMessage, and
 * results are read back from the items, the message sink, the window's records and the engine
 * states. Settings read at the start must be written before Make(). The tests without the fixture
 * check help topic translation and the item class factory.
 */
#include "shell/stage/CZuStageCustom.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/messages/Messages.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/controllers/tests/FakeProject.h"
#include "shell/prefs/CBWRecentFileList.h"
#include "shell/stage/CHelpTopicRef.h"
#include "shell/stage/CZuClassFactoryCustom.h"
#include "shell/stage/CZuItemMenuBar.h"
#include "shell/stage/MetadataLibrary.h"
#include "shell/stage/tests/StageFakes.h"
#include "shell/stage/tests/StageTestLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

using namespace platform::ui::stage;

namespace {

// Answers both choosers with false and counts the calls, so a test can tell a command refused
// early (asked stays 0) from one that got as far as its dialog.
struct NoDialogs final : CLDProjectDialogs {
    int asked = 0, managerRuns = 0;
    // The comma discards the counter's value, so the result is false whatever the count; the
    // output string is left as it came in.
    bool ChooseProjectFile(const std::string&, std::string&) override { return ++asked, false; }
    bool ChooseSaveAs(const std::string&, std::string&, std::string&) override { return ++asked, false; }
    int RunProjectManager(CLDControllerProject&) override { return ++managerRuns, IDOK; }
};


// Writes the bytes exactly as given, so the caller supplies the form the registry type needs: a
// closing zero for REG_SZ, four bytes for REG_DWORD. A failed ASSERT here ends only this helper;
// the failure is recorded but the calling test runs on.
void PutMachine(const char* section, const char* name, uint32_t type, const std::string& data)
{
    platform::RegistryKey key;
    ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine,
                                            std::string("Software\\Quenvar Corporation\\Marovane Loomdeck\\") + section, key),
              S_OK);
    ASSERT_EQ(key.SetValue(name, type, data.data(), static_cast<uint32_t>(data.size())), S_OK);
}

class MainStageTest : public testing::Test {
protected:
    platform::testing::RegistrySandbox sandbox{false};
    FakeMessageBoxSink messages;
    FakeProjectFactory projects;
    NoDialogs dialogs;
    FakeMainWindow window;
    FakeManagerState pcm, dsd;
    std::vector<std::string> help;
    // Declared last so that it is destroyed first: the stage works on the factory, dialogs, window
    // and engine states above, and its own shutdown still calls into the engines.
    std::unique_ptr<CZuStageCustom> stage;

    // Builds one run of the program in the order the stage needs: engines and command line first,
    // then the layout, then the visible items window. The fakes are not reset, so counters such as
    // pcm.stops add up over several calls.
    void Make(const std::string& commandLine = {})
    {
        // Each message text is its own number, so a shown message can be compared as "13150"
        // without depending on the wording.
        for (uint32_t id : {9006u, 9007u, 12002u, 13150u, 13151u, 61004u})
            messages.texts[id] = std::to_string(id);
        // The old stage has to be gone before the next one is built. Without this line make_unique
        // would construct the second stage while the first was still alive, and the first one's
        // shutdown would come after the new start.
        stage.reset();
        SetStageMenuFile(std::filesystem::path(QVLD_STAGE_DATA_DIR) / "Text" / "QVLDMenu.txt");
        stage = std::make_unique<CZuStageCustom>(projects, dialogs, &window);
        SetHelpTopicRef(std::make_unique<RecordingHelp>(help));
        stage->CreateEngines(std::make_unique<FakePlayRecordManager>(pcm), std::make_unique<FakePlayRecordManager>(dsd));
        stage->SetCommandLine(commandLine);
        ASSERT_EQ(stage->CreateFromText(kStageTestLayout, "/images"), S_OK);
        stage->SetItemsWindowVisible(true);
    }
    std::string Scene() { return stage->GetSceneChanger().GetCurrentScene(); }
    // Sends the command an item would send. After the group and name come the texts, the integers
    // and the floating-point values; a scene change needs only the texts.
    void Go(const char* scene) { stage->DispatchCommand({"SceneChange", "Change", {"Scene", scene, ""}, {}, {}}); }
    // The scene goes along as the third text, so a mode can be set for a scene other than the
    // current one, as ModesChooseTheMenu does for Step3 while Step2 is shown.
    void Mode(const char* mode, const char* scene = "")
    {
        stage->DispatchCommand({"SceneChange", "Change", {"Mode", mode, scene}, {}, {}});
    }
    // Hands over the messages shown since the last call and empties the sink, so every check sees
    // only what its own step caused.
    std::vector<std::string> Shown()
    {
        std::vector<std::string> out;
        for (const auto& s : messages.shown)
            out.push_back(s.text);
        messages.shown.clear();
        return out;
    }
    // The name must exist in the layout, as the pointer is dereferenced unchecked. Tests that
    // expect an item to be absent call FindItem themselves.
    CZuItem& Item(const char* name) { return *stage->FindItem(name); }
};

// The panels fade in one after the other, MainBase, OpeningMain, then OpeningHint. With the steps
// used here the clock stands at 100, 1100, 2100 and 3200, and only at 3200 does the opening count
// as shown.
TEST_F(MainStageTest, OpeningFadesInOnceThenShowsAtOnce)
{
    Make();
    EXPECT_EQ(Scene(), "Step0");
    EXPECT_FALSE(Item("ProjectTitle").IsVisible());
    stage->AdvanceTime(100);
    EXPECT_TRUE(Item("MainBase").IsFading());
    EXPECT_FALSE(Item("OpeningMain").IsVisible());
    stage->AdvanceTime(1000);
    EXPECT_TRUE(Item("OpeningMain").IsFading());
    EXPECT_FALSE(Item("OpeningHint").IsVisible()); // one panel after the other
    stage->AdvanceTime(1000);
    EXPECT_TRUE(Item("OpeningHint").IsFading());
    EXPECT_FALSE(stage->IsOpeningShown());
    stage->AdvanceTime(1100);
    EXPECT_TRUE(stage->IsOpeningShown());
    // With the last panel in place there is nothing left to animate, so the timer interval must be
    // back at 0.
    EXPECT_EQ(stage->GetTimer()->GetInterval(), 0);

    Go("Step1");
    EXPECT_EQ(Scene(), "Step1");
    EXPECT_FALSE(Item("OpeningMain").IsVisible());
    EXPECT_TRUE(Item("ProjectTitle").IsVisible());
    // 12002 is the text given to that message in Make(), so this checks the project name taken
    // from the messages together with the format of a new PCM project.
    EXPECT_EQ(Item("ProjectTitle").GetText(), "   12002  - 16bit / 44100Hz");
    EXPECT_EQ(Item("InformationPanelTitle").GetMode(), "Step1");
    EXPECT_EQ(pcm.initialised, 1);
    Go("Step0");
    EXPECT_TRUE(Item("OpeningMain").IsVisible());
    // No time has been advanced since the return to Step0, so the full depth and the missing fade
    // show that the panel came back at once and not through a second opening.
    EXPECT_EQ(Item("OpeningMain").GetDepth(), 128);
    EXPECT_FALSE(Item("OpeningMain").IsFading());
}

// The check box shows the opposite of the stored value: "0" means ticked and the hint panel
// visible, "1" means unticked and no hint. The opening has to finish in both cases, even with the
// hint panel left out.
TEST_F(MainStageTest, HintsAtStartFollowTheStoredChoice)
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    for (const char* stored : {"1", "0"}) {
        SCOPED_TRACE(stored);
        // Stored before Make(), because the choice is taken up when the stage starts.
        ASSERT_TRUE(reg.WriteString("Opening", stored, false));
        Make();
        const auto* box = dynamic_cast<const CZuItemCheckBox*>(stage->FindItem("LaunchHintSetting"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->IsChecked(), std::string(stored) == "0");
        // Five steps of 1100 make 5500, well past the 3200 that the full opening needs in the test
        // above.
        for (int i = 0; i < 5; ++i)
            stage->AdvanceTime(1100);
        EXPECT_TRUE(stage->IsOpeningShown());
        EXPECT_EQ(Item("OpeningHint").IsVisible(), std::string(stored) == "0");
    }
}

// A running recording refuses outright with a notice, 13150 for a scene change and 13151 for
// closing. A merely prepared recording asks instead, 9006 and 9007, and the answer decides.
TEST_F(MainStageTest, BusyEnginesRefuseSceneChanges)
{
    Make();
    Go("Step2");
    pcm.recording = true;
    Go("Step1");
    EXPECT_EQ(Scene(), "Step2");
    EXPECT_EQ(Shown(), std::vector<std::string>{"13150"});
    EXPECT_FALSE(stage->QueryClose());
    EXPECT_EQ(Shown(), std::vector<std::string>{"13151"});
    pcm.recording = false;
    Go("Step1");
    pcm.prepared = true;
    // No keeps everything as it is: the scene stays Step1 and the program stays open.
    messages.answer = IDNO;
    Go("Step3");
    EXPECT_EQ(Scene(), "Step1");
    EXPECT_EQ(Shown(), std::vector<std::string>{"9006"});
    EXPECT_FALSE(stage->QueryClose());
    EXPECT_EQ(Shown(), std::vector<std::string>{"9007"});
    // Yes lets the change through and cancels the prepared recording exactly once. QueryClose then
    // succeeds as well.
    messages.answer = IDYES;
    Go("Step3");
    EXPECT_EQ(Scene(), "Step3");
    EXPECT_EQ(pcm.cancels, 1);
    EXPECT_TRUE(stage->QueryClose());
}

// The announcement is remembered in the sandboxed registry and not in the stage, which is why a
// second Make() has to stay silent too. Project mode 2 is DSD, 1 is PCM.
TEST_F(MainStageTest, FirstDsdProjectIsAnnouncedOnce)
{
    Make();
    stage->GetProjectController().SetProjectMode(2);
    Go("Step1");
    Go("Step0");
    Go("Step1");
    // Empties the sink, so that the next check covers the last scene change alone.
    Shown();
    Go("Step0");
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(&stage->GetCurrentPlayRecordManager(), &stage->GetCurrentPlayRecordManager());
    Make(); // a later run of the same user
    stage->GetProjectController().SetProjectMode(2);
    Go("Step1");
    EXPECT_TRUE(Shown().empty());
    // The DSD project uses the DSD manager, a PCM project the PCM one (the first
    // stage's end stopped both).
    const int dsdStops = dsd.stops, pcmStops = pcm.stops;
    // Stops whatever manager the stage considers current. With a DSD project only the DSD counter
    // may rise, by one from the count saved above.
    stage->GetCurrentPlayRecordManager().StopAll();
    EXPECT_EQ(dsd.stops, dsdStops + 1);
    EXPECT_EQ(pcm.stops, pcmStops);
}

// The menu depends on how Step2 was reached and not only on its mode. Choosing Mode2 inside Step2
// keeps menu 257, but leaving for Step3 and coming back gives 256; after All and a visit to Step0
// it is 257 again. Mode3 followed by a trip to Step1 ends in 256 in the same way.
TEST_F(MainStageTest, ModesChooseTheMenu)
{
    // Must be stored before Make(). The added zero belongs to the stored text, since PutMachine
    // writes no terminator of its own.
    PutMachine("App", "UseQel", platform::REG_SZ, std::string("1") + '\0');
    Make();
    auto* bar = dynamic_cast<CZuItemMenuBar*>(&Item("MenuBar"));
    ASSERT_NE(bar, nullptr);
    struct Step {
        const char* mode; // null: a scene change
        const char* scene;
        uint32_t menu;
    } steps[] = {
        {nullptr, "Step2", 257}, {"Mode2", "Step2", 257}, {nullptr, "Step3", 257}, {nullptr, "Step2", 256},
        {"All", "", 256},        {nullptr, "Step0", 261}, {nullptr, "Step2", 257}, {"Mode3", "Step2", 257},
        {nullptr, "Step1", 257}, {nullptr, "Step2", 256},
    };
    // The rows are one continuous walk on a single stage, so each result rests on the rows before
    // it; reordering or removing a row changes the later menus.
    for (const Step& s : steps) {
        if (s.mode != nullptr)
            Mode(s.mode, s.scene);
        else
            Go(s.scene);
        EXPECT_EQ(bar->GetMenuID(), s.menu) << (s.mode ? s.mode : "") << " " << s.scene;
    }
    // Mode3 was the last mode chosen for Step2, and the two scene changes after it must not have
    // altered that.
    EXPECT_EQ(stage->GetLastStep2Mode(), 3);
    Mode("Mode1", "Step3");
    EXPECT_EQ(stage->GetLastStep3Mode(), 1);
}

// No useRFMode value is stored and the fake DSD manager is left at its default, so the stage must
// start as one without DSD: the choice is hidden and the images switch to their variants without
// it.
TEST_F(MainStageTest, WithoutDsdTheDsdHintsGo)
{
    Make();
    EXPECT_FALSE(Item("ProjectDSD").IsVisible());
    EXPECT_EQ(Item("OpeningImage").GetMode(), "NoDSD");
    Go("Step3");
    // The DSD hint page is taken out of the stage altogether and not just hidden, so FindItem
    // returns null.
    EXPECT_EQ(stage->FindItem("AboutDsdDiscOnStep3HintPageInInit"), nullptr);
    EXPECT_EQ(Item("SelectWaveFileMusicListOnStep3HintPageInInit").GetMode(), "disableDSDMode");
    EXPECT_TRUE(Item("SelectWaveFileMusicListOnStep3HintPageInInit").IsVisible());
}

// A click on the DSD box changes the mode of the running stage and stores it; the next start takes
// its mode from the stored value. The way back to PCM is checked only through the next Make().
TEST_F(MainStageTest, EncodingIsOneValueReadAtTheNextStart)
{
    // The explicit length 4 is needed because the value contains zero bytes; without it the string
    // would end after the first byte. The setting 2 makes the DSD choice visible.
    PutMachine("App", "useRFMode", platform::REG_DWORD, std::string("\x02\0\0\0", 4));
    Make();
    auto& box = dynamic_cast<CZuItemCheckBox&>(Item("ProjectDSD"));
    EXPECT_TRUE(Item("ProjectDSD").IsVisible());
    stage->Click(box);
    EXPECT_EQ(stage->GetProjectController().GetProjectMode(), 2);
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    std::string text;
    // The value is stored under exactly this spelling. A corrected name would address a different
    // value, and choices already stored would be lost.
    ASSERT_TRUE(settings.ReadString("Encording", text));
    EXPECT_EQ(text, "2");
    Make();
    EXPECT_EQ(stage->GetProjectController().GetProjectMode(), 2);
    EXPECT_TRUE(dynamic_cast<CZuItemCheckBox&>(Item("ProjectDSD")).IsChecked());
    // The box is ticked at this point, so this click clears it.
    stage->Click(Item("ProjectDSD"));
    Make();
    EXPECT_EQ(stage->GetProjectController().GetProjectMode(), 1);
}

// A project can come from the command line at the start or be handed over later through
// OpenFromCommandLine. The later way is refused while the menu bar is disabled or a recording
// runs, and a refusal leaves the open project alone.
TEST_F(MainStageTest, CommandLineAndHandOverOpenProjects)
{
    // The quotes are part of the command line and must be stripped: the folder read back is
    // /music/Album.
    Make("\"/music/Album/Album.smp\"");
    ASSERT_NE(stage->GetProjectController().GetProject(), nullptr);
    EXPECT_EQ(stage->GetProjectController().GetProject()->GetFolder(), "/music/Album");
    EXPECT_TRUE(Item("MainBase").IsVisible());
    stage->EnableMenuBar(false);
    EXPECT_FALSE(stage->OpenFromCommandLine("/music/Other/Other.smp"));
    stage->EnableMenuBar(true);
    pcm.recording = true;
    EXPECT_FALSE(stage->OpenFromCommandLine("/music/Other/Other.smp"));
    pcm.recording = false;
    EXPECT_TRUE(stage->OpenFromCommandLine("/music/Other/Other.smp"));
    EXPECT_EQ(stage->GetProjectController().GetProject()->GetFolder(), "/music/Other");
    // When the load itself fails the call returns false, and the stage is left with a new project
    // in place of the previous one.
    projects.script.loadResult = E_FAIL;
    EXPECT_FALSE(stage->OpenFromCommandLine("/music/Gone/Gone.smp"));
    EXPECT_TRUE(stage->GetProjectController().IsNewProject());
}

// AppMaximize works as a switch: the first call maximizes and the second restores. "Unknown"
// leaves no trace, so six commands give five window calls.
TEST_F(MainStageTest, ApplicationCommandsReachTheWindow)
{
    Make();
    for (const char* name : {"AppMaximize", "AppMaximize", "AppMinimize", "AppRestore", "AppClose", "Unknown"})
        stage->DispatchCommand({"Application", name, {}, {}, {}});
    EXPECT_EQ(window.calls, (std::vector<std::string>{"max", "normal", "min", "normal", "post-close"}));
    intptr_t result = 0;
    // Closing stops the engine once, yet the message is reported as not handled.
    EXPECT_FALSE(stage->HandleWindowMessage(CZuStageCustom::kCloseMessage, 0, 0, result));
    EXPECT_EQ(pcm.stops, 1);
}

// The lookup is loaded on demand, and the int behind the window handle counts what happens to it:
// Initialize adds 1 and Shutdown adds 10. The object stays with the stage and ends with it.
TEST_F(MainStageTest, MetadataLookupLoadsOnlyWhenEnabledAndPresent)
{
    int counter = 0;
    Make();
    // The address of the counter stands in as the window handle; the fake library casts it back to
    // an int pointer.
    stage->SetMainWindowHandle(&counter);
    SetMetadataLibraryFolder(QVLD_FAKE_METADATA_DIR);
    EXPECT_EQ(stage->GetMetadataLookup(), nullptr); // disabled: never loaded
    PutMachine("App", "UseQel", platform::REG_SZ, std::string("1") + '\0');
    Make();
    stage->SetMainWindowHandle(&counter);
    // The sandbox's root holds no library. The failed attempt must not be remembered, since the
    // next call, with the right folder, has to succeed on the same stage.
    SetMetadataLibraryFolder(sandbox.Root());
    EXPECT_EQ(stage->GetMetadataLookup(), nullptr); // missing: tried again next time
    SetMetadataLibraryFolder(QVLD_FAKE_METADATA_DIR);
    CBwMetaDataLookup* lookup = stage->GetMetadataLookup();
    ASSERT_NE(lookup, nullptr);
    // The second call returns the same object, and the counter still at 1 shows that it was not
    // initialised again.
    EXPECT_EQ(stage->GetMetadataLookup(), lookup);
    EXPECT_EQ(counter, 1);
    stage.reset();
    // 1 + 10 = 11: one start and one shutdown. A second start or a missing shutdown would give
    // another sum.
    EXPECT_EQ(counter, 11);
    // The folder is set for the whole program and outlives the stage, so it is put back for the
    // tests that follow.
    SetMetadataLibraryFolder({});
}

// The fake window records every menu with its place and returns window.choose as the user's
// choice. A known item name gives a position below that item, an unknown one gives no position,
// but the menu is shown all the same.
TEST_F(MainStageTest, MenusShowBelowTheirItemsAndRunOnlyTheirOwnCommands)
{
    Make();
    stage->DispatchCommand({"Application", "Menu", {"MainMenu", "", ""}, {}, {}});
    ASSERT_EQ(window.menus.size(), 1u);
    EXPECT_EQ(window.places[0], (StagePoint{600, 22}));
    EXPECT_TRUE(window.menus[0].HasItem(kRecentFilesPlaceholderId)); // no recent projects yet
    EXPECT_FALSE(window.menus[0].Find(32771)->enabled);              // no new project in Step0
    EXPECT_FALSE(window.menus[0].HasItem(32784));
    stage->DispatchCommand({"Application", "HelpMenu", {"NoSuchItem", "", ""}, {}, {}});
    ASSERT_EQ(window.menus.size(), 2u);
    EXPECT_EQ(window.places[1], std::nullopt);
    EXPECT_TRUE(window.menus[1].HasItem(32784));
    EXPECT_FALSE(window.menus[1].HasItem(32886)); // no plug-in help files
    // The window returns an id which the shown menu does not contain, and the stage must ignore
    // it. The same id chosen from the main menu further down does post the close.
    window.choose = 57665; // not in the help menu
    stage->DispatchCommand({"Application", "HelpMenu", {}, {}, {}});
    window.choose = 32785;
    stage->DispatchCommand({"Application", "HelpMenu", {}, {}, {}});
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(help, std::vector<std::string>{"ID_QVLD_HELP|ID_GLOSSARY"});
    window.choose = 57665;
    stage->DispatchCommand({"Application", "Menu", {}, {}, {}});
    EXPECT_EQ(window.calls, std::vector<std::string>{"post-close"});
}

// The newest project comes first: B was added last and gets 32787 with "&1", A gets 32788 with
// "&2". Opening A moves it to the front, so afterwards 32788 means B.
TEST_F(MainStageTest, RecentProjectsFillTheMenuAndOpenFromIt)
{
    Make();
    ASSERT_EQ(stage->GetRecentFileList().Add("/music/A/A.smp", "A"), S_OK);
    ASSERT_EQ(stage->GetRecentFileList().Add("/music/B/B.smp", "B"), S_OK);
    ASSERT_EQ(stage->ShowPopupMenu(208, 0, std::nullopt), 0);
    const CStageMenu& menu = window.menus.back();
    EXPECT_FALSE(menu.HasItem(kRecentFilesPlaceholderId));
    EXPECT_EQ(menu.Find(32787)->text, "&1 B");
    EXPECT_EQ(menu.Find(32788)->text, "&2 A");
    EXPECT_TRUE(stage->OnMenuCommand(32788));
    EXPECT_EQ(stage->GetProjectController().GetProject()->GetFolder(), "/music/A");
    EXPECT_EQ(stage->GetRecentFileList().GetPath(0), "/music/A/A.smp");
    EXPECT_EQ(pcm.initialised, 1);
    // A project that no longer opens leaves the list; a new project takes its place.
    projects.script.loadResult = E_FAIL;
    // This id now stands for B. Its load fails, so B is dropped and only A remains in the list.
    EXPECT_TRUE(stage->OnMenuCommand(32788));
    ASSERT_EQ(stage->GetRecentFileList().GetCount(), 1u);
    EXPECT_EQ(stage->GetRecentFileList().GetPath(0), "/music/A/A.smp");
    EXPECT_TRUE(stage->GetProjectController().IsNewProject());
}

// Covers the rules in both places where they act: UpdateProjectMenuItem, which greys an entry, and
// OnMenuCommand, which has to refuse the same command when no menu is open.
TEST_F(MainStageTest, ProjectRulesDisableMenuCommands)
{
    Make();
    Go("Step2");
    struct Case {
        bool recording, changed;
        uint32_t id;
        bool enabled;
    } cases[] = {
        {false, false, 32771, true}, {true, false, 32771, false}, {true, false, 32772, false},
        {false, false, 32773, false}, {false, true, 32773, true}, {true, true, 32780, false},
        {false, false, 32885, false}, {false, false, 32883, true}, {true, false, 32790, false},
    };
    for (const Case& c : cases) {
        pcm.recording = c.recording;
        stage->SetChanged(c.changed);
        // Starts as the opposite of the expected answer, so the check passes only if the rule
        // really wrote the value.
        bool enabled = !c.enabled;
        EXPECT_TRUE(stage->UpdateProjectMenuItem(c.id, nullptr, enabled)) << c.id;
        EXPECT_EQ(enabled, c.enabled) << c.id << " " << c.recording << c.changed;
    }
    bool enabled = false;
    // 32795 is not a project command; the false result tells the caller to ask another group of
    // rules.
    EXPECT_FALSE(stage->UpdateProjectMenuItem(32795, nullptr, enabled));
    pcm.recording = true;
    EXPECT_TRUE(stage->OnMenuCommand(32772));
    EXPECT_EQ(dialogs.asked, 0); // greyed: the open dialog never shows
    pcm.recording = false;
    // Only the low 16 bits name the command. The extra bit above them must be ignored, and the
    // open dialog is asked for once.
    EXPECT_TRUE(stage->OnMenuCommand(0x10000 | 32772));
    EXPECT_EQ(dialogs.asked, 1);

    // A DSD project's menus lack what it cannot do; a PCM one sets the zoom apart.
    ASSERT_EQ(stage->ShowPopupMenu(208, 1, std::nullopt), 0);
    const std::vector<CStageMenuItem>& pcmItems = window.menus.back().Items();
    const auto zoom = std::find_if(pcmItems.begin(), pcmItems.end(), [](const auto& i) { return i.id == 32825; });
    // Makes sure that something stands before the zoom entry, because std::prev on the first
    // element would be invalid.
    ASSERT_NE(zoom, pcmItems.begin());
    EXPECT_TRUE(std::prev(zoom)->separator);
    EXPECT_TRUE(window.menus.back().HasItem(32801));
    // The mode applies to the next project created, so a new default project has to follow before
    // the menus change.
    stage->GetProjectController().SetProjectMode(2);
    (void)stage->GetProjectController().NewDefaultProject();
    ASSERT_EQ(stage->ShowPopupMenu(208, 1, std::nullopt), 0);
    for (uint32_t id : {32801u, 32802u, 32804u})
        EXPECT_FALSE(window.menus.back().HasItem(id)) << id;
    // A missing submenu and a missing menu both give -1, in contrast to the 0 of a menu shown
    // without a choice.
    EXPECT_EQ(stage->ShowPopupMenu(208, 9, std::nullopt), -1);
    EXPECT_EQ(stage->ShowPopupMenu(1, 0, std::nullopt), -1);
}

// Keys are matched with their case. A key that is not in the table, such as the lower-case one or
// the empty one, comes back unchanged.
TEST(HelpTopics, TranslateByProjectKindWithCase)
{
    struct Case {
        const char* key;
        bool dsd;
        const char* topic;
    } cases[] = {
        {"LD_HELP_TOPIC_STEP2_HINT1", false, "ID_PCM_RECOPT"}, {"LD_HELP_TOPIC_STEP2_HINT1", true, "ID_DSD_PARTITION"},
        {"LD_HELP_TOPIC_USBAUTONOISE", true, "ID_PCM_INPUTASI"}, {"LD_HELP_TOPIC_CDRSETTING", true, "ID_DSD_OUTDISC"},
        {"ld_help_topic_output", false, "ld_help_topic_output"}, {"", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranslateHelpTopic(c.key, c.dsd), c.topic) << c.key << " " << c.dsd;
}

// The recorder joins map and topic with a bar, so plain help without a topic appears as "|". The
// same fade key gives ID_PCM_FADE first and ID_DSD_FADE once the project is a DSD one.
TEST_F(MainStageTest, HelpCommandsAskForTheTopicOfTheProjectKind)
{
    Make();
    stage->DispatchCommand({"Application", "Help", {}, {}, {}});
    stage->DispatchCommand({"Help", "Any", {"LD_HELP_TOPIC_FADEINOUT", "", ""}, {}, {}});
    stage->DispatchCommand({"Help", "MasteringHelp", {}, {}, {}});
    EXPECT_TRUE(stage->OnMenuCommand(32834));
    stage->GetProjectController().SetProjectMode(2);
    (void)stage->GetProjectController().NewDefaultProject();
    stage->DispatchCommand({"Help", "Any", {"LD_HELP_TOPIC_FADEINOUT", "", ""}, {}, {}});
    EXPECT_EQ(help, (std::vector<std::string>{"|", "ID_QVLD_HELP|ID_PCM_FADE", "ID_QVLD_HELP|ID_PCM_OUTPUT",
                                              "registry|RO5HelpPath", "ID_QVLD_HELP|ID_DSD_FADE"}));
}

// The path is read when the guidance is asked for, so the value stored after Make() takes effect
// without a new stage.
TEST_F(MainStageTest, GuidanceOpensTheStoredGuide)
{
    Make();
    EXPECT_EQ(stage->ShowGuidance(), E_FAIL);
    PutMachine("App", "FirstUserGuidePath", platform::REG_SZ, std::string("/docs/guide.html") + '\0');
    stage->DispatchCommand({"Application", "Guidance", {}, {}, {}});
    EXPECT_EQ(window.opened, std::vector<std::string>{"/docs/guide.html"});
}

// The project manager runs with the engines stopped. Only Step1 listens to the input, so the
// monitoring is started again there and not in Step0.
TEST_F(MainStageTest, ProjectManagerStopsTheEnginesAndWatchesTheInputAgainInStep1)
{
    Make();
    stage->DispatchCommand({"Project", "Delete", {}, {}, {}});
    EXPECT_EQ(dialogs.managerRuns, 1);
    EXPECT_EQ(pcm.stops, 1);
    EXPECT_EQ(pcm.monitors, 0);
    Go("Step1");
    EXPECT_TRUE(stage->OnMenuCommand(32873));
    EXPECT_EQ(dialogs.managerRuns, 2);
    EXPECT_EQ(pcm.monitors, 1);
}

// The factory finds the kit's classes and the program's own without regard to case. A program
// class whose subsystem has not registered a maker gives null, just like an unknown name.
TEST(ItemClassFactory, ProgramNamesAfterTheKitsWithoutCase)
{
    CZuClassFactoryCustom factory(nullptr);
    EXPECT_NE(dynamic_cast<CZuItemMenuBar*>(factory.NewItem("czuitemmenubar").get()), nullptr);
    EXPECT_NE(dynamic_cast<CZuItemButton*>(factory.NewItem("CZUITEMBUTTON").get()), nullptr);
    EXPECT_EQ(factory.NewItem("CZuItemNothing"), nullptr);
    EXPECT_EQ(factory.NewItem("CLDViewRecordMain"), nullptr); // its subsystem has not registered it
    EXPECT_EQ(CZuClassFactoryCustom::ClassNames().front(), "CZuItemLevelMeter");
    EXPECT_EQ(CZuClassFactoryCustom::ClassNames().back(), "CLDSelectOutputDVRA1000FileSongList");
    // Only names in the program's own list can be registered.
    EXPECT_FALSE(CZuClassFactoryCustom::RegisterItemClass("CZuItemNothing", nullptr));
    // A marker that is never dereferenced. It differs from null, so the later check proves that
    // the maker ran and was given the factory's null stage.
    CZuStage* seen = reinterpret_cast<CZuStage*>(1);
    ASSERT_TRUE(CZuClassFactoryCustom::RegisterItemClass("cldviewEffectOfflineMain", [&](CZuStage* stage) {
        seen = stage;
        return std::unique_ptr<CZuItem>(std::make_unique<CZuItemPlain>());
    }));
    EXPECT_NE(factory.NewItem("CLDViewEffectOfflineMain"), nullptr);
    EXPECT_EQ(seen, nullptr);
    // Registrations are static and outlast the test, while the maker refers to the local variable
    // seen. Registering null takes its place before that variable goes away.
    ASSERT_TRUE(CZuClassFactoryCustom::RegisterItemClass("CLDViewEffectOfflineMain", nullptr));
}

} // namespace

// The query counts as refused only when the stage handles the message and also sets the result to
// 1. Going back to Step2 checks that the refusal ends with the scene.
TEST_F(MainStageTest, AutoPlayIsRefusedOnlyWhileTheOutputStepIsShown)
{
    Make();
    // Registering the name again yields the id the stage listens for, so the test needs no access
    // to the stage's own variable.
    const platform::MessageId query = platform::RegisterMessage("QueryCancelAutoPlay");
    const auto refused = [&] {
        intptr_t result = 0;
        return stage->HandleWindowMessage(query, 0, 0, result) && result == 1;
    };
    Go("Step2");
    EXPECT_FALSE(refused());
    Go("Step3");
    EXPECT_TRUE(refused());
    Go("Step2");
    EXPECT_FALSE(refused());
}

namespace {

// The tag tells apart several extensions of the same type, so a case can check which of them was
// found.
struct BaseExtension : CZuStageExtension {
    explicit BaseExtension(int tag = 0) : tag(tag) {}
    int tag;
};
struct DerivedExtension final : BaseExtension {
    using BaseExtension::BaseExtension;
};
struct OtherExtension final : CZuStageExtension {};

} // namespace

TEST_F(MainStageTest, FindExtensionAnswersTheFirstOfTheTypeOrItsBase)
{
    struct Case {
        const char* what;
        // Makers instead of finished objects: the table is filled from a braced list, which copies
        // its elements, and a unique_ptr cannot be copied.
        std::vector<std::function<std::unique_ptr<CZuStageExtension>()>> registered;
        int base;    // tag of FindExtension<BaseExtension>(), -1 for null
        int derived; // tag of FindExtension<DerivedExtension>(), -1 for null
        bool other;
    };
    const auto base = [](int tag) { return [tag] { return std::make_unique<BaseExtension>(tag); }; };
    const auto derived = [](int tag) { return [tag] { return std::make_unique<DerivedExtension>(tag); }; };
    const auto other = [] { return std::make_unique<OtherExtension>(); };
    const std::vector<Case> cases = {
        {"none registered", {}, -1, -1, false},
        {"two types", {base(1), other}, 1, -1, true},
        {"two of one type give the first", {base(1), base(2)}, 1, -1, false},
        {"a derived type through its base", {other, derived(3), base(4)}, 3, 3, true},
    };
    // Each case gets a new stage, as the extensions registered on the previous one would otherwise
    // be found first. In the last case the base query gives 3 and not 4, because the derived
    // object was registered earlier and also counts as its base.
    for (const Case& c : cases) {
        Make();
        for (const auto& make : c.registered)
            stage->RegisterExtension(make());
        const auto tagOf = [](const BaseExtension* e) { return e != nullptr ? e->tag : -1; };
        EXPECT_EQ(tagOf(stage->FindExtension<BaseExtension>()), c.base) << c.what;
        EXPECT_EQ(tagOf(stage->FindExtension<DerivedExtension>()), c.derived) << c.what;
        EXPECT_EQ(stage->FindExtension<OtherExtension>() != nullptr, c.other) << c.what;
    }
}

// Goes through five settings times three kinds of DSD manager. Settings 1 and 2 switch RF mode on
// by themselves; absent, 0 and 3 leave it to the manager, and without a manager the answer is
// false.
TEST_F(MainStageTest, RFModeIsTheSettingElseTheDsdManagersCapability)
{
    enum class Dsd { None, Capable, NotCapable };
    // Absent first: later rows overwrite the value.
    for (const std::optional<uint32_t> setting : {std::optional<uint32_t>{}, std::optional<uint32_t>{0u},
                                                  std::optional<uint32_t>{1u}, std::optional<uint32_t>{2u},
                                                  std::optional<uint32_t>{3u}}) {
        if (setting)
            PutMachine("App", "useRFMode", platform::REG_DWORD,
                       std::string(reinterpret_cast<const char*>(&*setting), sizeof(uint32_t)));
        for (const Dsd dsdKind : {Dsd::None, Dsd::Capable, Dsd::NotCapable}) {
            // A new state in each round, so capabilityAsked starts at 0.
            FakeManagerState state;
            state.dsdCapable = dsdKind == Dsd::Capable;
            CZuStageCustom custom(projects, dialogs, &window);
            custom.CreateEngines(nullptr,
                                 dsdKind == Dsd::None ? nullptr : std::make_unique<FakePlayRecordManager>(state));
            // An absent setting is an empty optional, which compares unequal to both numbers and
            // so counts as not fixed.
            const bool fixed = setting == 1u || setting == 2u;
            const std::string what = (setting ? std::to_string(*setting) : std::string("absent")) + " / " +
                                     std::to_string(static_cast<int>(dsdKind));
            EXPECT_EQ(custom.IsRFMode(), fixed || dsdKind == Dsd::Capable) << what;
            if (fixed) {
                // A fixed setting must be answered without asking the manager at all; otherwise it
                // is asked exactly once.
                EXPECT_EQ(state.capabilityAsked, 0) << what;
            } else if (dsdKind != Dsd::None) {
                EXPECT_EQ(state.capabilityAsked, 1) << what;
            }
        }
    }
}
