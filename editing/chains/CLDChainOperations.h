#pragma once
// The chain operations of the editing step's chainer screens over its three chain
// targets: -1 the current element's chain (the element's process lock is held around
// every change), 0 and 1 the master chains of the song's bus (the bus lock). Units
// are chosen from the effect catalogue through the choice dialog; a chosen effect
// that the slot already holds keeps its unit. Routing, unit presets, property
// windows, balance and send levels are the chain edit session's, over the same
// targets and locks.
//
// UI thread only.

#include "editing/chains/CLDEffectCatalogue.h"
#include "editing/chains/ChainSettings.h"
#include "effects/CEffectHost.h"
#include "effects/presets/CEffectChainPresetList.h"
#include "effects/views/CChainEditSession.h"
#include "effects/views/EffectViewInterfaces.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CEffectChain;
class CEffectListManager;
class CMtBus;
class CMtSoundElement;
class QWidget;

// What the chain operations need of the edit controller.
class IChainTargets {
public:
    virtual ~IChainTargets() = default;
    // The element whose chain target -1 edits; null when none.
    [[nodiscard]] virtual CMtSoundElement* CurrentElement() = 0;
    [[nodiscard]] virtual CMtBus* Bus() = 0;
    [[nodiscard]] virtual int SampleRate() = 0;
    // The project's channel mode: -1 none, 4 two channels, 5 six, 0 other.
    [[nodiscard]] virtual int ChannelMode() = 0;
    virtual void SetModified() = 0;
    // Target -1: every element's real-time effects switched off (true) or on.
    virtual HRESULT SetElementsBypass(bool bypass) = 0;
    [[nodiscard]] virtual bool GetElementsBypass() = 0;
    // The plug-in lists (null until loaded).
    [[nodiscard]] virtual CEffectListManager* EffectLists() = 0;
    // The title of the chain target's screen.
    [[nodiscard]] virtual std::string ChainTitle(int target) = 0;
    // Preview playback of target -1.
    virtual HRESULT PlayPreview(platform::TargetHandle window, platform::MessageId message) = 0;
    virtual HRESULT StopPreview() = 0;
    [[nodiscard]] virtual double PreviewLength() = 0;
    virtual HRESULT SeekPreview(int percent) = 0;
    [[nodiscard]] virtual bool IsPreviewPlaying() = 0;
};

// The effect chosen for a slot: list -1 and entry -1 for none; the speaker types -3
// when none were chosen.
struct TChainChoice {
    int list = -1;
    int entry = -1;
    int input = -3;
    int output = -3;
};

// The dialogs the chain operations run (Qt dialogs in the program, scripted in tests).
class IChainDialogs : public effectviews::ISessionDialogs {
public:
    // False when cancelled. `owner` is the window the dialog opens over (may be null).
    virtual bool ChooseEffect(QWidget* owner, CLDEffectCatalogue& catalogue, IEffectListSource* lists, bool master,
                              TChainChoice& choice) = 0;
    int ChooseEffect() override { return -1; }
};

class CLDChainOperations final : public effectviews::IChainEditController {
public:
    CLDChainOperations(IChainTargets& targets, IChainDialogs& dialogs);
    ~CLDChainOperations() override;

    // The window property windows open over (not owned).
    void SetOwnerWindow(QWidget* owner);
    [[nodiscard]] CLDEffectCatalogue& Catalogue() noexcept { return m_catalogue; }
    [[nodiscard]] effectviews::CChainEditSession& Session() noexcept { return *m_session; }
    [[nodiscard]] CEffectHost& Host() noexcept { return m_host; }
    // The chain of a target, null when missing.
    [[nodiscard]] CEffectChain* Chain(int target);
    // A new empty chain with the host identity and its routing reset.
    [[nodiscard]] std::unique_ptr<CEffectChain> NewChain() const;
    // Installs a chain as the target's (under the owner's lock); the old one is deleted.
    HRESULT InstallChain(int target, std::unique_ptr<CEffectChain> chain);
    // Runs `change` under the lock of the target's owner.
    void Locked(int target, const std::function<void()>& change);

    // Puts catalogue entry `entry` of `list` into slot `unit` (list -1: empties it).
    HRESULT SetUnit(int unit, int list, int entry, int target, int input, int output);
    // Closes the property windows of the target's units from `first` on.
    void CloseUnitWindows(int target, int first = 0);

