/*
 * Converts between linear amplitude, meter position, slider position and text. The two curve
 * functions are piecewise linear in decibels and roughly inverse to each other; the slider
 * functions scale by 100 around them, and the text functions rely on to_chars and from_chars to
 * stay independent of the locale.
 */
#include "shell/prefs/LevelScale.h"

#include <charconv>
#include <cmath>

namespace {

std::string Fixed(double value, int places)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string();
}

} // namespace

// An amplitude of 0.05 is -26.02 dB, so the middle branch gives 3.98 * 0.05 * 0.33 + 0.34 = 0.406,
// slider position 40.
float LevelToMeterPosition(float amplitude) noexcept
{
    if (amplitude == 0.0f)
        return 0.0f;
    const double dB = 20.0 * std::log10(std::fabs(static_cast<double>(amplitude)));
    if (dB >= 0.0)
        return 1.0f;
    if (dB >= -10.0)
        return static_cast<float>((dB + 10.0) * 0.1f * 0.33 + 0.67);
    if (dB >= -30.0)
        return static_cast<float>((dB + 30.0) * 0.05f * 0.33 + 0.34);
    if (dB >= -60.0)
        return static_cast<float>((dB + 60.0) * (1.0f / 30.0f) * 0.34);
    return 0.0f;
}

float MeterPositionToLevel(float position) noexcept
{
    const double p = position;
    double dB;
    // The slopes are decibels per unit of position: 10 / 0.33, 20 / 0.33 and 30 / 0.34.
    if (p >= 0.67)
        dB = (p - 0.67) * 30.30303 - 10.0;
    else if (p >= 0.33)
        dB = (p - 0.34) * 60.60606 - 30.0; // tested against 0.33, based on 0.34
    else if (p > 0.0)
        dB = p * 88.23529 - 60.0;
    else
        dB = -100.0;
    return static_cast<float>(std::pow(10.0, dB * 0.05));
}

std::string FormatLevelText(double level)
{
    return Fixed(level, 5);
}

double ParseDecimalText(std::string_view text) noexcept
{
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    double value = 0.0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), value);
    return r.ec == std::errc() ? value : 0.0;
}

std::string SliderPositionToLevelText(int position)
{
    return FormatLevelText(MeterPositionToLevel(static_cast<float>(position) * 0.01f));
}

int LevelToSliderPosition(float level) noexcept
{
    return static_cast<int>(LevelToMeterPosition(level) * 100.0f);
}

std::string SliderPositionToDbText(int position)
{
    // MeterPositionToLevel maps position 0 to -100 dB, so the infinity sign needs its own case.
    if (position <= 0)
        return "-\u221E";
    return Fixed(20.0 * std::log10(static_cast<double>(MeterPositionToLevel(static_cast<float>(position) * 0.01f))), 2);
}
