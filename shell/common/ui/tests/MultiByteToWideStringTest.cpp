/*
 * Runs a table of UTF-8 strings through MultiByteToWideString and checks the text, the refusals
 * and the null arguments.
 */
#include "shell/common/ui/MultiByteToWideString.h"

#include <gtest/gtest.h>

#include <string>

TEST(MultiByteToWideString, ConvertsWhatFitsAndRefusesTheRest)
{
    struct Case {
        const char* source;
        std::size_t capacity;
        const char16_t* expected; // nullptr: refused
    };
    // Capacity counts UTF-16 units with the closing zero, not source bytes: the accented row has 9
    // bytes but 6 units, so 7 is just enough.
    const Case cases[] = {
        {"Track 1", 8, u"Track 1"},
        {"Track 1", 7, nullptr},               // no room for the zero
        {"", 1, u""},
        {"caf\xC3\xA9 \xE6\x97\xA5", 7, u"caf\u00e9 \u65e5"},
        {"\xF0\x9F\x8E\xB5", 3, u"\U0001F3B5"}, // two UTF-16 units and the zero
        {"bad \xC3", 10, nullptr},
    };
    for (const Case& c : cases) {
        char16_t buffer[16];
        // The filler makes it visible that a refusal wrote the zero at the front.
        std::fill(std::begin(buffer), std::end(buffer), u'x');
        char16_t* result = MultiByteToWideString(buffer, c.source, c.capacity, 0);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, nullptr) << c.source;
            EXPECT_EQ(buffer[0], u'\0') << "the destination is emptied first";
        } else {
            ASSERT_EQ(result, buffer) << c.source;
            EXPECT_EQ(std::u16string(result), std::u16string(c.expected));
        }
    }
    char16_t buffer[4];
    EXPECT_EQ(MultiByteToWideString(nullptr, "a", 4, 0), nullptr);
    EXPECT_EQ(MultiByteToWideString(buffer, nullptr, 4, 0), nullptr);
}
