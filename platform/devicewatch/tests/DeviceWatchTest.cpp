/*
 * Drives CDeviceWatch first with a scripted source and then with the real udev one. In the
 * scripted tests the watcher thread hands events to Heard, which records them under a lock and
 * signals the test thread, so results are awaited and not guessed by sleeping. The udev tests
 * compare the listing with what sysfs shows and accept either way of watching, because the machine
 * decides which one is available.
 */
#include "platform/devicewatch/DeviceWatch.h"
#include "platform/devicewatch/tests/ScriptedDeviceSource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <set>
#include <mutex>
#include <thread>

namespace {

using platform::CDeviceWatch;
using platform::DeviceAction;
using platform::DeviceEvent;
using platform::DeviceFilter;
using platform::DeviceInfo;
using platform::ScriptedSource;

DeviceInfo Device(const std::string& path, const std::string& subsystem, std::map<std::string, std::string> props = {})
{
    DeviceInfo d;
    d.sysPath = path;
    d.subsystem = subsystem;
    d.properties = std::move(props);
    return d;
}

// What reached the owner, and on which thread.
struct Heard {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events; // "add path" ...
    std::vector<std::thread::id> threads;

    // The returned function keeps a pointer to this Heard, so the object must outlive the watcher
    // that calls it.
    CDeviceWatch::Owner Owner()
    {
        return [this](const DeviceEvent& e) {
            // Indexed by the value of DeviceAction, so the names must stay in the order of that
            // enum.
            static const char* kNames[] = {"add", "remove", "change"};
            std::lock_guard guard(lock);
            events.push_back(std::string(kNames[static_cast<int>(e.action)]) + " " + e.device.sysPath);
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        };
    }
    // Waits (at most 5 s) for n events.
    std::vector<std::string> WaitFor(size_t n)
    {
        std::unique_lock guard(lock);
        // On a timeout the events heard so far are still returned, and the caller's comparison
        // then shows which ones are missing. More than n may come back if they arrived before the
        // lock was taken again.
        changed.wait_for(guard, std::chrono::seconds(5), [&] { return events.size() >= n; });
        return events;
    }
};

TEST(DeviceWatch, EventsAndPollingDifferencesReachTheOwnerInOrder)
{
    struct Case {
        const char* what;
        bool monitor;
        DeviceFilter filter;
        std::vector<DeviceEvent> events;                // pushed in monitor mode
        // The first listing is only the baseline. In the polling case, going from card0 to card1
        // gives a removal and an arrival, and the third listing adds card0 again; the disk never
        // shows because its subsystem is filtered out.
        std::vector<std::vector<DeviceInfo>> listings;  // enumerations in polling mode
        std::vector<std::string> expected;
    };
    const DeviceInfo card0 = Device("/sys/c0", "sound", {{"ID_BUS", "usb"}});
    const DeviceInfo card1 = Device("/sys/c1", "sound", {{"ID_BUS", "pci"}});
    const DeviceInfo disk = Device("/sys/sda", "block");
    const std::vector<Case> cases = {
        {"add, remove, change in order; other subsystems filtered out",
         true,
         {"sound", {}},
         {{DeviceAction::Add, card0}, {DeviceAction::Add, disk}, {DeviceAction::Remove, card0},
          {DeviceAction::Change, card1}},
         {{}},
         {"add /sys/c0", "remove /sys/c0", "change /sys/c1"}},
        {"property matches",
         true,
         {"sound", {{"ID_BUS", "usb"}}},
         {{DeviceAction::Add, card1}, {DeviceAction::Add, card0}, {DeviceAction::Remove, card0}},
         {{}},
         {"add /sys/c0", "remove /sys/c0"}},
        {"polling: two enumerations diffed into removals and arrivals",
         false,
         {"sound", {}},
         {},
         {{card0, disk}, {card1, disk}, {card1, card0}},
         {"remove /sys/c0", "add /sys/c1", "add /sys/c0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = std::make_unique<ScriptedSource>();
        // The watcher takes ownership of the source below, so this reference is the way to keep
        // feeding it; it is valid as long as watch lives.
        ScriptedSource& script = *source;
        script.monitorOpens = c.monitor;
        for (const auto& listing : c.listings)
            script.AddListing(listing);
        // Declared before the watcher so that it is destroyed after it: the watcher's destructor
        // joins the thread that still writes here.
        Heard heard;
        // The period of one millisecond lets the polling case run through its listings quickly.
        CDeviceWatch watch(c.filter, heard.Owner(), std::move(source), std::chrono::milliseconds(1));
        ASSERT_EQ(watch.Start(), S_OK);
        EXPECT_EQ(watch.Start(), S_FALSE);
        EXPECT_EQ(watch.IsPolling(), !c.monitor);
        for (const DeviceEvent& e : c.events)
            script.Push(e);
        EXPECT_EQ(heard.WaitFor(c.expected.size()), c.expected);
        // Joining the thread here makes it sound to read heard.threads below without the lock.
        watch.Stop();
        for (std::thread::id id : heard.threads)
            EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(DeviceWatch, StopEndsAWaitLongerThanTheTest)
{
    // A poll period of an hour: Stop must not wait for it (the test would time out).
    for (bool monitor : {false, true}) {
        auto source = std::make_unique<ScriptedSource>();
        source->monitorOpens = monitor;
        // An empty listing lets the polling loop enumerate successfully and find nothing, so no
        // event is due in either mode.
        source->AddListing({});
        Heard heard;
        CDeviceWatch watch({"sound", {}}, heard.Owner(), std::move(source), std::chrono::hours(1));
        ASSERT_EQ(watch.Start(), S_OK);
        watch.Stop();
        watch.Stop(); // again: nothing to do
        EXPECT_TRUE(heard.events.empty());
    }
}

TEST(DeviceWatch, EnumerationAppliesTheFilter)
{
    auto source = std::make_unique<ScriptedSource>();
    // Only the first device passes: the second has the right subsystem but lacks the property, and
    // the third is in another subsystem.
    source->AddListing({Device("/sys/c0", "sound", {{"ID_BUS", "usb"}}), Device("/sys/c1", "sound"),
                        Device("/sys/sda", "block")});
    // Enumerate runs on the calling thread and does not use the owner, so an empty one is enough.
    CDeviceWatch watch({"sound", {{"ID_BUS", "usb"}}}, {}, std::move(source));
    std::vector<DeviceInfo> found;
    ASSERT_EQ(watch.Enumerate(found), S_OK);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].sysPath, "/sys/c0");
    CDeviceWatch none({"sound", {}}, {}, std::make_unique<ScriptedSource>()); // cannot enumerate
    EXPECT_EQ(none.Enumerate(found), E_FAIL);
}

TEST(DeviceWatchOnUdev, BlockAndSoundDevicesNameExistingPathsAndTheirParentWalksEnd)
{
    // "mem" is on every machine (it holds /dev/null), so the walk is checked against real
    // devices even where no disc or sound device is present.
    for (const std::string subsystem : {"block", "sound", "mem"}) {
        SCOPED_TRACE(subsystem);
        CDeviceWatch watch({subsystem, {}}, {});
        std::vector<DeviceInfo> found;
        // The skip leaves the whole test, not just this round, so the remaining subsystems are not
        // tried either.
        if (watch.Enumerate(found) < 0)
            GTEST_SKIP() << "udev cannot enumerate here";
        // What the kernel itself lists for the subsystem, however many devices that is:
        // each entry of /sys/class/<subsystem> links to a device's own folder.
        std::set<std::string> listed, named;
        std::error_code ec;
        // With an error code given, a missing class folder yields an empty range and no exception.
        // The expected set is then empty, and udev must list nothing as well.
        for (const auto& entry : std::filesystem::directory_iterator("/sys/class/" + subsystem, ec))
            listed.insert(std::filesystem::canonical(entry.path(), ec).string());
        // Both sides are resolved to canonical paths, as the class entries are links while udev
        // names the device folder. Using sets makes the order of the two listings irrelevant.
        for (const DeviceInfo& d : found)
            named.insert(std::filesystem::canonical(d.sysPath, ec).string());
        EXPECT_EQ(named, listed);
        if (subsystem == "mem") {
            std::error_code nullEc;
            EXPECT_EQ(named.count(std::filesystem::canonical("/sys/class/mem/null", nullEc).string()), 1u)
                << "the memory devices do not include null";
        }
        for (const DeviceInfo& d : found) {
            EXPECT_EQ(d.subsystem, subsystem);
            EXPECT_TRUE(std::filesystem::exists(d.sysPath)) << d.sysPath;
            // A generous upper bound, far above the depth of a real device tree, to show that the
            // walk up the parents came to an end.
            EXPECT_LT(d.parents.size(), 64u) << d.sysPath;
            // A device's sysfs folder lies inside those of its parents, so each parent's path must
            // be a prefix; rfind with position 0 tests just the start of the string.
            for (const auto& parent : d.parents)
                EXPECT_EQ(d.sysPath.rfind(parent.sysPath, 0), 0u) << parent.sysPath << " above " << d.sysPath;
        }
    }
}

TEST(DeviceWatchOnUdev, StartsAndStopsWithTheMonitorOrThePolling)
{
    Heard heard;
    // Uses the default udev source and poll period. Real devices may come or go during the run, so
    // nothing is asserted about the events heard, only that starting works and stopping returns.
    CDeviceWatch watch({"sound", {}}, heard.Owner());
    ASSERT_EQ(watch.Start(), S_OK);
    watch.Stop();
}

} // namespace
