// The edit controller's chain operations over a real project: the element chain
// edited in the (scripted) modal chainer with undo, units chosen from the catalogue,
// moves, bypass at every level, chain presets; and the effect choice dialog.
#include "editing/chains/CDlgEffectRealtimeChainerSelect.h"
#include "editing/chains/CDlgEffectRealtimeChainerZu.h"
#include "editing/chains/CLDChainOperations.h"
#include "editing/chains/tests/ChainFixture.h"
#include "editing/chains/tests/FakeEffectLists.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "editing/tests/ModelFixture.h"
#include "editing/tests/StepTestSupport.h"
#include "effects/chain/CEffectChain.h"
#include "effects/tests/BusFileSupport.h"
#include "model/helpers/CBWRegistry.h"
#include "model/listctrl/CVtkListCtrl.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtSong.h"
#include "platform/ui/tests/UiTestApp.h"
#include "shell/controllers/SongBusSetup.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QElapsedTimer>
#include <QResizeEvent>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using chaintest::ChainEditing;
using chaintest::FakeLists;
using chaintest::ScriptedChainDialogs;
using chaintest::TempFolder;
namespace fs = std::filesystem;
using chaintest::kBuiltIns;

} // namespace

// Track numbers are mapped to the elements that own them. The element list has one entry per
// requested track, so tracks 0 and 1, both in element 0, give {0, 0}. The covered list has each
// track of those elements once: asking for 1 and 2 gives {0, 1, 2}, because track 0 shares element
// 0 with track 1.
TEST_F(ChainEditing, EditTrackEffectsFindsTheElementsOfTheTracks)
{
    // The runner stands in for the modal chainer and its return value for the button: 2 cancels, 1
    // is OK. Cancelling keeps the project unchanged, so the cases do not influence one another.
    controller.SetChainerRunner([](CLDChainOperations&) { return 2; });
    const struct {
        std::vector<int> tracks;
        HRESULT result;
        std::vector<uint32_t> elements, covered;
    } cases[] = {
        {{0, 1}, S_OK, {0, 0}, {0, 1}},
        {{2}, S_OK, {1}, {2}},
        {{1, 2}, S_OK, {0, 1}, {0, 1, 2}},
        {{7}, E_INVALIDARG, {}, {}},
    };
    for (const auto& c : cases) {
        // Cleared before each case, so lists left by the previous one cannot satisfy the checks of
        // this one.
        controller.SetEditedElements({}, {});
        EXPECT_EQ(controller.EditTrackEffects(c.tracks.data(), static_cast<int>(c.tracks.size())), c.result);
        if (SUCCEEDED(c.result)) {
            EXPECT_EQ(controller.GetEditedElements(), c.elements);
            EXPECT_EQ(controller.GetEditedTracks(), c.covered);
        }
    }
    // A null track list succeeds although the count says 1, unlike track 7 above, which is refused
    // as an invalid argument.
    EXPECT_EQ(controller.EditTrackEffects(nullptr, 1), S_OK);
}

