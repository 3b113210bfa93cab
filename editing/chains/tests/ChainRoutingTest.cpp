// Routing, unit windows, bus converters and the connection lines of the edit
// controller's chain operations over a real project and the real chainer layout.
#include "editing/chains/CLDConnectLineCanvas.h"
#include "editing/chains/EffectListScan.h"
#include "effects/effect-list/CEffectListManager.h"
#include "editing/chains/tests/ChainFixture.h"
#include "effects/units/CBusEffectUnits.h"
#include "effects/units/CPluginEffectUnit.h"
#include "effects/views/CWndEffectRealtimeProperty.h"
#include "effects/views/EffectStages.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtSong.h"

#include "platform/ui/stage/CZuKitItems.h"
#include "platform/ui/stage/CZuStageView.h"

#include <QWidget>

namespace {

using chaintest::ChainEditing;
using platform::ui::stage::CZuRect;

// Two built-in units (two channels each) on the 2-channel master.
struct Routing : ChainEditing {
    Routing()
    {
        bus = manager->GetSong()->GetBus();
        EXPECT_EQ(Ops().InstallChain(0, Ops().NewChain()), S_OK);
        EXPECT_EQ(Ops().SetUnit(0, 1, 0, 0, -3, -3), S_OK);
        EXPECT_EQ(Ops().SetUnit(1, 1, 0, 0, -3, -3), S_OK);
    }
    CEffectChain& Master() { return *Ops().Chain(0); }
    // Three converters of 6 channels to 2 (one of them a module that is not there), and
    // on that bus channel the unnamed plug-in converter a new song starts with.
    bool OfferConverters()
    {
        ini.Write("SurroundEffects.ini", "[Gone]\nType=VST\nId=Gone\nPATH=/nonexistent/qvld-gone.so\nIN=6\nOUT=2\n"
                                         "[A]\nType=MIXDOWN\nId=Standard Mixdown\nIN=6\nOUT=2\n"
                                         "[B]\nType=MIXDOWN\nId=Last Mixdown\nIN=6\nOUT=2\n");
        const CChainHostIdentity identity = ReadChainHostIdentity();
        return bus->SetSurroundConverter(1, std::make_unique<CPluginEffectUnit>(identity.vendorName, identity.hostName,
                                                                                identity.hostVersion)) == S_OK;
    }
    CMtBus* bus = nullptr;
};

} // namespace

TEST_F(Routing, PinChangesRerouteAndRefuseWhatCannotBeDone)
{
    ASSERT_EQ(Master().GetUnitCount(), 2);
    EXPECT_EQ(Ops().GetChainLink(0, 0), 0);
    // Unit 0 switched off on channel 0: the channel is routed again at once.
    ASSERT_EQ(Ops().SetInputPinStatus(0, 0, false, 0), S_OK);
    EXPECT_NE(Ops().GetChainLink(0, 0), 0);
    std::array<int, effectviews::kPins> in{}, out{};
    std::array<std::string, effectviews::kPins> inNames, outNames;
    ASSERT_EQ(Ops().GetUnitPins(0, in, out, inNames, outNames, 0), S_OK);
    EXPECT_EQ(in[0], 0);
    EXPECT_EQ(in[2], 2);

    // A swap with channel 6 fails and changes nothing.
    const auto before = Master().GetUnit(1) != nullptr ? dynamic_cast<CEffectNode*>(Master().GetUnit(1))->GetInputPins()
                                                       : std::vector<TEffectPin>{};
    EXPECT_EQ(Ops().SwapPins(1, 0, 6, true, 0), E_FAIL);
    EXPECT_EQ(dynamic_cast<CEffectNode*>(Master().GetUnit(1))->GetInputPins(), before);
    // Target -1 without edited tracks, a master without chain.
    controller.SetEditedElements({}, {});
    EXPECT_EQ(Ops().SetInputPinStatus(0, 0, true, -1), E_FAIL);
    EXPECT_EQ(Ops().ResetConnections(-1), E_FAIL);
    ASSERT_EQ(bus->SetMasterChain(1, nullptr), S_OK);
    EXPECT_EQ(Ops().SetOutputPinStatus(0, 0, true, 1), E_FAIL);

    // A unit whose input pins carry no channel 4 answers channels 0 to 3 only.
    auto* unit = dynamic_cast<CEffectNode*>(Master().GetUnit(0));
    ASSERT_EQ(unit->SetPinOrder(true, 4, -1), S_OK);
    inNames.fill("x");
    EXPECT_EQ(Ops().GetUnitPins(0, in, out, inNames, outNames, 0), E_FAIL);
    EXPECT_FALSE(inNames[3].empty());
    EXPECT_TRUE(inNames[4].empty());

    // The chain pins of a missing chain: on, on, named after the channel.
    int inState = 0, outState = 0;
    std::string inName, outName;
    EXPECT_EQ(Ops().GetChainPin(2, &inState, &outState, &inName, &outName, 1), S_OK);
    EXPECT_EQ(std::tie(inState, outState, inName, outName), std::make_tuple(1, 1, std::string("3"), std::string("3")));
}

