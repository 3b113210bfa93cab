/*
 * Checks that an effect chain can be copied, cloned, captured in a memento and restored, and that
 * a failure halfway leaves the chains as they were. The chains hold plain value units, made
 * directly by MakeChain or by the factory it installs when a chain needs new units itself. All
 * units of a test share one Faults object by reference, so a test builds its chains first and then
 * switches on a failure that existing and later units both see.
 */
#include "effects/chain/CEffectChain.h"
#include "effects/chain/CEffectChainMemento.h"
#include "effects/units/CBuiltinEffectUnit.h"
#include "effects/units/CPluginEffectUnit.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Which unit kind fails in which step, shared by every unit a chain makes.
struct Faults {
    // Holds one failing step per kind. An empty map means every step succeeds.
    std::map<int, std::string> failing; // kind -> "copy", "state", "open", "setstate"
    [[nodiscard]] bool Fails(int kind, const char* step) const
    {
        const auto found = failing.find(kind);
        return found != failing.end() && found->second == step;
    }
};

// A unit whose kind, state, name and bypass are plain values.
class ValueUnit final : public CEffectUnit {
public:
    // Keeps a reference to the faults, so the Faults object must outlive every unit and chain
    // built on it; the tests declare it first. Two input and two output pins are set up here.
    ValueUnit(int kind, const Faults& faults) : m_faults(faults)
    {
        m_descriptor.m_nKind = kind;
        (void)InitPins(2, 2);
    }
    std::vector<uint8_t> state{1, 2, 3};
    std::string name = "unit";
    int bypass = 0;

    int GetListIndex() override { return 0; }
    HRESULT SetName(const std::string& n) override { return (name = n, S_OK); }
    // Asks for the fault before changing anything, with the kind this unit has before the copy. A
    // null source and a unit of another class both end in E_FAIL through the failed cast. The
    // descriptor is copied too, so the unit takes on the source's kind.
    HRESULT CopyFrom(const CEffectUnit* from) override
    {
        if (m_faults.Fails(GetKind(), "copy"))
            return E_OUTOFMEMORY;
        const auto* other = dynamic_cast<const ValueUnit*>(from);
        if (other == nullptr)
            return E_FAIL;
        state = other->state;
        name = other->name;
        bypass = other->bypass;
        m_descriptor = other->m_descriptor;
        // The pins live in the base class, so they need their own call, and its result becomes the
        // result of the copy.
        return CopyPins(other);
    }
    HRESULT Open(CEffectListManager*, int, int, void*, int, double) override { return S_OK; }
    HRESULT GetEditorRect(TEffectRect*, int*) override { return E_NOTIMPL; }
    HRESULT OpenEditor(void*, int, int, int, int) override { return E_NOTIMPL; }
    HRESULT CloseEditor() override { return E_NOTIMPL; }
    HRESULT GetParameterCount(int* c) override { return (*c = 0, S_OK); }
    HRESULT SetParameter(int, float) override { return S_OK; }
    HRESULT GetParameter(int, float*, std::string*, std::string*, std::string*) override { return S_OK; }
    HRESULT SetBlockSize(int) override { return S_OK; }
    HRESULT GetEditorWindow(void**) override { return S_OK; }
    HRESULT SetSampleRate(double) override { return S_OK; }
    HRESULT GetSampleRate(double*) override { return S_OK; }
    HRESULT GetChannelCounts(int*, int*) override { return S_OK; }
    HRESULT GetName(std::string* n) override { return (*n = name, S_OK); }
    HRESULT Process(float**, float**, int, int*) override { return S_OK; }
    int GetKind() override { return m_descriptor.m_nKind; }
    // Replaces the whole state instead of adding to it. A failing unit keeps its old bytes.
    HRESULT SetState(const void* data, int size) override
    {
        if (m_faults.Fails(GetKind(), "setstate"))
            return E_FAIL;
        const auto* b = static_cast<const uint8_t*>(data);
        state.assign(b, b + size);
        return S_OK;
    }
    HRESULT GetState(std::vector<uint8_t>* data) override
    {
        if (m_faults.Fails(GetKind(), "state"))
            return E_UNEXPECTED;
        return (*data = state, S_OK);
    }
    HRESULT Reset(double) override { return S_OK; }
    HRESULT Activate() override { return S_OK; }
    const CEffectDescriptor* GetDescriptor() const override { return &m_descriptor; }
    int GetBypass() const override { return bypass; }
    HRESULT SetBypass(int b) override { return (bypass = b, S_OK); }
    HRESULT SetDescriptor(const CEffectDescriptor* d) override { return (m_descriptor = *d, S_OK); }
    // Ignores the descriptor and only reports the planned fault. The failing steps return
    // different codes, so a test can tell which step's result the chain passed on.
    HRESULT OpenFromDescriptor(const CEffectDescriptor*) override
    {
        return m_faults.Fails(GetKind(), "open") ? E_ACCESSDENIED : S_OK;
    }
    HRESULT SaveStateFile(const std::string&) override { return S_OK; }
    HRESULT LoadStateFile(const std::string&) override { return S_OK; }

private:
    const Faults& m_faults;
    CEffectDescriptor m_descriptor;
};

