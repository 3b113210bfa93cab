#pragma once
// The real-time effect chain of a song, edit track, segment or bus channel: an ordered
// list of units through which up to six channels run block by block. The chain's own
// pins are its terminal (node 128): its output pins are the chain's input channels,
// its input pins the chain's output channels. The links between the nodes are derived
// from the pins' statuses and orders (ResetPins), so every channel runs from the
// terminal through each unit that carries it and back, skipping the others.
//
// Buffers: two ping-pong sets between neighbouring units, a set for links that skip
// units, a silence and a discard buffer; allocated for 4096 frames and grown only by a
// longer block, so processing allocates nothing once warm.
//
// Threads: the chain has no lock. Its owner serialises every call (for the song's bus:
// the bus lock); units guard their own effects.

#include "effects/chain/CEffectUnit.h"
#include "model/nodes/CMtEffect.h"

#include <array>
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IPluginModuleGate;

class CEffectChain final : public CEffectNode, public IMtEffectChain, public CMtRealtimeEffect {
public:
    static constexpr int kMaxUnits = 127;
    static constexpr int kInitialFrames = 4096;

    // Makes a unit of a kind (tests replace the maker).
    using UnitFactory = std::function<std::unique_ptr<CEffectUnit>(int kind, const CMtEffectHostIdentity& host)>;

    CEffectChain(const std::string& vendorName, const std::string& hostName, int hostVersion);
    ~CEffectChain() override;

    // The gate the plug-in units this chain makes open their modules through.
    void SetModuleGate(std::shared_ptr<const IPluginModuleGate> gate) { m_gate = std::move(gate); }
    [[nodiscard]] const std::shared_ptr<const IPluginModuleGate>& GetModuleGate() const noexcept { return m_gate; }
    void SetUnitFactory(UnitFactory factory) { m_factory = std::move(factory); }
    // Kinds 2-5 the built-in units, any other a plug-in unit of that kind; null when
    // none can be made.
    [[nodiscard]] std::unique_ptr<CEffectUnit> CreateEffectUnit(int kind);

    // Makes this chain a copy of source: the new units are made aside and take the
    // old ones' place only when every copy succeeded; otherwise the chain stays as it
    // was and the first failure is answered.
    HRESULT CopyFrom(const CEffectChain* source);
    // Rebuilds units and terminal pins from the memento (the chain's bypass stays);
    // E_FAIL for an incomplete memento, E_INVALIDARG for another kind; on any failure
    // the chain stays as it was.
    HRESULT RestoreMemento(const CMtMementoRealtimeEffect& memento);

    // Takes the unit; E_INVALIDARG for null, E_FAIL when the chain holds 127 units.
    template <class Unit>
        requires std::derived_from<Unit, CEffectUnit>
    HRESULT AddUnit(std::unique_ptr<Unit> unit, int* index)
    {
        return AddOwnUnit(std::unique_ptr<CEffectUnit>(std::move(unit)), index);
    }
    HRESULT RemoveUnit(int index);
    HRESULT GetUnitCount(int* count) const;
    HRESULT SwapUnits(int a, int b);
    HRESULT GetUnit(int index, CEffectUnit** unit) const;
    // Moves the unit at from so that it stands at to (to = count: the end).
    HRESULT MoveUnit(int to, int from, int ignored);

    // One block: six channel pointers per side (null where missing); at most six
    // channels per side. E_FAIL when a unit fails; later units do not run.
    HRESULT ProcessBlock(float** in, float** out, int frames, int reserved, int* done, int inChannels,
                         int outChannels);

    // Per-node pin access: node 0 .. count-1 a unit, 128 the terminal; E_FAIL otherwise.
    HRESULT GetPinOrderOf(int node, bool isInput, int position, int* order) const;
    HRESULT GetOutputLinkOf(int node, int order, int* link) const;
    HRESULT GetInputLinkOf(int node, int order, int* link) const;
    HRESULT GetPinStatusOf(int node, bool isInput, int order, int* status) const;
    HRESULT GetPinNameOf(int node, bool isInput, int order, std::string* name) const;
    HRESULT SwapPinOrdersOf(int node, bool isInput, int orderA, int orderB);
    // Status 2 (absent) is refused with E_FAIL.
    HRESULT SetPinStatusOf(int node, bool isInput, int order, int status);

    [[nodiscard]] int NextNode(int node) const noexcept;
    [[nodiscard]] int PrevNode(int node) const noexcept;

    // Links (the chain's owner calls ResetPins after every change of units or pins).
    HRESULT Connect(int from, int channel, int to);
    HRESULT ResetPinsOfChannel(int channel);
    HRESULT DisconnectChannel(int channel);
    HRESULT ConnectNeighbours(int channel);
    HRESULT ConnectAcross(int channel);
    // Pin orders back to positions, switched-off pins on, speaker-named unit pins on
    // their standard channel; makes no links.
    HRESULT AutoConnect();

