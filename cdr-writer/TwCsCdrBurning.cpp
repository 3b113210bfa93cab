/*
 * Runs erase, audio and data jobs for one drive on a job thread and turns their status into client
 * events. A Start call joins the previous thread, clears both events and launches a proc, which
 * goes through RunJob into its steps. The steps hold the drive, feed the access layer, start the
 * operation and then follow its status. The status handlers set m_completed or m_stop, and
 * WaitForJobEnd lets the thread end on either. A Stop call aborts the operation at the unit first
 * and joins the thread last.
 */
#include "cdr-writer/TwCsCdrBurning.h"

#include "cdr-writer/TwCsCdrTrace.h"
#include "model/helpers/CTwCsException.h"

#include <array>

CTwCsCdrBurning::CTwCsCdrBurning(CTwCsCdrDrivePtr drive, CTwCsCdrAccess* access, platform::Clock& clock)
    : CTwCsCdrStatus(std::move(drive), access, clock)
{
}

CTwCsCdrBurning::~CTwCsCdrBurning()
{
    // The thread's lambda captures this, so it must be joined before the members go away.
    FinishJobThread();
}

// Also serves as the check that both the drive and the access layer exist; callers that discard
// the result rely on it before dereferencing either.
CTwCsCdrDevice& CTwCsCdrBurning::DeviceOrThrow() const
{
    if (!Drive() || !AccessLayer())
        ThrowTwCsException(E_FAIL);
    return Drive()->Device();
}

void CTwCsCdrBurning::FinishJobThread() noexcept
{
    std::lock_guard lock(m_jobLock);
    // m_jobKnown stays true after the thread has run out, until it is joined here; a second call
    // then finds nothing to do.
    if (!m_jobKnown)
        return;
    m_stop.Set();
    m_job.Join();
    m_jobKnown = false;
}

bool CTwCsCdrBurning::StartJob(void (CTwCsCdrBurning::*proc)())
{
    // Comes before the lock below because it takes m_jobLock itself.
    FinishJobThread();
    std::lock_guard lock(m_jobLock);
    // Joining the earlier job sets m_stop, and a finished job has set m_completed. Left set,
    // either would end the new job's wait at once.
    m_stop.Reset();
    m_completed.Reset();
    // A stop asked of an earlier job must not end this one as aborted.
    SetStopRequested(false);
    try {
        m_job = platform::StartThread([this, proc] { (this->*proc)(); }, platform::ThreadPriority::Normal,
                                      "TwCsCdrBurning");
    } catch (...) {
        // m_jobKnown is still false from the join above, so a later Stop call returns without
        // aborting anything.
        return false;
    }
    m_jobKnown = m_job.Joinable();
    return m_jobKnown;
}

bool CTwCsCdrBurning::StartDiscErasing()
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrBurning::StartDiscErasing");
    return StartJob(&CTwCsCdrBurning::DiscErasingProc);
}

bool CTwCsCdrBurning::StartAudioDiscBurning()
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrBurning::StartAudioDiscBurning");
    return StartJob(&CTwCsCdrBurning::AudioDiscBurningProc);
}

bool CTwCsCdrBurning::StartDataDiscBurning()
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrBurning::StartDataDiscBurning");
    return StartJob(&CTwCsCdrBurning::DataDiscBurningProc);
}

void CTwCsCdrBurning::StopJob(void (CTwCsCdrAccess::*abort)(uint32_t))
{
    {
        // The lock covers only this test; it is free again before the abort and the wait for the
        // unit, and FinishJobThread takes it anew.
        std::lock_guard lock(m_jobLock);
        if (!m_jobKnown)
            return;
    }
    const uint32_t unit = DeviceOrThrow().UnitId();
    (AccessLayer()->*abort)(unit);
    // Set after the abort has been accepted: if the abort throws, the flag stays clear and the
    // thread is not joined.
    SetStopRequested(true);
    WaitUnitReady();
    FinishJobThread();
}

void CTwCsCdrBurning::StopDiscErasing()
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrBurning::StopDiscErasing");
    StopJob(&CTwCsCdrAccess::AbortErase);
}

