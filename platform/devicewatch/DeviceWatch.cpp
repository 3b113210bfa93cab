/*
 * Lists the devices that match a filter and runs one thread that reports their arrivals, removals
 * and changes to the owner. Start chooses the thread's loop: it waits on the source's monitor if
 * that opens, and otherwise compares successive listings. Stop sets a flag under the lock, wakes
 * whichever wait is in use and joins the thread.
 */
#include "platform/devicewatch/DeviceWatch.h"

#include <algorithm>
#include <set>

namespace platform {

bool DeviceFilter::Matches(const DeviceInfo& device) const
{
    if (!subsystem.empty() && device.subsystem != subsystem)
        return false;
    for (const auto& [name, value] : properties) {
        const auto it = device.properties.find(name);
        if (it == device.properties.end() || it->second != value)
            return false;
    }
    return true;
}

CDeviceWatch::CDeviceWatch(DeviceFilter filter, Owner owner, std::unique_ptr<IDeviceEventSource> source,
                           std::chrono::milliseconds pollPeriod)
    : m_filter(std::move(filter)), m_owner(std::move(owner)), m_source(std::move(source)), m_pollPeriod(pollPeriod)
{
}

CDeviceWatch::~CDeviceWatch() { Stop(); }

HRESULT CDeviceWatch::Enumerate(std::vector<DeviceInfo>& out)
{
    out.clear();
    std::vector<DeviceInfo> all;
    if (!m_source || !m_source->Enumerate(m_filter, all))
        return E_FAIL;
    // The source may ignore the property matches, so the whole filter is applied here again.
    for (DeviceInfo& device : all)
        if (m_filter.Matches(device))
            out.push_back(std::move(device));
    return S_OK;
}

HRESULT CDeviceWatch::Start()
{
    if (m_thread.joinable())
        return S_FALSE;
    if (!m_source)
        return E_FAIL;
    {
        std::lock_guard guard(m_lock);
        m_stop = false;
    }
    // Settled before the thread exists, because the thread picks its loop by it and Stop decides
    // by it whether the source needs waking.
    m_polling = !m_source->OpenMonitor(m_filter);
    try {
        m_thread = std::thread([this] { m_polling ? RunPolling() : RunMonitor(); });
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

void CDeviceWatch::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (!m_polling)
        m_source->Wake();
    m_thread.join();
}

void CDeviceWatch::RunMonitor()
{
    for (;;) {
        std::optional<DeviceEvent> event = m_source->WaitEvent();
        {
            std::lock_guard guard(m_lock);
            // The flag is checked before delivery, so an event that arrives together with Stop is
            // dropped. An empty result without the flag, such as from a wake left over from an
            // earlier run, just leads to another wait.
            if (m_stop)
                return;
        }
        if (event && m_filter.Matches(event->device) && m_owner)
            m_owner(*event);
    }
}

void CDeviceWatch::RunPolling()
{
    std::vector<DeviceInfo> known;
    // If the first listing fails, the first one that succeeds becomes the baseline and is not
    // reported as a set of arrivals.
    bool haveKnown = Enumerate(known) >= 0;
    std::unique_lock lock(m_lock);
    for (;;) {
        if (m_wake.wait_for(lock, m_pollPeriod, [this] { return m_stop; }))
            return;
        // Listing and calling the owner happen without the lock, so Stop can set its flag
        // meanwhile.
        lock.unlock();
        std::vector<DeviceInfo> now;
        if (Enumerate(now) >= 0) {
            if (haveKnown) {
                // Removals first, then arrivals, each in the order of the listings.
                const auto has = [](const std::vector<DeviceInfo>& list, const std::string& path) {
                    return std::any_of(list.begin(), list.end(), [&](const DeviceInfo& d) { return d.sysPath == path; });
                };
                for (const DeviceInfo& old : known)
                    if (!has(now, old.sysPath) && m_owner)
                        m_owner({DeviceAction::Remove, old});
                for (const DeviceInfo& device : now)
                    if (!has(known, device.sysPath) && m_owner)
                        m_owner({DeviceAction::Add, device});
            }
            // A failed listing skips this and keeps the old baseline, so it is not taken for the
            // removal of every device.
            known = std::move(now);
            haveKnown = true;
        }
        lock.lock();
    }
}

} // namespace platform
