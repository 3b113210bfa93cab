/*
 * Keeps the percentage and seconds left of the pool's conversions and copies, and does the copying
 * itself. For a conversion, a thread wakes every 1000 ms and adds the size of the file being
 * written to the sizes of the files before it. For a copy, the copying thread posts its byte count
 * after each chunk and a second thread turns it into figures. Callers read the results from
 * atomics, without a lock. Starting an update clears the byte counts but not the total, so the
 * total may be set first and the files must come after.
 */
#include "soundpool/pool/CBwSpProgress.h"

#include "model/formats/CBwSpSoundFileArray.h"
#include "model/helpers/Trace.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::Event;
using platform::EventReset;

namespace {

// The low half passes through uint32_t so that its sign bit does not spread into the high half:
// low -1 with high 0 gives 4294967295, not -1.
int64_t Join64(int32_t low, int32_t high)
{
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                static_cast<uint32_t>(low));
}

// Ticks are 32 bits wide and wrap. The unsigned difference stays right across the wrap: from
// 0xFFFFFF00 to 0x00000100 is 512 ms. A start that lies ahead of now counts as 0.
int64_t Elapsed(uint32_t now, uint32_t start)
{
    const auto elapsed = static_cast<int32_t>(now - start);
    return std::max<int64_t>(elapsed, 0);
}

} // namespace

// Assumes the rest goes at the average speed so far: 250 of 1000 bytes in 5000 ms gives (4 - 1) *
// 5000 = 15000 ms.
double EstimateLeftMs(int64_t total, int64_t written, int64_t elapsedMs) noexcept
{
    if (total <= 0 || written <= 0)
        return 0.0;
    const double left = (static_cast<double>(total) / static_cast<double>(written) - 1.0) *
                        static_cast<double>(elapsedMs);
    // More bytes written than the total makes the factor negative.
    return std::max(left, 0.0);
}

// ---- conversion progress ------------------------------------------------------

CBwSpConvPosUpdate::~CBwSpConvPosUpdate()
{
    if (m_thread.Joinable())
        (void)StopConvPosUpdate();
}

HRESULT CBwSpConvPosUpdate::SetConvTotalByte(int32_t low, int32_t high)
{
    m_total.store(Join64(low, high));
    return S_OK;
}

HRESULT CBwSpConvPosUpdate::StartConvPosUpdate()
{
    CTraceScope scope("CBwSpConvPosUpdate::StartConvPosUpdate");
    if (m_thread.Joinable())
        (void)StopConvPosUpdate();
    {
        std::lock_guard lock(m_lock);
        m_finished = m_current = 0;
        m_currentFile.clear();
    }
    // The start is taken here, not on the thread, so that an update made before the thread
    // first runs measures from the same start.
    m_startTick.store(m_clock.TickCount());
    m_progress.store(0);
    m_timeLeft.store(0);
    // Both events must exist before the thread starts, because Run() uses them at once. m_run
    // begins set, which means not paused.
    m_stop = std::make_unique<Event>(EventReset::Auto);
    m_run = std::make_unique<Event>(EventReset::Manual, true);
    m_thread = platform::StartThread([this] { Run(); }, platform::ThreadPriority::Normal, "conv-progress");
    return m_thread.Joinable() ? S_OK : E_FAIL;
}

HRESULT CBwSpConvPosUpdate::StopConvPosUpdate()
{
    CTraceScope scope("CBwSpConvPosUpdate::StopConvPosUpdate");
    // A paused thread waits on m_run without limit, so it is released first. It makes one more
    // update, then finds m_stop set and ends.
    if (m_run)
        m_run->Set();
    if (m_stop)
        m_stop->Set();
    m_thread.Join();
    // The thread waits on these events, so they go only after the join.
    m_stop.reset();
    m_run.reset();
    return S_OK;
}

// Moves on to the next file. The size seen at the last tick joins the finished bytes: 300 finished
// and 200 current become 500 and 0. An entry that needs neither conversion nor reference leaves
// the path empty, and ticks then change nothing.
HRESULT CBwSpConvPosUpdate::SetCurrentFile(CBwSpSoundFile* entry)
{
    if (entry == nullptr)
        return S_OK;
    std::string path;
    if (entry->IsNeedConvert()) {
        entry->SetDataType(CBwSpSoundFile::kDataDestination);
        path = entry->GetFile();
    } else if (entry->IsNeedReference()) {
        entry->SetDataType(CBwSpSoundFile::kDataReference);
        path = entry->GetFile();
    }
    std::lock_guard lock(m_lock);
    m_currentFile = path;
    m_finished += m_current;
    m_current = 0;
    return S_OK;
}

HRESULT CBwSpConvPosUpdate::PauseConvPosUpdate(bool pause)
{
    if (!m_run)
        return S_OK;
    if (pause) {
        m_pauseTick = m_clock.TickCount();
        m_run->Reset();
    } else {
        // Moves the start forward by the length of the pause: start 1000, paused at 5000 and
        // resumed at 8000 gives 4000, so at 9000 the elapsed time is 5000. A resume must therefore
        // follow a pause.
        m_startTick.fetch_add(m_clock.TickCount() - m_pauseTick);
        m_run->Set();
    }
    return S_OK;
}

