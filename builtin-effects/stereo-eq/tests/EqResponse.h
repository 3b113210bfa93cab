#pragma once
// Magnitude of a section's transfer function, evaluated from its coefficients:
// H(z) = 2 (b0 + b1 z^-1 + b2 z^-2) / (1 - 2 a1 z^-1 - 2 a2 z^-2).

#include <array>
#include <cmath>
#include <complex>

namespace builtin::test {

inline double SectionMagnitude(const std::array<double, 5>& c, double f, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / fs);
    const std::complex<double> num = 2.0 * (c[0] + c[1] * z1 + c[2] * z1 * z1);
    const std::complex<double> den = 1.0 - 2.0 * c[3] * z1 - 2.0 * c[4] * z1 * z1;
    return std::abs(num / den);
}

inline double Db(double magnitude) { return 20.0 * std::log10(magnitude); }

} // namespace builtin::test
