#pragma once
// A per-instance 15-bit pseudo-random source (0..32767) for dither. Each effect
// instance owns its own, so no instance shares state with another thread and the
// range is 15 bits on every C library.

#include <cstdint>

namespace builtin {

class CRand15 final {
public:
    explicit CRand15(uint32_t seed = 1) noexcept : m_state(seed) {}
    [[nodiscard]] int32_t Next() noexcept
    {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int32_t>((m_state >> 16) & 0x7FFFu);
    }

private:
    uint32_t m_state;
};

} // namespace builtin
