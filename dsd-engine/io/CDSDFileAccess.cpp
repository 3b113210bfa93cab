/*
 * Guards the status changes of a file unit, from closed through opened and started to stopping,
 * and stores the path and transfer window. It moves no data itself: a derived unit's packet call
 * acts on the stored status and window.
 */
#include "dsd-engine/io/CDSDFileAccess.h"

bool CDSDFileAccess::OpenFile(const char* path)
{
    if (!IsInitialized() || path == nullptr || GetStatusFileAccess() != eStatusClosed)
        return false;
    m_path = path;
    return SetStatusFileAccess(eStatusOpened);
}

bool CDSDFileAccess::Start(int64_t startFrom, int64_t fileInTime, int64_t duration)
{
    if (!IsInitialized() || GetStatusFileAccess() == eStatusClosed)
        return false;
    m_startFrom = startFrom;
    m_fileInTime = fileInTime;
    m_duration = duration;
    return SetStatusFileAccess(eStatusStarted);
}

bool CDSDFileAccess::CloseFile()
{
    if (!IsInitialized() || GetStatusFileAccess() == eStatusClosed)
        return false;
    return SetStatusFileAccess(eStatusClosed);
}

bool CDSDFileAccess::StopSoon()
{
    if (!IsInitialized())
        return false;
    // Repeating the request is harmless, and an opened unit counts as already stopped.
    switch (GetStatusFileAccess()) {
    case eStatusOpened:
    case eStatusStopSoon:
        return true;
    case eStatusStarted:
    case eStatusRunning:
        return SetStatusFileAccess(eStatusStopSoon);
    default:
        return false;
    }
}

bool CDSDFileAccess::Stop(int64_t position)
{
    if (!IsInitialized())
        return false;
    switch (GetStatusFileAccess()) {
    case eStatusOpened:
        return true;
    case eStatusStarted:
    case eStatusRunning: {
        // Shortens the window rather than changing the status: with start 1000, position 1500
        // leaves a duration of 500, and the packet call ends the run there.
        const int64_t d = position - m_startFrom;
        if (position < 0 || d < 0)
            return StopSoon();
        m_duration = d;
        return true;
    }
    default:
        return false;
    }
}
