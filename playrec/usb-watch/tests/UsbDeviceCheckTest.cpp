/*
 * Drives the watch through a fake device source, records what it tells its owner, and finally
 * checks the texts made from the machine's real devices. Three tests set the shared devices, call
 * Rescan on the test thread and read the recorded calls at once; another queues an event and waits
 * for the watcher thread to report. The tests on the fake source declare the shared state and the
 * owner before the watch, because the watch uses both until its destructor has run. Expected texts
 * depend on order: a location first, then its names in the order of the hints.
 */
#include "playrec/usb-watch/CBWUsbDeviceCheck.h"
#include "playrec/usb-watch/tests/FakeUsbDevices.h"

#include "platform/text/NoCase.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using platform::DeviceInfo;

using usbtest::FakeSource;
using usbtest::Pcm;

// Keeps one (arrived, removed) pair per call. The mutex and the condition variable serve calls
// from the watcher thread; tests that call Rescan themselves queue no event and read the pairs
// without locking.
class RecordingOwner final : public CBWUsbDeviceOwner {
public:
    void ApplyDriverLists(const std::vector<std::string>& arrived, const std::vector<std::string>& removed) override
    {
        std::lock_guard guard(lock);
        calls.push_back({arrived, removed});
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> calls;
};

using Texts = std::vector<std::string>;

// "hw:CARD=<id>,DEV=<n>" with a non-empty id and a decimal n.
bool IsLocation(const std::string& t)
{
    // "hw:CARD=" is 8 characters long, so a comma at index 8 means an empty id, as in
    // "hw:CARD=,DEV=0". The number starts at comma + 5, and nothing there means it is missing.
    const size_t comma = t.find(",DEV=");
    if (t.rfind("hw:CARD=", 0) != 0 || comma == std::string::npos || comma <= 8 || comma + 5 >= t.size())
        return false;
    return t.find_first_not_of("0123456789", comma + 5) == std::string::npos;
}

// "xxxx:xxxx" in hexadecimal.
bool IsHardwareToken(const std::string& t)
{
    // The colon has to be among the allowed characters because it stands at index 4; the search
    // from 5 keeps another one out of the second half.
    return t.size() == 9 && t[4] == ':' && t.find_first_not_of("0123456789abcdefABCDEF:") == std::string::npos &&
           t.find(':', 5) == std::string::npos;
}

TEST(CBWUsbDeviceCheck, RescanReportsTheDifferenceByLocation)
{
    // The cases run in order on one watch, each starting from the list the one before it left, so
    // they cannot be reordered. The fourth also brings back the spelling "Dac" after the third
    // changed it, which the fifth needs because it compares the removed text exactly.
    struct Case {
        const char* what;
        std::vector<DeviceInfo> now;
        Texts arrived, removed, listed;
    } cases[] = {
        {"arrival",
         {Pcm("card1", "Dac", "pcmC1D0p", "1-2"), Pcm("card1", "Dac", "pcmC1D0c", "1-2")},
         {"hw:CARD=Dac,DEV=0"},
         {},
         {"hw:CARD=Dac,DEV=0"}},
        {"two PCM devices of one card, one listed twice",
         {Pcm("card1", "Dac", "pcmC1D0p", "1-2"), Pcm("card1", "Dac", "pcmC1D1p", "1-2"),
          Pcm("card1", "Dac", "pcmC1D1p", "1-2")},
         {"hw:CARD=Dac,DEV=1"},
         {},
         {"hw:CARD=Dac,DEV=0", "hw:CARD=Dac,DEV=1"}},
        {"case differences are ignored",
         {Pcm("card1", "DAC", "pcmC1D0p", "1-2"), Pcm("card1", "dac", "pcmC1D1c", "1-2")},
         {},
         {},
         {"hw:CARD=Dac,DEV=0", "hw:CARD=Dac,DEV=1"}},
        {"nothing changed", {Pcm("card1", "Dac", "pcmC1D0p", "1-2"), Pcm("card1", "Dac", "pcmC1D1p", "1-2")}, {}, {},
         {"hw:CARD=Dac,DEV=0", "hw:CARD=Dac,DEV=1"}},
        {"removal and arrival",
         {Pcm("card2", "Mic", "pcmC2D0c", "1-3", "046d", "0a44"), Pcm("card1", "Dac", "pcmC1D1p", "1-2")},
         {"hw:CARD=Mic,DEV=0"},
         {"hw:CARD=Dac,DEV=0"},
         {"hw:CARD=Mic,DEV=0", "hw:CARD=Dac,DEV=1"}},
    };
    // The two helpers are checked here first, since the test on real devices relies on them.
    EXPECT_TRUE(IsLocation("hw:CARD=Dac,DEV=0") && !IsLocation("hw:CARD=,DEV=0") && !IsLocation("hw:CARD=A,DEV=x"));
    EXPECT_TRUE(IsHardwareToken("0d8c:0014") && !IsHardwareToken("0d8c0014x") && !IsHardwareToken("0d8c:00g4"));
    FakeSource::Shared shared;
    // Devices that are not USB PCM devices never enter the list.
    DeviceInfo onboard = Pcm("card0", "PCH", "pcmC0D0p", "x");
    // Only the sound card parent is kept, so this device has a card id but no USB parent. The
    // second one, controlC1, is the opposite: its parents are USB, but its name is not a PCM's.
    onboard.parents.resize(1);
    shared.devices = {onboard, Pcm("card1", "Dac", "controlC1", "1-2")};
    RecordingOwner owner;
    // No hint list is passed, so ALSA's own is read. The cases expect bare locations, which holds
    // as long as ALSA on this machine names no PCM of a card called Dac or Mic.
    CBWUsbDeviceCheck watch(&owner, std::make_unique<FakeSource>(shared));
    EXPECT_TRUE(watch.Locations().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard guard(shared.lock);
            // Changed without queuing an event, so the Rescan below is what makes the watch
            // notice.
            shared.devices = c.now;
        }
        owner.calls.clear();
        watch.Rescan();
        // The owner is called once per rescan even when nothing changed, then with two empty
        // lists.
        ASSERT_EQ(owner.calls.size(), 1u);
        EXPECT_EQ(owner.calls[0].first, c.arrived);
        EXPECT_EQ(owner.calls[0].second, c.removed);
        Texts listed = watch.Locations();
        ASSERT_EQ(listed.size(), c.listed.size());
        // The list has the spelling of the latest scan, "hw:CARD=DAC,DEV=0" in the third case, so
        // case is ignored here.
        for (size_t i = 0; i < listed.size(); ++i)
            EXPECT_TRUE(platform::EqualsNoCase(listed[i], c.listed[i])) << listed[i];
    }
}

