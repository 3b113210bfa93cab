/*
 * Expands a sparse list of gain anchors into three full tables, one per curve kind, and hands out
 * references to them. Build() fills the gaps between neighbouring anchors, with Pick() choosing
 * the column. The first call of PanCurve() builds the three tables together, whichever kind it
 * asks for.
 */
#include "plugins/surroundpan/PanCurve.h"

#include <cmath>
#include <cstddef>

namespace plugins {

namespace {

struct Anchor {
    int index;
    double minus3;
    double minus6;
    double minus20;
};

// The curves' anchor rows; index 250 and 251 are 0.0.
constexpr Anchor kAnchors[] = {
    {0, 1.0, 1.0, 1.0},
    {1, 0.997467, 0.994934, 0.982391},
    {73, 0.809931, 0.654347, 0.250008},
    {122, 0.707938, 0.501175, 0.104587},
    {125, 0.702567, 0.493606, 0.0991546},
    {157, 0.631489, 0.397778, 0.0317698},
    {180, 0.56328, 0.317301, 0.0140385},
    {189, 0.53267, 0.283029, 0.0101932},
    {201, 0.484909, 0.234535, 0.00665304},
    {209, 0.448195, 0.200385, 0.00500504},
    {215, 0.416364, 0.173376, 0.00402844},
    {216, 0.387799, 0.159429, 0.00390637},
    {220, 0.291055, 0.113437, 0.00338755},
    {226, 0.189489, 0.0682699, 0.00177007},
    {227, 0.176031, 0.0627766, 0.00161748},
    {229, 0.152684, 0.0529496, 0.00128178},
    {233, 0.114597, 0.0376904, 0.000854518},
    {235, 0.0991546, 0.0317698, 0.000671407},
    {236, 0.0629292, 0.0226142, 0.00061037},
    {237, 0.0399487, 0.0160833, 0.000549333},
    {238, 0.0253609, 0.0114139, 0.000488296},
    {239, 0.0160833, 0.00811792, 0.000457778},
    {240, 0.0101932, 0.005768, 0.000396741},
    {241, 0.00646992, 0.00408948, 0.000335704},
    {242, 0.00408948, 0.00292978, 0.000274667},
    {243, 0.00259407, 0.00207526, 0.00021363},
    {244, 0.001648, 0.00146489, 0.000183111},
    {245, 0.00103763, 0.00103763, 0.000152593},
    {246, 0.000518815, 0.000518815, 0.000122074},
    {247, 0.000244148, 0.000244148, 9.15555e-05},
    {248, 0.000122074, 0.000122074, 6.1037e-05},
    {249, 6.1037e-05, 6.1037e-05, 3.05185e-05},
};

double Pick(const Anchor& a, PanCurveKind kind)
{
    switch (kind) {
    case PanCurveKind::Minus3dB: return a.minus3;
    case PanCurveKind::Minus6dB: return a.minus6;
    case PanCurveKind::Minus20dB: return a.minus20;
    }
    return 0.0;
}

// Needs rows in ascending index order and gains above zero: log10(0) is minus infinity and would
// spoil the interpolation. The two silent entries are therefore set by hand at the end instead of
// being anchors.
PanCurveTable Build(PanCurveKind kind)
{
    PanCurveTable t{};
    constexpr std::size_t count = sizeof kAnchors / sizeof kAnchors[0];
    for (std::size_t k = 0; k + 1 < count; ++k) {
        const Anchor& a = kAnchors[k];
        const Anchor& b = kAnchors[k + 1];
        const double da = 20.0 * std::log10(Pick(a, kind));
        const double db = 20.0 * std::log10(Pick(b, kind));
        t[static_cast<std::size_t>(a.index)] = Pick(a, kind);
        for (int i = a.index + 1; i < b.index; ++i) {
            // For the -6 dB curve, index 37 lies halfway between anchors 1 and 73, so its gain is
            // the geometric mean of 0.994934 and 0.654347, about 0.807.
            const double dB = da + (db - da) * (i - a.index) / (b.index - a.index);
            t[static_cast<std::size_t>(i)] = std::pow(10.0, dB / 20.0);
        }
    }
    // The loop stores an anchor only as the left end of a span, so the last row has to be stored
    // here.
    t[249] = Pick(kAnchors[count - 1], kind);
    t[250] = 0.0;
    t[251] = 0.0;
    return t;
}

} // namespace

// Function-local statics are initialised once even when threads race for the first call.
const PanCurveTable& PanCurve(PanCurveKind kind) noexcept
{
    static const PanCurveTable minus3 = Build(PanCurveKind::Minus3dB);
    static const PanCurveTable minus6 = Build(PanCurveKind::Minus6dB);
    static const PanCurveTable minus20 = Build(PanCurveKind::Minus20dB);
    switch (kind) {
    case PanCurveKind::Minus3dB: return minus3;
    case PanCurveKind::Minus6dB: return minus6;
    default: return minus20;
    }
}

} // namespace plugins
