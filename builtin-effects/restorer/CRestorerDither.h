#pragma once
// Dither of the restorer's output: the difference of two successive uniform 15-bit
// values per channel (triangular, first-order high-pass), at most one least
// significant bit of the chosen word length. Each effect owns its generator.

#include "builtin-effects/frame/CRand15.h"

#include <array>
#include <cstdint>

namespace builtin {

class CRestorerDither final {
public:
    CRestorerDither() noexcept { setBits(24); }
    void setBits(int32_t bits) noexcept
    {
        m_bits = bits;
        m_scale = (1.0 / 32767.0) / static_cast<double>(1u << (bits - 1));
        m_previous = {};
    }
    [[nodiscard]] float apply(double sample, int channel) noexcept
    {
        const int32_t r = m_random.Next();
        auto& previous = m_previous[static_cast<std::size_t>(channel & 1)];
        const double out = sample + (r - previous) * m_scale;
        previous = r;
        return static_cast<float>(out);
    }
    [[nodiscard]] int32_t bits() const noexcept { return m_bits; }

private:
    CRand15 m_random{12345};
    std::array<int32_t, 2> m_previous{};
    int32_t m_bits = 24;
    double m_scale = 0;
};

} // namespace builtin
