#pragma once
// The USB audio device watch: keeps the list of USB sound devices that are present,
// one entry per location text "hw:CARD=<card id>,DEV=<device>", and after every device
// change builds the list again and tells its owner which locations arrived and which
// were removed (both lists, even when empty).
//
// Design: one watcher thread (the device watch's, over libudev's "sound" monitor, or
// enumerating every 2 s where the monitor cannot be opened) serialises the rescans and
// is joined when the watch is destroyed. The owner is called on that thread.

#include "platform/devicewatch/DeviceWatch.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the watch reports to: the PCM play/record manager.
class CBWUsbDeviceOwner {
public:
    virtual ~CBWUsbDeviceOwner() = default;
    // Called on the watcher thread with the locations that came and went.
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
    bool m_notFound = true;
};

class CBWUsbDeviceCheck {
public:
    // Enumerates at once, then starts watching. A null owner gets no notices.
    explicit CBWUsbDeviceCheck(CBWUsbDeviceOwner* owner,
                               std::unique_ptr<platform::IDeviceEventSource> source = platform::MakeUdevDeviceSource(),
                               std::chrono::milliseconds pollPeriod = std::chrono::seconds(2));
    // Stops the watcher thread and joins it.
    virtual ~CBWUsbDeviceCheck();
    CBWUsbDeviceCheck(const CBWUsbDeviceCheck&) = delete;
    CBWUsbDeviceCheck& operator=(const CBWUsbDeviceCheck&) = delete;

    // Builds the list again and reports the difference to the owner. The watcher
    // thread runs it after each change; one rescan at a time.
    void Rescan();
    // The locations now listed, in discovery order.
    [[nodiscard]] std::vector<std::string> Locations() const;
    // Whether the device enumeration works here at all.
    [[nodiscard]] bool CanEnumerate() const noexcept { return m_canEnumerate; }

private:
    bool EnumerateDevices(std::vector<CBWUsbDeviceEntry>& list);
    void OnDeviceEvent();

    mutable std::mutex m_lock; // the list; held over a whole rescan
    std::vector<CBWUsbDeviceEntry> m_devices;
    CBWUsbDeviceOwner* m_owner;
    bool m_canEnumerate = false;
    std::unique_ptr<platform::CDeviceWatch> m_watch; // last: stopped first
};