// Track 2 belongs to element 1, so ElementChain(1) is the chain under test. The three sessions
// build on each other: cancel with no chain, OK with two units, then cancel on that finished
// chain.
TEST_F(ChainEditing, CancelRestoresTheChainAndOkRecordsOneUndoableCommand)
{
    const int track = 2;
    // Cancel: the unit added in the chainer is gone, and the element has no chain again.
    controller.SetChainerRunner([](CLDChainOperations& ops) {
        // The arguments are slot, list, entry, chain target and the input and output arrangement.
        // In list 1, entry 0 is the stereo EQ and entry 1 the inflator; -3 twice is what the
        // choice dialog returns for an effect without arrangements. Target -1 is the element chain
        // being edited.
        EXPECT_EQ(ops.SetUnit(0, 1, 0, -1, -3, -3), S_OK);
        EXPECT_EQ(ops.Chain(-1)->GetUnitCount(), 1);
        return 2;
    });
    ASSERT_EQ(controller.EditTrackEffects(&track, 1), S_OK);
    // Editing needed a chain to work on, so cancelling has to take that chain away too, not just
    // the unit in it.
    EXPECT_EQ(ElementChain(1), nullptr);
    // A cancelled session must not leave an undo step, or the next Undo would appear to do
    // nothing.
    EXPECT_EQ(commands.GetUndoCount(), 0u);

    // OK: one command gives the element the edited chain; undo takes it away.
    controller.SetChainerRunner([](CLDChainOperations& ops) {
        // Two edits in one session end up in one command: the undo count below is 1, not 2, and a
        // single Undo removes both units.
        EXPECT_EQ(ops.SetUnit(0, 1, 1, -1, -3, -3), S_OK);
        EXPECT_EQ(ops.SetUnit(1, 1, 0, -1, -3, -3), S_OK);
        return 1;
    });
    ASSERT_EQ(controller.EditTrackEffects(&track, 1), S_OK);
    ASSERT_NE(ElementChain(1), nullptr);
    EXPECT_EQ(ElementChain(1)->GetUnitCount(), 2);
    EXPECT_EQ(UnitKind(ElementChain(1), 0), CEffectDescriptor::kKindInflator);
    EXPECT_EQ(UnitKind(ElementChain(1), 1), CEffectDescriptor::kKindStereoEq);
    EXPECT_EQ(commands.GetUndoCount(), 1u);
    ASSERT_EQ(commands.Undo(), S_OK);
    // Undo may leave no chain or an empty one; the test accepts both, as neither holds an effect.
    EXPECT_TRUE(ElementChain(1) == nullptr || ElementChain(1)->GetUnitCount() == 0);
    ASSERT_EQ(commands.Redo(), S_OK);
    EXPECT_EQ(ElementChain(1)->GetUnitCount(), 2);

    // Cancel on a chain that exists keeps it exactly (units and routing).
    controller.SetChainerRunner([](CLDChainOperations& ops) {
        // List -1 with entry -1 is the "no effect" choice, so this takes the inflator out and the
        // stereo EQ becomes unit 0, whose pins are swapped next. Cancel then has a removal and a
        // routing change to take back.
        EXPECT_EQ(ops.SetUnit(0, -1, -1, -1, -3, -3), S_OK);
        EXPECT_EQ(ops.SwapPins(0, 0, 1, true, -1), S_OK);
        return 2;
    });
    ASSERT_EQ(controller.EditTrackEffects(&track, 1), S_OK);
    EXPECT_EQ(ElementChain(1)->GetUnitCount(), 2);
    EXPECT_EQ(UnitKind(ElementChain(1), 0), CEffectDescriptor::kKindInflator);
}

