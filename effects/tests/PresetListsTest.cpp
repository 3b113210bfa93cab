/*
 * Exercises the effect-chain and single-effect preset lists against a temporary folder tree, so
 * that every listing, save and delete can be checked on disk. The chain tests scan a built-in
 * folder and the user's folder, then send a live chain through the song writer and reader and
 * compare the result as text. The single-effect tests bind a list to a unit, which decides the key
 * and folders, and then save, apply and delete through that binding. The fixture points the user
 * data folder into the temporary tree before any list is made.
 */
#include "effects/CEffectHost.h"
#include "effects/chain/CEffectChain.h"
#include "effects/presets/CEffectChainPresetList.h"
#include "effects/presets/CEffectPresetList.h"
#include "effects/tests/FakeEffectUnit.h"
#include "model/formats/CMtReadSongXML.h"
#include "model/formats/CMtWriteSongXML.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtEditTrack.h"
#include "model/formats/CMtDom.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const CMtEffectHostIdentity kIdentity{"Vendor", "Host", 2400};

// Makes the parent folders first, so tests can name nested paths freely. The stream is a
// temporary, so the file is flushed and closed by the end of the statement.
void WriteFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, because the iterator over an unopened stream is already
// at its end.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reduces each record to the last part of its data path, with "*" added for built-in ones:
// ".../factory/Preset" gives "Preset" when builtIn is 0.
std::vector<std::string> Leaves(const std::vector<TPresetRecord*>& records)
{
    std::vector<std::string> out;
    for (auto* r : records)
        out.push_back(fs::path(r->data).filename().string() + (r->builtIn ? "*" : ""));
    return out;
}

using PresetUnit = FakeEffectUnit;

class PresetListsTest : public ::testing::Test {
protected:
    // Must stay declared before data, whose initialiser uses it. Members are destroyed in reverse
    // order, so the folder outlives the environment override.
    ScopedTempFolder tmp;
    ScopedEnv data{"XDG_DATA_HOME", tmp / "data"};
    void SetUp() override { fs::create_directories(tmp / "data"); }
    std::string ChainUser() const { return tmp / "data/Quenvar Corporation/Marovane Loomdeck/EffectChain Preset"; }
};

TEST_F(PresetListsTest, ChainPresetsAreFoundSortedAndDeleted)
{
    // Only sub-folders with "Preset" in their name (case-sensitive) count.
    for (const char* folder : {"Preset", "preset", "MyPreset2"})
        fs::create_directories(tmp / ("factory/" + std::string(folder)));
    // A plain file whose name matches; only folders may be listed, so it must not appear.
    WriteFile(tmp / "factory/Preset.txt", "x");
    CEffectChainPresetList list;
    // With 1 as the second argument the folder's own presets come back unmarked as built-in, hence
    // no "*" in the names expected below.
    ASSERT_EQ(list.SetFolder(tmp / "factory", 1), S_OK);
    std::vector<TPresetRecord*> records;
    for (int i = 0; i < list.GetCount(); ++i)
        records.push_back(list.GetItem(i));
    // Sorted by path here, so the check does not depend on the order in which the scan found the
    // folders.
    std::sort(records.begin(), records.end(), [](auto* a, auto* b) { return a->data < b->data; });
    EXPECT_EQ(Leaves(records), (std::vector<std::string>{"MyPreset2", "Preset"}));
    // No Preset.chn was written: the path is formed from the folder, whether or not the file
    // exists.
    EXPECT_EQ(records[1]->file, tmp / "factory/Preset/Preset.chn");
    EXPECT_EQ(list.GetItem(-1), nullptr);
    EXPECT_EQ(list.GetItem(2), nullptr);

    // Sorting: byte order, built-in first, equal names in reverse order.
    CEffectChainPresetList sorted;
    int n = 0;
    // The data field records insertion order, so "same5" and "same6" tell the equal names apart.
    // Upper case sorts before lower case: "B" comes ahead of "a".
    for (auto [name, builtIn] : std::vector<std::pair<std::string, int>>{
             {"b", 0}, {"B", 0}, {"a", 0}, {"Alpha", 0}, {"Zeta", 1}, {"same", 0}, {"same", 0}}) {
        auto r = std::make_unique<TPresetRecord>();
        r->name = name;
        r->builtIn = builtIn;
        r->data = std::to_string(n++);
        sorted.Add(std::move(r));
    }
    sorted.Sort();
    std::vector<std::string> order;
    for (int i = 0; i < sorted.GetCount(); ++i)
        order.push_back(sorted.GetItem(i)->name + sorted.GetItem(i)->data);
    EXPECT_EQ(order, (std::vector<std::string>{"Zeta4", "Alpha3", "B1", "a2", "b0", "same6", "same5"}));
}

