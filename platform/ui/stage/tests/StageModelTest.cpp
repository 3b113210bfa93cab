/*
 * Checks the stage model without a window: layouts given as text are loaded, then scenes, modes,
 * commands, fades, timers, combo boxes and tabs are driven by direct calls or mouse points, and
 * stage time moves when a test calls AdvanceTime. Two fixtures load one layout each; the first
 * uses a stage that is also its own scene view and timer listener, the second records the commands
 * of all groups. A scene must be entered before mouse points find its items, and a layout that
 * fails to load leaves the stage empty.
 */
#include "platform/ui/stage/CZuKitItems.h"
#include "platform/ui/stage/CZuStage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::ui::stage;

namespace {

// Panel stands in both scenes with different classes, so a lookup by name alone finds two. Bar
// belongs to no scene, Lost has a class the factory does not know, and MeterAttr is a custom
// element that is kept with its item.
constexpr const char* kLayout = R"(<?xml version="1.0"?>
<Stage width="640" height="400">
  <Item name="Bar" class="CZuItemPlain" rect="0,0,640,20"/>
  <Scene name="Step0">
    <Mode name="All"/><Mode name="Mode1"/>
    <Item name="Panel" class="czuitemplain" rect="10,30,200,100">
      <Item name="Go" class="CZuItemButton" rect="5,5,50,20">
        <Command group="SceneChange" name="Change" text1="Scene" text2="step1"/>
      </Item>
      <Item name="Dsd" class="CZuItemCheckBox" rect="5,40,50,20">
        <Command group="Project" name="Encoding"/>
      </Item>
      <Item name="Lost" class="NoSuchClass" rect="0,0,1,1"><Item name="Inner" class="CZuItemPlain"/></Item>
      <MeterAttr peak="3"/>
    </Item>
    <Item name="OnlyMode1" class="CZuItemTextBox" modes="Mode1" rect="300,30,50,20" text="hi">
      <Text mode="Active" value="on"/>
    </Item>
  </Scene>
  <Scene name="Step1"><Mode name="All"/>
    <Item name="Panel" class="CZuItemTab" rect="0,30,100,100">
      <Item name="PageA" class="CZuItemPlain"/><Item name="PageB" class="CZuItemPlain"/>
    </Item>
  </Scene>
</Stage>)";

struct Recorder : CZuCommandObserver {
    std::vector<CZuCommand> commands;
    bool OnCommand(const CZuCommand& c) override
    {
        commands.push_back(c);
        return true;
    }
};

struct RecordingStage : CZuStage, CZuViewSceneChanger, CZuStageTimer::CNotify {
    bool refuse = false;
    std::vector<std::string> changes;
    int ticks = 0;

    // Asked before the change takes place. False refuses it, and OnSceneChanged is then not
    // called, but the refused try still leaves its "changing" entry.
    bool OnSceneChanging(const std::string& n, const std::string& o) override
    {
        changes.push_back("changing " + o + ">" + n);
        return !refuse;
    }
    void OnSceneChanged(const std::string& n, const std::string& o) override { changes.push_back(o + ">" + n); }
    void OnNotify(CZuStageTimer&) override { ++ticks; }
};

struct StageModel : ::testing::Test {
    RecordingStage stage;
    void SetUp() override
    {
        ASSERT_EQ(stage.CreateFromText(kLayout, "/images"), S_OK);
        // The view is set before Init because Init itself enters the first scene, Step0, and that
        // change is recorded too, with an empty old name.
        stage.CreateSceneChanger().SetViewSceneChanger(&stage);
        stage.SceneChanger()->Init();
    }
};

TEST_F(StageModel, ReadsTreeAndFindsItemsWithoutCase)
{
    EXPECT_EQ(stage.Width(), 640);
    EXPECT_EQ(stage.Scenes().size(), 2u);
    EXPECT_EQ(stage.SearchItem("panel").size(), 2u);
    EXPECT_EQ(stage.SearchItem("PANEL", "CZuItemTab").size(), 1u);
    CZuItem* go = stage.FindItem("go", "czuitembutton");
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->StageRect(), (CZuRect{15, 35, 50, 20}));
    EXPECT_EQ(go->GetParent()->SearchChildCItem("GO", "", false), go);
    // The unknown class yields no item, its children neither, and leaves a trace line.
    EXPECT_EQ(stage.FindItem("Lost"), nullptr);
    EXPECT_EQ(stage.FindItem("Inner"), nullptr);
    ASSERT_EQ(stage.LoadWarnings().size(), 1u);
    EXPECT_NE(stage.LoadWarnings()[0].find("NoSuchClass"), std::string::npos);
    // Custom elements are kept for the item's class.
    ASSERT_EQ(stage.FindItem("Panel")->elements.size(), 1u);
    EXPECT_EQ(stage.FindItem("Panel")->elements[0].Attr("peak"), "3");
}

