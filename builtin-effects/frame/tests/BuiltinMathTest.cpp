/*
 * Checks parameter scaling and rounding against worked values, one table row per case, so a
 * failure names the exact input that broke.
 */
#include "builtin-effects/frame/BuiltinMath.h"

#include <gtest/gtest.h>

using namespace builtin;

TEST(BuiltinMath, ConvertParamValueMapsEachScaleKind)
{
    struct Case {
        double v, lo, hi;
        int kind;
        double expected;
    } cases[] = {
        {0.5, -24, 24, kScaleLinear, 0.0},
        {0.25, 0, 100, kScaleLinear, 25.0},
        {0.0, 5, 0.5, kScaleLinear, 5.0},   // reversed range runs downward
        {1.0, 5, 0.5, kScaleLinear, 0.5},
        {0.5, 20, 400, kScaleLog, std::sqrt(20.0 * 400.0)},
        {1.0, 20, 400, kScaleLog, 400.0},   // the 1.01 stretch is clamped away
        {0.0, 20, 400, kScaleLog, 20.0},
        {0.5, -24, 0, kScaleSquareLaw, -12.0},
        {0.75, -24, 0, kScaleSquareLaw, -12.0 + 0.505 * 0.505 * 12.0},
        {0.25, -24, 0, kScaleSquareLaw, -12.0 - 0.505 * 0.505 * 12.0},
    };
    // The tolerance grows with the expected value: 0.0001 up to magnitude 1, but 0.04 for an
    // expected 400.
    for (const Case& c : cases)
        EXPECT_NEAR(ConvertParamValue(c.v, c.lo, c.hi, c.kind), c.expected, 1e-4 * std::max(1.0, std::abs(c.expected)))
            << c.v << " " << c.lo << ".." << c.hi << " kind " << c.kind;
    // The same 10000 sits at 0.444 on the linear scale and 0.699 on the logarithmic one, so mixing
    // up the kinds cannot pass.
    EXPECT_NEAR(InverseConvertParamValue(10000, 2000, 20000, kScaleLinear), 8000.0 / 18000.0, 1e-12);
    EXPECT_NEAR(InverseConvertParamValue(10000, 2000, 20000, kScaleLog), std::log(5.0) / std::log(10.0), 1e-12);
}

TEST(BuiltinMath, RoundingRulesSendExactHalvesTowardZero)
{
    struct Case {
        double x, step, expected;
    } cases[] = {
        {0.75, 0.5, 0.5}, {0.76, 0.5, 1.0}, {-0.75, 0.5, -0.5}, {-0.76, 0.5, -1.0},
        {-0.6, 0.5, -0.5}, {2.5, 5, 0.0}, {3.0, 5, 5.0}, {-2.5, 5, 0.0}, {1.25, 0.5, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(RoundToStep(c.x, c.step), c.expected) << c.x << " step " << c.step;
    // Truncation moves toward zero on both sides: -1.9 gives -1.5, where rounding down would give
    // -2.0.
    EXPECT_DOUBLE_EQ(TruncateToHalf(2.75), 2.5);
    EXPECT_DOUBLE_EQ(TruncateToHalf(-1.9), -1.5);
}
