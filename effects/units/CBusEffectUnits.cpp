/*
 * Applies the gain work of a song's bus: a smoothed level, a stereo balance, a 5.1-to-stereo
 * mixdown and a node that forwards its blocks to a chain. A parameter change only stores a value;
 * the next Process turns it into a target gain through a fade curve and moves each channel's gain
 * towards that target sample by sample. Opening a unit sets its pins and, for level and balance,
 * restarts the gains from silence. The value, bypass flag and gains are shared between threads
 * under m_lock, which the mixdown uses only in its state calls and the chain node does not have.
 */
#include "effects/units/CBusEffectUnits.h"

#include "effects/chain/CEffectChain.h"
#include "effects/units/EffectState.h"
#include "model/helpers/CScopedLock.h"
#include "model/song/FadeCurves.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kDefaultRate = 44100.0;
constexpr int kGainLength = 100;

// The share of the old gain that survives one step. At 44100 and 0.1 this is exp(-1/4410), about
// 0.99977, so 4410 steps cover about 63 % of the way to the target. Both arguments must be above
// zero.
double Coefficient(double rate, double timeConstant)
{
    return std::exp(-1.0 / (rate * timeConstant));
}

// A value as the level and balance accept it: 0..1, NaN as the default.
float Sanitised(float value, float fallback) noexcept
{
    // NaN is tested first because clamping does not replace it, and Process later casts the value
    // to int, which has no defined result for NaN.
    if (std::isnan(value))
        return fallback;
    return std::clamp(value, 0.0f, 1.0f);
}

// A channel's two buffers must be either the same, which needs no copy, or fully separate, since
// memcpy does not allow overlap. A channel with a null side is skipped and the ones after it are
// still copied.
void CopyChannels(float* const* in, float* const* out, int channels, int frames) noexcept
{
    for (int c = 0; c < channels; ++c)
        if (in[c] != nullptr && out[c] != nullptr && in[c] != out[c])
            std::memcpy(out[c], in[c], static_cast<size_t>(frames) * sizeof(float));
}

} // namespace

TSmoothedGain::TSmoothedGain() : coefficient(Coefficient(kDefaultRate, 0.1)) {}

void TSmoothedGain::Restart(double rate)
{
    // Starting from 0 fades the sound in after opening instead of jumping to full gain. The time
    // constant has to be set before SetRate, which computes the coefficient from it.
    current = 0.0;
    timeConstant = 0.1;
    target = 1.0;
    SetRate(rate);
}

// Leaves current and target alone, so a new rate changes how fast the gain moves but not where it
// stands.
void TSmoothedGain::SetRate(double rate)
{
    // The comparison is also false for NaN, so NaN, zero and negative rates all end up at the
    // default and the coefficient stays below 1.
    sampleRate = rate > 0.0 ? rate : kDefaultRate;
    coefficient = Coefficient(sampleRate, timeConstant);
}

// ---- Shared ----

HRESULT CBusEffectUnit::GetEditorRect(TEffectRect* /*rect*/, int* hasEditor)
{
    // The rectangle is left unwritten, so callers have to look at hasEditor before using it.
    if (hasEditor != nullptr)
        *hasEditor = 0;
    return S_OK;
}

HRESULT CBusEffectUnit::GetParameterCount(int* count)
{
    if (count == nullptr)
        return E_INVALIDARG;
    *count = 0;
    return S_OK;
}

HRESULT CBusEffectUnit::Process(const float* const* in, float* const* out, uint32_t frames)
{
    return ProcessBusBuffers(in, out, frames);
}

CParameterListUnit::CParameterListUnit(int kind, const std::string& vendor, const std::string& hostName,
                                       int hostVersion)
    : m_pDescriptor(std::make_unique<CEffectDescriptor>(vendor, hostName, hostVersion))
{
    m_pDescriptor->m_nKind = kind;
}

