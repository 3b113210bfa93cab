/*
 * Splits frames by shaping the framer's spectrum in place between analysis and synthesis, then
 * subtracting. prepare() must run before split(), since it sizes the bands and places the cut-off.
 */
#include "builtin-effects/restorer/CBandSplitter.h"

#include <algorithm>
#include <cmath>

namespace builtin {

void CBandSplitter::prepare(double rate, int32_t frameLength)
{
    m_framer.prepare(frameLength);
    // With N = 2048 at 44100 Hz: 2049 * 325 / 22050 = 30.2, so bin 30.
    m_cutBin = static_cast<int32_t>(std::floor((frameLength + 1) * kSplitFrequency / (rate / 2.0)));
    m_low.assign(static_cast<std::size_t>(frameLength), 0.0);
    m_high.assign(static_cast<std::size_t>(frameLength), 0.0);
}

void CBandSplitter::reset() noexcept
{
    m_framer.reset();
    std::fill(m_low.begin(), m_low.end(), 0.0);
    std::fill(m_high.begin(), m_high.end(), 0.0);
}

void CBandSplitter::split(const double* frame) noexcept
{
    const int32_t n = m_framer.frameLength();
    m_framer.analyse(frame);
    double* X = m_framer.spectrum();
    double scale = 1.0;
    // The cut bin itself already gets 0.9, and ten bins further 0.9^11 = 0.31 is left. Bin n is
    // included, as the spectrum holds n + 1 complex pairs.
    for (int32_t b = m_cutBin; b <= n; ++b) {
        scale *= 0.9;
        X[2 * b] *= scale;
        X[2 * b + 1] *= scale;
    }
    m_framer.synthesise(m_low.data());
    const double* delayedInput = m_framer.delayedInput();
    for (int32_t i = 0; i < n; ++i)
        m_high[static_cast<std::size_t>(i)] = delayedInput[i] + 1e-20 - m_low[static_cast<std::size_t>(i)];
}

} // namespace builtin
