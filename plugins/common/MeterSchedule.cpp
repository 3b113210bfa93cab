/*
 * Turns call lengths into whole refreshes, carrying the remainder over to the next call.
 */
#include "plugins/common/MeterSchedule.h"

#include <cmath>

namespace plugins {

int64_t MeterSchedule::advance(int32_t frames, double sampleRate) noexcept
{
    if (frames <= 0 || !(sampleRate > 0.0))
        return 0;
    const int64_t product = static_cast<int64_t>(frames) * 44100;
    // With 512 frames at 48000 Hz each call adds 470, so the fourth reaches 1880: one refresh,
    // carry 410.
    int64_t n = static_cast<int64_t>(std::trunc(static_cast<double>(product) / sampleRate)) + m_counter;
    const int64_t due = n / 1470;
    m_counter = n % 1470;
    return due;
}

} // namespace plugins
