#include "playrec/usb-watch/CBWUsbDeviceCheck.h"

#include "platform/text/NoCase.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

using platform::DeviceInfo;

// A "sound" PCM device of a USB card.
DeviceInfo Pcm(const std::string& card, const std::string& id, const std::string& node, const std::string& bus,
               const std::string& vendor = "0d8c", const std::string& product = "0014")
{
    const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + bus;
    DeviceInfo d;
    d.sysPath = usb + "/" + bus + ":1.0/sound/" + card + "/" + node;
    d.subsystem = "sound";
    d.parents.push_back({usb + "/" + bus + ":1.0/sound/" + card, "sound", {{"id", id + "\n"}, {"number", "1"}}});
    d.parents.push_back({usb + "/" + bus + ":1.0", "usb", {{"bInterfaceClass", "01"}}});
    d.parents.push_back({usb, "usb", {{"idVendor", vendor}, {"idProduct", product}}});
    return d;
}

// Devices and events as the test sets them; the monitor opens.
class FakeSource final : public platform::IDeviceEventSource {
public:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<DeviceInfo> devices;
        std::deque<platform::DeviceEvent> events;
        bool woken = false;
    };
    explicit FakeSource(Shared& s) : m_s(s) {}
    bool Enumerate(const platform::DeviceFilter&, std::vector<DeviceInfo>& out) override
    {
        std::lock_guard guard(m_s.lock);
        out = m_s.devices;
        return true;
    }
    bool OpenMonitor(const platform::DeviceFilter&) override { return true; }
    std::optional<platform::DeviceEvent> WaitEvent() override
    {
        std::unique_lock lock(m_s.lock);
        m_s.changed.wait(lock, [&] { return m_s.woken || !m_s.events.empty(); });
        if (m_s.woken)
            return std::nullopt;
        platform::DeviceEvent e = m_s.events.front();
        m_s.events.pop_front();
        return e;
    }
    void Wake() override
    {
        std::lock_guard guard(m_s.lock);
        m_s.woken = true;
        m_s.changed.notify_all();
    }

private:
    Shared& m_s;
};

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
    const size_t comma = t.find(",DEV=");
    if (t.rfind("hw:CARD=", 0) != 0 || comma == std::string::npos || comma <= 8 || comma + 5 >= t.size())
        return false;
    return t.find_first_not_of("0123456789", comma + 5) == std::string::npos;
}

// "xxxx:xxxx" in hexadecimal.
bool IsHardwareToken(const std::string& t)
{
    return t.size() == 9 && t[4] == ':' && t.find_first_not_of("0123456789abcdefABCDEF:") == std::string::npos &&
           t.find(':', 5) == std::string::npos;
}

TEST(CBWUsbDeviceCheck, RescanReportsTheDifferenceByLocation)
{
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
    EXPECT_TRUE(IsLocation("hw:CARD=Dac,DEV=0") && !IsLocation("hw:CARD=,DEV=0") && !IsLocation("hw:CARD=A,DEV=x"));
    EXPECT_TRUE(IsHardwareToken("0d8c:0014") && !IsHardwareToken("0d8c0014x") && !IsHardwareToken("0d8c:00g4"));
    FakeSource::Shared shared;
    // Devices that are not USB PCM devices never enter the list.
    DeviceInfo onboard = Pcm("card0", "PCH", "pcmC0D0p", "x");
    onboard.parents.resize(1);
    shared.devices = {onboard, Pcm("card1", "Dac", "controlC1", "1-2")};
    RecordingOwner owner;
    CBWUsbDeviceCheck watch(&owner, std::make_unique<FakeSource>(shared));
    EXPECT_TRUE(watch.Locations().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard guard(shared.lock);
            shared.devices = c.now;
        }
        owner.calls.clear();
        watch.Rescan();
        ASSERT_EQ(owner.calls.size(), 1u);
        EXPECT_EQ(owner.calls[0].first, c.arrived);
        EXPECT_EQ(owner.calls[0].second, c.removed);
        Texts listed = watch.Locations();
        ASSERT_EQ(listed.size(), c.listed.size());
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
        std::lock_guard guard(pending.lock);
        pending.events.push_back({platform::DeviceAction::Add, Pcm("card1", "Dac", "pcmC1D0p", "1-2")});
        pending.changed.notify_all();
    }
    FakeSource::Shared shared;
    shared.devices = {Pcm("card1", "Dac", "pcmC1D0p", "1-2")};
    RecordingOwner owner;
    CBWUsbDeviceCheck watch(&owner, std::make_unique<FakeSource>(shared));
    {
        std::lock_guard guard(shared.lock);
        shared.devices.push_back(Pcm("card1", "Dac", "pcmC1D1p", "1-2"));
        shared.events.push_back({platform::DeviceAction::Add, shared.devices[1]});
        shared.changed.notify_all();
    }
    std::unique_lock lock(owner.lock);
    ASSERT_TRUE(owner.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !owner.calls.empty(); }));
    EXPECT_EQ(owner.calls[0].first, Texts{"hw:CARD=Dac,DEV=1"});
    EXPECT_TRUE(owner.calls[0].second.empty());
}

TEST(CBWUsbDeviceCheck, TheSystemsUsbSoundDevicesHaveWellFormedTexts)
{
    auto source = platform::MakeUdevDeviceSource();
    std::vector<DeviceInfo> probe;
    if (!source->Enumerate(platform::DeviceFilter{"sound", {}}, probe))
        GTEST_SKIP() << "udev cannot enumerate devices here";
    CBWUsbDeviceCheck watch(nullptr);
    ASSERT_TRUE(watch.CanEnumerate());
    for (const std::string& text : watch.Locations())
        EXPECT_TRUE(IsLocation(text)) << text;
    std::vector<DeviceInfo> devices;
    (void)source->Enumerate(platform::DeviceFilter{"sound", {}}, devices);
    int checked = 0;
    for (const DeviceInfo& d : devices) {
        CBWUsbDeviceEntry entry;
        if (entry.SetDeviceName(d)) {
            EXPECT_TRUE(IsHardwareToken(entry.m_hardwareToken)) << entry.m_hardwareToken;
            EXPECT_TRUE(IsLocation(entry.m_location)) << entry.m_location;
            ++checked;
        }
    }
    // Only a machine with a USB sound device tells anything here; elsewhere the test says
    // so instead of passing on nothing.
    if (checked == 0)
        GTEST_SKIP() << "no USB sound device on this machine (" << devices.size() << " sound devices)";
}

} // namespace
