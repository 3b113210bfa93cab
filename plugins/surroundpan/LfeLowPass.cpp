/*
 * Derives the two coefficients that process() reads from cut-off, Q and the sample rate set
 * beforehand.
 */
#include "plugins/surroundpan/LfeLowPass.h"

#include <cmath>

namespace plugins {

void LfeLowPass::design(double cutoff, double q) noexcept
{
    const double w = 6.283185307179586 * cutoff / m_sampleRate;
    m_cosW = std::cos(w);
    const double k = std::sin(w) * 0.5 / q;
    m_beta = (1.0 - k) / (1.0 + k);
}

} // namespace plugins
