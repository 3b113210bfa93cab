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
// UI thread; no operation throws.

#include <memory>
#include <string>
#include <vector>

#include "model/formats/CEffectDescriptor.h"
#include "platform/Result.h"

class CMtBusUnit;
class CMtRealtimeEffect;

// A node of an effect chain: six input and six output pins, each with a status (0 off,
// 1 on, 2 absent) and an order (the chain channel 0-5 it carries, -1 none), and the
// speaker-arrangement types of both sides (-3 when not set).
class IMtEffectNode {
public:
    static constexpr int kPins = 6;
    static constexpr bool kInput = true;
    static constexpr bool kOutput = false;

    virtual ~IMtEffectNode() = default;

    // E_FAIL for a position outside 0-5.
    [[nodiscard]] virtual HRESULT GetPinStatus(bool isInput, int position, int* status) const = 0;
    [[nodiscard]] virtual HRESULT GetPinOrderAt(bool isInput, int position, int* order) const = 0;
    [[nodiscard]] virtual HRESULT SetPinStatus(bool isInput, int position, int status) = 0;
    // E_FAIL when the position or the order is not below the pin count (-1 is accepted).
    [[nodiscard]] virtual HRESULT SetPinOrder(bool isInput, int position, int order) = 0;
    [[nodiscard]] virtual int GetInputArrangementType() const = 0;
    [[nodiscard]] virtual int GetOutputArrangementType() const = 0;
    // Hands both arrangements to the effect and names the pins after their speakers;
    // apply also lays the pins out anew for the arrangements.
    virtual HRESULT SetSpeakerArrangementTypes(int inType, int outType, bool apply) = 0;
};

class IMtEffectUnit : public virtual IMtEffectNode {
public:
    // The descriptor the unit's effect was made from; null for a unit without one.
    [[nodiscard]] virtual const CEffectDescriptor* GetDescriptor() const = 0;
    [[nodiscard]] virtual int GetBypass() const = 0;
    virtual HRESULT SetBypass(int bypass) = 0;
    // Copies the descriptor into the unit's own.
    [[nodiscard]] virtual HRESULT SetDescriptor(const CEffectDescriptor* descriptor) = 0;
    // Creates the effect the descriptor names (the unit's own descriptor: anew, back to
    // its defaults).
    [[nodiscard]] virtual HRESULT OpenFromDescriptor(const CEffectDescriptor* descriptor) = 0;
    [[nodiscard]] virtual HRESULT SaveStateFile(const std::string& path) = 0;
    [[nodiscard]] virtual HRESULT LoadStateFile(const std::string& path) = 0;
};

// A chain is itself a unit: its own pins (the chain's terminal), bypass flag.
class IMtEffectChain : public IMtEffectUnit {
public:
    [[nodiscard]] virtual int GetUnitCount() const = 0;
    [[nodiscard]] virtual IMtEffectUnit* GetUnit(int index) const = 0;
    virtual HRESULT DeleteAllUnits() = 0;
    // A new unit of the kind, not yet in the chain; null when none can be made.
    [[nodiscard]] virtual std::unique_ptr<IMtEffectUnit> CreateUnit(int kind, const CMtEffectHostIdentity& host) = 0;
    // Appends a unit made by CreateUnit; *index (when given) receives its position.
    [[nodiscard]] virtual HRESULT AddUnit(std::unique_ptr<IMtEffectUnit> unit, int* index) = 0;
    // Derives every link from the pins' statuses and orders.
    virtual HRESULT ResetPins() = 0;
};

// A preset of the chain preset list.
struct TPresetRecord {
    static constexpr size_t kMaxText = 259;
    std::string name;
    std::string file; // its "Preset.chn" (an effect preset: its name file)
    std::string data; // the folder holding it (an effect preset: its data file)
    int builtIn = 0;
};

class IMtEffectPresetList {
public:
    virtual ~IMtEffectPresetList() = default;
    [[nodiscard]] virtual std::string GetFolder() const = 0;
    [[nodiscard]] virtual int GetCount() const = 0;
    [[nodiscard]] virtual TPresetRecord* GetItem(int index) = 0;
    virtual void Add(std::unique_ptr<TPresetRecord> record) = 0;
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
    // A bus channel's plug-in surround converter, closed until a plug-in is opened in it
    // (UnitOf answers it); null when the host has none.
    [[nodiscard]] virtual std::unique_ptr<CMtBusUnit> CreatePluginConverter(const CMtEffectHostIdentity& host) = 0;
    // The bus' other units: the output node that runs a master chain (not owned; null
    // when the effect is not a chain), a level unit of 2 or 6 channels (input node, send
    // level) and the stereo balance. UnitOf answers the level and balance units.
    [[nodiscard]] virtual std::unique_ptr<CMtBusUnit> CreateChainNode(CMtRealtimeEffect* chain) = 0;
    [[nodiscard]] virtual std::unique_ptr<CMtBusUnit> CreateLevelUnit(int channels,
                                                                      const CMtEffectHostIdentity& host) = 0;
    [[nodiscard]] virtual std::unique_ptr<CMtBusUnit> CreateBalanceUnit(const CMtEffectHostIdentity& host) = 0;
    // Replaces a leading common-files or program-files folder by its macro.
    [[nodiscard]] virtual std::string CollapsePathMacros(const std::string& path) = 0;
    // Whether a plug-in module that a document names may be loaded.
    [[nodiscard]] virtual bool IsPluginModuleAllowed(const std::string& path) = 0;
    // Notes that a document's plug-in (kind 1 VST: its module path; kind 0 DirectX: its
    // name) could not be made here; TakeRefusedPlugins hands the notes on for the user.
    virtual void OnPluginRefused(int kind, const std::string& name) = 0;
    // The plug-ins noted since the last call, each "name: reason", and forgets them.
    [[nodiscard]] virtual std::vector<std::string> TakeRefusedPlugins() = 0;
};
