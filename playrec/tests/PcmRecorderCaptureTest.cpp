// Takes end to end: a test driver thread hands the recorder buffers of 64 to 4096
// frames whose samples encode their frame and channel; the fake play list collects
// what the take writer delivers.

#include "playrec/pcm/CBWPcmRecorder.h"
#include "playrec/tests/FakePlayList.h"
#include "playrec/tests/FakePlayRecordManager.h"

#include "platform/keepawake/IKeepAwake.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/sync/Thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <optional>
#include <vector>

namespace {

constexpr int kRate = 8000;

// Quiet samples stay below 0.002, loud ones lie in [0.5, 1); both are exact floats
// from which frame and channel are read back.
float Encode(uint64_t frame, int channel, bool loud)
{
    const double code = static_cast<double>(frame * 8 + static_cast<uint64_t>(channel));
    return static_cast<float>(loud ? 0.5 + code / 16777216.0 : code / 4294967296.0);
}

uint64_t Decode(float v, int& channel)
{
    const double code = v >= 0.5f ? (static_cast<double>(v) - 0.5) * 16777216.0 : static_cast<double>(v) * 4294967296.0;
    const auto c = static_cast<uint64_t>(code + 0.5);
    channel = static_cast<int>(c % 8);
    return c / 8;
}

struct Rig {
    explicit Rig(int channels = 2)
    {
        hooks.notices = &notices;
        hooks.freeBytes = [](const std::string&, uint64_t& bytes) {
            bytes = 100ull << 30;
            return true;
        };
        hooks.makeKeepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
        recorder = std::make_unique<CBWPcmRecorder>(&manager, hooks);
        EXPECT_EQ(recorder->Setup(&manager, 16, kRate, channels, 4096), S_OK);
        EXPECT_EQ(recorder->SetRecordProject(&list), S_OK);
        EXPECT_EQ(list.SetFormat(channels, 16, kRate), S_OK);
        this->channels = channels;
    }

    // Feeds `total` frames from `from` in buffers of 64..4096 frames; `before` runs on
    // the driver thread before each buffer with the buffer's first frame. Returns the
    // first frame of every buffer fed.
    std::vector<uint64_t> Feed(uint64_t from, uint64_t total, const std::function<bool(uint64_t)>& loud,
                               const std::function<void(uint64_t)>& before, uint32_t seed)
    {
        std::vector<uint64_t> starts;
        platform::Thread driver = platform::StartThread(
            [&] {
                std::vector<std::vector<float>> data(static_cast<std::size_t>(channels), std::vector<float>(4096));
                std::vector<float*> pointers;
                for (auto& d : data)
                    pointers.push_back(d.data());
                uint32_t state = seed;
                for (uint64_t f = from; f < from + total;) {
                    state = state * 1664525u + 1013904223u;
                    const auto n = static_cast<int>(std::min<uint64_t>(64 + (state >> 8) % 4033, from + total - f));
                    if (before)
                        before(f);
                    // A real device waits one buffer's time; this driver waits for the
                    // take's threads instead, so that no timing decides a result.
                    while (recorder->IsRecording() &&
                           (recorder->PendingCaptureBuffers() > 4 || recorder->PendingTakeBlocks() >= 2))
                        std::this_thread::yield();
                    for (int k = 0; k < n; ++k)
                        for (int c = 0; c < channels; ++c)
                            data[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] =
                                Encode(f + static_cast<uint64_t>(k), c, loud && loud(f + static_cast<uint64_t>(k)));
                    starts.push_back(f);
                    recorder->CaptureBlock(channels, n, pointers.data(), recorder.get());
                    f += static_cast<uint64_t>(n);
                }
            },
            platform::ThreadPriority::Normal, "test driver");
        driver.Join();
        return starts;
    }

    // The frames delivered from `offset` on: first frame, count; fails unless they are
    // consecutive with every channel in its place.
    std::pair<uint64_t, uint64_t> Take(std::size_t offset = 0) const
    {
        if (list.recorded.empty() || list.RecordedFrames() <= offset)
            return {0, 0};
        int channel = 0;
        const uint64_t first = Decode(list.recorded[0][offset], channel);
        for (std::size_t i = offset; i < list.RecordedFrames(); ++i)
            for (int c = 0; c < channels; ++c) {
                int got = -1;
                const uint64_t frame = Decode(list.recorded[static_cast<std::size_t>(c)][i], got);
                if (frame != first + (i - offset) || got != c) {
                    ADD_FAILURE() << "frame " << i << " channel " << c << " holds frame " << frame << " channel "
                                  << got;
                    return {first, 0};
                }
            }
        return {first, list.RecordedFrames() - offset};
    }

