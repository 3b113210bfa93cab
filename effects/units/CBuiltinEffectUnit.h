#pragma once
// Units that host the four built-in effects through the VST 2 protocol: the unit
// calls the effect's entry function with its own host callback (which answers
// audioMasterVersion with 7 and everything else with 0) and drives the returned record
// through its dispatcher, process and parameter calls. The state of the inflator, the
// restorer and the 5.1 equaliser is the effect's bank chunk behind its 32-bit length;
// the stereo equaliser's is its parameter list.
//
// Threads: every operation holds the unit's lock, processing on the play thread
// included. A new effect is made and started outside the lock and swapped in under
// it, so the play thread never waits for an effect's construction. Editors live on
// the UI thread, in a child window of the window provider (none installed: no
// editor), idled every 100 ms without the unit's lock.

#include "effects/chain/CEffectUnit.h"
#include "model/helpers/CCriticalSectionWrapper.h"

#include <memory>
#include <string>
#include <vector>

namespace fxhost {
class BwChildWindow;
class BwIdleTimer;
} // namespace fxhost

using BuiltinEntryFunction = AEffect* (*)(audioMasterCallback host);

// The host callback handed to every built-in effect.
VstIntPtr BuiltinHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt);
// The handle of the image set the built-in editors load their pictures from: the first
// Open of any built-in unit stores the handle it is given.
[[nodiscard]] void* GetBuiltinEffectsInstance() noexcept;

class CBuiltinEffectUnit : public CEffectUnit {
public:
    static constexpr int kEditorIdleMs = 100;

    CBuiltinEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion);
    ~CBuiltinEffectUnit() override;

    // Binds the entry function, the kind and the initial name; E_INVALIDARG without them.
    HRESULT Bind(BuiltinEntryFunction entry, int kind, const char* name);

    HRESULT GetSpeakerArrangement(VstSpeakerArrangement** in, VstSpeakerArrangement** out) override;
    // Arrangements of more than six channels per side are refused with E_INVALIDARG.
    HRESULT SetSpeakerArrangement(const VstSpeakerArrangement* in, const VstSpeakerArrangement* out,
                                  bool repin) override;

    int GetListIndex() override { return 0; }
    HRESULT SetName(const std::string& name) override;
    HRESULT CopyFrom(const CEffectUnit* from) override;
    [[nodiscard]] const CEffectDescriptor* GetDescriptor() const override { return m_pDescriptor.get(); }
    HRESULT OpenFromDescriptor(const CEffectDescriptor* descriptor) override;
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
    HRESULT GetEditorWindow(void**) override { return S_OK; }
    HRESULT SetSampleRate(double rate) override;
    HRESULT GetSampleRate(double*) override { return S_OK; }
    HRESULT GetChannelCounts(int* inputs, int* outputs) override;
    HRESULT GetName(std::string* name) override;
    HRESULT Process(float** in, float** out, int frames, int* done) override;
    HRESULT LoadStateFile(const std::string& path) override;
    HRESULT SaveStateFile(const std::string& path) override;
    [[nodiscard]] int GetBypass() const override;
    HRESULT SetBypass(int bypass) override;
    HRESULT SetDescriptor(const CEffectDescriptor* descriptor) override;
    int GetKind() override;
    HRESULT SetState(const void* data, int size) override;
    HRESULT GetState(std::vector<uint8_t>* data) override;
    HRESULT Reset(double seconds) override;
    HRESULT Activate() override { return S_OK; }

    // The frames by which the effect delays its output (its record's initial delay,
    // which the effect keeps current); E_FAIL with no effect.
    HRESULT GetInitialDelay(int* frames);
    // Whether an effect instance is open (for tests and views).
    [[nodiscard]] bool HasEffect() const;
    // Whether some thread holds the unit's lock; for checks and diagnostics only.
    [[nodiscard]] bool IsLocked() const noexcept { return m_lock.IsLocked(); }

protected:
    // The effect's bank chunk behind its 32-bit little-endian length; E_FAIL with no
    // effect, S_FALSE (and no bytes) when the effect gives no chunk.
    HRESULT GetChunkState(std::vector<uint8_t>& bytes);
    HRESULT SetChunkState(const uint8_t* data, size_t size);
    // How many parameter indexes a copy carries over, given the count the effect
    // announces: an effect may keep values behind the announced ones.
    [[nodiscard]] virtual int CopiedParameterCount(int announced) const { return announced; }

    // Runs the step under the lock: E_FAIL with no effect, E_UNEXPECTED when it throws.
    template <class Step>
    HRESULT WithEffect(Step&& step);

    mutable CCriticalSectionWrapper m_lock;

private:
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    void CloseEffect(); // under the lock
    void CloseEditorUnlocked();
    static void BuiltinEditorTimerProc(void* effect);

    std::string m_name;
    int m_bypass = 0;
    std::unique_ptr<CEffectDescriptor> m_pDescriptor; // never null
    AEffect* m_effect = nullptr;
    std::unique_ptr<fxhost::BwChildWindow> m_editorWindow;
    std::unique_ptr<fxhost::BwIdleTimer> m_editorTimer; // non-null while the editor is open
    BuiltinEntryFunction m_entry = nullptr;
};

// Kind 2; its state is its parameter list.
class CStereoEqEffectUnit final : public CBuiltinEffectUnit {
public:
    CStereoEqEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion);
    HRESULT LoadStateFile(const std::string& path) override;
    HRESULT SaveStateFile(const std::string& path) override;
    HRESULT SetState(const void* data, int size) override;
    HRESULT GetState(std::vector<uint8_t>* data) override;
};

class CInflatorEffectUnit final : public CBuiltinEffectUnit {
public:
    CInflatorEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion);
};

class CRestorerEffectUnit final : public CBuiltinEffectUnit {
public:
    CRestorerEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion);
};

// Kind 5; its set B sits behind the 35 parameters it announces, and a copy takes it too.
class CMultiChannelEqEffectUnit final : public CBuiltinEffectUnit {
public:
    CMultiChannelEqEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion);

protected:
    [[nodiscard]] int CopiedParameterCount(int announced) const override;
};

// The unit of a built-in kind (2 to 5), not yet opened; null for any other kind.
[[nodiscard]] std::unique_ptr<CEffectUnit> CreateBuiltinEffectUnit(int kind, const std::string& vendor,
                                                                   const std::string& hostName, int hostVersion);