TEST(ConnectLines, HopsFollowTheLinksAndEndOnABackwardLink)
{
    using Hops = std::vector<std::pair<int, int>>;
    const struct {
        int chainLink;
        std::vector<int> links;
        Hops hops;
    } cases[] = {
        {0, {1, 2, 128}, {{128, 0}, {0, 1}, {1, 2}, {2, 128}}},
        {0, {3, -1, -1, 128}, {{128, 0}, {0, 3}, {3, 128}}},
        {128, {-1, -1}, {{128, 128}}},
        {-1, {}, {}},
        {0, {0}, {{128, 0}}},        // a link to itself ends the walk
        {1, {-1, 0}, {{128, 1}}},    // so does one back to an earlier unit
        {2, {-1, -1, 128}, {{128, 2}, {2, 128}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConnectLineHops(c.chainLink, c.links), c.hops) << c.chainLink;
}

TEST(ConnectLines, StraightAndDetourRectangles)
{
    const TConnectLineGeometry geometry; // 5, 10, 20
    const CZuRect start{100, 40, 22, 18}; // bottom 58
    const CZuRect end{100, 200, 22, 18};
    const CZuRect straight{108, 48, 5, 142}; // inset (22 - 5) / 2 = 8, origin (0, 10)
    EXPECT_EQ(ConnectLineRects(start, end, false, geometry, {0, 10}), std::vector<CZuRect>{straight});
    // L 108, T 48, R 113, B 190: the five pieces in their order.
    const std::vector<CZuRect> detour = {
        {113, 53, 15, 5},  // top crossing (R, T+e-w, L+x, T+e)
        {113, 180, 15, 5}, // bottom crossing (R, B-e, L+x, B+w-e)
        {108, 48, 5, 10},  // top stub
        {108, 180, 5, 10}, // bottom stub
        {128, 53, 5, 132}, // side run (L+x, T+e-w, R+x, B+w-e)
    };
    EXPECT_EQ(ConnectLineRects(start, end, true, geometry, {0, 10}), detour);
    // A pin narrower than the line widens the path outwards; an empty pin stays empty-wide.
    const std::vector<CZuRect> wide = {{99, 10, 5, 40}};
    EXPECT_EQ(ConnectLineRects({100, 0, 3, 10}, {100, 50, 3, 10}, false, geometry, {}), wide);
}

namespace {

// The chainer stage of a target with the connection lines (the program's factory
// is not there: the test's knows the canvas).
struct Lines : Routing {
    Lines()
    {
        effectviews::SetEffectStageFactoryMaker([](platform::ui::stage::CZuStage* s) {
            class Factory final : public platform::ui::stage::CZuClassFactory {
            public:
                using CZuClassFactory::CZuClassFactory;
                std::unique_ptr<platform::ui::stage::CZuItem> NewItem(std::string_view name) override
                {
                    if (platform::ui::stage::EqualsNoCase(name, "CLDConnectLineCanvas"))
                        return std::make_unique<CLDConnectLineCanvas>();
                    return CZuClassFactory::NewItem(name);
                }
            };
            return std::unique_ptr<platform::ui::stage::CZuClassFactory>(std::make_unique<Factory>(s));
        });
    }
    ~Lines() override { effectviews::SetEffectStageFactoryMaker({}); }
    CLDConnectLineCanvas* Load(int target)
    {
        const std::string data = QVLD_DATA_DIR;
        stage = std::make_unique<effectviews::CZuStageRealtimeEffect>(&Ops(), target);
        EXPECT_GE(stage->Create(data + "/Data/XML/QVLDRealtimeEffect.xml", data + "/Data/Image"), 0);
        return dynamic_cast<CLDConnectLineCanvas*>(stage->GetLineCanvas());
    }
    std::unique_ptr<effectviews::CZuStageRealtimeEffect> stage;
};

} // namespace

TEST_F(Lines, ChannelsAreDrawnHopByHopOnceSettingsAreLoaded)
{
    CLDConnectLineCanvas* canvas = Load(0);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->GetTarget(), 0);
    // Nothing before the controller has read its settings.
    ASSERT_EQ(canvas->RemoveLinesOfPin(-1), S_OK);
    for (int c = 0; c < effectviews::kPins; ++c)
        EXPECT_TRUE(canvas->Lines(c).empty()) << c;

    ASSERT_EQ(Ops().SetUnit(2, 1, 0, 0, -3, -3), S_OK);
    ASSERT_EQ(controller.LoadSettings(), S_OK);
    ASSERT_EQ(canvas->RemoveLinesOfPin(-1), S_OK);
    // Channel 0 runs straight: input, units 0, 1 and 2, output: one line per hop.
    ASSERT_EQ(canvas->Lines(0).size(), 4u);
    for (auto* line : canvas->Lines(0)) {
        EXPECT_EQ(line->GetMode(), "Normal");
        EXPECT_EQ(line->rect.w, 5);
        EXPECT_GT(line->rect.h, 0);
    }
    // Channel 3 passes units that do not carry it: one straight line, and on the
    // 2-channel master it is drawn as going nowhere.
    ASSERT_EQ(canvas->Lines(3).size(), 1u);
    EXPECT_EQ(canvas->Lines(3)[0]->GetMode(), "NoOutput");

    // Unit 1 switched off on channel 0: the hop from unit 0 to unit 2 passes a unit
    // that handles the channel and becomes a detour of five pieces.
    ASSERT_EQ(Ops().SetInputPinStatus(1, 0, false, 0), S_OK);
    ASSERT_EQ(Ops().SetOutputPinStatus(1, 0, false, 0), S_OK);
    ASSERT_EQ(canvas->RemoveLinesOfPin(0), S_OK);
    EXPECT_EQ(canvas->Lines(0).size(), 1u + 5u + 1u);
    EXPECT_EQ(canvas->Lines(1).size(), 4u);

    platform::ui::stage::CZuStageView view(*stage, nullptr);
    view.resize(794, 600);
    std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
    EXPECT_TRUE(view.grab().save(QString(QVLD_SCREENSHOT_DIR) + "/chainer-lines.png"));
}

TEST_F(Routing, UnitWindowsAreTitledPlacedStowedAndRenumbered)
{
    QWidget owner;
    owner.setGeometry(100, 100, 300, 200);
    Ops().SetOwnerWindow(&owner);
    Ops().SetWorkArea(QRect(0, 0, 1920, 1080));
    ASSERT_EQ(Ops().ShowUnitWindow(&owner, 1, 0), S_OK);
    auto* second = Ops().GetUnitWindow(1, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->windowTitle().startsWith("2 - "));
    // Removing unit 0 moves the window with its unit and renames it.
    ASSERT_EQ(Ops().RemoveEffect(nullptr, 0, 0), S_OK);
    EXPECT_EQ(Ops().GetUnitWindow(0, 0), second);
    EXPECT_TRUE(second->windowTitle().startsWith("1 - "));

    // A stowed element-chain window comes back at its place, for another unit number too.
    const int track = 2;
    controller.SetChainerRunner([&](CLDChainOperations& ops) {
        EXPECT_EQ(ops.SetUnit(0, 1, 0, -1, -3, -3), S_OK);
        EXPECT_EQ(ops.SetUnit(1, 1, 0, -1, -3, -3), S_OK);
        EXPECT_EQ(ops.ShowUnitWindow(&owner, 0, -1), S_OK);
        ops.GetUnitWindow(0, -1)->move(123, 77);
        EXPECT_EQ(ops.StowUnitWindows(-1), S_OK);
        EXPECT_EQ(ops.GetUnitWindow(0, -1), nullptr);
        EXPECT_EQ(ops.ShowUnitWindow(&owner, 1, -1), S_OK);
        EXPECT_EQ(ops.GetUnitWindow(1, -1)->pos(), QPoint(123, 77));
        return 2;
    });
    ASSERT_EQ(controller.EditTrackEffects(&track, 1), S_OK);

    // Deleting a unit preset answered No deletes nothing.
    bool deleted = true;
    sink.answers = {IDNO};
    EXPECT_EQ(Ops().DeleteEffectPreset(0, 0, &deleted, 0), S_OK);
    EXPECT_FALSE(deleted);
    Ops().SetOwnerWindow(nullptr);
}

TEST(UnitWindowPlace, BesideTheAnchorOrOnePixelInsideTheWorkArea)
{
    const QRect work(0, 0, 1920, 1080);
    const struct {
        QRect anchor;
        QPoint place;
    } cases[] = {
        {QRect(1000, 40, 500, 300), QPoint(1501, 40)}, // fits right of the anchor
        {QRect(1100, 40, 500, 300), QPoint(1519, 40)}, // its right edge stays at 1919
        {QRect(-600, 10, 500, 300), QPoint(-99, 10)},  // an anchor left of the screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaceBesideAnchor(work, c.anchor, QSize(400, 200)), c.place) << c.anchor.x();
}

TEST_F(Routing, BusConvertersAreChosenByIdAndKeepTheOldOneOnFailure)
{
    ASSERT_TRUE(OfferConverters());

    // The missing module is not offered; each channel gets the matching counts.
    effectviews::Texts names, ids;
    ASSERT_EQ(Ops().GetBusConverterChoices(names, ids, 1), S_OK);
    EXPECT_EQ(ids, (effectviews::Texts{"Standard Mixdown", "Last Mixdown"}));
    ASSERT_EQ(Ops().GetBusConverterChoices(names, ids, 0), S_OK);
    EXPECT_TRUE(ids.empty());

    // The unnamed first converter can be replaced; the built-in one is named after the
    // last mixdown entry and is no plug-in.
    ASSERT_EQ(Ops().SetBusConverter("Standard Mixdown", 1), S_OK);
    std::string name;
    bool plugin = true;
    ASSERT_EQ(Ops().GetBusConverterName(&name, &plugin, 1), S_OK);
    EXPECT_EQ(name, "Last Mixdown");
    EXPECT_FALSE(plugin);
    CMtBusUnit* mixdown = bus->GetSurroundConverter(1);

    // An unknown name and a module that cannot load both fail and keep the converter;
    // the state of the one replaced is remembered by its name.
    EXPECT_EQ(Ops().SetBusConverter("standard mixdown", 1), E_FAIL);
    EXPECT_EQ(bus->GetSurroundConverter(1), mixdown);
    EXPECT_TRUE(FAILED(Ops().SetBusConverter("Gone", 1)));
    EXPECT_EQ(bus->GetSurroundConverter(1), mixdown);
    ASSERT_EQ(Ops().SetBusConverter("Last Mixdown", 1), S_OK);
    ASSERT_EQ(Ops().RememberedConverters().size(), 1u);
    EXPECT_EQ(Ops().RememberedConverters()[0]->name, "LAST MIXDOWN");
}

TEST(EffectListScan, ProgressMessagesFillTheTwoHalvesOfTheBar)
{
    const struct {
        bool vst;
        platform::WParam w;
        platform::LParam l;
        int position;
    } cases[] = {
        {true, 1, 0, 0},     {true, 1, 57, 57},   {true, 1, 250, 99}, // held at 99 past 100 plug-ins
        {true, 2, 0, 100},   {true, 4097, 5, -1}, {false, 4097, 40, 140},
        {false, 4098, 0, 200}, {false, 1, 3, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScanProgressPosition(c.vst, c.w, c.l), c.position) << c.vst << " " << c.w << " " << c.l;
}

TEST_F(ChainEditing, AListCacheThatCannotBeReadIsScannedAndWritten)
{
    chaintest::TempFolder home;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string previous = old != nullptr ? old : "";
    ASSERT_EQ(setenv("XDG_DATA_HOME", home.Path().c_str(), 1), 0);
    int scans = 0;
    SetEffectListScanRunner([&scans](CEffectListManager& manager, const std::vector<std::string>&) {
        ++scans;
        int dx = 0;
        (void)manager.ScanDx(&dx, true);
    });
    EXPECT_EQ(controller.LoadEffectLists(), S_OK);
    EXPECT_EQ(scans, 1);
    EXPECT_NE(controller.GetEffectListManager(), nullptr);
    const auto folder = home.Path() / "Quenvar Corporation" / "Marovane Loomdeck";
    EXPECT_TRUE(std::filesystem::exists(folder / "vstlist.dat"));
    EXPECT_TRUE(std::filesystem::exists(folder / "dxlist.dat"));
    SetEffectListScanRunner({});
    if (old != nullptr)
        (void)setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
        (void)unsetenv("XDG_DATA_HOME");
}

TEST_F(Lines, TheMixerListOffersTheConvertersAndAChoiceReplacesTheBusConverter)
{
    ASSERT_TRUE(OfferConverters());
    CMtBusUnit* first = bus->GetSurroundConverter(1);
    QWidget chainer; // the master chainer the converter's window opens over
    Ops().SetOwnerWindow(&chainer);
    (void)Load(1);
    auto* mixer = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage->FindItem("ViewMasterEffectMixerComboBox"));
    platform::ui::stage::CZuItem* properties = stage->FindItem("MasterEffectMixerShowPropaties");
    ASSERT_NE(mixer, nullptr);
    ASSERT_NE(properties, nullptr);
    // The screen lists what the bus channel can take, the unloadable module left out.
    ASSERT_EQ(mixer->GetCount(), 2);
    EXPECT_EQ(mixer->GetString(0), "Standard Mixdown");
    EXPECT_EQ(mixer->GetString(1), "Last Mixdown");

    // Choosing one replaces the bus converter, opens its window and updates the screen:
    // the built-in mixdown has no properties to show.
    properties->SetEnable(true);
    mixer->Choose(1);
    stage->DeliverPostedCommands();
    CMtBusUnit* chosen = bus->GetSurroundConverter(1);
    EXPECT_NE(chosen, first);
    EXPECT_NE(dynamic_cast<CMixdownEffectUnit*>(chosen), nullptr);
    EXPECT_FALSE(properties->IsEnabled());
    EXPECT_NE(Ops().GetUnitWindow(CLDChainOperations::kConverterUnit, 1), nullptr);

    // A screen opened afterwards shows the converter the bus has.
    (void)Load(1);
    mixer = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage->FindItem("ViewMasterEffectMixerComboBox"));
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->GetString(mixer->GetCurSel()), "Last Mixdown");
    // The 2-channel master's list holds only converters of two channels in.
    (void)Load(0);
    mixer = dynamic_cast<platform::ui::stage::CZuItemComboBox*>(stage->FindItem("ViewMasterEffectMixerComboBox"));
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->GetCount(), 0);
    Ops().SetOwnerWindow(nullptr);
}

