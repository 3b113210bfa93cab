/*
 * Checks the effect host against real song models: which chains and units it hands out, how a song
 * sounds through the bus and its master chain, and whether chains, units and plug-in settings come
 * back from a project file. SongThroughBus plays a small song into a vector for comparison.
 * ChainOfKinds fills a chain with telling values, and DescribeChain and DescribeProject turn the
 * result into text, so a project before its save and after its load can be compared as two
 * strings. StoredEffects reads the saved document itself, without going through the loader.
 */
#include "effects/CEffectHost.h"
#include "effects/chain/CEffectChain.h"
#include "effects/effect-list/CEffectListManager.h"
#include "effects/units/CBuiltinEffectUnit.h"
#include "effects/units/CBusEffectUnits.h"
#include "effects/units/CPluginEffectUnit.h"
#include "model/helpers/CScopedLock.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/tests/FakeSoundSource.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/controllers/SongBusSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const CMtEffectHostIdentity kIdentity{"Vendor", "Host", 2400};

TEST(EffectHostTest, AnswersForChainsAndBusUnits)
{
    CEffectHost host;
    std::unique_ptr<CMtRealtimeEffect> chain = host.CreateChain(kIdentity);
    // ChainOf returns a plain pointer, while the unique_ptr goes on owning the effect; a null
    // effect gets a null answer.
    ASSERT_NE(host.ChainOf(chain.get()), nullptr);
    EXPECT_EQ(host.ChainOf(nullptr), nullptr);
    std::unique_ptr<CMtBusUnit> surround = host.CreateSurroundUnit(kIdentity);
    IMtEffectUnit* unit = host.UnitOf(surround.get());
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->GetDescriptor()->m_nKind, CEffectDescriptor::kKindMixdown);
    EXPECT_EQ(unit->GetDescriptor()->m_wszHostVendor, "Vendor");
    EXPECT_EQ(host.CreateLevelUnit(3, kIdentity), nullptr);
    std::unique_ptr<CMtBusUnit> node = host.CreateChainNode(chain.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(host.UnitOf(node.get()), nullptr) << "the chain node has no settings of its own";
    EXPECT_EQ(host.CreateChainNode(nullptr), nullptr);
    EXPECT_EQ(host.CollapsePathMacros("/opt/x.so"), "/opt/x.so");
    // The /usr/lib part of the path is replaced by the macro, while /opt/x.so above matches no
    // macro and stays as it is.
    EXPECT_EQ(host.CollapsePathMacros("/usr/lib/vst/x.so"), "$COMMONFILES$/vst/x.so");
    EXPECT_FALSE(host.IsPluginModuleAllowed("/opt/x.so")) << "no scan lists it";
    std::unique_ptr<IMtEffectUnit> plugin = host.ChainOf(chain.get())->CreateUnit(1, kIdentity);
    ASSERT_NE(dynamic_cast<CPluginEffectUnit*>(plugin.get()), nullptr);
    std::unique_ptr<CMtBusUnit> converter = host.CreatePluginConverter(kIdentity);
    ASSERT_NE(host.UnitOf(converter.get()), nullptr);
    EXPECT_EQ(host.UnitOf(converter.get())->GetDescriptor()->m_nKind, CEffectDescriptor::kKindVst);
}