// Unit i is named "u" plus i, holds the single state byte 10 + i and is bypassed when i is odd, so
// the second unit is "u1" with state 11 and bypass 1. These values let the tests recognise a unit
// after it has moved to another chain.
std::unique_ptr<CEffectChain> MakeChain(const Faults& faults, std::vector<int> kinds)
{
    auto chain = std::make_unique<CEffectChain>("Quenvar", "QVLD", 100);
    // Captures the faults by reference, so units the chain makes during a copy or a restore fail
    // by the same plan as those added below.
    chain->SetUnitFactory([&faults](int kind, const CMtEffectHostIdentity&) -> std::unique_ptr<CEffectUnit> {
        return std::make_unique<ValueUnit>(kind, faults);
    });
    for (size_t i = 0; i < kinds.size(); ++i) {
        auto unit = std::make_unique<ValueUnit>(kinds[i], faults);
        unit->name = "u" + std::to_string(i);
        unit->state = {static_cast<uint8_t>(10 + i)};
        unit->bypass = static_cast<int>(i % 2);
        EXPECT_EQ(chain->AddUnit(std::move(unit), nullptr), S_OK);
    }
    (void)chain->ResetPins();
    return chain;
}

// Gives the names in chain order, so one comparison covers the number of units, their order and
// their identity. The chain keeps ownership of the units.
std::vector<std::string> Names(CEffectChain& chain)
{
    std::vector<std::string> names;
    for (int i = 0; i < chain.GetUnitCount(); ++i) {
        CEffectUnit* unit = nullptr;
        EXPECT_EQ(chain.GetUnit(i, &unit), S_OK);
        std::string name;
        (void)unit->GetName(&name);
        names.push_back(name);
    }
    return names;
}

TEST(EffectChainCopies, CreateUnitMakesBuiltInAndPluginUnits)
{
    // No factory is installed here, so this exercises the chain's own choice: kinds 3 and 4 give
    // built-in units, while 0, 1 and 7 give plugin units that keep the kind they were asked for.
    CEffectChain chain("Quenvar", "QVLD", 100);
    for (int kind : {0, 1, 7}) {
        std::unique_ptr<CEffectUnit> unit = chain.CreateEffectUnit(kind);
        ASSERT_NE(dynamic_cast<CPluginEffectUnit*>(unit.get()), nullptr) << kind;
        EXPECT_EQ(unit->GetKind(), kind);
    }
    EXPECT_NE(dynamic_cast<CInflatorEffectUnit*>(chain.CreateEffectUnit(3).get()), nullptr);
    EXPECT_NE(dynamic_cast<CRestorerEffectUnit*>(chain.CreateEffectUnit(4).get()), nullptr);
}

