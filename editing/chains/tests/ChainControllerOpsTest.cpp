// The edit controller's chainer operations on a real project: the master chainer
// windows (their size, the shared connection-editor width, nested disabling), their
// end when the project is set again, and the chain presets' questions through the
// program's message box.
#include "editing/chains/CDlgEffectRealtimeChainerZu.h"
#include "editing/chains/tests/ChainFixture.h"
#include "effects/views/EffectStages.h"
#include "model/helpers/CBWRegistry.h"
#include "shell/controllers/SongBusSetup.h"

#include <QCoreApplication>

#include <filesystem>
#include <fstream>

using namespace chaintest;

namespace {

// Every box with its flags, and how disabled each master chainer was meanwhile.
class RecordingSink final : public CMessageBoxSink {
public:
    explicit RecordingSink(CLDControllerEditImp& controller) : m_controller(controller) {}
    struct Shown {
        std::string text;
        uint32_t flags;
        int disabled0, disabled1;
    };
    std::vector<Shown> shown;
    std::vector<int> answers; // taken in order; IDNO when used up
    std::string ApplicationTitle() override { return "QVLD"; }
    std::string LoadText(uint32_t id) override { return "T" + std::to_string(id); }
    int Show(const std::string& text, const std::string&, uint32_t flags) override
    {
        const auto count = [this](int t) {
            CDlgEffectRealtimeChainerZu* chainer = m_controller.GetMasterChainer(t);
            return chainer != nullptr ? chainer->GetDisableCount() : -1;
        };
        shown.push_back({text, flags, count(0), count(1)});
        if (answers.empty())
            return IDNO;
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }

private:
    CLDControllerEditImp& m_controller;
};

struct ChainerWindows : ChainEditing {
    ChainerWindows()
    {
        app.SetKey("Quenvar Corporation", "Marovane Loomdeck", "App");
        EXPECT_TRUE(app.WriteString("XmlPathRealtimeEffect",
                                    std::string(QVLD_DATA_DIR) + "/Data/XML/QVLDRealtimeEffect.xml", false));
        EXPECT_TRUE(app.WriteString("DataPath", std::string(QVLD_DATA_DIR) + "/Data/Image", false));
        EXPECT_EQ(CompleteSongBus(*manager->GetSong()->GetBus(), Ops().Host(), CMtEffectHostIdentity{}), S_OK);
        CDlgEffectRealtimeChainerZu::ResetWidth();
    }
    ~ChainerWindows() override
    {
        (void)app.DeleteValue("XmlPathRealtimeEffect");
        (void)app.DeleteValue("DataPath");
        CDlgEffectRealtimeChainerZu::ResetWidth();
    }
    CBWRegistry app;
};

} // namespace

// Setting the same project again keeps its settings but ends every unit window and
// both master chainers; the chains themselves stay.
TEST_F(ChainerWindows, SettingTheSameProjectAgainEndsTheUnitWindowsAndTheMasterChainers)
{
    ASSERT_EQ(controller.LoadSettings(), S_OK);
    ASSERT_EQ(controller.ShowMasterChainer(0), S_OK);
    CDlgEffectRealtimeChainerZu* chainer = controller.GetMasterChainer(0);
    ASSERT_NE(chainer, nullptr);
    EXPECT_EQ(controller.IsMasterChainerVisible(0), 1);
    EXPECT_EQ(controller.IsMasterChainerVisible(1), 0);
    ASSERT_EQ(Ops().SetUnit(0, 1, 1, 0, -3, -3), S_OK);
    ASSERT_EQ(controller.ShowUnitWindow(chainer, 0, 0), S_OK);
    ASSERT_NE(Ops().GetUnitWindow(0, 0), nullptr);

    ASSERT_EQ(controller.SetProject(&project), S_OK);
    EXPECT_TRUE(controller.IsSettingsLoaded()) << "the same project keeps its settings";
    EXPECT_EQ(controller.GetMasterChainer(0), nullptr);
    EXPECT_EQ(controller.IsMasterChainerVisible(0), 0);
    EXPECT_EQ(Ops().GetUnitWindow(0, 0), nullptr);
    ASSERT_NE(Ops().Chain(0), nullptr);
    EXPECT_EQ(Ops().Chain(0)->GetUnitCount(), 1);

    // Shown again, the chainer is a new window of the opening size.
    ASSERT_EQ(controller.ShowMasterChainer(0), S_OK);
    ASSERT_NE(controller.GetMasterChainer(0), nullptr);
    EXPECT_EQ(controller.GetMasterChainer(0)->width(), CDlgEffectRealtimeChainerZu::kNarrowWidth);
}

