/*
 * Checks how label file names are built from a caller's format, two numbers and a suffix: which
 * formats are accepted, that generated names differ and that overlong ones are refused. A refusal
 * shows as an empty optional.
 */
#include "labels/content/LabelFileName.h"

#include <gtest/gtest.h>

#include <set>

namespace labels {
namespace {

TEST(LabelFileName, FormatsAreCheckedBeforeUse)
{
    struct Case {
        const char* format;
        const char* expected; // nullptr: refused
    };
    const Case cases[] = {
        {"QVLD%8.8X%8.8X%s", "QVLD0000ABCD00000007.xml"},
        {"ZRQ%8.8X%8.8X%s", "ZRQ0000ABCD00000007.xml"},
        {"a%%b%u-%x%s", "a%b43981-7.xml"},
        {"%s%X%X", nullptr},          // wrong order
        {"%X%X", nullptr},            // no suffix
        {"%X%X%s%s", nullptr},        // one argument too many
        {"%X%n%s", nullptr},          // writes memory
        {"%X%X%999s", nullptr},       // width beyond two digits
        {"%lX%X%s", nullptr},         // length modifier
        {"%X%X%s%", nullptr},         // dangling percent
        {"../%X%X%s", nullptr},       // leaves the folder
        {"dir/%X%X%s", nullptr},
    };
    for (const Case& c : cases) {
        // 0xABCD is 43981 in decimal, so "%8.8X" gives 0000ABCD and "%u" gives 43981. In the third
        // case "%%" becomes a single percent sign.
        const auto name = FormatLabelFileName(c.format, 0xABCD, 7, ".xml");
        if (c.expected == nullptr) {
            EXPECT_FALSE(name.has_value()) << c.format;
        } else {
            ASSERT_TRUE(name.has_value()) << c.format;
            EXPECT_EQ(*name, c.expected);
        }
    }
}

TEST(LabelFileName, NamesWithinOneTickStillDiffer)
{
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        const auto name = MakeUniqueLabelFileName("QVLD%8.8X%8.8X%s", ".xml");
        ASSERT_TRUE(name.has_value());
        // Four characters of prefix, two numbers of eight digits and four of suffix make 24.
        EXPECT_EQ(name->size(), 4u + 16u + 4u);
        names.insert(*name);
    }
    // A set drops duplicates, so a repeated name would lower the count.
    EXPECT_EQ(names.size(), 50u);
}

TEST(LabelFileName, OverlongNameIsRefused)
{
    // The suffix alone has 300 characters.
    EXPECT_FALSE(FormatLabelFileName("%X%X%s", 1, 2, std::string(300, 'x')).has_value());
}

} // namespace
} // namespace labels
