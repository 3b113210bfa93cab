#pragma once
// The four units of the song's bus that carry no plug-in: a smoothed level for N
// channels (kind 100: input node and send level of each bus channel), the stereo
// balance (101), the node that runs a bus channel's master chain (102) and the fixed
// 5.1-to-stereo mixdown (103). Each is an effect unit of a chain and a unit of the
// bus' routes.
//
// Threads: Process runs on the song's play thread; the level and balance units guard
// their level, bypass and gains with their own lock, which UI-thread changes take too.
// Nothing allocates while processing.

#include "effects/chain/CEffectUnit.h"
#include "model/helpers/CCriticalSectionWrapper.h"
#include "model/nodes/CMtBus.h"

#include <array>
#include <memory>
#include <vector>

class CEffectChain;

// One-pole smoothing of one channel's gain.
struct TSmoothedGain {
    double current = 0.0;
    double timeConstant = 0.1;
    double target = 1.0;
    double sampleRate = 44100.0;
    double coefficient = 0.0;

    TSmoothedGain();
    // Current 0, target 1, the rate (44100 for 0) and its coefficient.
    void Restart(double rate);
    void SetRate(double rate);
    // One step towards the target; a gain below 2e-13 becomes exactly 0.
    double Step() noexcept
    {
        double v = coefficient * current + (1.0 - coefficient) * target;
        if (!(v >= 2e-13))
            v = 0.0;
        current = v;
        return v;
    }
};

// What the bus units share: no editor, no name, the bus unit interface over the
// chain unit's Process.
class CBusEffectUnit : public CEffectUnit, public CMtBusUnit {
public:
    int GetListIndex() override { return 0; }
    HRESULT SetName(const std::string&) override { return E_NOTIMPL; }
    HRESULT CopyFrom(const CEffectUnit*) override { return E_NOTIMPL; }
    HRESULT GetEditorRect(TEffectRect*, int* hasEditor) override;
    HRESULT OpenEditor(void*, int, int, int, int) override { return E_FAIL; }
    HRESULT CloseEditor() override { return E_FAIL; }
    HRESULT SetBlockSize(int) override { return S_OK; }
    HRESULT GetEditorWindow(void**) override { return S_OK; }
    HRESULT GetSampleRate(double*) override { return S_OK; }
    HRESULT GetName(std::string*) override { return E_NOTIMPL; }
    // Units without parameters or bypass (mixdown, chain node).
    HRESULT GetParameterCount(int* count) override;
    HRESULT SetParameter(int, float) override { return S_OK; }
    HRESULT GetParameter(int, float*, std::string*, std::string*, std::string*) override { return S_OK; }
    HRESULT SetSampleRate(double) override { return S_OK; }
    [[nodiscard]] int GetBypass() const override { return 0; }
    HRESULT SetBypass(int) override { return E_NOTIMPL; }
    HRESULT SetDescriptor(const CEffectDescriptor*) override { return S_OK; }
    HRESULT Reset(double) override { return S_OK; }
    HRESULT Activate() override { return S_OK; }

    using CEffectUnit::Process;
    // Runs the unit over the bus' six channel buffers.
    HRESULT Process(const float* const* in, float* const* out, uint32_t frames) override;
};

// Units whose state is their parameter list.
class CParameterListUnit : public CBusEffectUnit {
public:
    CParameterListUnit(int kind, const std::string& vendor, const std::string& hostName, int hostVersion);
    [[nodiscard]] const CEffectDescriptor* GetDescriptor() const override { return m_pDescriptor.get(); }
    int GetKind() override { return m_pDescriptor->m_nKind; }
    HRESULT LoadStateFile(const std::string& path) override;
    HRESULT SaveStateFile(const std::string& path) override;
    HRESULT SetState(const void* data, int size) override;
    HRESULT GetState(std::vector<uint8_t>* data) override;

protected:
    std::unique_ptr<CEffectDescriptor> m_pDescriptor; // never null
    mutable CCriticalSectionWrapper m_lock;
};

