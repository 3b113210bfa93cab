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

// One take: what is fed, when it starts and stops, and what must come out. The initialisers in the
// table have to follow the order of the fields. The expected first frame is compared only for
// level starts, since a manual take begins at whichever buffer start follows startAt, and the
// expected length only for cases without a manual stop.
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
    // Each event is the second half of a status pair whose first half is 1. The defaults fit a
    // manual start and an end by request, maximum time or size; a start by level reports 1041 and
    // an end by quiet 1040.
    intptr_t endEvent = 1024;
    intptr_t startEvent = 1025;
};

// The extra 123 frames keep the trigger off a whole second, so a take cut at a rounded position
// would miss the expected first frame.
const uint64_t kTrigger = 20 * kRate + 123;

// Level starts are expected to the exact frame: a trigger at 20 s + 123 with 5 s of pre-record
// begins at 15 s + 123. The quiet case adds 5 s before the trigger, 3 s loud and 2 s of quiet to
// 10 s, and its feed runs 3 s longer so that the end cannot come from lack of input. In the size
// case, two 16-bit channels need 4 bytes a frame, so 50000 frames and the 44 bytes beside them
// fill the limit exactly.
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

// The instantiation prefix makes these tests the suite Recorder/Capture, so the plain tests named
// Capture below form a suite of their own and need no fixture.
class Capture : public ::testing::TestWithParam<Case> {};

// Sets up a recorder from the case, feeds it on the rig's driver, and compares the frames that
// reached the list with the case. Start and stop are issued between buffers, from the callback
// that runs before each one, which makes the cut points exact.
TEST_P(Capture, Take)
{
    const Case& c = GetParam();
    Rig rig(c.channels);
    rig.hooks.takeSizeLimit = c.sizeLimit;
    // The hooks are handed over in the constructor, so the size limit has to be in place first and
    // the rig's recorder is replaced by a new one.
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
        // A level-started take needs the recorder listening before the first buffer. Manual cases
        // skip this and call StartRecord from the feed.
        ASSERT_EQ(rig.recorder->StartMonitor(), S_OK);
    }

    bool started = false, stopped = false;
    uint64_t cut = 0;
    // Returns the first frame of each buffer fed, which is needed later to find where a manual
    // take had to begin. The two flags make the callback start and stop once, though it runs
    // before every buffer.
    const auto starts = rig.Feed(
        0, c.feed, [&](uint64_t f) { return f >= c.loudFrom && f < c.loudTo; },
        [&](uint64_t f) {
            if (!c.levelStart && !started && f >= c.startAt) {
                started = true;
                EXPECT_EQ(rig.recorder->StartRecord(), S_OK);
            }
            if (c.stopAt && !stopped && f >= *c.stopAt) {
                stopped = true;
                // Buffers have varying lengths, so the stop rarely falls on stopAt itself. The
                // frame remembered here is the first one that must no longer be in the take.
                cut = f;
                EXPECT_EQ(rig.recorder->RequestStop(false), S_OK);
            }
        },
        static_cast<uint32_t>(c.feed));
    rig.WaitStopped();
    EXPECT_EQ(rig.recorder->StopRecord(), S_OK);

    const auto [first, frames] = rig.Take();
    // A manual take begins with the first buffer that starts at or after startAt. With startAt
    // 1000 and buffers of at most 4096 frames that is frame 5095 at the latest, so the size case
    // still has its 50000 frames within the 60000 fed. The lookup relies on such a buffer
    // existing, so each manual case must feed past its startAt.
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
    // Other statuses may be reported in between, so the pairs are looked for anywhere in the list
    // and their order is not checked.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), std::pair<intptr_t, intptr_t>{1, c.startEvent}),
              statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), std::pair<intptr_t, intptr_t>{1, c.endEvent}),
              statuses.end());
    // A refused buffer would leave a hole in the take. Together with one begin and one end this
    // shows that the frames came from a single unbroken take.
    EXPECT_EQ(rig.recorder->GetRefusedBuffers(), 0u);
    EXPECT_EQ(rig.list.begins.load(), 1);
    EXPECT_EQ(rig.list.ends.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Recorder, Capture, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Runs two level-started takes on one recorder. Since samples encode their frame number, and the
// second feed jumps from at most second 4 to second 10, any frame left over from the first take
// would be recognised by its value.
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
    // The list keeps the first take's frames, so this count is the offset at which the second take
    // is read further down.
    const uint64_t firstTake = rig.list.RecordedFrames();
    ASSERT_GT(firstTake, 0u);

    // Standby again at once; the second trigger comes one second after arming.
    const uint64_t armed = 10 * kRate;
    // Monitoring starts again without a StopRecord in between, so the recorder itself must have
    // cleared what it held for the first take.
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
    // The trigger comes one second after arming, which is less than the pre-record time, so the
    // take reaches back to the first frame of its own standby and no further.
    EXPECT_EQ(first, armed) << "the second take starts with its own standby, nothing older";
    // One second before the trigger and at least one after it, up to the stop, give about two
    // seconds, so more than one is a loose lower bound.
    EXPECT_GT(frames, static_cast<uint64_t>(kRate));
    EXPECT_EQ(rig.list.begins.load(), 2);
}

} // namespace

