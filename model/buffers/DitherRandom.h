#pragma once
// The random source of the ditherers: values 0 to 32767, as the runtime's rand()
// gives them, but one generator per ditherer instead of the process-wide one, so that
// blocks on different threads never share (or race on) generator state and every
// run is reproducible.

#include <cstdint>
#include <cstring>

class DitherRandom final {
public:
    explicit DitherRandom(uint32_t seed = 1) noexcept : m_state(seed) {}
    // The next value in [0, 32767].
    [[nodiscard]] int Next() noexcept
    {
        m_state = m_state * kA + kC;
        return static_cast<int>((m_state >> 16) & 0x7FFFu);
    }

    // The next n values, as n calls of Next give them: eight generators side by side,
    // each eight steps ahead at a time (the step applied eight times is again a
    // multiply and an add).
    void Fill(int32_t* out, uint32_t n) noexcept
    {
        using Lanes = uint32_t __attribute__((vector_size(16)));
        uint32_t i = 0;
        if (n >= 8) {
            Lanes lo, hi; // states 1-4 and 5-8 steps on
            uint32_t s = m_state;
            uint32_t first[8];
            for (uint32_t& f : first)
                f = s = s * kA + kC;
            std::memcpy(&lo, first, sizeof lo);
            std::memcpy(&hi, first + 4, sizeof hi);
            const Lanes a8 = {kA8, kA8, kA8, kA8}, c8 = {kC8, kC8, kC8, kC8};
            const Lanes mask = {0x7FFFu, 0x7FFFu, 0x7FFFu, 0x7FFFu};
            for (;; i += 8) {
                const Lanes vl = (lo >> 16) & mask, vh = (hi >> 16) & mask;
                std::memcpy(out + i, &vl, sizeof vl);
                std::memcpy(out + i + 4, &vh, sizeof vh);
                m_state = hi[3];
                if (i + 16 > n)
                    break;
                lo = lo * a8 + c8;
                hi = hi * a8 + c8;
            }
            i += 8;
        }
        for (; i < n; ++i)
            out[i] = Next();
    }

private:
    static constexpr uint32_t kA = 1103515245u, kC = 12345u;
    // Eight steps in one: s -> kA8 s + kC8.
    static constexpr uint32_t kA8 = [] {
        uint32_t a = 1;
        for (int k = 0; k < 8; ++k)
            a *= kA;
        return a;
    }();
    static constexpr uint32_t kC8 = [] {
        uint32_t c = 0;
        for (int k = 0; k < 8; ++k)
            c = c * kA + kC;
        return c;
    }();
    uint32_t m_state;
};
