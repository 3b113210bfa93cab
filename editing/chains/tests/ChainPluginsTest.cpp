// VST units in the editing step's chains over the program's own effect host: the user's
// plug-in folder is scanned after start-up, the scan's module joins the one module gate,
// and the unit then lives through OK, undo and redo of the element chain, and through
// unit and chain presets on the stereo master chain while the bus plays.
#include "editing/chains/CLDChainOperations.h"
#include "editing/chains/EffectListScan.h"
#include "editing/chains/tests/ChainFixture.h"
#include "effects/CEffectHost.h"
#include "effects/chain/CEffectChain.h"
#include "effects/effect-list/CEffectListManager.h"
#include "effects/tests/ProbeScan.h"
#include "effects/units/CPluginEffectUnit.h"
#include "model/buffers/CMtSampleData.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtSong.h"
#include "model/nodes/CMtSoundElement.h"
#include "shell/controllers/SongBusSetup.h"
#include "shell/prefs/CBWPlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using chaintest::ChainEditing;

constexpr uint32_t kFrames = 256;

// The peak of what a step (an effect, the bus) makes of a block of 0.5 on both channels.
float PeakOf(const std::function<HRESULT(CMtSampleData&, CMtSampleData&, uint32_t*)>& step)
{
    CMtSampleData in(2, kFrames), out(2, kFrames);
    for (int c = 0; c < 2; ++c)
        std::fill(in.GetChannel(c), in.GetChannel(c) + kFrames, 0.5f);
    uint32_t done = 0;
    EXPECT_EQ(step(in, out, &done), S_OK);
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < kFrames; ++i)
            peak = std::max(peak, std::abs(out.GetChannel(c)[i]));
    return peak;
}

float PeakThrough(CMtEffect& effect)
{
    return PeakOf([&effect](CMtSampleData& in, CMtSampleData& out, uint32_t* done) {
        return effect.Process(in, out, kFrames, done);
    });
}

struct ChainPlugins : ChainEditing {
    ChainPlugins()
    {
        // No lists of an earlier case: the program's host is made at start-up, before any scan.
        std::string vstCache, dxCache;
        if (CEffectListManager::GetCachePaths(&vstCache, &dxCache)) {
            fs::remove(vstCache);
            fs::remove(dxCache);
        }
        host = CEffectHost::MakeProgramHost();
        fs::create_directories(plugins.Path() / "vst");
        fs::copy_file(fs::path(FXTEST_MODULE_DIR) / "fxtest_gain.so", plugins.Path() / "vst" / "fxtest_gain.so");
        module = (plugins.Path() / "vst" / "fxtest_gain.so").string();
        SetEffectListScanRunner([](CEffectListManager& lists, const std::vector<std::string>& folders) {
            effecttest::ScanWithTheBuildsProbe(lists);
            int vst = 0, dx = 0;
            (void)lists.ScanVst(folders, &vst, true);
            (void)lists.ScanDx(&dx, true);
        });
    }
    ~ChainPlugins() override { SetEffectListScanRunner(nullptr); }

    // Chooses the catalogue's first VST effect for a slot, as the choice dialog would,
    // and sets the unit's gain.
    void ChooseGain(int slot, int target, float gain)
    {
        chainDialogs.choices = {TChainChoice{2, 0, -3, -3}}; // the VST list
        ASSERT_EQ(Ops().SelectEffect(nullptr, slot, target), S_OK);
        CEffectUnit* unit = nullptr;
        ASSERT_EQ(Ops().Chain(target)->GetUnit(slot, &unit), S_OK);
        ASSERT_NE(unit->GetDescriptor(), nullptr);
        ASSERT_EQ(unit->GetDescriptor()->m_nKind, CEffectDescriptor::kKindVst);
        ASSERT_EQ(unit->SetParameter(0, gain), S_OK);
    }

    chaintest::TempFolder plugins;
    std::string module;
    std::unique_ptr<CEffectHost> host;
};

