/*
 * Checks the conversion between GUIDs and their braced text form in both directions. Parsing takes
 * either letter case, while formatting gives upper case with braces.
 */
#include "platform/com/Guid.h"

#include <gtest/gtest.h>

using platform::GUID;

TEST(Guid, ParsesEitherCaseAndFormatsUpperCase)
{
    const GUID expected{0x0E7D3B91, 0x5A26, 0x4C8F, {0x90, 0x3E, 0x71, 0xD2, 0x4B, 0x08, 0xCE, 0x5A}};
    // Upper, lower and mixed case must all give the same value.
    for (const char* text : {"{0E7D3B91-5A26-4C8F-903E-71D24B08CE5A}", "{0e7d3b91-5a26-4c8f-903e-71d24b08ce5a}",
                             "{0e7D3b91-5A26-4c8F-903e-71D24b08cE5a}"}) {
        GUID g{};
        ASSERT_TRUE(platform::GuidFromString(text, g)) << text;
        EXPECT_EQ(g, expected) << text;
    }
    EXPECT_EQ(platform::GuidToString(expected), "{0E7D3B91-5A26-4C8F-903E-71D24B08CE5A}");
    EXPECT_EQ(platform::GuidToString(platform::GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, RefusesMalformedTextAndLeavesTheOutputAlone)
{
    // Besides the empty text, each entry breaks one thing: no braces, a digit too few, a digit too
    // many, a dash one place late with the length unchanged, a non-hex letter, round brackets, and
    // a space for a dash.
    for (const char* text : {"", "0E7D3B91-5A26-4C8F-903E-71D24B08CE5A", "{0E7D3B91-5A26-4C8F-903E-71D24B08CE5}",
                             "{0E7D3B91-5A26-4C8F-903E-71D24B08CE5AA}", "{0E7D3B915-A26-4C8F-903E-71D24B08CE5A}",
                             "{0E7D3B91-5A26-4C8F-903E-71D24B08CE5G}", "(0E7D3B91-5A26-4C8F-903E-71D24B08CE5A)",
                             "{0E7D3B91 5A26-4C8F-903E-71D24B08CE5A}"}) {
        GUID g = platform::GUID_NULL;
        // A marker value: it must survive, so a parser that stores fields before it has checked
        // the whole text would fail here.
        g.Data1 = 7;
        EXPECT_FALSE(platform::GuidFromString(text, g)) << text;
        EXPECT_EQ(g.Data1, 7u);
    }
}
