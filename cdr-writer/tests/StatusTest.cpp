/*
 * Checks which (type, value) reports the status thread makes while it polls a writer for progress.
 * Each test fills a scripted access object with poll answers, starts one erase or burn run, waits
 * for the thread and compares the recorded pairs. That order matters: the script is assigned and
 * the recordings are read without a lock, so both must happen while no status thread is running.
 */
#include "cdr-writer/TwCsCdrStatus.h"
#include "cdr-writer/tests/CdrTestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// {kRunning} alone gives zero counts, which is enough for erasing, where the tests expect progress
// to come from the time estimate.
struct Poll {
    HRESULT hr;
    uint32_t current = 0, total = 0;
};

// The writer's answers as a script; nothing else of the layer is used.
class CScriptedAccess final : public CTwCsCdrAccess {
public:
    std::deque<Poll> polls;
    HRESULT unitStatus = S_OK;
    HRESULT GetRunningStatus(uint32_t, uint32_t* current, uint32_t* total) override
    {
        std::lock_guard lock(m_lock);
        // An exhausted script answers E_FAIL, so a thread that polls once too often shows up as a
        // failure report instead of being fed S_OK for ever.
        const Poll p = polls.empty() ? Poll{E_FAIL} : polls.front();
        if (!polls.empty())
            polls.pop_front();
        *current = p.current;
        *total = p.total;
        return p.hr;
    }
    HRESULT GetUnitStatus(uint32_t, uint32_t* command, uint32_t* sense, uint32_t* asc, uint32_t* ascq) override
    {
        *command = *sense = *asc = *ascq = 0;
        return unitStatus;
    }

private:
    std::mutex m_lock;
};

class CRecordingStatus final : public CTwCsCdrStatus {
public:
    using CTwCsCdrStatus::CTwCsCdrStatus;
    // Must wait here and not leave it to the base class: by then the vectors would be destroyed
    // and the overrides no longer reachable for a thread still reporting.
    ~CRecordingStatus() override { WaitForStatusThread(); }
    std::vector<std::pair<int32_t, int32_t>> erase, burn;

protected:
    void OnEraseStatus(int32_t type, int32_t value) override { erase.emplace_back(type, value); }
    void OnBurnStatus(int32_t type, int32_t value) override { burn.emplace_back(type, value); }
};

class StatusTest : public testing::Test {
protected:
    StatusTest()
    {
        drive->Device().SetUnitId(0x01000044);
    }
    CdrTempFolder folder;
    platform::ManualClock clock{5000};
    CScriptedAccess access;
    // Built from clock, so it has to be declared after it.
    CTwCsCdrDrivePtr drive = std::make_shared<CTwCsCdrDrive>(clock);
};

constexpr HRESULT kRunning = PCDR_S_RUNNING;

TEST_F(StatusTest, EraseCountsItsEstimateUpToOneHundred)
{
    CRecordingStatus status(drive, &access, clock);
    access.polls = {{kRunning}, {kRunning}, {kRunning}, {S_OK}};
    ASSERT_TRUE(status.UpdateDiscErasingStatus(60000));
    status.WaitForStatusThread();
    // Three running polls and the closing report make only four. Requiring five means that the
    // percentage must go on climbing after the writer has said S_OK.
    ASSERT_GE(status.erase.size(), 5u);
    // The values fit steps of 1000 in an estimate of 60000: 1.67, 3.33 and 5.0 percent, rounded to
    // 2, 3 and 5.
    EXPECT_EQ(status.erase[0], std::make_pair(2, 2));
    EXPECT_EQ(status.erase[1], std::make_pair(2, 3));
    EXPECT_EQ(status.erase[2], std::make_pair(2, 5));
    for (size_t i = 1; i + 1 < status.erase.size(); ++i) {
        EXPECT_EQ(status.erase[i].first, 2);
        EXPECT_GE(status.erase[i].second, status.erase[i - 1].second);
        EXPECT_LE(status.erase[i].second, 100);
    }
    EXPECT_EQ(status.erase.back(), std::make_pair(5, 100));
}

