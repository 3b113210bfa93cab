#pragma once
// CDSDFileAccess: base of the units that work on a file (reader, writer, meter). It
// holds the file path, the transfer window (start position, file-in time, duration,
// all in packet samples), the status and the error code.
//
// The status is written by the control operations (under the engine's process lock)
// and by the packet call; a unit's own thread may read it, so it is atomic.

#include "dsd-engine/chain/CProcessUnit.h"

#include <atomic>
#include <cstdint>
#include <string>

enum EStatusFileAccess : int32_t {
    eStatusClosed = 0,
    eStatusOpened = 1,
    eStatusStarted = 2,
    eStatusRunning = 3,
    eStatusStopSoon = 4,
};

enum EFileError : int32_t {
    eFileErrorNone = 0,
};

class CDSDFileAccess : public CProcessUnit {
public:
    CDSDFileAccess() = default;
    ~CDSDFileAccess() override = default;
    CDSDFileAccess(const CDSDFileAccess&) = delete;
    CDSDFileAccess& operator=(const CDSDFileAccess&) = delete;

    // Every operation below fails with false, changing nothing, when the unit is not
    // initialised.
    // Stores the path and sets eStatusOpened; refused unless closed. Opens no file.
    virtual bool OpenFile(const char* path);
    // Stores the window (start -1: the next packet; file-in time -1: 0; duration -1:
    // no limit) and sets eStatusStarted; refused when closed.
    virtual bool Start(int64_t startFrom, int64_t fileInTime, int64_t duration);
    // Sets eStatusClosed; refused when already closed.
    virtual bool CloseFile();
    // Asks a started or running unit to transfer one more packet and stop.
    virtual bool StopSoon();
    // Ends a run at `position` (or as StopSoon when before the start or negative).
    virtual bool Stop(int64_t position);

    bool SetStatusFileAccess(EStatusFileAccess status) noexcept
    {
        m_status.store(status, std::memory_order_release);
        return true;
    }
    [[nodiscard]] EStatusFileAccess GetStatusFileAccess() const noexcept
    {
        return m_status.load(std::memory_order_acquire);
    }
    // The stored error, which is then reset.
    EFileError GetFileError() noexcept { return m_error.exchange(eFileErrorNone); }

protected:
    [[nodiscard]] const char* GetFilePath() const noexcept { return m_path.c_str(); }
    [[nodiscard]] int64_t GetStartFrom() const noexcept { return m_startFrom; }
    [[nodiscard]] int64_t GetFileInTime() const noexcept { return m_fileInTime; }
    [[nodiscard]] int64_t GetDuration() const noexcept { return m_duration; }
    void SetStartFrom(int64_t v) noexcept { m_startFrom = v; }
    void SetFileInTime(int64_t v) noexcept { m_fileInTime = v; }
    void SetDuration(int64_t v) noexcept { m_duration = v; }

private:
    std::string m_path;
    int64_t m_fileInTime = 0;
    int64_t m_duration = -1;
    int64_t m_startFrom = 0;
    std::atomic<EStatusFileAccess> m_status{eStatusClosed};
    std::atomic<EFileError> m_error{eFileErrorNone};
};