void CTwCsCdrBurning::StopAudioDiscBurning()
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrBurning::StopAudioDiscBurning");
    StopJob(&CTwCsCdrAccess::AbortAudio);
}

void CTwCsCdrBurning::StopDataDiscBurning()
{
    twcscdr::CTwCsCdrScope scope("CTwCsCdrBurning::StopDataDiscBurning");
    StopJob(&CTwCsCdrAccess::AbortDataImage);
}

// Only the first hold locks the unit; later ones add to the drive's count, so each needs its own
// full release.
void CTwCsCdrBurning::LockDrive()
{
    std::lock_guard lock(m_driveLock);
    (void)DeviceOrThrow();
    HoldDrive(*Drive(), *AccessLayer());
}

void CTwCsCdrBurning::UnlockDrive(bool half)
{
    std::lock_guard lock(m_driveLock);
    // Releasing a drive that is not held is a quiet no-op, even without an access layer; only a
    // held drive goes on to the throwing check.
    if (!Drive() || Drive()->LockCount() == 0)
        return;
    (void)DeviceOrThrow();
    ReleaseDrive(*Drive(), *AccessLayer(), half);
}

void CTwCsCdrBurning::WaitUnitReady()
{
    const uint32_t unit = DeviceOrThrow().UnitId();
    for (int poll = 1;; ++poll) {
        uint32_t command = 0, sense = 0, asc = 0, ascq = 0;
        const HRESULT hr = AccessLayer()->GetUnitStatus(unit, &command, &sense, &asc, &ascq);
        // A failed call with sense, asc and ascq all zero counts as ready too, since the unit
        // reports no condition to wait for.
        if (SUCCEEDED(hr) || (sense == 0 && asc == 0 && ascq == 0))
            return;
        // Tested before the sleep, so kReadyPolls queries cost at most kReadyPolls - 1 pauses.
        if (poll == kReadyPolls)
            return; // the unit never answered ready; the caller goes on
        JobClock().Sleep(kReadyPollMs);
    }
}

bool CTwCsCdrBurning::UpdateMedia() noexcept
{
    return twcscdr::TwCsCdrGuardValue("CTwCsCdrConverter::UpdateMedia", false, [&] {
        if (!Drive() || !AccessLayer())
            return false;
        WaitUnitReady();
        // GetMediaByUnit expects a record already reset. Its answer is dropped, so true here means
        // the refresh ran, not that a disc is in; an empty drive leaves the reset record.
        Drive()->Media().Reset();
        (void)AccessLayer()->GetMediaByUnit(Drive()->Device().UnitId(), Drive()->Media());
        return true;
    });
}

// Estimates the duration from the media type and the last entry of speeds. Type 8 with a last
// speed of 4 gives 120000 / 4 = 30000 ms; with no speeds, or a last speed of 0, it stays 120000.
// Types 3 and 14 ignore the speeds, and unlisted types give 0.
double CTwCsCdrBurning::QuickEraseMs(int32_t mediaType, const std::vector<uint32_t>& speeds) noexcept
{
    double ms = 0;
    switch (mediaType) {
    case 3:
    case 14:
        return 44000;
    case 8: ms = 120000; break;
    case 10: ms = 16000; break;
    case 11: ms = 20000; break;
    default: return 0;
    }
    if (!speeds.empty() && speeds.back() > 0)
        ms /= speeds.back();
    return ms;
}

void CTwCsCdrBurning::SetIdle() noexcept
{
    if (Drive())
        Drive()->SetState(CTwCsCdrDrive::kStateIdle);
}

void CTwCsCdrBurning::OnEraseStatus(int32_t type, int32_t value)
{
    switch (type) {
    case kStarted: NotifyEraseEvent(kEraseStarted, value); break;
    case kAtFirst:
    case kProgress:
    case kAtLast: NotifyEraseEvent(kEraseProgress, value); break;
    case kCompleted:
        (void)UpdateMedia();
        SetIdle(); // before the notice: a client may start the next job from it
        NotifyEraseEvent(kEraseFinished, value);
        m_completed.Set();
        break;
    case kAborted:
    case kFailed:
        SetIdle();
        NotifyEraseEvent(type == kAborted ? kJobAborted : kJobFailed, value);
        // Ends the wait in WaitForJobEnd; m_completed is kept for success.
        m_stop.Set();
        break;
    default: break;
    }
}

