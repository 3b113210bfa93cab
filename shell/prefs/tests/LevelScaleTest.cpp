/*
 * Checks the conversions between slider positions, stored levels and decibel texts at fixed
 * points, and that number texts do not follow the locale.
 */
#include "shell/prefs/LevelScale.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(LevelScale, SliderPositionsAndStoredLevelsMeetAtTheKnownPoints)
{
    struct Case {
        int slider;
        const char* levelText;
        const char* dbText;
    };
    // Position 41 is 7 of the 33 steps from 34 to 67, which span 20 dB: -30 + 7 * 20 / 33 = -25.76
    // dB, a level of 0.05154.
    const Case cases[] = {
        {41, "0.05154", "-25.76"}, {67, "0.31623", "-10.00"}, {34, "0.03162", "-30.00"},
        {100, "1.00000", "0.00"},  {0, "0.00001", "-\u221E"},  {-5, "0.00001", "-\u221E"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SliderPositionToLevelText(c.slider), c.levelText) << c.slider;
        EXPECT_EQ(SliderPositionToDbText(c.slider), c.dbText) << c.slider;
    }
}

TEST(LevelScale, StoredLevelsGiveTheirSliderPositions)
{
    struct Case {
        float level;
        int slider;
    };
    // Negative levels give 100, just like levels above 1.
    const Case cases[] = {
        {0.05154f, 41}, {1.0f, 100}, {2.0f, 100}, {-1.0f, 100}, {0.01f, 22}, {0.001f, 0}, {0.0f, 0}, {0.31623f, 67},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LevelToSliderPosition(c.level), c.slider) << c.level;
}

TEST(LevelScale, TextsIgnoreTheLocaleAndReadLikeTheCConversion)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because the next setlocale call may overwrite the returned text.
    const std::string saved = old ? old : "C";
    // If neither locale is installed, the check still runs but cannot catch a decimal comma.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    EXPECT_EQ(FormatLevelText(0.05), "0.05000");
    std::setlocale(LC_NUMERIC, saved.c_str());

    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {{"5", 5.0}, {"  12abc", 12.0}, {"+3", 3.0}, {"-2.5", -2.5}, {"", 0.0}, {"x", 0.0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ParseDecimalText(c.text), c.value) << c.text;
}

} // namespace
