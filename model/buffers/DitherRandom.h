#pragma once
// The random source of the ditherers: values 0 to 32767, as the runtime's rand()
// gives them, but one generator per ditherer instead of the process-wide one, so that
// blocks on different threads never share (or race on) generator state and every
// run is reproducible.

#include <cstdint>

class DitherRandom final {
public:
    explicit DitherRandom(uint32_t seed = 1) noexcept : m_state(seed) {}
    // The next value in [0, 32767].
    [[nodiscard]] int Next() noexcept
    {
        m_state = m_state * 1103515245u + 12345u;
        return static_cast<int>((m_state >> 16) & 0x7FFFu);
    }

private:
    uint32_t m_state;
};