// Both masters open 425 wide with their channel-mode height (a stereo project: 547
// for the stereo master, 498 for the surround one); the connection editor's width is
// one flag: widened in one chainer, the next toggle in the other narrows.
TEST_F(ChainerWindows, MasterChainersOpenNarrowWithTheModesHeightAndShareTheirWidth)
{
    ASSERT_EQ(controller.GetChannelMode(), 4);
    ASSERT_EQ(controller.ShowMasterChainer(0), S_OK);
    ASSERT_EQ(controller.ShowMasterChainer(1), S_OK);
    CDlgEffectRealtimeChainerZu* stereo = controller.GetMasterChainer(0);
    CDlgEffectRealtimeChainerZu* surround = controller.GetMasterChainer(1);
    ASSERT_NE(stereo, nullptr);
    ASSERT_NE(surround, nullptr);
    EXPECT_EQ(stereo->size(), QSize(425, 547));
    EXPECT_EQ(surround->size(), QSize(425, 498));
    EXPECT_FALSE(CDlgEffectRealtimeChainerZu::IsWide());

    stereo->ToggleConnectEditor();
    EXPECT_EQ(stereo->width(), 794);
    EXPECT_TRUE(CDlgEffectRealtimeChainerZu::IsWide());
    surround->ToggleConnectEditor();
    EXPECT_EQ(surround->width(), 425) << "the program's flag was wide: this toggle narrows";
    EXPECT_FALSE(CDlgEffectRealtimeChainerZu::IsWide());
    surround->ToggleConnectEditor();
    EXPECT_EQ(surround->width(), 794);
    (void)controller.HideMasterChainer(-1);
}

// A master target addresses both master chainers; every disable needs its enable and
// an extra enable does nothing.
TEST_F(ChainerWindows, DisablingTheMasterChainersNestsOverBothWindows)
{
    ASSERT_EQ(controller.ShowMasterChainer(0), S_OK);
    ASSERT_EQ(controller.ShowMasterChainer(1), S_OK);
    CDlgEffectRealtimeChainerZu* stereo = controller.GetMasterChainer(0);
    CDlgEffectRealtimeChainerZu* surround = controller.GetMasterChainer(1);
    EXPECT_EQ(controller.EnableChainerWindows(1, true), S_OK);
    EXPECT_EQ(controller.EnableChainerWindows(0, true), S_OK);
    EXPECT_EQ(stereo->GetDisableCount(), 2);
    EXPECT_EQ(surround->GetDisableCount(), 2);
    EXPECT_FALSE(stereo->isEnabled());
    (void)controller.EnableChainerWindows(0, false);
    EXPECT_FALSE(stereo->isEnabled());
    EXPECT_FALSE(surround->isEnabled());
    (void)controller.EnableChainerWindows(0, false);
    (void)controller.EnableChainerWindows(0, false);
    EXPECT_TRUE(stereo->isEnabled());
    EXPECT_TRUE(surround->isEnabled());
    EXPECT_EQ(stereo->GetDisableCount(), 0);
    // The element target has no modal chainer running: nothing changes.
    EXPECT_EQ(controller.EnableChainerWindows(-1, true), S_OK);
    EXPECT_EQ(stereo->GetDisableCount(), 0);
    (void)controller.HideMasterChainer(-1);
}