// A song of one stereo segment, its bus completed as the project sets it up.
class SongThroughBus {
public:
    // The bus is completed before arrange is called, so arrange finds the master chains, send
    // levels and balance already there. The checks are EXPECT because ASSERT does not compile in a
    // constructor.
    explicit SongThroughBus(const std::function<void(CMtBus&, CEffectHost&)>& arrange)
    {
        EXPECT_EQ(manager.Create(2, 4, 256, 0, 0), S_OK);
        int track = -1;
        EXPECT_EQ(manager.AddEditTrack(&track, 2, 0, 0), S_OK);
        auto segment = manager.CreateSoundSegment();
        EXPECT_EQ(segment->SetSoundSource(std::make_unique<FakeSoundSource>(RampData(4000, 1000, 1e-4f))), S_OK);
        segment->SetStart(0);
        segment->SetEnd(3000);
        segment->SetMediaStart(0);
        segment->SetMediaEnd(3000);
        EXPECT_EQ(segment->SetJoinRamp(0), S_OK);
        EXPECT_EQ(manager.AddElement(track, std::move(segment)), S_OK);
        manager.GetEditTrack(track)->UpdateRange();
        CMtBus& bus = *manager.GetSong()->GetBus();
        EXPECT_EQ(CompleteSongBus(bus, host, kIdentity), S_OK);
        arrange(bus, host);
    }
    // Plays the song to its end in blocks of 300 and returns one channel. The samples of a block
    // are appended before the end is tested, so a short last block counts too; the guard of 100
    // blocks, or 30000 frames, stops a song that never reports its end.
    std::vector<float> Play(int channel)
    {
        EXPECT_EQ(manager.BeginSongProcess(), S_OK);
        CMtSampleData out(2, 300);
        std::vector<float> got;
        for (int guard = 0; guard < 100; ++guard) {
            uint32_t done = 0;
            const HRESULT hr = manager.ProcessSong(&out, 300, &done);
            got.insert(got.end(), out.GetChannel(channel), out.GetChannel(channel) + done);
            if (FAILED(hr) || done == 0)
                break;
        }
        EXPECT_EQ(manager.EndSongProcess(), S_OK);
        return got;
    }

    // Declared before manager and therefore destroyed after it, so the host outlives the song
    // whose bus it furnished.
    CEffectHost host;
    CMtManager manager;
};

TEST(EffectHostTest, SongMixesThroughTheBusAndItsMasterChain)
{
    CMtBus* seen = nullptr;
    SongThroughBus plain([&](CMtBus& bus, CEffectHost&) { seen = &bus; });
    ASSERT_NE(seen->GetOutput(0), nullptr);
    ASSERT_NE(seen->GetSendLevel(1), nullptr);
    ASSERT_NE(seen->GetBalance(), nullptr);
    ASSERT_NE(seen->GetInput(1), nullptr);
    const std::vector<float> reference = plain.Play(0);
    ASSERT_GT(reference.size(), 2000U);
    float peak = 0.0f;
    for (float v : reference)
        peak = std::max(peak, std::abs(v));
    // Without an audible reference the comparisons with the silenced and the bypassed song below
    // would prove nothing.
    EXPECT_GT(peak, 0.05f);

    // A level of 0 in the stereo master chain silences the song.
    const auto withLevel = [](int bypass) {
        return [bypass](CMtBus& bus, CEffectHost& host) {
            IMtEffectChain* chain = host.ChainOf(bus.GetMasterChain(0));
            ASSERT_NE(chain, nullptr);
            auto level = std::make_unique<CLevelEffectUnit>(2, "Vendor", "Host", 1);
            ASSERT_EQ(level->SetParameter(0, 0.0f), S_OK);
            ASSERT_EQ(level->SetBypass(bypass), S_OK);
            ASSERT_EQ(level->Open(nullptr, 0, 0, nullptr, 0, 1000.0), S_OK);
            // Adding and linking happen in one hold of the bus lock, so processing under that lock
            // cannot meet the unit half connected. ResetPins comes last, when the new unit is in
            // the list.
            CScopedLock lock(&bus.GetLock());
            ASSERT_EQ(chain->AddUnit(std::move(level), nullptr), S_OK);
            ASSERT_EQ(chain->ResetPins(), S_OK);
        };
    };
    SongThroughBus silenced(withLevel(0));
    for (float v : silenced.Play(0))
        ASSERT_EQ(v, 0.0f);
    SongThroughBus bypassed(withLevel(1));
    // A bypassed unit must leave the samples exactly as they were, hence the comparison for
    // equality with no tolerance.
    EXPECT_EQ(bypassed.Play(0), reference);
}

