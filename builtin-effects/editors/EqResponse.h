// Magnitude response of the equalisers' biquad sections, shared by their curve views.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace builtin::editors {

// The rate tier of the curve views and strips: 0 below 27.6 kHz, 1 below 55.2, 2 below 110.4, else 3.
[[nodiscard]] constexpr int StereoEqRateTier(double rate) noexcept
{
    return rate < 27599.999999999996 ? 0 : rate < 55199.99999999999 ? 1 : rate < 110399.99999999999 ? 2 : 3;
}

// cos(w) and cos(2w) of each point's frequency at the given rate, the only terms of the response that
// depend on frequency.
template <std::size_t N, typename FrequencyOf>
void FillResponseCosines(std::array<double, N>& cos1, std::array<double, N>& cos2, double rate,
                         FrequencyOf frequencyOf)
{
    constexpr double kTwoPi = 6.283185307179586;
    for (std::size_t i = 0; i < N; ++i) {
        const double w = kTwoPi * frequencyOf(static_cast<int>(i)) / rate;
        cos1[i] = std::cos(w);
        cos2[i] = std::cos(2.0 * w);
    }
}

// |H|^2 of a section {b0, b1, b2, c1, c2} (denominator 1 - 2 c1 z^-1 - 2 c2 z^-2), its numerator scaled
// by 1/scale, at one point, as numerator and denominator so that each view applies its own floor.
// b0 must not be 0.
struct SResponsePower {
    double numerator;
    double denominator;
};

class CSectionResponse {
public:
    CSectionResponse(const double* c, double scale) noexcept
    {
        const double r1 = c[1] / c[0], r2 = c[2] / c[0];
        const double a1 = -2.0 * c[3], a2 = -2.0 * c[4];
        m_g = (c[0] / scale) * (c[0] / scale);
        m_n0 = 1.0 + r1 * r1 + r2 * r2;
        m_n1 = 2.0 * r1 * (1.0 + r2);
        m_n2 = 2.0 * r2;
        m_d0 = 1.0 + a1 * a1 + a2 * a2;
        m_d1 = 2.0 * a1 * (1.0 + a2);
        m_d2 = 2.0 * a2;
    }
    [[nodiscard]] SResponsePower At(double cos1, double cos2) const noexcept
    {
        return {m_g * (m_n0 + m_n1 * cos1 + m_n2 * cos2), m_d0 + m_d1 * cos1 + m_d2 * cos2};
    }

private:
    double m_g, m_n0, m_n1, m_n2, m_d0, m_d1, m_d2;
};

} // namespace builtin::editors