// The whole test runs inside one chainer session, so each step starts from the chain the previous
// step left. Returning 2 at the end throws the edits away.
TEST_F(ChainEditing, UnitsKeepChosenEffectsAppendAndMove)
{
    const int track = 0;
    controller.SetChainerRunner([this](CLDChainOperations& ops) {
        EXPECT_EQ(ops.SetUnit(0, 1, 0, -1, -3, -3), S_OK);
        // The address is kept to show that the unit object itself survives. Comparing kinds would
        // also pass if the unit had been replaced by a new one of the same effect.
        CEffectUnit* first = nullptr;
        EXPECT_EQ(ops.Chain(-1)->GetUnit(0, &first), S_OK);
        // The same effect again keeps its unit.
        EXPECT_EQ(ops.SetUnit(0, 1, 0, -1, -3, -3), S_OK);
        CEffectUnit* again = nullptr;
        EXPECT_EQ(ops.Chain(-1)->GetUnit(0, &again), S_OK);
        EXPECT_EQ(first, again);
        EXPECT_EQ(ops.SetUnit(1, 1, 1, -1, -3, -3), S_OK);
        // Slot 5 of two units appends.
        EXPECT_EQ(ops.SetUnit(5, 1, 2, -1, -3, -3), S_OK);
        EXPECT_EQ(ops.Chain(-1)->GetUnitCount(), 3);
        EXPECT_EQ(UnitKind(ops.Chain(-1), 2), CEffectDescriptor::kKindRestorer);
        // Moving to the count puts the unit last.
        int moved = -1;
        // The destination is counted while the unit is still in its old place. With three units,
        // moving unit 0 to 3 takes it out and puts it at index 2, which is the value reported in
        // moved. The order changes from EQ, inflator, restorer to inflator, restorer, EQ.
        EXPECT_EQ(ops.MoveUnit(0, 3, &moved, -1), S_OK);
        EXPECT_EQ(moved, 2);
        EXPECT_EQ(UnitKind(ops.Chain(-1), 2), CEffectDescriptor::kKindStereoEq);
        // A negative destination is refused; the names read next show that the failed move left
        // the order alone.
        EXPECT_EQ(ops.MoveUnit(0, -1, nullptr, -1), E_FAIL);
        // Names come from the catalogue.
        effectviews::Texts names, logos;
        std::vector<int> bypassed;
        EXPECT_EQ(ops.GetUnitNames(names, bypassed, logos, -1), S_OK);
        EXPECT_EQ(names, (effectviews::Texts{"Inflator", "Restorer", "Stereo EQ"}));
        // Choosing "no effect" from the dialog empties the slot.
        chainDialogs.choices = {TChainChoice{}};
        // The script holds one choice and this call uses it up. The second SelectEffect finds none
        // left, which counts as a cancelled dialog and returns E_FAIL.
        EXPECT_EQ(ops.SelectEffect(nullptr, 1, -1), S_OK);
        EXPECT_EQ(ops.Chain(-1)->GetUnitCount(), 2);
        EXPECT_EQ(ops.SelectEffect(nullptr, 0, -1), E_FAIL) << "cancelled";
        return 2;
    });
    ASSERT_EQ(controller.EditTrackEffects(&track, 1), S_OK);
}

TEST_F(ChainEditing, BypassAtEveryLevel)
{
    CMtBus* bus = manager->GetSong()->GetBus();
    ASSERT_NE(bus, nullptr);
    // Without master chain target 0 fails; the chainer makes one.
    if (bus->GetMasterChain(0) == nullptr) {
        EXPECT_EQ(controller.SetChainBypass(1, 0), E_FAIL);
    }
    // Target 0 needs a chain from here on; without one, the loop below would fail for it.
    ASSERT_EQ(Ops().InstallChain(0, Ops().NewChain()), S_OK);
    for (int target : {-1, 0}) {
        // Both values are set twice, so switching is tested in each direction and again after a
        // full round.
        for (int bypass : {1, 0, 1, 0}) {
            EXPECT_EQ(controller.SetChainBypass(bypass, target), S_OK) << target;
            EXPECT_EQ(controller.GetChainBypass(target), bypass) << target;
        }
    }
    ASSERT_EQ(Ops().SetUnit(0, 1, 0, 0, -3, -3), S_OK);
    for (bool bypass : {true, false}) {
        EXPECT_EQ(Ops().SetUnitBypass(0, bypass, 0), S_OK);
        effectviews::Texts names, logos;
        std::vector<int> flags;
        EXPECT_EQ(Ops().GetUnitNames(names, flags, logos, 0), S_OK);
        // There is one flag per unit, 1 while bypassed; the chain has one unit, so the list is {1}
        // and then {0}.
        EXPECT_EQ(flags, std::vector<int>{bypass ? 1 : 0});
    }
    // The chain holds a single unit, so slot 3 does not exist and the call fails instead of being
    // ignored.
    EXPECT_EQ(Ops().SetUnitBypass(3, true, 0), E_FAIL);
    bool active = false;
    // The question is put to master chains; the element chain, target -1, has no answer and fails.
    EXPECT_EQ(controller.IsChainTargetActive(-1, &active), E_FAIL);
    EXPECT_EQ(controller.IsChainTargetActive(0, &active), S_OK);
    EXPECT_TRUE(active) << "a two-channel project plays the stereo master";
    EXPECT_EQ(controller.IsChainTargetActive(1, &active), S_OK);
    EXPECT_FALSE(active);
}

