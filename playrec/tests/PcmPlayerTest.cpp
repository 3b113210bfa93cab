// The player on a test driver thread: channel map, down-mix, meters and clips, the end
// of a run and the runs around it.

#include "playrec/pcm/CBWPcmPlayer.h"
#include "playrec/tests/FakePlayList.h"
#include "playrec/tests/FakePlayRecordManager.h"

#include "model/nodes/CMtBus.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/sync/ManualClock.h"
#include "platform/sync/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr float kMix = 0.70794576f;

// The surround unit's six-to-two fold, as the effect chain computes it.
class DownmixStandIn final : public CMtBusUnit {
public:
    HRESULT Process(const float* const* in, float* const* out, uint32_t frames) override
    {
        // Sources 2 and 3 go to both outputs, 4 only to the first and 5 only to the second. A test
        // value for either output therefore needs five of the six sources to be right.
        for (uint32_t k = 0; k < frames; ++k) {
            out[0][k] = in[0][k] + kMix * (in[2][k] + in[3][k] + in[4][k]);
            out[1][k] = in[1][k] + kMix * (in[2][k] + in[3][k] + in[5][k]);
        }
        return S_OK;
    }
    HRESULT GetOutputChannelCount(int* channels) override
    {
        *channels = 2;
        return S_OK;
    }
};

// A clock whose sleeps wait until the test opens the gate, so a thread can be caught
// inside its sleep.
class GateClock final : public platform::Clock {
public:
    uint64_t NowMs() const noexcept override { return m_inner.NowMs(); }
    // The thread that sleeps is first counted, then held until Open. The count never goes down, so
    // WaitForSleeper also returns when the sleeper arrived before the test began to wait. Once
    // open, the gate stays open, and later sleeps only move the inner clock on.
    void Sleep(uint32_t ms) override
    {
        std::unique_lock lock(m_lock);
        ++sleeping;
        // One condition variable serves both the waiting test and the held sleeper, so every
        // change wakes all waiters and each checks its own condition.
        m_cv.notify_all();
        // Bounded, so a test that failed before opening the gate can still join the thread.
        EXPECT_TRUE(m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return open; })) << "the gate was never opened";
        m_inner.Advance(ms);
    }
    // Timed waits bypass the gate: only a thread that calls Sleep is caught.
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadline) override
    {
        m_inner.WaitUntil(lock, cv, deadline);
    }
    void WaitForSleeper()
    {
        std::unique_lock lock(m_lock);
        EXPECT_TRUE(m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return sleeping > 0; }))
            << "no thread came to sleep on the clock";
    }
    void Open()
    {
        std::lock_guard lock(m_lock);
        open = true;
        m_cv.notify_all();
    }

private:
    platform::ManualClock m_inner;
    std::mutex m_lock;
    std::condition_variable m_cv;
    int sleeping = 0;
    bool open = false;
};

class Player : public ::testing::Test {
protected:
    // Builds a fresh player around the fixture's manager, list and notice queue. The fake list is
    // told the channel count before the player gets it, so both agree from the first buffer on.
    void Make(int channels, int framesPerBuffer = 512, platform::Clock* clock = nullptr)
    {
        CBWPcmPlayerHooks hooks;
        hooks.notices = &notices;
        hooks.clock = clock;
        player = std::make_unique<CBWPcmPlayer>(&manager, hooks);
        ASSERT_EQ(player->Setup(&manager, 0, kRate, channels, framesPerBuffer), S_OK);
        list.renderChannels = channels;
        ASSERT_EQ(player->SetPlayPlayList(&list), S_OK);
    }

