#pragma once
// What the effect screens need of the editing step: the chain operations of its edit
// controller, the notifications its edit views receive, the offline-effect preview
// controller, the connection-line canvas and the dialog that hosts the chainer.
// Every chain operation takes the chain index last: negative for the preview play
// list's chain, 0 the song's 2-channel chain, 1 its 6-channel chain. Unit index 128
// stands for the chain's own terminal. Results are HRESULT-style.
//
// UI thread only.

#include "platform/Result.h"
#include "platform/messages/Message.h"

#include <array>
#include <string>
#include <vector>

namespace effectviews {

using Texts = std::vector<std::string>;
constexpr int kChainTerminal = 128;
constexpr int kPins = 6;

class IChainerView;

class IChainEditController {
public:
    virtual ~IChainEditController() = default;

    virtual HRESULT AddView(IChainerView* view) = 0;
    virtual HRESULT RemoveView(IChainerView* view) = 0;

    // One entry per effect of the chain, in chain order.
    virtual HRESULT GetUnitNames(Texts& names, std::vector<int>& bypassed, Texts& logos, int chain) = 0;
    virtual HRESULT ShowProperties(void* window, int slot, int chain) = 0;
    virtual HRESULT CloseProperties(int slot, int chain) = 0;
    virtual HRESULT SelectEffect(void* window, int slot, int chain) = 0;
    virtual HRESULT RemoveEffect(void* window, int slot, int chain) = 0;

    virtual HRESULT GetChainPresetNames(Texts& names, int chain) = 0;
    virtual HRESULT ApplyChainPreset(int index, bool* isUserPreset, int chain) = 0;
    virtual HRESULT SaveChainPreset(std::string* name, int chain) = 0;
    virtual HRESULT DeleteChainPreset(int index, bool* deleted, int chain) = 0;

    virtual HRESULT SetUnitBypass(int slot, bool bypass, int chain) = 0;
    virtual HRESULT SetAllBypass(bool bypass) = 0;
    virtual HRESULT SetChainBypass(bool bypass, int chain) = 0;
    virtual HRESULT GetChainBypass(bool* bypass, int chain) = 0;
    virtual HRESULT MoveUnit(int from, int to, int* newIndex, int chain) = 0;
    virtual HRESULT IsMasterMode(int chain, bool* isMaster) = 0;

    virtual HRESULT GetMasterMixerNames(Texts& names, Texts& files, int chain) = 0;
    virtual HRESULT GetMasterMixer(std::string* name, bool* hasProperties, int chain) = 0;
    virtual HRESULT SetMasterMixer(const std::string& name, bool* hasProperties, int chain) = 0;
    virtual HRESULT ShowMasterMixerProperties(int chain) = 0;

    virtual HRESULT SetStereoBalance(double value) = 0;
    virtual HRESULT GetStereoBalance(double* value) = 0;
    virtual HRESULT SetSendLevel(double value, int chain) = 0;
    virtual HRESULT GetSendLevel(double* value, int chain) = 0;

    virtual HRESULT HidePropertyWindows(int chain) = 0;
    [[nodiscard]] virtual int GetOutputChannelCount(int chain) = 0;
    [[nodiscard]] virtual int GetInputChannelCount(int chain) = 0;

    virtual HRESULT PlayPreview(platform::TargetHandle window, platform::MessageId message) = 0;
    virtual HRESULT StopPreview() = 0;
    [[nodiscard]] virtual double GetPreviewLength() = 0;
    virtual HRESULT SeekPreview(int percent) = 0;
    [[nodiscard]] virtual bool IsPreviewPlaying() = 0;
    virtual HRESULT GetChainTitle(std::string* title, int chain) = 0;
    virtual HRESULT SetModified(bool modified) = 0;

