// The recorder's operations, meters and clip counters, driven on the test thread as
// the driver thread outside a take.

#include "playrec/pcm/CBWPcmRecorder.h"
#include "playrec/tests/FakePlayList.h"
#include "playrec/tests/FakePlayRecordManager.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/keepawake/IKeepAwake.h"
#include "platform/registry/tests/RegistrySandbox.h"
#include "platform/sync/ManualClock.h"
#include "platform/sync/Thread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Checks a CBWPcmRecorder from outside, through its return codes, its event objects and the
// notices it posts, with fakes for the manager and the play list. Make builds the recorder, and a
// test that changes something the constructor should see calls it again. Feed hands buffers
// straight to CaptureBlock; Take or Statuses then reads what was posted. Reading drains the one
// queue of the fixture, so a test that counts level notices empties it first.
constexpr int kRate = 8000;

class RecorderOps : public ::testing::Test {
protected:
    void SetUp() override { Make(); }

    // Replaces the recorder and resets the list's format, while the manager's flags and counters,
    // queued notices and registry values carry over from one call to the next. A failed ASSERT
    // returns from Make alone, so a test body that called it runs on.
    void Make()
    {
        hooks.notices = &notices;
        hooks.clock = clock;
        hooks.makeKeepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
        hooks.freeBytes = [](const std::string&, uint64_t& bytes) {
            bytes = 100ull << 30;
            return true;
        };
        // The old recorder has to be gone before the next is built; assigning the new one directly
        // would have both alive on the same manager for a moment.
        recorder.reset();
        recorder = std::make_unique<CBWPcmRecorder>(&manager, hooks);
        ASSERT_EQ(recorder->Setup(&manager, 16, kRate, 2, 4096), S_OK);
        ASSERT_EQ(recorder->SetRecordProject(&list), S_OK);
        ASSERT_EQ(list.SetFormat(2, 16, kRate), S_OK);
    }

    // One buffer of `frames` frames, silent but for full-scale samples of channel 0 at
    // the given frames.
    void Feed(int frames, std::initializer_list<std::pair<int, int>> fullScaleRuns = {})
    {
        std::vector<float> left(static_cast<std::size_t>(frames), 0.01f), right(static_cast<std::size_t>(frames), 0.02f);
        // Each pair is a start and a length: {100, 3} sets frames 100 to 102 to -1, 1, -1. The run
        // must end within the buffer.
        for (auto [at, length] : fullScaleRuns)
            for (int k = at; k < at + length; ++k)
                left[static_cast<std::size_t>(k)] = (k % 2) ? 1.0f : -1.0f;
        float* buffers[] = {left.data(), right.data()};
        // The pointers lead into local vectors, so the samples are valid only until Feed returns.
        recorder->CaptureBlock(2, frames, buffers, recorder.get());
    }

    std::vector<platform::Notice> Take()
    {
        std::vector<platform::Notice> out;
        notices.Drain([&](const platform::Notice& n) { out.push_back(n); });
        return out;
    }

    // Goes through Take, so notices of other kinds waiting in the queue are discarded too. The
    // cast to a signed type brings back negative statuses such as -11.
    std::vector<std::pair<intptr_t, intptr_t>> Statuses()
    {
        std::vector<std::pair<intptr_t, intptr_t>> out;
        for (const auto& n : Take())
            if (n.id == FakePlayRecordManager::kRecordStatus)
                out.emplace_back(static_cast<intptr_t>(n.wParam), n.lParam);
        return out;
    }

    platform::testing::RegistrySandbox sandbox;
    platform::Clock* clock = nullptr;
    platform::CNoticeQueue notices{1u << 14};
    CBWPcmRecorderHooks hooks;
    FakePlayRecordManager manager;
    FakePlayList list;
    // Declared last so that it is destroyed first, while the queue, manager and list it was given
    // pointers to still exist.
    std::unique_ptr<CBWPcmRecorder> recorder;
};

TEST_F(RecorderOps, FormatCheckRefusesMismatchesPerDriverFamily)
{
    struct Case {
        bool ds, asio;
        int bits, rate;
        intptr_t status; // 1: accepted
    };
    // Make sets the recorder up for 16 bits at 8000 Hz, and each row holds a play list format
    // against that. 24 bits at the right rate gives -11 with ds but is accepted with asio, a wrong
    // rate gives -2 with either, and with neither flag even a matching format ends in -5.
    const Case cases[] = {
        {true, false, 24, kRate, -11},  {true, false, 16, 44100, -2}, {false, true, 24, 44100, -2},
        {false, false, 16, kRate, -5},  {false, true, 24, kRate, 1},  {true, false, 16, kRate, 1},
    };
    for (const Case& c : cases) {
        Make();
        manager.ds = c.ds;
        manager.asio = c.asio;
        ASSERT_EQ(list.SetFormat(2, c.bits, c.rate), S_OK);
        const int stops = manager.stopRecords.load();
        const HRESULT hr = recorder->StartRecord();
        const auto statuses = Statuses();
        if (c.status == 1) {
            EXPECT_EQ(hr, S_OK) << c.bits << " " << c.rate;
            EXPECT_TRUE(recorder->IsMonitoring());
            EXPECT_EQ(recorder->StopRecord(), S_OK);
            continue;
        }
        EXPECT_EQ(hr, E_FAIL);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), (std::pair<intptr_t, intptr_t>{c.status, 1025})) << c.ds << c.asio;
        EXPECT_EQ(manager.stopRecords.load(), stops + 1);
        EXPECT_FALSE(recorder->IsMonitoring());
    }
}