// Presets are not tied to the chain they came from: this one is saved from master chain 0 and
// later applied to an element chain.
TEST_F(ChainEditing, ChainPresetsSaveReplaceApplyAndDelete)
{
    ASSERT_EQ(Ops().InstallChain(0, Ops().NewChain()), S_OK);
    ASSERT_EQ(Ops().SetUnit(0, 1, 1, 0, -3, -3), S_OK);
    effectviews::Texts names;
    ASSERT_EQ(Ops().GetChainPresetNames(names, 0), S_OK);
    EXPECT_TRUE(names.empty());
    std::string saved;
    chainDialogs.names = {"Warm"};
    ASSERT_EQ(Ops().SaveChainPreset(&saved, 0), S_OK);
    EXPECT_EQ(saved, "Warm");
    // The same name again: No asks again, Yes replaces (one preset stays).
    ASSERT_EQ(Ops().SetUnit(1, 1, 0, 0, -3, -3), S_OK);
    // Each name prompt takes one name and each replace question one answer. The first "Warm" meets
    // IDNO, which leads back to the name prompt; the second "Warm" meets IDYES and replaces the
    // preset.
    chainDialogs.names = {"Warm", "Warm"};
    sink.answers = {IDNO, IDYES};
    ASSERT_EQ(Ops().SaveChainPreset(&saved, 0), S_OK);
    ASSERT_EQ(Ops().GetChainPresetNames(names, 0), S_OK);
    EXPECT_EQ(names, effectviews::Texts{"Warm"});
    // Two messages in total: the very first save met no preset of that name and asked nothing.
    EXPECT_EQ(sink.shown.size(), 2u);

    // Applying it to the element chain gives the element both units.
    const int track = 2;
    controller.SetChainerRunner([&](CLDChainOperations& ops) {
        // Starts false, so the check below proves that the call sets it for a preset the user
        // saved.
        bool user = false;
        EXPECT_EQ(ops.ApplyChainPreset(0, &user, -1), S_OK);
        EXPECT_TRUE(user);
        // Two units show that the replacement is applied; the first version of "Warm" held the
        // inflator alone.
        EXPECT_EQ(ops.Chain(-1)->GetUnitCount(), 2);
        // There is one preset, so index 5 fails. The chain must keep its two units, which the
        // count after OK confirms.
        EXPECT_EQ(ops.ApplyChainPreset(5, &user, -1), E_FAIL);
        return 1;
    });
    ASSERT_EQ(controller.EditTrackEffects(&track, 1), S_OK);
    EXPECT_EQ(ElementChain(1)->GetUnitCount(), 2);

    // Starts true to prove that declining writes false. Declining still returns S_OK, so a caller
    // has to look at the flag, not the result, to learn whether the preset is gone.
    bool deleted = true;
    sink.answers = {IDNO};
    EXPECT_EQ(Ops().DeleteChainPreset(0, &deleted, 0), S_OK);
    EXPECT_FALSE(deleted);
    sink.answers = {IDYES};
    EXPECT_EQ(Ops().DeleteChainPreset(0, &deleted, 0), S_OK);
    EXPECT_TRUE(deleted);
    ASSERT_EQ(Ops().GetChainPresetNames(names, 0), S_OK);
    EXPECT_TRUE(names.empty());
}

