#include "shell/stage/CZuStageCustom.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/ui/stage/CZuKitItems.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/controllers/tests/FakeProject.h"
#include "shell/stage/CZuClassFactoryCustom.h"
#include "shell/stage/CZuItemMenuBar.h"
#include "shell/stage/MetadataLibrary.h"
#include "shell/stage/tests/StageFakes.h"
#include "shell/stage/tests/StageTestLayout.h"

#include <gtest/gtest.h>

using namespace platform::ui::stage;

namespace {

struct NoDialogs final : CLDProjectDialogs {
    bool ChooseProjectFile(const std::string&, std::string&) override { return false; }
    bool ChooseSaveAs(const std::string&, std::string&, std::string&) override { return false; }
};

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
    std::unique_ptr<CZuStageCustom> stage;

    void Make(const std::string& commandLine = {})
    {
        for (uint32_t id : {9006u, 9007u, 12002u, 13150u, 13151u, 61004u})
            messages.texts[id] = std::to_string(id);
        stage = std::make_unique<CZuStageCustom>(projects, dialogs, &window);
        stage->CreateEngines(std::make_unique<FakePlayRecordManager>(pcm), std::make_unique<FakePlayRecordManager>(dsd));
        stage->SetCommandLine(commandLine);
        ASSERT_EQ(stage->CreateFromText(kStageTestLayout, "/images"), S_OK);
        stage->SetItemsWindowVisible(true);
    }
    std::string Scene() { return stage->GetSceneChanger().GetCurrentScene(); }
    void Go(const char* scene) { stage->DispatchCommand({"SceneChange", "Change", {"Scene", scene, ""}, {}, {}}); }
    void Mode(const char* mode, const char* scene = "")
    {
        stage->DispatchCommand({"SceneChange", "Change", {"Mode", mode, scene}, {}, {}});
    }
    std::vector<std::string> Shown()
    {
        std::vector<std::string> out;
        for (const auto& s : messages.shown)
            out.push_back(s.text);
        messages.shown.clear();
        return out;
    }
    CZuItem& Item(const char* name) { return *stage->FindItem(name); }
};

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
    EXPECT_EQ(stage->GetTimer()->GetInterval(), 0);

    Go("Step1");
    EXPECT_EQ(Scene(), "Step1");
    EXPECT_FALSE(Item("OpeningMain").IsVisible());
    EXPECT_TRUE(Item("ProjectTitle").IsVisible());
    EXPECT_EQ(Item("ProjectTitle").GetText(), "   12002  - 16bit / 44100Hz");
    EXPECT_EQ(Item("InformationPanelTitle").GetMode(), "Step1");
    EXPECT_EQ(pcm.initialised, 1);
    Go("Step0");
    EXPECT_TRUE(Item("OpeningMain").IsVisible());
    EXPECT_EQ(Item("OpeningMain").GetDepth(), 128);
    EXPECT_FALSE(Item("OpeningMain").IsFading());
}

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
    messages.answer = IDNO;
    Go("Step3");
    EXPECT_EQ(Scene(), "Step1");
    EXPECT_EQ(Shown(), std::vector<std::string>{"9006"});
    EXPECT_FALSE(stage->QueryClose());
    EXPECT_EQ(Shown(), std::vector<std::string>{"9007"});
    messages.answer = IDYES;
    Go("Step3");
    EXPECT_EQ(Scene(), "Step3");
    EXPECT_EQ(pcm.cancels, 1);
    EXPECT_TRUE(stage->QueryClose());
}

TEST_F(MainStageTest, FirstDsdProjectIsAnnouncedOnce)
{
    Make();
    stage->GetProjectController().SetProjectMode(2);
    Go("Step1");
    Go("Step0");
    Go("Step1");
    Shown();
    Go("Step0");
    EXPECT_TRUE(Shown().empty());
    EXPECT_EQ(&stage->GetCurrentPlayRecordManager(), &stage->GetCurrentPlayRecordManager());
    Make(); // a later run of the same user
    stage->GetProjectController().SetProjectMode(2);
    Go("Step1");
    EXPECT_TRUE(Shown().empty());
    // The DSD project uses the DSD manager, a PCM project the PCM one.
    stage->GetCurrentPlayRecordManager().StopAll();
    EXPECT_EQ(dsd.stops, 1);
}

TEST_F(MainStageTest, ModesChooseTheMenu)
{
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
    for (const Step& s : steps) {
        if (s.mode != nullptr)
            Mode(s.mode, s.scene);
        else
            Go(s.scene);
        EXPECT_EQ(bar->GetMenuID(), s.menu) << (s.mode ? s.mode : "") << " " << s.scene;
    }
    EXPECT_EQ(stage->GetLastStep2Mode(), 3);
    Mode("Mode1", "Step3");
    EXPECT_EQ(stage->GetLastStep3Mode(), 1);
}

