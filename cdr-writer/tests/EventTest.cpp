/*
 * Drives the device-change handler with made-up volume notices and compares what it does with a
 * script. CRecordingEvents replaces the update steps and the final callback, so that
 * OnDeviceChange runs its real decisions while steps and reports gather their order. A notice
 * names a drive by a bit in its mask and tells by its flags whether the medium or the drive itself
 * changed. The last test also reads the log and makes the drive list rebuild throw.
 */
#include "cdr-writer/TwCsCdrEvent.h"
#include "cdr-writer/CTwCsCdrDrive.h"
#include "cdr-writer/tests/CdrTestSupport.h"
#include "model/helpers/CTwCsException.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The update steps scripted: drives by index with their job state and medium.
class CRecordingEvents final : public CTwCsCdrEvent {
public:
    struct Drive {
        uint32_t state = CTwCsCdrDrive::kStateIdle;
        bool medium = true;
    };
    // An index absent from this map plays a drive letter the program does not know; the steps for
    // it are still recorded but return false.
    std::map<int32_t, Drive> drives;
    bool failRebuild = false;
    std::vector<std::string> steps;   // update steps in order
    std::vector<std::string> reports; // "<index>:<event>"

protected:
    // Step must come first: it records the call, and its false result for an unknown drive keeps
    // at() from throwing.
    bool NewMediaArrived(int32_t i) override { return Step("NewMediaArrived", i) && drives.at(i).medium; }
    bool IsMediaInsertedByIndex(int32_t i) override { return Step("IsMediaInserted", i) && drives.at(i).medium; }
    bool MediaRemoved(int32_t i) override { return Step("MediaRemoved", i); }
    void UpdateDriveList() override
    {
        // Recorded before the throw, so a failed rebuild still shows up in steps.
        steps.push_back("UpdateDriveList");
        if (failRebuild)
            ThrowTwCsException(E_FAIL);
    }
    bool NewDriveConnected(int32_t i) override { return Step("NewDriveConnected", i); }
    bool DriveDisconnected(int32_t i) override { return Step("DriveDisconnected", i); }
    // Queries of the state are not recorded, so the expected steps list only the actions.
    bool DriveState(int32_t i, uint32_t& state) override
    {
        if (!drives.contains(i))
            return false;
        state = drives.at(i).state;
        return true;
    }
    bool AddToDelayDeviceEvent(int32_t i, int32_t event) override
    {
        steps.push_back("Delay " + std::to_string(i) + ":" + std::to_string(event));
        return true;
    }
    // Index 3 gives "{C} D", the form the expected reports start with.
    std::string GetDeviceID(int32_t i) override { return "{C} " + std::string(1, static_cast<char>('A' + i)); }
    void OnDeviceEventCallback(int32_t i, const std::string& id, int32_t event) override
    {
        // The device id comes first, so a whole entry reads "{C} D:3:1": id, index, event.
        reports.push_back(id + ":" + std::to_string(i) + ":" + std::to_string(event));
    }

private:
    // Returns whether the drive is scripted, which the overrides pass on as the success of the
    // step.
    bool Step(const char* name, int32_t i)
    {
        steps.push_back(std::string(name) + " " + std::to_string(i));
        return drives.contains(i);
    }
};

// Bit n of the mask stands for the letter n places after A: 0x8 is D and 0x20 is F. The size in
// the header is that of the whole notice, not of the header alone.
TwCsVolumeNotice Volume(uint32_t mask, uint16_t flags)
{
    return TwCsVolumeNotice{{sizeof(TwCsVolumeNotice), CTwCsCdrEvent::kDeviceTypeVolume, 0}, mask, flags};
}

