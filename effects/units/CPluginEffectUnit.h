#pragma once
// The chain element that hosts one plug-in through the host library's instance
// interface: VST 2 effects (descriptor kind 1, a module path) and the DirectX entries
// of old projects (kind 0, class identifier and name), which this system cannot make:
// such a unit stays closed. It is also the bus channels' surround converter.
//
// Opening from a descriptor (projects, presets, copies, mementos) loads only modules
// the gate allows (the user's own scan, the plug-in folders, the program folder);
// without a gate of its own the unit asks the program's installed gate. Opening from
// the effect list takes the list's own entry.
//
// A unit whose plug-in cannot be made here (a refused or missing module, a DirectX
// effect) stays closed and unavailable: it keeps its descriptor, pins, bypass flag and
// the settings bytes it was given (state or settings file) exactly as they came, hands
// them on to copies and mementos and writes them back unchanged, so a project saved
// without the plug-in loses nothing of it.
//
// Processing: blocks are cut into chunks of at most 4096 frames, each run under the
// instance's lock; at most six channels per side; output channels the instance leaves
// short or null are zeroed. A closed or bypassed unit passes its input on. Nothing is
// allocated while processing.
//
// Threads: Process and Reset on the engine's thread; everything else on the UI thread,
// serialised with processing by the chain's owner (the bus lock) and the instance lock.

#include "effects/chain/CEffectUnit.h"
#include "fxhost/FxHost.h"
#include "model/nodes/CMtBus.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IPathMacroFolders;
class IPluginModuleGate;

class CPluginEffectUnit final : public CEffectUnit, public CMtBusUnit {
public:
    static constexpr int kChunkFrames = 4096;
    static constexpr int kTextChars = 256;

    using InstanceFactory = std::function<fxhost::BW_EFFECT_effectlib1*(int type, void* record,
                                                                        const fxhost::BW_AUDIOFORMAT* format)>;

    CPluginEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion);
    ~CPluginEffectUnit() override;

    void SetModuleGate(std::shared_ptr<const IPluginModuleGate> gate) { m_gate = std::move(gate); }
    [[nodiscard]] const std::shared_ptr<const IPluginModuleGate>& GetModuleGate() const noexcept { return m_gate; }
    // Where instances come from (default: the host library's factory).
    void SetInstanceFactory(InstanceFactory factory) { m_factory = std::move(factory); }
    // The folders the path macros stand for (null: the machine's; not owned).
    void SetPathMacroFolders(IPathMacroFolders* folders) noexcept { m_folders = folders; }
    [[nodiscard]] bool IsOpen() const noexcept { return m_pEffect != nullptr; }
    // A closed unit that names a plug-in: it passes its input on and keeps what it read.
    [[nodiscard]] bool IsUnavailable() const noexcept;
    [[nodiscard]] fxhost::BW_EFFECT_effectlib1* GetInstance() const noexcept { return m_pEffect; }

    HRESULT GetSpeakerArrangement(VstSpeakerArrangement** in, VstSpeakerArrangement** out) override;
    // S_FALSE when the instance refuses (nothing changes); E_INVALIDARG for more than
    // six channels per side.
    HRESULT SetSpeakerArrangement(const VstSpeakerArrangement* in, const VstSpeakerArrangement* out,
                                  bool repin) override;

    int GetListIndex() override { return m_nListIndex; }
    HRESULT SetName(const std::string& name) override;
    HRESULT CopyFrom(const CEffectUnit* from) override;
    HRESULT Open(CEffectListManager* list, int kind, int listIndex, void* instance, int blockSize,
                 double sampleRate) override;
    HRESULT GetEditorRect(TEffectRect* rect, int* hasEditor) override;
    HRESULT OpenEditor(void* parent, int left, int top, int right, int bottom) override;
    HRESULT CloseEditor() override;
    HRESULT GetParameterCount(int* count) override;
    HRESULT SetParameter(int index, float value) override;
    HRESULT GetParameter(int index, float* value, std::string* name, std::string* display,
                         std::string* label) override;
    HRESULT SetBlockSize(int frames) override;
    HRESULT GetEditorWindow(void** window) override;
    HRESULT SetSampleRate(double rate) override;
    HRESULT GetSampleRate(double* rate) override;
    HRESULT GetChannelCounts(int* inputs, int* outputs) override;
    HRESULT GetName(std::string* name) override;
    HRESULT Process(float** in, float** out, int frames, int* done) override;
    int GetKind() override { return m_pDescriptor->m_nKind; }
    HRESULT SetState(const void* data, int size) override;
    HRESULT GetState(std::vector<uint8_t>* data) override;
    HRESULT Reset(double seconds) override;
    HRESULT Activate() override;

    [[nodiscard]] const CEffectDescriptor* GetDescriptor() const override { return m_pDescriptor.get(); }
    [[nodiscard]] int GetBypass() const override { return m_bBypass.load(std::memory_order_relaxed); }
    HRESULT SetBypass(int bypass) override
    {
        m_bBypass.store(bypass, std::memory_order_relaxed);
        return S_OK;
    }
    HRESULT SetDescriptor(const CEffectDescriptor* descriptor) override;
    HRESULT OpenFromDescriptor(const CEffectDescriptor* descriptor) override;
    HRESULT SaveStateFile(const std::string& path) override;
    HRESULT LoadStateFile(const std::string& path) override;

    // CMtBusUnit: the six bus buffers; a closed unit passes all six on.
    using CEffectUnit::Process;
    HRESULT Process(const float* const* in, float* const* out, uint32_t frames) override;
    HRESULT GetOutputChannelCount(int* channels) override;

private:
    void Close() noexcept;
    // Gives an unavailable unit the pins its stored ones are read into and its name.
    void KeepPins();
    // Creates and starts the instance of the record; E_FAIL when none is made.
    HRESULT Create(int type, void* record, const CEffectDescriptor& format);
    HRESULT OpenVst(const std::string& path, const CEffectDescriptor& from);
    HRESULT OpenDx(const CEffectDescriptor& from);
    HRESULT SaveBytes(std::vector<uint8_t>& bytes);
    HRESULT LoadBytes(const void* data, size_t size);
    void PassThrough(float** in, float** out, int frames) const noexcept;

    int m_nListIndex = 0;
    fxhost::BW_EFFECT_effectlib1* m_pEffect = nullptr;
    std::string m_name;
    std::atomic<int> m_bBypass{0};
    std::unique_ptr<CEffectDescriptor> m_pDescriptor; // never null
    std::shared_ptr<const IPluginModuleGate> m_gate;
    InstanceFactory m_factory;
    IPathMacroFolders* m_folders = nullptr;
    std::vector<float> m_silence; // one chunk of zeros for Reset
    // The settings a closed unit was given, kept for writing back.
    std::vector<uint8_t> m_held;
    bool m_holding = false;
};
