/*
 * Polls the disc writer on a status thread and turns its answers into erase or burn reports. Each
 * Update call goes through Start, which joins the earlier thread and launches a Proc; the Proc
 * enters RunGuarded, which runs the matching loop and turns an exception into a failed report. A
 * loop sleeps, asks GetRunningStatus, reports while the answer is PCDR_S_RUNNING, then chooses
 * between aborted, completed and a throw. m_threadLock guards the thread handle, m_lock the discs'
 * sector counts, and m_stopRequested carries a stop request into the final choice.
 */
#include "cdr-writer/TwCsCdrStatus.h"

#include "cdr-writer/TwCsCdrTrace.h"
#include "disc-writer/IPrimoCdrDataWriterMV.h"
#include "model/helpers/CTwCsException.h"

#include <algorithm>

CTwCsCdrStatus::CTwCsCdrStatus(CTwCsCdrDrivePtr drive, CTwCsCdrAccess* access, platform::Clock& clock)
    : m_drive(std::move(drive)), m_access(access), m_clock(clock)
{
}

CTwCsCdrStatus::~CTwCsCdrStatus()
{
    WaitForStatusThread();
}

void CTwCsCdrStatus::WaitForStatusThread() noexcept
{
    // The lock is held through the join, so a concurrent Start cannot replace m_thread until the
    // running job has ended.
    std::lock_guard lock(m_threadLock);
    m_thread.Join();
}

bool CTwCsCdrStatus::Start(void (CTwCsCdrStatus::*proc)())
{
    std::lock_guard lock(m_threadLock);
    m_thread.Join();
    try {
        m_thread = platform::StartThread([this, proc] { (this->*proc)(); }, platform::ThreadPriority::Normal,
                                         "TwCsCdrStatus");
        return m_thread.Joinable();
    } catch (...) {
        return false;
    }
}

bool CTwCsCdrStatus::UpdateDiscErasingStatus(double expectedMs)
{
    {
        // ErasePosition reads the estimate on the status thread without a lock, so it changes only
        // after the earlier thread has ended. The block then releases m_threadLock, which is not
        // recursive and which Start takes again.
        std::lock_guard lock(m_threadLock);
        m_thread.Join();
        m_expectedEraseMs = expectedMs;
    }
    return Start(&CTwCsCdrStatus::DiscErasingStatusProc);
}

bool CTwCsCdrStatus::UpdateAudioDiscBurningStatus()
{
    return Start(&CTwCsCdrStatus::AudioDiscBurningStatusProc);
}

bool CTwCsCdrStatus::UpdateDataDiscBurningStatus()
{
    return Start(&CTwCsCdrStatus::DataDiscBurningStatusProc);
}

void CTwCsCdrStatus::RunGuarded(const char* scope, void (CTwCsCdrStatus::*loop)(uint32_t), bool erase) noexcept
{
    twcscdr::CTwCsCdrScope trace(scope);
    try {
        // Thrown inside the try, so a missing drive or access layer reaches the caller as a
        // kFailed report.
        if (!m_drive || !m_access)
            ThrowTwCsException(E_POINTER);
        (this->*loop)(m_drive->Device().UnitId());
    } catch (const CTwCsException& e) {
        twcscdr::TraceException(e);
        // On failure the stop flag is cleared before the report; on the normal path the final
        // report still sees it, and the last line clears it.
        m_stopRequested = false;
        erase ? OnEraseStatus(kFailed, 0) : OnBurnStatus(kFailed, 0);
    } catch (...) {
        m_stopRequested = false;
        erase ? OnEraseStatus(kFailed, 0) : OnBurnStatus(kFailed, 0);
    }
    m_stopRequested = false;
}

void CTwCsCdrStatus::DiscErasingStatusProc()
{
    RunGuarded("CTwCsCdrStatus::DiscErasingStatusProc", &CTwCsCdrStatus::EraseLoop, true);
}

void CTwCsCdrStatus::AudioDiscBurningStatusProc()
{
    RunGuarded("CTwCsCdrStatus::AudioDiscBurningStatusProc", &CTwCsCdrStatus::AudioLoop, false);
}

void CTwCsCdrStatus::DataDiscBurningStatusProc()
{
    RunGuarded("CTwCsCdrStatus::DataDiscBurningStatusProc", &CTwCsCdrStatus::DataLoop, false);
}

int32_t CTwCsCdrStatus::ErasePosition(uint64_t startMs) const noexcept
{
    // Written as a negation so that a NaN estimate also counts as none.
    if (!(m_expectedEraseMs > 0))
        return 0;
    const double elapsed = static_cast<double>(m_clock.NowMs() - startMs);
    // Adding 0.5 rounds to the nearest percent: 15000 ms of an expected 60000 gives 25.5, cut to
    // 25. The cap is applied before the cast, so a long overrun stays at 100.
    const double position = elapsed / m_expectedEraseMs * 100 + 0.5;
    return static_cast<int32_t>(std::min(position, 100.0));
}

