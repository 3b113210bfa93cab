#pragma once
// Watches the kernel's devices of one subsystem: an enumeration with each device's
// parents, and a watcher thread that tells its owner when a matching device arrives,
// goes or changes. Over libudev; where the netlink monitor cannot be opened (as in
// containers) the watcher enumerates again every poll period and reports the
// difference. The event source can be replaced (tests).

#include "platform/Result.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

struct DeviceParent {
    std::string sysPath;
    std::string subsystem;
    std::map<std::string, std::string> attributes; // sysfs attributes that could be read
};

struct DeviceInfo {
    std::string sysPath;
    std::string subsystem;
    std::string devType;
    std::string devNode; // "" when the device has no node
    std::map<std::string, std::string> properties;
    std::vector<DeviceParent> parents; // nearest first, up to the root
};

enum class DeviceAction { Add, Remove, Change };

struct DeviceEvent {
    DeviceAction action = DeviceAction::Add;
    DeviceInfo device;
};

// A subsystem ("sound", "block") and optional property values that must all match.
struct DeviceFilter {
    std::string subsystem;
    std::vector<std::pair<std::string, std::string>> properties;

    [[nodiscard]] bool Matches(const DeviceInfo& device) const;
};

// Where devices and their events come from.
class IDeviceEventSource {
public:
    virtual ~IDeviceEventSource() = default;
    // The devices of the filter's subsystem now (the source need not apply the
    // property matches). False when devices cannot be enumerated at all.
    virtual bool Enumerate(const DeviceFilter& filter, std::vector<DeviceInfo>& out) = 0;
    // Opens the event monitor for the filter's subsystem; false when it cannot.
    virtual bool OpenMonitor(const DeviceFilter& filter) = 0;
    // Waits for the next event of the open monitor; empty after Wake. One thread.
    virtual std::optional<DeviceEvent> WaitEvent() = 0;
    // Makes a waiting or the next WaitEvent return empty. Any thread.
    virtual void Wake() = 0;
};

// The source over libudev.
[[nodiscard]] std::unique_ptr<IDeviceEventSource> MakeUdevDeviceSource();

class CDeviceWatch final {
public:
    using Owner = std::function<void(const DeviceEvent&)>;

    // The owner is called on the watcher thread, in the order of the events.
    CDeviceWatch(DeviceFilter filter, Owner owner, std::unique_ptr<IDeviceEventSource> source = MakeUdevDeviceSource(),
                 std::chrono::milliseconds pollPeriod = std::chrono::seconds(2));
    // Stops.
    ~CDeviceWatch();
    CDeviceWatch(const CDeviceWatch&) = delete;
    CDeviceWatch& operator=(const CDeviceWatch&) = delete;

    // The matching devices now; E_FAIL when the source cannot enumerate.
    [[nodiscard]] HRESULT Enumerate(std::vector<DeviceInfo>& out);
    // Starts the watcher thread (S_FALSE when it runs already).
    HRESULT Start();
    // Ends the watcher thread and joins it; at most one poll period when polling.
    void Stop();
    // Whether the watcher fell back to polling (after Start).
    [[nodiscard]] bool IsPolling() const noexcept { return m_polling; }

private:
    void RunMonitor();
    void RunPolling();

    DeviceFilter m_filter;
    Owner m_owner;
    std::unique_ptr<IDeviceEventSource> m_source;
    std::chrono::milliseconds m_pollPeriod;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_polling = false;
};

} // namespace platform
