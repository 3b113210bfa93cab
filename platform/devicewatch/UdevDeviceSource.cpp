// The device source over libudev: enumeration with the parents' subsystems and
// attributes, and the netlink monitor woken through an eventfd.

#include "platform/devicewatch/DeviceWatch.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

namespace {

// Turns the null that libudev gives for an absent value into an empty string, since building a
// std::string from null is undefined.
std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// Copies all it needs into plain strings, so the result stays valid after the caller has released
// the device.
DeviceInfo Describe(udev_device* device)
{
    DeviceInfo info;
    info.sysPath = Text(udev_device_get_syspath(device));
    info.subsystem = Text(udev_device_get_subsystem(device));
    info.devType = Text(udev_device_get_devtype(device));
    info.devNode = Text(udev_device_get_devnode(device));
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device))
        info.properties[Text(udev_list_entry_get_name(entry))] = Text(udev_list_entry_get_value(entry));
    // The parents belong to the device and are freed with it.
    for (udev_device* parent = udev_device_get_parent(device); parent != nullptr;
         parent = udev_device_get_parent(parent)) {
        DeviceParent p;
        p.sysPath = Text(udev_device_get_syspath(parent));
        p.subsystem = Text(udev_device_get_subsystem(parent));
        udev_list_entry_foreach(entry, udev_device_get_sysattr_list_entry(parent))
        {
            const char* name = udev_list_entry_get_name(entry);
            // An attribute can be listed and yet not be readable; libudev then returns null and
            // the name is left out of the map.
            if (const char* value = udev_device_get_sysattr_value(parent, name))
                p.attributes[name] = value;
        }
        info.parents.push_back(std::move(p));
    }
    return info;
}

class CUdevDeviceSource final : public IDeviceEventSource {
public:
    // The eventfd is non-blocking so that neither reading nor writing it can hang a thread. If
    // either handle cannot be made, the object still exists and the methods that need it report
    // failure.
    CUdevDeviceSource() : m_udev(udev_new()), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    // No WaitEvent may be running by now, as its descriptors are closed here. CDeviceWatch ensures
    // this by joining its thread before it lets go of the source.
    ~CUdevDeviceSource() override
    {
        if (m_monitor != nullptr)
            udev_monitor_unref(m_monitor);
        if (m_udev != nullptr)
            udev_unref(m_udev);
        if (m_wake >= 0)
            ::close(m_wake);
    }
    CUdevDeviceSource(const CUdevDeviceSource&) = delete;
    CUdevDeviceSource& operator=(const CUdevDeviceSource&) = delete;

    bool Enumerate(const DeviceFilter& filter, std::vector<DeviceInfo>& out) override
    {
        out.clear();
        if (m_udev == nullptr)
            return false;
        udev_enumerate* walk = udev_enumerate_new(m_udev);
        if (walk == nullptr)
            return false;
        // An empty subsystem adds no match, so the scan then covers the devices of every
        // subsystem.
        bool ok = (filter.subsystem.empty() ||
                   udev_enumerate_add_match_subsystem(walk, filter.subsystem.c_str()) >= 0) &&
                  udev_enumerate_scan_devices(walk) >= 0;
        udev_list_entry* entry = nullptr;
        if (ok) {
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(walk))
            {
                // The scan yields only sysfs paths, so each device is opened separately. It may
                // have been unplugged since the scan, and is then passed over without failing the
                // whole listing.
                udev_device* device = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
                if (device == nullptr)
                    continue; // gone meanwhile
                out.push_back(Describe(device));
                udev_device_unref(device);
            }
        }
        // The list entries belong to the enumerator, so it is released only after the loop has
        // finished with them.
        udev_enumerate_unref(walk);
        return ok;
    }

    bool OpenMonitor(const DeviceFilter& filter) override
    {
        if (m_udev == nullptr || m_wake < 0)
            return false;
        // A monitor left open by an earlier run is used again, with the subsystem filter it was
        // opened with.
        if (m_monitor != nullptr)
            return true;
        // The "udev" group delivers events after the udev daemon has processed its rules, so the
        // properties set by those rules are present.
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (m_monitor == nullptr)
            return false;
        // The subsystem match is added before receiving is enabled, so the socket starts out
        // already filtered. On failure the monitor is dropped and the pointer reset, which lets a
        // later call try again.
        if ((!filter.subsystem.empty() &&
             udev_monitor_filter_add_match_subsystem_devtype(m_monitor, filter.subsystem.c_str(), nullptr) < 0) ||
            udev_monitor_enable_receiving(m_monitor) < 0) {
            udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
            return false;
        }
        return true;
    }

    std::optional<DeviceEvent> WaitEvent() override
    {
        if (m_monitor == nullptr)
            return std::nullopt;
        for (;;) {
            // There is no timeout: the thread sleeps until either the monitor or the eventfd has
            // something to read.
            pollfd fds[2] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue; // interrupted
            // The wake is looked at first, so a steady stream of device events cannot delay
            // stopping. The read sets the counter back to zero, which merges several wakes into
            // one empty result.
            if (fds[1].revents != 0) {
                uint64_t count = 0;
                (void)!::read(m_wake, &count, sizeof count);
                return std::nullopt;
            }
            udev_device* device = udev_monitor_receive_device(m_monitor);
            // An empty result is kept for wakes, so a message that yields no device leads back to
            // the wait.
            if (device == nullptr)
                continue;
            DeviceEvent event;
            const std::string action = Text(udev_device_get_action(device));
            // Anything other than "add" or "remove", for example "bind" or "move", is reported as
            // a change.
            event.action = action == "add" ? DeviceAction::Add
                           : action == "remove" ? DeviceAction::Remove
                                                : DeviceAction::Change;
            event.device = Describe(device);
            udev_device_unref(device);
            return event;
        }
    }

    void Wake() override
    {
        // An eventfd takes eight-byte writes and adds them to its counter. The count stays until
        // it is read, so a wake sent before WaitEvent begins is not lost.
        const uint64_t one = 1;
        if (m_wake >= 0)
            (void)!::write(m_wake, &one, sizeof one);
    }

private:
    udev* m_udev;
    udev_monitor* m_monitor = nullptr;
    // Negative when the eventfd could not be created; OpenMonitor then refuses, which makes the
    // watcher poll.
    int m_wake;
};

} // namespace

std::unique_ptr<IDeviceEventSource> MakeUdevDeviceSource() { return std::make_unique<CUdevDeviceSource>(); }

} // namespace platform
