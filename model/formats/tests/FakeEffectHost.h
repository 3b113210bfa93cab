/*
 * Stands in for the effect services so that code storing and restoring chains can run without real
 * plug-ins. FakeEffectHost makes the chains and bus units and finds the effect interface behind a
 * given object; chains make and own their units; every unit keeps its state in public members that
 * a test can set beforehand and inspect afterwards. No audio is processed.
 */
#pragma once
// Test doubles for the effect chain services: units keep their pins, bypass, speaker
// arrangement and a settings text that they save to and load from a file; the host
// records which plug-in modules it was asked about and which it refused.

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/formats/IMtEffectHost.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtEffect.h"

// The base is a parameter because a chain answers the same unit calls as a single unit, so one
// implementation serves both interfaces.
template <typename Base>
class FakeUnitOf : public Base {
public:
    CEffectDescriptor descriptor;
    int bypass = 0;
    // The first index is the side, 0 for false and 1 for true, and the second is the pin.
    std::array<std::array<int, IMtEffectUnit::kPins>, 2> status{};
    std::array<std::array<int, IMtEffectUnit::kPins>, 2> order{};
    int speakerIn = -3;
    int speakerOut = -3;
    std::string settings = "default";
    bool failSave = false; // SaveStateFile answers E_FAIL and writes nothing

    const CEffectDescriptor* GetDescriptor() const override { return &descriptor; }
    int GetBypass() const override { return bypass; }
    HRESULT SetBypass(int value) override
    {
        bypass = value;
        return S_OK;
    }
    HRESULT GetPinStatus(bool side, int pin, int* value) const override
    {
        // The check comes before the array access; on failure the caller's value stays as it was.
        if (!Valid(side, pin))
            return E_FAIL;
        *value = status[Side(side)][static_cast<size_t>(pin)];
        return S_OK;
    }
    HRESULT GetPinOrderAt(bool side, int pin, int* value) const override
    {
        if (!Valid(side, pin))
            return E_FAIL;
        *value = order[Side(side)][static_cast<size_t>(pin)];
        return S_OK;
    }
    HRESULT SetPinStatus(bool side, int pin, int value) override
    {
        if (!Valid(side, pin))
            return E_FAIL;
        status[Side(side)][static_cast<size_t>(pin)] = value;
        return S_OK;
    }
    HRESULT SetPinOrder(bool side, int pin, int value) override
    {
        // An order must lie below the number of pins, while negative values are stored as they
        // are; SetPinStatus puts no limit on its value.
        if (!Valid(side, pin) || value >= IMtEffectUnit::kPins)
            return E_FAIL;
        order[Side(side)][static_cast<size_t>(pin)] = value;
        return S_OK;
    }
    int GetInputArrangementType() const override { return speakerIn; }
    int GetOutputArrangementType() const override { return speakerOut; }
    HRESULT SetSpeakerArrangementTypes(int input, int output, bool /*apply*/) override
    {
        speakerIn = input;
        speakerOut = output;
        return S_OK;
    }
    // A plug-in whose path holds "broken" cannot be made.
    HRESULT SetDescriptor(const CEffectDescriptor* d) override
    {
        if (d == nullptr)
            return E_INVALIDARG;
        descriptor.CopyFrom(*d);
        return S_OK;
    }
    // This is the call that refuses a broken path. On success it also puts the settings back to
    // their default, so a test can tell whether a state file was loaded afterwards; SetDescriptor
    // leaves the settings alone.
    HRESULT OpenFromDescriptor(const CEffectDescriptor* d) override
    {
        if (d == nullptr || d->m_wszVstPath.find("broken") != std::string::npos)
            return E_FAIL;
        descriptor.CopyFrom(*d);
        settings = "default";
        return S_OK;
    }
    HRESULT SaveStateFile(const std::string& path) override
    {
        if (failSave)
            return E_FAIL;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << settings;
        return out ? S_OK : E_FAIL;
    }
    HRESULT LoadStateFile(const std::string& path) override
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return E_FAIL;
        // Replaces the whole text, so an empty file gives empty settings and still counts as
        // loaded.
        settings.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return S_OK;
    }

private:
    static bool Valid(bool /*side*/, int pin) { return pin >= 0 && pin < IMtEffectUnit::kPins; }
    static size_t Side(bool side) { return side ? 1U : 0U; }
};

using FakeUnit = FakeUnitOf<IMtEffectUnit>;

// It derives from both interfaces so that an object held as CMtRealtimeEffect can be cast back to
// its chain by ChainOf.
class FakeChain final : public FakeUnitOf<IMtEffectChain>, public CMtRealtimeEffect {
public:
    // The chain owns its units: pointers from GetUnit and references from Add end with
    // DeleteAllUnits or with the chain.
    std::vector<std::unique_ptr<IMtEffectUnit>> units;
    int resets = 0;

    int GetUnitCount() const override { return static_cast<int>(units.size()); }
    IMtEffectUnit* GetUnit(int index) const override
    {
        return index >= 0 && index < GetUnitCount() ? units[static_cast<size_t>(index)].get() : nullptr;
    }
    HRESULT DeleteAllUnits() override
    {
        units.clear();
        return S_OK;
    }
    // A kind no chain of this process can make (none while negative).
    static inline int unsupportedKind = -1;

