#pragma once
// A delay line of doubles: append at the write position, read back a stretch that
// starts a given number of values before it (wrapping at the start).

#include <algorithm>
#include <cstdint>
#include <vector>

namespace builtin {

class CDoubleRing final {
public:
    // Allocates (or keeps a large enough allocation) and zeroes.
    void resize(int32_t capacity)
    {
        m_buffer.assign(static_cast<std::size_t>(std::max(capacity, 1)), 0.0);
        m_write = 0;
    }
    void reset() noexcept
    {
        std::fill(m_buffer.begin(), m_buffer.end(), 0.0);
        m_write = 0;
    }
    void push(const double* values, int32_t n) noexcept
    {
        const auto cap = static_cast<int32_t>(m_buffer.size());
        for (int32_t i = 0; i < n; ++i) {
            m_buffer[static_cast<std::size_t>(m_write)] = values[i];
            m_write = m_write + 1 == cap ? 0 : m_write + 1;
        }
    }
    // n values starting `back` values before the write position (back > 0).
    void read(int32_t back, double* out, int32_t n) const noexcept
    {
        const auto cap = static_cast<int32_t>(m_buffer.size());
        int32_t r = ((m_write - back) % cap + cap) % cap;
        for (int32_t i = 0; i < n; ++i) {
            out[i] = m_buffer[static_cast<std::size_t>(r)];
            r = r + 1 == cap ? 0 : r + 1;
        }
    }
    [[nodiscard]] int32_t capacity() const noexcept { return static_cast<int32_t>(m_buffer.size()); }

private:
    std::vector<double> m_buffer{0.0};
    int32_t m_write = 0;
};

} // namespace builtin
