#pragma once
// The chain operations of the editing step's chainer screens over its three chain
// targets: -1 the current element's chain (the element's process lock is held around
// every change), 0 and 1 the master chains of the song's bus (the bus lock). Units
// are chosen from the effect catalogue through the choice dialog; a chosen effect
// that the slot already holds keeps its unit. The operations own the property window
// and the preset list of every open unit (index 8 of a master target: the bus
// channel's converter), route the chains' channels, swap the bus converters and set
// the bus' stereo balance and send levels.
//
// UI thread only.

#include "editing/chains/CLDEffectCatalogue.h"
#include "editing/chains/ChainSettings.h"
#include "effects/CEffectHost.h"
#include "effects/presets/CEffectChainPresetList.h"
#include "effects/views/EffectViewInterfaces.h"

#include "editing/chains/CLDConnectLineCanvas.h"
#include "effects/presets/CEffectPresetList.h"

#include <QPoint>
#include <QPointer>
#include <QRect>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CEffectChain;
class CCriticalSectionWrapper;
class CEffectListManager;
class CMtBus;
class CMtSoundElement;
class QWidget;
namespace effectviews {
class CWndEffectRealtimeProperty;
}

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
    // Whether output tracks are being edited (routing of target -1 needs them).
    [[nodiscard]] virtual bool HasEditedTracks() = 0;
    // Whether the controller has read its settings (the connection lines wait for it).
    [[nodiscard]] virtual bool SettingsLoaded() = 0;
    // Brackets the modal questions and dialogs: disable, then enable (nested).
    virtual void EnableChainerWindows(int /*target*/, bool /*disable*/) {}
};

// Where a new unit window goes beside its anchor: right of it when it fits inside the
// work area (or when the anchor's right edge is negative), else with its right edge
// one pixel inside the work area; at the anchor's top.
[[nodiscard]] QPoint PlaceBesideAnchor(const QRect& workArea, const QRect& anchor, const QSize& window);

// One remembered converter state, by the converter's name in upper case.
struct TLDSurroundEffectData {
    virtual ~TLDSurroundEffectData() = default;
    std::string name;
    std::vector<uint8_t> data;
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
class IChainDialogs {
public:
    virtual ~IChainDialogs() = default;
    // False when cancelled. `owner` is the window the dialog opens over (may be null).
    virtual bool ChooseEffect(QWidget* owner, CLDEffectCatalogue& catalogue, IEffectListSource* lists, bool master,
                              TChainChoice& choice) = 0;
    // A name for a preset (false when cancelled); `name` holds the one entered before,
    // which the dialog opens with. With a message id the dialog posts it to `window` as
    // it opens, with its own target, by which that window can end it. The questions and
    // notices about presets go through the program's message box.
    virtual bool AskName(std::string& name, platform::TargetHandle window, platform::MessageId message) = 0;
};

class CLDChainOperations final : public effectviews::IChainEditController, public IConnectLineSource {
public:
    // The unit number of a bus channel's converter in the master targets' windows.
    static constexpr int kConverterUnit = 8;
    static constexpr size_t kMaxUnitName = 517;

    CLDChainOperations(IChainTargets& targets, IChainDialogs& dialogs);
    ~CLDChainOperations() override;

    // The window property windows open over (not owned).
    void SetOwnerWindow(QWidget* owner);
    [[nodiscard]] CLDEffectCatalogue& Catalogue() noexcept { return m_catalogue; }
    [[nodiscard]] CEffectHost& Host() noexcept { return m_host; }
    // The chain of a target, null when missing.
    [[nodiscard]] CEffectChain* Chain(int target);
    // A new empty chain with the host identity and its routing reset.
    [[nodiscard]] std::unique_ptr<CEffectChain> NewChain() const;
    // Installs a chain as the target's (under the owner's lock); the old one is deleted.
    HRESULT InstallChain(int target, std::unique_ptr<CEffectChain> chain);
    // Runs `change` under the lock of the target's owner.
    void Locked(int target, const std::function<void()>& change);

    // The units of any chain as the chainer lists them: the catalogue's name (else the
    // unit's own), the bypass flag (1 for a bypassed unit or a plug-in that cannot be
    // made here) and the logo. E_FAIL for a null chain or a missing unit.
    HRESULT GetUnitNamesOf(const CEffectChain* chain, effectviews::Texts& names, std::vector<int>& bypassed,
                           effectviews::Texts& logos);
    // Puts catalogue entry `entry` of `list` into slot `unit` (list -1: empties it).
    HRESULT SetUnit(int unit, int list, int entry, int target, int input, int output);
    // Closes the property windows of the target's units from `first` to 7.
    void CloseUnitWindows(int target, int first = 0);
    // Closes every property window of the target, the converter's too, and drops the lists.
    void EndUnitWindows(int target);
    // Deletes the unit preset lists of the target (only those of units 0 to 7 when `cap`).
    void FreePresetLists(int target, bool cap);
    // Reads the `userIndex`-th user preset of the listed chain presets into `chain` (not
    // locked) after the target's unit windows 0 to 7 closed, and resets its routing.
    HRESULT LoadChainPresetInto(int userIndex, CEffectChain* chain, int target);