    virtual HRESULT SetInputPinStatus(int unit, int pin, bool on, int chain) = 0;
    virtual HRESULT SetOutputPinStatus(int unit, int pin, bool on, int chain) = 0;
    // Six entries each; states 0 off, 1 on, 2 absent.
    virtual HRESULT GetUnitPins(int unit, std::array<int, kPins>& inputs, std::array<int, kPins>& outputs,
                                std::array<std::string, kPins>& inputNames,
                                std::array<std::string, kPins>& outputNames, int chain) = 0;
    virtual HRESULT GetChainPin(int pin, int* inputState, int* outputState, std::string* inputName,
                                std::string* outputName, int chain) = 0;
    virtual HRESULT SwapPins(int unit, int pinA, int pinB, bool isInput, int chain) = 0;
    virtual HRESULT ResetConnections(int chain) = 0;

    // Slot 8 or more: the chain's mixer unit.
    virtual HRESULT GetEffectPresetNames(int slot, Texts& names, int chain) = 0;
    virtual HRESULT ApplyEffectPreset(int slot, int index, bool* isUserPreset, int chain) = 0;
    virtual HRESULT SaveEffectPreset(int slot, std::string* name, platform::MessageId dialogMessage, int chain) = 0;
    virtual HRESULT DeleteEffectPreset(int slot, int index, bool* deleted, int chain) = 0;
};

// What the edit controller tells the chainer screens.
class IChainerView {
public:
    virtual ~IChainerView() = default;
    virtual HRESULT OnChannelModeChanged() { return S_OK; }
    virtual HRESULT OnChainBypassChanged(bool /*bypass*/, int /*chain*/) { return S_OK; }
    virtual HRESULT OnUnitBypassChanged(int /*chain*/) { return S_OK; }
    virtual HRESULT OnChainPresetDeleted(int /*index*/, int /*chain*/) { return S_OK; }
    virtual HRESULT OnChainPresetSaved(std::string /*name*/, int /*chain*/) { return S_OK; }
    virtual HRESULT OnUnitInputChanged(int /*unit*/, int /*pin*/, bool /*on*/, int /*chain*/) { return S_OK; }
    virtual HRESULT OnUnitOutputChanged(int /*unit*/, int /*pin*/, bool /*on*/, int /*chain*/) { return S_OK; }
    virtual HRESULT OnConnectLinesChanged(int /*channel*/) { return S_OK; }
    virtual HRESULT OnStereoBalanceChanged(double /*value*/, int /*chain*/) { return S_OK; }
    virtual HRESULT OnSendLevelChanged(double /*value*/, int /*chain*/) { return S_OK; }
    // The machine is going to sleep or has woken up.
    virtual HRESULT OnPowerBroadcast(uint32_t /*event*/) { return S_OK; }
    [[nodiscard]] virtual IChainEditController* GetChainController() const = 0;
};

// The preview of the offline noise reduction.
class IOfflineEffectController {
public:
    virtual ~IOfflineEffectController() = default;
    virtual HRESULT StartPreview(int mode) = 0;
    virtual HRESULT StopPreview() = 0;
    [[nodiscard]] virtual double GetPreviewLength() = 0;
    virtual HRESULT SetPreviewBypass(int bypass) = 0;
    virtual HRESULT SetPreviewPosition(int percent) = 0;
    virtual HRESULT GetPresetNames(Texts& names) = 0;
    virtual HRESULT SavePreset(std::string* name, platform::MessageId dialogMessage) = 0;
    virtual HRESULT DeletePreset(int index) = 0;
    virtual HRESULT ApplyPreset(int index, bool* isUserPreset) = 0;
};

// The canvas of the connection lines: rebuilds the lines of one chain channel from
// the controller's links, all of them for a negative channel.
class IConnectLineCanvas {
public:
    virtual ~IConnectLineCanvas() = default;
    virtual HRESULT RemoveLinesOfPin(int channel) = 0;
};

// The message the chainer view posts to its hosting dialog to widen or narrow it.
constexpr platform::MessageId kMsgToggleConnectEditor = 1225;


} // namespace effectviews

#include "platform/ui/stage/CZuCommand.h"

namespace effectviews {

// A command of a group and a name, without arguments yet.
[[nodiscard]] inline platform::ui::stage::CZuCommand MakeCommand(std::string group, std::string name)
{
    platform::ui::stage::CZuCommand command;
    command.group = std::move(group);
    command.name = std::move(name);
    return command;
}

} // namespace effectviews