TEST(CBWUsbDeviceCheck, AnEventRescansOnTheWatcherThreadWhichTheDestructorJoins)
{
    {
        // Destroyed with an event pending: the thread is joined whatever it was doing.
        FakeSource::Shared pending;
        RecordingOwner quiet;
        CBWUsbDeviceCheck watch(&quiet, std::make_unique<FakeSource>(pending));
        // Declared after the watch and therefore released before it is destroyed. The fake
        // source's WaitEvent, Enumerate and Wake take this mutex, so holding it longer would block
        // the join.
        std::lock_guard guard(pending.lock);
        pending.events.push_back({platform::DeviceAction::Add, Pcm("card1", "Dac", "pcmC1D0p", "1-2")});
        pending.changed.notify_all();
    }
    FakeSource::Shared shared;
    // Device 0 is present when the watch is built and so belongs to its first list; only device 1
    // counts as arrived later.
    shared.devices = {Pcm("card1", "Dac", "pcmC1D0p", "1-2")};
    RecordingOwner owner;
    CBWUsbDeviceCheck watch(&owner, std::make_unique<FakeSource>(shared));
    {
        std::lock_guard guard(shared.lock);
        // The device and its event are added under one lock, so a rescan caused by the event is
        // sure to find the device.
        shared.devices.push_back(Pcm("card1", "Dac", "pcmC1D1p", "1-2"));
        shared.events.push_back({platform::DeviceAction::Add, shared.devices[1]});
        shared.changed.notify_all();
    }
    std::unique_lock lock(owner.lock);
    // The predicate also covers a call made before the wait begins, and the 30 seconds are only
    // the limit for giving up. The lock is declared after the watch, so it is released before the
    // join and cannot block a further call to the owner.
    ASSERT_TRUE(owner.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !owner.calls.empty(); }));
    EXPECT_EQ(owner.calls[0].first, Texts{"hw:CARD=Dac,DEV=1"});
    EXPECT_TRUE(owner.calls[0].second.empty());
}

