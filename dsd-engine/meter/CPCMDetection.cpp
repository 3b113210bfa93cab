/*
 * Detect is called once per sample with rising positions, and counters measure time in samples
 * against m_rate. A finding stays in m_detected until it is cleared, replaced or the detector is
 * set again.
 */
#include "dsd-engine/meter/CPCMDetection.h"

bool CPCMDetection::SetDetection(bool on, double level, double time, float rate) noexcept
{
    // The comparisons are negated so that NaN, which fails each of them, is refused.
    if (!(level >= 0.0 && level <= 1.0) || !(time >= 0.0))
        return false;
    m_threshold = level;
    m_time = time;
    m_bEnabled = on;
    m_counter = 0;
    m_rate = rate;
    m_detected = -1;
    return true;
}

void CPCMRecStartDetection::Detect(double value, int64_t position) noexcept
{
    if (m_bEnabled && value >= m_threshold) {
        m_bEnabled = false;
        m_detected = position;
    }
}

void CPCMRecStopDetection::Detect(double value, int64_t position) noexcept
{
    if (!m_bEnabled)
        return;
    if (value > m_threshold) {
        m_counter = 0;
        return;
    }
    ++m_counter;
    if (Reached(m_counter, m_time)) {
        m_bEnabled = false;
        // With a 2 s time at 44100 Hz, silence from position 88300 fires at 176499 with a count of
        // 88200, giving 88300.
        m_detected = position - m_counter + 1;
    }
}

bool CPCMDivideDetection::SetDetection(bool on, double level, double time, float rate) noexcept
{
    m_gapTime = time;
    m_soundCounter = 0;
    m_candidate = 0;
    m_state = 0;
    return CPCMDetection::SetDetection(on, level, time, rate);
}

void CPCMDivideDetection::Detect(double value, int64_t position) noexcept
{
    if (!m_bEnabled)
        return;
    const bool sound = value > m_threshold;
    switch (m_state) {
    case 0:
        if (sound)
            m_state = 1;
        break;
    case 1:
        if (!sound) {
            m_state = 2;
            m_counter = 1;
        }
        break;
    case 2:
        if (sound) {
            m_state = 1;
        } else if (Reached(++m_counter, m_time)) {
            m_state = 3;
        }
        break;
    case 3:
        if (sound) {
            // At 44100 Hz this is 22050 samples; a sound starting at 5100 is clamped to 0.
            const int64_t back = static_cast<int64_t>(m_preRoll * static_cast<double>(m_rate));
            m_candidate = position - back < 0 ? 0 : position - back;
            m_soundCounter = 1;
            m_counter = 0;
            m_state = 4;
        }
        break;
    default: // 4: confirming the new sound
        if (sound) {
            m_counter = 0;
            if (Reached(++m_soundCounter, m_confirmTime)) {
                m_detected = m_candidate;
                m_state = 1;
            }
        } else if (Reached(++m_counter, m_gapTime)) {
            // m_counter is kept, so the silence heard so far still counts towards m_time and the
            // next silent sample can reach state 3.
            m_state = 2;
            m_soundCounter = 0;
        } else {
            // A gap shorter than m_gapTime counts towards the confirmation time as if it were
            // sound.
            ++m_soundCounter;
        }
        break;
    }
}