HRESULT CParameterListUnit::LoadStateFile(const std::string& path)
{
    // Held until the list is applied, so a block that takes the same lock sees the parameters
    // either all old or all new.
    CScopedLock lock(&m_lock);
    std::vector<uint8_t> bytes;
    const HRESULT read = effects::ReadWholeFile(path, bytes);
    if (FAILED(read))
        return E_FAIL;
    // S_FALSE does not count as FAILED, so it needs its own test before the bytes are parsed.
    if (read == S_FALSE)
        return S_OK; // a missing or empty file changes nothing
    // A second result beside the helper's own: it is returned here, while SetState passes null and
    // reports only the helper's own result.
    HRESULT last = S_OK;
    if (FAILED(effects::ApplyParameterList(*this, bytes.data(), bytes.size(), &last)))
        return E_FAIL;
    return last;
}

HRESULT CParameterListUnit::SaveStateFile(const std::string& path)
{
    CScopedLock lock(&m_lock);
    // The list is complete before the file is touched, so a failed build leaves an existing file
    // as it was.
    std::vector<uint8_t> list;
    if (FAILED(effects::BuildParameterList(*this, list)))
        return E_FAIL;
    return effects::WriteWholeFile(path, list);
}

HRESULT CParameterListUnit::SetState(const void* data, int size)
{
    CScopedLock lock(&m_lock);
    // No data is a success that changes nothing, whereas a negative size is an error.
    if (data == nullptr)
        return S_OK;
    // Must come before the cast below: -1 would turn into a huge size_t.
    if (size < 0)
        return E_FAIL;
    return effects::ApplyParameterList(*this, static_cast<const uint8_t*>(data), static_cast<size_t>(size), nullptr);
}

HRESULT CParameterListUnit::GetState(std::vector<uint8_t>* data)
{
    if (data == nullptr)
        return E_INVALIDARG;
    CScopedLock lock(&m_lock);
    return effects::BuildParameterList(*this, *data);
}

// ---- Level and balance ----

CGainEffectUnit::CGainEffectUnit(int kind, int channels, float defaultValue, const std::string& vendor,
                                 const std::string& hostName, int hostVersion)
    : CParameterListUnit(kind, vendor, hostName, hostVersion),
      m_nChannels(std::clamp(channels, 0, kPins)), m_default(defaultValue)
{
}

HRESULT CGainEffectUnit::OpenFromDescriptor(const CEffectDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return E_INVALIDARG;
    CScopedLock lock(&m_lock);
    // The unit's kind is fixed at construction; it is put back after the copy so that a descriptor
    // of another kind cannot change it.
    const int kind = m_pDescriptor->m_nKind;
    m_pDescriptor->CopyFrom(*descriptor);
    m_pDescriptor->m_nKind = kind;
    // Open takes m_lock again on this thread, so the lock has to be one that its holder can enter
    // twice.
    return Open(nullptr, 0, 0, nullptr, 0, m_pDescriptor->m_nSampleRate);
}

HRESULT CGainEffectUnit::Open(CEffectListManager*, int, int, void*, int, double sampleRate)
{
    // Under the lock too: the play thread may be running the unit.
    CScopedLock lock(&m_lock);
    (void)InitPins(m_nChannels, m_nChannels);
    // Restarts all kPins gains, including those beyond m_nChannels, which Process never steps.
    for (TSmoothedGain& gain : m_pGains)
        gain.Restart(sampleRate);
    return S_OK;
}

HRESULT CGainEffectUnit::GetParameterCount(int* count)
{
    if (count == nullptr)
        return E_INVALIDARG;
    *count = 1;
    return S_OK;
}

HRESULT CGainEffectUnit::SetParameter(int index, float value)
{
    if (index != 0)
        return E_INVALIDARG;
    CScopedLock lock(&m_lock);
    // Only the value changes here; the gains start moving towards it in the next Process, so there
    // is no jump. NaN gives 1.0 for the level and 0.5 for the balance.
    Value() = Sanitised(value, m_default);
    return S_OK;
}

HRESULT CGainEffectUnit::GetParameter(int index, float* value, std::string*, std::string*, std::string*)
{
    if (index != 0)
        return E_INVALIDARG;
    CScopedLock lock(&m_lock);
    if (value != nullptr)
        *value = Value();
    return S_OK;
}

HRESULT CGainEffectUnit::SetSampleRate(double rate)
{
    CScopedLock lock(&m_lock);
    // SetRate rather than Restart: the gains keep their position, so the sound does not fade in
    // again.
    for (TSmoothedGain& gain : m_pGains)
        gain.SetRate(rate);
    return S_OK;
}

