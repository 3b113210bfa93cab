/*
 * Holds the gain, mute, effect and envelope settings of a sound node and applies them to sample
 * blocks. ApplyProcessing runs the stages in a fixed order, each switched by a bit of the effect
 * mode, and sends effects through RunEffect, which gives them a separate input copy. The setters
 * that replace or create an effect or envelope do so under the process lock. Settings move between
 * nodes by cloning and to and from mementos by capture and restore.
 */
#include "model/nodes/CMtSoundProcessTarget.h"

#include "model/helpers/CScopedLock.h"
#include "model/nodes/CMtMementoSoundProcessTarget.h"
#include "model/nodes/CMtSoundVisitor.h"

CMtSoundProcessTarget::~CMtSoundProcessTarget() = default;

void CMtSoundProcessTarget::Accept(CMtSoundVisitor* visitor)
{
    if (visitor != nullptr)
        visitor->VisitSoundProcessTarget(this);
}

void CMtSoundProcessTarget::SetEffect(std::unique_ptr<CMtRealtimeEffect> effect)
{
    // The assignment also destroys the previous effect, so that too happens while the lock is
    // held.
    CScopedLock lock(&m_processLock);
    m_effect = std::move(effect);
}

void CMtSoundProcessTarget::SetEnvelope(std::unique_ptr<CMtEnvelope> envelope)
{
    CScopedLock lock(&m_processLock);
    m_envelope = std::move(envelope);
}

HRESULT CMtSoundProcessTarget::SetFadeIn(double length)
{
    CScopedLock lock(&m_processLock);
    // A missing envelope is created with the duration valid at this moment; an existing one keeps
    // its other settings and only the fade length changes.
    if (!m_envelope)
        m_envelope = std::make_unique<CMtEnvelope>(GetDuration());
    m_envelope->fadeIn = length;
    return S_OK;
}

HRESULT CMtSoundProcessTarget::SetFadeOut(double length)
{
    CScopedLock lock(&m_processLock);
    if (!m_envelope)
        m_envelope = std::make_unique<CMtEnvelope>(GetDuration());
    m_envelope->fadeOut = length;
    return S_OK;
}

HRESULT CMtSoundProcessTarget::SetFadeInCurve(int curve) noexcept
{
    // Unlike SetFadeIn this creates no envelope, so a curve can be set only after a fade length or
    // an envelope has been.
    if (!m_envelope)
        return E_FAIL;
    m_envelope->fadeInCurve = curve;
    return S_OK;
}

HRESULT CMtSoundProcessTarget::SetFadeOutCurve(int curve) noexcept
{
    if (!m_envelope)
        return E_FAIL;
    m_envelope->fadeOutCurve = curve;
    return S_OK;
}

HRESULT CMtSoundProcessTarget::SetEffectMode(int mode) noexcept
{
    // The mode is a bit mask that ApplyProcessing tests stage by stage; 0 switches off every
    // stage.
    m_effectMode = mode;
    return S_OK;
}

void CMtSoundProcessTarget::SetRateRatio(double outputRate, double sourceRate) noexcept
{
    // A zero rate on either side falls back to 1.0, which also avoids dividing by zero. Output
    // 48000 over source 24000 gives 2.0.
    m_rateRatio = (outputRate == 0 || sourceRate == 0) ? 1.0 : outputRate / sourceRate;
}

HRESULT CMtSoundProcessTarget::SetChannelCount(int channels)
{
    m_channelCount = channels;
    // Without a ring the count is only stored. Otherwise the ring is rebuilt with its present
    // block count and size, so the buffer thread must not be running.
    if (GetBlockCount() == 0)
        return S_OK;
    return Initialize(channels, GetBlockCount(), GetBlockFrames());
}

HRESULT CMtSoundProcessTarget::CopyProcessSettingsTo(CMtSoundProcessTarget& target)
{
    target.m_mute = m_mute;
    target.m_gain = m_gain;
    target.m_masterVolume = m_masterVolume;
    target.m_effectMode = m_effectMode;
    // The offline effect is not carried over; the target starts without one.
    target.m_offlineEffect = nullptr;
    if (m_envelope) {
        std::unique_ptr<CMtEnvelope> copy;
        const HRESULT hr = m_envelope->Clone(&copy);
        if (FAILED(hr))
            return hr;
        target.SetEnvelope(std::move(copy));
    } else {
        target.SetEnvelope(nullptr);
    }
    // Stays null when there is no effect here, so the SetEffect call below then removes whatever
    // the target had.
    std::unique_ptr<CMtRealtimeEffect> effect;
    if (m_effect) {
        const HRESULT hr = m_effect->Clone(effect);
        if (FAILED(hr))
            return hr;
    }
    target.SetEffect(std::move(effect));
    target.m_carriedXml = m_carriedXml;
    target.m_channelCount = m_channelCount;
    return S_OK;
}

