/*
 * Runs NormalizeLabelText over a table of UTF-8 inputs, two switches and expected results, then
 * checks KeepDigits once. Both functions rewrite the string they are given, so the tests compare
 * that same variable afterwards. The table pins how the katakana and blank switches combine.
 */
#include "platform/text/LabelText.h"

#include <gtest/gtest.h>

namespace {

using platform::KeepDigits;
using platform::NormalizeLabelText;

TEST(LabelText, FoldsWidthAndKanaAndDropsWhatStaysWide)
{
    struct Case {
        const char* name;
        const char* in;
        bool katakana;
        bool blank;
        const char* out;
    };
    const Case cases[] = {
        {"full-width ASCII and ideographic space become ASCII", "\uff11\uff12\uff41\u3000Z", false, false, "12a Z"},
        {"control characters are dropped", "a\tb\x7f", false, false, "ab\x7f"},
        {"kana and kanji are dropped", "x\u3042\u30a2\uff71\u6f22y", false, false, "xy"},
        {"with blank each wide character is one blank", "x\u3042\u30a2\u6f22", false, true, "x   "},
        {"half-width kana and voiced mark join into one wide character", "\uff76\uff9e", false, true, " "},
        {"half-width prolonged mark is single-byte, never a blank", "\u30fc", false, true, ""},
        {"unreadable bytes count as wide", "a\xff" "b", false, true, "a b"},
        {"katakana keeps control characters", "a\tb", true, false, "a\tb"},
        {"hiragana become half-width katakana", "\u3042\u304c", true, false, "\uff71\uff76\uff9e"},
        {"katakana with semi-voiced mark is split", "\u30d1", true, false, "\uff8a\uff9f"},
        {"small wa has no half-width form", "\u30ee", true, true, " "},
        {"kanji stay wide under katakana too", "\u6f22\uff10", true, true, " 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.in;
        NormalizeLabelText(text, c.katakana, c.blank);
        EXPECT_EQ(text, c.out);
    }
}

TEST(LabelText, KeepDigitsLeavesHalfWidthDigitsOnly)
{
    std::string text = "No.\uff11\uff12-3 \u4e00";
    KeepDigits(text);
    EXPECT_EQ(text, "123");
}

} // namespace