// Every chain of the project with its units, pins, bypass and states as text.
std::string DescribeChain(IMtEffectHost& host, CMtRealtimeEffect* effect)
{
    IMtEffectChain* chain = host.ChainOf(effect);
    // Keeps a missing chain distinct from an empty one, which still prints its bypass and pins.
    if (chain == nullptr)
        return "none";
    std::string text = "bypass " + std::to_string(chain->GetBypass());
    // Serves the chain as well as its units, since both are IMtEffectNodes: six status/order pairs
    // for the inputs, then six for the outputs, then the two arrangements.
    const auto pins = [&text](const IMtEffectNode& node) {
        for (bool isInput : {true, false})
            for (int p = 0; p < 6; ++p) {
                int status = -1, order = -1;
                (void)node.GetPinStatus(isInput, p, &status);
                (void)node.GetPinOrderAt(isInput, p, &order);
                text += " " + std::to_string(status) + "/" + std::to_string(order);
            }
        text += " spk " + std::to_string(node.GetInputArrangementType()) + "," +
                std::to_string(node.GetOutputArrangementType());
    };
    pins(*chain);
    for (int i = 0; i < chain->GetUnitCount(); ++i) {
        auto* unit = dynamic_cast<CEffectUnit*>(chain->GetUnit(i));
        text += " | kind " + std::to_string(unit->GetKind()) + " bypass " + std::to_string(unit->GetBypass());
        pins(*unit);
        std::vector<uint8_t> state;
        (void)unit->GetState(&state);
        // The hash depends on the order of the bytes: 1, 2 gives 1 * 131 + 2 = 133 and 2, 1 gives
        // 263. Leading zero bytes do not change it, so the length is printed beside it.
        size_t hash = 0;
        for (uint8_t b : state)
            hash = hash * 131 + b;
        text += " state " + std::to_string(state.size()) + "#" + std::to_string(hash);
    }
    return text;
}

// Needs a project whose first track holds at least one element and whose bus is already set up
// with both send levels and the balance. Of a send level only the length and the last byte of the
// state are printed, of the balance only the last byte, so those states must not be empty.
std::string DescribeProject(IMtEffectHost& host, CLDModelProject& project)
{
    CMtManager* manager = project.Model().GetManager();
    CMtBus& bus = *manager->GetSong()->GetBus();
    std::string text = "song: " + DescribeChain(host, manager->GetSong()->GetEffect());
    text += "\ntrack: " + DescribeChain(host, manager->GetEditTrack(0)->GetEffect());
    text += "\nsegment: " + DescribeChain(host, manager->GetElement(0, 0)->GetEffect());
    for (int i = 0; i < 2; ++i) {
        text += "\nmaster " + std::to_string(i) + ": " + DescribeChain(host, bus.GetMasterChain(i));
        std::vector<uint8_t> state;
        (void)dynamic_cast<CEffectUnit*>(host.UnitOf(bus.GetSendLevel(i)))->GetState(&state);
        text += "\nsend level " + std::to_string(i) + ": " + std::to_string(state.size()) + " " +
                std::to_string(state.back());
    }
    std::vector<uint8_t> state;
    (void)dynamic_cast<CEffectUnit*>(host.UnitOf(bus.GetBalance()))->GetState(&state);
    text += "\nbalance: " + std::to_string(state.back());
    return text;
}

