/*
 * Checks the fade curve tables at chosen indexes, then the functions that read them by offset,
 * type and level. Expected values come from the fixed rows below, from fractions of 32767, or from
 * the table itself at a known index.
 */
#include "model/song/FadeCurves.h"

#include <gtest/gtest.h>

namespace {

struct Row {
    int index;
    double curve[3];
};

// Published rows of the three curves (six significant digits).
constexpr Row kRows[] = {
    {0, {1, 1, 1}},
    {1, {0.997467, 0.994934, 0.982391}},
    {10, {0.972442, 0.945647, 0.828669}},
    {50, {0.867428, 0.748619, 0.387799}},
    {125, {0.702567, 0.493606, 0.0991546}},
    {200, {0.488632, 0.238136, 0.00689718}},
    {240, {0.0101932, 0.005768, 0.000396741}},
    {249, {6.1037e-05, 6.1037e-05, 3.05185e-05}},
    {250, {0, 0, 0}},
};
// In the order of Row::curve, so c picks a falling type, its rising partner and the expected
// column.
constexpr int32_t kFalling[3] = {eFadeOut1, eFadeOut2, eFadeOut3};
constexpr int32_t kRising[3] = {eFadeIn1, eFadeIn2, eFadeIn3};

TEST(FadeCurves, TablesMatchPublishedRowsAndNeverRise)
{
    for (int c = 0; c < 3; ++c) {
        const float* table = FadeCurveTable(kFalling[c]);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table, FadeCurveTable(kRising[c]));
        // The relative part allows for six printed digits; the 1e-9 leaves a little room where the
        // expected value is 0.
        for (const Row& row : kRows)
            EXPECT_NEAR(table[row.index], row.curve[c], row.curve[c] * 1e-5 + 1e-9) << c << " " << row.index;
        for (int i = 1; i < kFadeCurveEntries; ++i)
            EXPECT_LE(table[i], table[i - 1]) << c << " " << i;
    }
}

TEST(FadeCurves, ValueReadsFallingAndRisingByIndexAndRefusesUnknownTypes)
{
    struct Case {
        int64_t offset, length;
        int32_t type;
        float expected;
    };
    // Half way gives index 50 * 250 / 100 = 125, the middle, so both directions agree. 99 of 100
    // gives 247.5, cut to 247, and a rising type reads entry 250 - 247 = 3.
    const Case cases[] = {
        {0, 100, eFadeOut1, 1.0f},
        {0, 100, eFadeIn1, 0.0f},
        {100, 100, eFadeOut1, 0.0f},
        {100, 100, eFadeIn1, 1.0f},
        {50, 100, eFadeOut1, 23021.0f / 32767.0f},
        {50, 100, eFadeIn1, 23021.0f / 32767.0f},
        {99, 100, eFadeIn1, FadeCurveTable(eFadeIn1)[3]},
        {50, 100, 0x13, 0.0f},
        {50, 100, eFadeNone, 0.0f},
        // Beyond 32-bit products: the index is still exact.
        {int64_t{8'000'000'000}, int64_t{16'000'000'000}, eFadeOut2, FadeCurveTable(eFadeOut2)[125]},
        {200, 100, eFadeOut3, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(FadeCurveValue(c.offset, c.length, c.type), c.expected)
            << c.offset << "/" << c.length << " type " << c.type;
}

} // namespace

TEST(FadeCurves, WholeNumberGainAndTheLevelTapers)
{
    const float half = 23021.0f / 32767.0f;
    struct Case {
        int position, length, curve;
        float gain;
    };
    const Case cases[] = {
        {50, 100, eFadeOut1, half}, {50, 100, eFadeIn1, half}, {0, 100, eFadeOut1, 1.0f},
        {0, 100, eFadeIn1, 0.0f},   {100, 100, eFadeIn1, 1.0f}, {50, 100, 0x13, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(GetFadeCurveGain(c.position, c.length, c.curve), c.gain, 1e-6) << c.position << " " << c.curve;

    // Half level reads curve 3 at index 125, about 0.0992.
    EXPECT_NEAR(SendLevelGain(0.5), 3249.0f / 32767.0f, 1e-6);
    float first = 0, second = 0;
    // 0.75 lies half way from the centre to the end, so the first gain falls to index 125 of curve
    // 1.
    BalanceGains(0.75, &first, &second);
    EXPECT_NEAR(first, half, 1e-6);
    EXPECT_EQ(second, 1.0f);
    BalanceGains(0.25, &first, &second);
    EXPECT_EQ(first, 1.0f);
    EXPECT_NEAR(second, half, 1e-6);
}
