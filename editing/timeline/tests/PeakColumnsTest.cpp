// The waveform's columns: peak values of one or more channels spread over the pixels.

#include "editing/timeline/LDPeakColumns.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One call of ToPeakColumns with its result; the values run frame by frame, channel after channel,
// a lowest frame before a highest one.
struct ColumnsCase {
    const char* name;
    std::vector<float> values;
    int channels;
    int width;
    std::vector<LDPeakColumn> expected;
};

TEST(LDPeakColumns, SpreadTheFramesOverTheWidthWithEveryChannelInOneColumn)
{
    // Pair p lands in column p * width / pairs, rounded down. Two pairs over 6 pixels land in
    // columns 0 and 3, and as 2 * 2 is less than 6 the gaps stay silent. Over 3 pixels they land
    // in 0 and 1, and column 2 copies column 1. Three pairs over 2 pixels give columns 0, 0 and 1.
    const ColumnsCase cases[] = {
        {"a lowest and a highest frame per column", {-0.5f, 0.5f, -0.2f, 0.1f}, 1, 2, {{-0.5f, 0.5f}, {-0.2f, 0.1f}}},
        {"both channels of a frame in its column", {0.1f, -0.9f, 0.3f, 0.2f}, 2, 1, {{-0.9f, 0.3f}}},
        {"a close view leaves silent columns", {0.25f, -0.25f, 0.5f, -0.5f}, 1, 6,
         {{-0.25f, 0.25f}, {0.0f, 0.0f}, {0.0f, 0.0f}, {-0.5f, 0.5f}, {0.0f, 0.0f}, {0.0f, 0.0f}}},
        {"a pair short of the width repeats the column before", {-0.5f, 0.5f, -0.2f, 0.1f}, 1, 3,
         {{-0.5f, 0.5f}, {-0.2f, 0.1f}, {-0.2f, 0.1f}}},
        {"a pair is never split between columns", {-0.1f, 0.1f, -0.2f, 0.2f, -0.3f, 0.3f}, 1, 2,
         {{-0.2f, 0.2f}, {-0.3f, 0.3f}}},
        {"levels past full scale are clipped", {-3.0f, 2.0f}, 1, 1, {{-1.0f, 1.0f}}},
        {"a part frame at the end is left out", {0.5f, -0.5f, 0.7f}, 2, 1, {{-0.5f, 0.5f}}},
        {"no values, no columns", {}, 2, 10, {}},
        {"no width, no columns", {0.5f, 0.5f}, 1, 0, {}},
    };
    for (const ColumnsCase& c : cases) {
        const std::vector<LDPeakColumn> got =
            ToPeakColumns(c.values.data(), static_cast<int>(c.values.size()), c.channels, c.width);
        // Stops the test on a wrong size, because the loop below indexes both lists by the size of
        // the first.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].low, c.expected[i].low) << c.name << " column " << i;
            EXPECT_FLOAT_EQ(got[i].high, c.expected[i].high) << c.name << " column " << i;
        }
    }
}

} // namespace