    HRESULT ResetUnits(double seconds);
    HRESULT ActivateUnits();

    [[nodiscard]] const std::string& GetVendorName() const noexcept { return m_vendor; }
    [[nodiscard]] const std::string& GetHostName() const noexcept { return m_hostName; }
    [[nodiscard]] int GetHostVersion() const noexcept { return m_hostVersion; }
    // Frames each buffer holds.
    [[nodiscard]] int GetBufferCapacity() const noexcept { return m_capacity; }

    // IMtEffectChain
    [[nodiscard]] int GetUnitCount() const override { return static_cast<int>(m_units.size()); }
    [[nodiscard]] IMtEffectUnit* GetUnit(int index) const override;
    HRESULT DeleteAllUnits() override;
    // CreateEffectUnit with the chain's own identity (host is not used).
    [[nodiscard]] std::unique_ptr<IMtEffectUnit> CreateUnit(int kind, const CMtEffectHostIdentity& host) override;
    [[nodiscard]] HRESULT AddUnit(std::unique_ptr<IMtEffectUnit> unit, int* index) override;
    HRESULT ResetPins() override;

    // IMtEffectUnit: the chain has bypass and pins, no descriptor and no state.
    [[nodiscard]] const CEffectDescriptor* GetDescriptor() const override { return nullptr; }
    [[nodiscard]] int GetBypass() const override { return m_bypass; }
    HRESULT SetBypass(int bypass) override
    {
        m_bypass = bypass;
        return S_OK;
    }
    [[nodiscard]] HRESULT SetDescriptor(const CEffectDescriptor*) override { return E_NOTIMPL; }
    [[nodiscard]] HRESULT OpenFromDescriptor(const CEffectDescriptor*) override { return E_NOTIMPL; }
    [[nodiscard]] HRESULT SaveStateFile(const std::string&) override { return E_NOTIMPL; }
    [[nodiscard]] HRESULT LoadStateFile(const std::string&) override { return E_NOTIMPL; }

    // CMtRealtimeEffect
    HRESULT Process(CMtSampleData& in, CMtSampleData& out, uint32_t frames, uint32_t* done) override;
    // A new chain of the same identity filled by CopyFrom; a failed copy is answered
    // and no chain is given.
    [[nodiscard]] HRESULT Clone(std::unique_ptr<CMtRealtimeEffect>& copy) override;
    // A memento that captured the chain (marked incomplete when the capture failed).
    [[nodiscard]] std::unique_ptr<CMtMementoRealtimeEffect> CreateMemento() override;
    [[nodiscard]] HRESULT SetMemento(const CMtMementoRealtimeEffect& memento) override { return RestoreMemento(memento); }

private:
    HRESULT AddOwnUnit(std::unique_ptr<CEffectUnit> unit, int* index);
    // Runs the operation on every unit in order; E_FAIL at the first that fails, else
    // the last one's answer.
    HRESULT ForEachUnit(const std::function<HRESULT(CEffectUnit&)>& operation);

    static constexpr int kSetSize = kPins;
    // Sets A, B and C, the silence and the discard buffer, and one spare set.
    static constexpr int kBufferCount = 4 * kSetSize + 2;

    [[nodiscard]] const CEffectNode* Node(int node) const noexcept;
    [[nodiscard]] CEffectNode* Node(int node) noexcept;
    [[nodiscard]] bool PinOn(int node, bool isInput, int channel) const;
    void BindPinBuffers(int unit, bool isInput, float** sourceOrTarget, float** pointers, float** chainSide,
                        int count);
    void GrowBuffers(int frames);
    // Points every output that is also the unit's input at another pin at a spare
    // buffer and notes where it belongs; returns how many it moved.
    int SeparateOutputs(float* const* inputs, float** outputs, std::array<float*, kPins>& destinations);

    std::vector<std::unique_ptr<CEffectUnit>> m_units;
    int m_bypass = 0;
    std::vector<float> m_storage;
    std::array<float*, kSetSize> m_setA{};
    std::array<float*, kSetSize> m_setB{};
    std::array<float*, kSetSize> m_setC{};
    float* m_silence = nullptr;
    float* m_discard = nullptr;
    std::array<float*, kSetSize> m_spare{}; // a unit's outputs that would overwrite its inputs
    int m_capacity = 0;
    std::string m_vendor;
    std::string m_hostName;
    int m_hostVersion = 0;
    std::shared_ptr<const IPluginModuleGate> m_gate;
    UnitFactory m_factory;
};
