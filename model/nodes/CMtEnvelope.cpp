#include "model/nodes/CMtEnvelope.h"

#include "model/buffers/CMtSampleData.h"
#include "model/nodes/MixKernels.h"
#include "model/song/FadeCurves.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Curve 1 is the first table, 2 the third, anything else the second.
float CurveAt(int curve, int index) noexcept
{
    const int32_t type = curve == 1 ? eFadeOut1 : curve == 2 ? eFadeOut3 : eFadeOut2;
    return FadeCurveAt(type, index);
}

int TableIndex(double fraction) noexcept
{
    const double idx = std::trunc(fraction * 250.0);
    return idx < 0 ? 0 : idx > 250 ? 250 : static_cast<int>(idx);
}

} // namespace

double CMtEnvelope::GetGain(double x) const noexcept
{
    if (x < 0 || x > m_duration)
        return 0.0;
    if (fadeIn != 0 && x < fadeIn)
        return CurveAt(fadeInCurve, 250 - TableIndex(x / fadeIn));
    if (fadeOut != 0 && x >= m_duration - fadeOut)
        return CurveAt(fadeOutCurve, TableIndex((x - (m_duration - fadeOut)) / fadeOut));
    return 1.0;
}

int CMtEnvelope::RunKey(double x) const noexcept
{
    // Mirrors GetGain step by step: the regions come in this order as x grows (the
    // fade-in holds a prefix of the node, the fade-out a suffix) and the table index
    // never falls inside a region.
    if (x < 0)
        return -1;
    if (x > m_duration)
        return 3000;
    if (fadeIn != 0 && x < fadeIn)
        return TableIndex(x / fadeIn);
    if (fadeOut != 0 && x >= m_duration - fadeOut)
        return 1000 + TableIndex((x - (m_duration - fadeOut)) / fadeOut);
    return 500;
}

HRESULT CMtEnvelope::Apply(CMtSampleData& block, double position) const noexcept
{
    // The gain changes only where the table index or the region changes: a fade of
    // thousands of frames has 251 steps. Each run of equal gain is found by a binary
    // search over the frames (the key never falls), and scaled in one loop.
    const uint32_t frames = block.GetFrameCount();
    const int channels = block.GetChannelCount();
    uint32_t i = 0;
    while (i < frames) {
        const double x = position + i;
        const int key = RunKey(x);
        uint32_t last = frames - 1;
        if (RunKey(position + last) != key) {
            uint32_t lo = i;
            uint32_t hi = last - 1;
            while (lo < hi) {
                const uint32_t mid = lo + (hi - lo + 1) / 2;
                if (RunKey(position + mid) == key)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            last = lo;
        }
        const double gain = GetGain(x);
        if (gain != 1.0) {
            for (int c = 0; c < channels; ++c)
                mix::Scale(block.GetChannel(c, i), last - i + 1, static_cast<float>(gain));
        }
        i = last + 1;
    }
    return S_OK;
}

std::unique_ptr<CMtMementoEnvelope> CMtEnvelope::CreateMemento() const
{
    auto memento = std::make_unique<CMtMementoEnvelope>();
    memento->fadeIn = fadeIn;
    memento->fadeOut = fadeOut;
    memento->duration = m_duration;
    memento->fadeInCurve = fadeInCurve;
    memento->fadeOutCurve = fadeOutCurve;
    return memento;
}

HRESULT CMtEnvelope::CopyFrom(const CMtMementoEnvelope& memento) noexcept
{
    fadeIn = memento.fadeIn;
    fadeOut = memento.fadeOut;
    m_duration = memento.duration;
    fadeInCurve = memento.fadeInCurve;
    fadeOutCurve = memento.fadeOutCurve;
    return S_OK;
}

HRESULT CMtEnvelope::CopyFrom(const CMtEnvelope& other) noexcept
{
    fadeIn = other.fadeIn;
    fadeOut = other.fadeOut;
    m_duration = other.m_duration;
    fadeInCurve = other.fadeInCurve;
    fadeOutCurve = other.fadeOutCurve;
    return S_OK;
}

HRESULT CMtEnvelope::Clone(std::unique_ptr<CMtEnvelope>* copy) const
{
    if (copy == nullptr)
        return E_INVALIDARG;
    auto made = std::unique_ptr<CMtEnvelope>(new (std::nothrow) CMtEnvelope(m_duration));
    if (!made)
        return E_OUTOFMEMORY;
    (void)made->CopyFrom(*this);
    *copy = std::move(made);
    return S_OK;
}
