/*
 * Queues device events, runs them on one thread, and keeps the drive list in step with the
 * attached recorders. Events enter through ExecuteAsyncDeviceEvent, either directly or from a
 * delay thread once its drive is unlocked, and AsyncDeviceEventProc hands them to OnDeviceEvent.
 * The methods behind the events look a drive up by index or unit id and change its record under
 * that drive's lock. OpenDevices has to run first, since without the list and the access layer
 * these methods find nothing to work on. m_queueLock guards the queue and its flags, m_delayLock
 * the delay threads and m_closing.
 */
#include "cdr-writer/TwCsCdrUpdate.h"

#include "cdr-writer/TwCsCdr.h"
#include "cdr-writer/TwCsCdrTrace.h"
#include "model/helpers/CTwCsException.h"

#include <new>

using twcscdr::CTwCsCdrScope;

namespace {

void RawLine(const char* text)
{
    twcscdr::TraceRaw(text);
    twcscdr::TraceRaw("\n");
}

bool IsRecorder(const CTwCsCdrDevice& device) noexcept
{
    // UpdateDriveList and NewDriveConnected both filter through this test by way of
    // RecorderDevice, so neither lists a drive of another class.
    return device.DriveClass() == CTwCsCdrDevice::kWriteOnce || device.DriveClass() == CTwCsCdrDevice::kRewriter;
}

} // namespace

// The clock is taken from m_partners, not from the parameter, which has been moved from by then;
// this relies on m_partners being declared before m_clock.
CTwCsCdrUpdate::CTwCsCdrUpdate(TwCsCdrPartners partners)
    : m_partners(std::move(partners)), m_clock(m_partners.clock ? *m_partners.clock : platform::SystemClock())
{
}

CTwCsCdrUpdate::~CTwCsCdrUpdate()
{
    // Derived classes close first (the threads call their OnDeviceEvent); this only
    // makes sure no thread outlives the object.
    CTwCsCdrUpdate::CloseDevices();
}

bool CTwCsCdrUpdate::OpenDevices()
{
    if (!m_drives)
        m_drives = std::make_unique<CTwCsCdrDriveList>();
    if (!m_access)
        m_access = std::make_shared<CTwCsCdrAccess>(m_partners);
    {
        // Lets delayed events in again after an earlier CloseDevices.
        std::lock_guard lock(m_delayLock);
        m_closing = false;
    }
    if (!StartAsyncDeviceEvent())
        ThrowTwCsException(twcscdr::TW_E_CDR_INTERNAL_ERROR);
    return true;
}

void CTwCsCdrUpdate::CloseDevices()
{
    std::vector<std::unique_ptr<Delay>> delays;
    {
        std::lock_guard lock(m_delayLock);
        // Set before the drives are signaled: a woken delay thread then sees it and drops its
        // event, and AddToDelayDeviceEvent refuses new ones.
        m_closing = true;
        for (const auto& d : m_delays)
            d->drive->SignalUnlock();
        // Taken out of the member so the joins below run without m_delayLock. A woken delay thread
        // needs that lock for its m_closing check, and joining under it would deadlock.
        delays.swap(m_delays);
    }
    for (const auto& d : delays)
        d->thread.Join();
    // The event thread ends before the release because its handlers may still be using the drive
    // list and the access layer.
    EndAsyncDeviceEvent();
    ReleaseDevices();
}

void CTwCsCdrUpdate::ReleaseDevices() noexcept
{
    m_drives.reset();
    m_access.reset();
}

// ---- the asynchronous device-event thread ---------------------------------------------

bool CTwCsCdrUpdate::StartAsyncDeviceEvent()
{
    CTwCsCdrScope scope("CTwCsCdrUpdate::StartAsyncDeviceEvent");
    EndAsyncDeviceEvent();
    try {
        {
            // The state is set before the thread starts, because the thread tests m_stop at once
            // and ExecuteAsyncDeviceEvent refuses events while m_asyncRunning is false. Events
            // left from an earlier run are dropped.
            std::lock_guard lock(m_queueLock);
            m_stop = false;
            m_pending.clear();
            m_asyncRunning = true;
        }
        m_asyncThread = platform::StartThread([this] { AsyncDeviceEventProc(); }, platform::ThreadPriority::Normal,
                                              "TwCsCdrEvents");
        return m_asyncThread.Joinable();
    } catch (...) {
        std::lock_guard lock(m_queueLock);
        m_asyncRunning = false;
        return false;
    }
}

void CTwCsCdrUpdate::EndAsyncDeviceEvent()
{
    {
        std::lock_guard lock(m_queueLock);
        if (!m_asyncRunning)
            return;
        // Changed under the lock so the thread cannot test its wait condition, miss the change and
        // then sleep through the notification.
        m_stop = true;
    }
    CTwCsCdrScope scope("CTwCsCdrUpdate::EndAsyncDeviceEvent");
    m_queueChanged.notify_all();
    // Joined without m_queueLock, which the thread must retake to wake up. A batch already being
    // handled is finished first; events still queued are discarded below.
    m_asyncThread.Join();
    std::lock_guard lock(m_queueLock);
    m_pending.clear();
    m_asyncRunning = false;
}