HRESULT CBwSpConvPosUpdate::GetConvProgress(int32_t* progress, int32_t* timeLeft) const
{
    if (progress)
        *progress = m_progress.load();
    if (timeLeft)
        *timeLeft = m_timeLeft.load();
    return S_OK;
}

void CBwSpConvPosUpdate::Run()
{
    // The wait on m_stop is both the one-second period and the check for the end.
    while (!m_stop->Wait(1000, m_clock)) {
        (void)m_run->Wait(platform::kInfinite, m_clock);
        UpdateConvProgress();
    }
}

void CBwSpConvPosUpdate::UpdateConvProgress()
{
    std::string path;
    {
        std::lock_guard lock(m_lock);
        path = m_currentFile;
    }
    if (path.empty())
        return;
    struct stat status {};
    // A file that cannot be examined, such as one not created yet, leaves the last figures
    // standing.
    if (::stat(path.c_str(), &status) != 0)
        return;
    int64_t written = 0;
    {
        std::lock_guard lock(m_lock);
        m_current = status.st_size;
        written = m_finished + m_current;
    }
    const int64_t total = m_total.load();
    const int64_t elapsed = Elapsed(m_clock.TickCount(), m_startTick.load());
    const double left = EstimateLeftMs(total, written, elapsed);
    const auto estimate = static_cast<int32_t>(left / 1000.0 + 0.5);
    // The shown time never grows once there is one (also when two ticks meet). An estimate
    // of 0 before the end (nothing written yet, a file caught while it is rewritten) tells
    // nothing and keeps the shown time.
    const bool done = total > 0 && written >= total;
    int32_t previous = m_timeLeft.load();
    // With 20 shown, an estimate of 25 keeps 20, one of 18 shows 18, and 0 keeps 20 until all
    // bytes are written.
    const auto next = [&](int32_t shown) {
        if (shown < 1)
            return estimate;
        return estimate < 1 && !done ? shown : std::min(shown, estimate);
    };
    // A failed exchange loads the value another tick stored into previous, and next() works from
    // that.
    while (!m_timeLeft.compare_exchange_weak(previous, next(previous))) {
    }
    const int64_t percent = total > 0 ? written * 100 / total : 0;
    m_progress.store(static_cast<int32_t>(std::min<int64_t>(percent, 100)));
    TracePrintf(2, "buffer.st_size = %d", static_cast<int>(status.st_size));
    TracePrintf(2, "TotalByte = %d, WrittenByte = %d", static_cast<int>(total), static_cast<int>(written));
    TracePrintf(2, "m_lConvProgress = %d, m_lConvEstimatedTimeLeft = %d", m_progress.load(), m_timeLeft.load());
}

// ---- copy ---------------------------------------------------------------------

CBwSpCopyAudioFile::~CBwSpCopyAudioFile()
{
    (void)StopCopyFile();
    (void)StopCopyPosUpdate();
}

// Either pointer may be null, which turns that signal off. The events must outlive the copies that
// signal them.
void CBwSpCopyAudioFile::SetEventNames(Event* done, Event* failed) noexcept
{
    m_done.store(done);
    m_failed.store(failed);
}

HRESULT CBwSpCopyAudioFile::SetCopyTotalByte(int32_t low, int32_t high)
{
    m_total.store(Join64(low, high));
    return S_OK;
}

HRESULT CBwSpCopyAudioFile::StartCopyFile(CBwSpSoundFile* entry)
{
    CTraceScope scope("CBwSpCopyAudioFile::StartCopyFile");
    if (m_copyThread.Joinable())
        (void)StopCopyFile();
    // The previous file's bytes move to the finished sum before its successor starts counting from
    // 0.
    m_finished.fetch_add(m_current.exchange(0));
    m_entry = entry;
    m_copyStop.Reset();
    m_copyExists.store(true);
    m_copyThread = platform::StartThread([this] { CopyThread(); }, platform::ThreadPriority::Normal, "pool-copy");
    return m_copyThread.Joinable() ? S_OK : E_FAIL;
}

HRESULT CBwSpCopyAudioFile::StopCopyFile()
{
    if (!m_copyThread.Joinable())
        return S_OK;
    // The cancel flag is set before a paused copy is released, so that OnChunk() sees it on waking
    // and does not go on to another chunk.
    m_cancel.store(1);
    m_copyRun.Set();
    m_copyStop.Set();
    m_copyThread.Join();
    m_copyExists.store(false);
    m_copyStop.Reset();
    return S_OK;
}

HRESULT CBwSpCopyAudioFile::PauseCopyFile(bool pause)
{
    if (pause)
        m_copyRun.Reset();
    else
        m_copyRun.Set();
    return S_OK;
}

HRESULT CBwSpCopyAudioFile::StartCopyPosUpdate()
{
    if (m_progressThread.Joinable())
        (void)StopCopyPosUpdate();
    m_finished.store(0);
    m_current.store(0);
    m_startTick.store(0);
    m_progress.store(0);
    m_timeLeft.store(0);
    m_progressStop = std::make_unique<Event>(EventReset::Auto);
    m_progressRun = std::make_unique<Event>(EventReset::Manual, true);
    m_progressThread =
        platform::StartThread([this] { ProgressThread(); }, platform::ThreadPriority::Normal, "copy-progress");
    return m_progressThread.Joinable() ? S_OK : E_FAIL;
}