TEST_F(PresetListsTest, ChainPresetFoldersAndDeletion)
{
    fs::create_directories(tmp / "factory/Preset");
    WriteFile(ChainUser() + "/Preset/Preset.chn", "<effectchain/>");
    WriteFile(ChainUser() + "/Preset/Setting.dat", "s");
    fs::create_directories(ChainUser() + "/Preset/Sub");
    WriteFile(ChainUser() + "/Preset(1)/Preset.chn", "<effectchain/>");

    CEffectChainPresetList list;
    ASSERT_EQ(list.SetFolder(tmp / "factory", 0), S_OK);
    // One built-in folder plus the user's "Preset" and "Preset(1)".
    ASSERT_EQ(list.GetCount(), 3);
    std::string folder;
    ASSERT_EQ(list.GetFolder(folder), S_OK);
    EXPECT_EQ(folder, ChainUser());
    EXPECT_EQ(list.GetItem(0)->builtIn, 1);
    struct Case { int index; HRESULT result; int countAfter; };
    // A built-in preset refuses deletion with E_FAIL, while an index outside 0 to 2 gives
    // E_INVALIDARG. None of them may change the count.
    for (const Case& c : {Case{0, E_FAIL, 3}, Case{3, E_INVALIDARG, 3}, Case{-1, E_INVALIDARG, 3}}) {
        EXPECT_EQ(list.Delete(c.index), c.result) << c.index;
        EXPECT_EQ(list.GetCount(), c.countAfter);
    }
    // The order of the two user presets is not assumed, so the one holding the sub-folder is
    // looked up by path.
    int withSub = list.GetItem(1)->data == ChainUser() + "/Preset" ? 1 : 2;
    EXPECT_EQ(list.Delete(withSub), S_OK);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_TRUE(fs::exists(ChainUser() + "/Preset/Sub"));
    EXPECT_FALSE(fs::exists(ChainUser() + "/Preset/Setting.dat"));

    // A missing (or unnamed) built-in folder still lists the user's presets.
    for (const std::string& missing : {tmp / "nothing", std::string()}) {
        CEffectChainPresetList user;
        EXPECT_EQ(user.SetFolder(missing, 0), S_OK);
        // Still two: the sub-folder keeps "Preset" on disk, so a new scan finds it again beside
        // "Preset(1)".
        EXPECT_EQ(user.GetCount(), 2);
        EXPECT_EQ(user.GetItem(0)->builtIn, 0);
    }
    CEffectChainPresetList empty;
    EXPECT_EQ(empty.GetFolder(folder), E_FAIL);
    // With 1 as the second argument a missing folder is an error, unlike the calls with 0 above.
    EXPECT_EQ(empty.SetFolder(tmp / "nothing", 1), E_FAIL);
}