TEST_F(RecorderOps, ParameterBoundsAndASecondStartMonitor)
{
    EXPECT_EQ(recorder->SetMaxRecordTime(59.9), E_FAIL);
    EXPECT_EQ(recorder->SetMaxRecordTime(10800.5), E_FAIL);
    EXPECT_EQ(recorder->SetMaxRecordTime(60.0), S_OK);
    EXPECT_EQ(recorder->SetPreRecordTime(16.0), E_FAIL);
    EXPECT_EQ(recorder->GetPreRecordFrames(), 0) << "a refused pre-record time leaves none";
    EXPECT_EQ(recorder->SetPreRecordTime(0.0), S_OK);
    // Zero seconds is raised to a fifth of a second: 8000 / 5 = 1600 frames.
    EXPECT_EQ(recorder->GetPreRecordFrames(), kRate / 5);
    EXPECT_EQ(recorder->SetRecStartLevel(100.5f), E_FAIL);
    EXPECT_EQ(recorder->SetRecStopDetectionLevel(1.0f, 0.5), E_FAIL);

    EXPECT_EQ(recorder->StartMonitor(), S_OK);
    EXPECT_EQ(recorder->StartMonitor(), E_FAIL);
    EXPECT_EQ(recorder->SetPreRecordTime(2.0), E_FAIL) << "not while armed";
    EXPECT_EQ(recorder->StopRecord(), S_OK);
    EXPECT_GE(manager.closeDevices.load(), 1);
}

TEST_F(RecorderOps, AStartWhoseMonitorFailsIsReportedAndNotLeftPending)
{
    list.folder.clear(); // the sound folder cannot be read
    // StartRecord on an idle recorder also starts the monitor, so the one failure, -6, is posted
    // twice: with event 256 and, as the last status, with 1025.
    EXPECT_EQ(recorder->StartRecord(), E_FAIL);
    const auto statuses = Statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), std::pair<intptr_t, intptr_t>{-6, 256}), statuses.end());
    EXPECT_EQ(statuses.back(), (std::pair<intptr_t, intptr_t>{-6, 1025}));
    // A later monitor start does not begin a take by itself.
    list.folder = "/";
    EXPECT_EQ(recorder->StartMonitor(), S_OK);
    Feed(2000);
    EXPECT_FALSE(recorder->IsRecording());
    EXPECT_EQ(recorder->StopRecord(), S_OK);
}

TEST_F(RecorderOps, LevelNoticesForTwoSecondsPostTwentyTimes)
{
    platform::ManualClock manual;
    clock = &manual;
    Make();
    (void)Take();
    ASSERT_EQ(recorder->StartLevelNotices(2), S_OK);
    std::atomic<bool> done{false};
    platform::Thread ticker = platform::StartThread([&] {
        while (!done) {
            manual.Advance(1);
            std::this_thread::yield();
        }
    });
    // The notice thread depends on the time the ticker supplies, so it is joined before done is
    // set; stopping the ticker first could leave it waiting on a clock that no longer moves. Two
    // seconds at one notice per 100 ms make the 20 expected below.
    recorder->JoinLevelNoticeThread();
    done = true;
    ticker.Join();
    int levels = 0;
    for (const auto& n : Take())
        levels += n.id == FakePlayRecordManager::kLevel;
    EXPECT_EQ(levels, 20);
}

TEST_F(RecorderOps, ClipLevelPerBitDepth)
{
    EXPECT_EQ(recorder->SetBitDepth(16), S_OK);
    EXPECT_FLOAT_EQ(recorder->GetClipLevel(), 0.99996948f);
    EXPECT_EQ(recorder->SetBitDepth(8), S_OK);
    EXPECT_FLOAT_EQ(recorder->GetClipLevel(), 126.0f / 127.0f);
    EXPECT_EQ(recorder->SetBitDepth(0), S_OK);
    EXPECT_FLOAT_EQ(recorder->GetClipLevel(), 0.99996948f);
    EXPECT_EQ(recorder->SetBitDepth(33), E_FAIL);
}