    // The record status notices so far, as (status, event).
    std::vector<std::pair<intptr_t, intptr_t>> Statuses()
    {
        notices.Drain([this](const platform::Notice& n) {
            if (n.id == FakePlayRecordManager::kRecordStatus)
                statuses.emplace_back(static_cast<intptr_t>(n.wParam), n.lParam);
        });
        return statuses;
    }

    void WaitStopped()
    {
        platform::Event* stopped = nullptr;
        ASSERT_EQ(recorder->GetStoppedEvent(&stopped), S_OK);
        (void)stopped->Wait();
    }

    platform::testing::RegistrySandbox sandbox;
    platform::CNoticeQueue notices{1u << 16};
    CBWPcmRecorderHooks hooks;
    FakePlayRecordManager manager;
    FakePlayList list;
    std::unique_ptr<CBWPcmRecorder> recorder;
    std::vector<std::pair<intptr_t, intptr_t>> statuses;
    int channels = 2;
};

struct Case {
    const char* name;
    int channels = 2;
    bool levelStart = false;       // pre-record: a take waits for the level trigger
    double preSeconds = 5.0;
    uint64_t loudFrom = 0, loudTo = 0; // loud frames
    uint64_t startAt = 0;          // manual start before this frame (without level start)
    std::optional<uint64_t> stopAt = std::nullopt; // manual stop before the buffer at or after this frame
    bool stopDetection = false;
    std::optional<double> maxSeconds = std::nullopt;
    uint64_t sizeLimit = 4294967296ull;
    uint64_t feed = 0;
    // Expected take.
    uint64_t first = 0, frames = 0;
    intptr_t endEvent = 1024;
    intptr_t startEvent = 1025;
};

const uint64_t kTrigger = 20 * kRate + 123;

const Case kCases[] = {
    {.name = "ManualTakeCarriesEveryFrameOnceAndEndsAtTheNextBuffer",
     .channels = 6,
     .startAt = 5000,
     .stopAt = 5000 + 3 * kRate + 77,
     .feed = 6 * kRate,
     .first = 5000},
    {.name = "LevelStartAfterTwentySecondsKeepsThePreRecordTime",
     .levelStart = true,
     .loudFrom = kTrigger,
     .loudTo = UINT64_MAX,
     .stopAt = kTrigger + 2 * kRate,
     .feed = kTrigger + 3 * kRate,
     .first = kTrigger - 5 * kRate,
     .startEvent = 1041},
    {.name = "PreRecordTimeZeroKeepsAFifthOfASecond",
     .levelStart = true,
     .preSeconds = 0.0,
     .loudFrom = kTrigger,
     .loudTo = UINT64_MAX,
     .stopAt = kTrigger + kRate,
     .feed = kTrigger + 2 * kRate,
     .first = kTrigger - kRate / 5,
     .startEvent = 1041},
    {.name = "LevelStopAfterTwoSecondsOfQuiet",
     .levelStart = true,
     .loudFrom = kTrigger,
     .loudTo = kTrigger + 3 * kRate,
     .stopDetection = true,
     .feed = kTrigger + 8 * kRate,
     .first = kTrigger - 5 * kRate,
     .frames = 5 * kRate + 3 * kRate + 2 * kRate,
     .endEvent = 1040,
     .startEvent = 1041},
    {.name = "MaximumTimeEndsTheTake",
     .startAt = 1000,
     .maxSeconds = 60.0,
     .feed = 62 * kRate,
     .first = 1000,
     .frames = 60 * kRate},
    {.name = "SizeLimitStopsJustBeforeTheFileWouldPassIt",
     .startAt = 1000,
     .sizeLimit = 44 + 4 * 50000,
     .feed = 60000,
     .first = 1000,
     .frames = 50000},
};

class Capture : public ::testing::TestWithParam<Case> {};

TEST_P(Capture, Take)
{
    const Case& c = GetParam();
    Rig rig(c.channels);
    rig.hooks.takeSizeLimit = c.sizeLimit;
    rig.recorder = std::make_unique<CBWPcmRecorder>(&rig.manager, rig.hooks);
    ASSERT_EQ(rig.recorder->Setup(&rig.manager, 16, kRate, c.channels, 4096), S_OK);
    ASSERT_EQ(rig.recorder->SetRecordProject(&rig.list), S_OK);
    ASSERT_EQ(rig.recorder->SetPreRecordTime(c.preSeconds), S_OK);
    ASSERT_EQ(rig.recorder->SetRecStartLevel(40.0f), S_OK);
    ASSERT_EQ(rig.recorder->SetRecStopDetection(c.stopDetection), S_OK);
    ASSERT_EQ(rig.recorder->SetRecStopDetectionLevel(1.0f, 2.0), S_OK);
    if (c.maxSeconds) {
        ASSERT_EQ(rig.recorder->SetMaxRecordTime(*c.maxSeconds), S_OK);
        ASSERT_EQ(rig.recorder->SetStopAtMaxRecordTime(true), S_OK);
    }
    ASSERT_EQ(rig.recorder->SetPreRecord(c.levelStart), S_OK);
    if (c.levelStart) {
        ASSERT_EQ(rig.recorder->StartMonitor(), S_OK);
    }

    bool started = false, stopped = false;
    uint64_t cut = 0;
    const auto starts = rig.Feed(
        0, c.feed, [&](uint64_t f) { return f >= c.loudFrom && f < c.loudTo; },
        [&](uint64_t f) {
            if (!c.levelStart && !started && f >= c.startAt) {
                started = true;
                EXPECT_EQ(rig.recorder->StartRecord(), S_OK);
            }
            if (c.stopAt && !stopped && f >= *c.stopAt) {
                stopped = true;
                cut = f;
                EXPECT_EQ(rig.recorder->RequestStop(false), S_OK);
            }
        },
        static_cast<uint32_t>(c.feed));
    rig.WaitStopped();
    EXPECT_EQ(rig.recorder->StopRecord(), S_OK);

    const auto [first, frames] = rig.Take();
    const uint64_t expectedFirst = c.levelStart ? c.first : starts[static_cast<std::size_t>(
                                                                std::find_if(starts.begin(), starts.end(),
                                                                             [&](uint64_t s) { return s >= c.startAt; }) -
                                                                starts.begin())];
    EXPECT_EQ(first, expectedFirst);
    if (c.stopAt) {
        EXPECT_EQ(first + frames, cut) << "a manual stop ends the take at the first frame of the next buffer";
    } else {
        EXPECT_EQ(frames, c.frames);
    }
    const auto statuses = rig.Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), std::pair<intptr_t, intptr_t>{1, c.startEvent}),
              statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), std::pair<intptr_t, intptr_t>{1, c.endEvent}),
              statuses.end());
    EXPECT_EQ(rig.recorder->GetRefusedBuffers(), 0u);
    EXPECT_EQ(rig.list.begins.load(), 1);
    EXPECT_EQ(rig.list.ends.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Recorder, Capture, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Capture, ATakeRightAfterAnotherHoldsNoneOfTheOldTakesFrames)
{
    Rig rig;
    ASSERT_EQ(rig.recorder->SetRecStartLevel(40.0f), S_OK);
    ASSERT_EQ(rig.recorder->SetPreRecord(true), S_OK);
    ASSERT_EQ(rig.recorder->StartMonitor(), S_OK);
    bool stopped = false;
    (void)rig.Feed(
        0, 4 * kRate, [](uint64_t f) { return f >= 2 * kRate; },
        [&](uint64_t f) {
            if (!stopped && f >= 3 * kRate) {
                stopped = true;
                (void)rig.recorder->RequestStop(false);
            }
        },
        7);
    rig.WaitStopped();
    const uint64_t firstTake = rig.list.RecordedFrames();
    ASSERT_GT(firstTake, 0u);

    // Standby again at once; the second trigger comes one second after arming.
    const uint64_t armed = 10 * kRate;
    ASSERT_EQ(rig.recorder->StartMonitor(), S_OK);
    stopped = false;
    (void)rig.Feed(
        armed, 3 * kRate, [&](uint64_t f) { return f >= armed + kRate; },
        [&](uint64_t f) {
            if (!stopped && f >= armed + 2 * kRate) {
                stopped = true;
                (void)rig.recorder->RequestStop(false);
            }
        },
        11);
    rig.WaitStopped();
    EXPECT_EQ(rig.recorder->StopRecord(), S_OK);
    const auto [first, frames] = rig.Take(firstTake);
    EXPECT_EQ(first, armed) << "the second take starts with its own standby, nothing older";
    EXPECT_GT(frames, static_cast<uint64_t>(kRate));
    EXPECT_EQ(rig.list.begins.load(), 2);
}

} // namespace
