#pragma once
// Meter ballistics: turns measured levels (percent of the meter's length) into a bar
// value that falls back and a peak value that holds, then falls. Times are the
// millisecond clock; differences are taken unsigned so that a clock wrap is harmless.

#include <cstdint>

class CLevelMeterData {
public:
    virtual ~CLevelMeterData() = default;
    // Feeds a level at the current time.
    void SetLevel(int32_t value);
    // Feeds a level at the given millisecond time.
    void SetLevelAt(int32_t value, uint32_t nowMs);
    [[nodiscard]] int32_t GetLevel() const noexcept { return m_level; }
    [[nodiscard]] int32_t GetPeak() const noexcept { return m_peak; }
    // 1: falls by the time since the peak / 350 per call; 2: an accelerating fall;
    // 3: holds; any other: follows the bar.
    void SetFallMode(int mode) noexcept { m_fallMode = mode; }

private:
    bool m_flag = false;
    uint32_t m_updateTime = 0;
    int32_t m_level = 0;
    uint32_t m_riseTime = 0;
    uint32_t m_peakTime = 0;
    int32_t m_peak = 0;
    uint32_t m_holdMs = 1500;
    int m_fallMode = 1;
};
