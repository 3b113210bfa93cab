/*
 * Checks how the byte buffer grows, how a write stream reuses it after a reset, and how the narrow
 * and wide length functions treat null, empty and cut-off text.
 */
#include "fxhost/base/BwString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace fxhost;

TEST(BwByteBufferTest, GrowsToTheNeededSizePlusItsStepAndKeepsEveryByte)
{
    BW_BYTEBUF buffer(16);
    std::vector<uint8_t> expected;
    // 10 + 10 overflows the first 16 bytes of room; 20 + 30 overflows the next 36.
    for (const size_t n : {10u, 10u, 30u, 1u}) {
        std::vector<uint8_t> chunk(n);
        // Each byte holds its own offset in the whole buffer, 0 to 50, so a byte lost or moved by
        // a growth shows up in the final comparison.
        for (size_t i = 0; i < n; ++i)
            chunk[i] = static_cast<uint8_t>(expected.size() + i);
        const size_t before = buffer.Size();
        const size_t room = buffer.Capacity();
        ASSERT_TRUE(buffer.Append(chunk.data(), chunk.size()));
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        if (before + n > room)
            EXPECT_GE(buffer.Capacity(), before + n + 16) << "grown by the step past what was needed";
        else
            EXPECT_EQ(buffer.Capacity(), room) << "no growth while the bytes fit";
    }
    EXPECT_EQ(buffer.Bytes(), expected);
    // Appending nothing from a null pointer must succeed and leave the size alone.
    EXPECT_TRUE(buffer.Append(nullptr, 0));
    EXPECT_EQ(buffer.Size(), expected.size());
    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST(BwByteBufferTest, AResetWriteStreamStartsAgainAtTheFirstByte)
{
    BW_WRITESTREAM w;
    EXPECT_GE(w.Buffer().Capacity(), 1024u);
    ASSERT_TRUE(w.WriteInt(0x01020304));
    w.Reset();
    ASSERT_TRUE(w.WriteInt(7));
    // Only the second value remains, low byte first, which shows that Reset discards the earlier
    // four bytes.
    EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{7, 0, 0, 0}));
    // 2000 more bytes: past the first 1024 of room, all kept after the growth.
    std::vector<uint8_t> big(2000, 0xAB);
    ASSERT_TRUE(w.Write(big.data(), 1, big.size()));
    EXPECT_EQ(w.Size(), 2004u);
    EXPECT_GE(w.Buffer().Capacity(), 2004u + 1024u);
    // Offset 3 is the last byte of the integer and 2003 the last of the block (4 + 2000 - 1), so
    // both ends are checked after the growth.
    EXPECT_EQ(w.Bytes()[3], 0);
    EXPECT_EQ(w.Bytes()[2003], 0xAB);
}

TEST(BwByteBufferTest, TextLengthsCountUnitsUpToTheTerminator)
{
    EXPECT_EQ(BwStrLen(nullptr), 0u);
    EXPECT_EQ(BwStrLen(""), 0u);
    EXPECT_EQ(BwStrLen("Gain"), 4u);
    EXPECT_EQ(BwStrLen("a\xc3\xa9"), 3u); // two bytes for e-acute
    // The literal holds more characters after the embedded zero, but counting stops there.
    EXPECT_EQ(BwStrLen("ab\0cd"), 2u);
    EXPECT_EQ(BwWideStrLen(nullptr), 0u);
    EXPECT_EQ(BwWideStrLen(u""), 0u);
    EXPECT_EQ(BwWideStrLen(u"\u30d7\u30e9\u30b0"), 3u);
    EXPECT_EQ(BwWideStrLen(u"ab\0cd"), 2u);
}
