/*
 * Answers an instrument's tempo questions from a shared tempo map and passes it MIDI events
 * through a queue. Each object guards its state with its own mutex, since the host side changes
 * what the instrument side reads.
 */
#include "fxhost/dx/BwDxUnits.h"

namespace fxhost {

// Call with m_lock held: EnsureObject works on the same handle that SetTempoMap replaces. It must
// not lock by itself, because std::mutex is not recursive.
BW_BS_TEMPOMAP_tempomap1& BW_TEMPOMAP_dxunit1::Map()
{
    m_map.EnsureObject();
    return *m_map.Get();
}

int32_t BW_TEMPOMAP_dxunit1::TicksToMsecs(int32_t ticks) noexcept
{
    std::lock_guard lock(m_lock);
    return Map().TicksToMilliseconds(ticks);
}

int32_t BW_TEMPOMAP_dxunit1::MsecsToTicks(int32_t ms) noexcept
{
    std::lock_guard lock(m_lock);
    return Map().MillisecondsToTicks(ms);
}

int32_t BW_TEMPOMAP_dxunit1::GetTicksPerQuarter() noexcept
{
    std::lock_guard lock(m_lock);
    return Map().GetTicksPerQuarter();
}

int32_t BW_TEMPOMAP_dxunit1::GetTempoIndex(int32_t time) noexcept
{
    std::lock_guard lock(m_lock);
    return Map().GetTempoIndex(time);
}

int32_t BW_TEMPOMAP_dxunit1::GetTempoCount() noexcept
{
    std::lock_guard lock(m_lock);
    return Map().GetTempoCount();
}

int32_t BW_TEMPOMAP_dxunit1::GetTempoAt(int32_t index, int32_t* tick, int32_t* tempo) noexcept
{
    std::lock_guard lock(m_lock);
    return Map().GetTempoAt(index, tick, tempo);
}

void BW_TEMPOMAP_dxunit1::SetTempoMap(const BwTempoMapHandle& handle)
{
    std::lock_guard lock(m_lock);
    m_map = handle;
}

HRESULT BW_DATAQUE_dxunit1::Add(const BwMfxEvent* event) noexcept
{
    if (!event)
        return E_POINTER;
    // push_back may throw when it has to grow, and an exception leaving a noexcept method would
    // end the process, so it becomes a result code.
    try {
        std::lock_guard lock(m_lock);
        m_events.push_back(*event);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT BW_DATAQUE_dxunit1::GetCount(int32_t* count) noexcept
{
    if (!count)
        return E_POINTER;
    std::lock_guard lock(m_lock);
    *count = static_cast<int32_t>(m_events.size());
    return S_OK;
}

HRESULT BW_DATAQUE_dxunit1::GetAt(int32_t index, BwMfxEvent* event) noexcept
{
    std::lock_guard lock(m_lock);
    // The range is tested under the lock even if the caller has just asked GetCount, as ClearQueue
    // may run between the two calls. It also comes before the null test, so a bad index with a
    // null event gives S_FALSE.
    if (index < 0 || static_cast<size_t>(index) >= m_events.size())
        return S_FALSE;
    if (!event)
        return E_POINTER;
    *event = m_events[static_cast<size_t>(index)];
    return S_OK;
}

void BW_DATAQUE_dxunit1::ClearQueue() noexcept
{
    std::lock_guard lock(m_lock);
    m_events.clear();
}

} // namespace fxhost
