/*
 * Converts between ticks and milliseconds at one constant tempo and reports that tempo as a single
 * entry.
 */
#include "fxhost/dx/BwTempoMap.h"

namespace fxhost {

int32_t BW_BS_TEMPOMAP_tempomap1::TicksToMilliseconds(int32_t ticks)
{
    std::lock_guard lock(m_lock);
    // The division is done in double and only the result is truncated: 480 ticks are 0.5 quarter,
    // which at 120 BPM gives 250 ms.
    return static_cast<int32_t>(ticks / m_ticksPerQuarter / m_tempo * 60000.0);
}

int32_t BW_BS_TEMPOMAP_tempomap1::MillisecondsToTicks(int32_t ms)
{
    std::lock_guard lock(m_lock);
    // The inverse: 500 * 960 * 120 / 60000 = 960 ticks.
    return static_cast<int32_t>(ms * m_ticksPerQuarter * m_tempo / 60000.0);
}

int32_t BW_BS_TEMPOMAP_tempomap1::GetTempoCount()
{
    std::lock_guard lock(m_lock);
    return 1;
}

int32_t BW_BS_TEMPOMAP_tempomap1::GetTempoIndex(int32_t)
{
    std::lock_guard lock(m_lock);
    return 0;
}

int32_t BW_BS_TEMPOMAP_tempomap1::GetTempoAt(int32_t index, int32_t* tick, int32_t* tempo) const
{
    if (index != 0)
        return 1;
    if (tick)
        *tick = 0;
    // The default 120.0 is reported as 12000.
    if (tempo)
        *tempo = static_cast<int32_t>(m_tempo * 100.0);
    return 0;
}

} // namespace fxhost
