// The decimation behind the loop: packets go through in the order they were handed
// over, each with its own planes, whether the stage's thread takes them, a stop leaves
// them for the next start, or a drain runs them on the caller's thread.
#include "dsd-engine/chain/CBehindStage.h"
#include "dsd-engine/chain/tests/NoNewThreads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kFloats = 512; // a packet of 256 samples, two words each

// What the unit behind saw of each packet: its position, whether both planes held that
// packet's pattern throughout, and the thread it ran on.
struct Seen {
    std::mutex mutex;
    std::vector<int64_t> positions;
    std::vector<std::thread::id> threads;
    int damaged = 0;
    std::chrono::microseconds pause{0};
};

uint32_t Pattern(int64_t position, int plane, int64_t i)
{
    return static_cast<uint32_t>(position * 7919 + plane * 104729 + i);
}

void Consume(void* context, int64_t position, float** in, float**)
{
    auto& seen = *static_cast<Seen*>(context);
    if (seen.pause.count() > 0)
        std::this_thread::sleep_for(seen.pause);
    bool intact = true;
    for (int plane = 0; plane < 2; ++plane)
        for (int64_t i = 0; i < kFloats; ++i) {
            uint32_t word;
            std::memcpy(&word, in[plane] + i, sizeof word);
            intact = intact && word == Pattern(position, plane, i);
        }
    const std::lock_guard<std::mutex> lock(seen.mutex);
    seen.positions.push_back(position);
    seen.threads.push_back(std::this_thread::get_id());
    seen.damaged += intact ? 0 : 1;
}

void Hand(CBehindStage& stage, int64_t position)
{
    float* const* slot = stage.Acquire();
    for (int plane = 0; plane < 2; ++plane)
        for (int64_t i = 0; i < kFloats; ++i) {
            const uint32_t word = Pattern(position, plane, i);
            std::memcpy(slot[plane] + i, &word, sizeof word);
        }
    stage.Publish(position);
}

std::vector<int64_t> Positions(int64_t from, int64_t to)
{
    std::vector<int64_t> v;
    for (int64_t p = from; p < to; ++p)
        v.push_back(p * 256);
    return v;
}

TEST(CBehindStage, PacketsGoThroughOnceInOrderWithTheirOwnPlanes)
{
    // More packets than the ring holds, ending inside a batch, to a unit slower than the
    // producer (so that the producer waits for room) and to one that keeps up.
    for (const auto pause : {std::chrono::microseconds(200), std::chrono::microseconds(0)}) {
        SCOPED_TRACE(pause.count());
        Seen seen;
        seen.pause = pause;
        CBehindStage stage(kFloats, &Consume, &seen);
        ASSERT_TRUE(stage.Start());
        const int64_t count = 3 * CBehindStage::kSlots + CBehindStage::kBatch / 2 + 1;
        for (int64_t p = 0; p < count; ++p)
            Hand(stage, p * 256);
        stage.Drain();
        EXPECT_TRUE(stage.IsEmpty());
        const std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.positions, Positions(0, count));
        EXPECT_EQ(seen.damaged, 0) << "a slot was overwritten before its packet ran";
        for (const auto& id : seen.threads)
            EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(CBehindStage, AStopLeavesItsPacketsForTheNextStartOrADrainHere)
{
    Seen seen;
    CBehindStage stage(kFloats, &Consume, &seen);
    // No thread yet: the packets wait, and a full ring runs what it holds here.
    for (int64_t p = 0; p < CBehindStage::kSlots + 2; ++p)
        Hand(stage, p * 256);
    {
        const std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.positions, Positions(0, CBehindStage::kSlots)) << "a full ring without a thread";
    }
    // Fewer than a batch wait for more; a stop leaves them.
    ASSERT_TRUE(stage.Start());
    stage.Stop();
    EXPECT_FALSE(stage.IsEmpty());
    // The next start takes them first; the last ones go with a drain on this thread.
    ASSERT_TRUE(stage.Start());
    for (int64_t p = CBehindStage::kSlots + 2; p < CBehindStage::kSlots + 2 + CBehindStage::kBatch; ++p)
        Hand(stage, p * 256);
    stage.Drain();
    stage.Stop();
    const int64_t last = CBehindStage::kSlots + 2 + CBehindStage::kBatch;
    Hand(stage, last * 256);
    stage.Drain();
    const std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.positions, Positions(0, last + 1));
    EXPECT_EQ(seen.damaged, 0);
    EXPECT_EQ(seen.threads.back(), std::this_thread::get_id()) << "a drain without a thread runs here";
    EXPECT_NE(seen.threads[CBehindStage::kSlots], std::this_thread::get_id());
}

TEST(CBehindStage, AThreadThatCannotStartIsAFalseStartAndTheCallerRunsThePackets)
{
    Seen seen;
    CBehindStage stage(kFloats, &Consume, &seen);
    {
        const NoNewThreads limit;
        ASSERT_TRUE(limit.Holds());
        EXPECT_FALSE(stage.Start()) << "no thread could be had";
        EXPECT_FALSE(stage.IsStarted());
        EXPECT_FALSE(stage.Start()) << "the second try fails alike";
        for (int64_t p = 0; p < 3; ++p)
            Hand(stage, p * 256);
        stage.Drain();
    }
    // Once threads can be had again the stage starts as ever.
    ASSERT_TRUE(stage.Start());
    Hand(stage, 3 * 256);
    stage.Drain();
    stage.Stop();
    const std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.positions, Positions(0, 4));
    EXPECT_EQ(seen.damaged, 0);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(seen.threads[i], std::this_thread::get_id()) << "packet " << i << " ran on the caller's drain";
    EXPECT_NE(seen.threads[3], std::this_thread::get_id());
}

} // namespace