TEST_F(StageModel, SceneChangesPassTheViewWhichMayRefuse)
{
    EXPECT_EQ(stage.SceneChanger()->GetCurrentScene(), "Step0");
    stage.refuse = true;
    stage.Click(*stage.FindItem("Go"));
    EXPECT_EQ(stage.SceneChanger()->GetCurrentScene(), "Step0");
    stage.refuse = false;
    stage.Click(*stage.FindItem("Go"));
    EXPECT_EQ(stage.SceneChanger()->GetCurrentScene(), "Step1");
    // The start gives two entries, the refused click only its question, and the accepted click
    // both question and result.
    EXPECT_EQ(stage.changes, (std::vector<std::string>{"changing >Step0", ">Step0", "changing Step0>Step1",
                                                       "changing Step0>Step1", "Step0>Step1"}));
    EXPECT_FALSE(stage.SceneChanger()->ChangeScene("Step9"));
}

TEST_F(StageModel, ShownFollowsSceneModeAndVisibility)
{
    CZuItem* text = stage.FindItem("OnlyMode1");
    CZuItem* go = stage.FindItem("Go");
    EXPECT_FALSE(stage.IsShown(*text));
    EXPECT_TRUE(stage.IsShown(*go));
    // Modes change by the same command as scenes, with Mode instead of Scene as the first text.
    // Names match without case.
    CZuCommand mode{"SceneChange", "Change", {"Mode", "mode1", ""}, {}, {}};
    stage.DispatchCommand(mode);
    EXPECT_TRUE(stage.IsShown(*text));
    EXPECT_FALSE(stage.SceneChanger()->ChangeMode("Mode7", ""));
    // Hiding the parent hides Go, though Go's own visibility is not touched. Bar stands outside
    // the panel and stays shown.
    go->GetParent()->SetVisible(false);
    EXPECT_FALSE(stage.IsShown(*go));
    EXPECT_TRUE(stage.IsShown(*stage.FindItem("Bar")));
    // A text given for the mode wins; a mode without one falls back to the item's base text.
    text->SetMode("active");
    EXPECT_EQ(text->GetText(), "on");
    text->SetMode("Other");
    EXPECT_EQ(text->GetText(), "hi");
    // Clicks reach only shown items.
    EXPECT_EQ(stage.ItemAt(20, 40), nullptr);
}

