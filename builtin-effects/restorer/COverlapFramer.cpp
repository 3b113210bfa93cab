/*
 * Every sample passes through two transforms, once as the newer half of a pair and once as the
 * older half, and the output joins both results. Calls must alternate, analyse then synthesise,
 * because both work in the transform's single time buffer and m_tail links one synthesise to the
 * next.
 */
#include "builtin-effects/restorer/COverlapFramer.h"

#include <algorithm>
#include <cmath>

namespace builtin {

bool COverlapFramer::prepare(int32_t n)
{
    if (!m_fft.prepare(2 * n))
        return false;
    m_n = n;
    const auto size = static_cast<std::size_t>(n);
    m_window.resize(2 * size);
    for (std::size_t i = 0; i < 2 * size; ++i)
        m_window[i] = 0.5 * (1.0 - std::cos(2.0 * M_PI * double(i) / double(2 * n)));
    m_weights.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        // h rises from 0 to 1 over the frame, so the output fades from the previous pair's result
        // to the current one's.
        const double h = 0.5 * (1.0 - std::cos(M_PI * double(i) / double(n - 1)));
        const double denom = h * m_window[i] + (1.0 - h) * m_window[i + size];
        m_weights[i] = denom > 0.0 ? h / denom : 0.0;
    }
    m_previous.assign(size, 0.0);
    m_delayed.assign(size, 0.0);
    m_tail.assign(size, 0.0);
    return true;
}

void COverlapFramer::reset() noexcept
{
    std::fill(m_previous.begin(), m_previous.end(), 0.0);
    std::fill(m_delayed.begin(), m_delayed.end(), 0.0);
    std::fill(m_tail.begin(), m_tail.end(), 0.0);
}

void COverlapFramer::analyse(const double* frame) noexcept
{
    double* t = m_fft.time();
    const auto n = static_cast<std::size_t>(m_n);
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = m_previous[i] * m_window[i];
        t[i + n] = frame[i] * m_window[i + n];
    }
    // The old frame must be saved before the next line overwrites it.
    std::copy(m_previous.begin(), m_previous.end(), m_delayed.begin());
    std::copy(frame, frame + n, m_previous.begin());
    m_fft.forward();
}

void COverlapFramer::synthesise(double* out) noexcept
{
    m_fft.inverse();
    const double* y = m_fft.time();
    const auto n = static_cast<std::size_t>(m_n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = m_weights[i] * y[i] + m_weights[n - 1 - i] * m_tail[i];
    // Kept only after the loop has used the old tail, and copied because the next analyse
    // overwrites y.
    std::copy(y + n, y + 2 * n, m_tail.begin());
}

} // namespace builtin