// The name of a built-in chain preset is refused with a notice (exclamation, OK only)
// and the name is asked again; a user preset's name is asked about (Yes/No). The
// chainers stay disabled while a box is up. Loading the first user preset into the
// element's chain skips the built-in one; there is no second user preset.
TEST_F(ChainerWindows, ChainPresetQuestionsGoThroughTheMessageBoxWhileTheChainersWait)
{
    TempFolder builtIns;
    const std::filesystem::path factory = builtIns.Path() / "PresetFactory";
    std::filesystem::create_directories(factory);
    std::ofstream(factory / "Preset.chn") << "<?xml version=\"1.0\"?>\n<effectchain name=\"Factory\"/>\n";
    CBWRegistry settings;
    ASSERT_TRUE(settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings"));
    ASSERT_TRUE(settings.WriteString("SpecialChainPreset", builtIns.Path().string(), false));
    RecordingSink boxes(controller);
    CMessageBoxSink* fixtureSink = SetMessageBoxSink(&boxes);

    ASSERT_EQ(controller.ShowMasterChainer(0), S_OK);
    ASSERT_EQ(controller.ShowMasterChainer(1), S_OK);
    ASSERT_EQ(Ops().SetUnit(0, 1, 1, 0, -3, -3), S_OK);
    chainDialogs.names = {"Factory", "Mine"};
    std::string saved;
    ASSERT_EQ(controller.SaveChainPreset(&saved, 0), S_OK);
    EXPECT_EQ(saved, "Mine");
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, effectviews::FormatText(7003, std::string("Factory")));
    EXPECT_EQ(boxes.shown[0].flags, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(boxes.shown[0].disabled0, 1);
    EXPECT_EQ(boxes.shown[0].disabled1, 1);
    EXPECT_EQ(controller.GetMasterChainer(0)->GetDisableCount(), 0);

    effectviews::Texts names;
    ASSERT_EQ(controller.LoadChainPresetNames(names, 0), S_OK);
    ASSERT_EQ(names, (effectviews::Texts{"Factory", "Mine"}));

    // The user preset's name again, answered No then cancelled: nothing written.
    chainDialogs.names = {"Mine"};
    boxes.answers = {IDNO};
    EXPECT_EQ(controller.SaveChainPreset(&saved, 0), E_FAIL);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text, effectviews::FormatText(7016, std::string("Mine"), std::string("Mine")));
    EXPECT_EQ(boxes.shown[1].flags, MB_YESNO | MB_ICONEXCLAMATION);
    EXPECT_EQ(controller.GetMasterChainer(1)->GetDisableCount(), 0);

    // Deleting asks Yes/No too; the built-in preset cannot go.
    bool deleted = true;
    boxes.answers = {IDYES};
    EXPECT_EQ(controller.DeleteChainPreset(0, &deleted, 0), E_FAIL);
    EXPECT_FALSE(deleted);
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(boxes.shown[2].flags, MB_YESNO | MB_ICONEXCLAMATION);
    EXPECT_EQ(boxes.shown[2].disabled0, 1);

    // User index 0 is list index 1 ("Mine", one unit of the master's kind).
    controller.SetEditedElements({1}, {2});
    ASSERT_EQ(Ops().InstallChain(-1, Ops().NewChain()), S_OK);
    ASSERT_EQ(controller.LoadChainPresetNames(names, 0), S_OK);
    EXPECT_EQ(controller.LoadChainPresetInto(1, nullptr, -1), E_FAIL);
    EXPECT_EQ(ElementChain(1)->GetUnitCount(), 0);
    EXPECT_TRUE(SUCCEEDED(controller.LoadChainPresetInto(0, nullptr, -1)));
    ASSERT_EQ(ElementChain(1)->GetUnitCount(), 1);
    EXPECT_EQ(UnitKind(ElementChain(1), 0), UnitKind(Ops().Chain(0), 0));

    // The user's presets outlive the test: "Mine" goes again.
    boxes.answers = {IDYES};
    ASSERT_EQ(controller.LoadChainPresetNames(names, 0), S_OK);
    EXPECT_EQ(controller.DeleteChainPreset(1, &deleted, 0), S_OK);
    EXPECT_TRUE(deleted);
    (void)controller.HideMasterChainer(-1);
    (void)settings.DeleteValue("SpecialChainPreset");
    SetMessageBoxSink(fixtureSink);
}

