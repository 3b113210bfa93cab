#pragma once
// The chainer screen's central item: one effect chain of the song (or of the preview
// play list) with its eight slots, the chain's own pins, chain presets, bypass, stereo
// balance and send level, the master mixer and a preview player. It turns its items'
// commands into edit-controller operations and follows the controller's
// notifications for its chain.
//
// UI thread only.

#include "effects/views/EffectViewInterfaces.h"
#include "platform/messages/MessageTarget.h"
#include "platform/ui/stage/CZuKitItems.h"

#include <memory>
#include <string>
#include <vector>

namespace effectviews {

class CLDViewEffectRealtimeListView;

class CLDViewEffectRealtimeMain final : public platform::ui::stage::CZuItemPlain,
                                        public platform::ui::stage::CZuCommandObserver,
                                        public IChainerView {
public:
    class CChainerConnectInputPin final : public platform::ui::stage::CZuItemButton {
    public:
        CChainerConnectInputPin(CLDViewEffectRealtimeMain& owner, int pin) noexcept : m_owner(owner), m_pin(pin) {}
        [[nodiscard]] bool WantsMouse() const override { return true; }
        void OnClick() override;
        [[nodiscard]] int Pin() const noexcept { return m_pin; }

    private:
        CLDViewEffectRealtimeMain& m_owner;
        int m_pin;
    };
    class CChainerConnectOutputPin final : public platform::ui::stage::CZuItemTextBox {
    public:
        explicit CChainerConnectOutputPin(int pin) noexcept : m_pin(pin) {}
        [[nodiscard]] int Pin() const noexcept { return m_pin; }

    private:
        int m_pin;
    };

    explicit CLDViewEffectRealtimeMain(platform::ui::stage::CZuStage* stage);
    ~CLDViewEffectRealtimeMain() override;

    void OnXMLLoadEnd() override;
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;

    // The controller's notifications.
    HRESULT OnChannelModeChanged() override;
    HRESULT OnChainBypassChanged(bool bypass, int chain) override;
    HRESULT OnUnitBypassChanged(int chain) override;
    HRESULT OnChainPresetDeleted(int index, int chain) override;
    HRESULT OnChainPresetSaved(std::string name, int chain) override;
    HRESULT OnUnitInputChanged(int unit, int pin, bool on, int chain) override;
    HRESULT OnUnitOutputChanged(int unit, int pin, bool on, int chain) override;
    HRESULT OnConnectLinesChanged(int channel) override;
    HRESULT OnStereoBalanceChanged(double value, int chain) override;
    HRESULT OnSendLevelChanged(double value, int chain) override;
    // A power event of the machine: the controls are refreshed.
    HRESULT OnPowerBroadcast(uint32_t event) override;
    [[nodiscard]] IChainEditController* GetChainController() const override { return m_controller; }

    // A play-time report (seconds and hundredths) as the notify target receives it.
    void OnPlayTime(uintptr_t seconds, intptr_t hundredths);
    void RefreshControls();

    [[nodiscard]] CLDViewEffectRealtimeListView* GetList() const;
    [[nodiscard]] CChainerConnectInputPin* GetInputPin(int pin) const;
    [[nodiscard]] CChainerConnectOutputPin* GetOutputPin(int pin) const;
    [[nodiscard]] platform::TargetHandle GetNotifyTarget() const noexcept;
    [[nodiscard]] const std::string& GetPresetName() const noexcept { return m_presetName; }
    [[nodiscard]] bool IsChainBypassed() const noexcept { return m_bypassed != 0; }

    // The texts of the balance and the send level.
    [[nodiscard]] static std::string StereoBalanceText(double value);
    [[nodiscard]] static std::string SendLevelText(double value);
    static constexpr int kPinPitch = 52;

private:
    void FillPresetCombo();
    void ClearPresetSelection();
    void RefreshChainPins();
    void ApplyChannelModes();
    void ShowChainBypass(bool bypass);
    void RedrawLines(int channel);
    void ReselectPreset(bool clear);
    void CreateChainPins();
    void SetModeAll(platform::ui::stage::CZuItem& item, const std::string& mode);
    [[nodiscard]] platform::ui::stage::CZuItem* Find(const char* name, const char* className = "") const;

    std::vector<CChainerConnectInputPin*> m_inputPins;
    std::vector<CChainerConnectOutputPin*> m_outputPins;
    IChainEditController* m_controller = nullptr;
    std::unique_ptr<platform::MessageTarget> m_notify;
    std::vector<std::string> m_channelNames;
    int m_chain = 0;
    std::string m_presetName;
    int m_presetIsUser = 0;
    int m_bypassed = 0;
    platform::ui::stage::CZuStage* m_stage;
    bool m_registered = false;
};

} // namespace effectviews