    // One device buffer of `frames` frames on `channels` outputs, rendered on a test
    // driver thread.
    std::vector<std::vector<float>> Render(int channels, int frames)
    {
        // Every sample starts at -9, a value the tests never expect. An output the player leaves
        // unwritten therefore fails a check for 0.0 instead of passing as silence.
        std::vector<std::vector<float>> out(static_cast<std::size_t>(channels),
                                            std::vector<float>(static_cast<std::size_t>(frames), -9.0f));
        std::vector<float*> pointers;
        for (auto& o : out)
            pointers.push_back(o.data());
        // The join makes the call synchronous: the lambda holds references to locals, and the
        // samples may be read only after the driver thread has finished.
        platform::StartThread([&] { player->RenderBlock(channels, frames, pointers.data(), player.get()); }).Join();
        return out;
    }

    // Members are destroyed in reverse order, so the player, declared last, goes before the list,
    // the manager and the queue it was given pointers to.
    platform::testing::RegistrySandbox sandbox;
    platform::CNoticeQueue notices{1u << 14};
    FakePlayRecordManager manager;
    FakePlayList list;
    std::unique_ptr<CBWPcmPlayer> player;
};

TEST_F(Player, TheRampGoesThroughTheChannelMapAndEntriesBeyondTheOutputsAreIgnored)
{
    Make(2);
    list.renderFrames = 100000;
    // Source 0 goes to output 1. Source 1 is sent to output 5, which a two-output device lacks, so
    // it is dropped, and output 0, which no source is mapped to, must hold written zeros.
    player->SetPlayChannelMap({1, 5});
    ASSERT_EQ(player->StartPlay(-1, 0.0), S_OK);
    for (int b = 0; b < 3; ++b) {
        const auto out = Render(2, 512);
        for (int k = 0; k < 512; ++k) {
            ASSERT_EQ(out[1][static_cast<std::size_t>(k)], FakePlayList::Ramp(static_cast<uint64_t>(b * 512 + k), 0));
            ASSERT_EQ(out[0][static_cast<std::size_t>(k)], 0.0f);
        }
    }
    // A request larger than the prepared buffers is rendered in pieces.
    const auto big = Render(2, 1300);
    // With 512-frame buffers the 1300 frames need at least three pieces, such as 512, 512 and 276.
    // The last sample is ramp frame 1536 + 1299 = 2835, so a frame lost or repeated at a seam
    // would show here.
    EXPECT_EQ(big[1][1299], FakePlayList::Ramp(3 * 512 + 1299, 0));
    double seconds = 0;
    EXPECT_EQ(player->GetPlayPosition(&seconds), S_OK);
    // The position counts frames rendered, not buffers: 1536 + 1300 = 2836 frames, divided by the
    // rate.
    EXPECT_DOUBLE_EQ(seconds, (3 * 512 + 1300) / double(kRate));
}

TEST_F(Player, TheDownmixGivesTheGoldenValuesWhileTheMetersShowTheSixSources)
{
    Make(6);
    list.renderFrames = 100000;
    DownmixStandIn unit;
    ASSERT_EQ(player->SetDownmix(&unit), S_OK);
    ASSERT_EQ(player->StartPlay(-1, 0.0), S_OK);
    std::vector<std::vector<float>> out;
    for (int b = 0; b < 2; ++b) {
        out = Render(2, 512);
        for (int k = 0; k < 512; ++k) {
            const auto f = static_cast<uint64_t>(b * 512 + k);
            auto r = [&](int c) { return FakePlayList::Ramp(f, c); };
            // The fold is float arithmetic, so the comparison allows rounding, where the channel
            // map test can ask for equal bits.
            ASSERT_FLOAT_EQ(out[0][static_cast<std::size_t>(k)], r(0) + kMix * (r(2) + r(3) + r(4))) << f;
            ASSERT_FLOAT_EQ(out[1][static_cast<std::size_t>(k)], r(1) + kMix * (r(2) + r(3) + r(5))) << f;
        }
    }
    // The mix on a one-output device goes only where the device has a buffer.
    const auto mono = Render(1, 512);
    EXPECT_FLOAT_EQ(mono[0][0], FakePlayList::Ramp(1024, 0) + kMix * (FakePlayList::Ramp(1024, 2) +
                                                                      FakePlayList::Ramp(1024, 3) +
                                                                      FakePlayList::Ramp(1024, 4)));
    float levels[6] = {};
    int n = 0;
    ASSERT_EQ(player->GetPlayLevels(6, &n, levels), S_OK);
    ASSERT_EQ(n, 6);
    // The meters are taken before the fold: six levels come back though the device had two outputs
    // and then one. Ramp frame 1000 lies in the second buffer, frames 512 to 1023, so each source
    // must have reached at least that value.
    for (int c = 0; c < 6; ++c)
        EXPECT_GE(levels[c], FakePlayList::Ramp(1000, c)) << c;
    EXPECT_LT(levels[5], FakePlayList::Ramp(1001 + 1, 5) + 1e-9f);
}

