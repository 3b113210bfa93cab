#pragma once
// The USB audio device watch: keeps the list of USB sound devices that are present,
// one entry per location text "hw:CARD=<card id>,DEV=<device>", and after every device
// change builds the list again and tells its owner which devices arrived and which were
// removed (both lists, even when empty).
//
// The owner compares the texts with the names of the devices in use, which are the
// driver modules' names: ALSA's description of a PCM (the DirectSound module) or
// "ALSA <pcm name>" (the ASIO module). So each device is told by its location followed
// by those names of every ALSA PCM on it, read while the device is present, so that a
// device that has gone is still told by the names it had.
//
// Design: one watcher thread (the device watch's, over libudev's "sound" monitor, or
// enumerating every 2 s where the monitor cannot be opened) serialises the rescans and
// is joined when the watch is destroyed. The owner is called on that thread.

#include "platform/audio/AlsaDeviceHints.h"
#include "platform/devicewatch/DeviceWatch.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the watch reports to: the PCM play/record manager.
class CBWUsbDeviceOwner {
public:
    virtual ~CBWUsbDeviceOwner() = default;
    // Called on the watcher thread with the texts of the devices that came and went.
    virtual void ApplyDriverLists(const std::vector<std::string>& arrived, const std::vector<std::string>& removed) = 0;
};

class CBWUsbDeviceEntry {
public:
    virtual ~CBWUsbDeviceEntry() = default;

    // Takes the device's system path as its name and reads its location; true when it
    // is a PCM device below a USB device whose location could be read (not found is
    // then false).
    bool SetDeviceName(const platform::DeviceInfo& device);
    // The location "hw:CARD=<card id>,DEV=<n>" and the tokens of the named device, from
    // its sound card and USB parents; not found stays true when they are missing.
    void ReadLocation(const platform::DeviceInfo& device);

    std::string m_deviceName;    // the device's system path
    std::string m_hardwareToken; // "idVendor:idProduct" of the USB device
    std::string m_instanceToken; // the USB bus path ("1-1.2")
    std::string m_remainder;     // the PCM device's own name ("pcmC1D0p"), kept only
    std::string m_location;      // "hw:CARD=<id>,DEV=<n>"
    // The driver modules' names of the device: "ALSA <pcm>" and the description of each
    // of ALSA's PCMs on it (on device 0 also the card's own, such as "default:CARD=<id>").
    std::vector<std::string> m_names;
    bool m_notFound = true;

    // Takes the names of the hints that name this device.
    void ReadNames(const std::vector<platform::audio::AlsaDeviceHint>& hints);
};

class CBWUsbDeviceCheck {
public:
    // ALSA's PCM hints (empty: ALSA's own list).
    using HintList = std::function<std::vector<platform::audio::AlsaDeviceHint>()>;

    // Enumerates at once, then starts watching. A null owner gets no notices.
    explicit CBWUsbDeviceCheck(CBWUsbDeviceOwner* owner,
                               std::unique_ptr<platform::IDeviceEventSource> source = platform::MakeUdevDeviceSource(),
                               std::chrono::milliseconds pollPeriod = std::chrono::seconds(2), HintList hints = {});
    // Stops the watcher thread and joins it.
    virtual ~CBWUsbDeviceCheck();
    CBWUsbDeviceCheck(const CBWUsbDeviceCheck&) = delete;
    CBWUsbDeviceCheck& operator=(const CBWUsbDeviceCheck&) = delete;

    // Builds the list again and reports the difference to the owner. The watcher
    // thread runs it after each change; one rescan at a time.
    void Rescan();
    // The locations now listed, in discovery order.
    [[nodiscard]] std::vector<std::string> Locations() const;
    // The names of the device at a location now listed (empty when none is).
    [[nodiscard]] std::vector<std::string> Names(const std::string& location) const;
    // Whether the device enumeration works here at all.
    [[nodiscard]] bool CanEnumerate() const noexcept { return m_canEnumerate; }

private:
    bool EnumerateDevices(std::vector<CBWUsbDeviceEntry>& list);
    void OnDeviceEvent();

    mutable std::mutex m_lock; // the list; held over a whole rescan
    std::vector<CBWUsbDeviceEntry> m_devices;
    CBWUsbDeviceOwner* m_owner;
    HintList m_hints;
    bool m_canEnumerate = false;
    std::unique_ptr<platform::CDeviceWatch> m_watch; // last: stopped first
};