TEST_F(PresetListsTest, ChainPresetSavedThroughTheSongWriterAppliesToAnotherChain)
{
    CEffectHost host;
    // Uses EXPECT rather than ASSERT because a fatal assertion returns void, which a lambda
    // returning a value cannot do. Each unit is opened and given its parameter before the chain
    // takes ownership.
    auto make = [&](std::initializer_list<int> kinds) {
        std::unique_ptr<CMtRealtimeEffect> effect = host.CreateChain(kIdentity);
        IMtEffectChain* chain = host.ChainOf(effect.get());
        for (int kind : kinds) {
            std::unique_ptr<IMtEffectUnit> made = chain->CreateUnit(kind, kIdentity);
            auto* unit = dynamic_cast<CEffectUnit*>(made.get());
            EXPECT_EQ(unit->Open(nullptr, kind, 0, nullptr, 4096, 44100.0), S_OK);
            EXPECT_EQ(unit->SetParameter(1, 0.3f), S_OK);
            EXPECT_EQ(chain->AddUnit(std::move(made), nullptr), S_OK);
        }
        return effect;
    };
    // Flattens a chain to one string: its bypass, six pin orders, then each unit's kind, bypass
    // and state bytes. Comparing two strings thus compares all of these, including the order of
    // the units.
    auto describe = [&](CMtRealtimeEffect* effect) {
        IMtEffectChain* chain = host.ChainOf(effect);
        std::string text = "bypass " + std::to_string(chain->GetBypass());
        for (int p = 0; p < 6; ++p) {
            int order = -1;
            (void)chain->GetPinOrderAt(false, p, &order);
            text += " " + std::to_string(order);
        }
        for (int i = 0; i < chain->GetUnitCount(); ++i) {
            auto* unit = dynamic_cast<CEffectUnit*>(chain->GetUnit(i));
            std::vector<uint8_t> state;
            (void)unit->GetState(&state);
            text += " | " + std::to_string(unit->GetKind()) + " b" + std::to_string(unit->GetBypass()) + " " +
                    std::string(state.begin(), state.end());
        }
        return text;
    };
    CMtEditTrack source;
    source.SetEffect(make({2, 3}));
    IMtEffectChain* chain = host.ChainOf(source.GetEffect());
    // These settings are made on the source only, so the target can get them only through the
    // preset.
    ASSERT_EQ(chain->SetBypass(1), S_OK);
    ASSERT_EQ(chain->GetUnit(1)->SetBypass(1), S_OK);
    ASSERT_EQ(chain->SetPinOrder(false, 0, 1), S_OK);
    ASSERT_EQ(chain->SetPinOrder(false, 1, 0), S_OK);
    ASSERT_EQ(chain->ResetPins(), S_OK);

    CEffectChainPresetList list;
    ASSERT_EQ(list.SetFolder(tmp / "factory", 0), S_OK);
    CMtDom dom;
    CMtWriteSongXML writer(dom, CMtWriteSongXML::kWithBus);
    writer.SetEffectHost(&host);
    ASSERT_EQ(writer.SaveEffectPreset(list, "Warm", &source), S_OK);

    // A new list has to find the preset on disk, not in the memory of the list that saved it.
    CEffectChainPresetList listed;
    ASSERT_EQ(listed.SetFolder(tmp / "factory", 0), S_OK);
    CMtDom readDom;
    CMtReadSongXML reader(readDom, nullptr, nullptr, 44100, "Vendor", "Host", 2400);
    reader.SetEffectHost(&host);
    ASSERT_EQ(reader.ReadEffectChains(listed), S_OK);
    listed.Sort();
    ASSERT_EQ(listed.GetCount(), 1);
    EXPECT_EQ(listed.GetItem(0)->name, "Warm");
    // Starts with a unit of another kind, so equal descriptions also show that reading replaces
    // the old units instead of adding to them.
    std::unique_ptr<CMtRealtimeEffect> target = make({5});
    ASSERT_GE(reader.ReadEffectChainAt(listed, 0, host.ChainOf(target.get())), 0);
    EXPECT_EQ(describe(target.get()), describe(source.GetEffect()));

    // A setting file named outside the preset's folder leaves that effect out only.
    const std::string file = listed.GetItem(0)->file;
    std::string xml = ReadFile(file);
    const size_t at = xml.find("settingfile=\"");
    ASSERT_NE(at, std::string::npos);
    // The searched text is 13 characters long, so the insertion lands just inside the opening
    // quote. Only the first of the two units is changed, which leaves one to load.
    xml.insert(at + 13, "../");
    WriteFile(file, xml);
    std::unique_ptr<CMtRealtimeEffect> partial = make({});
    ASSERT_GE(reader.ReadEffectChainAt(listed, 0, host.ChainOf(partial.get())), 0);
    EXPECT_EQ(host.ChainOf(partial.get())->GetUnitCount(), 1);
}