namespace {

// A manager whose family query, once armed, holds the caller until it is let go: the
// driver thread's first pass after arming asks it.
class HoldingManager final : public FakePlayRecordManager {
public:
    // Mutable because the query that clears it is const, and atomic because the test sets it while
    // other threads may be asking.
    mutable std::atomic<bool> armed{false};

    bool IsAsioFamilySelected() const override
    {
        // The exchange lets exactly one caller through to the hold, even if several ask at once.
        // Every other query gets the base class's answer without delay.
        if (!armed.exchange(false))
            return FakePlayRecordManager::IsAsioFamilySelected();
        std::unique_lock lock(m_mutex);
        // Set under the lock and announced before waiting, so the test knows the driver is inside
        // the pass. It is cleared once the wait ends, which makes InPass tell whether the caller
        // is still held.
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
    // The flag stays set, so calling this twice does no harm, and a call made before the hold
    // begins is not lost.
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
        // Letting go comes before the sleep, so a stop that polls for the end of the pass releases
        // it by its first sleep and can then finish. Timed waits do not release it, so waits made
        // through WaitUntil leave the pass held.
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
    // Built anew because the recorder must use the holding manager and this clock instead of the
    // rig's own.
    rig.recorder = std::make_unique<CBWPcmRecorder>(&manager, hooks);
    ASSERT_EQ(rig.recorder->Setup(&manager, 16, kRate, 2, 4096), S_OK);
    ASSERT_EQ(rig.recorder->SetRecordProject(&rig.list), S_OK);
    ASSERT_EQ(rig.recorder->StartMonitor(), S_OK);

    // Armed only after set-up and StartMonitor, whose own queries would otherwise be held in place
    // of the driver's.
    manager.armed = true;
    std::vector<float> left(256, 0.1f), right(256, 0.1f);
    float* buffers[] = {left.data(), right.data()};
    platform::Thread driver = platform::StartThread(
        [&] { rig.recorder->CaptureBlock(2, 256, buffers, rig.recorder.get()); }, platform::ThreadPriority::Normal,
        "test driver");
    ASSERT_TRUE(manager.WaitInPass()) << "the driver thread's pass never reached the stage";
    // Must return while the pass is still held, which shows that beginning the abort does not
    // itself wait for the driver.
    ASSERT_TRUE(rig.recorder->BeginDeviceAbort());

    // Starts as true, so the test passes only if the user thread has really looked after its stop.
    // A stop that returns without sleeping finds the pass still held and leaves the value true.
    bool passWasRunning = true;
    platform::Thread user = platform::StartThread(
        [&] {
            (void)rig.recorder->StopRecord();
            passWasRunning = manager.InPass();
        },
        platform::ThreadPriority::Normal, "test user");
    user.Join();
    // Releases the driver in case the stop never slept; otherwise the join would last until the
    // hold times out.
    manager.LetGo();
    driver.Join();
    EXPECT_FALSE(passWasRunning) << "the stop ended the take's threads under the driver thread's pass";
    rig.recorder->FinishDeviceAbort(true);
    EXPECT_FALSE(rig.recorder->IsMonitoring());
    EXPECT_FALSE(rig.recorder->IsRecording());
}

namespace {

// Wide devices and long buffers: a device of up to 32 inputs hands the recorder every
// input; a device whose period grows hands it buffers longer than it said at set-up.
// The samples name their input and frame, exact in a float: (frame x 32 + input) / 2^23,
// the frame counted modulo 2^17.
float WideSample(uint64_t frame, int input)
{
    return static_cast<float>(static_cast<double>((frame * 32 + static_cast<uint64_t>(input)) % (1u << 22)) / 8388608.0);
}

struct WideCase {
    const char* what;
    int inputs;
    std::vector<unsigned> map; // empty: the first six inputs
    int deviceFrames;          // frames per buffer at set-up
    std::vector<int> buffers;  // lengths of the buffers fed, in turn
};

TEST(Capture, TakesOfWideDevicesAndLongBuffersHoldEveryFrameOfEachRecordedInput)
{
    constexpr int kWideRate = 48000;
    // The map of three on 16 inputs leaves recorded channels 3 to 5 without a source, and these
    // must be silent. The last two cases go far past the set-up length, up to 8192 frames on a
    // device of 64, and 8191 also breaks the even multiple.
    const WideCase cases[] = {
        {"2 inputs", 2, {}, 256, {256}},
        {"8 inputs", 8, {}, 256, {256}},
        {"16 inputs through a map past the sixth", 16, {15, 3, 8}, 512, {512}},
        {"32 inputs, buffers up to 16 times the device's", 32, {31, 0, 16, 7, 24, 12}, 256, {256, 1024, 4096, 100, 256}},
        {"2 inputs, buffers of 8192 on a device of 64", 2, {}, 64, {8192, 64, 8191}},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.recorder = std::make_unique<CBWPcmRecorder>(&rig.manager, rig.hooks);
        ASSERT_EQ(rig.recorder->Setup(&rig.manager, 24, kWideRate, c.inputs, c.deviceFrames), S_OK);
        rig.recorder->SetRecordChannelMap(c.map);
        // At most six channels are recorded however wide the device is, and the list must have the
        // matching format before it is handed to the recorder.
        const int recorded = std::min(c.inputs, 6);
        ASSERT_EQ(rig.list.SetFormat(recorded, 24, kWideRate), S_OK);
        ASSERT_EQ(rig.recorder->SetRecordProject(&rig.list), S_OK);

        // A manual start before the buffer at 0.5 s, a stop before the one at 3.5 s.
        const uint64_t startAt = kWideRate / 2, stopAt = startAt + 3 * kWideRate;
        // Frame 0 is a valid position, so the largest value means not yet started. For the cut 0
        // can serve, as the stop comes long after it. With buffers of 256 the start at 24000 falls
        // on frame 24064 and the stop at 168000 on 168192, a take of 144128 frames.
        uint64_t started = UINT64_MAX, cut = 0;
        platform::Thread driver = platform::StartThread(
            [&] {
                // Sized for the longest buffer once, so the pointers taken below stay valid while
                // shorter buffers use only the front part.
                const int longest = *std::max_element(c.buffers.begin(), c.buffers.end());
                std::vector<std::vector<float>> data(static_cast<std::size_t>(c.inputs),
                                                     std::vector<float>(static_cast<std::size_t>(longest)));
                std::vector<float*> pointers;
                for (auto& d : data)
                    pointers.push_back(d.data());
                std::size_t turn = 0;
                for (uint64_t f = 0; f < stopAt + kWideRate / 4;) {
                    const int n = c.buffers[turn++ % c.buffers.size()];
                    if (started == UINT64_MAX && f >= startAt) {
                        started = f;
                        EXPECT_EQ(rig.recorder->StartRecord(), S_OK);
                    }
                    if (cut == 0 && f >= stopAt) {
                        cut = f;
                        EXPECT_EQ(rig.recorder->RequestStop(false), S_OK);
                    }
                    // As in the rig: the driver waits for the take's threads, not a clock.
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    // Feeding runs faster than real time, and a driver that never waited could
                    // outrun the take's threads and have buffers refused. The allowance grows with
                    // the buffer: 256 frames on a device of 256 allow 8 pending, 8192 on a device
                    // of 64 allow 516.
                    while (rig.recorder->IsRecording() &&
                           (rig.recorder->PendingCaptureBuffers() > 4 * (n / c.deviceFrames + 1) ||
                            rig.recorder->PendingTakeBlocks() >= 2)) {
                        if (std::chrono::steady_clock::now() >= deadline) {
                            ADD_FAILURE() << "the take's threads stopped draining at frame " << f;
                            return;
                        }
                        std::this_thread::yield();
                    }
                    for (int input = 0; input < c.inputs; ++input)
                        for (int k = 0; k < n; ++k)
                            data[static_cast<std::size_t>(input)][static_cast<std::size_t>(k)] =
                                WideSample(f + static_cast<uint64_t>(k), input);
                    rig.recorder->CaptureBlock(c.inputs, n, pointers.data(), rig.recorder.get());
                    f += static_cast<uint64_t>(n);
                }
            },
            platform::ThreadPriority::Normal, "test driver");
        // Besides ending the feed, the join makes the driver's values for start and cut readable
        // here.
        driver.Join();
        rig.WaitStopped();
        EXPECT_EQ(rig.recorder->StopRecord(), S_OK);
        EXPECT_EQ(rig.recorder->GetRefusedBuffers(), 0u);

        // From the first frame of the buffer the start came before to the first frame of
        // the one the stop came before, every recorded channel its input's frames.
        ASSERT_EQ(rig.list.recorded.size(), static_cast<std::size_t>(recorded));
        // Stops the test on a wrong length, because the loop below indexes every channel up to
        // this count.
        ASSERT_EQ(rig.list.RecordedFrames(), cut - started);
        std::size_t wrong = 0;
        for (int ch = 0; ch < recorded; ++ch) {
            const bool silent = !c.map.empty() && static_cast<std::size_t>(ch) >= c.map.size();
            // The -1 for a silent channel is never used as an input, since the wanted value is
            // then 0 without a call to WideSample.
            const int input = c.map.empty() ? ch : silent ? -1 : static_cast<int>(c.map[static_cast<std::size_t>(ch)]);
            for (uint64_t i = 0; i < cut - started; ++i) {
                const float want = silent ? 0.0f : WideSample(started + i, input);
                // Values are exact, so any difference is an error. All are counted but only the
                // first four reported, scaled by 2^23 so that they read as frame x 32 + input: 101
                // where 69 was due means one frame too late.
                if (rig.list.recorded[static_cast<std::size_t>(ch)][i] != want && ++wrong <= 4)
                    ADD_FAILURE() << "channel " << ch << " frame " << i << " holds "
                                  << rig.list.recorded[static_cast<std::size_t>(ch)][i] * 8388608.0 << ", not "
                                  << want * 8388608.0;
            }
        }
        EXPECT_EQ(wrong, 0u);
        const auto statuses = rig.Statuses();
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), std::pair<intptr_t, intptr_t>{1, 1024}), statuses.end());
    }
}

} // namespace
