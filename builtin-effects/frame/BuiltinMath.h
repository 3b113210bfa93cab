#pragma once
// Value rules shared by the built-in effects: normalised parameter values to real
// ones and back, and the rounding rules of their parameter steps.

#include <cmath>

namespace builtin {

// Scale kinds of a parameter row.
inline constexpr int kScaleSquareLaw = 0;
inline constexpr int kScaleLog = 1;
inline constexpr int kScaleLinear = 2;

// Normalised v (0..1) to a real value between minimum and maximum (a reversed range
// runs the other way), clamped to the range.
[[nodiscard]] inline double ConvertParamValue(double v, double minimum, double maximum, int kind) noexcept
{
    double lo = minimum, hi = maximum;
    if (hi < lo) {
        lo = maximum;
        hi = minimum;
        v = 1.0 - v;
    }
    const double stretch = static_cast<double>(1.01f);
    double r;
    if (kind == kScaleLog) {
        const double m = (2.0 * v - 1.0) * stretch;
        r = lo * std::exp((m + 1.0) * 0.5 * std::log(hi / lo));
    } else if (kind == kScaleSquareLaw) {
        const double m = (2.0 * v - 1.0) * stretch;
        const double centre = (lo + hi) * 0.5;
        r = m < 0.0 ? centre + m * m * (lo - centre) : centre + m * m * (hi - centre);
    } else {
        r = lo + v * (hi - lo);
    }
    return r < lo ? lo : (r > hi ? hi : r);
}

// Real value back to normalised: logarithmic and linear rows only, 0 otherwise.
[[nodiscard]] inline double InverseConvertParamValue(double value, double lo, double hi, int kind) noexcept
{
    if (kind == kScaleLog)
        return std::log(value / lo) / std::log(hi / lo);
    if (kind == kScaleLinear)
        return (value - lo) / (hi - lo);
    return 0.0;
}

[[nodiscard]] inline double MapRange(double x, double a, double b, double c, double d) noexcept
{
    return c + (x - a) * (d - c) * (1.0 / (b - a));
}

// x / step rounded to the nearest whole number, an exact half toward zero, times step.
[[nodiscard]] inline double RoundToStep(double x, double step) noexcept
{
    const double q = x / step;
    const double whole = std::trunc(q);
    const double frac = q - whole;
    double n = whole;
    if (frac > 0.5)
        n += 1.0;
    else if (frac < -0.5)
        n -= 1.0;
    return n * step;
}

[[nodiscard]] inline double RoundToHalf(double x) noexcept { return RoundToStep(x, 0.5); }
[[nodiscard]] inline double RoundToFive(double x) noexcept { return RoundToStep(x, 5.0); }
[[nodiscard]] inline double TruncateToHalf(double q) noexcept { return std::trunc(2.0 * q) / 2.0; }

} // namespace builtin
