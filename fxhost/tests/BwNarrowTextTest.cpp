/*
 * Checks that text copied into fixed-size char buffers ends within them and is never cut inside a
 * UTF-8 character. Buffers are filled with a marker byte first, so a write past the given size
 * shows up.
 */
#include "fxhost/base/BwString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace fxhost;

TEST(BwNarrowTextTest, CopiesStayInsideTheBufferAndCutAtWholeCharacters)
{
    const struct {
        std::u16string_view wide;
        size_t size;
        size_t written; // with the terminator
        const char* text;
    } cases[] = {
        {u"abc", 8, 4, "abc"},
        {u"abc", 3, 3, "ab"},
        {u"a\u00e9", 3, 2, "a"},           // the two bytes of e-acute do not fit after "a"
        {u"a\u00e9", 4, 4, "a\xc3\xa9"},
        {u"\u30d7\u30e9", 6, 4, "\xe3\x83\x97"}, // one of two three-byte characters
        {u"", 1, 1, ""},
    };
    for (const auto& c : cases) {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(BwWideToNarrow(c.wide, buffer, c.size), c.written) << c.text;
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.size], 'x') << "nothing past the buffer";
    }
    char none = 'x';
    // With no room at all, not even a terminator is written.
    EXPECT_EQ(BwWideToNarrow(u"abc", &none, 0), 0u);
    EXPECT_EQ(none, 'x');

    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // BwStrCopy returns the length without the terminator, unlike BwWideToNarrow, which counts it.
    EXPECT_EQ(BwStrCopy(buffer, 4, "abcdef"), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'x');
    EXPECT_EQ(BwStrCopy(buffer, 0, "abc"), 0u);
}

TEST(BwNarrowTextTest, AReceivedTextEndsInsideItsBufferWhateverThePluginWrote)
{
    // Room for 4 characters: 9 bytes, all of which a careless plug-in fills.
    BW_STRING text(4);
    std::memset(text.Data(), 'y', 9);
    // The ninth byte gives way to the terminator, so eight of the nine written bytes remain.
    EXPECT_EQ(std::string(text.GetText()), std::string(8, 'y'));
    BW_STRING fresh(4);
    EXPECT_STREQ(fresh.GetText(), "");
    std::memcpy(fresh.Data(), "ab", 3);
    EXPECT_STREQ(fresh.GetText(), "ab");
}
