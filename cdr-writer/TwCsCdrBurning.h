#pragma once
// The three long jobs of one drive (erase, audio disc, data disc), each on a job
// thread of its own, and the turning of the status threads' reports into the
// converter's notifications.
//
// A job thread hands its work to the disc writer, starts the status thread and then
// waits for the stop or the completed event, which the reports set. It holds the
// drive (LockDrive) and leaves the release to whoever ends the job. Every final
// report puts the drive's state word back to idle. Waits run on the injected clock.

#include "cdr-writer/TwCsCdrStatus.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <mutex>
#include <vector>

class CTwCsCdrBurning : public CTwCsCdrStatus {
public:
    // Notification types of the erase and write jobs.
    enum : int32_t {
        kEraseStarted = 0, kEraseFinished = 1, kEraseProgress = 2,
        kWriteStarted = 3, kWriteFinished = 4, kWriteProgress = 5,
        kWriteStartedB = 6, kWriteFinishedB = 7, kWriteProgressB = 8,
        kJobAborted = 9, kJobFailed = 10,
    };
    static constexpr uint32_t kJobStartDelayMs = 3000;
    static constexpr int kReadyPolls = 30;
    static constexpr uint32_t kReadyPollMs = 5000;
    static constexpr double kFullEraseMs = 1186000;

    CTwCsCdrBurning(CTwCsCdrDrivePtr drive, CTwCsCdrAccess* access, platform::Clock& clock = platform::SystemClock());
    // A derived class ends its job thread in its own destructor (the job calls it).
    ~CTwCsCdrBurning() override;

    // Each ends a finished job thread first; false when the new one does not start.
    bool StartDiscErasing();
    bool StartAudioDiscBurning();
    bool StartDataDiscBurning();
    // Abort the running job in the writer, wait for the unit and end the job thread.
    // Nothing happens without a job thread.
    void StopDiscErasing();
    void StopAudioDiscBurning();
    void StopDataDiscBurning();

    // The drive's hold: the unit is locked for writing by the first holder.
    virtual void LockDrive();
    // half: unlocks the unit but keeps the hold; else one holder less.
    virtual void UnlockDrive(bool half);
    // Waits for the unit, then refills the media record; false when it could not.
    bool UpdateMedia() noexcept;

    // The quick-erase estimate of a disc of this media type with these write speeds.
    [[nodiscard]] static double QuickEraseMs(int32_t mediaType, const std::vector<uint32_t>& speeds) noexcept;

protected:
    void OnEraseStatus(int32_t type, int32_t value) override;
    void OnBurnStatus(int32_t type, int32_t value) override;
    virtual void NotifyEraseEvent(int32_t type, int32_t value) = 0;
    virtual void NotifyWriteEvent(int32_t type, int32_t value) = 0;
    // Ends the job thread (sets the stop event and joins it); the destructor of a
    // derived class calls it.
    void FinishJobThread() noexcept;

private:
    bool StartJob(void (CTwCsCdrBurning::*proc)());
    void StopJob(void (CTwCsCdrAccess::*abort)(uint32_t));
    void RunJob(const char* scope, void (CTwCsCdrBurning::*steps)(), bool erase) noexcept;
    void DiscErasingProc();
    void AudioDiscBurningProc();
    void DataDiscBurningProc();
    void EraseSteps();
    void AudioSteps();
    void DataSteps();
    void WaitForJobEnd();
    void WaitUnitReady();
    [[nodiscard]] uint32_t WriteFlags() const noexcept;
    void SetIdle() noexcept;
    [[nodiscard]] CTwCsCdrDevice& DeviceOrThrow() const;

    std::mutex m_driveLock; // LockDrive and UnlockDrive
    std::mutex m_jobLock;   // the job thread and its events
    platform::Thread m_job;
    bool m_jobKnown = false;
    // Kept for the object's life: a status thread may still report after its job
    // thread ended; each start resets them.
    platform::Event m_stop{platform::EventReset::Auto};
    platform::Event m_completed{platform::EventReset::Auto};
};
