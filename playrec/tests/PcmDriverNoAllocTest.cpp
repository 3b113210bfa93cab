// Counts heap allocations on the driver thread: the recorder while monitoring and
// through a whole take (first buffer, the copies, the stop and the last buffer), and
// the player's render path. Its own program, as it replaces the global operator new.

#include "bench/CountingAllocator.h"
#include "playrec/pcm/CBWPcmPlayer.h"
#include "playrec/tests/RecorderRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using counting_allocator::ThreadCount;
using recorder_rig::Rig;

struct DriverBuffers {
    DriverBuffers(int channels, int frames) : data(static_cast<std::size_t>(channels), std::vector<float>(frames, 0.25f))
    {
        for (auto& d : data)
            pointers.push_back(d.data());
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

TEST(DriverThreadAllocations, TheCounterSeesThisThreadsAllocations)
{
    ThreadCount count;
    {
        ThreadCount::Scope on;
        auto probe = std::make_unique<int>(1);
        EXPECT_EQ(*probe, 1);
    }
    EXPECT_EQ(count.Count(), 1);
}

TEST(DriverThreadAllocations, NoneWhileMonitoringNorThroughAWholeTake)
{
    Rig rig(2);
    DriverBuffers in(2, 512);
    ThreadCount count;
    ASSERT_EQ(rig.recorder->StartMonitor(), S_OK);
    for (int i = 0; i < 200; ++i) {
        ThreadCount::Scope on;
        rig.recorder->CaptureBlock(2, 512, in.pointers.data(), rig.recorder.get());
    }
    EXPECT_EQ(count.Count(), 0) << "while monitoring";
    ASSERT_EQ(rig.recorder->StopRecord(), S_OK);

    ASSERT_EQ(rig.recorder->StartRecord(), S_OK);
    // 40 s at 8 kHz: more than two of the stage's blocks, so blocks are handed over.
    for (int i = 0; i <= 625; ++i) {
        if (i == 625) {
            ASSERT_EQ(rig.recorder->RequestStop(false), S_OK);
        }
        while (rig.recorder->IsRecording() &&
               (rig.recorder->PendingCaptureBuffers() > 4 || rig.recorder->PendingTakeBlocks() >= 2))
            std::this_thread::yield();
        ThreadCount::Scope on;
        rig.recorder->CaptureBlock(2, 512, in.pointers.data(), rig.recorder.get());
    }
    rig.WaitStopped();
    EXPECT_EQ(count.Count(), 0) << "during the take";
    ASSERT_EQ(rig.recorder->StopRecord(), S_OK);
    EXPECT_EQ(rig.recorder->GetStatus(), playrec::kRecordStatusOk);
    EXPECT_EQ(rig.list.RecordedFrames(), 625u * 512u);
}

TEST(DriverThreadAllocations, NoneWhileThePlayerRenders)
{
    platform::testing::RegistrySandbox sandbox;
    platform::CNoticeQueue notices{1u << 16};
    FakePlayRecordManager manager;
    FakePlayList list;
    list.renderFrames = 1u << 30;
    CBWPcmPlayerHooks hooks;
    hooks.notices = &notices;
    CBWPcmPlayer player(&manager, hooks);
    ASSERT_EQ(player.Setup(&manager, 0, 48000, 2, 512), S_OK);
    ASSERT_EQ(player.SetPlayPlayList(&list), S_OK);
    ASSERT_EQ(player.StartPlay(-1, 0.0), S_OK);
    DriverBuffers out(2, 1024);
    ThreadCount count;
    for (int i = 0; i < 500; ++i) {
        ThreadCount::Scope on;
        // Larger than the set-up size: rendered in pieces.
        player.RenderBlock(2, i % 2 == 0 ? 512 : 1024, out.pointers.data(), &player);
    }
    EXPECT_EQ(count.Count(), 0);
    manager.monitoring = true; // the end of the run leaves the device alone
    platform::Thread driver = platform::StartThread([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (list.stops.load() == 0 && std::chrono::steady_clock::now() < deadline)
            player.RenderBlock(2, 512, out.pointers.data(), &player);
        EXPECT_NE(list.stops.load(), 0) << "the play list was never stopped";
    });
    EXPECT_EQ(player.StopPlay(), S_OK);
    driver.Join();
}

} // namespace