TEST_F(MainStageTest, WithoutDsdTheDsdHintsGo)
{
    Make();
    EXPECT_FALSE(Item("ProjectDSD").IsVisible());
    EXPECT_EQ(Item("OpeningImage").GetMode(), "NoDSD");
    Go("Step3");
    EXPECT_EQ(stage->FindItem("AboutDsdDiscOnStep3HintPageInInit"), nullptr);
    EXPECT_EQ(Item("SelectWaveFileMusicListOnStep3HintPageInInit").GetMode(), "disableDSDMode");
    EXPECT_TRUE(Item("SelectWaveFileMusicListOnStep3HintPageInInit").IsVisible());
}

TEST_F(MainStageTest, EncodingIsOneValueReadAtTheNextStart)
{
    PutMachine("App", "useRFMode", platform::REG_DWORD, std::string("\x02\0\0\0", 4));
    Make();
    auto& box = dynamic_cast<CZuItemCheckBox&>(Item("ProjectDSD"));
    EXPECT_TRUE(Item("ProjectDSD").IsVisible());
    stage->Click(box);
    EXPECT_EQ(stage->GetProjectController().GetProjectMode(), 2);
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    std::string text;
    ASSERT_TRUE(settings.ReadString("Encording", text));
    EXPECT_EQ(text, "2");
    Make();
    EXPECT_EQ(stage->GetProjectController().GetProjectMode(), 2);
    EXPECT_TRUE(dynamic_cast<CZuItemCheckBox&>(Item("ProjectDSD")).IsChecked());
    stage->Click(Item("ProjectDSD"));
    Make();
    EXPECT_EQ(stage->GetProjectController().GetProjectMode(), 1);
}

TEST_F(MainStageTest, CommandLineAndHandOverOpenProjects)
{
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
    projects.script.loadResult = E_FAIL;
    EXPECT_FALSE(stage->OpenFromCommandLine("/music/Gone/Gone.smp"));
    EXPECT_TRUE(stage->GetProjectController().IsNewProject());
}

TEST_F(MainStageTest, ApplicationCommandsReachTheWindow)
{
    Make();
    for (const char* name : {"AppMaximize", "AppMaximize", "AppMinimize", "AppRestore", "AppClose", "Unknown"})
        stage->DispatchCommand({"Application", name, {}, {}, {}});
    EXPECT_EQ(window.calls, (std::vector<std::string>{"max", "normal", "min", "normal", "post-close"}));
    intptr_t result = 0;
    EXPECT_FALSE(stage->HandleWindowMessage(CZuStageCustom::kCloseMessage, 0, 0, result));
    EXPECT_EQ(pcm.stops, 1);
}

TEST_F(MainStageTest, MetadataLookupLoadsOnlyWhenEnabledAndPresent)
{
    int counter = 0;
    Make();
    stage->SetMainWindowHandle(&counter);
    SetMetadataLibraryFolder(QVLD_FAKE_METADATA_DIR);
    EXPECT_EQ(stage->GetMetadataLookup(), nullptr); // disabled: never loaded
    PutMachine("App", "UseQel", platform::REG_SZ, std::string("1") + '\0');
    Make();
    stage->SetMainWindowHandle(&counter);
    SetMetadataLibraryFolder(sandbox.Root());
    EXPECT_EQ(stage->GetMetadataLookup(), nullptr); // missing: tried again next time
    SetMetadataLibraryFolder(QVLD_FAKE_METADATA_DIR);
    CBwWaveQelMetaData* lookup = stage->GetMetadataLookup();
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(stage->GetMetadataLookup(), lookup);
    EXPECT_EQ(counter, 1);
    stage.reset();
    EXPECT_EQ(counter, 11);
    SetMetadataLibraryFolder({});
}

TEST(ItemClassFactory, ProgramNamesAfterTheKitsWithoutCase)
{
    CZuClassFactoryCustom factory(nullptr);
    EXPECT_NE(dynamic_cast<CZuItemMenuBar*>(factory.NewItem("czuitemmenubar").get()), nullptr);
    EXPECT_NE(dynamic_cast<CZuItemButton*>(factory.NewItem("CZUITEMBUTTON").get()), nullptr);
    EXPECT_EQ(factory.NewItem("CZuItemNothing"), nullptr);
    EXPECT_EQ(factory.NewItem("CLDViewRecordMain"), nullptr); // its subsystem has not registered it
    EXPECT_EQ(CZuClassFactoryCustom::ClassNames().front(), "CZuItemLevelMeter");
    EXPECT_EQ(CZuClassFactoryCustom::ClassNames().back(), "CLDSelectOutputDVRA1000FileSongList");
    EXPECT_FALSE(CZuClassFactoryCustom::RegisterItemClass("CZuItemNothing", nullptr));
    CZuStage* seen = reinterpret_cast<CZuStage*>(1);
    ASSERT_TRUE(CZuClassFactoryCustom::RegisterItemClass("cldviewEffectOfflineMain", [&](CZuStage* stage) {
        seen = stage;
        return std::unique_ptr<CZuItem>(std::make_unique<CZuItemPlain>());
    }));
    EXPECT_NE(factory.NewItem("CLDViewEffectOfflineMain"), nullptr);
    EXPECT_EQ(seen, nullptr);
    ASSERT_TRUE(CZuClassFactoryCustom::RegisterItemClass("CLDViewEffectOfflineMain", nullptr));
}

} // namespace