TEST_F(ChainPlugins, AVstUnitOfALaterScanLivesThroughOkUndoAndRedo)
{
    EXPECT_FALSE(host->IsPluginModuleAllowed(module)) << "not scanned yet";
    ASSERT_EQ(SavePluginFolders({(plugins.Path() / "vst").string()}), S_OK);
    ASSERT_EQ(controller.LoadEffectLists(), S_OK);
    ASSERT_NE(controller.GetEffectListManager(), nullptr);
    ASSERT_GE(controller.GetEffectListManager()->GetVstCount(), 1);
    // The save of the scanned lists refreshed the program's gate.
    EXPECT_TRUE(host->IsPluginModuleAllowed(module));

    const int track = 2;
    controller.SetChainerRunner([this](CLDChainOperations&) {
        ChooseGain(0, -1, 0.0f);
        EXPECT_EQ(PeakThrough(*Ops().Chain(-1)), 0.0f) << "the unit plays in the chainer";
        return 1;
    });
    ASSERT_EQ(controller.EditTrackEffects(&track, 1), S_OK);
    CEffectChain* chain = ElementChain(1);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->GetUnitCount(), 1) << "the unit of the chainer is kept on OK";
    EXPECT_EQ(UnitKind(chain, 0), CEffectDescriptor::kKindVst);
    EXPECT_EQ(PeakThrough(*chain), 0.0f);

    ASSERT_EQ(commands.Undo(), S_OK);
    CMtRealtimeEffect* undone = manager->GetElement(1, 0)->GetEffect();
    EXPECT_TRUE(undone == nullptr || PeakThrough(*undone) == 0.5f);
    ASSERT_EQ(commands.Redo(), S_OK);
    chain = ElementChain(1);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->GetUnitCount(), 1);
    EXPECT_EQ(PeakThrough(*chain), 0.0f);

    // A copy and a memento of the chain keep the unit, open.
    std::unique_ptr<CMtRealtimeEffect> copy;
    ASSERT_EQ(chain->Clone(copy), S_OK);
    EXPECT_EQ(PeakThrough(*copy), 0.0f);
    std::unique_ptr<CMtMementoRealtimeEffect> memento = chain->CreateMemento();
    ASSERT_NE(memento, nullptr);
    auto* restored = dynamic_cast<CEffectChain*>(copy.get());
    ASSERT_EQ(restored->DeleteAllUnits(), S_OK);
    ASSERT_EQ(restored->SetMemento(*memento), S_OK);
    ASSERT_EQ(restored->GetUnitCount(), 1);
    EXPECT_EQ(PeakThrough(*restored), 0.0f);
}

TEST_F(ChainPlugins, UnitAndChainPresetsOfAVstUnitApplyToThePlayingMasterChain)
{
    ASSERT_EQ(SavePluginFolders({(plugins.Path() / "vst").string()}), S_OK);
    ASSERT_EQ(controller.LoadEffectLists(), S_OK);
    CMtBus& bus = *manager->GetSong()->GetBus();
    ASSERT_EQ(CompleteSongBus(bus, *host, CMtEffectHostIdentity{}), S_OK);
    ASSERT_EQ(bus.SetRoute(2, 2), S_OK);
    const auto play = [&bus] { return PeakThrough(bus); };
    ASSERT_GT(play(), 0.0f);

    ChooseGain(0, 0, 0.0f);
    EXPECT_EQ(play(), 0.0f);

    // A unit preset of the silent unit brings the gain back after a change.
    chainDialogs.names = {"Mute"};
    std::string saved;
    ASSERT_EQ(Ops().SaveEffectPreset(0, &saved, 0, 0), S_OK);
    effectviews::Texts names;
    ASSERT_EQ(Ops().GetEffectPresetNames(0, names, 0), S_OK);
    const auto mute = std::find(names.begin(), names.end(), "Mute");
    ASSERT_NE(mute, names.end());
    CEffectUnit* unit = nullptr;
    ASSERT_EQ(Ops().Chain(0)->GetUnit(0, &unit), S_OK);
    ASSERT_EQ(unit->SetParameter(0, 1.0f), S_OK);
    ASSERT_GT(play(), 0.0f);
    ASSERT_EQ(Ops().ApplyEffectPreset(0, static_cast<int>(mute - names.begin()), nullptr, 0), S_OK);
    EXPECT_EQ(play(), 0.0f);

    // A chain preset of it, applied to the master chain the bus plays.
    chainDialogs.names = {"Quiet"};
    ASSERT_EQ(Ops().SaveChainPreset(&saved, 0), S_OK);
    ASSERT_EQ(Ops().GetChainPresetNames(names, 0), S_OK);
    ASSERT_EQ(names, effectviews::Texts{"Quiet"});
    ASSERT_EQ(unit->SetParameter(0, 1.0f), S_OK);
    ASSERT_GT(play(), 0.0f);
    bool user = false;
    ASSERT_EQ(Ops().ApplyChainPreset(0, &user, 0), S_OK);
    ASSERT_NE(Ops().Chain(0), nullptr);
    ASSERT_EQ(Ops().Chain(0)->GetUnitCount(), 1) << "the preset's VST unit is applied";
    EXPECT_EQ(UnitKind(Ops().Chain(0), 0), CEffectDescriptor::kKindVst);
    EXPECT_EQ(play(), 0.0f) << "the bus plays the applied chain";
}