TEST_F(StatusTest, EraseEndingsAsATable)
{
    struct Case {
        const char* name;
        double expected;
        std::deque<Poll> polls;
        bool stop;
        HRESULT unitStatus;
        std::vector<std::pair<int32_t, int32_t>> reports;
    };
    // The last pair of each row is the ending: 5 for success, 4 for an abort, a requested stop or
    // a failed unit, 6 for a failing poll. A stop request turns even a final S_OK into 4.
    const Case cases[] = {
        {"no estimate", 0, {{kRunning}, {kRunning}, {S_OK}}, false, S_OK, {{2, 0}, {2, 0}, {5, 100}}},
        {"aborted by the writer", 60000, {{kRunning}, {PCDR_S_USERABORT}}, false, S_OK, {{2, 2}, {4, 2}}},
        {"stop asked, writer done", 60000, {{kRunning}, {S_OK}}, true, S_OK, {{2, 2}, {4, 2}}},
        {"unit failed without sense", 60000, {{S_OK}}, false, E_FAIL, {{4, 0}}},
        {"writer failure", 60000, {{kRunning}, {E_FAIL}}, false, S_OK, {{2, 2}, {6, 0}}},
    };
    for (const Case& c : cases) {
        CRecordingStatus status(drive, &access, clock);
        access.polls = c.polls;
        access.unitStatus = c.unitStatus;
        // Set before the run starts, so starting must not clear it; the check below expects it to
        // be cleared once the run has ended.
        status.SetStopRequested(c.stop);
        ASSERT_TRUE(status.UpdateDiscErasingStatus(c.expected));
        status.WaitForStatusThread();
        EXPECT_EQ(status.erase, c.reports) << c.name;
        EXPECT_FALSE(status.StopRequested()) << c.name;
    }
}

TEST_F(StatusTest, AudioReportsTheTrackBeingWrittenAndDataNoValue)
{
    auto audio = std::make_unique<CTwCsCdrAudioDisc>();
    auto data = std::make_unique<CTwCsCdrDataDisc>();
    for (int i = 0; i < 12; ++i) {
        auto track = std::make_unique<CTwCsCdrAudioTrack>();
        // 2352 bytes are one CD audio sector, so each file stands for 100 sectors after its first
        // 44 bytes, and twelve tracks give the 1200 used as the total below.
        ASSERT_TRUE(track->SetSourcePath(folder.MakeFile("t" + std::to_string(i), std::string(44 + 2352 * 100, 'a'))));
        audio->AddTrack(std::move(track));
    }
    auto file = std::make_unique<CTwCsCdrDataFile>();
    ASSERT_TRUE(file->SetSourcePath(folder.MakeFile("d", std::string(2048 * 10, 'd'))));
    data->AddFile(std::move(file));
    CRecordingStatus status(drive, &access, clock);
    status.SetAudioDisc(std::move(audio));
    status.SetDataDisc(std::move(data));

    // Sector 250 lies in the third track, as the first two cover 0 to 199. The report packs the
    // track count into the high word and the current track into the low one: 12 * 65536 + 3.
    access.polls = {{kRunning, 0, 1200}, {kRunning, 250, 1200}, {kRunning, 1200, 1200}, {S_OK}};
    ASSERT_TRUE(status.UpdateAudioDiscBurningStatus());
    status.WaitForStatusThread();
    const std::vector<std::pair<int32_t, int32_t>> audioReports = {
        {1, 0}, {2, 12 * 65536 + 3}, {3, 0}, {5, 12 * 65536 + 12}};
    EXPECT_EQ(status.burn, audioReports);
    EXPECT_EQ(status.AudioDisc()->WrittenSectors(), 1200u);

    // The same object records both runs, so the audio reports have to go first.
    status.burn.clear();
    access.polls = {{kRunning, 0, 10}, {kRunning, 5, 10}, {kRunning, 10, 10}, {PCDR_S_USERABORT}};
    ASSERT_TRUE(status.UpdateDataDiscBurningStatus());
    status.WaitForStatusThread();
    const std::vector<std::pair<int32_t, int32_t>> dataReports = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
    EXPECT_EQ(status.burn, dataReports);
}

} // namespace
