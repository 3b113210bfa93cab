#pragma once
// The edit controller as its chain operations see it, the Qt form of the chain
// dialogs, and the effect chains the real-time effect command makes and copies.
//
// UI thread only.

#include "editing/chains/CLDChainOperations.h"
#include "editing/commands/CBWCmdSeEffect.h"

class CLDControllerEditImp;

class CLDControllerChainTargets final : public IChainTargets {
public:
    explicit CLDControllerChainTargets(CLDControllerEditImp& controller) noexcept : m_controller(controller) {}
    CMtSoundElement* CurrentElement() override;
    CMtBus* Bus() override;
    int SampleRate() override;
    int ChannelMode() override;
    void SetModified() override;
    HRESULT SetElementsBypass(bool bypass) override;
    bool GetElementsBypass() override;
    CEffectListManager* EffectLists() override;
    std::string ChainTitle(int target) override;
    HRESULT PlayPreview(platform::TargetHandle window, platform::MessageId message) override;
    HRESULT StopPreview() override;
    double PreviewLength() override;
    HRESULT SeekPreview(int percent) override;
    bool IsPreviewPlaying() override;
    bool HasEditedTracks() override;
    bool SettingsLoaded() override;
    void EnableChainerWindows(int target, bool disable) override;

private:
    CLDControllerEditImp& m_controller;
};

// The choice dialog, the name prompt and the confirmations on Qt.
[[nodiscard]] std::unique_ptr<IChainDialogs> CreateQtChainDialogs();

// New chains with a host identity; copies between chains of the effect library.
class CEffectChainMaker final : public IBWEffectChains {
public:
    std::unique_ptr<CMtRealtimeEffect> CreateChain(const CMtEffectHostIdentity& host) override;
    HRESULT CopyFrom(CMtRealtimeEffect& target, CMtRealtimeEffect& source) override;
};