// Builds a chain whose values depend on seed and kind, so that mixed-up chains or units show in
// the text: seed 1 and kind 3 give parameter 1 the value 0.1 * (1 + 3) = 0.4. Units are bypassed
// for odd seeds, the chain for multiples of 3. The caller receives the owning effect, not just the
// chain pointer.
std::unique_ptr<CMtRealtimeEffect> ChainOfKinds(CEffectHost& host, std::initializer_list<int> kinds, int seed)
{
    std::unique_ptr<CMtRealtimeEffect> effect = host.CreateChain(kIdentity);
    IMtEffectChain* chain = host.ChainOf(effect.get());
    for (int kind : kinds) {
        std::unique_ptr<IMtEffectUnit> made = chain->CreateUnit(kind, kIdentity);
        auto* unit = dynamic_cast<CEffectUnit*>(made.get());
        EXPECT_EQ(unit->Open(nullptr, kind, 0, nullptr, 4096, 44100.0), S_OK);
        // The calls below reach seed + kind = 8 at most, so the values stay between 0 and 1;
        // larger seeds would leave that range.
        EXPECT_EQ(unit->SetParameter(1, 0.1f * static_cast<float>(seed + kind)), S_OK);
        EXPECT_EQ(unit->SetBypass(seed % 2), S_OK);
        EXPECT_EQ(unit->SetPinStatus(true, 1, 0), S_OK);
        EXPECT_EQ(chain->AddUnit(std::move(made), nullptr), S_OK);
    }
    EXPECT_EQ(chain->SetBypass(seed % 3 == 0 ? 1 : 0), S_OK);
    // The two calls together exchange the orders of output pins 0 and 1. Linking waits until both
    // are made, so it does not see two pins with the same order.
    EXPECT_EQ(chain->SetPinOrder(false, 0, 1), S_OK);
    EXPECT_EQ(chain->SetPinOrder(false, 1, 0), S_OK);
    EXPECT_EQ(chain->ResetPins(), S_OK);
    return effect;
}

TEST(EffectHostTest, ProjectKeepsItsChainsThroughSaveAndLoad)
{
    platform::testing::RegistrySandbox sandbox{false};
    CEffectHost host;
    const fs::path file = sandbox.Root() / "Album" / "Album.smp";
    CLDModelProject saved(&host);
    saved.SetAudioFormat({2, 24, 44100});
    CMtManager* manager = saved.Model().GetManager();
    int track = -1;
    ASSERT_EQ(manager->AddEditTrack(&track, 2, 0, 0), S_OK);
    // A short take written through the model's own WAVE file, in the project's format.
    const fs::path take = sandbox.Root() / "take.wav";
    {
        // The writer has a block of its own and is closed before the segment opens the take by its
        // name further down.
        CBWSoundFile writer(nullptr);
        ASSERT_EQ(writer.SetFileName(take.string()), S_OK);
        writer.SetSampleRate(44100);
        writer.SetBitsPerSample(24);
        (void)writer.SetChannelCount(2);
        ASSERT_EQ(writer.Create(0), S_OK);
        CMtSampleData silence(2, 100);
        uint32_t written = 0;
        ASSERT_EQ(writer.Write(silence, 100, &written), S_OK);
        ASSERT_EQ(writer.Close(), S_OK);
    }
    auto segment = manager->CreateSoundSegment();
    auto sound = std::make_unique<CBWSoundFile>(saved.Model().GetSoundDirectory());
    ASSERT_EQ(sound->SetFileName(take.string()), S_OK);
    ASSERT_EQ(segment->SetSoundSourceRange(std::move(sound), 0, 100, 0), S_OK);
    ASSERT_EQ(manager->AddElement(track, std::move(segment)), S_OK);

    // Song, track and segment get different kinds and seeds, so a chain restored in the wrong
    // place shows: the song's units hold 0.4 and 0.3, the track's holds 0.7.
    manager->GetSong()->SetEffect(ChainOfKinds(host, {3, 2}, 1));
    manager->GetEditTrack(0)->SetEffect(ChainOfKinds(host, {5}, 2));
    manager->GetElement(0, 0)->SetEffect(ChainOfKinds(host, {4, 3}, 3));
    CMtBus& bus = *manager->GetSong()->GetBus();
    for (int i = 0; i < 2; ++i) {
        IMtEffectChain* master = host.ChainOf(bus.GetMasterChain(i));
        ASSERT_NE(master, nullptr);
        // The unit made by ChainOfKinds serves as a pattern: its settings are copied into a unit
        // that the master chain itself creates, and source goes away with the pattern at the end
        // of the pass.
        std::unique_ptr<CMtRealtimeEffect> source = ChainOfKinds(host, {2 + i}, 4 + i);
        IMtEffectChain* from = host.ChainOf(source.get());
        auto* moved = dynamic_cast<CEffectChain*>(from);
        std::unique_ptr<IMtEffectUnit> unit;
        CEffectUnit* first = nullptr;
        ASSERT_EQ(moved->GetUnit(0, &first), S_OK);
        std::unique_ptr<IMtEffectUnit> again = master->CreateUnit(2 + i, kIdentity);
        auto* copy = dynamic_cast<CEffectUnit*>(again.get());
        ASSERT_EQ(copy->CopyFrom(first), S_OK);
        ASSERT_EQ(master->AddUnit(std::move(again), nullptr), S_OK);
        ASSERT_EQ(master->ResetPins(), S_OK);
        ASSERT_EQ(dynamic_cast<CEffectUnit*>(host.UnitOf(bus.GetSendLevel(i)))->SetParameter(0, 0.25f + 0.5f * i),
                  S_OK);
    }
    ASSERT_EQ(dynamic_cast<CEffectUnit*>(host.UnitOf(bus.GetBalance()))->SetParameter(0, 0.375f), S_OK);
    const std::string before = DescribeProject(host, saved);
    ASSERT_EQ(saved.Save(file.string()), S_OK);

    CLDModelProject loaded(&host);
    ASSERT_EQ(loaded.Load(file.string()), S_OK);
    EXPECT_EQ(DescribeProject(host, loaded), before);
    // Two projects without chains would also compare equal; finding the segment's kind 4 shows
    // that the text describes real units.
    EXPECT_NE(before.find("kind 4"), std::string::npos);
}