// A chainer screen is told of every delete question, whatever the answer and whether the
// delete went through, so that it can refill its preset list.
TEST_F(ChainerWindows, EveryChainPresetDeleteTellsTheScreensWhateverTheOutcome)
{
    TempFolder builtIns;
    const std::filesystem::path factory = builtIns.Path() / "PresetFactory";
    std::filesystem::create_directories(factory);
    std::ofstream(factory / "Preset.chn") << "<?xml version=\"1.0\"?>\n<effectchain name=\"Factory\"/>\n";
    CBWRegistry settings;
    ASSERT_TRUE(settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings"));
    ASSERT_TRUE(settings.WriteString("SpecialChainPreset", builtIns.Path().string(), false));
    RecordingSink boxes(controller);
    CMessageBoxSink* fixtureSink = SetMessageBoxSink(&boxes);
    struct Screen final : effectviews::IChainerView {
        std::vector<std::string> told;
        HRESULT OnChainPresetDeleted(int index, int chain) override
        {
            told.push_back(std::to_string(index) + " " + std::to_string(chain));
            return S_OK;
        }
        effectviews::IChainEditController* GetChainController() const override { return nullptr; }
    } screen;
    ASSERT_EQ(Ops().AddView(&screen), S_OK);

    ASSERT_EQ(Ops().SetUnit(0, 1, 1, 0, -3, -3), S_OK);
    chainDialogs.names = {"Mine"};
    std::string saved;
    ASSERT_EQ(controller.SaveChainPreset(&saved, 1), S_OK);
    ASSERT_EQ(saved, "Mine");

    struct Case {
        const char* what;
        int answer, index, target;
        HRESULT result;
        bool deleted;
        std::vector<std::string> names; // the presets afterwards
    };
    const Case cases[] = {
        {"No keeps the user preset", IDNO, 1, 0, S_OK, false, {"Factory", "Mine"}},
        {"the built-in preset is refused", IDYES, 0, 1, E_FAIL, false, {"Factory", "Mine"}},
        {"Yes deletes the user preset", IDYES, 1, 0, S_OK, true, {"Factory"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screen.told.clear();
        boxes.answers = {c.answer};
        bool deleted = !c.deleted;
        EXPECT_EQ(controller.DeleteChainPreset(c.index, &deleted, c.target), c.result);
        EXPECT_EQ(deleted, c.deleted);
        EXPECT_EQ(screen.told, (std::vector<std::string>{std::to_string(c.index) + " " + std::to_string(c.target)}));
        effectviews::Texts names;
        ASSERT_EQ(controller.LoadChainPresetNames(names, 0), S_OK);
        EXPECT_EQ(names, c.names);
    }
    ASSERT_EQ(Ops().RemoveView(&screen), S_OK);
    (void)settings.DeleteValue("SpecialChainPreset");
    SetMessageBoxSink(fixtureSink);
}

// The channel mode changes as an undoable command; the converter windows of the old
// count go first.
TEST_F(ChainerWindows, TheChannelModeChangesWithUndoAndEndsTheConverterWindows)
{
    ASSERT_EQ(controller.ShowMasterChainer(0), S_OK);
    ASSERT_EQ(controller.ShowUnitWindow(controller.GetMasterChainer(0), CLDChainOperations::kConverterUnit, 0), S_OK);
    ASSERT_NE(Ops().GetUnitWindow(CLDChainOperations::kConverterUnit, 0), nullptr);

    ASSERT_EQ(controller.SetChannelMode(6), S_OK);
    EXPECT_EQ(Ops().GetUnitWindow(CLDChainOperations::kConverterUnit, 0), nullptr);
    int channels = 0, bits = 0, rate = 0;
    project.GetAudioFormat(channels, bits, rate);
    EXPECT_EQ(channels, 6);
    EXPECT_EQ(manager->GetSong()->GetChannelCount(), 6);
    EXPECT_EQ(controller.GetChannelMode(), 5);
    ASSERT_EQ(controller.Undo(), S_OK);
    project.GetAudioFormat(channels, bits, rate);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(manager->GetSong()->GetChannelCount(), 2);
    (void)controller.HideMasterChainer(-1);
}
