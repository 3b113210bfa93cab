// The take writer: warnings and the stop on disk space, the 4 GiB rule's neighbour
// cases, and takes whose delivery fails.

#include "playrec/tests/RecorderRig.h"

#include "model/helpers/CBWRegistry.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace {

using namespace recorder_rig;

constexpr platform::MessageId kQuery = 0xC1FF;

CBWRegistry RecordSettings()
{
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Record");
    return reg;
}

// Runs a manual take of `frames` frames from frame 1000 and waits for its end.
void RunTake(Rig& rig, uint64_t frames, bool stop = true)
{
    bool started = false, stopped = false;
    (void)rig.Feed(
        0, 1000 + frames + 5000, nullptr,
        [&](uint64_t f) {
            if (!started && f >= 1000) {
                started = true;
                EXPECT_EQ(rig.recorder->StartRecord(), S_OK);
            }
            if (stop && !stopped && f >= 1000 + frames) {
                stopped = true;
                (void)rig.recorder->RequestStop(false);
            }
        },
        static_cast<uint32_t>(frames));
    rig.WaitStopped();
    EXPECT_EQ(rig.recorder->StopRecord(), S_OK);
}

TEST(TakeWriter, DiskWarningsComeAtTheirLevelsAndTheStopAfterTheLastBlock)
{
    Rig rig;
    CBWRegistry reg = RecordSettings();
    ASSERT_TRUE(reg.WriteDword("AutoStopDiskInfoCount", 3u, true));
    ASSERT_TRUE(reg.WriteDword("AutoStopDiskInfoTime", 10u, true));
    ASSERT_TRUE(reg.WriteDword("AutoStopDiskSize", 100u, true));
    // Whole megabytes answered per query; each answer is marked in the notice queue so
    // that the warnings can be placed between the answers.
    std::mutex lock;
    std::deque<uint64_t> answers{200, 200, 101, 101, 101, 100, 99};
    int query = 0;
    rig.hooks.freeBytes = [&](const std::string&, uint64_t& bytes) {
        std::lock_guard guard(lock);
        const uint64_t mb = answers.size() > 1 ? answers.front() : answers.back();
        if (answers.size() > 1)
            answers.pop_front();
        bytes = mb << 20;
        (void)rig.notices.Post(FakePlayRecordManager::kWindow, kQuery, static_cast<platform::WParam>(mb), ++query);
        return true;
    };
    rig.recorder = std::make_unique<CBWPcmRecorder>(&rig.manager, rig.hooks);
    ASSERT_EQ(rig.recorder->Setup(&rig.manager, 16, kRate, 2, 4096), S_OK);
    ASSERT_EQ(rig.recorder->SetRecordProject(&rig.list), S_OK);
    RunTake(rig, 60 * kRate, false);

    // Thresholds: 100 + 0.44 + left x 10 s x 8000 x 2 channels x 2 bytes / 1 MiB.
    std::vector<std::pair<uint64_t, intptr_t>> seen; // (free MB of the last answer, warning left)
    std::vector<std::pair<intptr_t, intptr_t>> statuses;
    uint64_t lastFree = 0;
    rig.notices.Drain([&](const platform::Notice& n) {
        if (n.id == kQuery)
            lastFree = n.wParam;
        else if (n.id == FakePlayRecordManager::kRecordStatus) {
            statuses.emplace_back(static_cast<intptr_t>(n.wParam), n.lParam);
            if (n.wParam == 2)
                seen.emplace_back(lastFree, n.lParam);
        }
    });
    EXPECT_EQ(seen, (std::vector<std::pair<uint64_t, intptr_t>>{{101, 3}, {101, 2}, {100, 1}}));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), (std::pair<intptr_t, intptr_t>{3, 1024}));
    // Every block queued before the stop went to the project, in order.
    const auto [first, frames] = rig.Take();
    EXPECT_GE(first, 1000u);
    EXPECT_LT(first, 1000u + 4096u);
    EXPECT_GT(frames, 0u);
    // The first query is StartRecord's; each later one belongs to a block that was
    // handed over (the ones after the stop decision included), and far from the levels
    // blocks go without one.
    EXPECT_GT(rig.list.deliveries.size(), static_cast<std::size_t>(query - 1));
}

