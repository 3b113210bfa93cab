/*
 * Stands in for a real device monitor: the test thread pushes events and listings, and the
 * watching code takes them through the IDeviceEventSource calls. One mutex guards both queues and
 * the wake flag, and a condition variable links Push and Wake to a blocked WaitEvent.
 */
#pragma once
// A device-event source for tests: events queued by the test, listings handed out one
// by one (the last one again once the script is used up).

#include "platform/devicewatch/DeviceWatch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

class ScriptedSource final : public IDeviceEventSource {
public:
    bool monitorOpens = true;

    void Push(DeviceEvent event)
    {
        std::lock_guard guard(m_lock);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    void AddListing(std::vector<DeviceInfo> listing)
    {
        std::lock_guard guard(m_lock);
        m_listings.push_back(std::move(listing));
    }
    bool Enumerate(const DeviceFilter& filter, std::vector<DeviceInfo>& out) override
    {
        std::lock_guard guard(m_lock);
        // With no listing ever added this fails and leaves out untouched, which lets a test act
        // out a failed enumeration.
        if (m_listings.empty())
            return false;
        out.clear();
        for (const DeviceInfo& d : m_listings.front())
            if (d.subsystem == filter.subsystem)
                out.push_back(d);
        if (m_listings.size() > 1)
            m_listings.pop_front();
        return true;
    }
    bool OpenMonitor(const DeviceFilter&) override { return monitorOpens; }
    std::optional<DeviceEvent> WaitEvent() override
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_woken || !m_events.empty(); });
        // A wake goes ahead of queued events, which stay queued for later calls. The flag
        // remembers a Wake made before the wait, but two such wakes end only one wait.
        if (m_woken) {
            m_woken = false;
            return std::nullopt;
        }
        DeviceEvent e = std::move(m_events.front());
        m_events.pop_front();
        return e;
    }
    void Wake() override
    {
        std::lock_guard guard(m_lock);
        m_woken = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<DeviceEvent> m_events;
    std::deque<std::vector<DeviceInfo>> m_listings;
    bool m_woken = false;
};

} // namespace platform