TEST_F(PresetListsTest, EffectPresetKeysFoldersAndFiles)
{
    const std::string effects = tmp / "data/Ven_dor/Host/Effect Preset";
    struct Case { int kind; std::string name, vendor, host, key; };
    // Slashes, backslashes and dots become underscores, so "EQ/2.1" gives "EQ_2_1". A host of ".."
    // adds no folder level, and an empty key leaves the preset folder itself.
    for (const Case& c : {Case{0, "dx", "Ven/dor", "Host", "{12345678-9ABC-DEF0-1234-56789ABCDEF0}"},
                          Case{2, "EQ/2.1", "Ven\\dor", "Host", "EQ_2_1"},
                          Case{1, "Gain", "Ven/dor", "..", "Gain"},
                          Case{100, "level", "Ven/dor", "Host", ""}}) {
        PresetUnit unit(c.kind, c.name);
        CEffectPresetList list(c.vendor, c.host, tmp / "factory");
        ASSERT_EQ(list.Bind(&unit), S_OK) << c.name;
        EXPECT_EQ(list.GetKey(), c.key);
        const std::string hostLevel = c.host == ".." ? "" : "/" + c.host;
        EXPECT_EQ(list.GetUserFolder(), tmp / ("data/Ven_dor" + hostLevel + "/Effect Preset") +
                                            (c.key.empty() ? "" : "/" + c.key));
        EXPECT_EQ(list.GetCount(), 0);
    }
    // Only binding has run so far, so the lists themselves made this folder.
    EXPECT_TRUE(fs::is_directory(effects));

    PresetUnit unit(2, "EQ");
    unit.m_state = 'x';
    // The .idx file holds the preset's name and the .pre file its state.
    WriteFile(tmp / "factory/EQ/factory.idx", "Bright\n");
    WriteFile(tmp / "factory/EQ/factory.pre", "f");
    CEffectPresetList list("Ven/dor", "Host", tmp / "factory");
    ASSERT_EQ(list.Bind(&unit), S_OK);
    ASSERT_EQ(list.Save("Mine"), S_OK);
    unit.m_state = 'y';
    ASSERT_EQ(list.Save("Mine too"), S_OK);
    const std::string user = effects + "/EQ";
    EXPECT_EQ(ReadFile(user + "/preset.idx"), "Mine");
    EXPECT_EQ(ReadFile(user + "/preset(1).pre"), "y");
    fs::remove(user + "/preset(1).pre");
    fs::remove(user + "/preset(1).idx");
    // Binding again brings the list back in step with the files just removed; the next save then
    // takes number 1 again.
    ASSERT_EQ(list.Bind(&unit), S_OK);
    ASSERT_EQ(list.Save("Again"), S_OK);
    EXPECT_EQ(ReadFile(user + "/preset(1).idx"), "Again");

    // A failing state file leaves no preset behind.
    unit.m_failSave = true;
    EXPECT_EQ(list.Save("Lost"), E_FAIL);
    EXPECT_FALSE(fs::exists(user + "/preset(2).idx"));
    unit.m_failSave = false;

    ASSERT_EQ(list.Bind(&unit), S_OK);
    // Built-in presets come first, then the user's by name. The line break stays because the name
    // is taken from the file as it is.
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"Bright\n", "Again", "Mine"}));
    EXPECT_EQ(list.FindBuiltIn("factory.idx"), 0);
    EXPECT_EQ(list.Apply(-1), E_FAIL);
    EXPECT_EQ(list.Apply(3), E_FAIL);
    // Neither index outside 0 to 2 may reach the unit.
    EXPECT_TRUE(unit.m_loaded.empty());
    ASSERT_EQ(list.Apply(0), S_OK);
    EXPECT_EQ(unit.m_state, 'f');
    ASSERT_EQ(list.Apply(2), S_OK);
    EXPECT_EQ(unit.m_state, 'x');

    EXPECT_EQ(list.Delete(0), E_FAIL);
    EXPECT_EQ(list.Delete(2), S_OK);
    EXPECT_FALSE(fs::exists(user + "/preset.pre"));
    EXPECT_FALSE(fs::exists(user + "/preset.idx"));
    // The list has shrunk to two entries, so index 2 is now out of range.
    EXPECT_EQ(list.Delete(2), E_INVALIDARG);

    // An empty built-in root lists no built-in presets (never "/" and the key).
    CEffectPresetList rootless("V", "H", "");
    ASSERT_EQ(rootless.Bind(&unit), S_OK);
    EXPECT_EQ(rootless.GetBuiltInFolder(), "");
}

TEST_F(PresetListsTest, StereoEqualiserPresetCarriesItsParameters)
{
    CEffectChain chain("Vendor", "Host", 2400);
    auto make = [&] {
        std::unique_ptr<CEffectUnit> unit = chain.CreateEffectUnit(2);
        EXPECT_EQ(unit->Open(nullptr, 2, 0, nullptr, 4096, 44100.0), S_OK);
        return unit;
    };
    auto params = [](CEffectUnit& unit) {
        int count = 0;
        (void)unit.GetParameterCount(&count);
        std::vector<float> values(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            (void)unit.GetParameter(i, &values[static_cast<size_t>(i)], nullptr, nullptr, nullptr);
        return values;
    };
    std::unique_ptr<CEffectUnit> from = make(), to = make();
    ASSERT_GT(params(*from).size(), 3u);
    // Gives 0.125, 0.25 and 0.5; parameter 2 keeps its initial value.
    for (int i : {0, 1, 3})
        ASSERT_EQ(from->SetParameter(i, 0.125f * static_cast<float>(i + 1)), S_OK);
    // Without a difference beforehand, the final comparison would prove nothing.
    ASSERT_NE(params(*from), params(*to));
    CEffectPresetList saving("Vendor", "Host", tmp / "factory");
    ASSERT_EQ(saving.Bind(from.get()), S_OK);
    ASSERT_EQ(saving.Save("Shape"), S_OK);
    CEffectPresetList applying("Vendor", "Host", tmp / "factory");
    ASSERT_EQ(applying.Bind(to.get()), S_OK);
    ASSERT_EQ(applying.GetCount(), 1);
    ASSERT_EQ(applying.Apply(0), S_OK);
    EXPECT_EQ(params(*to), params(*from));
}

} // namespace