HRESULT CGainEffectUnit::GetChannelCounts(int* inputs, int* outputs)
{
    if (inputs != nullptr)
        *inputs = m_nChannels;
    if (outputs != nullptr)
        *outputs = m_nChannels;
    return S_OK;
}

HRESULT CGainEffectUnit::GetOutputChannelCount(int* channels)
{
    if (channels == nullptr)
        return E_INVALIDARG;
    *channels = m_nChannels;
    return S_OK;
}

int CGainEffectUnit::GetBypass() const
{
    CScopedLock lock(&m_lock);
    return m_bBypass;
}

HRESULT CGainEffectUnit::SetBypass(int bypass)
{
    CScopedLock lock(&m_lock);
    m_bBypass = bypass;
    return S_OK;
}

// The gains are not stepped while bypassed, so after the bypass ends they continue from where they
// stood before it.
bool CGainEffectUnit::CopyWhenBypassed(float** in, float** out, int frames) const noexcept
{
    if (m_bBypass == 0)
        return false;
    CopyChannels(in, out, m_nChannels, frames);
    return true;
}

CLevelEffectUnit::CLevelEffectUnit(int channels, const std::string& vendor, const std::string& hostName,
                                   int hostVersion)
    : CGainEffectUnit(CEffectDescriptor::kKindSendLevel, channels, 1.0f, vendor, hostName, hostVersion)
{
}

HRESULT CLevelEffectUnit::Process(float** in, float** out, int frames, int* done)
{
    if (in == nullptr || out == nullptr || frames < 0)
        return E_INVALIDARG;
    CScopedLock lock(&m_lock);
    // The constructor clamps the count to 0..kPins, which keeps the indexes into gains and sample
    // in range.
    const int n = m_nChannels;
    // All pointers are checked before the first write, so a refused block leaves the outputs
    // untouched.
    for (int c = 0; c < n; ++c)
        if (in[c] == nullptr || out[c] == nullptr)
            return E_INVALIDARG;
    if (!CopyWhenBypassed(in, out, frames)) {
        // The cast truncates to a whole curve position from 0 to 100: a level of 0.509 gives 50,
        // the same as 0.5. The target holds for the whole block, and Step smooths the change.
        const double target = FadeCurveValue(static_cast<int>(m_fLevel * kGainLength), kGainLength, eFadeIn3);
        std::array<TSmoothedGain, kPins> gains = m_pGains; // locals let the channels' recurrences interleave
        for (int c = 0; c < n; ++c)
            gains[static_cast<size_t>(c)].target = target;
        float sample[kPins];
        for (int t = 0; t < frames; ++t) {
            // Every input is read before any output is written: a unit may get the same
            // buffer for an input and an output.
            for (int c = 0; c < n; ++c)
                sample[c] = in[c][t];
            for (int c = 0; c < n; ++c)
                out[c][t] = static_cast<float>(gains[static_cast<size_t>(c)].Step() * sample[c]);
        }
        // Without storing the gains back, each block would begin again from the same old gain and
        // the smoothing would break at block borders.
        m_pGains = gains;
    }
    if (done != nullptr)
        *done = frames;
    return S_OK;
}

CBalanceEffectUnit::CBalanceEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion)
    : CGainEffectUnit(CEffectDescriptor::kKindStereoBalance, 2, 0.5f, vendor, hostName, hostVersion)
{
}

HRESULT CBalanceEffectUnit::Process(float** in, float** out, int frames, int* done)
{
    if (in == nullptr || out == nullptr || frames < 0)
        return E_INVALIDARG;
    CScopedLock lock(&m_lock);
    for (int c = 0; c < 2; ++c)
        if (in[c] == nullptr || out[c] == nullptr)
            return E_INVALIDARG;
    if (!CopyWhenBypassed(in, out, frames)) {
        const float b = m_fBalance;
        double left = 1.0;
        double right = 1.0;
        // Only one side is lowered at a time. At 0.75 the left target is position 50 of the
        // fade-out and the right stays at 1; at 0.25 the right target is position 50 of the
        // fade-in and the left stays at 1.
        if (b >= 0.5f)
            left = FadeCurveValue(static_cast<int>((b - 0.5f) * 200.0f), kGainLength, eFadeOut1);
        else
            right = FadeCurveValue(static_cast<int>(b * 200.0f), kGainLength, eFadeIn1);
        TSmoothedGain l = m_pGains[0];
        TSmoothedGain r = m_pGains[1];
        l.target = left;
        r.target = right;
        for (int t = 0; t < frames; ++t) {
            // Both inputs are read before either output is written, so the outputs may reuse the
            // input buffers, even swapped.
            const float inL = in[0][t];
            const float inR = in[1][t];
            out[0][t] = static_cast<float>(l.Step() * inL);
            out[1][t] = static_cast<float>(r.Step() * inR);
        }
        m_pGains[0] = l;
        m_pGains[1] = r;
    }
    if (done != nullptr)
        *done = frames;
    return S_OK;
}