TEST_F(StageModel, CommandsGoToTheirGroupsObserversFirst)
{
    Recorder recorder;
    stage.AddCommandObserver("project", &recorder);
    CZuItemCheckBox* box = dynamic_cast<CZuItemCheckBox*>(stage.FindItem("Dsd"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(stage.ItemAt(20, 75), box);
    stage.Click(*box);
    ASSERT_EQ(recorder.commands.size(), 1u);
    EXPECT_EQ(recorder.commands[0].name, "Encoding");
    EXPECT_EQ(recorder.commands[0].ints, std::vector<int>{1});
    EXPECT_TRUE(box->IsChecked());
    // A scene command has no observer here and reaches the kit.
    stage.Click(*stage.FindItem("Go"));
    EXPECT_EQ(recorder.commands.size(), 1u);
    EXPECT_EQ(stage.SceneChanger()->GetCurrentScene(), "Step1");
    box->SetEnable(false);
    stage.Click(*box);
    EXPECT_EQ(recorder.commands.size(), 1u);
}

TEST_F(StageModel, FadesAndTimerFollowStageTime)
{
    CZuItem* panel = stage.FindItem("Panel");
    panel->SetVisible(false);
    // Visibility comes first and depth follows: the panel is visible at once with depth 0 and
    // reaches 255 as stage time passes.
    panel->FadeIn(1000);
    EXPECT_TRUE(panel->IsVisible());
    EXPECT_EQ(panel->GetDepth(), 0);
    stage.CreateTimer(&stage);
    stage.GetTimer()->SetInterval(100);
    stage.AdvanceTime(500);
    // One step of 500 ms gives all five 100 ms ticks that fall in it, not just one.
    EXPECT_EQ(stage.ticks, 5);
    EXPECT_TRUE(panel->IsFading());
    // 255 * 500 / 1000 = 127.5, cut to 127.
    EXPECT_EQ(panel->GetDepth(), 127);
    // The total of 1100 ms runs past the fade's 1000, and the depth stops at 255. The timer gains
    // six ticks, 11 in all, and interval 0 then holds it there.
    stage.AdvanceTime(600);
    EXPECT_FALSE(panel->IsFading());
    EXPECT_EQ(panel->GetDepth(), 255);
    stage.GetTimer()->SetInterval(0);
    stage.AdvanceTime(500);
    EXPECT_EQ(stage.ticks, 11);
}

TEST_F(StageModel, FadeOutHidesAtTheEndAndCanBeStopped)
{
    CZuItem* panel = stage.FindItem("Panel");
    panel->FadeOut(600);
    EXPECT_TRUE(panel->IsFadingOut());
    EXPECT_FALSE(panel->IsFadingIn());
    stage.AdvanceTime(300);
    // Half of the fade has taken 127 of 255, which leaves 128. The item stays visible until the
    // fade ends, and only then is it hidden.
    EXPECT_EQ(panel->GetDepth(), 128);
    EXPECT_TRUE(panel->IsVisible());
    stage.AdvanceTime(300);
    EXPECT_FALSE(panel->IsVisible());
    EXPECT_FALSE(panel->IsFading());

    // A fade-in over a running fade-out turns it round; a stopped fade keeps the item.
    panel->SetVisible(true);
    panel->FadeOut(600);
    panel->FadeIn(600);
    EXPECT_TRUE(panel->IsFadingIn());
    panel->FadeStop();
    // This is longer than either fade, so an end still pending from the fade-out would hide the
    // panel here.
    stage.AdvanceTime(1000);
    EXPECT_TRUE(panel->IsVisible());
}

TEST(StageKitItems, ProgressPositionsStayInTheirRange)
{
    CZuItemProgressBar bar;
    bar.SetRange(0, 60);
    bar.SetPos(15, true, 0);
    EXPECT_EQ(bar.GetPos(), 15);
    // (15 - 0) / (60 - 0) = 0.25. A position above the range, such as 99, is held at its upper
    // end, 60.
    EXPECT_DOUBLE_EQ(bar.GetValue(), 0.25);
    bar.SetPos(99);
    EXPECT_EQ(bar.GetPos(), 60);
    bar.SetRange(10, 5); // an empty range holds the minimum
    EXPECT_EQ(bar.GetPos(), 10);
    EXPECT_DOUBLE_EQ(bar.GetValue(), 0.0);
    CZuItemProgressCircle circle;
    circle.SetPos(150);
    EXPECT_EQ(circle.GetPos(), 100);
}

TEST(StageLayout, BadLayoutsAreRefusedWithoutItems)
{
    // Empty text, a cut-off tag, a wrong root, and a well-formed stage that has an item but no
    // scene.
    const char* cases[] = {"", "<Stage", "<Other/>", "<Stage><Item name='a'/></Stage>"};
    for (const char* text : cases) {
        CZuStage stage;
        EXPECT_EQ(stage.CreateFromText(text, "/"), E_FAIL) << text;
        EXPECT_TRUE(stage.Scenes().empty()) << text;
        EXPECT_EQ(stage.FindItem("a"), nullptr) << text;
    }
    CZuStage stage;
    EXPECT_EQ(stage.Create("/nonexistent/layout.xml", "/"), E_FAIL);
}

// The tab is 200 high with a header of 20, which leaves 180 for its pages. Noise alone has a title
// of its own. The SelectChange command gives just its first text; the second is filled with the
// chosen page's name when it is sent.
constexpr const char* kListLayout = R"(<?xml version="1.0"?>
<Stage width="400" height="300">
  <Scene name="S"><Mode name="All"/>
    <Item name="Box" class="CZuItemComboBox" rect="0,0,100,20">
      <Command group="Input" name="Picked" text3="Box"/>
    </Item>
    <Item name="Tabs" class="CZuItemTab" rect="0,40,300,200">
      <TabAttr header="20"/><Page name="Noise" title="Noise reduction"/>
      <Command group="Tab" name="SelectChange" text1="Step1"/>
      <Item name="Level" class="CZuItemPlain" rect="0,0,300,180"/>
      <Item name="Noise" class="CZuItemButton" rect="10,10,100,30"><Command group="X" name="Inside"/></Item>
      <Item name="Other" class="CZuItemPlain" rect="0,0,300,180"/>
    </Item>
  </Scene>
</Stage>)";

struct StageLists : ::testing::Test {
    CZuStage stage;
    Recorder sent;
    CZuItemComboBox* box = nullptr;
    CZuItemTab* tabs = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(stage.CreateFromText(kListLayout, "/"), S_OK);
        stage.CreateSceneChanger().ChangeScene("S");
        box = dynamic_cast<CZuItemComboBox*>(stage.FindItem("Box", "CZuItemComboBox"));
        tabs = dynamic_cast<CZuItemTab*>(stage.FindItem("Tabs", "CZuItemTab"));
        ASSERT_NE(box, nullptr);
        ASSERT_NE(tabs, nullptr);
        // An empty group name takes in commands whatever their group, so an empty record also
        // proves that nothing was sent.
        stage.AddCommandObserver("", &sent);
    }
    // The recorder is declared after the stage and so is destroyed before it; the stage must not
    // keep its address.
    void TearDown() override { stage.RemoveCommandObserver(&sent); }
    std::vector<std::string> Sent() const
    {
        // Each command becomes name:second text:third text; the first text is left out.
        std::vector<std::string> out;
        for (const CZuCommand& c : sent.commands)
            out.push_back(c.name + ":" + c.texts[1] + ":" + c.texts[2]);
        return out;
    }
};

