#pragma once
// USB sound devices as the system lists them, for the tests of the USB audio device
// watch: sysfs-shaped device records, a device source whose devices and events the test
// sets, and ALSA's PCM hints for such a card.

#include "platform/audio/AlsaDeviceHints.h"
#include "platform/devicewatch/DeviceWatch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace usbtest {

// A "sound" PCM device of a USB card.
inline platform::DeviceInfo Pcm(const std::string& card, const std::string& id, const std::string& node,
                                const std::string& bus, const std::string& vendor = "0d8c",
                                const std::string& product = "0014")
{
    const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + bus;
    platform::DeviceInfo d;
    d.sysPath = usb + "/" + bus + ":1.0/sound/" + card + "/" + node;
    d.subsystem = "sound";
    d.parents.push_back({usb + "/" + bus + ":1.0/sound/" + card, "sound", {{"id", id + "\n"}, {"number", "1"}}});
    d.parents.push_back({usb + "/" + bus + ":1.0", "usb", {{"bInterfaceClass", "01"}}});
    d.parents.push_back({usb, "usb", {{"idVendor", vendor}, {"idProduct", product}}});
    return d;
}

// The PCM hints ALSA gives for a USB card of one PCM device: its id, its name as the
// card reports it (descriptions are that name, the PCM's, then what the PCM is).
inline std::vector<platform::audio::AlsaDeviceHint> UsbCardHints(const std::string& id, const std::string& name)
{
    using platform::audio::AlsaDirection;
    const std::string card = name + ", USB Audio, ";
    return {
        {"hw:CARD=" + id + ",DEV=0", card + "Direct hardware device without any conversions", AlsaDirection::Both},
        {"plughw:CARD=" + id + ",DEV=0", card + "Hardware device with all software conversions", AlsaDirection::Both},
        {"default:CARD=" + id, card + "Default Audio Device", AlsaDirection::Both},
        {"sysdefault:CARD=" + id, card + "Default Audio Device", AlsaDirection::Both},
        {"front:CARD=" + id + ",DEV=0", card + "Front output / input", AlsaDirection::Both},
        {"dsnoop:CARD=" + id + ",DEV=0", card + "Direct sample snooping device", AlsaDirection::Input},
    };
}

// Devices, hints and events as the test sets them; the monitor opens.
class FakeSource final : public platform::IDeviceEventSource {
public:
    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<platform::DeviceInfo> devices;
        std::vector<platform::audio::AlsaDeviceHint> hints; // ALSA's, for the devices present
        std::deque<platform::DeviceEvent> events;
        bool woken = false;

        std::vector<platform::audio::AlsaDeviceHint> Hints()
        {
            std::lock_guard guard(lock);
            return hints;
        }
        // The devices and hints change; with an action the system tells of it.
        void Change(std::vector<platform::DeviceInfo> now, std::vector<platform::audio::AlsaDeviceHint> nowHints,
                    std::optional<platform::DeviceAction> action = std::nullopt)
        {
            std::lock_guard guard(lock);
            // The event names a device that came or went.
            const platform::DeviceInfo named = !now.empty()       ? now.front()
                                               : !devices.empty() ? devices.front()
                                                                  : platform::DeviceInfo{};
            devices = std::move(now);
            hints = std::move(nowHints);
            if (action) {
                events.push_back({*action, named});
                changed.notify_all();
            }
        }
    };
    explicit FakeSource(Shared& s) : m_s(s) {}
    bool Enumerate(const platform::DeviceFilter&, std::vector<platform::DeviceInfo>& out) override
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

} // namespace usbtest
