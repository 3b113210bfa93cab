#include "effects/views/CLDViewEffectRealtimeListView.h"
#include "effects/views/CLDViewEffectRealtimeMain.h"
#include "effects/views/EffectStages.h"
#include "app/DefaultProgramParts.h"
#include "app/tests/StartupHostFixture.h"
#include "editing/Editing.h"
#include "editing/chains/CLDChainOperations.h"
#include "editing/controllers/CLDControllerEditImp.h"
#include "effects/chain/CEffectChain.h"
#include "effects/tests/BusFileSupport.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSong.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CZuStageCustom.h"

#include <QDialog>

#include <pugixml.hpp>

#include <filesystem>
#include <fstream>

namespace {

using namespace effectviews;

IEffectStageHost* Screen(const char* item)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* host = dynamic_cast<IEffectStageHost*>(widget); host != nullptr && widget->isVisible())
            if (host->GetStage() != nullptr && host->GetStage()->FindItem(item) != nullptr)
                return host;
    return nullptr;
}

class EffectScreensProgramTest : public startuptest::StartupHostTest {
protected:
    void UseEffectScreens()
    {
        startuptest::AppKey().WriteString("XmlPathRealtimeEffect",
                                          std::string(QVLD_DATA_DIR) + "/Data/XML/QVLDRealtimeEffect.xml", true);
        startuptest::AppKey().WriteString("XmlPathOfflineEffect",
                                          std::string(QVLD_DATA_DIR) + "/Data/XML/QVLDOfflineEffect.xml", true);
    }
    // The kinds of the units on the current project's master chain of a bus channel.
    static std::vector<int> MasterUnits(CZuStageCustom& stage, int channel)
    {
        auto* project = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        CMtManager* manager = project != nullptr ? project->Model().GetManager() : nullptr;
        CMtBus* bus = manager != nullptr && manager->GetSong() != nullptr ? manager->GetSong()->GetBus() : nullptr;
        auto* chain = bus != nullptr ? dynamic_cast<CEffectChain*>(bus->GetMasterChain(channel)) : nullptr;
        std::vector<int> kinds;
        for (int i = 0; chain != nullptr && i < chain->GetUnitCount(); ++i) {
            CEffectUnit* unit = nullptr;
            if (SUCCEEDED(chain->GetUnit(i, &unit)) && unit != nullptr && unit->GetDescriptor() != nullptr)
                kinds.push_back(unit->GetDescriptor()->m_nKind);
        }
        return kinds;
    }
    // Opens the 2-channel master chainer from the editing step's button; its main view.
    static CLDViewEffectRealtimeMain* OpenStereoChainer(CZuStageCustom& stage)
    {
        platform::ui::stage::CZuItem* button = stage.FindItem("MasterEffect2chButton");
        if (button == nullptr)
            return nullptr;
        stage.Click(*button);
        IEffectStageHost* chainer = Screen("ViewEffectRealtimeMain");
        auto* view = chainer != nullptr ? dynamic_cast<CLDViewEffectRealtimeMain*>(
                                              chainer->GetStage()->FindItem("ViewEffectRealtimeMain"))
                                        : nullptr;
        return view != nullptr && view->GetList() != nullptr ? view : nullptr;
    }
};

// The editing step's effect page opens the chainer on the song's 2-channel master chain,
// built by the program's own factory; the machine's power events reach the open screen.
TEST_F(EffectScreensProgramTest, TheEditingStepOpensTheEffectScreens)
{
    UseEffectScreens();
    bool checked = false;
    watchdogMs = 60000;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& dialog) {
        CZuStageCustom& stage = dialog.Stage();
        Go(stage, "Step2");
        CLDViewEffectRealtimeMain* view = OpenStereoChainer(stage);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GetList()->GetLineCount(), 8);
        // The new project's master chain is empty: the first slot offers an effect.
        EXPECT_EQ(view->GetList()->GetElement(0)->GetState(), 1);
        EXPECT_EQ(view->GetList()->GetElement(1)->GetState(), 2);

        IEffectStageHost* chainer = Screen("ViewEffectRealtimeMain");
        // Nothing plays: a power event's refresh puts the preview slider back to 0.
        auto* slider = dynamic_cast<platform::ui::stage::CZuItemSlider*>(
            chainer->GetStage()->FindItem("ViewEffectRealtimeSlider", "CZuItemSlider"));
        ASSERT_NE(slider, nullptr);
        slider->SetPos(40);
        (void)stage.OnPowerBroadcast(7);
        EXPECT_EQ(slider->GetPos(), 0);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