// A device is told by its location and by the names the driver modules give it: ALSA's
// description of each of its PCMs (the DirectSound module's names) and "ALSA <pcm>" (the
// ASIO module's). A device that has gone is told by the names it had, which ALSA no
// longer lists.
TEST(CBWUsbDeviceCheck, DevicesAreToldByTheNamesTheDriverModulesGiveThem)
{
    FakeSource::Shared shared;
    RecordingOwner owner;
    // The hints are fetched again in each scan that finds a USB device, so a Change takes effect
    // on devices and names together.
    CBWUsbDeviceCheck watch(&owner, std::make_unique<FakeSource>(shared), std::chrono::seconds(2),
                            [&shared] { return shared.Hints(); });
    // ALSA's hints of the machine: its own card, the USB one, and a second USB card whose
    // id begins like the first one's.
    std::vector<platform::audio::AlsaDeviceHint> hints = {
        {"default", "Default ALSA Output (currently PulseAudio Sound Server)"},
        {"hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog, Direct hardware device without any conversions"}};
    const auto dac = usbtest::UsbCardHints("Dac", "Marovane USB DAC");
    // Dac2 has hints but is not among the devices. Matching card ids by their beginning would
    // wrongly bring its names into Dac's list.
    const auto dac2 = usbtest::UsbCardHints("Dac2", "Marovane USB DAC");
    hints.insert(hints.end(), dac.begin(), dac.end());
    hints.insert(hints.end(), dac2.begin(), dac2.end());
    hints.push_back({"hw:CARD=Dac,DEV=1", "Marovane USB DAC, USB Audio #1, Direct hardware device without any conversions"});
    shared.Change({Pcm("card1", "Dac", "pcmC1D0p", "1-2"), Pcm("card1", "Dac", "pcmC1D1c", "1-2")}, hints);
    watch.Rescan();
    // Six hints give twelve texts, 13 with the location; "default" and "sysdefault" have the same
    // description, which is listed once, so 12 remain.
    const Texts first = {"hw:CARD=Dac,DEV=0",
                         "ALSA hw:CARD=Dac,DEV=0",
                         "Marovane USB DAC, USB Audio, Direct hardware device without any conversions",
                         "ALSA plughw:CARD=Dac,DEV=0",
                         "Marovane USB DAC, USB Audio, Hardware device with all software conversions",
                         "ALSA default:CARD=Dac",
                         "Marovane USB DAC, USB Audio, Default Audio Device",
                         "ALSA sysdefault:CARD=Dac",
                         "ALSA front:CARD=Dac,DEV=0",
                         "Marovane USB DAC, USB Audio, Front output / input",
                         "ALSA dsnoop:CARD=Dac,DEV=0",
                         "Marovane USB DAC, USB Audio, Direct sample snooping device"};
    // PCM names without a DEV argument count for device 0, so device 1 has only its own hw name
    // and description.
    const Texts second = {"hw:CARD=Dac,DEV=1", "ALSA hw:CARD=Dac,DEV=1",
                          "Marovane USB DAC, USB Audio #1, Direct hardware device without any conversions"};
    Texts both = first;
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_EQ(owner.calls[0].first, both);
    EXPECT_TRUE(owner.calls[0].second.empty());

    // Pulled out: ALSA forgets the card at once, the watch still tells its names.
    shared.Change({}, {hints.begin(), hints.begin() + 2});
    // Only the first two hints are left, neither of them on card Dac, so the names must come from
    // the entries stored by the first scan. No remaining device shares them, so they are told in
    // full and in the same order.
    watch.Rescan();
    ASSERT_EQ(owner.calls.size(), 2u);
    EXPECT_TRUE(owner.calls[1].first.empty());
    EXPECT_EQ(owner.calls[1].second, both);
}

