/*
 * Designs the coefficients of one cut filter and ramps them from the old values to the new.
 * setSampleRate changes no coefficients, so update has to follow it.
 */
#include "builtin-effects/multichannel-eq/CEqCutFilter.h"

#include <algorithm>
#include <cmath>

namespace builtin {

void CEqCutFilter::flat(std::array<std::array<double, 5>, 3>& c) const noexcept
{
    c = {};
    // stage() doubles its result, so 0.5 passes the input unchanged. The low-cut's 0.125 passes a
    // quarter, which its user makes up with two factors of 2.
    c[0][0] = kind == 0 ? 0.125 : 0.5;
    c[1][0] = 0.5;
    c[2][0] = 0.5;
}

void CEqCutFilter::setKind(int32_t k) noexcept
{
    kind = k;
    flat(target);
    current = target;
}

void CEqCutFilter::setSampleRate(double rate) noexcept
{
    sampleRate = rate;
    rampLength = rate > 100000 ? 2048 : rate > 50000 ? 1024 : rate > 26000 ? 512 : 256;
}

void CEqCutFilter::update() noexcept
{
    if (!on || sampleRate <= 0) {
        flat(target);
    } else {
        // The design never reaches the rate's upper edge, whatever the stored frequency.
        const double f = std::min(frequency, 0.45 * sampleRate);
        const double t = std::tan(3.1415926535898 * f / sampleRate);
        const double t2 = t * t;
        const double den = 1.0 + 1.4142135623731 * t + t2;
        // Half of 1 / den, again because stage() doubles.
        const double r = 0.5 / den;
        flat(target);
        auto& c = target[0];
        if (kind == 0) {
            c[0] = c[2] = 0.25 * r;
            c[1] = -2.0 * 0.25 * r;
        } else {
            c[0] = c[2] = t2 * r;
            c[1] = 2.0 * t2 * r;
        }
        c[3] = -2.0 * (t2 - 1.0) * r;
        c[4] = -(1.0 + t2 - 1.4142135623731 * t) * r;
    }
    rampCounter = static_cast<int32_t>(rampLength);
}

void CEqCutFilter::glide() noexcept
{
    if (rampCounter > 1) {
        const double n = rampCounter;
        // Dividing by the steps left gives equal steps: a gap of 1 over four calls moves 0.25 each
        // time, the last by assignment.
        for (std::size_t i = 0; i < 5; ++i)
            current[0][i] += (target[0][i] - current[0][i]) / n;
        --rampCounter;
    } else if (rampCounter == 1) {
        current = target;
        rampCounter = 0;
    }
}

} // namespace builtin
