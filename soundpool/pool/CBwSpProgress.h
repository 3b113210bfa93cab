#pragma once
// The progress objects of the sound pool. CBwSpConvPosUpdate estimates a conversion's
// progress from the growing size of the file being written, once a second on a thread
// of its own. CBwSpCopyAudioFile copies an entry's source to its destination on a
// thread, with pause and stop, and estimates the copy's progress on a second thread.
//
// The copy goes into a temporary file beside the destination, renamed over it at the
// end: a stopped or failed copy removes its temporary file, so no partial file ever
// carries the destination's name. Ticks and waits use the injected clock.

#include "platform/Result.h"
#include "platform/sync/Clock.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CBwSpSoundFile;

class CBwSpConvPosUpdate {
public:
    explicit CBwSpConvPosUpdate(platform::Clock& clock = platform::SystemClock()) : m_clock(clock) {}
    ~CBwSpConvPosUpdate();
    CBwSpConvPosUpdate(const CBwSpConvPosUpdate&) = delete;
    CBwSpConvPosUpdate& operator=(const CBwSpConvPosUpdate&) = delete;

    HRESULT SetConvTotalByte(int32_t low, int32_t high);
    HRESULT StartConvPosUpdate();
    HRESULT StopConvPosUpdate();
    // The file the entry writes now (its destination, else its reference); null: nothing.
    HRESULT SetCurrentFile(CBwSpSoundFile* entry);
    HRESULT PauseConvPosUpdate(bool pause);
    HRESULT GetConvProgress(int32_t* progress, int32_t* timeLeft) const;
    // One tick: reads the current file's size and updates progress and time left.
    void UpdateConvProgress();

private:
    void Run();

    platform::Clock& m_clock;
    std::string m_currentFile;
    mutable std::mutex m_lock;
    platform::Thread m_thread;
    std::unique_ptr<platform::Event> m_stop;
    std::unique_ptr<platform::Event> m_run;
    std::atomic<int64_t> m_total{0};
    int64_t m_finished = 0;
    int64_t m_current = 0;
    std::atomic<uint32_t> m_startTick{0};
    uint32_t m_pauseTick = 0;
    std::atomic<int32_t> m_progress{0};
    std::atomic<int32_t> m_timeLeft{0};
};

class CBwSpCopyAudioFile {
public:
    explicit CBwSpCopyAudioFile(platform::Clock& clock = platform::SystemClock()) : m_clock(clock) {}
    ~CBwSpCopyAudioFile();
    CBwSpCopyAudioFile(const CBwSpCopyAudioFile&) = delete;
    CBwSpCopyAudioFile& operator=(const CBwSpCopyAudioFile&) = delete;

    // The pool's done and failed events (not owned).
    void SetEventNames(platform::Event* done, platform::Event* failed) noexcept;
    HRESULT SetCopyTotalByte(int32_t low, int32_t high);
    HRESULT StartCopyFile(CBwSpSoundFile* entry);
    HRESULT StopCopyFile();
    HRESULT PauseCopyFile(bool pause);
    HRESULT StartCopyPosUpdate();
    HRESULT StopCopyPosUpdate();
    HRESULT PauseCopyPosUpdate(bool pause);
    HRESULT GetCopyProgress(int32_t* progress, int32_t* timeLeft) const;

    // Copies source to destination through a temporary file, calling progress(bytes so
    // far) after each chunk; progress false cancels. True when the copy was renamed into place.
    static bool CopyFileWithProgress(const std::string& source, const std::string& destination,
                                     const std::function<bool(int64_t)>& progress);

private:
    void CopyThread();
    void ProgressThread();
    // After each chunk: false cancels. Waits while paused.
    bool OnChunk(int64_t transferred);

    platform::Clock& m_clock;
    CBwSpSoundFile* m_entry = nullptr;
    platform::Thread m_copyThread;
    // Live as long as the object, so a pause asked before a file starts holds it too.
    platform::Event m_copyStop{platform::EventReset::Auto};
    platform::Event m_copyRun{platform::EventReset::Manual, true};
    std::atomic<int32_t> m_cancel{0};
    std::atomic<bool> m_copyExists{false}; // a copy thread was started and not yet stopped
    platform::Thread m_progressThread;
    std::unique_ptr<platform::Event> m_progressStop;
    std::unique_ptr<platform::Event> m_progressRun;
    std::atomic<int64_t> m_total{0};
    std::atomic<int64_t> m_finished{0};
    std::atomic<int64_t> m_current{0};
    std::atomic<uint32_t> m_startTick{0};
    std::atomic<int32_t> m_progress{0};
    std::atomic<int32_t> m_timeLeft{0};
    uint32_t m_pauseTick = 0;
    std::atomic<platform::Event*> m_done{nullptr};
    std::atomic<platform::Event*> m_failed{nullptr};
};

// The time left in seconds of a run that has written `written` of `total` bytes in
// `elapsedMs`; 0 while nothing is known (no division by zero).
[[nodiscard]] double EstimateLeftMs(int64_t total, int64_t written, int64_t elapsedMs) noexcept;