void CTwCsCdrBurning::OnBurnStatus(int32_t type, int32_t value)
{
    // Taken before the switch because SetIdle overwrites the state, and the finished notice must
    // still tell the two write modes apart.
    const bool b = Drive() && Drive()->State() == CTwCsCdrDrive::kStateWriteB;
    switch (type) {
    case kStarted: NotifyWriteEvent(b ? kWriteStartedB : kWriteStarted, 0); break;
    case kAtFirst:
    case kProgress:
    case kAtLast: NotifyWriteEvent(b ? kWriteProgressB : kWriteProgress, value); break;
    case kCompleted:
        // The disc is no longer blank: its record is read again before anyone is told, as
        // after an erase, so the client's next look at the medium sees the written disc.
        (void)UpdateMedia();
        SetIdle();
        NotifyWriteEvent(b ? kWriteFinishedB : kWriteFinished, value);
        m_completed.Set();
        break;
    case kAborted:
    case kFailed:
        SetIdle();
        NotifyWriteEvent(type == kAborted ? kJobAborted : kJobFailed, 0);
        m_stop.Set();
        break;
    default: break;
    }
}

// Nothing may leave the thread's function, so exceptions from the steps or the wait become a
// kFailed status, which sets the drive idle and notifies the client. The wait is skipped when the
// steps throw.
void CTwCsCdrBurning::RunJob(const char* scope, void (CTwCsCdrBurning::*steps)(), bool erase) noexcept
{
    twcscdr::CTwCsCdrScope trace(scope);
    try {
        (this->*steps)();
        WaitForJobEnd();
    } catch (const CTwCsException& e) {
        erase ? OnEraseStatus(kFailed, 0) : OnBurnStatus(kFailed, 0);
        twcscdr::TraceException(e);
    } catch (...) {
        erase ? OnEraseStatus(kFailed, 0) : OnBurnStatus(kFailed, 0);
        twcscdr::TraceLine(0, "%s: unexpected exception", scope);
    }
}

void CTwCsCdrBurning::WaitForJobEnd()
{
    std::array<platform::Event*, 2> events{&m_stop, &m_completed};
    // The index follows the array order: 0 is m_stop, 1 is m_completed. There is no timeout, so
    // every way a job can end has to set one of them; an event set before this point ends the wait
    // at once.
    const size_t which = platform::WaitAny(events, platform::kInfinite, JobClock());
    if (which == 0)
        twcscdr::TraceRaw("m_hEventStop signaled\n");
    else if (which == 1)
        twcscdr::TraceRaw("m_hEventCompleted signaled\n");
    else
        ThrowTwCsException(E_FAIL);
}

void CTwCsCdrBurning::DiscErasingProc()
{
    RunJob("CTwCsCdrBurning::DiscErasingProc", &CTwCsCdrBurning::EraseSteps, true);
}

void CTwCsCdrBurning::AudioDiscBurningProc()
{
    RunJob("CTwCsCdrBurning::AudioDiscBurningProc", &CTwCsCdrBurning::AudioSteps, false);
}

void CTwCsCdrBurning::DataDiscBurningProc()
{
    RunJob("CTwCsCdrBurning::DataDiscBurningProc", &CTwCsCdrBurning::DataSteps, false);
}

uint32_t CTwCsCdrBurning::WriteFlags() const noexcept
{
    // Without a drive, or in any state other than the two write states, the flags are 0.
    const uint32_t state = Drive() ? Drive()->State() : CTwCsCdrDrive::kStateIdle;
    // The writer's flags: 1 writes the disc (write method 1, from write mode 2), 2 runs a
    // test write that leaves the medium as it was (write method 2, from write mode 1).
    return state == CTwCsCdrDrive::kStateWriteB ? 2 : state == CTwCsCdrDrive::kStateWriteA ? 1 : 0;
}