    // --- Unit windows and unit presets ---
    // Opens (or shows again) the window of unit `unit` (8: the bus channel's converter)
    // beside the anchor (may be null).
    HRESULT ShowUnitWindow(QWidget* anchor, int unit, int target);
    // Closes the unit's editor and destroys its window and preset list; -1 does nothing.
    HRESULT CloseUnitWindow(int unit, int target);
    // Ends the preset dialogs of the target's windows (the windows stay).
    HRESULT EndUnitWindowDialogs(int target);
    // Master targets hide their visible windows; the others remember each window's
    // place under its unit's name and close it.
    HRESULT StowUnitWindows(int target);
    // Shows the hidden windows of units 0 to 7 again, and the converter's when asked.
    void ShowHiddenUnitWindows(int target, bool converter);
    // Retitles every window and binds it to its unit's (new) number.
    void RenumberUnitWindows();
    [[nodiscard]] effectviews::CWndEffectRealtimeProperty* GetUnitWindow(int unit, int target) const;
    // The work area new windows are kept inside (default: the screen's available area).
    void SetWorkArea(const QRect& area) { m_workArea = area; }

    // --- Routing ---
    HRESULT GetUnitLinks(int channel, std::vector<int>& links, int target) override;
    [[nodiscard]] int GetChainLink(int channel, int target) override;
    [[nodiscard]] bool IsSettingsLoaded() override { return m_targets.SettingsLoaded(); }
    [[nodiscard]] int GetEditChannelCount(int target) override { return GetOutputChannelCount(target); }

    // --- Converters of the bus channels (0: 2 in 6 out, 1: 6 in 2 out) ---
    HRESULT GetBusConverterChoices(effectviews::Texts& names, effectviews::Texts& ids, int channel);
    HRESULT GetBusConverterName(std::string* name, bool* plugin, int channel);
    HRESULT SetBusConverter(const std::string& name, int channel);
    HRESULT ShowBusConverterWindow(int channel);
    [[nodiscard]] const std::vector<std::unique_ptr<TLDSurroundEffectData>>& RememberedConverters() const noexcept
    {
        return m_converterStates;
    }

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

    // Tells the chainer screens of a power event of the machine.
    void OnPowerBroadcast(uint32_t event);

private:
    struct UnitWindows {
        // The windows are children of the chainer they opened over, which may delete
        // them first: the guard then reads null.
        std::vector<QPointer<effectviews::CWndEffectRealtimeProperty>> windows;
        std::vector<std::unique_ptr<CEffectPresetList>> presets;
    };
    [[nodiscard]] UnitWindows* WindowsOf(int target);
    [[nodiscard]] const UnitWindows* WindowsOf(int target) const;
    // Unit `unit` of the target's chain, or for 8 and above the bus channel's converter.
    [[nodiscard]] CEffectUnit* UnitOf(int unit, int target);
    [[nodiscard]] CEffectPresetList* PresetsOf(int unit, int target);
    // Drops window and preset list of a unit that leaves the chain (later ones move up).
    void RemoveUnitWindow(int unit, int target);
    void MoveUnitWindow(int from, int to, int target);
    void SetUnitWindowTitle(int unit, int target);
    void RefreshPresetCombos();
    HRESULT SetPin(int unit, int channel, bool on, bool isInput, int target);
    // Resets the routing of one channel (all for a negative one) under the owner's lock.
    HRESULT RefreshChainRouting(int target, int channel);
    [[nodiscard]] bool RoutingTargetReady(int target);
    void Notify(const std::function<void(effectviews::IChainerView&)>& tell);
    HRESULT ListChainPresets();
    // The lock of a target's owner: the element's process lock, else the bus lock.
    [[nodiscard]] CCriticalSectionWrapper* LockOf(int target);
    // A bus unit of the balance or send level as an effect unit; null when missing.
    [[nodiscard]] CEffectUnit* BalanceUnit();
    [[nodiscard]] CEffectUnit* SendLevelUnit(int chain);

    IChainTargets& m_targets;
    IChainDialogs& m_dialogs;
    CEffectHost m_host;
    CLDEffectCatalogue m_catalogue;
    std::unique_ptr<CEffectChainPresetList> m_chainPresets;
    std::vector<effectviews::IChainerView*> m_views;
    QWidget* m_owner = nullptr;
    std::array<UnitWindows, 3> m_unitWindows;
    std::map<std::string, QPoint> m_places;
    std::vector<std::unique_ptr<TLDSurroundEffectData>> m_converterStates;
    QRect m_workArea;
};
