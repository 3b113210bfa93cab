#pragma once
// Hosts one VST 2 module: loads it, answers its host requests, keeps time
// information and the MIDI buffers, calls into it under the fault guard and drives
// its editor window and idle timer. All modules reach the program through one static
// callback, which finds the host in a process-wide table.
//
// Threads: open, editor and idle calls on the UI thread; process and events on the
// processing thread. The caller's instance lock serialises them. The host table is
// guarded by its own short lock, held only while it is searched or changed.

#include "fxhost/FxHost.h"
#include "fxhost/base/BwDllControl.h"
#include "fxhost/base/BwString.h"
#include "fxhost/vst/BwWindowProvider.h"
#include "platform/vst/VstHostTypes.h"

#include <array>
#include <memory>
#include <vector>

namespace fxhost {

class BW_INTERFACE_vsthost2 {
public:
    virtual void ResizeEditor(int32_t width, int32_t height) = 0;

protected:
    ~BW_INTERFACE_vsthost2() = default;
};

// Result of CallProcess.
enum BwProcessResult : int32_t { kProcessOk = 0, kProcessEventsFaulted = 1, kProcessFaulted = 2 };

class BW_BS_VSTHOST_vsthost2 {
public:
    static constexpr int kMaxEvents = 1024;

    BW_BS_VSTHOST_vsthost2();
    virtual ~BW_BS_VSTHOST_vsthost2();
    BW_BS_VSTHOST_vsthost2(const BW_BS_VSTHOST_vsthost2&) = delete;
    BW_BS_VSTHOST_vsthost2& operator=(const BW_BS_VSTHOST_vsthost2&) = delete;

    // Loads a module for processing; false when it does not load, has no entry point,
    // is not a VST 2 module or faults while opening.
    [[nodiscard]] bool Open(BW_INTERFACE_vsthost2* hostInterface, void* moduleInstance, std::u16string_view path,
                            int32_t sampleRate, int32_t blockLength, std::u16string_view hostProduct,
                            std::u16string_view hostVendor, int32_t hostVersion, int32_t uniqueId);
    // The scan's probe: opens, reads the identity, closes and frees the module.
    [[nodiscard]] bool LoadVstModule(std::u16string_view path, int32_t blockLength, std::u16string_view hostProduct,
                                     std::u16string_view hostVendor, int32_t hostVersion, bool& fault,
                                     BW_INTERFACE_vsthost2* hostInterface);
    void Unload();

    void SetMains(bool on);
    void SetBlockSize(int32_t frames);
    void SetSampleRate(int32_t rate);
    [[nodiscard]] int32_t GetProgram();
    void SetProgram(int32_t program);
    void SetTimeInfo(double samplePos, double nanos, double ppq, double tempo);

    void QueueMidiEvent(int32_t delta, uint8_t status, uint8_t d1, uint8_t d2);
    [[nodiscard]] bool SendPendingEvents();
    [[nodiscard]] int32_t CallProcess(float** inputs, float** outputs, int32_t frames);
    // The events the plug-in sent since the last call, held until the next call; the
    // host's list is emptied. The two lists trade places, so nothing is allocated.
    [[nodiscard]] const std::vector<BW_EVENT>& TakePluginEvents() noexcept;
    [[nodiscard]] int32_t PendingCount() const noexcept { return m_pendingCount; }

    [[nodiscard]] int32_t ParameterCount() const noexcept { return m_effect ? m_effect->numParams : 0; }
    [[nodiscard]] double GetParameter(int32_t index);
    void SetParameter(int32_t index, double value);
    void GetParameterName(BW_WSTRING& out, int32_t index) { ParamText(effGetParamName, out, index); }
    void GetParameterDisplay(BW_WSTRING& out, int32_t index) { ParamText(effGetParamDisplay, out, index); }
    void GetParameterLabel(BW_WSTRING& out, int32_t index) { ParamText(effGetParamLabel, out, index); }

    [[nodiscard]] bool SetSpeakerArrangement(void* input, void* output);
    [[nodiscard]] bool GetSpeakerArrangement(void** input, void** output);

