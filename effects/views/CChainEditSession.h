#pragma once
// The chain operations of the chainer screens over the song's own chains: units,
// bypass, pins and routing, chain presets (through the song writer and reader), the
// presets of single effects, the property windows, the stereo balance and the send
// levels. The song's chains are reached through a source that also holds the bus
// lock around every change (the song renders on another thread). What belongs to the
// editing step's preview player is not offered here (E_NOTIMPL).
//
// UI thread only.

#include "effects/presets/CEffectChainPresetList.h"
#include "effects/presets/CEffectPresetList.h"
#include "effects/views/EffectViewInterfaces.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CEffectChain;
class CEffectUnit;
class IMtEffectHost;
class QWidget;

namespace effectviews {

class CWndEffectRealtimeProperty;

class IChainSource {
public:
    virtual ~IChainSource() = default;
    // Chain 0 or 1 of the song; null when the project has none.
    [[nodiscard]] virtual CEffectChain* Chain(int chain) = 0;
    // The send-level unit of a chain and the stereo balance unit; null when missing.
    [[nodiscard]] virtual CEffectUnit* SendLevel(int chain) = 0;
    [[nodiscard]] virtual CEffectUnit* Balance() = 0;
    // Whether the project's channel mode plays the chain as the master.
    [[nodiscard]] virtual bool IsMaster(int chain) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual void SetModified() = 0;
};

// Asks the user for texts and confirmations (Qt dialogs in the program, scripted in tests).
class ISessionDialogs {
public:
    virtual ~ISessionDialogs() = default;
    // False when cancelled.
    virtual bool AskName(const std::string& title, std::string& name) = 0;
    virtual bool Confirm(const std::string& text) = 0;
    // An effect kind for a slot (2..5), 0 to empty the slot, -1 cancelled.
    virtual int ChooseEffect() = 0;
};

class CChainEditSession final : public IChainEditController {
public:
    struct Settings {
        std::string vendorName = "Quenvar Corporation";
        std::string hostName = "Marovane Loomdeck";
        int hostVersion = 2400;
        std::string presetFolder; // "SpecialChainPreset"
        double sampleRate = 44100.0;
    };
    CChainEditSession(IChainSource& source, IMtEffectHost& host, ISessionDialogs& dialogs, Settings settings);
    ~CChainEditSession() override;

    // The window property windows are owned by (not owned here).
    void SetOwnerWindow(QWidget* owner) noexcept { m_owner = owner; }
    [[nodiscard]] CWndEffectRealtimeProperty* GetPropertyWindow(int slot, int chain) const;

    HRESULT AddView(IChainerView* view) override;
    HRESULT RemoveView(IChainerView* view) override;
    HRESULT GetUnitNames(Texts& names, std::vector<int>& bypassed, Texts& logos, int chain) override;
    HRESULT ShowProperties(void* window, int slot, int chain) override;
    HRESULT CloseProperties(int slot, int chain) override;
    HRESULT SelectEffect(void* window, int slot, int chain) override;
    HRESULT RemoveEffect(void* window, int slot, int chain) override;
    HRESULT GetChainPresetNames(Texts& names, int chain) override;
    HRESULT ApplyChainPreset(int index, bool* isUserPreset, int chain) override;
    HRESULT SaveChainPreset(std::string* name, int chain) override;
    HRESULT DeleteChainPreset(int index, bool* deleted, int chain) override;
    HRESULT SetUnitBypass(int slot, bool bypass, int chain) override;
    HRESULT SetAllBypass(bool) override { return E_NOTIMPL; }
    HRESULT SetChainBypass(bool bypass, int chain) override;
    HRESULT GetChainBypass(bool* bypass, int chain) override;
    HRESULT MoveUnit(int from, int to, int* newIndex, int chain) override;
    HRESULT IsMasterMode(int chain, bool* isMaster) override;
    HRESULT GetMasterMixerNames(Texts& names, Texts& files, int chain) override;
    HRESULT GetMasterMixer(std::string*, bool*, int) override { return E_FAIL; }
    HRESULT SetMasterMixer(const std::string&, bool*, int) override { return E_NOTIMPL; }
    HRESULT ShowMasterMixerProperties(int) override { return E_NOTIMPL; }
    HRESULT SetStereoBalance(double value) override;
    HRESULT GetStereoBalance(double* value) override;
    HRESULT SetSendLevel(double value, int chain) override;
    HRESULT GetSendLevel(double* value, int chain) override;
    HRESULT HidePropertyWindows(int chain) override;
    int GetOutputChannelCount(int chain) override { return chain == 1 ? 6 : 2; }
    int GetInputChannelCount(int chain) override { return chain == 1 ? 6 : 2; }
    HRESULT PlayPreview(platform::TargetHandle, platform::MessageId) override { return E_NOTIMPL; }
    HRESULT StopPreview() override { return E_NOTIMPL; }
    double GetPreviewLength() override { return 0.0; }
    HRESULT SeekPreview(int) override { return E_NOTIMPL; }
    bool IsPreviewPlaying() override { return false; }
    HRESULT GetChainTitle(std::string* title, int chain) override;
    HRESULT SetModified(bool modified) override;
    HRESULT SetInputPinStatus(int unit, int pin, bool on, int chain) override;
    HRESULT SetOutputPinStatus(int unit, int pin, bool on, int chain) override;
    HRESULT GetUnitPins(int unit, std::array<int, kPins>& inputs, std::array<int, kPins>& outputs,
                        std::array<std::string, kPins>& inputNames, std::array<std::string, kPins>& outputNames,
                        int chain) override;
    HRESULT GetChainPin(int pin, int* inputState, int* outputState, std::string* inputName, std::string* outputName,
                        int chain) override;
    HRESULT SwapPins(int unit, int pinA, int pinB, bool isInput, int chain) override;
    HRESULT ResetConnections(int chain) override;
    HRESULT GetEffectPresetNames(int slot, Texts& names, int chain) override;
    HRESULT ApplyEffectPreset(int slot, int index, bool* isUserPreset, int chain) override;
    HRESULT SaveEffectPreset(int slot, std::string* name, platform::MessageId dialogMessage, int chain) override;
    HRESULT DeleteEffectPreset(int slot, int index, bool* deleted, int chain) override;

private:
    class Locked;
    [[nodiscard]] CEffectUnit* Unit(int slot, int chain) const;
    HRESULT SetPin(int unit, int pin, bool on, bool isInput, int chain);
    CEffectPresetList* BoundPresets(int slot, int chain);
    void Notify(const std::function<void(IChainerView&)>& tell);
    HRESULT ListChainPresets();

    IChainSource& m_source;
    IMtEffectHost& m_host;
    ISessionDialogs& m_dialogs;
    Settings m_settings;
    QWidget* m_owner = nullptr;
    std::vector<IChainerView*> m_views;
    std::unique_ptr<CEffectChainPresetList> m_chainPresets;
    std::unique_ptr<CEffectPresetList> m_effectPresets;
    std::map<std::pair<int, int>, std::unique_ptr<CWndEffectRealtimeProperty>> m_windows;
};

} // namespace effectviews