// ---- Mixdown (kind 103) ----

CMixdownEffectUnit::CMixdownEffectUnit(const std::string& vendor, const std::string& hostName, int hostVersion)
    : CParameterListUnit(CEffectDescriptor::kKindMixdown, vendor, hostName, hostVersion)
{
}

HRESULT CMixdownEffectUnit::OpenFromDescriptor(const CEffectDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return E_INVALIDARG;
    // The kind survives the copy, as in CGainEffectUnit; the pins are 6 in and 2 out whatever the
    // descriptor holds.
    const int kind = m_pDescriptor->m_nKind;
    m_pDescriptor->CopyFrom(*descriptor);
    m_pDescriptor->m_nKind = kind;
    return InitPins(6, 2);
}

HRESULT CMixdownEffectUnit::Open(CEffectListManager*, int, int, void*, int, double)
{
    return InitPins(6, 2);
}

HRESULT CMixdownEffectUnit::GetChannelCounts(int* inputs, int* outputs)
{
    if (inputs != nullptr)
        *inputs = 6;
    if (outputs != nullptr)
        *outputs = 2;
    return S_OK;
}

HRESULT CMixdownEffectUnit::GetOutputChannelCount(int* channels)
{
    if (channels == nullptr)
        return E_INVALIDARG;
    *channels = 2;
    return S_OK;
}

// Works without the lock, since it uses nothing but its arguments and a constant gain.
HRESULT CMixdownEffectUnit::Process(float** in, float** out, int frames, int* done)
{
    if (in == nullptr || out == nullptr || frames < 0)
        return E_INVALIDARG;
    for (int c = 0; c < 6; ++c)
        if (in[c] == nullptr)
            return E_INVALIDARG;
    if (out[0] == nullptr || out[1] == nullptr)
        return E_INVALIDARG;
    const float k = kCentreGain;
    for (int i = 0; i < frames; ++i) {
        // All six samples are read before the outputs are written, so an output may share a buffer
        // with any input.
        const float l = in[0][i], r = in[1][i], c = in[2][i], lfe = in[3][i], ls = in[4][i], rs = in[5][i];
        // The sum is not limited: 1.0 on all six inputs gives 1 + 3 * 0.70794576, about 3.12, on
        // each side.
        out[0][i] = l + k * ls + k * c + k * lfe;
        out[1][i] = r + k * rs + k * c + k * lfe;
    }
    if (done != nullptr)
        *done = frames;
    return S_OK;
}

// ---- Chain node (kind 102) ----

HRESULT CChainNodeEffectUnit::OpenFromDescriptor(const CEffectDescriptor*)
{
    return InitPins(kPins, kPins);
}

HRESULT CChainNodeEffectUnit::Open(CEffectListManager*, int, int, void*, int, double)
{
    return InitPins(kPins, kPins);
}

HRESULT CChainNodeEffectUnit::GetChannelCounts(int* inputs, int* outputs)
{
    return GetPinCounts(inputs, outputs);
}

HRESULT CChainNodeEffectUnit::GetOutputChannelCount(int* channels)
{
    if (channels == nullptr)
        return E_INVALIDARG;
    *channels = kPins; // the chain runs all six channels
    return S_OK;
}

HRESULT CChainNodeEffectUnit::Process(float** in, float** out, int frames, int* done)
{
    // SetChain has to come before the first block; until then the node fails and writes nothing to
    // the outputs or to done.
    if (in == nullptr || out == nullptr || m_pChain == nullptr)
        return E_FAIL;
    return m_pChain->ProcessBlock(in, out, frames, 0, done, kPins, kPins);
}