// The plug-in <effect .../> elements of a saved document, each without its settings file name
// (a save gives the files names free in the folder), and the bytes of the files named.
struct StoredEffect {
    std::string element;
    std::vector<char> settings;
};

// Works on the plain text, in document order. An element runs to the next '>', so this relies on
// attribute values without that character; the space in "<effect " keeps longer tag names out.
std::vector<StoredEffect> StoredEffects(const fs::path& file)
{
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<StoredEffect> effects;
    for (size_t at = text.find("<effect "); at != std::string::npos; at = text.find("<effect ", at + 1)) {
        std::string element = text.substr(at, text.find('>', at) - at + 1);
        if (element.find("type=\"vst\"") == std::string::npos && element.find("type=\"dx\"") == std::string::npos)
            continue; // the built-in and bus units
        StoredEffect stored;
        const size_t name = element.find(" settingfile=\"");
        if (name != std::string::npos) {
            // 14 is the length of the searched text with its leading space and opening quote, so
            // value is where the file name starts. The name is taken relative to the project's
            // folder.
            const size_t value = name + 14;
            const size_t close = element.find('"', value);
            std::ifstream in(file.parent_path() / element.substr(value, close - value), std::ios::binary);
            stored.settings.assign(std::istreambuf_iterator<char>(in), {});
            // Cut only after the name has been used; what remains of the element is the part a
            // save has to keep unchanged.
            element.erase(name, close + 1 - name);
        }
        stored.element = element;
        effects.push_back(std::move(stored));
    }
    return effects;
}

