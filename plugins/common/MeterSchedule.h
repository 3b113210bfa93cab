#pragma once
// The meter refresh schedule of the effect plug-ins: thirty refreshes per second of
// audio at any sample rate. Each processing call adds its length, counted in frames
// at 44100 Hz, to a carry; every whole 1470 (1/30 s) is one refresh.
//
// The product frames x 44100 is formed in 64 bits: in 32 bits it overflows for
// blocks above 48695 frames.

#include <cstdint>

namespace plugins {

class MeterSchedule final {
public:
    // Accounts one processing call of `frames` at `sampleRate` and returns how many
    // refreshes fall due in it. Audio thread.
    [[nodiscard]] int64_t advance(int32_t frames, double sampleRate) noexcept;
    // The carry, in 44.1 kHz frames.
    [[nodiscard]] int64_t counter() const noexcept { return m_counter; }

private:
    int64_t m_counter = 0;
};

} // namespace plugins