TEST_F(StageLists, ComboEntriesKeepTheirSecondTextsAndMatchEveryEqualText)
{
    for (const auto& [text, second] : std::vector<std::pair<const char*, const char*>>{
             {"2 ch", "a"}, {"4 ch", "b"}, {"2 ch", "c"}, {"5.1 ch", ""}, {"2 ch", "d"}})
        (void)box->AddString(text, second);
    EXPECT_EQ(box->GetStringNumber(), 5);
    // The 99 shows that String2Index replaces the vector's content rather than adding to it.
    std::vector<int> at{99};
    EXPECT_EQ(box->String2Index("2 ch", at), 3);
    EXPECT_EQ(at, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(box->FindStringExact("2 ch"), 0);
    EXPECT_EQ(box->String2Index("2 CH", at), 0) << "texts match exactly";
    EXPECT_TRUE(at.empty());
    EXPECT_EQ(box->FindStringExact("3 ch"), -1);

    // Deleting an entry moves the second texts with their entries and keeps the
    // selected entry selected.
    box->SelectString(2);
    // Taking out entry 1 moves the selection from 2 to 1, which is the same "2 ch" with second
    // text c.
    box->DeleteString(1);
    EXPECT_EQ(box->GetSelectedIndex(), 1);
    EXPECT_EQ(box->GetText(), "2 ch");
    // Four entries are left, so index 4 is past the end and gives an empty text instead of
    // failing.
    const std::vector<std::string> seconds{box->GetSecondString(0), box->GetSecondString(1), box->GetSecondString(2),
                                           box->GetSecondString(3), box->GetSecondString(4)};
    EXPECT_EQ(seconds, (std::vector<std::string>{"a", "c", "", "d", ""}));
    EXPECT_EQ(box->String2Index("2 ch", at), 3);
    EXPECT_EQ(at, (std::vector<int>{0, 1, 3}));
    // The list box is the same list under the combo box.
    CZuItemListBox* list = box->GetListBox();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetStringNumber(), 4);
    EXPECT_EQ(list->GetSecondString(3), "d");
    (void)list->AddString("6 ch", "e");
    EXPECT_EQ(box->GetCount(), 5);
    EXPECT_EQ(box->GetSecondString(4), "e");
    // Clearing the list also drops the selection and the shown text. Like the other edits in this
    // test, it sends no command.
    box->DeleteStringAll();
    EXPECT_EQ(box->GetStringNumber(), 0);
    EXPECT_EQ(box->GetSelectedIndex(), -1);
    EXPECT_EQ(box->GetSecondString(0), "");
    EXPECT_EQ(box->GetText(), "");
    EXPECT_TRUE(sent.commands.empty());
}

TEST_F(StageLists, ListBoxSelectionTellsTheComboBoxCommandsOnlyWhenAskedAndChanged)
{
    for (const char* text : {"Record", "Cassette tape", "Radio"})
        (void)box->AddString(text);
    CZuItemListBox* list = box->GetListBox();
    struct Case {
        int index;
        bool notify;
        int selected;
        size_t commands;
        const char* shown;
    };
    // The rows run in order on one list, so each starts from the selection the row before it left,
    // and the command count is a running total.
    const Case cases[] = {
        {1, false, 1, 0, "Cassette tape"}, // a view's own setting: no command
        {2, true, 2, 1, "Radio"},          // as the user: the combo box's command
        {2, true, 2, 1, "Radio"},          // the same entry again: nothing new
        {7, true, -1, 2, ""},              // outside the entries clears, and that is a change
        {-1, true, -1, 2, ""},
        {0, true, 0, 3, "Record"},
    };
    for (const Case& c : cases) {
        list->SelectString(c.index, c.notify);
        EXPECT_EQ(list->GetSelectedIndex(), c.selected) << c.index;
        EXPECT_EQ(box->GetSelectedIndex(), c.selected) << c.index;
        EXPECT_EQ(box->GetText(), c.shown) << c.index;
        EXPECT_EQ(sent.commands.size(), c.commands) << c.index;
    }
    // The command is the combo box's, with its own texts.
    EXPECT_EQ(Sent()[0], "Picked::Box");
    // The combo box's own selection sends nothing; the user's choice does (a click
    // without a view's chooser takes the next entry).
    CZuItemComboBox::SetChooser({});
    box->SelectString(1);
    box->Choose(1);
    // Choosing the selected entry again sends nothing, and 5, past the three entries, is ignored:
    // the selection stays 1, so the click below moves it to 2. SelectString with 7 cleared it
    // instead.
    box->Choose(5);
    EXPECT_EQ(sent.commands.size(), 3u);
    stage.Click(*box);
    EXPECT_EQ(box->GetSelectedIndex(), 2);
    EXPECT_EQ(sent.commands.size(), 4u);
}