// The settings name a default bus: a new song takes its master chain, the chainer shows
// it, and the saved project keeps it as its own when the default changes; a project
// without a bus of its own takes the default of the day.
TEST_F(EffectScreensProgramTest, ANewSongTakesTheDefaultBusAndItsSavedProjectKeepsIt)
{
    namespace fs = std::filesystem;
    UseEffectScreens();
    const fs::path work = sandbox.Root() / "work";
    UseWorkFolder(work);
    const fs::path busFile = sandbox.Root() / "DefaultBus.xml";
    ASSERT_TRUE(effecttest::WriteBusFile(busFile, CEffectDescriptor::kKindInflator, "brisholminflator"));
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    ASSERT_TRUE(settings.WriteString("DefaultBusPath", busFile.string(), true));
    const std::vector<int> inflator{CEffectDescriptor::kKindInflator};
    const std::vector<int> restorer{CEffectDescriptor::kKindRestorer};
    bool checked = false;
    watchdogMs = 60000;
    const int code = Run(DefaultProgramParts(), [&](CBrantwellDlg& dialog) {
        CZuStageCustom& stage = dialog.Stage();
        Go(stage, "Step2");
        ASSERT_EQ(MasterUnits(stage, 0), inflator);
        EXPECT_TRUE(MasterUnits(stage, 1).empty());
        // The effect lists of the program's folder name the built-in effects.
        CLDEditingExtension* editing = stage.FindExtension<CLDEditingExtension>();
        ASSERT_NE(editing, nullptr);
        editing->GetEditController(stage).GetChainOperations().Catalogue().SetIniFolder(QVLD_DATA_DIR);
        CLDViewEffectRealtimeMain* view = OpenStereoChainer(stage);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GetList()->GetElement(0)->GetState(), 0) << "the first slot holds the default's effect";
        EXPECT_EQ(view->GetList()->GetElement(1)->GetState(), 1);

        auto* project = dynamic_cast<CLDModelProject*>(stage.GetProjectController().GetProject());
        ASSERT_NE(project, nullptr);
        const fs::path saved = work / "Mastered" / "Mastered.smp";
        fs::create_directories(saved.parent_path());
        ASSERT_EQ(project->Save(saved.string()), S_OK);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file(saved.c_str()));
        pugi::xml_node bus = doc.child("QVLDProject").child("song").child("bus");
        ASSERT_TRUE(bus) << "the project stores the bus it took";
        EXPECT_STREQ(bus.child("effectchain").attribute("name").value(), "master effect id 0");
        EXPECT_STREQ(bus.child("effectchain").child("effect").attribute("type").value(), "brisholminflator");

        // The default changes: a new song takes the new one, the saved project its own.
        ASSERT_TRUE(effecttest::WriteBusFile(busFile, CEffectDescriptor::kKindRestorer, "brisholmnoiserestorer"));
        ASSERT_TRUE(stage.NewProject());
        EXPECT_EQ(MasterUnits(stage, 0), restorer);
        ASSERT_TRUE(stage.OpenProjectFromPath(saved.string()));
        EXPECT_EQ(MasterUnits(stage, 0), inflator);

        // Without a bus of its own the project takes the default.
        doc.child("QVLDProject").child("song").remove_child("bus");
        const fs::path bare = work / "Mastered" / "Bare.smp";
        ASSERT_TRUE(doc.save_file(bare.c_str()));
        ASSERT_TRUE(stage.OpenProjectFromPath(bare.string()));
        EXPECT_EQ(MasterUnits(stage, 0), restorer);
        checked = true;
        Finish(0);
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
