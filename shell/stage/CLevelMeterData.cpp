/*
 * Lets a meter bar jump up at once and drop back in steps, while a peak marker holds before it
 * falls; each call takes off one step, so the fall also depends on how often levels are fed.
 */
#include "shell/stage/CLevelMeterData.h"

#include <chrono>

void CLevelMeterData::SetLevel(int32_t value)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    SetLevelAt(value, static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

void CLevelMeterData::SetLevelAt(int32_t value, uint32_t nowMs)
{
    (void)m_flag;
    m_updateTime = nowMs;
    if (value >= m_level) {
        m_level = value;
        m_riseTime = nowMs;
    } else {
        // The step grows with the time since the last rise: 1000 ms after it, one call takes off
        // 5.
        m_level -= static_cast<int32_t>((nowMs - m_riseTime) / 200u);
    }
    if (m_level < 0)
        m_level = 0;
    if (m_level >= m_peak) {
        m_peak = m_level;
        m_peakTime = nowMs;
    } else {
        const uint32_t e = nowMs - m_peakTime;
        if (e > m_holdMs) {
            switch (m_fallMode) {
            case 1:
                m_peak -= static_cast<int32_t>(e / 350u);
                break;
            case 2:
                // With e = 1900 and a hold of 1500 the step is 400 * 5 / 200 = 10.
                m_peak -= static_cast<int32_t>((static_cast<uint64_t>(e - m_holdMs) * (e / 350u)) / 200u);
                break;
            case 3:
                break;
            default:
                m_peak = m_level;
                break;
            }
        }
    }
    if (m_peak < 0)
        m_peak = 0;
}
