#pragma once
// What the song XML needs of the real-time effect chains: units with pins, bypass,
// speaker arrangements and settings files; chains made of units; the bus' converter
// units; chain presets. The effect chain library implements these; the XML code never
// sees a plug-in directly.
//
// Usage: the program gives the song reader and writer one IMtEffectHost
// (SetEffectHost). The host maps the model's effects to chains (ChainOf) and the bus'
// units to effect units (UnitOf), makes new chains and surround converters, and decides
// which plug-in modules a document may name (IsPluginModuleAllowed: only modules of the
// user's own plug-in scan or below the configured plug-in folders). A refused module is
// reported through OnPluginRefused, so the user can be told, and its effect is read as
// one that cannot be loaded.
//
// Pins: side 1 is the input side, 0 the output side; six pins per side. Status 0, 1 or
// 2; order -1 (none) or a pin number. UI thread; no operation throws.

#include <memory>
#include <string>

#include "platform/Result.h"
#include "platform/com/Guid.h"

class CMtBusUnit;
class CMtRealtimeEffect;

// The plug-in host identity every chain, descriptor and unit is made with.
struct CMtEffectHostIdentity {
    static constexpr size_t kMaxText = 518;
    std::string vendor;
    std::string name;
    int version = 0;
};

// What a unit's effect is made from.
struct CMtEffectDescriptor {
    static constexpr int kKindDx = 0;
    static constexpr int kKindVst = 1;
    static constexpr int kKindSendLevel = 100;
    static constexpr int kKindStereoBalance = 101;
    static constexpr int kKindMixdown = 103;
    static constexpr size_t kMaxText = 255;

    int kind = -1;
    platform::GUID classId = platform::GUID_NULL;
    std::string dxName;  // DirectX display name
    std::string vstPath; // VST module path as the document names it (folder macros kept)
    int sampleRate = 0;
    CMtEffectHostIdentity host;
};

class IMtEffectUnit {
public:
    static constexpr int kPins = 6;
    static constexpr int kInput = 1;
    static constexpr int kOutput = 0;

    virtual ~IMtEffectUnit() = default;

    // The descriptor the unit's effect was made from (kind -1 when none).
    [[nodiscard]] virtual CMtEffectDescriptor GetDescriptor() const = 0;
    [[nodiscard]] virtual bool GetBypass() const = 0;
    virtual void SetBypass(bool bypass) = 0;
    [[nodiscard]] virtual HRESULT GetPinChannel(int side, int pin, int* status) const = 0;
    [[nodiscard]] virtual HRESULT GetPinMapInput(int side, int pin, int* order) const = 0;
    [[nodiscard]] virtual HRESULT SetPinChannel(int side, int pin, int status) = 0;
    // E_FAIL when the pin or the order is not below the pin count.
    [[nodiscard]] virtual HRESULT SetPinMapInput(int side, int pin, int order) = 0;
    [[nodiscard]] virtual HRESULT GetSpeakerArrangement(int* input, int* output) const = 0;
    [[nodiscard]] virtual HRESULT SetSpeakerArrangement(int input, int output) = 0;
    // Takes the descriptor and creates the effect from it.
    [[nodiscard]] virtual HRESULT CreateEffect(const CMtEffectDescriptor& descriptor) = 0;
    // Creates the effect again from the descriptor taken last (back to its defaults).
    [[nodiscard]] virtual HRESULT RecreateEffect() = 0;
    [[nodiscard]] virtual HRESULT SaveSettings(const std::string& path) = 0;
    [[nodiscard]] virtual HRESULT LoadSettings(const std::string& path) = 0;
};

// A chain is itself a unit: its own pins, bypass flag.
class IMtEffectChain : public IMtEffectUnit {
public:
    [[nodiscard]] virtual int GetUnitCount() const = 0;
    [[nodiscard]] virtual IMtEffectUnit* GetUnit(int index) const = 0;
    virtual void DeleteAllUnits() = 0;
    // A new unit of the kind (2 to 5 built-in, others a plug-in set up later), not yet in
    // the chain; null when none can be made.
    [[nodiscard]] virtual std::unique_ptr<IMtEffectUnit> CreateUnit(int kind, const CMtEffectHostIdentity& host) = 0;
    [[nodiscard]] virtual HRESULT AppendUnit(std::unique_ptr<IMtEffectUnit> unit) = 0;
    virtual void ResetPins() = 0;
};

// A preset of the chain preset list.
struct CMtEffectPresetRecord {
    static constexpr size_t kMaxText = 259;
    std::string name;
    std::string path;   // its "Preset.chn"
    std::string folder; // the folder holding it
    int builtIn = 0;
};

class IMtEffectPresetList {
public:
    virtual ~IMtEffectPresetList() = default;
    [[nodiscard]] virtual std::string GetFolder() const = 0;
    [[nodiscard]] virtual int GetCount() const = 0;
    [[nodiscard]] virtual CMtEffectPresetRecord* GetItem(int index) = 0;
    virtual void Add(std::unique_ptr<CMtEffectPresetRecord> record) = 0;
    virtual void Sort() = 0;
};

class IMtEffectHost {
public:
    virtual ~IMtEffectHost() = default;

    // The chain behind a node's real-time effect or a bus master chain; null when the
    // effect is not a chain.
    [[nodiscard]] virtual IMtEffectChain* ChainOf(CMtRealtimeEffect* effect) = 0;
    // The effect unit behind a bus unit (converter, send level, balance); null when none.
    [[nodiscard]] virtual IMtEffectUnit* UnitOf(CMtBusUnit* unit) = 0;
    // An empty chain; ChainOf answers it.
    [[nodiscard]] virtual std::unique_ptr<CMtRealtimeEffect> CreateChain(const CMtEffectHostIdentity& host) = 0;
    // A new surround converter (descriptor kind 103); UnitOf answers it.
    [[nodiscard]] virtual std::unique_ptr<CMtBusUnit> CreateSurroundUnit(const CMtEffectHostIdentity& host) = 0;
    // Replaces a leading common-files or program-files folder by its macro.
    [[nodiscard]] virtual std::string CollapsePathMacros(const std::string& path) = 0;
    // Whether a plug-in module that a document names may be loaded.
    [[nodiscard]] virtual bool IsPluginModuleAllowed(const std::string& path) = 0;
    // Tells the user that a document's plug-in module was not loaded.
    virtual void OnPluginRefused(const std::string& path) = 0;
};