    // Chunk data: the plug-in's bytes (copied) or false when it gave none or faulted.
    [[nodiscard]] bool GetChunk(std::vector<uint8_t>& out);
    [[nodiscard]] bool SetChunk(std::vector<uint8_t>& data);
    // The plug-in's data of a state record: a chunk plug-in's bytes behind their size,
    // else the parameter count and the values as floats. False when the plug-in gave
    // no chunk or a write or read failed (a load sets what it read before that).
    [[nodiscard]] bool SaveData(BW_WRITESTREAM& out);
    [[nodiscard]] bool LoadData(BW_READSTREAM& in);

    [[nodiscard]] bool HasEditor() const noexcept;
    [[nodiscard]] bool OpenEditorWindow(void* parent);
    void EditorWindowSize(int32_t* width, int32_t* height) const;
    void MoveEditorWindow(int32_t x, int32_t y, int32_t width, int32_t height);
    void CloseEditorWindow();
    // Called by the editor window with its own native handle.
    [[nodiscard]] bool EditorOpen(void* window);
    void EditorClose();
    [[nodiscard]] bool GetEditorRect(BW_RECT& rect);
    [[nodiscard]] bool IsEditorOpen() const noexcept { return m_editorOpen; }

    static void OnIdle(void* host);
    static VstIntPtr HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                  float opt);

    [[nodiscard]] AEffect* Effect() const noexcept { return m_effect; }
    [[nodiscard]] const BW_WSTRING& PluginProduct() const noexcept { return m_pluginProduct; }
    [[nodiscard]] const BW_WSTRING& PluginVendor() const noexcept { return m_pluginVendor; }
    [[nodiscard]] int32_t PluginVersion() const noexcept { return m_pluginVersion; }
    [[nodiscard]] bool IsSynth() const noexcept { return m_synth; }
    [[nodiscard]] int32_t CurrentId() const noexcept { return m_currentId; }
    [[nodiscard]] const BW_WSTRING& ModulePath() const noexcept { return m_dll.GetModuleName(); }
    [[nodiscard]] const VstTimeInfo& TimeInfo() const noexcept { return m_time; }
    [[nodiscard]] bool HasIdleTimer() const noexcept { return m_idleTimer != nullptr; }
    // Number of hosts in the process-wide table (for checks).
    [[nodiscard]] static int TableSize();

    // Guarded dispatcher call; false when the plug-in faulted (or none is loaded).
    bool Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt,
                  VstIntPtr* result = nullptr);

protected:
    virtual VstIntPtr OnOpenWindow() { return 0; }
    virtual VstIntPtr OnCloseWindow() { return 0; }
    virtual VstIntPtr OnGetDirectory() { return 0; }
    virtual VstIntPtr OnUpdateDisplay() { return 0; }

private:
    [[nodiscard]] bool LoadEntry(std::u16string_view path, bool& fault);
    VstIntPtr Answer(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);
    void ReadIdentity();
    void Register();
    void Unregister();
    void CollectEvents(const VstEvents* events);
    void ParamText(VstInt32 opcode, BW_WSTRING& out, int32_t index);

    // The loaded module and its entry point (null until resolved).
    struct BW_BS_VSTDLL_vsthost2 : BW_BS_DLL_dllcontrol1 {
        AEffect* (*main)(audioMasterCallback) = nullptr;
    };
    BW_BS_VSTDLL_vsthost2 m_dll;
    void* m_moduleInstance = nullptr;
    AEffect* m_effect = nullptr;
    int m_slot = -1;
    BW_INTERFACE_vsthost2* m_hostInterface = nullptr;
    std::unique_ptr<BwEditorWindow> m_editor;
    int32_t m_currentId = 0;
    BW_WSTRING m_hostVendor, m_hostProduct;
    int32_t m_hostVersion = 1;
    BW_WSTRING m_pluginProduct, m_pluginVendor;
    int32_t m_pluginVersion = 0;
    bool m_synth = false;
    int32_t m_blockLength = 0;
    bool m_needsIdle = false;
    bool m_resumed = false;
    VstTimeInfo m_time{};
    struct EventBlock {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[kMaxEvents];
    } m_eventBlock{};
    std::array<VstMidiEvent, kMaxEvents> m_pending{};
    int32_t m_pendingCount = 0;
    std::vector<BW_EVENT> m_pluginEvents;
    std::vector<BW_EVENT> m_takenEvents; // what the last TakePluginEvents gave
    std::unique_ptr<BwIdleTimer> m_idleTimer;
    bool m_editorOpen = false;
};

} // namespace fxhost
