/*
 * Makes one-bit test streams and measures how well a tone came through a conversion. ReferenceTone
 * feeds a sine to ReferenceDsd, whose two integrators decide each bit; MeasureTone takes the
 * resulting PCM, fits the sine for its amplitude and sums a windowed DFT for the noise. Nothing is
 * kept between calls, so equal arguments give equal results.
 */
#include "dsd-engine/convert/tests/ConvertTestSupport.h"

#include <cmath>
#include <numbers>

namespace convert_test {

std::vector<uint32_t> ReferenceDsd(const std::function<double(double)>& signal, int words)
{
    std::vector<uint32_t> out(static_cast<std::size_t>(words));
    double i1 = 0.0;
    double i2 = 0.0;
    double y = 1.0;
    // Counts bits across word boundaries, so signal time runs on without a jump.
    long n = 0;
    for (auto& w : out) {
        w = 0;
        for (int b = 0; b < 32; ++b, ++n) {
            const double x = signal(static_cast<double>(n) / kDsdRate);
            // y is still the previous output bit here. Feeding it back into both integrators keeps
            // them bounded and pushes the quantisation error up in frequency.
            i1 += x - y;
            i2 += i1 - y;
            y = i2 >= 0.0 ? 1.0 : -1.0;
            if (y > 0)
                w |= 1u << b;
        }
    }
    return out;
}

std::vector<uint32_t> ReferenceTone(double frequency, double amplitude, int words)
{
    const double k = 2.0 * std::numbers::pi * frequency;
    return ReferenceDsd([=](double t) { return amplitude * std::sin(k * t); }, words);
}

ToneFit MeasureTone(const std::vector<double>& samples, double rate, double frequency, double bandHz,
                    std::size_t skip)
{
    ToneFit fit;
    // Too few samples give an all-zero fit. The test also keeps the unsigned subtraction below
    // from wrapping.
    if (samples.size() <= skip + 16)
        return fit;
    const std::size_t n = samples.size() - skip;
    // Kaiser window (sidelobes near -190 dB): the strong DSD noise above the audio band
    // cannot leak into the fit or the in-band bins.
    std::vector<double> win(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
        win[i] = std::cyl_bessel_i(0.0, 20.0 * std::sqrt(std::max(0.0, 1 - r * r))) / std::cyl_bessel_i(0.0, 20.0);
    }
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    // weighted least squares over sin and cos
    double ss = 0, cc = 0, sc = 0, sy = 0, cy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = std::sin(w * static_cast<double>(i)), c = std::cos(w * static_cast<double>(i));
        const double y = samples[skip + i], k = win[i];
        ss += k * s * s; cc += k * c * c; sc += k * s * c; sy += k * s * y; cy += k * c * y;
    }
    // Solves the two normal equations for the sine part a and cosine part b. Their hypotenuse is
    // the amplitude whatever the phase, and as the window only weights the fit it needs no gain
    // correction.
    const double det = ss * cc - sc * sc;
    const double a = (sy * cc - cy * sc) / det;
    const double b = (cy * ss - sy * sc) / det;
    fit.amplitude = std::hypot(a, b);
    const auto top = static_cast<std::size_t>(bandHz / rate * static_cast<double>(n));
    const double toneBin = frequency / rate * static_cast<double>(n);
    double signal = 0.0;
    double noise = 0.0;
    for (std::size_t k = 14; k <= top; ++k) {  // above the window's main lobe at DC
        double re = 0.0, im = 0.0;
        const double wk = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        const double cr = std::cos(wk), ci = -std::sin(wk);
        double pr = 1.0, pi = 0.0;  // running phasor e^{-i wk i}
        for (std::size_t i = 0; i < n; ++i) {
            const double v = samples[skip + i] * win[i];
            re += v * pr;
            im += v * pi;
            const double t = pr * cr - pi * ci;
            pi = pr * ci + pi * cr;
            pr = t;
        }
        const double p = re * re + im * im;
        (std::fabs(static_cast<double>(k) - toneBin) <= 14.0 ? signal : noise) += p;
    }
    fit.snrDb = 10.0 * std::log10(signal / std::max(noise, 1e-300));
    return fit;
}

}  // namespace convert_test
