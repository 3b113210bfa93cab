/*
 * Sets up an edit controller that chain tests can drive without real dialogs. Construction writes
 * the ini files, swaps in the test's message box sink and connects the controller to its helpers,
 * then fills the project and hands it over, and builds the effect catalogue last. Tests queue
 * choices and names before an operation, which takes them front first, and then inspect the
 * resulting chains.
 */
#pragma once
// The chain tests' fixture: a real project of two elements (the first with one track
// boundary) under an edit controller whose chain dialogs follow a script.
#include "editing/chains/CLDChainOperations.h"
#include "editing/chains/tests/FakeEffectLists.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "editing/tests/ModelFixture.h"
#include "editing/tests/StepTestSupport.h"
#include "effects/chain/CEffectChain.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

namespace chaintest {

constexpr const char* kBuiltIns = "[Stereo EQ]\nType=BRISHOLMEQ\n[Inflator]\nType=BRISHOLMINFLATOR\n"
                                  "[Restorer]\nType=BRISHOLMNOISERESTORER\n[EQ 5.1]\nType=BRISHOLMMULTI5BANDEQ\n";

// Choices and names in order (the questions go through the message box).
class ScriptedChainDialogs final : public IChainDialogs {
public:
    std::vector<TChainChoice> choices; // an empty script cancels
    std::vector<std::string> names;
    // The catalogue is rebuilt even when the script is empty and the choice is cancelled.
    bool ChooseEffect(QWidget*, CLDEffectCatalogue& catalogue, IEffectListSource* lists, bool, TChainChoice& choice) override
    {
        (void)catalogue.Build(lists);
        if (choices.empty())
            return false;
        choice = choices.front();
        choices.erase(choices.begin());
        return true;
    }
    bool AskName(std::string& name, platform::TargetHandle, platform::MessageId) override
    {
        // Each name serves one question: with only "Air" queued, a first save gets it and a second
        // is cancelled.
        if (names.empty())
            return false;
        name = names.front();
        names.erase(names.begin());
        return true;
    }
};

struct ChainEditing : ::testing::Test, platform::ui::uitest::WithApplication, ModelFixture {
    ChainEditing()
    {
        ini.Write("SpecialEffects.ini", kBuiltIns);
        ini.Write("EffectBlacklist.ini", "");
        previous = SetMessageBoxSink(&sink);
        controller.SetDialogs(&dialogs);
        controller.SetChainDialogs(&chainDialogs);
        (void)controller.SetCommandController(&commands);
        (void)controller.SetStage(&stage);
        (void)controller.SetPlayRecordManager(&player);
        AddElement("a.wav", 20000);
        AddElement("b.wav", 20000);
        AddBoundary(0, 10000);
        (void)controller.SetProject(&project);
        // The folder must be set before Build, which reads the ini files written above.
        Ops().Catalogue().SetIniFolder(ini.Path().string());
        EXPECT_EQ(Ops().Catalogue().Build(nullptr), S_OK);
    }
    ~ChainEditing() override { SetMessageBoxSink(previous); }
    CLDChainOperations& Ops() { return controller.GetChainOperations(); }
    // Counts tracks from 0, so the element edited as track 2 is ElementChain(1). Null when the
    // element has no effect or one that is not a chain; the element itself must exist.
    CEffectChain* ElementChain(int track)
    {
        return dynamic_cast<CEffectChain*>(manager->GetElement(track, 0)->GetEffect());
    }
    // Gives -1 for a null chain, a bad index or a unit without descriptor, so a test fails on the
    // comparison instead of crashing.
    static int UnitKind(CEffectChain* chain, int index)
    {
        CEffectUnit* unit = nullptr;
        if (chain == nullptr || FAILED(chain->GetUnit(index, &unit)) || unit == nullptr || !unit->GetDescriptor())
            return -1;
        return unit->GetDescriptor()->m_nKind;
    }

    TempFolder ini;
    StepSink sink;
    CMessageBoxSink* previous = nullptr;
    CBWCommandController commands;
    StepStage stage;
    StepDialogs dialogs;
    StepPlayer player;
    ScriptedChainDialogs chainDialogs;
    // Declared last so that it is destroyed first, while the dialogs, stage, player and commands
    // it was given still exist.
    CLDControllerEditImp controller;
};

} // namespace chaintest
