/*
 * Checks the memory stream's position and size rules through one sequence of writes, seeks and
 * reads, then its limits. The steps of the first test build on each other, since each call starts
 * at the position the last one left.
 */
#include "platform/com/MemoryStream.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

TEST(MemoryStream, ReadsWritesAndSeeks)
{
    ComPtr<MemoryStream> stream = MakeCom<MemoryStream>();
    uint32_t done = 0;
    ASSERT_EQ(stream->Write("hello", 5, &done), S_OK);
    EXPECT_EQ(done, 5u);
    uint64_t pos = 0;
    ASSERT_EQ(stream->Seek(-3, SeekOrigin::Current, &pos), S_OK);
    EXPECT_EQ(pos, 2u);
    ASSERT_EQ(stream->Write("LLOW", 4, nullptr), S_OK); // overwrites, then grows
    // The stream holds 6 bytes, so this lands at 8; the one-byte write there makes 9 bytes, with
    // zeros at 6 and 7.
    ASSERT_EQ(stream->Seek(2, SeekOrigin::End, &pos), S_OK);
    ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);   // the gap reads as zeros
    // The explicit length 9 is needed, as the text contains zero bytes that would otherwise end
    // it.
    EXPECT_EQ(std::string(stream->Bytes().begin(), stream->Bytes().end()), std::string("heLLOW\0\0!", 9));

    char buffer[16] = {};
    ASSERT_EQ(stream->Seek(4, SeekOrigin::Begin, nullptr), S_OK);
    // From position 4 of 9 bytes only 5 remain, though 16 are asked for.
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &done), S_OK); // short read at the end
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(std::string(buffer, done), std::string("OW\0\0!", 5));
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &done), S_OK);
    EXPECT_EQ(done, 0u);

    // The position is still 9, now beyond the 3 bytes left.
    ASSERT_EQ(stream->SetSize(3), S_OK);
    uint64_t size = 0;
    ASSERT_EQ(stream->GetSize(&size), S_OK);
    EXPECT_EQ(size, 3u);
    ASSERT_EQ(stream->Read(buffer, sizeof buffer, &done), S_OK); // position stays past the end
    EXPECT_EQ(done, 0u);
}

TEST(MemoryStream, RefusesPositionsAndSizesOutOfRange)
{
    ComPtr<MemoryStream> stream = MakeCom<MemoryStream>(std::vector<uint8_t>{1, 2, 3});
    uint64_t pos = 0;
    ASSERT_EQ(stream->Seek(1, SeekOrigin::Begin, &pos), S_OK);
    struct Case { int64_t offset; SeekOrigin origin; };
    // With 3 bytes and position 1, the first three cases each aim at -1. The extreme offsets check
    // that the range test itself does not overflow, and the last case is one past the cap.
    const Case bad[] = {
        {-1, SeekOrigin::Begin}, {-4, SeekOrigin::End}, {-2, SeekOrigin::Current},
        {INT64_MIN, SeekOrigin::Current}, {INT64_MAX, SeekOrigin::End},
        {static_cast<int64_t>(MemoryStream::kMaxSize) + 1, SeekOrigin::Begin},
    };
    for (const Case& c : bad) {
        EXPECT_EQ(stream->Seek(c.offset, c.origin, &pos), E_INVALIDARG) << c.offset;
        // Still the 1 from the successful seek: a refused seek leaves the output alone.
        EXPECT_EQ(pos, 1u);
    }
    // Seeking this far allocates nothing. The two-byte write would end one past the cap, so it
    // must fail and leave the 3 bytes as they are.
    ASSERT_EQ(stream->Seek(static_cast<int64_t>(MemoryStream::kMaxSize) - 1, SeekOrigin::Begin, nullptr), S_OK);
    uint32_t written = 7;
    EXPECT_EQ(stream->Write("ab", 2, &written), E_OUTOFMEMORY);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(stream->SetSize(MemoryStream::kMaxSize + 1), E_OUTOFMEMORY);
    EXPECT_EQ(stream->Bytes().size(), 3u);
    EXPECT_EQ(stream->Read(nullptr, 1, nullptr), E_POINTER);
}