// A plug-in that cannot be loaded here (a module no scan listed) stays through the
// chainer: shown by its name as bypassed, kept on OK with its settings, and through
// undo and redo.
TEST_F(ChainPlugins, AnUnavailablePlugInSurvivesTheChainerUndoAndRedo)
{
    const std::vector<uint8_t> settings{1, 2, 3, 0, 255};
    auto chain = Ops().NewChain();
    std::unique_ptr<CEffectUnit> unit = chain->CreateEffectUnit(CEffectDescriptor::kKindVst);
    CEffectDescriptor d;
    d.m_nKind = CEffectDescriptor::kKindVst;
    d.m_wszVstPath = "/nowhere/Gone.so";
    ASSERT_EQ(unit->SetDescriptor(&d), S_OK);
    ASSERT_TRUE(FAILED(unit->OpenFromDescriptor(&d)));
    ASSERT_EQ(unit->SetState(settings.data(), static_cast<int>(settings.size())), S_OK);
    ASSERT_EQ(chain->AddUnit(std::move(unit), nullptr), S_OK);
    manager->GetElement(1, 0)->SetEffect(std::move(chain));

    const auto kept = [this, &settings](CEffectChain* c) {
        CEffectUnit* u = nullptr;
        if (c == nullptr || c->GetUnitCount() != 1 || FAILED(c->GetUnit(0, &u)))
            return false;
        std::vector<uint8_t> state;
        return u->GetDescriptor() != nullptr && u->GetDescriptor()->m_wszVstPath == "/nowhere/Gone.so" &&
               SUCCEEDED(u->GetState(&state)) && state == settings && PeakThrough(*c) == 0.5f;
    };
    const int track = 2;
    controller.SetChainerRunner([this](CLDChainOperations& ops) {
        effectviews::Texts names, logos;
        std::vector<int> bypassed;
        EXPECT_EQ(ops.GetUnitNames(names, bypassed, logos, -1), S_OK);
        EXPECT_EQ(names, effectviews::Texts{"Gone"});
        EXPECT_EQ(bypassed, std::vector<int>{1});
        return 1;
    });
    ASSERT_EQ(controller.EditTrackEffects(&track, 1), S_OK);
    EXPECT_TRUE(kept(ElementChain(1)));
    ASSERT_EQ(commands.Undo(), S_OK);
    EXPECT_TRUE(kept(ElementChain(1)));
    ASSERT_EQ(commands.Redo(), S_OK);
    EXPECT_TRUE(kept(ElementChain(1)));
}

// A listed plug-in whose module no longer loads: choosing it tells the user the effect
// and why, and leaves the chain as it was.
TEST_F(ChainPlugins, ChoosingAPlugInThatNoLongerLoadsTellsWhyAndKeepsTheChain)
{
    ASSERT_EQ(SavePluginFolders({(plugins.Path() / "vst").string()}), S_OK);
    ASSERT_EQ(controller.LoadEffectLists(), S_OK);
    CMtBus& bus = *manager->GetSong()->GetBus();
    ASSERT_EQ(CompleteSongBus(bus, *host, CMtEffectHostIdentity{}), S_OK);
    std::ofstream(module, std::ios::trunc) << "no module";
    chainDialogs.choices = {TChainChoice{2, 0, -3, -3}};
    sink.shown.clear();
    EXPECT_TRUE(FAILED(Ops().SelectEffect(nullptr, 0, 0)));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].rfind("T7041 ", 0), 0u) << "[" << sink.shown[0] << "]";
    EXPECT_NE(sink.shown[0].find("fxtest_gain"), std::string::npos) << sink.shown[0];
    EXPECT_EQ(Ops().Chain(0)->GetUnitCount(), 0);
}

} // namespace

// A VST entry of the catalogue opens its plug-in in a unit at the project's sample
// rate; entries of no plug-in, or of a class id that cannot be read, open nothing.
TEST_F(ChainPlugins, ACatalogueEntryOpensItsPluginInAUnitAtTheProjectsRate)
{
    ASSERT_EQ(SavePluginFolders({(plugins.Path() / "vst").string()}), S_OK);
    ASSERT_EQ(controller.LoadEffectLists(), S_OK);
    ASSERT_TRUE(host->IsPluginModuleAllowed(module));
    TLDEffectEntry entry;
    entry.kind = TLDEffectEntry::kVst;
    entry.name = "Gain";
    entry.path = module;
    CPluginEffectUnit unit("Quenvar Corporation", "QVLD", 1);
    EXPECT_EQ(controller.OpenEffectInstance(nullptr, &unit), E_INVALIDARG);
    EXPECT_EQ(controller.OpenEffectInstance(&entry, nullptr), E_INVALIDARG);
    ASSERT_EQ(controller.OpenEffectInstance(&entry, &unit), S_OK);
    EXPECT_TRUE(unit.IsOpen());
    int channels = 0, bits = 0, rate = 0;
    project.GetAudioFormat(channels, bits, rate);
    double opened = 0.0;
    ASSERT_EQ(unit.GetSampleRate(&opened), S_OK);
    EXPECT_EQ(opened, static_cast<double>(rate));
    ASSERT_NE(unit.GetDescriptor(), nullptr);
    EXPECT_EQ(unit.GetDescriptor()->m_nKind, CEffectDescriptor::kKindVst);
    EXPECT_EQ(unit.GetDescriptor()->m_wszVstPath, module);

    TLDEffectEntry dx;
    dx.kind = TLDEffectEntry::kDx;
    dx.idText = "not a class id";
    CPluginEffectUnit other("Quenvar Corporation", "QVLD", 1);
    EXPECT_EQ(controller.OpenEffectInstance(&dx, &other), E_FAIL);
    TLDEffectEntry builtIn;
    builtIn.kind = TLDEffectEntry::kInflator;
    EXPECT_EQ(controller.OpenEffectInstance(&builtIn, &other), E_FAIL);
    EXPECT_FALSE(other.IsOpen());
}