// Two interfaces of one model share ALSA's descriptions: the one that comes or goes is told
// by its location and its own "ALSA <pcm>" names only, so the other, still there (say, the
// one a take runs on), is never taken for it.
TEST(CBWUsbDeviceCheck, ATwinThatComesOrGoesIsNotTakenForTheOneThatStays)
{
    FakeSource::Shared shared;
    RecordingOwner owner;
    CBWUsbDeviceCheck watch(&owner, std::make_unique<FakeSource>(shared), std::chrono::seconds(2),
                            [&shared] { return shared.Hints(); });
    const auto dac = usbtest::UsbCardHints("Dac", "Marovane USB DAC");
    const auto dac2 = usbtest::UsbCardHints("Dac2", "Marovane USB DAC");
    std::vector<platform::audio::AlsaDeviceHint> both = dac;
    both.insert(both.end(), dac2.begin(), dac2.end());
    const auto twins = std::vector<DeviceInfo>{Pcm("card1", "Dac", "pcmC1D0c", "1-2"),
                                               Pcm("card2", "Dac2", "pcmC2D0c", "1-3")};
    shared.Change(twins, both);
    watch.Rescan();
    // Both twins are new in this scan and no device was known before it, so nothing is held back
    // as shared yet.
    ASSERT_EQ(owner.calls.size(), 1u);

    const auto sharesADescription = [](const Texts& texts) {
        for (const std::string& t : texts)
            if (t.rfind("Marovane USB DAC", 0) == 0)
                return true;
        return false;
    };
    // An empty list gives false, so a report without texts cannot pass. "CARD=Dac2" does not occur
    // in "hw:CARD=Dac,DEV=0", which tells the twins apart.
    const auto onlyDac2 = [](const Texts& texts) {
        for (const std::string& t : texts)
            if (t.find("CARD=Dac2") == std::string::npos)
                return false;
        return !texts.empty();
    };
    // The second one pulled out, then plugged in again.
    shared.Change({twins[0]}, dac);
    watch.Rescan();
    ASSERT_EQ(owner.calls.size(), 2u);
    EXPECT_TRUE(owner.calls[1].first.empty());
    // Seven texts are left, the location and the six "ALSA" names of Dac2; its descriptions all
    // occur in Dac's entry and are dropped.
    EXPECT_TRUE(onlyDac2(owner.calls[1].second));
    EXPECT_FALSE(sharesADescription(owner.calls[1].second)) << "the twin still there shares these";
    shared.Change(twins, both);
    // For an arrival the comparison is with the list from before the scan, where Dac already has
    // the descriptions.
    watch.Rescan();
    ASSERT_EQ(owner.calls.size(), 3u);
    EXPECT_TRUE(onlyDac2(owner.calls[2].first));
    EXPECT_FALSE(sharesADescription(owner.calls[2].first));
    EXPECT_TRUE(owner.calls[2].second.empty());
}

TEST(CBWUsbDeviceCheck, TheSystemsUsbSoundDevicesHaveWellFormedTexts)
{
    auto source = platform::MakeUdevDeviceSource();
    std::vector<DeviceInfo> probe;
    if (!source->Enumerate(platform::DeviceFilter{"sound", {}}, probe))
        GTEST_SKIP() << "udev cannot enumerate devices here";
    // With no owner only the list is examined. The watch opens a source of its own, and the probe
    // above has shown that enumeration works.
    CBWUsbDeviceCheck watch(nullptr);
    ASSERT_TRUE(watch.CanEnumerate());
    for (const std::string& text : watch.Locations())
        EXPECT_TRUE(IsLocation(text)) << text;
    std::vector<DeviceInfo> devices;
    (void)source->Enumerate(platform::DeviceFilter{"sound", {}}, devices);
    int checked = 0;
    for (const DeviceInfo& d : devices) {
        // A new entry per device, so nothing is carried over from the one before. Names are not
        // read, so these checks need no ALSA hints.
        CBWUsbDeviceEntry entry;
        if (entry.SetDeviceName(d)) {
            EXPECT_TRUE(IsHardwareToken(entry.m_hardwareToken)) << entry.m_hardwareToken;
            EXPECT_TRUE(IsLocation(entry.m_location)) << entry.m_location;
            // Playback and capture of one device count separately here, while Locations lists them
            // once.
            ++checked;
        }
    }
    // Only a machine with a USB sound device tells anything here; elsewhere the test says
    // so instead of passing on nothing.
    if (checked == 0)
        GTEST_SKIP() << "no USB sound device on this machine (" << devices.size() << " sound devices)";
}

} // namespace
