/*
 * Turns a section's settings into five filter coefficients by bilinear-transform formulas.
 * update() picks the peaking or shelf design, scales the numerator and fills the target array,
 * which the current array then follows during processing. Set the rate and type before the other
 * fields, because setType can overwrite the frequency, and finish with update(), since neither
 * setter designs anything.
 */
#include "builtin-effects/stereo-eq/CEqSection.h"

#include <algorithm>
#include <cmath>

namespace builtin {

namespace {

constexpr double kRoot8 = 2.828427125;

// Designs never reach the rate's upper edge, whatever the stored frequency.
double DesignFrequency(double f, double fs) noexcept
{
    // tan(pi f / fs) has its pole at half the rate and turns negative beyond it; 20000 Hz at a
    // rate of 22050 is designed at 9922.5.
    return std::min(f, 0.45 * fs);
}

void Peaking(double P, double g, double f, double fs, double q, double* c) noexcept
{
    const double G = std::exp(0.11512925 * g);
    const bool boost = G > 1.0;
    const double G1 = std::max(G, 1.0 / G);
    const double w = 6.2831853 * f / fs;
    const double K = std::tan(w / 2.0);
    // w / sin(w) is near 1 at low frequencies and grows toward the upper edge, which offsets the
    // bilinear transform's narrowing of the band. Both f and q must be above zero.
    const double t = K * w / (q * std::sin(w));
    // Boost scales the numerator term and cut the denominator term by the same G1, so equal boost
    // and cut mirror each other and N / D equals G at the centre.
    const double N = boost ? t * G1 : t;
    const double D = boost ? t : t * G1;
    const double K2 = K * K;
    const double a0 = 1.0 + K2 + D;
    c[0] = P * (1.0 + K2 + N) / a0;
    c[1] = P * 2.0 * (K2 - 1.0) / a0;
    c[2] = P * (1.0 + K2 - N) / a0;
    c[3] = -(K2 - 1.0) / a0;
    c[4] = -(1.0 + K2 - D) / (2.0 * a0);
}

void Shelf(bool high, double g, double ovs, double f, double fs, double* c) noexcept
{
    const double V = std::exp(0.057564627 * std::abs(g));
    const double E = std::exp(0.11512925 * g * ovs);
    const double K = std::tan(3.1415927 * f / fs);
    const double r = 1.4142136;
    double Kd, Sd, Kn, Sn;
    if (g > 0) {
        Kd = K;
        Sd = r;
        Kn = high ? K / V : K * V;
        Sn = r / E;
    } else {
        Kd = high ? K / V : K * V;
        Sd = r * E;
        Kn = K;
        Sn = r;
    }
    const double a0 = 1.0 + Sd * Kd + Kd * Kd;
    // The low shelf's gain at DC is (Kn / Kd) squared: 6 dB gives V = 1.413 and a gain of 1.995.
    // The extra Kd and Kn factor moves that gain to the top for the high shelf and leaves DC at
    // unity.
    const double scale = high ? Kd * Kd / (32.0 * Kn * Kn * a0) : 0.125 / a0;
    c[0] = scale * (1.0 + Sn * Kn + Kn * Kn);
    c[1] = scale * 2.0 * (Kn * Kn - 1.0);
    c[2] = scale * (1.0 - Sn * Kn + Kn * Kn);
    c[3] = -(Kd * Kd - 1.0) / a0;
    c[4] = -(1.0 - Sd * Kd + Kd * Kd) / (2.0 * a0);
}

double NumeratorFactor(int32_t type) noexcept
{
    switch (type) {
    case 2: return 1.25;
    case 5: return 1.0;
    case 6: return 0.8;
    default: return kRoot8;
    }
}

} // namespace

CEqSection::CEqSection() noexcept
{
    update();
}

void CEqSection::setSampleRate(double rate, int32_t length) noexcept
{
    sampleRate = rate;
    rampLength = length;
    rampLengthD = length;
    m_rampStep = 1.0 / rampLengthD;
}

void CEqSection::setType(int32_t t) noexcept
{
    type = t;
    current[1] = current[2] = current[3] = current[4] = 0.0;
    switch (t) {
    case 2: frequency = 20000; current[0] = 0.0390625; break;
    case 1: frequency = 400; current[0] = 0.35355339; break;
    case 4: frequency = 600; current[0] = 0.35355339; break;
    case 6: frequency = 18000; current[0] = 0.1; break;
    case 5: frequency = 6000; current[0] = 0.125; break;
    default: current[0] = 0.125; break;
    }
}

void CEqSection::update() noexcept
{
    const double P = type == 2 ? 0.03125 : 0.125;
    // A band that is out keeps this flat response. For type 2 it becomes 0.03125 * 1.25 =
    // 0.0390625, the value setType puts in current[0].
    double c[5] = {P, 0, 0, 0, 0};
    if (in && sampleRate > 0) {
        const double f = DesignFrequency(frequency, sampleRate);
        if ((type == 1 || type == 2) && mode)
            Shelf(type == 2, gain, overshoot, f, sampleRate, c);
        else
            Peaking(P, gain, f, sampleRate, q, c);
    }
    const double m = NumeratorFactor(type);
    for (int i = 0; i < 3; ++i)
        c[i] *= m;
    std::copy(c, c + 5, target.begin());
    rampCounter = rampLength;
}

bool CEqSection::getCoefficients(double rate, double* out) const noexcept
{
    double c[5] = {0.125, 0, 0, 0, 0};
    if (in && rate > 0)
        Peaking(0.125, gain, DesignFrequency(frequency, rate), rate, q, c);
    for (int i = 0; i < 3; ++i)
        c[i] *= kRoot8;
    std::copy(c, c + 5, out);
    return in;
}

} // namespace builtin