TEST_F(StageLists, ADisabledTabPageCannotBeChosen)
{
    EXPECT_EQ(tabs->GetCurrentPage()->name, "Level");
    EXPECT_TRUE(tabs->EnablePage("noise", false));
    EXPECT_FALSE(tabs->EnablePage("Missing", false));
    EXPECT_FALSE(tabs->IsPageEnabled("Noise"));
    EXPECT_FALSE(tabs->ChangePage("Noise"));
    EXPECT_EQ(tabs->GetCurrentPage()->name, "Level");
    // Headers split the width: Level 0..99, Noise 100..199, Other 200..299, 20 high;
    // the pages stand below them.
    EXPECT_EQ(tabs->GetHeaderRect(1), (CZuRect{100, 0, 100, 20}));
    EXPECT_EQ(stage.FindItem("Other")->StageRect(), (CZuRect{0, 60, 300, 180}));
    EXPECT_EQ(tabs->GetPageTitle(*stage.FindItem("Noise")), "Noise reduction");
    EXPECT_EQ(tabs->GetPageTitle(*stage.FindItem("Other")), "Other");
    // Press and release at one point make a click. The headers lie at stage y 40 to 59, so y 50
    // hits them and x picks the page.
    const auto clickAt = [&](int x, int y) {
        stage.MouseDown(x, y);
        stage.MouseUp(x, y);
    };
    clickAt(150, 50); // the disabled header
    EXPECT_EQ(tabs->GetCurrentPage()->name, "Level");
    EXPECT_TRUE(sent.commands.empty());
    clickAt(250, 50);
    EXPECT_EQ(tabs->GetCurrentPage()->name, "Other");
    EXPECT_FALSE(stage.FindItem("Level")->IsVisible());
    EXPECT_EQ(Sent(), std::vector<std::string>{"SelectChange:Other:"});
    EXPECT_EQ(sent.commands[0].texts[0], "Step1");
    clickAt(250, 50); // the shown page again: no new command
    EXPECT_EQ(sent.commands.size(), 1u);
    // Enabled again, it can be chosen; disabling the shown page keeps it shown.
    EXPECT_TRUE(tabs->EnablePage("Noise", true));
    clickAt(150, 50);
    EXPECT_EQ(tabs->GetCurrentPage()->name, "Noise");
    EXPECT_TRUE(tabs->EnablePage("Noise", false));
    EXPECT_TRUE(stage.FindItem("Noise")->IsVisible());
    // A click inside the page reaches the page's own items, not the headers.
    clickAt(20, 80);
    // Noise starts at x 10 and y 40 + 20 + 10 = 70 on the stage, so the point 20, 80 hits it.
    // Disabling it as a page bars choosing it, not clicks on the button itself.
    EXPECT_EQ(Sent().back(), "Inside::");
    EXPECT_EQ(tabs->GetCurrentPage()->name, "Noise");
}

TEST(StageLayout, TabShowsOnePage)
{
    CZuStage stage;
    ASSERT_EQ(stage.CreateFromText(kLayout, "/"), S_OK);
    // The class is needed here, as Step0 has a plain Panel of the same name.
    auto* tab = dynamic_cast<CZuItemTab*>(stage.FindItem("Panel", "CZuItemTab"));
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->GetCurrentPage()->name, "PageA");
    EXPECT_TRUE(tab->ChangePage("pageb"));
    EXPECT_FALSE(tab->SearchChildCItem("PageA", "", false)->IsVisible());
    EXPECT_FALSE(tab->ChangePage("PageC"));
    EXPECT_EQ(tab->GetCurrentPage()->name, "PageB");
}

} // namespace