TEST(EffectChainCopies, CopiesCloneAndMementosCarryUnitsAndPins)
{
    Faults none;
    auto source = MakeChain(none, {2, 3});
    (void)source->SetBypass(1);
    // Moves one pin away from its initial setting, so the comparisons below don't deal with
    // default pins alone.
    ASSERT_EQ(source->SetPinStatusOf(1, true, 1, 0), S_OK); // unit 1's second input off
    (void)source->ResetPins();

    // Starts with one unit of another kind, so the copy has to replace it and grow to two units.
    auto copy = MakeChain(none, {5});
    ASSERT_EQ(copy->CopyFrom(source.get()), S_OK);
    EXPECT_EQ(Names(*copy), (std::vector<std::string>{"u0", "u1"}));
    EXPECT_EQ(copy->GetBypass(), 1);
    // Compares the links of both units and of the chain's terminal node.
    for (int node : {0, 1, ChainTerminalIndex})
        for (int channel = 0; channel < 6; ++channel) {
            // Both start at the same value, so a channel for which the call writes nothing
            // compares equal.
            int a = -9, b = -9;
            (void)source->GetInputLinkOf(node, channel, &a);
            (void)copy->GetInputLinkOf(node, channel, &b);
            EXPECT_EQ(a, b) << node << " " << channel;
        }

    std::unique_ptr<CMtRealtimeEffect> clone;
    ASSERT_EQ(source->Clone(clone), S_OK);
    auto* cloned = dynamic_cast<CEffectChain*>(clone.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(Names(*cloned), (std::vector<std::string>{"u0", "u1"}));

    std::unique_ptr<CMtMementoRealtimeEffect> memento = source->CreateMemento();
    // CreateMemento returns the base type, so the cast is needed to read the record. Its second
    // entry must show what MakeChain gave unit 1: name "u1", bypass 1, state 11 and kind 3.
    const auto* record = dynamic_cast<const CEffectChainMemento*>(memento.get());
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->IsComplete());
    ASSERT_EQ(record->GetUnitCount(), 2);
    EXPECT_EQ(record->GetUnits()[1].name, "u1");
    EXPECT_EQ(record->GetUnits()[1].bypass, 1);
    EXPECT_EQ(record->GetUnits()[1].state, (std::vector<uint8_t>{11}));
    EXPECT_EQ(record->GetUnits()[1].descriptor.m_nKind, 3);
    EXPECT_EQ(record->GetInputPins(), source->GetInputPins());

    // Restored into a chain of other units: the units and pins come back, the
    // chain's own bypass stays.
    auto target = MakeChain(none, {4, 4, 4});
    (void)target->SetBypass(0);
    ASSERT_EQ(target->SetMemento(*memento), S_OK);
    EXPECT_EQ(Names(*target), (std::vector<std::string>{"u0", "u1"}));
    EXPECT_EQ(target->GetBypass(), 0);
    CEffectUnit* unit = nullptr;
    ASSERT_EQ(target->GetUnit(1, &unit), S_OK);
    EXPECT_EQ(unit->GetInputPins(), record->GetUnits()[1].inputPins);
    EXPECT_EQ(unit->GetKind(), 3);

    // An empty chain is a valid source: the capture succeeds with no units and still records the
    // chain's own pins.
    CEffectChain empty("Quenvar", "QVLD", 100);
    CEffectChainMemento blank;
    ASSERT_EQ(blank.Capture(empty), S_OK);
    EXPECT_EQ(blank.GetUnitCount(), 0);
    EXPECT_EQ(blank.GetOutputPins(), empty.GetOutputPins());
    // A plain base memento holds no chain record, so it is refused as a wrong argument.
    EXPECT_EQ(target->SetMemento(CMtMementoRealtimeEffect{}), E_INVALIDARG);
}

// The first source unit, kind 2, always succeeds and the second, kind 3, fails, so each operation
// stops after part of its work is done. The chain must pass on the unit's own error code, and both
// chains must keep their units.
TEST(EffectChainCopies, AFailingUnitLeavesTheChainAsItWas)
{
    const struct {
        const char* operation;
        const char* step; // of kind 3, the second of the source's units
        HRESULT result;
    } cases[] = {
        {"copy", "copy", E_OUTOFMEMORY},    {"clone", "copy", E_OUTOFMEMORY},
        {"capture", "state", E_UNEXPECTED}, {"restore", "open", E_ACCESSDENIED},
        {"restore", "setstate", E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.step);
        // Declared before the chains and empty at first, so building them succeeds and the object
        // is destroyed after the units that refer to it.
        Faults faults;
        auto source = MakeChain(faults, {2, 3});
        auto target = MakeChain(faults, {5});
        const std::vector<std::string> before = Names(*target);
        const std::string operation = c.operation;
        if (operation == "copy") {
            faults.failing[3] = c.step;
            EXPECT_EQ(target->CopyFrom(source.get()), c.result);
        } else if (operation == "clone") {
            faults.failing[3] = c.step;
            std::unique_ptr<CMtRealtimeEffect> clone;
            EXPECT_EQ(source->Clone(clone), c.result);
            // A failed clone hands out nothing, not a chain with only the first unit in it.
            EXPECT_EQ(clone, nullptr);
        } else if (operation == "capture") {
            faults.failing[3] = c.step;
            CEffectChainMemento memento;
            EXPECT_EQ(memento.Capture(*source), c.result);
            EXPECT_EQ(memento.GetUnitCount(), 1); // the unit before it stays captured
            EXPECT_FALSE(memento.IsComplete());
            // CreateMemento has no error code to return, so it still gives an object when the
            // capture fails. The chain finds out at restore time and refuses the incomplete record
            // with E_FAIL.
            std::unique_ptr<CMtMementoRealtimeEffect> made = source->CreateMemento();
            EXPECT_EQ(target->SetMemento(*made), E_FAIL);
        } else {
            // The memento is taken before the fault is switched on, so the record is complete and
            // the failure can only come from the restore.
            std::unique_ptr<CMtMementoRealtimeEffect> memento = source->CreateMemento();
            faults.failing[3] = c.step;
            EXPECT_EQ(target->SetMemento(*memento), c.result);
        }
        // Checked after every operation, so the source is covered as well as the target, whichever
        // of them the operation worked on.
        EXPECT_EQ(Names(*target), before);
        EXPECT_EQ(Names(*source), (std::vector<std::string>{"u0", "u1"}));
    }
}

} // namespace