// The default bus fills the master chains of a song without chains of its own, once;
// a DSD song has none. The chainer of a master chain makes its chains the song's own.
TEST_F(ChainEditing, TheDefaultBusFillsTheMasterChainsOnceAndTheChainerMakesThemTheSongs)
{
    CMtBus* bus = manager->GetSong()->GetBus();
    // This supplies the master chains, still empty. The valid flag stays false, and that flag
    // later decides whether the default bus may be loaded into them.
    ASSERT_EQ(CompleteSongBus(*bus, Ops().Host(), CMtEffectHostIdentity{}), S_OK);
    EXPECT_FALSE(bus->GetChainValid()) << "chains made empty are nobody's yet";
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    EXPECT_EQ(controller.LoadDefaultBusChains(), E_FAIL) << "no DefaultBusPath";
    EXPECT_FALSE(bus->GetChainValid());

    TempFolder folder;
    const fs::path file = folder.Path() / "DefaultBus.xml";
    // The bus file holds one inflator. It should turn up in master chain 0, while chain 1 stays
    // empty.
    ASSERT_TRUE(effecttest::WriteBusFile(file, CEffectDescriptor::kKindInflator, "brisholminflator"));
    // A path to a file that does not exist is a different failure from having no path at all, but
    // it must leave the flag unset as well.
    ASSERT_TRUE(settings.WriteString("DefaultBusPath", (folder.Path() / "Missing.xml").string(), false));
    EXPECT_TRUE(FAILED(controller.LoadDefaultBusChains()));
    EXPECT_FALSE(bus->GetChainValid()) << "a bus file that cannot be read marks nothing";

    ASSERT_TRUE(settings.WriteString("DefaultBusPath", file.string(), false));
    // The DSD call succeeds without reading anything. It must not mark the chains valid either, or
    // the PCM call that follows would skip the load.
    project.SetMode(CLDProject::kModeDsd);
    EXPECT_EQ(controller.LoadDefaultBusChains(), S_OK);
    EXPECT_EQ(Ops().Chain(0)->GetUnitCount(), 0) << "a DSD song reads no bus";
    project.SetMode(CLDProject::kModePcm);
    EXPECT_EQ(controller.LoadDefaultBusChains(), S_OK);
    EXPECT_TRUE(bus->GetChainValid());
    // An assertion, because the next line reads unit 0.
    ASSERT_EQ(Ops().Chain(0)->GetUnitCount(), 1);
    EXPECT_EQ(UnitKind(Ops().Chain(0), 0), CEffectDescriptor::kKindInflator);
    EXPECT_EQ(Ops().Chain(1)->GetUnitCount(), 0);
    // Read once: a second call finds the chains valid and leaves them.
    fs::remove(file);
    // The file is gone, so another read would fail as it did for the missing path. S_OK with the
    // unit still in place proves the file was not opened again.
    EXPECT_EQ(controller.LoadDefaultBusChains(), S_OK);
    EXPECT_EQ(Ops().Chain(0)->GetUnitCount(), 1);

    // A master chain the user opens is the song's own, though no default filled it.
    bus->SetChainValid(false);
    CBWRegistry app;
    app.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    ASSERT_TRUE(app.WriteString("XmlPathRealtimeEffect", std::string(QVLD_DATA_DIR) + "/Data/XML/QVLDRealtimeEffect.xml",
                                false));
    ASSERT_TRUE(app.WriteString("DataPath", std::string(QVLD_DATA_DIR) + "/Data/Image", false));
    // Target 1 got no units from the default bus, and the flag was cleared just before, so opening
    // the chainer is what sets it.
    EXPECT_EQ(controller.ShowMasterChainer(1), S_OK);
    EXPECT_TRUE(bus->GetChainValid());
    (void)controller.HideMasterChainer(-1);
    (void)app.DeleteValue("XmlPathRealtimeEffect");
    (void)app.DeleteValue("DataPath");
}