HRESULT CBwSpCopyAudioFile::StopCopyPosUpdate()
{
    if (m_progressRun)
        m_progressRun->Set();
    if (m_progressStop)
        m_progressStop->Set();
    m_progressThread.Join();
    m_progressStop.reset();
    m_progressRun.reset();
    return S_OK;
}

HRESULT CBwSpCopyAudioFile::PauseCopyPosUpdate(bool pause)
{
    if (!m_progressRun)
        return S_OK;
    if (pause) {
        m_pauseTick = m_clock.TickCount();
        m_progressRun->Reset();
    } else {
        m_startTick.fetch_add(m_clock.TickCount() - m_pauseTick);
        m_progressRun->Set();
    }
    return S_OK;
}

HRESULT CBwSpCopyAudioFile::GetCopyProgress(int32_t* progress, int32_t* timeLeft) const
{
    if (progress)
        *progress = m_progress.load();
    if (timeLeft)
        *timeLeft = m_timeLeft.load();
    return S_OK;
}

bool CBwSpCopyAudioFile::CopyFileWithProgress(const std::string& source, const std::string& destination,
                                              const std::function<bool(int64_t)>& progress)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const std::string temporary = destination + ".part";
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    constexpr size_t kChunk = 1 << 20;
    int64_t transferred = 0;
    bool ok = true;
    bool useRange = true;
    std::vector<char> buffer;
    while (ok) {
        ssize_t n = -1;
        if (useRange) {
            // Null offsets use and advance the files' own positions, so read and write can take
            // over from the same place if the kernel refuses. One call moves at most 16 MiB,
            // against 1 MiB for a read, and a pause or stop acts only between calls.
            n = ::copy_file_range(in, nullptr, out, nullptr, kChunk * 16, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                useRange = false;
                continue;
            }
        } else {
            buffer.resize(kChunk);
            n = ::read(in, buffer.data(), kChunk);
            if (n > 0) {
                ssize_t done = 0;
                while (done < n) {
                    const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0) {
                        n = -1;
                        break;
                    }
                    done += w;
                }
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        // End of the source. An empty source gets here without a progress call and still yields an
        // empty destination.
        if (n == 0)
            break;
        transferred += n;
        if (!progress(transferred))
            ok = false;
    }
    ::close(in);
    // A delayed write error may show only at close, so it must be checked before the rename.
    if (::close(out) != 0)
        ok = false;
    if (ok && ::rename(temporary.c_str(), destination.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

// Runs on the copying thread, so waiting here is what pauses the copy. The cancel flag is read
// again after the wait, since a stop may have ended the pause.
bool CBwSpCopyAudioFile::OnChunk(int64_t transferred)
{
    m_current.store(transferred);
    if (m_copyStop.IsSet() || m_cancel.load() != 0)
        return false;
    (void)m_copyRun.Wait(platform::kInfinite, m_clock);
    std::this_thread::yield();
    return m_cancel.load() == 0;
}

void CBwSpCopyAudioFile::CopyThread()
{
    m_cancel.store(0);
    CBwSpSoundFile* entry = m_entry;
    // The entry keeps its selection per thread, so these calls do not change which record other
    // threads see. The entry must live until the copy is joined.
    entry->SetDataType(CBwSpSoundFile::kDataSource);
    const std::string source = entry->GetFile();
    entry->SetDataType(CBwSpSoundFile::kDataDestination);
    const std::string destination = entry->GetFile();
    const bool ok = CopyFileWithProgress(source, destination, [this](int64_t n) { return OnChunk(n); });
    if (ok) {
        if (Event* done = m_done.load())
            done->Set();
    } else if (m_cancel.load() == 0) {
        // A copy that ended because of the cancel flag signals neither event.
        if (Event* failed = m_failed.load())
            failed->Set();
    }
}

void CBwSpCopyAudioFile::ProgressThread()
{
    m_startTick.store(m_clock.TickCount());
    while (!m_progressStop->Wait(1000, m_clock)) {
        (void)m_progressRun->Wait(platform::kInfinite, m_clock);
        // No copy has been started since the last stop, so the figures stay as they are.
        if (!m_copyExists.load())
            continue;
        const int64_t written = m_finished.load() + m_current.load();
        const int64_t total = m_total.load();
        const int64_t elapsed = Elapsed(m_clock.TickCount(), m_startTick.load());
        const auto left = static_cast<int64_t>(EstimateLeftMs(total, written, elapsed));
        // Whole seconds, rounded down: 1900 ms shows 1.
        m_timeLeft.store(static_cast<int32_t>(left / 1000));
        m_progress.store(total > 0 ? static_cast<int32_t>(written * 100 / total) : 0);
        TracePrintf(2, "m_lCopyProgress = %d, m_lCopyEstimatedTimeLeft = %d", m_progress.load(), m_timeLeft.load());
    }
}
