#pragma once
// Job status polling: while the disc writer erases or writes, one status thread per
// job asks it once a second how far it is and turns the answers into reports
// (started, progress, completed, aborted, failed) through OnEraseStatus and
// OnBurnStatus, which run on the status thread.
//
// Design: the erase position is a time estimate from the expected erase time on the
// injected clock (its sleeps and ticks), so tests run instantly; without an estimate
// the position stays 0 while the writer runs and completion comes at once with 100.
// A derived class waits for the status thread in its destructor (the thread calls
// its reports).

#include "cdr-writer/CTwCsCdrAudioDisc.h"
#include "cdr-writer/CTwCsCdrDataDisc.h"
#include "cdr-writer/CTwCsCdrDrive.h"
#include "cdr-writer/TwCsCdrAccess.h"
#include "platform/sync/Thread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CTwCsCdrStatus {
public:
    // Report types.
    enum : int32_t { kStarted = 0, kAtFirst = 1, kProgress = 2, kAtLast = 3, kAborted = 4, kCompleted = 5, kFailed = 6 };
    static constexpr uint32_t kPollMs = 1000;

    CTwCsCdrStatus(CTwCsCdrDrivePtr drive, CTwCsCdrAccess* access, platform::Clock& clock = platform::SystemClock());
    virtual ~CTwCsCdrStatus();
    CTwCsCdrStatus(const CTwCsCdrStatus&) = delete;
    CTwCsCdrStatus& operator=(const CTwCsCdrStatus&) = delete;

    // Each waits for an earlier status thread, then starts its own; false when it
    // does not start.
    bool UpdateDiscErasingStatus(double expectedMs);
    bool UpdateAudioDiscBurningStatus();
    bool UpdateDataDiscBurningStatus();
    void WaitForStatusThread() noexcept;

    void SetStopRequested(bool stop) noexcept { m_stopRequested = stop; }
    [[nodiscard]] bool StopRequested() const noexcept { return m_stopRequested; }
    [[nodiscard]] std::recursive_mutex& JobLock() noexcept { return m_lock; }
    void SetAudioDisc(std::unique_ptr<CTwCsCdrAudioDisc> disc) noexcept { m_audioDisc = std::move(disc); }
    void SetDataDisc(std::unique_ptr<CTwCsCdrDataDisc> disc) noexcept { m_dataDisc = std::move(disc); }
    [[nodiscard]] CTwCsCdrAudioDisc* AudioDisc() const noexcept { return m_audioDisc.get(); }
    [[nodiscard]] CTwCsCdrDataDisc* DataDisc() const noexcept { return m_dataDisc.get(); }

protected:
    virtual void OnEraseStatus(int32_t type, int32_t value) = 0;
    virtual void OnBurnStatus(int32_t type, int32_t value) = 0;

    [[nodiscard]] const CTwCsCdrDrivePtr& Drive() const noexcept { return m_drive; }
    [[nodiscard]] CTwCsCdrAccess* AccessLayer() const noexcept { return m_access; }
    [[nodiscard]] platform::Clock& JobClock() const noexcept { return m_clock; }
    // The class hands these over after construction; set before any job starts.
    void SetDriveRecord(CTwCsCdrDrivePtr drive) noexcept { m_drive = std::move(drive); }
    void SetAccessLayer(CTwCsCdrAccess* access) noexcept { m_access = access; }
    void SetAccessLayer(std::shared_ptr<CTwCsCdrAccess> access) noexcept
    {
        m_access = access.get();
        m_keepAccess = std::move(access);
    }

private:
    bool Start(void (CTwCsCdrStatus::*proc)());
    void RunGuarded(const char* scope, void (CTwCsCdrStatus::*loop)(uint32_t), bool erase) noexcept;
    void DiscErasingStatusProc();
    void AudioDiscBurningStatusProc();
    void DataDiscBurningStatusProc();
    void EraseLoop(uint32_t unit);
    void AudioLoop(uint32_t unit);
    void DataLoop(uint32_t unit);
    // Aborted rather than completed: the unit failed without sense data, or a stop was asked.
    [[nodiscard]] bool EndedByAbort(uint32_t unit);
    [[nodiscard]] int32_t ErasePosition(uint64_t startMs) const noexcept;

    CTwCsCdrDrivePtr m_drive;
    CTwCsCdrAccess* m_access;
    std::shared_ptr<CTwCsCdrAccess> m_keepAccess; // when the layer is shared
    platform::Clock& m_clock;
    std::recursive_mutex m_lock;
    std::unique_ptr<CTwCsCdrAudioDisc> m_audioDisc;
    std::unique_ptr<CTwCsCdrDataDisc> m_dataDisc;
    double m_expectedEraseMs = 0;
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_threadLock;
    platform::Thread m_thread;
};
