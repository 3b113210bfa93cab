/*
 * Maps between linear levels and display scales through pieces that are straight lines in
 * decibels. A gain becomes dB as 20 log10 and dB becomes a gain as 10^(dB/20). The two fader
 * functions mirror each other, one from a table and one from an if chain over the same
 * breakpoints, so a breakpoint or slope changed in one must change in the other.
 */
#include "devices/recording/LevelMeterScales.h"

#include <cmath>
#include <cstdio>

namespace {

// One linear piece of the fader: from position `low` (dB `lowDb`) up to the next.
struct Segment {
    double low, lowDb, dbPerStep;
};

// Highest first; each piece includes its lower bound.
constexpr Segment kFader[] = {
    {91.5, 5.0, 0.4},          {79.0, 0.0, 0.4},          {65.1, -5.0, 5.0 / 13.9}, {53.4, -10.0, 5.0 / 11.7},
    {40.0, -20.0, 10.0 / 13.4}, {27.8, -30.0, 10.0 / 12.2}, {15.3, -40.0, 10.0 / 12.5}, {7.0, -50.0, 10.0 / 8.3},
    {2.5, -60.0, 10.0 / 4.5},   {0.0, -90.0, 12.0},
};

} // namespace

double FaderPositionToGain(double position)
{
    // Kept for positions below 0, so the lowest gain is 10^-4.5, about 0.00003, and not zero.
    double db = -90.0;
    for (const Segment& s : kFader)
        if (position >= s.low) {
            // Position 85 falls in the 79.0 piece: 0 + 6 * 0.4 = 2.4 dB, a gain of about 1.32.
            db = s.lowDb + (position - s.low) * s.dbPerStep;
            break;
        }
    return std::pow(10.0, db * 0.05);
}

double GainToFaderPosition(double gain)
{
    const double a = std::fabs(gain);
    if (a <= 0.0)
        return 0.0;
    const double db = 20.0 * std::log10(a);
    if (db >= 10.0)
        return 104.0;
    if (db >= 5.0)
        return 104.0 + 2.5 * (db - 10.0);
    if (db >= 0.0)
        return 91.5 + 2.5 * (db - 5.0);
    if (db >= -5.0)
        return 79.0 + 2.78 * db;
    if (db >= -10.0)
        return 65.1 + 2.34 * (db + 5.0);
    if (db >= -20.0)
        return 53.4 + 1.34 * (db + 10.0);
    if (db >= -30.0)
        return 40.0 + 1.22 * (db + 20.0);
    if (db >= -40.0)
        return 27.8 + 1.25 * (db + 30.0);
    if (db >= -50.0)
        return 15.3 + 0.83 * (db + 40.0);
    if (db >= -60.0)
        return 7.0 + 0.45 * (db + 50.0);
    if (db > -90.0)
        return 2.5 + (db + 60.0) / 12.0;
    return 0.0;
}

double DsdMeterFraction(double amplitude)
{
    const double a = std::fabs(amplitude);
    if (a <= 0.0)
        return 0.0;
    const double db = 20.0 * std::log10(a);
    if (db >= 5.0)
        return 1.0;
    // The pieces meet at their bounds: -5 dB gives 0.667 and -20 dB gives 0.333, so the 10 dB
    // around unity fill the top third.
    if (db >= -5.0)
        return (db + 5.0) * 0.1 * 0.333 + 0.667;
    if (db >= -20.0)
        return ((db + 20.0) * 0.06666667 + 1.0) * 0.333;
    if (db >= -40.0)
        return (db + 40.0) * 0.05 * 0.222 + 0.111;
    if (db >= -60.0)
        return (db + 60.0) * 0.05 * 0.081 + 0.03;
    if (db >= -80.0)
        return (db + 80.0) * 0.05 * 0.03;
    return 0.0;
}

std::string FormatGainText(double gain)
{
    // 0.0001 is -80 dB; the test also keeps zero and negative gains away from the logarithm.
    if (gain <= 0.0001)
        return "-- dB";
    char text[32];
    std::snprintf(text, sizeof text, "%0.2f dB", 20.0 * std::log10(gain));
    return text;
}
