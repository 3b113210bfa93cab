// Device updates over the real Burnwick on its scripted engine: the drive list, the
// asynchronous event thread and held-back removals.

#include "cdr-writer/TwCsCdrEvent.h"
#include "cdr-writer/tests/CdrTestSupport.h"
#include "platform/framework/cdhelper/CdHelper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using platform::ComPtr;

// The class's two operations, recording what reaches the framework.
class CRecordingClass final : public CTwCsCdrEvent {
public:
    explicit CRecordingClass(TwCsCdrPartners partners) : CTwCsCdrEvent(std::move(partners)) {}
    // Closes while the overrides and the members they use still exist; from the base destructor a
    // late report could no longer reach this class.
    ~CRecordingClass() override { CloseDevices(); }

    // Waits until n reports came (the asynchronous thread delivers them).
    std::vector<std::string> WaitForReports(size_t n)
    {
        std::unique_lock lock(m_lock);
        // The condition is checked under the lock before sleeping, so reports that came earlier
        // count too. After 30 seconds whatever is there is returned, and the caller's comparison
        // fails instead of the test hanging.
        m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_reports.size() >= n; });
        return m_reports;
    }
    using CTwCsCdrUpdate::AddToDelayDeviceEvent;
    using CTwCsCdrUpdate::UpdateDriveList;

protected:
    // Index 0 is A, so index 3 gives "{C} D", the prefix seen in the expected reports.
    std::string GetDeviceID(int32_t index) override { return std::string("{C} ") + static_cast<char>('A' + index); }
    void OnDeviceEventCallback(int32_t index, const std::string& id, int32_t event) override
    {
        std::lock_guard lock(m_lock);
        // Reads as id:index:event, for example "{C} D:3:4" for event 4 on drive index 3.
        m_reports.push_back(id + ":" + std::to_string(index) + ":" + std::to_string(event));
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_reports;
};

class UpdateTest : public testing::Test {
protected:
    void Start()
    {
        primo::FakeDrive reader;
        reader.id = 0x01000045;
        reader.type = primo::CDROM;
        // The second drive is added before burnwick starts, so that it is there when the drives
        // are first listed.
        burnwick.engine->drives['E'] = reader;
        burnwick.Start(folder.Path());
        TwCsCdrPartners partners;
        // Hands out a reference to the fixture's one writer each time. It captures the fixture,
        // which therefore has to outlive cls.
        partners.makeWriter = [this](ComPtr<IPrimoCdrDataWriterMV>& out) {
            out = ComPtr<IPrimoCdrDataWriterMV>(burnwick.writer.Get());
            return S_OK;
        };
        partners.clock = &burnwick.clock;
        cls = std::make_unique<CRecordingClass>(std::move(partners));
        ASSERT_TRUE(cls->OpenDevices());
    }

    CdrTempFolder folder;
    BurnwickUnderTest burnwick;
    // Declared last and so destroyed first, while the writer and the clock it was given still
    // exist.
    std::unique_ptr<CRecordingClass> cls;
};

TEST_F(UpdateTest, TheListHoldsRecordersOnlyAndKeepsRecordsOfDrivesStillThere)
{
    Start();
    cls->UpdateDriveList();
    ASSERT_EQ(cls->Drives()->Count(), 1u); // E is a reader
    const CTwCsCdrDrivePtr d = cls->Drives()->DriveAt(0);
    EXPECT_EQ(d->Device().DriveIndex(), 3);
    cls->UpdateDriveList();
    // Compares the pointers: a second update must keep the same record, not build an equal one, or
    // state held in it would be lost.
    EXPECT_EQ(cls->Drives()->DriveAt(0), d);
}

TEST_F(UpdateTest, BatchesArriveInOrderFromTheAsynchronousThread)
{
    Start();
    cls->UpdateDriveList();
    const int32_t indexes[] = {3, 3};
    const int32_t events[] = {CTwCsCdrEvent::kMediaArrived, CTwCsCdrEvent::kMediaRemoved};
    // An empty batch is refused and must leave no report, or the list compared below would be
    // longer.
    EXPECT_FALSE(cls->ExecuteAsyncDeviceEvent(0, indexes, events));
    ASSERT_TRUE(cls->ExecuteAsyncDeviceEvent(2, indexes, events));
    EXPECT_EQ(cls->WaitForReports(2), (std::vector<std::string>{"{C} D:3:3", "{C} D:3:4"}));
    EXPECT_FALSE(cls->Drives()->DriveAt(0)->Media().IsInserted());
}

TEST_F(UpdateTest, ARemovalWhileTheDriveIsBusyWaitsForTheUnlock)
{
    Start();
    cls->UpdateDriveList();
    const CTwCsCdrDrivePtr d = cls->Drives()->DriveAt(0);
    // The lock and the writing state together make the drive busy, so the removal below has to be
    // held back.
    d->IncrementLock();
    d->SetState(CTwCsCdrDrive::kStateWriteA);
    // The mask has one bit per drive letter: 0x8 is bit 3, drive D. The final 1 makes this a
    // notice about the medium; the arrival test passes 0 and gets a drive event first.
    const TwCsVolumeNotice notice{{sizeof(TwCsVolumeNotice), CTwCsCdrEvent::kDeviceTypeVolume, 0}, 0x8, 1};
    cls->OnDeviceChange(CTwCsCdrEvent::kDeviceRemoveComplete, &notice.header);
    EXPECT_TRUE(cls->AddToDelayDeviceEvent(7, 4)); // no such drive: nothing to wait for
    // The drive goes idle before the lock is released, since the held-back removal is expected to
    // go out on the unlock.
    d->SetState(CTwCsCdrDrive::kStateIdle);
    d->DecrementLock();
    EXPECT_EQ(cls->WaitForReports(1), std::vector<std::string>{"{C} D:3:4"});
}

TEST_F(UpdateTest, ADriveArrivingIsTakenByItsLetter)
{
    Start();
    const TwCsVolumeNotice notice{{sizeof(TwCsVolumeNotice), CTwCsCdrEvent::kDeviceTypeVolume, 0}, 0x8, 0};
    cls->OnDeviceChange(CTwCsCdrEvent::kDeviceArrival, &notice.header);
    // The list was never updated here, so the arrival itself must add the drive: event 1 for the
    // drive, then event 3 for the medium in it.
    EXPECT_EQ(cls->WaitForReports(2), (std::vector<std::string>{"{C} D:3:1", "{C} D:3:3"}));
    ASSERT_EQ(cls->Drives()->Count(), 1u);
    EXPECT_TRUE(cls->Drives()->DriveAt(0)->Media().IsBlank());
    // The destructor of cls calls CloseDevices again, so closing twice has to work.
    cls->CloseDevices();
    EXPECT_EQ(cls->Drives(), nullptr);
}

} // namespace