bool CTwCsCdrUpdate::ExecuteAsyncDeviceEvent(int32_t count, const int32_t* driveIndexes, const int32_t* events)
{
    CTwCsCdrScope scope("CTwCsCdrUpdate::ExecuteAsyncDeviceEvent");
    if (count <= 0 || !driveIndexes || !events)
        return false;
    try {
        // One lock covers the whole loop, so the pairs of one call stay together and in the given
        // order.
        std::lock_guard lock(m_queueLock);
        if (!m_asyncRunning || m_stop)
            return false;
        for (int32_t i = 0; i < count; ++i)
            m_pending.emplace_back(driveIndexes[i], events[i]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_queueChanged.notify_all();
    return true;
}

void CTwCsCdrUpdate::AsyncDeviceEventProc()
{
    CTwCsCdrScope scope("CTwCsCdrUpdate::AsyncDeviceEventProc");
    std::unique_lock lock(m_queueLock);
    for (;;) {
        m_queueChanged.wait(lock, [this] { return m_stop || !m_pending.empty(); });
        // Tested before the queue is taken, so a stop wins over events that are still pending.
        if (m_stop) {
            RawLine("m_pAsyncEvent->hEventStop signaled");
            return;
        }
        std::deque<std::pair<int32_t, int32_t>> batch;
        // Takes the whole queue and then unlocks, so a handler can queue further events without
        // deadlock. With A and B queued, an event C added while A is handled waits for the next
        // batch, after B.
        batch.swap(m_pending);
        lock.unlock();
        RawLine("m_pAsyncEvent->hEventExecute signaled");
        for (const auto& [index, event] : batch)
            OnDeviceEvent(index, event);
        RawLine("m_pAsyncEvent->hEventCompleted signaled");
        lock.lock();
    }
}

// ---- delayed events -------------------------------------------------------------------

bool CTwCsCdrUpdate::AddToDelayDeviceEvent(int32_t driveIndex, int32_t event)
{
    CTwCsCdrScope scope("CTwCsCdrStatus::AddToDelayDeviceEvent");
    const CTwCsCdrDrivePtr drive = m_drives ? m_drives->FindByDriveIndex(driveIndex) : nullptr;
    if (!drive)
        return true; // nothing to wait for: the event ends here, as its thread would at once
    try {
        // The closing check and the insertion share one lock, so CloseDevices either finds this
        // delay and joins it, or the call is refused.
        std::lock_guard lock(m_delayLock);
        if (m_closing)
            return false;
        auto delay = std::make_unique<Delay>();
        delay->drive = drive;
        delay->thread = platform::StartThread(
            [this, drive, driveIndex, event] { DelayDeviceEventProc(drive, driveIndex, event); },
            platform::ThreadPriority::Normal, "TwCsCdrDelay");
        m_delays.push_back(std::move(delay));
        return true;
    } catch (...) {
        return false;
    }
}

void CTwCsCdrUpdate::DelayDeviceEventProc(const CTwCsCdrDrivePtr& drive, int32_t driveIndex, int32_t event)
{
    CTwCsCdrScope scope("CTwCsCdrStatus::DelayDeviceEventProc");
    if (!drive->WaitForUnlockSignaled())
        return;
    {
        // CloseDevices wakes the wait with the same signal as a real unlock; this flag tells the
        // two apart.
        std::lock_guard lock(m_delayLock);
        if (m_closing)
            return;
    }
    RawLine("pCdrDrive->WaitForUnlockSignaled signaled");
    (void)ExecuteAsyncDeviceEvent(1, &driveIndex, &event);
}

// ---- the work behind the events ---------------------------------------------------------

bool CTwCsCdrUpdate::NewMediaArrived(int32_t driveIndex)
{
    CTwCsCdrScope scope("CTwCsCdrUpdate::NewMediaArrived");
    const CTwCsCdrDrivePtr drive = m_drives ? m_drives->FindByDriveIndex(driveIndex) : nullptr;
    if (!drive || !m_access)
        return false;
    // Held across reset and refill, so another holder of the lock does not meet a half-filled
    // record. The result of GetMediaByUnit is ignored; the refilled record decides the answer.
    std::lock_guard lock(drive->Lock());
    drive->Media().Reset();
    (void)m_access->GetMediaByUnit(drive->Device().UnitId(), drive->Media());
    return drive->Media().IsInserted();
}

bool CTwCsCdrUpdate::IsMediaInsertedByIndex(int32_t driveIndex)
{
    const CTwCsCdrDrivePtr drive = m_drives ? m_drives->FindByDriveIndex(driveIndex) : nullptr;
    // Answers from the stored record without asking the drive, so it is as recent as the last
    // media update.
    return drive && drive->Media().IsInserted();
}

bool CTwCsCdrUpdate::MediaRemoved(int32_t driveIndex)
{
    CTwCsCdrScope scope("CTwCsCdrUpdate::MediaRemoved");
    const CTwCsCdrDrivePtr drive = m_drives ? m_drives->FindByDriveIndex(driveIndex) : nullptr;
    if (!drive)
        return false;
    std::lock_guard lock(drive->Lock());
    drive->Media().Reset();
    return true;
}

bool CTwCsCdrUpdate::DriveDisconnected(int32_t driveIndex)
{
    CTwCsCdrScope scope("CTwCsCdrUpdate::DriveDisconnected");
    // An index that is not listed still gives true: the drive is gone either way.
    if (m_drives)
        m_drives->RemoveByDriveIndex(driveIndex);
    return true;
}

bool CTwCsCdrUpdate::DriveState(int32_t driveIndex, uint32_t& state)
{
    const CTwCsCdrDrivePtr drive = m_drives ? m_drives->FindByDriveIndex(driveIndex) : nullptr;
    if (!drive)
        return false;
    // Written only when the drive is found; on false the caller's value is left as it was.
    state = drive->State();
    return true;
}

std::unique_ptr<CTwCsCdrDevice> CTwCsCdrUpdate::RecorderDevice(uint32_t position)
{
    // The nothrow form gives null instead of std::bad_alloc, so the failure leaves as a
    // CTwCsException with its own message key. Callers check m_access beforehand.
    std::unique_ptr<CTwCsCdrDevice> device(new (std::nothrow) CTwCsCdrDevice());
    if (!device)
        ThrowTwCsException(E_OUTOFMEMORY, twcscdr::kKeyDeviceRecordNull);
    m_access->GetDeviceByIndex(position, *device);
    return IsRecorder(*device) ? std::move(device) : nullptr;
}

void CTwCsCdrUpdate::UpdateDriveList()
{
    CTwCsCdrScope scope("CTwCsCdrUpdate::UpdateDriveList");
    if (!m_access || !m_drives)
        return;
    const int32_t count = m_access->GetUnitCount();
    // Built aside and assigned at the end, so an exception midway leaves the old list in place,
    // though records reached by then may already be refreshed. Units that left are simply not
    // carried over.
    CTwCsCdrDriveList rebuilt;
    for (int32_t i = 0; i < count; ++i) {
        const std::unique_ptr<CTwCsCdrDevice> device = RecorderDevice(static_cast<uint32_t>(i));
        if (!device)
            continue;
        // A drive still present keeps its record, which its holders share.
        CTwCsCdrDrivePtr drive = m_drives->FindByUnitId(device->UnitId());
        if (!drive) {
            try {
                drive = std::make_shared<CTwCsCdrDrive>(m_clock);
            } catch (const std::bad_alloc&) {
                ThrowTwCsException(E_OUTOFMEMORY, twcscdr::kKeyDriveRecordNull);
            }
        }
        {
            // Other holders share this record, so the device data is replaced under the drive's
            // lock.
            std::lock_guard lock(drive->Lock());
            drive->Device() = *device;
        }
        rebuilt.Add(std::move(drive));
    }
    *m_drives = std::move(rebuilt);
}

bool CTwCsCdrUpdate::NewDriveConnected(int32_t driveIndex)
{
    // Any exception inside becomes false, unlike UpdateDriveList, which lets it through.
    return twcscdr::TwCsCdrGuardValue("CTwCsCdrUpdate::NewDriveConnected", false, [&] {
        if (!m_access || !m_drives)
            return false;
        // The unit that arrived is the one whose letter gives the notice's drive index.
        const int32_t count = m_access->GetUnitCount();
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t unit = m_access->GetUnitByIndex(static_cast<uint32_t>(i));
            // The low byte of a unit id is its drive letter: 'E' is 69, minus 'A' (65) gives 4,
            // which matches drive index 4.
            if (unit == CTwCsCdrAccess::kNoUnit || static_cast<int32_t>(unit & 0xFF) - 'A' != driveIndex)
                continue;
            const std::unique_ptr<CTwCsCdrDevice> device = RecorderDevice(static_cast<uint32_t>(i));
            if (!device)
                return false;
            // A known unit keeps its record, so a repeated arrival refreshes it instead of adding
            // a second one.
            CTwCsCdrDrivePtr drive = m_drives->FindByUnitId(unit);
            if (!drive) {
                drive = std::make_shared<CTwCsCdrDrive>(m_clock);
                m_drives->Add(drive);
            }
            std::lock_guard lock(drive->Lock());
            drive->Device() = *device;
            drive->Media().Reset();
            (void)m_access->GetMediaByUnit(unit, drive->Media());
            return true;
        }
        return false;
    });
}