// One smoothed gain per channel driven by parameter 0 (level or balance): the value,
// the bypass flag and the gains, all under the unit's lock.
class CGainEffectUnit : public CParameterListUnit {
public:
    HRESULT OpenFromDescriptor(const CEffectDescriptor* descriptor) override;
    HRESULT Open(CEffectListManager*, int, int, void*, int, double sampleRate) override;
    HRESULT GetParameterCount(int* count) override;
    // Index 0: the value, clamped to 0..1 (NaN: the default); E_INVALIDARG for others.
    HRESULT SetParameter(int index, float value) override;
    HRESULT GetParameter(int index, float* value, std::string*, std::string*, std::string*) override;
    HRESULT SetBlockSize(int) override { return E_NOTIMPL; }
    HRESULT GetEditorWindow(void**) override { return E_NOTIMPL; }
    HRESULT SetSampleRate(double rate) override;
    HRESULT GetSampleRate(double*) override { return E_NOTIMPL; }
    HRESULT GetChannelCounts(int* inputs, int* outputs) override;
    [[nodiscard]] int GetBypass() const override;
    HRESULT SetBypass(int bypass) override;
    HRESULT SetDescriptor(const CEffectDescriptor*) override { return E_NOTIMPL; }
    HRESULT GetOutputChannelCount(int* channels) override;

protected:
    CGainEffectUnit(int kind, int channels, float defaultValue, const std::string& vendor,
                    const std::string& hostName, int hostVersion);
    // Under the lock: copies the channels when bypassed (true), else leaves them.
    bool CopyWhenBypassed(float** in, float** out, int frames) const noexcept;
    // The unit's own parameter 0 (its level or its balance).
    [[nodiscard]] virtual float& Value() noexcept = 0;

    int m_bBypass = 0;
    std::array<TSmoothedGain, kPins> m_pGains{};
    int m_nChannels;

private:
    float m_default;
};

class CLevelEffectUnit final : public CGainEffectUnit {
public:
    CLevelEffectUnit(int channels, const std::string& vendor, const std::string& hostName, int hostVersion);
    using CBusEffectUnit::Process;
    HRESULT Process(float** in, float** out, int frames, int* done) override;

private:
    float& Value() noexcept override { return m_fLevel; }

    float m_fLevel = 1.0f;
};

class CBalanceEffectUnit final : public CGainEffectUnit {
public:
    CBalanceEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion);
    HRESULT GetEditorRect(TEffectRect*, int*) override { return E_NOTIMPL; }
    HRESULT OpenEditor(void*, int, int, int, int) override { return E_NOTIMPL; }
    HRESULT CloseEditor() override { return E_NOTIMPL; }
    HRESULT Activate() override { return E_NOTIMPL; }
    using CBusEffectUnit::Process;
    HRESULT Process(float** in, float** out, int frames, int* done) override;

private:
    float& Value() noexcept override { return m_fBalance; }

    float m_fBalance = 0.5f; // centre
};

class CMixdownEffectUnit final : public CParameterListUnit {
public:
    static constexpr float kCentreGain = 0.70794576f; // -3 dB

    CMixdownEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion);

    HRESULT OpenFromDescriptor(const CEffectDescriptor* descriptor) override;
    HRESULT Open(CEffectListManager*, int, int, void*, int, double) override;
    HRESULT GetChannelCounts(int* inputs, int* outputs) override;
    using CBusEffectUnit::Process;
    HRESULT Process(float** in, float** out, int frames, int* done) override;
    HRESULT GetOutputChannelCount(int* channels) override;
};

class CChainNodeEffectUnit final : public CBusEffectUnit {
public:
    CChainNodeEffectUnit() = default;
    // The chain to run (not owned: the bus owns its master chains).
    void SetChain(CEffectChain* chain) noexcept { m_pChain = chain; }
    [[nodiscard]] CEffectChain* GetChain() const noexcept { return m_pChain; }

    [[nodiscard]] const CEffectDescriptor* GetDescriptor() const override { return nullptr; }
    HRESULT OpenFromDescriptor(const CEffectDescriptor*) override;
    HRESULT Open(CEffectListManager*, int, int, void*, int, double) override;
    HRESULT GetChannelCounts(int* inputs, int* outputs) override;
    using CBusEffectUnit::Process;
    HRESULT Process(float** in, float** out, int frames, int* done) override;
    HRESULT LoadStateFile(const std::string&) override { return E_NOTIMPL; }
    HRESULT SaveStateFile(const std::string&) override { return E_NOTIMPL; }
    int GetKind() override { return CEffectDescriptor::kKindChainNode; }
    HRESULT SetState(const void*, int) override { return E_NOTIMPL; }
    HRESULT GetState(std::vector<uint8_t>*) override { return E_NOTIMPL; }
    HRESULT GetOutputChannelCount(int* channels) override;

private:
    CEffectChain* m_pChain = nullptr;
};
