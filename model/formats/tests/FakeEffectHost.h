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

template <typename Base>
class FakeUnitOf : public Base {
public:
    CMtEffectDescriptor descriptor;
    bool bypass = false;
    std::array<std::array<int, IMtEffectUnit::kPins>, 2> status{};
    std::array<std::array<int, IMtEffectUnit::kPins>, 2> order{};
    int speakerIn = -3;
    int speakerOut = -3;
    std::string settings = "default";
    bool failSave = false; // SaveSettings answers E_FAIL and writes nothing

    CMtEffectDescriptor GetDescriptor() const override { return descriptor; }
    bool GetBypass() const override { return bypass; }
    void SetBypass(bool value) override { bypass = value; }
    HRESULT GetPinChannel(int side, int pin, int* value) const override
    {
        if (!Valid(side, pin))
            return E_FAIL;
        *value = status[Side(side)][static_cast<size_t>(pin)];
        return S_OK;
    }
    HRESULT GetPinMapInput(int side, int pin, int* value) const override
    {
        if (!Valid(side, pin))
            return E_FAIL;
        *value = order[Side(side)][static_cast<size_t>(pin)];
        return S_OK;
    }
    HRESULT SetPinChannel(int side, int pin, int value) override
    {
        if (!Valid(side, pin))
            return E_FAIL;
        status[Side(side)][static_cast<size_t>(pin)] = value;
        return S_OK;
    }
    HRESULT SetPinMapInput(int side, int pin, int value) override
    {
        if (!Valid(side, pin) || value >= IMtEffectUnit::kPins)
            return E_FAIL;
        order[Side(side)][static_cast<size_t>(pin)] = value;
        return S_OK;
    }
    HRESULT GetSpeakerArrangement(int* input, int* output) const override
    {
        *input = speakerIn;
        *output = speakerOut;
        return S_OK;
    }
    HRESULT SetSpeakerArrangement(int input, int output) override
    {
        speakerIn = input;
        speakerOut = output;
        return S_OK;
    }
    // A plug-in whose path holds "broken" cannot be made.
    HRESULT CreateEffect(const CMtEffectDescriptor& d) override
    {
        if (d.vstPath.find("broken") != std::string::npos)
            return E_FAIL;
        descriptor = d;
        settings = "default";
        return S_OK;
    }
    HRESULT RecreateEffect() override
    {
        settings = "default";
        return S_OK;
    }
    HRESULT SaveSettings(const std::string& path) override
    {
        if (failSave)
            return E_FAIL;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << settings;
        return out ? S_OK : E_FAIL;
    }
    HRESULT LoadSettings(const std::string& path) override
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return E_FAIL;
        settings.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return S_OK;
    }

private:
    static bool Valid(int side, int pin) { return (side == 0 || side == 1) && pin >= 0 && pin < IMtEffectUnit::kPins; }
    static size_t Side(int side) { return static_cast<size_t>(side); }
};

using FakeUnit = FakeUnitOf<IMtEffectUnit>;

class FakeChain final : public FakeUnitOf<IMtEffectChain>, public CMtRealtimeEffect {
public:
    std::vector<std::unique_ptr<IMtEffectUnit>> units;
    int resets = 0;

    int GetUnitCount() const override { return static_cast<int>(units.size()); }
    IMtEffectUnit* GetUnit(int index) const override
    {
        return index >= 0 && index < GetUnitCount() ? units[static_cast<size_t>(index)].get() : nullptr;
    }
    void DeleteAllUnits() override { units.clear(); }
    std::unique_ptr<IMtEffectUnit> CreateUnit(int kind, const CMtEffectHostIdentity& /*host*/) override
    {
        auto unit = std::make_unique<FakeUnit>();
        unit->descriptor.kind = kind;
        return unit;
    }
    HRESULT AppendUnit(std::unique_ptr<IMtEffectUnit> unit) override
    {
        units.push_back(std::move(unit));
        return S_OK;
    }
    void ResetPins() override { ++resets; }
    FakeUnit& Add(int kind, const std::string& settingsText)
    {
        auto unit = std::make_unique<FakeUnit>();
        unit->descriptor.kind = kind;
        unit->settings = settingsText;
        FakeUnit& ref = *unit;
        units.push_back(std::move(unit));
        return ref;
    }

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
    explicit FakeBusUnit(int kind) { descriptor.kind = kind; }
    HRESULT Process(const float* const*, float* const*, uint32_t) override { return S_OK; }
    HRESULT GetOutputChannelCount(int* channels) override
    {
        *channels = 2;
        return S_OK;
    }
};

class FakeEffectHost final : public IMtEffectHost {
public:
    std::set<std::string> allowed;
    std::vector<std::string> asked;
    std::vector<std::string> refused;

    IMtEffectChain* ChainOf(CMtRealtimeEffect* effect) override { return dynamic_cast<FakeChain*>(effect); }
    IMtEffectUnit* UnitOf(CMtBusUnit* unit) override { return dynamic_cast<FakeBusUnit*>(unit); }
    std::unique_ptr<CMtRealtimeEffect> CreateChain(const CMtEffectHostIdentity&) override
    {
        return std::make_unique<FakeChain>();
    }
    std::unique_ptr<CMtBusUnit> CreateSurroundUnit(const CMtEffectHostIdentity&) override
    {
        return std::make_unique<FakeBusUnit>(CMtEffectDescriptor::kKindMixdown);
    }
    // "/common/..." stands for the common-files folder.
    std::string CollapsePathMacros(const std::string& path) override
    {
        return path.rfind("/common/", 0) == 0 ? "$COMMONFILES$/" + path.substr(8) : path;
    }
    bool IsPluginModuleAllowed(const std::string& path) override
    {
        asked.push_back(path);
        return allowed.count(path) != 0;
    }
    void OnPluginRefused(const std::string& path) override { refused.push_back(path); }
};
