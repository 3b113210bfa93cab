#pragma once
// The lowest base of the CD-R class: it owns what every object and converter of the
// class shares (the access layer and the drive list) and does the work behind each
// device event, on the caller's thread, on its asynchronous device-event thread, or
// after a delay thread saw a busy drive unlocked.
//
// Design:
// - Pending events wait in one locked queue that the asynchronous thread drains in
//   order; a batch is never overwritten.
// - Delay threads are owned here and joined by CloseDevices, which wakes them by
//   setting their drives' unlock events; an event they see after that is dropped.
// - A rebuild refreshes drive records in place by unit id (holders keep theirs) and
//   drops only the records of units that left.
// - The lists and records are shared with objects and converters; the class's event
//   lock (CTwCsCdrEvent) orders device-event handling.

#include "cdr-writer/CTwCsCdrDrive.h"
#include "cdr-writer/TwCsCdrAccess.h"
#include "platform/sync/Thread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CTwCsCdrUpdate {
public:
    // partners: how the access layer makes its partners (tests); clock for the drives.
    explicit CTwCsCdrUpdate(TwCsCdrPartners partners = {});
    virtual ~CTwCsCdrUpdate();
    CTwCsCdrUpdate(const CTwCsCdrUpdate&) = delete;
    CTwCsCdrUpdate& operator=(const CTwCsCdrUpdate&) = delete;

    // Makes the access layer and the drive list when missing and (re)starts the
    // asynchronous thread; throws TW_E_CDR_INTERNAL_ERROR when it cannot start.
    virtual bool OpenDevices();
    // Ends the asynchronous and delay threads, then drops the list and the access layer.
    virtual void CloseDevices();
    // Handles one device event (the parser supplies it).
    virtual void OnDeviceEvent(int32_t driveIndex, int32_t event) noexcept = 0;

    // Queues the pairs for the asynchronous thread; false when it does not run or
    // nothing is given.
    bool ExecuteAsyncDeviceEvent(int32_t count, const int32_t* driveIndexes, const int32_t* events);
    [[nodiscard]] CTwCsCdrAccess* Access() const noexcept { return m_access.get(); }
    // Objects and converters keep the layer alive past the class's close.
    [[nodiscard]] std::shared_ptr<CTwCsCdrAccess> SharedAccess() const noexcept { return m_access; }
    [[nodiscard]] CTwCsCdrDriveList* Drives() const noexcept { return m_drives.get(); }

protected:
    // The work behind the device events.
    [[nodiscard]] virtual bool NewMediaArrived(int32_t driveIndex);
    [[nodiscard]] virtual bool IsMediaInsertedByIndex(int32_t driveIndex);
    [[nodiscard]] virtual bool MediaRemoved(int32_t driveIndex);
    [[nodiscard]] virtual bool DriveDisconnected(int32_t driveIndex);
    // Throws the access layer's failures.
    virtual void UpdateDriveList();
    [[nodiscard]] virtual bool NewDriveConnected(int32_t driveIndex);
    [[nodiscard]] virtual bool DriveState(int32_t driveIndex, uint32_t& state);
    // Holds event back until the drive of that index is unlocked; false when the
    // thread does not start.
    virtual bool AddToDelayDeviceEvent(int32_t driveIndex, int32_t event);

    [[nodiscard]] const TwCsCdrPartners& Partners() const noexcept { return m_partners; }
    [[nodiscard]] platform::Clock& DeviceClock() const noexcept { return m_clock; }
    // Drops the list and the access layer once the threads have ended; the parser
    // does it under its lock.
    virtual void ReleaseDevices() noexcept;
    bool StartAsyncDeviceEvent();
    void EndAsyncDeviceEvent();

private:
    void AsyncDeviceEventProc();
    void DelayDeviceEventProc(const CTwCsCdrDrivePtr& drive, int32_t driveIndex, int32_t event);
    // A recorder's device record for the unit, or null for another kind of drive.
    [[nodiscard]] std::unique_ptr<CTwCsCdrDevice> RecorderDevice(uint32_t position);

    TwCsCdrPartners m_partners;
    platform::Clock& m_clock;
    std::shared_ptr<CTwCsCdrAccess> m_access;
    std::unique_ptr<CTwCsCdrDriveList> m_drives;

    std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<std::pair<int32_t, int32_t>> m_pending;
    bool m_asyncRunning = false;
    bool m_stop = false;
    platform::Thread m_asyncThread;

    std::mutex m_delayLock;
    struct Delay {
        CTwCsCdrDrivePtr drive;
        platform::Thread thread;
    };
    std::vector<std::unique_ptr<Delay>> m_delays;
    bool m_closing = false;
};