// Restores gain, envelope and effect only; mute and effect mode are not part of it. The effect's
// state is applied to the existing effect object, and no effect is created from the memento.
HRESULT CMtSoundProcessTarget::RestoreProcessSettings(const CMtMementoSoundProcessTarget& memento)
{
    CScopedLock lock(&m_processLock);
    m_gain = memento.gain;
    if (memento.envelope) {
        if (!m_envelope)
            m_envelope = std::make_unique<CMtEnvelope>();
        (void)m_envelope->CopyFrom(*memento.envelope);
    }
    if (memento.effect && m_effect)
        return m_effect->SetMemento(*memento.effect);
    return S_OK;
}

void CMtSoundProcessTarget::CaptureProcessSettings(CMtMementoSoundProcessTarget& memento) const
{
    memento.gain = m_gain;
    // Null records that no envelope was present.
    memento.envelope = m_envelope ? m_envelope->CreateMemento() : nullptr;
    memento.effect = m_effect ? m_effect->CreateMemento() : nullptr;
}

// Runs the effect from scratch into block, so it never reads samples it has already overwritten.
// With keepCountOnZero false, a result of 0 frames empties the block; with true, a 0 leaves the
// frame count alone, while 512 sets it to 512 either way.
HRESULT CMtSoundProcessTarget::RunEffect(CMtEffect& effect, std::unique_ptr<CMtSampleData>& scratch,
                                         CMtSampleData& block, bool keepCountOnZero)
{
    const uint32_t frames = block.GetFrameCount();
    if (!scratch)
        scratch = std::make_unique<CMtSampleData>();
    // The scratch buffer is kept between calls and reallocated only for another channel count or a
    // larger capacity, not for every block.
    if (scratch->GetChannelCount() != block.GetChannelCount() || scratch->GetCapacity() < block.GetCapacity()) {
        if (FAILED(scratch->Allocate(block.GetChannelCount(), block.GetCapacity())))
            return E_OUTOFMEMORY;
    }
    // Copies the whole capacity, not just the valid frames, then sets the scratch count to the
    // block's own.
    HRESULT hr = scratch->CopyFrom(0, block, 0, block.GetCapacity());
    if (SUCCEEDED(hr))
        hr = scratch->SetFrameCount(frames);
    if (FAILED(hr))
        return hr;
    uint32_t done = 0;
    hr = effect.Process(*scratch, block, frames, &done);
    if (FAILED(hr))
        return hr;
    if (!keepCountOnZero || done != 0)
        return block.SetFrameCount(done);
    return S_OK;
}

HRESULT CMtSoundProcessTarget::ApplyProcessing(double position, CMtSampleData& block)
{
    // Returns at once, so with an active offline effect the realtime effect, envelope, gain and
    // mute are all skipped.
    if (m_offlineEffect != nullptr && (m_effectMode & kModeOffline) != 0)
        return RunEffect(*m_offlineEffect, m_offlineScratch, block, false);
    // Passes true so that an effect reporting 0 frames does not empty the block before the
    // envelope and gain stages.
    if (m_effect && (m_effectMode & kModeRealtime) != 0) {
        const HRESULT hr = RunEffect(*m_effect, m_realtimeScratch, block, true);
        if (FAILED(hr))
            return hr;
    }
    if (m_envelope && (m_effectMode & kModeEnvelope) != 0) {
        const HRESULT hr = m_envelope->Apply(block, position);
        if (FAILED(hr))
            return hr;
    }
    // Only attenuation is applied here; gains above 1 are left to the song's mix.
    if (m_gain < 1.0 && (m_effectMode & kModeGain) != 0)
        block.ApplyGain(static_cast<float>(m_gain));
    // Muting scales the samples by 0 instead of skipping the block, so the earlier stages still
    // run while muted.
    if (m_mute != 0 && (m_effectMode & kModeMute) != 0)
        block.ApplyGain(0.0f);
    return S_OK;
}