// The master chainer's title follows the window: active while it is the active window
// and enabled, dimmed while disabled or another window is active. Its help button
// speaks to the application stage; the connection editor's button narrows and widens
// it in ten equal steps.
TEST_F(ChainEditing, TheChainerTitleFollowsTheWindowAndItsWidthMovesInSteps)
{
    CBWRegistry app;
    app.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
    ASSERT_TRUE(app.WriteString("XmlPathRealtimeEffect", std::string(QVLD_DATA_DIR) + "/Data/XML/QVLDRealtimeEffect.xml",
                                false));
    ASSERT_TRUE(app.WriteString("DataPath", std::string(QVLD_DATA_DIR) + "/Data/Image", false));
    ASSERT_EQ(CompleteSongBus(*manager->GetSong()->GetBus(), Ops().Host(), CMtEffectHostIdentity{}), S_OK);
    struct HelpStage : platform::ui::stage::CZuCommandObserver {
        std::vector<std::string> heard;
        bool OnCommand(const platform::ui::stage::CZuCommand& command) override
        {
            heard.push_back(command.group + " " + command.name + " " + command.texts[0]);
            return true;
        }
    } application;
    // The width state belongs to the class and is shared by its chainers. Resetting it before
    // construction makes the window open narrow whatever ran earlier; the width checks below rely
    // on that.
    CDlgEffectRealtimeChainerZu::ResetWidth();
    CDlgEffectRealtimeChainerZu chainer(nullptr, Ops(), 0);
    chainer.SetHelpObserver(&application);
    ASSERT_TRUE(chainer.Create());
    // The help button speaks to the application stage.
    platform::ui::stage::CZuItem* help = chainer.Stage()->FindItem("ViewEffectRealtimeHelpButton", "CZuItemButton");
    ASSERT_NE(help, nullptr);
    chainer.Stage()->Click(*help);
    EXPECT_EQ(application.heard, std::vector<std::string>{"Help RealtimeEffectHelp LD_HELP_TOPIC_EDIT_PANEL"});
    // An item that cannot be found gives "missing", so the comparison fails with a readable text
    // instead of through a null pointer.
    const auto look = [&chainer](const char* name) {
        platform::ui::stage::CZuItem* item = chainer.Stage()->FindItem(name);
        return item != nullptr ? item->GetMode() : std::string("missing");
    };
    // Activation depends on the window system and may arrive later. Events are processed in slices
    // of up to 50 ms until the window reports itself active or 5 seconds pass, and the final state
    // is returned for the caller to assert.
    const auto activate = [](QWidget& window) {
        window.show();
        QApplication::setActiveWindow(&window);
        QElapsedTimer waited;
        waited.start();
        while (!window.isActiveWindow() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return window.isActiveWindow();
    };
    ASSERT_TRUE(activate(chainer)) << "the chainer never became active";
    EXPECT_EQ(look("WindowFrame"), "Active");
    EXPECT_EQ(look("TitleNameString"), "Active");
    // Disabling is counted: after two Enable(false) calls the first Enable(true) still leaves the
    // title dimmed, and the second makes it active again.
    chainer.Enable(false);
    chainer.Enable(false);
    EXPECT_EQ(look("WindowFrame"), "Inactive");
    chainer.Enable(true);
    EXPECT_EQ(look("WindowFrame"), "Inactive") << "still disabled once";
    chainer.Enable(true);
    EXPECT_EQ(look("WindowFrame"), "Active");
    // The chainer is enabled again by now, so the dimming that follows comes from losing
    // activation alone.
    QWidget other;
    ASSERT_TRUE(activate(other)) << "another window never became active";
    EXPECT_EQ(look("WindowFrame"), "Inactive");
    EXPECT_EQ(look("TitleNameString"), "Inactive");
    QDir().mkpath(QVLD_SCREENSHOT_DIR);
    EXPECT_TRUE(chainer.grab().save(QString(QVLD_SCREENSHOT_DIR) + "/chainer-inactive.png"));

    // Records the width of each resize. Returning false lets the event go on to the chainer, so
    // watching does not change its behaviour.
    struct Widths : QObject {
        std::vector<int> seen;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Resize)
                seen.push_back(static_cast<QResizeEvent*>(event)->size().width());
            return false;
        }
    } widths;
    chainer.installEventFilter(&widths);
    // A chainer opens narrow; the first toggle of the program widens it.
    ASSERT_EQ(chainer.width(), 425);
    ASSERT_EQ(chainer.height(), 450);
    chainer.ToggleConnectEditor();
    // Copied before clearing, so the way out and the way back are judged separately. All the steps
    // have happened by the time ToggleConnectEditor returns.
    const std::vector<int> widening = widths.seen;
    widths.seen.clear();
    chainer.ToggleConnectEditor();
    chainer.removeEventFilter(&widths);
    ASSERT_EQ(widening.size(), 10u);
    // Each width is calculated from the starting width, so rounding does not add up. The
    // difference is 369: step 1 gives 425 + 36 = 461, step 5 gives 425 + 184 = 609, and step 10
    // reaches exactly 794.
    for (size_t i = 0; i < widening.size(); ++i)
        EXPECT_EQ(widening[i], 425 + static_cast<int>((794 - 425) * (i + 1) / 10));
    ASSERT_EQ(widths.seen.size(), 10u);
    EXPECT_EQ(widths.seen.back(), 425);
    chainer.hide();
    (void)app.DeleteValue("XmlPathRealtimeEffect");
    (void)app.DeleteValue("DataPath");
}