TEST_F(Player, TheEndOfMaterialGivesSilenceThenTheRunEnds)
{
    platform::ManualClock clock;
    Make(2, 512, &clock);
    // The first buffer takes 512 of the 700 frames and the second the other 188. Index 187 is
    // therefore frame 699, the last of the material, and silence begins at index 188 of the same
    // buffer.
    list.renderFrames = 700;
    ASSERT_EQ(player->StartPlay(-1, 0.0), S_OK);
    (void)Render(2, 512);
    const auto tail = Render(2, 512);
    EXPECT_EQ(tail[0][187], FakePlayList::Ramp(699, 0));
    EXPECT_EQ(tail[0][188], 0.0f);
    EXPECT_FALSE(player->IsPlaying());
    const auto silent = Render(2, 512);
    EXPECT_EQ(silent[0][0], 0.0f);
    // IsPlaying is already false after the buffer that ran dry, but the stop itself is completed
    // elsewhere. The device count and the transport string may be read only after this event.
    EXPECT_TRUE(player->StoppedEvent().Wait(60000)) << "the player never signalled its stop";
    EXPECT_EQ(manager.closeDevices.load(), 1);
    EXPECT_EQ(list.Transport(), "PS");

    // While the input is monitored the device stays open.
    manager.monitoring = true;
    ASSERT_EQ(player->StartPlay(-1, 0.0), S_OK);
    for (int b = 0; b < 3; ++b)
        (void)Render(2, 512);
    EXPECT_TRUE(player->StoppedEvent().Wait(60000)) << "the player never signalled its stop";
    EXPECT_EQ(manager.closeDevices.load(), 1);
}

TEST_F(Player, StopPlayWithoutAFurtherBufferFailsAfterFiveSeconds)
{
    platform::ManualClock clock;
    Make(2, 512, &clock);
    list.renderFrames = 100000;
    ASSERT_EQ(player->StartPlay(-1, 0.0), S_OK);
    (void)Render(2, 512);
    std::atomic<bool> done{false};
    // The player waits on the manual clock, which stands still unless moved. This thread moves it
    // in 10 ms steps while StopPlay blocks, so the five seconds pass without real waiting.
    platform::Thread ticker = platform::StartThread([&] {
        while (!done) {
            clock.Advance(10);
            std::this_thread::yield();
        }
    });
    const uint64_t before = clock.NowMs();
    EXPECT_EQ(player->StopPlay(), E_FAIL);
    done = true;
    ticker.Join();
    EXPECT_GE(clock.NowMs() - before, 5000u);
    // A buffer that comes later still finishes the run.
    (void)Render(2, 512);
    EXPECT_TRUE(player->StoppedEvent().Wait(60000)) << "the player never signalled its stop";

    // With buffers coming, the stop succeeds.
    ASSERT_EQ(player->StartPlay(-1, 0.0), S_OK);
    (void)Render(2, 512);
    // StopPlay blocks until the run ends, so the buffers must come from another thread. The first
    // run already stopped the list once, hence the loop runs until the count reaches two.
    platform::Thread driver = platform::StartThread([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (list.stops.load() < 2 && std::chrono::steady_clock::now() < deadline)
            (void)Render(2, 64);
        EXPECT_GE(list.stops.load(), 2) << "the play list was never stopped";
    });
    EXPECT_EQ(player->StopPlay(), S_OK);
    driver.Join();
}

