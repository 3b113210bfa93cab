/*
 * Checks Utf8ToUtf16 and Utf16ToUtf8 against each other on valid text, then each alone on
 * malformed input. Bad input is never an error here: the expected result holds U+FFFD in its place
 * and the text around it survives.
 */
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

TEST(Utf, ValidTextRoundTrips)
{
    // The explicit length 10 keeps the embedded nul; without it the string would end after "nul".
    const std::string samples[] = {"", "plain", "K\xC3\xB6ln", "\xE2\x82\xAC 5", "\xF0\x9F\x8E\xB5 note",
                                   std::string("nul\0inside", 10)};
    for (const std::string& s : samples)
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
    EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x8E\xB5"), std::u16string(u"\xD83C\xDFB5"));
}

TEST(Utf, MalformedUtf8BecomesReplacementCharacters)
{
    struct Case { std::string in; std::u16string out; };
    // Literals are split after some hex escapes because the escape would otherwise take in the
    // following letter as another digit.
    const Case cases[] = {
        {"a\x80" "b", u"a\xFFFD" "b"},              // stray continuation byte
        {"\xC3", u"\xFFFD"},                        // truncated at the end
        {"\xE2\x82", u"\xFFFD"},
        {"\xC3" "A", u"\xFFFD" "A"},                // broken sequence keeps the next character
        {"\xC0\xAF", u"\xFFFD\xFFFD"},              // overlong
        {"\xE0\x80\xAF", u"\xFFFD"},                // overlong three-byte form
        {"\xED\xA0\x80", u"\xFFFD"},                // encoded surrogate
        {"\xF4\x90\x80\x80", u"\xFFFD"},            // past U+10FFFF
        {"\xFF\xFE", u"\xFFFD\xFFFD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf, LoneSurrogatesBecomeReplacementCharacters)
{
    struct Case { std::u16string in; std::string out; };
    // In the last row the first \xD800 has no low surrogate after it and is replaced, while the
    // second pairs up as U+10000.
    const Case cases[] = {
        {u"a\xD800", "a\xEF\xBF\xBD"},
        {u"\xDC00x", "\xEF\xBF\xBDx"},
        {u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf16ToUtf8(c.in), c.out);
}
