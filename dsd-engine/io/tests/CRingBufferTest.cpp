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

} // namespace