TEST_F(Routing, UnitPresetsCarryTheParametersBackAndAreReplacedByName)
{
    ScopedEnv data{"XDG_DATA_HOME", temp / "data"};
    std::filesystem::create_directories(temp / "data");
    QWidget owner;
    Ops().SetOwnerWindow(&owner);
    ASSERT_EQ(Ops().ShowUnitWindow(&owner, 0, 0), S_OK);
    CEffectUnit* unit = nullptr;
    ASSERT_EQ(Master().GetUnit(0, &unit), S_OK);
    const auto parameter = [&] {
        float value = -1.0f;
        EXPECT_EQ(unit->GetParameter(1, &value, nullptr, nullptr, nullptr), S_OK);
        return value;
    };
    ASSERT_EQ(unit->SetParameter(1, 0.75f), S_OK);
    std::string name;
    chainDialogs.names = {"Air"};
    ASSERT_EQ(Ops().SaveEffectPreset(0, &name, 0, 0), S_OK);
    EXPECT_EQ(name, "Air");
    ASSERT_EQ(unit->SetParameter(1, 0.25f), S_OK);
    effectviews::Texts names;
    ASSERT_EQ(Ops().GetEffectPresetNames(0, names, 0), S_OK);
    EXPECT_EQ(names, effectviews::Texts{"Air"});
    bool user = false;
    ASSERT_EQ(Ops().ApplyEffectPreset(0, 0, &user, 0), S_OK);
    EXPECT_TRUE(user);
    EXPECT_FLOAT_EQ(parameter(), 0.75f);

    // The same name again, answered Yes: the new settings replace the old preset.
    ASSERT_EQ(unit->SetParameter(1, 0.5f), S_OK);
    chainDialogs.names = {"Air"};
    sink.answers = {IDYES};
    ASSERT_EQ(Ops().SaveEffectPreset(0, &name, 0, 0), S_OK);
    ASSERT_EQ(Ops().GetEffectPresetNames(0, names, 0), S_OK);
    ASSERT_EQ(names, effectviews::Texts{"Air"});
    ASSERT_EQ(unit->SetParameter(1, 0.0f), S_OK);
    ASSERT_EQ(Ops().ApplyEffectPreset(0, 0, &user, 0), S_OK);
    EXPECT_FLOAT_EQ(parameter(), 0.5f);
    // A cancelled name saves nothing; out-of-range indexes and slots fail.
    EXPECT_EQ(Ops().SaveEffectPreset(0, &name, 0, 0), E_FAIL);
    EXPECT_EQ(Ops().ApplyEffectPreset(0, 1, &user, 0), E_FAIL);
    EXPECT_EQ(Ops().GetEffectPresetNames(5, names, 0), E_FAIL);
    bool deleted = false;
    sink.answers = {IDYES};
    ASSERT_EQ(Ops().DeleteEffectPreset(0, 0, &deleted, 0), S_OK);
    EXPECT_TRUE(deleted);
    ASSERT_EQ(Ops().GetEffectPresetNames(0, names, 0), S_OK);
    EXPECT_TRUE(names.empty());
    Ops().SetOwnerWindow(nullptr);
}