    // The new unit is not part of the chain until it is handed to AddUnit. The unsupported kind is
    // static and shared by all chains, so a test that sets it has to put it back for the tests
    // after it.
    std::unique_ptr<IMtEffectUnit> CreateUnit(int kind, const CMtEffectHostIdentity& /*host*/) override
    {
        if (kind == unsupportedKind)
            return nullptr;
        auto unit = std::make_unique<FakeUnit>();
        unit->descriptor.m_nKind = kind;
        return unit;
    }
    HRESULT AddUnit(std::unique_ptr<IMtEffectUnit> unit, int* index) override
    {
        units.push_back(std::move(unit));
        // The count already includes the new unit, so the first one gets index 0.
        if (index != nullptr)
            *index = GetUnitCount() - 1;
        return S_OK;
    }
    // Only counts the calls; pin status and order stay as they were.
    HRESULT ResetPins() override
    {
        ++resets;
        return S_OK;
    }
    FakeUnit& Add(int kind, const std::string& settingsText)
    {
        auto unit = std::make_unique<FakeUnit>();
        unit->descriptor.m_nKind = kind;
        unit->settings = settingsText;
        // Taken before the pointer moves into the vector. It stays valid when the vector grows,
        // since growth moves the pointers and not the units.
        FakeUnit& ref = *unit;
        units.push_back(std::move(unit));
        return ref;
    }

    // Reports success with nothing done, so a loop that waits for progress would not end on this
    // effect.
    HRESULT Process(CMtSampleData&, CMtSampleData&, uint32_t, uint32_t* done) override
    {
        if (done != nullptr)
            *done = 0;
        return S_OK;
    }
    HRESULT Clone(std::unique_ptr<CMtRealtimeEffect>&) override { return E_NOTIMPL; }
};

class FakeBusUnit final : public FakeUnitOf<IMtEffectUnit>, public CMtBusUnit {
public:
    explicit FakeBusUnit(int kind) { descriptor.m_nKind = kind; }
    HRESULT Process(const float* const*, float* const*, uint32_t) override { return S_OK; }
    HRESULT GetOutputChannelCount(int* channels) override
    {
        *channels = 2;
        return S_OK;
    }
};

class FakeEffectHost final : public IMtEffectHost {
public:
    // Starts empty, so every module is refused until a test enters its exact path.
    std::set<std::string> allowed;
    std::vector<std::string> asked;
    std::vector<std::string> refused;

    // The cast gives null for null and for an effect that is not a FakeChain.
    IMtEffectChain* ChainOf(CMtRealtimeEffect* effect) override { return dynamic_cast<FakeChain*>(effect); }
    IMtEffectUnit* UnitOf(CMtBusUnit* unit) override { return dynamic_cast<FakeBusUnit*>(unit); }
    std::unique_ptr<CMtRealtimeEffect> CreateChain(const CMtEffectHostIdentity&) override
    {
        return std::make_unique<FakeChain>();
    }
    // The bus units made by this host are of one class and differ in the kind set in their
    // descriptor.
    std::unique_ptr<CMtBusUnit> CreateSurroundUnit(const CMtEffectHostIdentity&) override
    {
        return std::make_unique<FakeBusUnit>(CEffectDescriptor::kKindMixdown);
    }
    // The bus files of these tests set their converters themselves.
    std::unique_ptr<CMtBusUnit> CreatePluginConverter(const CMtEffectHostIdentity&) override { return nullptr; }
    // "/common/..." stands for the common-files folder.
    std::string CollapsePathMacros(const std::string& path) override
    {
        // The prefix has 8 characters, so "/common/a/b.dll" becomes "$COMMONFILES$/a/b.dll"; other
        // paths pass unchanged.
        return path.rfind("/common/", 0) == 0 ? "$COMMONFILES$/" + path.substr(8) : path;
    }
    bool IsPluginModuleAllowed(const std::string& path) override
    {
        // Recorded before the decision, so the list holds refused modules too, in order and with
        // repeats.
        asked.push_back(path);
        return allowed.count(path) != 0;
    }
    void OnPluginRefused(int, const std::string& name) override { refused.push_back(name); }
    // Gives a copy and keeps the list, so a later call returns the same names again.
    std::vector<std::string> TakeRefusedPlugins() override { return refused; }
    std::unique_ptr<CMtBusUnit> CreateChainNode(CMtRealtimeEffect*) override { return nullptr; }
    // The kind asked for is ignored; the unit carries the send level kind in each case.
    std::unique_ptr<CMtBusUnit> CreateLevelUnit(int, const CMtEffectHostIdentity&) override
    {
        return std::make_unique<FakeBusUnit>(CEffectDescriptor::kKindSendLevel);
    }
    std::unique_ptr<CMtBusUnit> CreateBalanceUnit(const CMtEffectHostIdentity&) override
    {
        return std::make_unique<FakeBusUnit>(CEffectDescriptor::kKindStereoBalance);
    }
};
