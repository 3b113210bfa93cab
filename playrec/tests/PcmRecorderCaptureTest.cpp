// Takes end to end: a test driver thread hands the recorder buffers of 64 to 4096
// frames whose samples encode their frame and channel; the fake play list collects
// what the take writer delivers.

#include "playrec/tests/RecorderRig.h"

#include "platform/sync/Clock.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

using namespace recorder_rig;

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

namespace {

// A manager whose family query, once armed, holds the caller until it is let go: the
// driver thread's first pass after arming asks it.
class HoldingManager final : public FakePlayRecordManager {
public:
    mutable std::atomic<bool> armed{false};

    bool IsAsioFamilySelected() const override
    {
        if (!armed.exchange(false))
            return FakePlayRecordManager::IsAsioFamilySelected();
        std::unique_lock lock(m_mutex);
        m_inPass = true;
        m_changed.notify_all();
        (void)m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_letGo; });
        m_inPass = false;
        return false;
    }
    bool WaitInPass()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_inPass; });
    }
    void LetGo()
    {
        std::lock_guard lock(m_mutex);
        m_letGo = true;
        m_changed.notify_all();
    }
    bool InPass() const
    {
        std::lock_guard lock(m_mutex);
        return m_inPass;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable bool m_inPass = false;
    bool m_letGo = false;
};

// The system's time; whoever sleeps on it first lets the held pass go.
class LettingGoClock final : public platform::Clock {
public:
    explicit LettingGoClock(HoldingManager& manager) : m_manager(manager) {}
    uint64_t NowMs() const noexcept override { return platform::SystemClock().NowMs(); }
    void Sleep(uint32_t ms) override
    {
        m_manager.LetGo();
        platform::SystemClock().Sleep(ms);
    }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs) override
    {
        platform::SystemClock().WaitUntil(lock, cv, deadlineMs);
    }

private:
    HoldingManager& m_manager;
};

} // namespace

// A device abort has ended monitoring and waits for the driver thread's pass through the
// input stage; a stop of the user's at that moment waits for the pass as well, before it
// ends the take's threads under it.
TEST(Capture, AStopDuringADeviceAbortWaitsForTheDriversPassThroughTheStage)
{
    HoldingManager manager;
    LettingGoClock clock(manager);
    Rig rig; // its recorder goes before the manager and the clock
    CBWPcmRecorderHooks hooks = rig.hooks;
    hooks.clock = &clock;
    rig.recorder = std::make_unique<CBWPcmRecorder>(&manager, hooks);
    ASSERT_EQ(rig.recorder->Setup(&manager, 16, kRate, 2, 4096), S_OK);
    ASSERT_EQ(rig.recorder->SetRecordProject(&rig.list), S_OK);
    ASSERT_EQ(rig.recorder->StartMonitor(), S_OK);

    manager.armed = true;
    std::vector<float> left(256, 0.1f), right(256, 0.1f);
    float* buffers[] = {left.data(), right.data()};
    platform::Thread driver = platform::StartThread(
        [&] { rig.recorder->CaptureBlock(2, 256, buffers, rig.recorder.get()); }, platform::ThreadPriority::Normal,
        "test driver");
    ASSERT_TRUE(manager.WaitInPass()) << "the driver thread's pass never reached the stage";
    ASSERT_TRUE(rig.recorder->BeginDeviceAbort());

    bool passWasRunning = true;
    platform::Thread user = platform::StartThread(
        [&] {
            (void)rig.recorder->StopRecord();
            passWasRunning = manager.InPass();
        },
        platform::ThreadPriority::Normal, "test user");
    user.Join();
    manager.LetGo();
    driver.Join();
    EXPECT_FALSE(passWasRunning) << "the stop ended the take's threads under the driver thread's pass";
    rig.recorder->FinishDeviceAbort(true);
    EXPECT_FALSE(rig.recorder->IsMonitoring());
    EXPECT_FALSE(rig.recorder->IsRecording());
}