// The bus' own units and the masters' bypass, with the screens told of each change.
TEST_F(Routing, BalanceSendLevelsAndMasterBypassChangeTheBusAndTellTheScreens)
{
    struct Screen final : effectviews::IChainerView {
        std::vector<std::string> told;
        HRESULT OnStereoBalanceChanged(double value, int chain) override
        {
            told.push_back("balance " + std::to_string(value).substr(0, 4) + " " + std::to_string(chain));
            return S_OK;
        }
        HRESULT OnSendLevelChanged(double value, int chain) override
        {
            told.push_back("send " + std::to_string(value).substr(0, 4) + " " + std::to_string(chain));
            return S_OK;
        }
        HRESULT OnChainBypassChanged(bool bypass, int chain) override
        {
            told.push_back("bypass " + std::to_string(bypass) + " " + std::to_string(chain));
            return S_OK;
        }
        effectviews::IChainEditController* GetChainController() const override { return nullptr; }
    } screen;
    ASSERT_EQ(Ops().AddView(&screen), S_OK);
    double value = 0.0;
    // Without the bus' units nothing is set and nobody is told.
    EXPECT_EQ(Ops().SetStereoBalance(0.25), E_FAIL);
    EXPECT_EQ(Ops().GetSendLevel(&value, 1), E_FAIL);
    EXPECT_TRUE(screen.told.empty());

    const CChainHostIdentity identity = ReadChainHostIdentity();
    ASSERT_EQ(bus->SetBalance(std::make_unique<CBalanceEffectUnit>(identity.vendorName, identity.hostName,
                                                                   identity.hostVersion)),
              S_OK);
    ASSERT_EQ(bus->SetSendLevel(1, std::make_unique<CLevelEffectUnit>(6, identity.vendorName, identity.hostName,
                                                                      identity.hostVersion)),
              S_OK);
    ASSERT_EQ(Ops().SetStereoBalance(0.25), S_OK);
    ASSERT_EQ(Ops().GetStereoBalance(&value), S_OK);
    EXPECT_DOUBLE_EQ(value, 0.25);
    EXPECT_EQ(Ops().SetStereoBalance(1.5), E_FAIL);
    // A send level above full is stored and shown as full; channel 0 has no send-level unit.
    ASSERT_EQ(Ops().SetSendLevel(1.7, 1), S_OK);
    ASSERT_EQ(Ops().GetSendLevel(&value, 1), S_OK);
    EXPECT_DOUBLE_EQ(value, 1.0);
    EXPECT_EQ(Ops().SetSendLevel(0.5, 0), E_FAIL);
    ASSERT_EQ(Ops().SetChainBypass(true, 0), S_OK);
    bool bypass = false;
    ASSERT_EQ(Ops().GetChainBypass(&bypass, 0), S_OK);
    EXPECT_TRUE(bypass);
    EXPECT_EQ(Master().GetBypass(), 1);
    EXPECT_EQ(Ops().SetChainBypass(true, 1), E_FAIL) << "no 6-channel master chain";
    EXPECT_EQ(screen.told, (std::vector<std::string>{"balance 0.25 0", "send 1.00 1", "bypass 1 0"}));

    // A two-channel project plays the stereo master.
    bool master = false;
    ASSERT_EQ(Ops().IsMasterMode(0, &master), S_OK);
    EXPECT_TRUE(master);
    ASSERT_EQ(Ops().IsMasterMode(1, &master), S_OK);
    EXPECT_FALSE(master);
    EXPECT_EQ(Ops().IsMasterMode(-1, &master), E_FAIL);

    ASSERT_EQ(Ops().RemoveView(&screen), S_OK);
    ASSERT_EQ(Ops().SetStereoBalance(0.5), S_OK);
    EXPECT_EQ(screen.told.size(), 3u);
}