// Flag 1 means the medium changed, 0 the drive itself, and a notice with flag 2 is ignored. In the
// reports, 1 is a drive connected, 2 a drive removed, 3 a medium arrived and 4 a medium gone.
TEST(CTwCsCdrEvent, NoticesBecomeDeviceEvents)
{
    struct Case {
        const char* name;
        uint32_t wParam;
        uint32_t mask;
        uint16_t flags;
        uint32_t state; // of drive D
        std::vector<std::string> reports;
        std::vector<std::string> steps;
    };
    constexpr uint32_t arrival = CTwCsCdrEvent::kDeviceArrival;
    constexpr uint32_t removal = CTwCsCdrEvent::kDeviceRemoveComplete;
    constexpr uint32_t idle = CTwCsCdrDrive::kStateIdle;
    // Order matters in the drive rows. An arriving drive needs the list rebuilt before it can be
    // connected, while a departing one has its medium and connection dealt with first and the list
    // rebuilt last. A removal during a write is only put on the delay queue, without a report. An
    // arrival whose medium can't be confirmed is reported as event 4.
    const Case cases[] = {
        {"network volume", arrival, 0x8, 2, idle, {}, {}},
        {"medium in D and E: D only", arrival, 0x18, 1, idle, {"{C} D:3:3"}, {"NewMediaArrived 3"}},
        {"new drive", arrival, 0x8, 0, idle, {"{C} D:3:1", "{C} D:3:3"},
         {"UpdateDriveList", "NewDriveConnected 3", "NewMediaArrived 3"}},
        {"medium out of an idle drive", removal, 0x8, 1, idle, {"{C} D:3:4"}, {"MediaRemoved 3"}},
        {"medium out of a writing drive", removal, 0x8, 1, CTwCsCdrDrive::kStateWriteA, {}, {"Delay 3:4"}},
        {"drive removed", removal, 0x8, 0, idle, {"{C} D:3:4", "{C} D:3:2"},
         {"MediaRemoved 3", "DriveDisconnected 3", "UpdateDriveList"}},
        {"removal of an unknown letter", removal, 0x20, 1, idle, {}, {}},
        {"medium in an unknown letter", arrival, 0x20, 1, idle, {"{C} F:5:4"},
         {"NewMediaArrived 5", "IsMediaInserted 5"}},
        {"no drive in the mask", arrival, 0, 0, idle, {}, {}},
        {"another wParam", 0x8007, 0x8, 1, idle, {}, {}},
    };
    for (const Case& c : cases) {
        CRecordingEvents events;
        // Drive D is the only one scripted, so E and F count as unknown in each row.
        events.drives[3].state = c.state;
        const TwCsVolumeNotice notice = Volume(c.mask, c.flags);
        // Only the header is passed; the handler reaches the mask and flags through it once the
        // device type says volume.
        events.OnDeviceChange(c.wParam, &notice.header);
        EXPECT_EQ(events.reports, c.reports) << c.name;
        EXPECT_EQ(events.steps, c.steps) << c.name;
    }
}

// Messages outside the known ones are logged by number, and here the null notice must not be read.
// A volume arrival is logged field by field before it is parsed, so the log shows the notice even
// if the handling fails.
TEST(CTwCsCdrEvent, TheLogNamesTheNoticeAndAFailingRebuildIsContained)
{
    CdrTempFolder folder;
    CdrLog log(folder);
    // No drive is scripted yet, so the arrival in D fails both medium checks and still leaves one
    // report behind.
    CRecordingEvents events;
    events.OnDeviceChange(0x8007, nullptr);
    TwCsVolumeNotice notice = Volume(0x8, 1);
    events.OnDeviceChange(CTwCsCdrEvent::kDeviceArrival, &notice.header);
    const std::vector<std::string> lines = log.Lines();
    const std::vector<std::string> expected = {"2 CTwCsCdrEvent::OnDeviceChange enter",
                                               "2 CTwCsCdrEvent::PrintDeviceChangeLog enter",
                                               "wParam = 0x00008007",
                                               "2 CTwCsCdrEvent::PrintDeviceChangeLog leave",
                                               "2 CTwCsCdrEvent::OnDeviceChange leave",
                                               "2 CTwCsCdrEvent::OnDeviceChange enter",
                                               "2 CTwCsCdrEvent::PrintDeviceChangeLog enter",
                                               "DBT_DEVICEARRIVAL",
                                               "pDevbh->dbch_devicetype = 0x00000002",
                                               "pDevbv->dbcv_unitmask = 0x00000008",
                                               "pDevbv->dbcv_flags = 1(DBTF_MEDIA)",
                                               "2 CTwCsCdrEvent::PrintDeviceChangeLog leave",
                                               "2 CTwCsCdrEvent::ParseDeviceChange enter",
                                               "2 UnitNumber = 3, Drive = D:\\",
                                               "2 CTwCsCdrEvent::ParseDeviceChange leave"};
    // Handling the arrival may log further lines, so only the beginning is compared, once the log
    // is known to be long enough.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);

    events.failRebuild = true;
    notice = Volume(0x8, 0);
    events.OnDeviceChange(CTwCsCdrEvent::kDeviceArrival, &notice.header); // no exception leaves
    EXPECT_TRUE(events.reports.size() == 1u); // the earlier medium arrival only
    // D has to be known now, so that the removal gets through its earlier steps to the rebuild.
    events.drives[3] = {};
    events.OnDeviceEvent(3, CTwCsCdrEvent::kDriveRemoved); // the rebuild after the removal fails
    EXPECT_EQ(events.reports.size(), 1u);
    // The rebuild was reached and threw, and the unchanged report count shows that a removal is
    // not announced when its rebuild fails.
    EXPECT_EQ(events.steps.back(), "UpdateDriveList");
}

} // namespace
