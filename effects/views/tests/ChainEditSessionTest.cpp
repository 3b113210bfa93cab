#include "effects/CEffectHost.h"
#include "effects/chain/CEffectChain.h"
#include "effects/views/CChainEditSession.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

namespace {

using namespace effectviews;

class Source final : public IChainSource {
public:
    Source() : chains{std::make_unique<CEffectChain>("V", "H", 1), std::make_unique<CEffectChain>("V", "H", 1)} {}
    std::array<std::unique_ptr<CEffectChain>, 2> chains;
    // locks and modified just grow, while depth goes up and down again, so a depth of 0 at the end
    // shows that each lock was paired with an unlock.
    int locks = 0, depth = 0, modified = 0;
    CEffectChain* Chain(int chain) override { return chain == 0 || chain == 1 ? chains[static_cast<size_t>(chain)].get() : nullptr; }
    CEffectUnit* SendLevel(int) override { return nullptr; }
    CEffectUnit* Balance() override { return nullptr; }
    bool IsMaster(int chain) override { return chain == 0; }
    void Lock() override { ++locks; ++depth; }
    void Unlock() override { --depth; }
    void SetModified() override { ++modified; }
};

class Dialogs final : public ISessionDialogs {
public:
    std::deque<std::string> names;
    bool confirm = true;
    int kind = 2;
    bool AskName(const std::string&, std::string& name) override
    {
        // An empty queue plays the user who cancels: the result is false and name is left
        // untouched. Each answer is used up, so a test must queue one name for each question.
        if (names.empty())
            return false;
        name = names.front();
        names.pop_front();
        return true;
    }
    bool Confirm(const std::string&) override { return confirm; }
    int ChooseEffect() override { return kind; }
};

struct Session : ::testing::Test, platform::ui::uitest::WithApplication {
    ScopedTempFolder tmp;
    // Members are built from top to bottom and destroyed in reverse. The variable is therefore set
    // before the session exists, and the session goes before the source, host and dialogs it was
    // given.
    ScopedEnv data{"XDG_DATA_HOME", tmp / "data"};
    Source source;
    CEffectHost host;
    Dialogs dialogs;
    std::unique_ptr<CChainEditSession> session;
    Session()
    {
        std::filesystem::create_directories(tmp / "data");
        CChainEditSession::Settings settings;
        settings.presetFolder = tmp / "factory";
        session = std::make_unique<CChainEditSession>(source, host, dialogs, settings);
    }
    Texts Names(int chain)
    {
        Texts names, logos;
        std::vector<int> bypassed;
        EXPECT_EQ(session->GetUnitNames(names, bypassed, logos, chain), S_OK);
        return names;
    }
};

TEST_F(Session, SlotsPinsAndOrderChangeTheChainUnderTheLock)
{
    for (int kind : {2, 3, 4}) {
        dialogs.kind = kind;
        // The current unit count is used as the slot, so the three effects are appended at 0, 1
        // and 2.
        EXPECT_EQ(session->SelectEffect(nullptr, source.chains[0]->GetUnitCount(), 0), S_OK);
    }
    dialogs.kind = -1;
    EXPECT_EQ(session->SelectEffect(nullptr, 0, 0), E_FAIL); // cancelled
    ASSERT_EQ(Names(0).size(), 3u);
    const Texts before = Names(0);
    int index = -1;
    ASSERT_EQ(session->MoveUnit(2, 0, &index, 0), S_OK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Names(0), (Texts{before[2], before[0], before[1]}));
    // The target counts gaps before the unit is taken out. Moving unit 0 to gap 3 of three units
    // puts it last, and since the others close up its new index is 2, not 3.
    ASSERT_EQ(session->MoveUnit(0, 3, &index, 0), S_OK);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(Names(0), before);

    std::array<int, kPins> in{}, out{};
    std::array<std::string, kPins> inNames, outNames;
    // Switching input pin 1 off makes the two pins differ, so the swap below is visible: the 0
    // travels from pin 1 to pin 0.
    ASSERT_EQ(session->SetInputPinStatus(0, 1, false, 0), S_OK);
    ASSERT_EQ(session->GetUnitPins(0, in, out, inNames, outNames, 0), S_OK);
    EXPECT_EQ(in[1], 0);
    ASSERT_EQ(session->SwapPins(0, 0, 1, true, 0), S_OK);
    ASSERT_EQ(session->GetUnitPins(0, in, out, inNames, outNames, 0), S_OK);
    EXPECT_EQ(in[0], 0);
    EXPECT_EQ(in[1], 1);
    ASSERT_EQ(session->SetUnitBypass(1, true, 0), S_OK);
    EXPECT_EQ(source.chains[0]->GetUnit(1)->GetBypass(), 1);
    // With three units the valid indexes are 0 to 2, so 7 has to be refused.
    EXPECT_EQ(session->SetUnitBypass(7, true, 0), E_FAIL);
    EXPECT_EQ(session->RemoveEffect(nullptr, 1, 0), S_OK);
    EXPECT_EQ(Names(0).size(), 2u);
    EXPECT_EQ(source.depth, 0);
    EXPECT_GT(source.locks, 5);
    EXPECT_GT(source.modified, 5);
    Texts names, logos;
    std::vector<int> bypassed;
    // The source returns null for a chain other than 0 or 1, and the session must turn that into a
    // failure.
    EXPECT_EQ(session->GetUnitNames(names, bypassed, logos, -1), E_FAIL);
}

TEST_F(Session, ChainAndEffectPresetsRoundTrip)
{
    dialogs.kind = 2;
    (void)session->SelectEffect(nullptr, 0, 0);
    CEffectUnit* unit = nullptr;
    ASSERT_EQ(source.chains[0]->GetUnit(0, &unit), S_OK);
    ASSERT_EQ(unit->SetParameter(1, 0.75f), S_OK);

    dialogs.names = {"Warm"};
    std::string name;
    ASSERT_EQ(session->SaveChainPreset(&name, 0), S_OK);
    EXPECT_EQ(name, "Warm");
    Texts presets;
    // The preset was saved from chain 0 but is listed and applied through chain 1, so both chains
    // have to see the same list.
    ASSERT_EQ(session->GetChainPresetNames(presets, 1), S_OK);
    EXPECT_EQ(presets, (Texts{"Warm"}));
    bool isUser = false;
    ASSERT_EQ(session->ApplyChainPreset(0, &isUser, 1), S_OK);
    EXPECT_TRUE(isUser);
    ASSERT_EQ(Names(1), Names(0));

    // The same name again: replaced when the user agrees, kept (and asked anew) when not.
    dialogs.names = {"Warm"};
    ASSERT_EQ(session->SaveChainPreset(&name, 0), S_OK);
    ASSERT_EQ(session->GetChainPresetNames(presets, 0), S_OK);
    EXPECT_EQ(presets.size(), 1u);
    dialogs.confirm = false;
    dialogs.names = {"Warm"};
    EXPECT_EQ(session->SaveChainPreset(&name, 0), E_FAIL);
    bool deleted = false;
    // A refused question gives S_FALSE rather than an error, and the preset stays, which is why
    // index 0 can still be deleted once the user agrees.
    EXPECT_EQ(session->DeleteChainPreset(0, &deleted, 0), S_FALSE);
    EXPECT_FALSE(deleted);
    dialogs.confirm = true;
    EXPECT_EQ(session->DeleteChainPreset(0, &deleted, 0), S_OK);
    EXPECT_TRUE(deleted);

    dialogs.names = {"Air"};
    ASSERT_EQ(session->SaveEffectPreset(0, &name, 0, 0), S_OK);
    // The value is moved away from the saved 0.75, so applying the preset has to bring it back;
    // without this step the check would pass even if nothing were applied.
    ASSERT_EQ(unit->SetParameter(1, 0.25f), S_OK);
    Texts effectPresets;
    ASSERT_EQ(session->GetEffectPresetNames(0, effectPresets, 0), S_OK);
    EXPECT_EQ(effectPresets, (Texts{"Air"}));
    ASSERT_EQ(session->ApplyEffectPreset(0, 0, &isUser, 0), S_OK);
    float value = 0.0f;
    ASSERT_EQ(unit->GetParameter(1, &value, nullptr, nullptr, nullptr), S_OK);
    EXPECT_FLOAT_EQ(value, 0.75f);
    // A bad preset index and a bad unit index both count as invalid arguments, unlike the plain
    // failure for a cancelled dialog.
    EXPECT_EQ(session->DeleteEffectPreset(0, -1, &deleted, 0), E_INVALIDARG);
    EXPECT_EQ(session->GetEffectPresetNames(5, effectPresets, 0), E_INVALIDARG);
}

} // namespace