bool CTwCsCdrStatus::EndedByAbort(uint32_t unit)
{
    uint32_t command = 0, sense = 0, asc = 0, ascq = 0;
    const HRESULT hr = m_access->GetUnitStatus(unit, &command, &sense, &asc, &ascq);
    // A failure with any nonzero sense value does not count as an abort by itself; then only the
    // stop flag decides.
    return (FAILED(hr) && sense == 0 && asc == 0 && ascq == 0) || m_stopRequested;
}

void CTwCsCdrStatus::EraseLoop(uint32_t unit)
{
    const uint64_t start = m_clock.NowMs();
    int count = 0;
    int32_t position = 0;
    HRESULT hr = S_OK;
    for (;;) {
        m_clock.Sleep(kPollMs);
        uint32_t current = 0, total = 0;
        hr = m_access->GetRunningStatus(unit, &current, &total);
        if (hr != PCDR_S_RUNNING)
            break;
        position = ErasePosition(start);
        twcscdr::TraceLine(2, "S_CDWRITER_RUNNING(%d Times, Position = %d)", ++count, position);
        OnEraseStatus(kProgress, position);
    }
    if (hr == PCDR_S_USERABORT) {
        twcscdr::TraceLine(2, "S_CDWRITER_ABORTED");
        OnEraseStatus(kAborted, position);
        return;
    }
    ThrowIfFailed(hr);
    twcscdr::TraceLine(2, "S_OK");
    if (EndedByAbort(unit)) {
        OnEraseStatus(kAborted, position);
        return;
    }
    if (!(m_expectedEraseMs > 0)) {
        OnEraseStatus(kCompleted, 100); // no estimate to count up with
        return;
    }
    // The writer finished ahead of the estimate, so the position counts on at poll pace instead of
    // jumping. With 60000 ms expected and an end seen at 46 s, it goes from 77 to 100 in about 15
    // steps. After an overrun it is 100 already and the loop is skipped.
    while (position < 100) {
        position = ErasePosition(start);
        twcscdr::TraceLine(2, "S_OK(%d Times, Position = %d)", ++count, position);
        m_clock.Sleep(kPollMs);
        OnEraseStatus(kProgress, position);
    }
    OnEraseStatus(kCompleted, position);
}

void CTwCsCdrStatus::AudioLoop(uint32_t unit)
{
    // The loop keeps this raw pointer, so SetAudioDisc must not replace the disc while the thread
    // runs.
    CTwCsCdrAudioDisc* disc = m_audioDisc.get();
    if (!disc)
        ThrowTwCsException(E_POINTER);
    const auto tracks = static_cast<int32_t>(disc->TrackCount());
    uint32_t done = 0;
    HRESULT hr = S_OK;
    for (;;) {
        m_clock.Sleep(kPollMs);
        uint32_t current = 0, total = 0;
        hr = m_access->GetRunningStatus(unit, &current, &total);
        if (hr != PCDR_S_RUNNING)
            break;
        twcscdr::TraceLine(2, "S_CDWRITER_RUNNING");
        {
            std::lock_guard lock(m_lock); // the converter reads the counts under it
            done = disc->SplitWrittenSectors(current);
        }
        if (current == 0)
            OnBurnStatus(kAtFirst, 0);
        else if (current == total)
            OnBurnStatus(kAtLast, 0);
        else
            OnBurnStatus(kProgress, tracks * 65536 + static_cast<int32_t>(done) + 1);
    }
    // Track count in the high half, done + 1 in the low 16 bits: 12 tracks and 4 done give 786437.
    // The mask keeps the low half from carrying into the track count.
    const int32_t value = tracks * 65536 + static_cast<int32_t>((done + 1) & 0xFFFF);
    if (hr == PCDR_S_USERABORT) {
        twcscdr::TraceLine(2, "S_CDWRITER_ABORTED");
        OnBurnStatus(kAborted, value);
        return;
    }
    ThrowIfFailed(hr);
    twcscdr::TraceLine(2, "S_OK");
    OnBurnStatus(EndedByAbort(unit) ? kAborted : kCompleted, value);
}

void CTwCsCdrStatus::DataLoop(uint32_t unit)
{
    CTwCsCdrDataDisc* disc = m_dataDisc.get();
    if (!disc)
        ThrowTwCsException(E_POINTER);
    HRESULT hr = S_OK;
    for (;;) {
        m_clock.Sleep(kPollMs);
        uint32_t current = 0, total = 0;
        hr = m_access->GetRunningStatus(unit, &current, &total);
        if (hr != PCDR_S_RUNNING)
            break;
        twcscdr::TraceLine(2, "S_CDWRITER_RUNNING");
        {
            // Called only to update the disc's counts; data reports carry the value 0.
            std::lock_guard lock(m_lock);
            (void)disc->SplitWrittenSectors(current);
        }
        OnBurnStatus(current == 0 ? kAtFirst : current == total ? kAtLast : kProgress, 0);
    }
    if (hr == PCDR_S_USERABORT) {
        twcscdr::TraceLine(2, "S_CDWRITER_ABORTED");
        OnBurnStatus(kAborted, 0);
        return;
    }
    ThrowIfFailed(hr);
    twcscdr::TraceLine(2, "S_OK");
    OnBurnStatus(EndedByAbort(unit) ? kAborted : kCompleted, 0);
}