// A project whose song chain holds a plug-in of the user's plug-in folder: it comes
// back through the normal path, state and all. Opened where the module is refused, and
// with a DirectX effect beside it, both plug-ins stay in the chain, closed, and a save
// writes them back as they were read: the same entries, the same settings bytes; the
// next run that may load the module finds its settings intact.
TEST(EffectHostTest, ProjectPluginsLoadOnlyFromTheUsersFoldersAndTheOthersAreKept)
{
    platform::testing::RegistrySandbox sandbox{false};
    auto list = std::make_shared<CEffectListManager>("Vendor", "Host", 1, nullptr);
    // Naming the test folder is what lets this host load modules from it; the host called refusing
    // further down is made without a list and has no such folder.
    list->SetPluginFolders({FXTEST_MODULE_DIR});
    CEffectHost host(list);
    const fs::path file = sandbox.Root() / "Plug" / "Plug.smp";
    std::string before;
    {
        CLDModelProject saved(&host);
        saved.SetAudioFormat({2, 24, 44100});
        std::unique_ptr<CMtRealtimeEffect> effect = ChainOfKinds(host, {3}, 1);
        auto* chain = dynamic_cast<CEffectChain*>(host.ChainOf(effect.get()));
        std::unique_ptr<CEffectUnit> plugin = chain->CreateEffectUnit(CEffectDescriptor::kKindVst);
        CEffectDescriptor d(kIdentity);
        d.m_nKind = CEffectDescriptor::kKindVst;
        d.m_wszVstPath = std::string(FXTEST_MODULE_DIR) + "/fxtest_chunk.so";
        d.m_nSampleRate = 44100;
        ASSERT_EQ(plugin->SetDescriptor(&d), S_OK);
        ASSERT_EQ(plugin->OpenFromDescriptor(&d), S_OK);
        // 0.625 is 5/8 and so exact in a float; the last part of the test looks for this value
        // after the project has passed through a host that refuses the module.
        ASSERT_EQ(plugin->SetParameter(1, 0.625f), S_OK);
        ASSERT_EQ(plugin->SetPinStatus(false, 1, 0), S_OK);
        ASSERT_EQ(chain->AddUnit(std::move(plugin), nullptr), S_OK);
        ASSERT_EQ(chain->ResetPins(), S_OK);
        saved.Model().GetManager()->GetSong()->SetEffect(std::move(effect));
        before = DescribeChain(host, saved.Model().GetManager()->GetSong()->GetEffect());
        ASSERT_NE(before.find("kind 1"), std::string::npos);
        ASSERT_EQ(saved.Save(file.string()), S_OK);
    }
    {
        CLDModelProject loaded(&host);
        ASSERT_EQ(loaded.Load(file.string()), S_OK);
        CMtSong* song = loaded.Model().GetManager()->GetSong();
        EXPECT_EQ(DescribeChain(host, song->GetEffect()), before);
        EXPECT_TRUE(song->GetCarriedXml().empty());
    }

    // A DirectX effect with a settings file of its own beside the VST one.
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t vst = text.find("<effect type=\"vst\"");
    ASSERT_NE(vst, std::string::npos) << text;
    // The DirectX entry starts as a copy of the VST entry, so it has the same pins and other
    // attributes; type, source, settings file and bypass are then changed in the text.
    std::string dx = text.substr(vst, text.find('>', vst) - vst + 1);
    dx.replace(dx.find("type=\"vst\""), 10,
               "type=\"dx\" guid=\"{0A1B2C3D-0000-1111-2222-333344445555}\" dxname=\"Old Reverb\"");
    const size_t src = dx.find(" src=\"");
    dx.erase(src, dx.find('"', src + 6) + 1 - src);
    const size_t setting = dx.find("settingfile=\"") + 13;
    dx.replace(setting, dx.find('"', setting) - setting, "Reverb.dat");
    dx.replace(dx.find("bypass=\"0\""), 10, "bypass=\"1\"");
    // Placed directly after the VST entry: in the loaded chain the built-in unit is 0, the VST
    // unit 1 and the DirectX unit 2.
    text.insert(text.find('>', vst) + 1, dx);
    // The temporary stream is closed at the end of the statement, so the text is written out
    // before StoredEffects reads the file.
    std::ofstream(file, std::ios::trunc) << text;
    // A zero byte, 0xff and a newline could be lost or changed if the settings were handled as
    // text anywhere on the way.
    const std::vector<char> reverb{'\0', 'r', 'e', 'v', '\xff', '\n'};
    std::ofstream(file.parent_path() / "Reverb.dat", std::ios::binary).write(reverb.data(), 6);
    const std::vector<StoredEffect> stored = StoredEffects(file);
    ASSERT_EQ(stored.size(), 2u) << text;
    ASSERT_FALSE(stored[0].settings.empty());
    ASSERT_EQ(stored[1].settings, reverb);

    // Where the module is refused: open, save, the entries and files stay as they were.
    // The user is told once which plug-ins of which project cannot be used, and why.
    {
        FakeMessageBoxSink messages;
        messages.texts = {{7040, "%s cannot use:\n%s"}, {7042, "not in a searched folder"}, {7045, "no DirectX"}};
        CEffectHost refusing;
        ASSERT_FALSE(refusing.IsPluginModuleAllowed(std::string(FXTEST_MODULE_DIR) + "/fxtest_chunk.so"));
        CLDModelProject loaded(&refusing);
        ASSERT_EQ(loaded.Load(file.string()), S_OK);
        // One message for the whole project, with one line per plug-in in chain order.
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].text, "Plug.smp cannot use:\n" + std::string(FXTEST_MODULE_DIR) +
                                              "/fxtest_chunk.so: not in a searched folder\nOld Reverb: no DirectX");
        auto* chain = dynamic_cast<CEffectChain*>(loaded.Model().GetManager()->GetSong()->GetEffect());
        ASSERT_NE(chain, nullptr);
        ASSERT_EQ(chain->GetUnitCount(), 3);
        for (int i : {1, 2}) {
            CEffectUnit* unit = nullptr;
            ASSERT_EQ(chain->GetUnit(i, &unit), S_OK);
            auto* plugin = dynamic_cast<CPluginEffectUnit*>(unit);
            ASSERT_NE(plugin, nullptr);
            EXPECT_TRUE(plugin->IsUnavailable());
            std::string name;
            ASSERT_EQ(plugin->GetName(&name), S_OK);
            // Neither name needs a loaded plug-in: one is the module's file name without folder
            // and extension, the other the entry's dxname.
            EXPECT_EQ(name, i == 1 ? "fxtest_chunk" : "Old Reverb");
            std::vector<uint8_t> state;
            ASSERT_EQ(plugin->GetState(&state), S_OK);
            // Unit 1 belongs to entry 0, because stored leaves out the built-in unit. The state of
            // a closed plug-in is exactly the bytes of its settings file.
            const std::vector<char>& file = stored[static_cast<size_t>(i - 1)].settings;
            EXPECT_EQ(std::vector<char>(state.begin(), state.end()), file);
        }
        // A closed unit passes its input on.
        std::vector<float> left(64, 0.5f), right(64, -0.25f);
        // Input and output point to the same arrays, so the chain works in place; the four
        // pointers not given are null.
        float* in[6] = {left.data(), right.data()};
        float* out[6] = {left.data(), right.data()};
        int done = 0;
        ASSERT_EQ(chain->ProcessBlock(in, out, 64, 0, &done, 2, 2), S_OK);
        // Written over the project it was loaded from, so the comparison below reads what the
        // closed units saved and not what the test put there.
        ASSERT_EQ(loaded.Save(file.string()), S_OK);
    }
    const std::vector<StoredEffect> again = StoredEffects(file);
    ASSERT_EQ(again.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(stored[i].element);
        EXPECT_EQ(again[i].element, stored[i].element);
        EXPECT_EQ(again[i].settings, stored[i].settings);
    }

    // The next run that may load the module finds it as it was saved first; only the
    // DirectX effect is told of.
    FakeMessageBoxSink messages;
    messages.texts = {{7040, "%s cannot use:\n%s"}, {7045, "no DirectX"}};
    CLDModelProject reopened(&host);
    ASSERT_EQ(reopened.Load(file.string()), S_OK);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Plug.smp cannot use:\nOld Reverb: no DirectX");
    auto* chain = dynamic_cast<CEffectChain*>(reopened.Model().GetManager()->GetSong()->GetEffect());
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->GetUnitCount(), 3);
    CEffectUnit* unit = nullptr;
    ASSERT_EQ(chain->GetUnit(1, &unit), S_OK);
    ASSERT_TRUE(dynamic_cast<CPluginEffectUnit*>(unit)->IsOpen());
    float value = 0.0f;
    ASSERT_EQ(unit->GetParameter(1, &value, nullptr, nullptr, nullptr), S_OK);
    EXPECT_FLOAT_EQ(value, 0.625f);

    // A project read only to be listed or converted tells nothing, and leaves nothing for
    // the next project opened to tell as its own.
    messages.shown.clear();
    CLDModelProject listed(&host);
    // Has to come before Load, since loading is when a project tells of its refused plug-ins.
    listed.ReadOnlyForListing();
    ASSERT_EQ(listed.Load(file.string()), S_OK);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(host.TakeRefusedPlugins().empty());
}

} // namespace
