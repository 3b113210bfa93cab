#include "model/nodes/CMtEnvelope.h"

#include "model/buffers/CMtSampleData.h"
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

HRESULT CMtEnvelope::Apply(CMtSampleData& block, double position) const noexcept
{
    const uint32_t frames = block.GetFrameCount();
    // Frames between the fades keep their gain of 1: only the faded edges are scaled.
    const double lo = fadeIn != 0 ? std::max(0.0, fadeIn) : 0.0;
    const double hi = m_duration - fadeOut;
    for (uint32_t i = 0; i < frames; ++i) {
        const double x = position + i;
        if (x >= lo && (fadeOut != 0 ? x < hi : x <= m_duration))
            continue;
        const double gain = GetGain(x);
        if (gain != 1.0)
            block.ScaleFrame(i, static_cast<float>(gain));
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