TEST_F(RecorderOps, ClipRunsAgainstTheLimitOfEachFamily)
{
    struct Case {
        const char* name;
        bool ds;
        std::optional<uint32_t> stored;
        int run;
        bool clip;
    };
    // The row with a stored value stands last because the registry sandbox lasts for the whole
    // test, and its 0 would still be there for a row after it.
    const Case cases[] = {
        {"three of four", false, std::nullopt, 3, false},
        {"four of four", false, std::nullopt, 4, true},
        {"one with the DS family", true, std::nullopt, 1, true},
        {"stored zero gives one at monitor start", false, 0u, 1, true},
    };
    for (const Case& c : cases) {
        if (c.stored) {
            CBWRegistry reg;
            reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Record");
            ASSERT_TRUE(reg.WriteDword("ClipCounterLimit", *c.stored, true));
        }
        manager.ds = c.ds;
        manager.asio = !c.ds;
        Make();
        if (c.stored) {
            // The stored 0 has no effect until StartMonitor; after that a single full-scale sample
            // sets the event, where the default limit needs four.
            EXPECT_EQ(recorder->GetClipLimit(), 4) << "at construction";
        }
        ASSERT_EQ(recorder->StartMonitor(), S_OK) << c.name;
        if (c.ds)
            Feed(64); // the first buffer after arming is dropped
        Feed(1001, {{100, c.run}});
        platform::Event* events[2] = {};
        int n = 0;
        ASSERT_EQ(recorder->GetRecordChannelEvents(10, &n, events), S_OK);
        ASSERT_EQ(n, 2);
        EXPECT_EQ(events[0]->IsSet(), c.clip) << c.name;
        EXPECT_FALSE(events[1]->IsSet()) << c.name;
        EXPECT_EQ(recorder->StopRecord(), S_OK);
    }
    int n = -1;
    EXPECT_EQ(recorder->GetRecordChannelEvents(0, &n, nullptr), E_FAIL);
    EXPECT_EQ(n, 0);
}

TEST_F(RecorderOps, MeteringPointsEvery1001FramesAndReadsClearTheLevels)
{
    ASSERT_EQ(recorder->StartMonitor(), S_OK);
    (void)Take();
    float levels[2] = {};
    int n = 0;
    Feed(1000);
    EXPECT_EQ(recorder->GetRecordLevels(2, &n, levels), E_FAIL);
    // The frame count carries over between buffers: 1000 frames and then 1 complete the first
    // metering point.
    Feed(1);
    EXPECT_EQ(recorder->GetRecordLevels(2, &n, levels), S_OK);
    EXPECT_EQ(n, 2);
    EXPECT_FLOAT_EQ(levels[0], 0.01f);
    EXPECT_FLOAT_EQ(levels[1], 0.02f);
    EXPECT_EQ(recorder->GetRecordLevels(2, &n, levels), E_FAIL) << "right after a read";
    // One buffer of 3003 frames passes three metering points and must post three notices, not one
    // for the buffer.
    Feed(1001 * 3);
    int notices = 0;
    for (const auto& note : Take())
        notices += note.id == FakePlayRecordManager::kLevel;
    EXPECT_EQ(notices, 1 + 3);
    EXPECT_EQ(recorder->StopRecord(), S_OK);
}

TEST_F(RecorderOps, TheFirstBufferAfterArmingIsDroppedExceptWithAsio)
{
    for (bool asio : {false, true}) {
        manager.asio = asio;
        manager.ds = !asio;
        Make();
        ASSERT_EQ(recorder->StartMonitor(), S_OK);
        Feed(1001);
        float levels[2] = {};
        int n = 0;
        EXPECT_EQ(recorder->GetRecordLevels(2, &n, levels), asio ? S_OK : E_FAIL) << asio;
        // With ASIO the read above has cleared the levels, so success here shows that the second
        // buffer was metered in both cases.
        Feed(1001);
        EXPECT_EQ(recorder->GetRecordLevels(2, &n, levels), S_OK) << asio;
        EXPECT_EQ(recorder->StopRecord(), S_OK);
    }
}

// The arranging state is asked for without an object, so a run left over would be visible to later
// tests in the process. The final check waits until the recorder is destroyed, when the thread has
// surely ended.
TEST_F(RecorderOps, ALevelArrangementIsRefusedWhileOneRuns)
{
    EXPECT_EQ(recorder->StartAutoLevelArrange(), S_OK);
    EXPECT_TRUE(CBWPcmRecorder::IsAutoLevelArranging());
    EXPECT_EQ(recorder->StartAutoLevelArrange(), E_FAIL);
    EXPECT_EQ(recorder->StopAutoLevelArrange(), S_OK);
    recorder.reset(); // joins the arrangement thread
    EXPECT_FALSE(CBWPcmRecorder::IsAutoLevelArranging());
}

} // namespace