    // --- IChainEditController ---
    HRESULT AddView(effectviews::IChainerView* view) override;
    HRESULT RemoveView(effectviews::IChainerView* view) override;
    HRESULT GetUnitNames(effectviews::Texts& names, std::vector<int>& bypassed, effectviews::Texts& logos,
                         int chain) override;
    HRESULT ShowProperties(void* window, int slot, int chain) override;
    HRESULT CloseProperties(int slot, int chain) override;
    HRESULT SelectEffect(void* window, int slot, int chain) override;
    HRESULT RemoveEffect(void* window, int slot, int chain) override;
    HRESULT GetChainPresetNames(effectviews::Texts& names, int chain) override;
    HRESULT ApplyChainPreset(int index, bool* isUserPreset, int chain) override;
    HRESULT SaveChainPreset(std::string* name, int chain) override;
    HRESULT DeleteChainPreset(int index, bool* deleted, int chain) override;
    HRESULT SetUnitBypass(int slot, bool bypass, int chain) override;
    HRESULT SetAllBypass(bool bypass) override;
    HRESULT SetChainBypass(bool bypass, int chain) override;
    HRESULT GetChainBypass(bool* bypass, int chain) override;
    HRESULT MoveUnit(int from, int to, int* newIndex, int chain) override;
    HRESULT IsMasterMode(int chain, bool* isMaster) override;
    HRESULT GetMasterMixerNames(effectviews::Texts& names, effectviews::Texts& files, int chain) override;
    HRESULT GetMasterMixer(std::string* name, bool* hasProperties, int chain) override;
    HRESULT SetMasterMixer(const std::string& name, bool* hasProperties, int chain) override;
    HRESULT ShowMasterMixerProperties(int chain) override;
    HRESULT SetStereoBalance(double value) override;
    HRESULT GetStereoBalance(double* value) override;
    HRESULT SetSendLevel(double value, int chain) override;
    HRESULT GetSendLevel(double* value, int chain) override;
    HRESULT HidePropertyWindows(int chain) override;
    int GetOutputChannelCount(int chain) override;
    int GetInputChannelCount(int chain) override;
    HRESULT PlayPreview(platform::TargetHandle window, platform::MessageId message) override;
    HRESULT StopPreview() override;
    double GetPreviewLength() override;
    HRESULT SeekPreview(int percent) override;
    bool IsPreviewPlaying() override;
    HRESULT GetChainTitle(std::string* title, int chain) override;
    HRESULT SetModified(bool modified) override;
    HRESULT SetInputPinStatus(int unit, int pin, bool on, int chain) override;
    HRESULT SetOutputPinStatus(int unit, int pin, bool on, int chain) override;
    HRESULT GetUnitPins(int unit, std::array<int, effectviews::kPins>& inputs,
                        std::array<int, effectviews::kPins>& outputs,
                        std::array<std::string, effectviews::kPins>& inputNames,
                        std::array<std::string, effectviews::kPins>& outputNames, int chain) override;
    HRESULT GetChainPin(int pin, int* inputState, int* outputState, std::string* inputName, std::string* outputName,
                        int chain) override;
    HRESULT SwapPins(int unit, int pinA, int pinB, bool isInput, int chain) override;
    HRESULT ResetConnections(int chain) override;
    HRESULT GetEffectPresetNames(int slot, effectviews::Texts& names, int chain) override;
    HRESULT ApplyEffectPreset(int slot, int index, bool* isUserPreset, int chain) override;
    HRESULT SaveEffectPreset(int slot, std::string* name, platform::MessageId dialogMessage, int chain) override;
    HRESULT DeleteEffectPreset(int slot, int index, bool* deleted, int chain) override;

private:
    class Source;
    void Notify(const std::function<void(effectviews::IChainerView&)>& tell);
    HRESULT ListChainPresets();
    [[nodiscard]] effectviews::CChainEditSession::Settings SessionSettings() const;

    IChainTargets& m_targets;
    IChainDialogs& m_dialogs;
    CEffectHost m_host;
    CLDEffectCatalogue m_catalogue;
    std::unique_ptr<Source> m_source;
    std::unique_ptr<effectviews::CChainEditSession> m_session;
    std::unique_ptr<CEffectChainPresetList> m_chainPresets;
    std::vector<effectviews::IChainerView*> m_views;
    QWidget* m_owner = nullptr;
};