// --- The choice dialog -------------------------------------------------------------------

namespace {

struct ChoiceDialog : ::testing::Test, platform::ui::uitest::WithApplication {
    ChoiceDialog()
    {
        // The built-in effects take entries 0 to 3 of the special list, so Pan becomes entry 4.
        // The files are written before the catalogue is pointed at their folder.
        ini.Write("SpecialEffects.ini", std::string(kBuiltIns) + "[Pan]\nType=VST\nId=pan\n");
        ini.Write("EffectBlacklist.ini", "");
        catalogue.SetIniFolder(ini.Path().string());
    }
    // The row of a group's child.
    static int ChildRow(CDlgEffectRealtimeChainerSelect& dialog, int group, int child)
    {
        // Turns a group and child number into a row of the whole list, the form that Select takes.
        // An index beyond the group's children throws from at().
        return dialog.List()->FindItem(dialog.GroupRow(group)->children.at(static_cast<size_t>(child)).get());
    }
    // The list is flat underneath: children are top-level items of the tree as well, so
    // topLevelItem works for both kinds of row.
    void Select(CDlgEffectRealtimeChainerSelect& dialog, int row)
    {
        dialog.List()->setCurrentItem(dialog.List()->topLevelItem(row));
        dialog.List()->topLevelItem(row)->setSelected(true);
    }
    // Declared before lists, which is constructed from its path; members are initialised in
    // declaration order.
    TempFolder ini;
    // "pan" offers two arrangement pairs and "wide" one, whose input is -1. The last list supplies
    // the DirectX entry, which has no pairs.
    FakeLists lists{ini.Path(), {{"pan", true, {{1, 15}, {15, 15}}}, {"wide", true, {{-1, 15}}}},
                    {{"Reverb", "{B0000000-0000-0000-0000-000000000001}"}}};
    CLDEffectCatalogue catalogue;
};

} // namespace