void CTwCsCdrBurning::EraseSteps()
{
    OnEraseStatus(kStarted, 0);
    LockDrive();
    JobClock().Sleep(kJobStartDelayMs);
    // The state selects the kind of erase, so it has to be set before the job starts and stay
    // until a final status resets it to idle.
    const uint32_t state = Drive()->State();
    const bool full = state == CTwCsCdrDrive::kStateEraseFull;
    double estimate = 0;
    if (full)
        estimate = kFullEraseMs;
    else if (state == CTwCsCdrDrive::kStateEraseQuick)
        estimate = QuickEraseMs(Drive()->Media().MediaType(), Drive()->Media().WriteSpeeds());
    AccessLayer()->EraseMedium(DeviceOrThrow().UnitId(), full);
    // False becomes an exception so that RunJob reports the job as failed.
    if (!UpdateDiscErasingStatus(estimate))
        ThrowTwCsException(E_FAIL);
}

void CTwCsCdrBurning::AudioSteps()
{
    OnBurnStatus(kStarted, 0);
    LockDrive();
    JobClock().Sleep(kJobStartDelayMs);
    const uint32_t flags = WriteFlags();
    CTwCsCdrAudioDisc* disc = AudioDisc();
    if (!disc)
        ThrowTwCsException(E_FAIL);
    CTwCsCdrAccess& access = *AccessLayer();
    access.NewAudio();
    // The disc's own texts go first, then each track's pair, so the disc's pair must be sent even
    // when it is empty.
    access.AddCDText(disc->Title(), disc->Performer());
    for (size_t i = 0; i < disc->TrackCount(); ++i) {
        CTwCsCdrAudioTrack& track = *disc->TrackAt(i);
        // Clears the progress left on the track by an earlier job.
        track.SetWrittenSectors(0);
        access.AddCDText(track.Title(), track.Performer());
        access.AddAudio(track.SourcePath(), track.PreGap());
    }
    access.WriteAudio(DeviceOrThrow().UnitId(), flags, static_cast<uint32_t>(disc->WriteSpeed()), disc->Text(),
                      true);
    if (!UpdateAudioDiscBurningStatus())
        ThrowTwCsException(E_FAIL);
}

void CTwCsCdrBurning::DataSteps()
{
    OnBurnStatus(kStarted, 0);
    LockDrive();
    JobClock().Sleep(kJobStartDelayMs);
    const uint32_t flags = WriteFlags();
    CTwCsCdrDataDisc* disc = DataDisc();
    if (!disc)
        ThrowTwCsException(E_FAIL);
    CTwCsCdrAccess& access = *AccessLayer();
    access.NewDataImage();
    const auto folders = static_cast<int32_t>(disc->FolderCount());
    for (int32_t i = 0; i < folders; ++i)
        access.AddFolder(i, disc->FolderAt(static_cast<size_t>(i)));
    std::vector<std::string> sources;
    const auto files = static_cast<int32_t>(disc->FileCount());
    for (int32_t j = 0; j < files; ++j) {
        CTwCsCdrDataFile& file = *disc->FileAt(static_cast<size_t>(j));
        file.SetWrittenSectors(0);
        // Files are numbered on from the folders: with 3 folders, file j = 1 becomes item 4.
        // WriteDataImage counts the same way, so both loops must keep their order.
        access.AddFile(folders + j, file.DiscPath(), file.SourcePath());
        // Entry j belongs to file j; an empty path is pushed as well, or later files would be
        // matched with the wrong source.
        sources.push_back(file.SourcePath());
    }
    const std::string volume = disc->VolumeName();
    access.WriteDataImage(DeviceOrThrow().UnitId(), folders, files, sources, &volume, false, disc->CloseDisc(),
                          flags, static_cast<uint32_t>(disc->WriteSpeed()));
    if (!UpdateDataDiscBurningStatus())
        ThrowTwCsException(E_FAIL);
}
