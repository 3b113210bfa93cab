#include "dsd-engine/io/CRingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

std::vector<int> Seq(int from, int n)
{
    std::vector<int> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(CRingBuffer, UncreatedOrRefusedRingTakesAndGivesNothing)
{
    CRingBuffer<int> ring;
    int x = 1;
    EXPECT_FALSE(ring.Write(&x, 1));
    EXPECT_FALSE(ring.Read(&x, 1));
    EXPECT_FALSE(ring.CanWrite(1));
    EXPECT_EQ(ring.GetDataSize(), 0);
    ring.Create(8, 1, 9); // write unit beyond the capacity
    EXPECT_FALSE(ring.IsAllocated());
    EXPECT_FALSE(ring.Write(&x));
}

TEST(CRingBuffer, HoldsAtMostCapacityMinusOneAndWrapsInOrder)
{
    CRingBuffer<int> ring;
    ring.Create(8, 1, 1);
    int x = 0;
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(ring.Write(&i)) << i;
    EXPECT_FALSE(ring.Write(&x));
    EXPECT_EQ(ring.GetDataSize(), 7);
    EXPECT_TRUE(ring.Read(&x));
    EXPECT_EQ(x, 0);
    EXPECT_TRUE(ring.Write(&x));

    // Wrap: read positions to 6, then a 3-element write crosses the end.
    ring.Create(8, 3, 3);
    const auto first = Seq(0, 6);
    ASSERT_TRUE(ring.Write(first.data(), 6));
    std::vector<int> sink(6);
    ASSERT_TRUE(ring.Read(sink.data(), 6));
    const auto wrapped = Seq(100, 3);
    ASSERT_TRUE(ring.Write(wrapped.data()));
    std::vector<int> got(3);
    ASSERT_TRUE(ring.Read(got.data()));
    EXPECT_EQ(got, wrapped);
    // A write of the whole capacity could not be told from empty: refused.
    const auto whole = Seq(0, 8);
    EXPECT_FALSE(ring.Write(whole.data(), 8));
}

TEST(CRingBuffer, ReadWaitsForAWholeReadUnit)
{
    CRingBuffer<int> ring;
    ring.Create(1024, 512, 1);
    const auto data = Seq(0, 512);
    ASSERT_TRUE(ring.Write(data.data(), 511));
    std::vector<int> out(512);
    EXPECT_FALSE(ring.Read(out.data()));
    ASSERT_TRUE(ring.Write(data.data() + 511, 1));
    EXPECT_TRUE(ring.Read(out.data()));
    EXPECT_EQ(out, data);
}

TEST(CRingBuffer, OverwriteFlagsOverrunUntilRewound)
{
    CRingBuffer<int> ring;
    ring.Create(8, 1, 1, true);
    const auto data = Seq(1, 9);
    ASSERT_TRUE(ring.Write(data.data(), 7));
    ASSERT_TRUE(ring.Write(data.data() + 7, 1)); // overtakes the read position
    EXPECT_TRUE(ring.IsOverrun());
    int x = 0;
    EXPECT_FALSE(ring.Read(&x));
    EXPECT_EQ(ring.GetDataSize(), 0);

    ring.RewindRead(4);
    std::vector<int> got(4);
    ASSERT_TRUE(ring.Read(got.data(), 4));
    EXPECT_EQ(got, Seq(5, 4));

    // A rewind of the capacity or more makes the whole ring (7 newest) readable.
    ASSERT_TRUE(ring.Write(data.data(), 8 - 1));
    ring.RewindRead(100);
    EXPECT_EQ(ring.GetDataSize(), 7);
    std::vector<int> all(7);
    ASSERT_TRUE(ring.Read(all.data(), 7));
    EXPECT_EQ(all, Seq(1, 7));
}

TEST(CRingBuffer, SkipNeverPassesTheNewestElement)
{
    CRingBuffer<int> ring;
    ring.Create(8, 1, 1);
    const auto data = Seq(10, 5);
    ASSERT_TRUE(ring.Write(data.data(), 5));
    ring.Skip(2);
    int x = 0;
    ASSERT_TRUE(ring.Read(&x));
    EXPECT_EQ(x, 12);
    ring.Skip(50);
    EXPECT_EQ(ring.GetDataSize(), 0);
    EXPECT_TRUE(ring.Write(&x));
    EXPECT_EQ(ring.GetDataSize(), 1);
}

// The in-place forms against the copying ones: a ring written and read through
// RoomInPlace/Commit and TakeInPlace (where they give a place) holds and returns the
// same elements in the same order as one written and read with Write and Read, and
// neither gives a place that runs round the end of the storage or past what Write and
// Read would take.
TEST(CRingBuffer, InPlaceWritesAndTakesMatchTheCopyingOnes)
{
    struct Case {
        long capacity, writeCount, readCount;
    };
    for (const Case c : {Case{8, 3, 2}, Case{8, 2, 2}, Case{16, 4, 4}, Case{10, 3, 4}, Case{7, 6, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.capacity << " " << c.writeCount << " " << c.readCount);
        CRingBuffer<int> copying, inPlace;
        copying.Create(c.capacity, 1, 1);
        inPlace.Create(c.capacity, 1, 1);
        int next = 0, placed = 0, taken = 0;
        std::vector<int> fromCopying, fromInPlace;
        for (int round = 0; round < 40; ++round) {
            const std::vector<int> data = Seq(next, static_cast<int>(c.writeCount));
            const bool wrote = copying.Write(data.data(), c.writeCount);
            if (int* room = inPlace.RoomInPlace(c.writeCount)) {
                ASSERT_TRUE(wrote);
                std::copy(data.begin(), data.end(), room);
                inPlace.Commit(c.writeCount);
                ++placed;
            } else {
                EXPECT_EQ(inPlace.Write(data.data(), c.writeCount), wrote);
            }
            if (wrote)
                next += static_cast<int>(c.writeCount);
            ASSERT_EQ(inPlace.GetDataSize(), copying.GetDataSize());
            std::vector<int> out(static_cast<size_t>(c.readCount));
            const bool read = copying.Read(out.data(), c.readCount);
            if (read)
                fromCopying.insert(fromCopying.end(), out.begin(), out.end());
            if (const int* p = inPlace.TakeInPlace(c.readCount)) {
                ASSERT_TRUE(read);
                fromInPlace.insert(fromInPlace.end(), p, p + c.readCount);
                ++taken;
            } else {
                ASSERT_EQ(inPlace.Read(out.data(), c.readCount), read);
                if (read)
                    fromInPlace.insert(fromInPlace.end(), out.begin(), out.end());
            }
        }
        EXPECT_EQ(fromInPlace, fromCopying);
        EXPECT_EQ(fromCopying, Seq(0, static_cast<int>(fromCopying.size())));
        EXPECT_GT(placed, 0);
        EXPECT_GT(taken, 0);
    }
    // Nothing in place from an empty, uncreated or overwriting ring, nor for nothing.
    CRingBuffer<int> ring;
    EXPECT_EQ(ring.RoomInPlace(1), nullptr);
    EXPECT_EQ(ring.TakeInPlace(1), nullptr);
    ring.Create(8, 1, 1);
    EXPECT_EQ(ring.TakeInPlace(1), nullptr);
    EXPECT_EQ(ring.RoomInPlace(0), nullptr);
    EXPECT_EQ(ring.RoomInPlace(8), nullptr);
    ring.Create(8, 1, 1, true);
    EXPECT_EQ(ring.RoomInPlace(2), nullptr);
}

} // namespace
