/*
 * Checks CompareNoCase on UTF-8 and UTF-16 text, and LessNoCase as the ordering of a map. Table
 * rows state only the sign of the result, so the comparison may return any magnitude.
 */
#include "platform/text/NoCase.h"

#include <gtest/gtest.h>

#include <map>

using platform::CompareNoCase;

TEST(NoCase, ComparesLettersWithoutCase)
{
    struct Case { const char* a; const char* b; int sign; };
    const Case cases[] = {
        {"SynchroLevel", "synchrolevel", 0},
        {"K\xC3\x96LN", "k\xC3\xB6ln", 0},              // Latin-1
        {"\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80", 0}, // Cyrillic
        {"\xCE\xA3", "\xCF\x83", 0},                       // Greek sigma
        {"abc", "ABD", -1},
        {"ab", "AB c", -1},
        {"b", "A", 1},
        {"\xC3\x97", "\xC3\xB7", -1},                      // multiplication and division signs do not fold
        {"", "", 0},
    };
    for (const Case& c : cases) {
        const int r = CompareNoCase(c.a, c.b);
        // Reduces the result to -1, 0 or 1; a return of -32 becomes 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    }
    EXPECT_EQ(CompareNoCase(u"Audio Driver", u"AUDIO DRIVER"), 0);
    EXPECT_LT(CompareNoCase(u"a", u"\xD83C\xDFB5"), 0);
}

TEST(NoCase, KeysAMapWithoutCase)
{
    std::map<std::string, int, platform::LessNoCase> map{{"Mode", 1}};
    // Must reach the existing "Mode" entry; a case-sensitive order would add a second key.
    map["MODE"] = 2;
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("mode"), 2);
}