TEST_F(ChoiceDialog, RowsGiveTheirChoice)
{
    CDlgEffectRealtimeChainerSelect dialog(nullptr, catalogue, &lists);
    CVtkListCtrl* list = dialog.List();
    int topRows = 0;
    for (int row = 0; row < list->GetItemCount(); ++row)
        topRows += list->GetParentItem(row) < 0 ? 1 : 0;
    // The four are the "no effect" row and the three groups.
    ASSERT_EQ(topRows, 4);
    ASSERT_EQ(dialog.GroupRow(1)->children.size(), 5u);

    // A group row keeps the dialog open.
    Select(dialog, list->FindItem(dialog.GroupRow(2)));
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // OnOk is called directly, past the disabled button, to show that the handler itself also
    // refuses a group row.
    dialog.OnOk();
    EXPECT_EQ(dialog.result(), 0);

    // The special plug-in's pairs: two items, the first chosen.
    Select(dialog, ChildRow(dialog, 1, 4));
    EXPECT_EQ(dialog.Arrangements()->count(), 2);
    EXPECT_TRUE(dialog.Arrangements()->isEnabled());
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    dialog.OnOk();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetList(), 1);
    EXPECT_EQ(dialog.GetEntry(), 4);
    EXPECT_TRUE(dialog.IsArrangementChosen());
    EXPECT_EQ(dialog.GetInputType(), 1);
    EXPECT_EQ(dialog.GetOutputType(), 15);

    // The same dialog serves all cases, so values of an earlier choice must not linger: after
    // "wide" gives -1 and 15, the DirectX row has to return to -3 and -3. An input of -1 is a real
    // value and must not be mistaken for "no arrangement".
    const struct {
        int group, child, list, entry, input, output;
    } cases[] = {
        {2, 0, 2, 0, -1, 15},  // an empty input arrangement survives
        {3, 0, 3, 0, -3, -3},  // DirectX: no arrangement
        {1, 0, 1, 0, -3, -3},  // a built-in effect
        {0, -1, -1, -1, -3, -3}, // the no-effect row
    };
    for (const auto& c : cases) {
        // The "no effect" row is row 0 and has no children, so ChildRow is not used for it.
        Select(dialog, c.group == 0 ? 0 : ChildRow(dialog, c.group, c.child));
        dialog.OnOk();
        EXPECT_EQ(dialog.GetList(), c.list) << c.group;
        EXPECT_EQ(dialog.GetEntry(), c.entry) << c.group;
        EXPECT_EQ(dialog.GetInputType(), c.input) << c.group;
        EXPECT_EQ(dialog.GetOutputType(), c.output) << c.group;
    }
#ifdef QVLD_SCREENSHOT_DIR
    Select(dialog, ChildRow(dialog, 1, 4));
    QDir().mkpath(QVLD_SCREENSHOT_DIR);
    dialog.show();
    EXPECT_TRUE(dialog.grab().save(QString(QVLD_SCREENSHOT_DIR) + "/effect-choice.png"));
#endif
}

// The first dialog lives in its own block, so it is destroyed before the second is built and the
// settings are what carries the state across.
TEST_F(ChoiceDialog, GroupsAndHeightAreRemembered)
{
    {
        CDlgEffectRealtimeChainerSelect dialog(nullptr, catalogue, &lists);
        dialog.ToggleGroup(dialog.GroupRow(2));
        EXPECT_FALSE(dialog.GroupRow(2)->expanded);
        dialog.resize(dialog.width(), dialog.height() + 40);
        // The dialog is cancelled on purpose: group state and height are remembered even when no
        // effect is chosen.
        dialog.OnCancel();
    }
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Effect\\Select");
    std::string value;
    ASSERT_TRUE(settings.ReadString("OpenVST", value));
    // Group states are stored as text, "0" for closed and "1" for open. Group 2 was toggled shut,
    // while group 1 was left open.
    EXPECT_EQ(value, "0");
    ASSERT_TRUE(settings.ReadString("OpenSpecial", value));
    EXPECT_EQ(value, "1");
    CDlgEffectRealtimeChainerSelect again(nullptr, catalogue, &lists);
    EXPECT_FALSE(again.GroupRow(2)->expanded);
    EXPECT_TRUE(again.GroupRow(1)->expanded);
    ASSERT_TRUE(settings.ReadString("Height", value));
    // Compared with the stored text converted to a number, so the test does not depend on a fixed
    // dialog height.
    EXPECT_EQ(again.height(), std::atoi(value.c_str()));
    const int width = again.width();
    again.resize(width + 100, again.height());
    EXPECT_EQ(again.width(), width) << "the width is fixed";
}
