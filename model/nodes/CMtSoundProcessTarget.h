#pragma once
// A node with processing: off-line or real-time effect, fade envelope, gain and mute
// (each enabled by a bit of the effect mode), the rate ratio between output and song
// frames, and the position in output frames.

#include "model/nodes/CMtEffect.h"
#include "model/nodes/CMtEnvelope.h"
#include "model/nodes/CMtSoundNode.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CMtMementoSoundProcessTarget;

class CMtSoundProcessTarget : public CMtSoundNode {
public:
    static constexpr int kModeGain = 0x1;
    static constexpr int kModeMute = 0x2;
    static constexpr int kModeEnvelope = 0x4;
    static constexpr int kModeRealtime = 0x8;
    static constexpr int kModeOffline = 0x10;

    using CMtSoundNode::CMtSoundNode;
    ~CMtSoundProcessTarget() override;

    void Accept(CMtSoundVisitor* visitor) override;
    [[nodiscard]] virtual double GetDuration() { return 0.0; }

    // Replaces (and deletes) the real-time effect; null allowed.
    void SetEffect(std::unique_ptr<CMtRealtimeEffect> effect);
    [[nodiscard]] CMtRealtimeEffect* GetEffect() const noexcept { return m_effect.get(); }
    // The off-line effect under preview; not owned.
    void SetOfflineEffect(CMtEffect* effect) noexcept { m_offlineEffect = effect; }
    [[nodiscard]] CMtEffect* GetOfflineEffect() const noexcept { return m_offlineEffect; }
    void SetEnvelope(std::unique_ptr<CMtEnvelope> envelope);
    // Effect-chain elements of a project file read without an effect host, as XML text:
    // written back unchanged, so that saving without the effect chain loses none.
    void AddCarriedXml(std::string xml) { m_carriedXml.push_back(std::move(xml)); }
    [[nodiscard]] const std::vector<std::string>& GetCarriedXml() const noexcept { return m_carriedXml; }
    [[nodiscard]] CMtEnvelope* GetEnvelope() const noexcept { return m_envelope.get(); }

    [[nodiscard]] HRESULT SetFadeIn(double length);
    [[nodiscard]] HRESULT SetFadeOut(double length);
    [[nodiscard]] double GetFadeIn() const noexcept { return m_envelope ? m_envelope->fadeIn : 0.0; }
    [[nodiscard]] double GetFadeOut() const noexcept { return m_envelope ? m_envelope->fadeOut : 0.0; }
    [[nodiscard]] int GetFadeInCurve() const noexcept { return m_envelope ? m_envelope->fadeInCurve : 0; }
    [[nodiscard]] int GetFadeOutCurve() const noexcept { return m_envelope ? m_envelope->fadeOutCurve : 0; }
    [[nodiscard]] HRESULT SetFadeInCurve(int curve) noexcept;
    [[nodiscard]] HRESULT SetFadeOutCurve(int curve) noexcept;

    HRESULT SetEffectMode(int mode) noexcept;
    [[nodiscard]] int GetEffectMode() const noexcept { return m_effectMode; }
    // ratio = outputRate / sourceRate, or 1 when either is 0.
    void SetRateRatio(double outputRate, double sourceRate) noexcept;
    [[nodiscard]] double GetRateRatio() const noexcept { return m_rateRatio; }
    // Stores the count and rebuilds the ring with it (when one was built).
    [[nodiscard]] virtual HRESULT SetChannelCount(int channels);
    [[nodiscard]] int GetChannelCount() const noexcept { return m_channelCount; }

    void SetMute(int mute) noexcept { m_mute = mute; }
    [[nodiscard]] int GetMute() const noexcept { return m_mute; }
    void SetGain(double gain) noexcept { m_gain = gain; }
    [[nodiscard]] double GetGain() const noexcept { return m_gain; }
    void SetMasterVolume(double volume) noexcept { m_masterVolume = volume; }
    [[nodiscard]] double GetMasterVolume() const noexcept { return m_masterVolume; }
    [[nodiscard]] double GetPosition() const noexcept { return m_position.load(); }
    void SetPosition(double position) noexcept { m_position = position; }

    // Mute, gain, master volume and effect mode; a copy of the envelope and a clone of
    // the effect (and of the carried chain elements); the channel count. The target's off-line effect is cleared.
    [[nodiscard]] HRESULT CopyProcessSettingsTo(CMtSoundProcessTarget& target);
    [[nodiscard]] HRESULT RestoreProcessSettings(const CMtMementoSoundProcessTarget& memento);
    // Fills the process-target part of a memento: gain, envelope, effect.
    void CaptureProcessSettings(CMtMementoSoundProcessTarget& memento) const;
    // The processing steps applied to a block read at song frame `position`.
    [[nodiscard]] HRESULT ApplyProcessing(double position, CMtSampleData& block);
    // The lock the play thread holds while it processes this target; editors hold it
    // around every change of the target's effect.
    [[nodiscard]] CCriticalSectionWrapper& GetProcessLock() noexcept { return m_processLock; }

protected:
    void StoreChannelCount(int channels) noexcept { m_channelCount = channels; }

    CCriticalSectionWrapper m_processLock;

private:
    [[nodiscard]] HRESULT RunEffect(CMtEffect& effect, std::unique_ptr<CMtSampleData>& scratch,
                                    CMtSampleData& block, bool keepCountOnZero);

    int m_mute = 0;
    CMtEffect* m_offlineEffect = nullptr;
    std::unique_ptr<CMtEnvelope> m_envelope;
    std::unique_ptr<CMtRealtimeEffect> m_effect;
    std::vector<std::string> m_carriedXml;
    int m_channelCount = 2;
    double m_gain = 1.0;
    double m_masterVolume = 1.0;
    int m_effectMode = -1;
    std::unique_ptr<CMtSampleData> m_realtimeScratch;
    std::unique_ptr<CMtSampleData> m_offlineScratch;
    double m_rateRatio = 1.0;
    std::atomic<double> m_position{0.0};
};