TEST_F(Player, StartPlayDuringPlaySeeksToTheElementAndTime)
{
    Make(2);
    list.renderFrames = 100000;
    ASSERT_EQ(player->StartPlay(-1, 0.0), S_OK);
    (void)Render(2, 512);
    ASSERT_EQ(player->StartPlay(2, 0.5), S_OK);
    // The fake reports its target as one number: element 2 and 0.5 seconds show as 2000.5, and the
    // next buffer begins at ramp frame 2000. The play count stays at one because a seek does not
    // start the transport again.
    EXPECT_DOUBLE_EQ(list.lastLocate.load(), 2000.5);
    EXPECT_EQ(list.plays.load(), 1);
    EXPECT_TRUE(player->IsPlaying());
    const auto out = Render(2, 512);
    EXPECT_EQ(out[0][0], FakePlayList::Ramp(2000, 0));
}

TEST_F(Player, APlayRightAfterANaturalEndGetsAFullRun)
{
    GateClock clock;
    Make(2, 512, &clock);
    list.renderFrames = 1000;
    ASSERT_EQ(player->StartPlay(-1, 0.0), S_OK);
    for (int b = 0; b < 3; ++b)
        (void)Render(2, 512);
    clock.WaitForSleeper(); // the end-of-play thread of the first run sleeps before its stop
    // StartPlay has to wait for the old run's stop, which is held at the gate. Opening it from
    // this thread after the call would come too late.
    platform::Thread opener = platform::StartThread([&] { clock.Open(); });
    ASSERT_EQ(player->StartPlay(-1, 0.0), S_OK);
    opener.Join();
    EXPECT_EQ(list.Transport(), "PSP") << "the old run ended before the new one began";
    // The new run has 1000 frames again: 512 in the first buffer and 488 in the second. It must
    // therefore still be playing before both, and begin at frame 0 with nothing left over from the
    // old run.
    for (int b = 0; b < 2; ++b) {
        EXPECT_TRUE(player->IsPlaying()) << b;
        const auto out = Render(2, 512);
        EXPECT_EQ(out[0][0], FakePlayList::Ramp(static_cast<uint64_t>(b * 512), 0)) << b;
    }
    (void)Render(2, 512);
    EXPECT_TRUE(player->StoppedEvent().Wait(60000)) << "the player never signalled its stop";
    EXPECT_EQ(list.Transport(), "PSPS");
}

TEST_F(Player, OutputClipsNeedFullScaleForThreeSamples)
{
    struct Case {
        float value;
        uint64_t run;
        bool clip;
    };
    // Two full-scale samples are one short of the limit, three reach it with either sign, and
    // three at 0.9999 do not count because they stay below full scale.
    const Case cases[] = {{1.0f, 2, false}, {1.0f, 3, true}, {-1.0f, 3, true}, {0.9999f, 3, false}};
    for (const Case& c : cases) {
        Make(2);
        EXPECT_EQ(player->GetClipLimit(), 3);
        list.renderFrames = 100000;
        list.clipFrom = 100;
        list.clipLength = c.run;
        list.clipValue = c.value;
        ASSERT_EQ(player->StartPlay(-1, 0.0), S_OK);
        (void)Render(2, 1024);
        platform::Event* events[6] = {};
        int n = 0;
        ASSERT_EQ(player->GetPlayChannelValues(6, &n, events), S_OK);
        // The run starts at frame 100 and lies well inside the 1024 rendered frames. Only the
        // first channel's event may be set, so clips are kept per channel.
        EXPECT_EQ(events[0]->IsSet(), c.clip) << c.value << " x " << c.run;
        EXPECT_FALSE(events[1]->IsSet());
        // Without this, the next Make would build the new player while the old one still existed,
        // since the assignment destroys the old one last.
        player.reset();
    }
    Make(2);
    EXPECT_EQ(player->GetPlayChannelValues(0, nullptr, nullptr), E_FAIL);
}

} // namespace