// The writer asks for the free space far less often than once per block, yet stops at
// the first block after the disk passes the reserve by the take's own writing, and
// within a second of audio when another program fills the disk.
TEST(TakeWriter, TheDiskStopComesAtTheRightBlockWithFewQueries)
{
    constexpr uint64_t kMiB = 1ull << 20;
    constexpr int kTakeRate = 48000;
    constexpr uint64_t kBytesPerFrame = 4; // 16-bit stereo
    constexpr uint64_t kSecond = kTakeRate * kBytesPerFrame;
    constexpr uint64_t kNever = UINT64_MAX;
    struct Case {
        const char* name;
        uint64_t freeAtStart;    // bytes, before the take writes
        uint64_t othersAt;       // take bytes after which another program writes...
        uint64_t othersBytes;    // ...this much
        uint64_t lateness;       // take bytes the stop may come after the crossing's block
    };
    const Case cases[] = {
        {"the take fills the disk", 102 * kMiB, kNever, 0, 0},
        {"the take fills the disk from far", 105 * kMiB + 12345, kNever, 0, 0},
        {"another program fills the disk", 130 * kMiB, 1 * kMiB, 50 * kMiB, kSecond},
    };
    for (const Case& c : cases) {
        Rig rig;
        CBWRegistry reg = RecordSettings();
        ASSERT_TRUE(reg.WriteDword("AutoStopDiskSize", 100u, true));
        std::atomic<int> queries{0};
        std::atomic<uint64_t> stopSeenAt{0}, blockBeforeStop{0};
        auto freeBytes = [&](uint64_t taken) {
            const uint64_t others = taken > c.othersAt ? c.othersBytes : 0;
            return c.freeAtStart - std::min(c.freeAtStart, taken + others);
        };
        rig.hooks.freeBytes = [&](const std::string&, uint64_t& bytes) {
            ++queries;
            const uint64_t taken = rig.list.deliveredFrames.load() * kBytesPerFrame;
            bytes = freeBytes(taken);
            if (bytes < 100 * kMiB && stopSeenAt.load() == 0) {
                stopSeenAt = taken;
                blockBeforeStop = rig.list.lastDelivery.load() * kBytesPerFrame;
            }
            return true;
        };
        rig.recorder = std::make_unique<CBWPcmRecorder>(&rig.manager, rig.hooks);
        ASSERT_EQ(rig.recorder->Setup(&rig.manager, 16, kTakeRate, 2, 4096), S_OK);
        ASSERT_EQ(rig.list.SetFormat(2, 16, kTakeRate), S_OK);
        ASSERT_EQ(rig.recorder->SetRecordProject(&rig.list), S_OK);
        // The stop at the end (40 s) is not reached when the disk stop works.
        RunTake(rig, 40 * kTakeRate);

        // The first byte count at which the disk holds less than the reserve.
        uint64_t crossing = 0;
        while (freeBytes(crossing) >= 100 * kMiB)
            crossing += kBytesPerFrame;
        const uint64_t seen = stopSeenAt.load();
        ASSERT_GT(seen, 0u) << c.name;
        EXPECT_GE(seen, crossing) << c.name;
        // The block before the one that saw the stop began before the crossing (plus the
        // lateness a foreign writer is allowed).
        EXPECT_LT(seen - blockBeforeStop.load(), crossing + c.lateness) << c.name;
        const auto statuses = rig.Statuses();
        ASSERT_FALSE(statuses.empty()) << c.name;
        EXPECT_EQ(statuses.back(), (std::pair<intptr_t, intptr_t>{3, 1024})) << c.name;
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), std::pair<intptr_t, intptr_t>{2, 1}), 1) << c.name;
        // Every block went to the project in order, the one that saw the stop included.
        const auto [first, frames] = rig.Take();
        EXPECT_GT(frames * kBytesPerFrame, seen) << c.name;
        // About one query per second of audio, plus those that close in on the warning
        // level and the stop by halving the distance (a few dozen); once per block would
        // be several hundred.
        EXPECT_LE(static_cast<uint64_t>(queries.load()), frames / kTakeRate + 2 + 2 * 20) << c.name;
    }
}

TEST(TakeWriter, TheDefaultStopOnTheSystemDriveIs1152MB)
{
    Rig rig;
    rig.list.folder = "/";
    ASSERT_EQ(rig.recorder->StartMonitor(), S_OK);
    EXPECT_DOUBLE_EQ(rig.recorder->GetDiskStopMB(), 1152.0);
    EXPECT_EQ(rig.recorder->StopRecord(), S_OK);
}

TEST(TakeWriter, StartRecordBelowTheReserveRefusesWithMinusThree)
{
    Rig rig;
    rig.hooks.freeBytes = [](const std::string&, uint64_t& bytes) {
        bytes = 5ull << 20;
        return true;
    };
    rig.recorder = std::make_unique<CBWPcmRecorder>(&rig.manager, rig.hooks);
    ASSERT_EQ(rig.recorder->Setup(&rig.manager, 16, kRate, 2, 4096), S_OK);
    ASSERT_EQ(rig.recorder->SetRecordProject(&rig.list), S_OK);
    EXPECT_EQ(rig.recorder->StartRecord(), E_FAIL);
    EXPECT_EQ(rig.Statuses().back(), (std::pair<intptr_t, intptr_t>{-3, 1025}));
    EXPECT_FALSE(rig.recorder->IsMonitoring());
}

TEST(TakeWriter, FailedTakesEndWithTheirStatus)
{
    struct Case {
        const char* name;
        HRESULT begin;
        uint64_t shortAfter, failAfter;
        intptr_t status;
    };
    const Case cases[] = {
        {"project cannot be opened", E_FAIL, UINT64_MAX, UINT64_MAX, -7},
        {"short delivery", S_OK, 20000, UINT64_MAX, -8},
        {"failed delivery", S_OK, UINT64_MAX, 20000, -8},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.list.beginResult = c.begin;
        rig.list.shortAfter = c.shortAfter;
        rig.list.failAfter = c.failAfter;
        RunTake(rig, 5 * kRate, false);
        const auto statuses = rig.Statuses();
        const auto started = std::find(statuses.begin(), statuses.end(), std::pair<intptr_t, intptr_t>{1, 1025});
        ASSERT_NE(started, statuses.end()) << c.name;
        EXPECT_NE(std::find(started, statuses.end(), std::pair<intptr_t, intptr_t>{c.status, 1024}), statuses.end())
            << c.name;
        EXPECT_FALSE(rig.recorder->IsRecording()) << c.name;
        if (c.begin == S_OK) {
            if (c.failAfter != UINT64_MAX) {
                EXPECT_LE(rig.list.RecordedFrames(), c.failAfter) << c.name;
            }
            EXPECT_EQ(rig.list.ends.load(), 1) << c.name;
        }
    }
}

} // namespace
