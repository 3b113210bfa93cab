/*
 * Runs mastering jobs that render a song to WAV or DSD files, write it to disc, or format a
 * medium, behind a COM-like interface whose calls return HRESULTs. A start call checks the song
 * and its targets under m_lock and then hands the job to one worker thread, which drives a
 * renderer and, for discs, the disc writer. The caller's thread and the worker meet through three
 * events (stop, release, ended), the m_stopRequested flag and the notifier's last error.
 * OpenDevice builds the renderers, registrars, writer and exporters that guarded calls rely on,
 * while the song and the notifier live as long as the object. Each job is to be closed by its
 * flush call, which joins the worker and gives back the keep-awake request before the next job
 * starts.
 */
#include "devrix/CMdDeviceImpl.h"

#include "model/helpers/PathHelpers.h"
#include "model/project/CLDProject.h"
#include "platform/keepawake/CDBusKeepAwake.h"
#include "platform/module/Module.h"

#include <cstdio>
#include <filesystem>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// StartMastering refuses a run whose flags hold none of these bits, since effect, registration or
// erase flags alone name nothing to produce.
constexpr int32_t kOutputBits = MD_TARGET_CDR | MD_TARGET_WAV | MD_TARGET_DSD | MD_TARGET_DSD_DISC;

// T is deduced from both arguments, so pointer and value must have exactly the same type; this is
// why GetDiscOutputBytes casts to double before the call. A null pointer gives E_POINTER and
// nothing is written.
template <typename T>
HRESULT Out(T* p, T value)
{
    if (p == nullptr)
        return E_POINTER;
    *p = value;
    return S_OK;
}

} // namespace

// Joins the names of the matching table rows in table order, each followed by a space:
// MD_TARGET_CDR with MD_EFFECT_TQR gives "MD_TARGET_CDR MD_EFFECT_TQR ". Flags that match no row
// give an empty string.
std::string MdTargetNames(int32_t flags)
{
    static constexpr std::pair<int32_t, const char*> kNames[] = {
        {MD_TARGET_UNKNOW, "MD_TARGET_UNKNOW"},   {MD_TARGET_CDR, "MD_TARGET_CDR"},
        {MD_TARGET_WAV, "MD_TARGET_WAV"},         {MD_TARGET_DSD, "MD_TARGET_DSD"},
        {MD_EFFECT_TQR, "MD_EFFECT_TQR"},         {MD_EFFECT_TQR_DIRECT, "MD_EFFECT_TQR_DIRECT"},
        {MD_REGISTER_DB, "MD_REGISTER_DB"},       {MD_TARGET_ERASE, "MD_TARGET_ERASE"},
        {MD_24BIT_EXTENSIBLE, "MD_24BIT_EXTENSIBLE"}, {MD_TARGET_DSD_DISC, "MD_TARGET_DSD_DISC"}};
    std::string line;
    for (const auto& [bit, name] : kNames)
        if ((flags & bit) != 0)
            line.append(name).append(" ");
    return line;
}

// Notifier and song are built here and not in OpenDevice, so targets, folders, quality and notify
// windows can be set before the device is opened, and they outlive CloseDevice.
CMdDeviceImpl::CMdDeviceImpl(CMdConnectors connectors, platform::Clock& clock)
    : m_connectors(std::move(connectors)), m_clock(clock), m_notifier(std::make_unique<CMdNotifier>()),
      m_song(std::make_unique<CMdSongInfo>())
{
    // IsEnoughHardDiskFreeSpace asks for free space and for the system drive through these two
    // callables.
    m_disk.freeBytes = [](const std::string& folder) { return GetDiskFreeBytes(folder); };
    m_disk.onSystemDrive = [](const std::string& folder) { return IsOnWindowsDrive(folder); };
}

CMdDeviceImpl::~CMdDeviceImpl()
{
    // The worker is stopped and joined first, then the device closed; the log goes last.
    if (m_worker.joinable()) {
        // A render in progress blocks the worker inside Play, so the renderer is told to stop
        // before the join below.
        if (CMdEffect* r = Renderer())
            r->Stop();
        // The flag keeps a disc worker whose render has just ended from going on to StartCheckOut,
        // and the release event frees one that waits after a write or a format. Without both, the
        // join could wait forever.
        m_stopRequested = true;
        m_releaseEvent.Set();
        m_stopEvent.Set();
        m_worker.join();
    }
    if (m_opened)
        (void)CloseDevice();
    // Covers a caller that destroys the device without a flush; after a flush m_awake is already
    // false and this does nothing.
    GiveBackKeepAwake();
}

// Common frame of the interface calls: it traces the call, refuses guarded ones until OpenDevice
// has succeeded, and turns exceptions from the body into HRESULTs so that they don't cross the
// interface. Locking is left to the body, because some calls must answer without waiting for
// m_lock.
template <typename F>
HRESULT CMdDeviceImpl::Run(const char* name, bool guarded, F&& body)
{
    CMdTraceScope scope(name);
    if (guarded && !m_opened) {
        MdTrace(0, "%s: not_initialized!", name);
        return E_FAIL;
    }
    try {
        return body();
    } catch (const std::bad_alloc&) {
        MdTrace(0, "%s: out of memory", name);
        return E_OUTOFMEMORY;
    } catch (...) {
        MdTrace(0, "%s: unexpected failure", name);
        return E_UNEXPECTED;
    }
}

// Kind 2 selects the PCM renderer, any other kind the DSD one. The choice follows the song's
// present state, and the result is null while the device is closed, so callers test it before use.
CMdEffect* CMdDeviceImpl::Renderer()
{
    if (m_song->GetRendererKind() == 2)
        return m_pcm.get();
    return m_dsd.get();
}

HRESULT CMdDeviceImpl::OpenDevice()
{
    return Run("CMdDeviceImpl::OpenDevice", false, [&]() -> HRESULT {
        // CloseDevice takes m_lock again on the same thread, as do the checks inside
        // StartMastering, so the mutex has to be a recursive one.
        std::lock_guard lock(m_lock);
        if (m_opened)
            (void)CloseDevice();
        m_pcm = std::make_unique<CMdEffectPcm>(*m_song, *m_notifier, m_context, m_clock);
        m_dsd = std::make_unique<CMdEffectDsd>(*m_song, *m_notifier, m_context, m_clock);
        // A connector that isn't set is replaced by a null object, so later code can call through
        // these pointers without asking whether the feature exists. A connector that is set but
        // returns null makes the open fail below.
        m_libraryRegistrar = m_connectors.libraryRegistrar ? m_connectors.libraryRegistrar(*m_notifier) : MakeNullRegistrar();
        m_contentRegistrar = m_connectors.contentRegistrar ? m_connectors.contentRegistrar(*m_notifier) : MakeNullRegistrar();
        m_writer = m_connectors.discWriter ? m_connectors.discWriter(*m_notifier) : MakeNullDiscWriter();
        m_labels = m_connectors.labelExporter ? m_connectors.labelExporter() : MakeNullLabelExporter();
        m_marker = m_connectors.runningMarker ? m_connectors.runningMarker() : MakeNullRunningMarker();
        if (!m_libraryRegistrar || !m_contentRegistrar || !m_writer || !m_labels || !m_marker)
            return E_OUTOFMEMORY;
        // A writer that can't be loaded doesn't fail the open: file targets need no drive. The
        // outcome is kept for GetDeviceState.
        m_writerLoaded = SUCCEEDED(m_writer->LoadTwCsCdr()) ? 1 : 0;
        HRESULT hr = m_pcm->InitObject();
        if (SUCCEEDED(hr))
            hr = m_dsd->InitObject();
        if (SUCCEEDED(hr))
            hr = m_marker->Open();
        if (FAILED(hr))
            return hr;
        // Set last, so a failed InitObject or marker leaves the guarded calls refused.
        m_opened = true;
        return S_OK;
    });
}

HRESULT CMdDeviceImpl::CloseDevice()
{
    return Run("CMdDeviceImpl::CloseDevice", false, [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        // The worker uses the renderers and the writer through plain pointers, so it must be
        // joined before any of them is reset. Joining under m_lock works because the worker
        // functions never take that lock themselves.
        if (m_worker.joinable()) {
            if (CMdEffect* r = Renderer())
                r->Stop();
            m_releaseEvent.Set();
            m_stopEvent.Set();
            m_worker.join();
        }
        // The writer is unloaded while the object still exists; both tests for null let
        // CloseDevice run on a device that was never opened.
        if (m_writer)
            m_writer->UnloadTwCsCdr();
        m_writerLoaded = 0;
        if (m_marker)
            m_marker->Close();
        m_pcm.reset();
        m_dsd.reset();
        m_libraryRegistrar.reset();
        m_contentRegistrar.reset();
        m_writer.reset();
        m_labels.reset();
        m_marker.reset();
        m_opened = false;
        return S_OK;
    });
}

// Reports whether the disc writer loaded during OpenDevice (1 or 0), not whether the device is
// open.
HRESULT CMdDeviceImpl::GetDeviceState(int32_t* loaded)
{
    return Run("CMdDeviceImpl::GetDeviceState", false, [&] { return Out(loaded, m_writerLoaded); });
}

// Fills notifier channel 0, while SetNotifyWndEx fills channel 1.
HRESULT CMdDeviceImpl::SetNotifyWnd(platform::TargetHandle window, platform::MessageId message)
{
    return Run("CMdDeviceImpl::SetNotifyWnd", false,
               [&] { return m_notifier->SetChannel(0, window, message) ? S_OK : E_FAIL; });
}

HRESULT CMdDeviceImpl::SetNotifyWndEx(platform::TargetHandle window, platform::MessageId message)
{
    return Run("CMdDeviceImpl::SetNotifyWndEx", false,
               [&] { return m_notifier->SetChannel(1, window, message) ? S_OK : E_FAIL; });
}

// Flags are stored unchecked; StartMastering decides whether they name a target and which one
// wins.
HRESULT CMdDeviceImpl::SetMasteringTarget(int32_t flags)
{
    return Run("CMdDeviceImpl::SetMasteringTarget", false, [&] {
        m_song->SetFlags(flags);
        MdTrace(2, "%s", MdTargetNames(flags).c_str());
        return S_OK;
    });
}

HRESULT CMdDeviceImpl::GetMasteringTarget(int32_t* flags)
{
    return Run("CMdDeviceImpl::GetMasteringTarget", false, [&] { return Out(flags, m_song->GetFlags()); });
}

HRESULT CMdDeviceImpl::SetWorkFolder(const std::string& folder)
{
    return Run("CMdDeviceImpl::SetWorkFolder", false, [&] { return m_song->SetWorkFolder(folder); });
}

HRESULT CMdDeviceImpl::SetOutputFolder(const std::string& folder)
{
    return Run("CMdDeviceImpl::SetOutputFolder", false, [&] { return m_song->SetOutputFolder(folder); });
}

HRESULT CMdDeviceImpl::SetOutputSoundQuality(int32_t channels, int32_t bits, int32_t rate)
{
    return Run("CMdDeviceImpl::SetOutputSoundQuality", false, [&] {
        std::lock_guard lock(m_lock);
        MdTrace(2, "dwChannels = %d, dwBitsPerSample = %d, dwSampleFreq = %d", channels, bits, rate);
        m_song->SetOutputSoundQuality(channels, bits, rate);
        return S_OK;
    });
}

HRESULT CMdDeviceImpl::GetOutputSoundQuality(int32_t* channels, int32_t* bits, int32_t* rate)
{
    return Run("CMdDeviceImpl::GetOutputSoundQuality", false, [&]() -> HRESULT {
        // The three pointers are tested together, so a null one leaves the other outputs
        // untouched.
        if (channels == nullptr || bits == nullptr || rate == nullptr)
            return E_POINTER;
        m_song->GetOutputSoundQuality(channels, bits, rate);
        return S_OK;
    });
}

// Null is refused and the former project stays set.
HRESULT CMdDeviceImpl::SetProject(CLDProject* project)
{
    return Run("CMdDeviceImpl::SetProject", false, [&]() -> HRESULT {
        if (project == nullptr)
            return E_FAIL;
        m_song->SetProject(project);
        return S_OK;
    });
}

// Unlike the overload for projects this accepts null, which clears the engine in the context that
// was passed to the renderers when they were built.
HRESULT CMdDeviceImpl::SetProject(CProcessProc* engine)
{
    return Run("CMdDeviceImpl::SetProject", false, [&] {
        m_context.engine = engine;
        return S_OK;
    });
}

HRESULT CMdDeviceImpl::SetSurroundEffect(CEffectUnit* effect)
{
    return Run("CMdDeviceImpl::SetSurroundEffect", false, [&]() -> HRESULT {
        if (effect == nullptr)
            return E_FAIL;
        m_context.surround = effect;
        return S_OK;
    });
}

// Drive and medium operations forward to the disc writer.
#define MD_WRITER_OP(NAME, GUARDED, LOCKED, CALL)                                                                  \
    return Run("CMdDeviceImpl::" NAME, GUARDED, [&]() -> HRESULT {                                                 \
        std::unique_lock lock(m_lock, std::defer_lock);                                                             \
        if (LOCKED)                                                                                                 \
            lock.lock();                                                                                            \
        if (!m_writer)                                                                                              \
            return E_FAIL;                                                                                          \
        return m_writer->CALL;                                                                                      \
    })

// The two booleans are GUARDED and LOCKED. The writer exists only after OpenDevice has built it,
// so an unguarded operation on a closed device also ends in E_FAIL, just without the
// not_initialized trace. A locked one waits while another call holds m_lock, for instance a flush
// that joins the worker.
HRESULT CMdDeviceImpl::GetDeviceList(std::vector<std::string>* d) { MD_WRITER_OP("GetDeviceList", false, true, GetDeviceList(d)); }
HRESULT CMdDeviceImpl::SelectDevice(const std::string& d) { MD_WRITER_OP("SelectDevice", false, true, SelectDevice(d)); }
HRESULT CMdDeviceImpl::GetSelectedDevice(std::string* d) { MD_WRITER_OP("GetSelectedDevice", false, true, GetSelectedDevice(d)); }
HRESULT CMdDeviceImpl::SetWriteSpeed(int32_t s) { MD_WRITER_OP("SetWriteSpeed", false, true, SetWriteSpeed(s)); }
HRESULT CMdDeviceImpl::GetSupportedWriteSpeeds(std::vector<uint32_t>* s) { MD_WRITER_OP("GetSupportedWriteSpeeds", false, false, GetSupportedWriteSpeeds(s)); }
HRESULT CMdDeviceImpl::GetMediaType(int32_t* t) { MD_WRITER_OP("GetMediaType", false, true, GetMediaType(t)); }
HRESULT CMdDeviceImpl::GetMediaState(int32_t* s) { MD_WRITER_OP("GetMediaState", false, true, GetMediaState(s)); }
// From here to IsNeedMediaFormat the calls need an open device but take no lock, so they answer
// even while a flush holds m_lock.
HRESULT CMdDeviceImpl::IsWritableMedia(int32_t* w) { MD_WRITER_OP("IsWritableMedia", true, false, IsWritableMedia(w)); }
HRESULT CMdDeviceImpl::IsWritableDvd(int32_t* w) { MD_WRITER_OP("IsWritableDvd", true, false, IsWritableDvd(w)); }
HRESULT CMdDeviceImpl::GetSupportedMediaType(int32_t* t) { MD_WRITER_OP("GetSupportedMediaType", true, false, GetSupportedMediaType(t)); }
HRESULT CMdDeviceImpl::IsMediaInserted(int32_t* i) { MD_WRITER_OP("IsMediaInserted", true, false, IsMediaInserted(i)); }
HRESULT CMdDeviceImpl::IsNeedMediaFormat(int32_t* a, int32_t* b, int32_t* c) { MD_WRITER_OP("IsNeedMediaFormat", true, false, IsNeedMediaFormat(a, b, c)); }
HRESULT CMdDeviceImpl::EjectMedia() { MD_WRITER_OP("EjectMedia", false, true, EjectMedia()); }
#undef MD_WRITER_OP

// Accepts 0 to 2 and maps 0 to 1 and both 1 and 2 to 2 for the writer. The mapped value is kept
// even when no writer exists, and the call then succeeds. Its trace lines carry the writer's class
// name, which matters when searching the log.
HRESULT CMdDeviceImpl::SetWriteMethod(int32_t method)
{
    return Run("CMdTwCsCdrWriter::SetWriteMethod", false, [&]() -> HRESULT {
        if (method < 0 || method > 2)
            return E_FAIL;
        m_writeMethod = method == 0 ? 1 : 2;
        return m_writer ? m_writer->SetWriteMethod(m_writeMethod) : S_OK;
    });
}

// Both factors become double before the multiplication, so large media don't overflow: 2295104
// sectors of 2048 bytes give 4700372992, which is more than 32 bits hold. On failure the output
// keeps its old value.
HRESULT CMdDeviceImpl::GetMediaCapacity(double* bytes)
{
    return Run("CMdDeviceImpl::GetMediaCapacity", false, [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        int64_t sectors = 0;
        int32_t size = 0;
        if (bytes == nullptr)
            return E_POINTER;
        const HRESULT hr = m_writer ? m_writer->GetSectors(&sectors, &size) : E_FAIL;
        if (FAILED(hr))
            return hr;
        *bytes = static_cast<double>(sectors) * static_cast<double>(size);
        return S_OK;
    });
}

// Differs from GetMediaCapacity in multiplying as 32-bit unsigned numbers, which is enough for CD
// sizes: 360000 sectors of 2352 bytes give 846720000. Products from 4294967296 on would wrap, so
// larger media belong to GetMediaCapacity.
HRESULT CMdDeviceImpl::GetCdMediaCapacity(double* bytes)
{
    return Run("CMdDeviceImpl::GetCdMediaCapacity", false, [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        int64_t sectors = 0;
        int32_t size = 0;
        if (bytes == nullptr)
            return E_POINTER;
        const HRESULT hr = m_writer ? m_writer->GetSectors(&sectors, &size) : E_FAIL;
        if (FAILED(hr))
            return hr;
        *bytes = static_cast<double>(static_cast<uint32_t>(sectors) * static_cast<uint32_t>(size));
        return S_OK;
    });
}

// Keep-awake is a convenience, so every exception ends here with a trace and the job goes on
// without it.
void CMdDeviceImpl::TakeKeepAwake()
{
    try {
        if (!m_keepAwake)
            m_keepAwake = m_connectors.keepAwake ? m_connectors.keepAwake()
                                                 : platform::MakeKeepAwake("Devrix", "Mastering an output");
        // A second request must not get past this test: the screen saver is already off by then,
        // so reading its state again would save "inactive" and the user's setting would be lost
        // when it is given back.
        if (!m_keepAwake || m_awake)
            return;
        m_screenSaverWasActive = m_keepAwake->ScreenSaverActive();
        if (m_screenSaverWasActive)
            m_keepAwake->SetScreenSaverActive(false);
        m_keepAwake->SetSystemRequired(true);
        m_awake = true;
    } catch (...) {
        MdTrace(0, "CMdDeviceImpl: keep-awake not available");
    }
}

// Puts the screen saver back to the state that TakeKeepAwake saved. Clearing m_awake makes
// repeated calls harmless, so the flushes and the destructor can all call it.
void CMdDeviceImpl::GiveBackKeepAwake()
{
    if (!m_keepAwake || !m_awake)
        return;
    m_keepAwake->SetScreenSaverActive(m_screenSaverWasActive);
    m_keepAwake->SetSystemRequired(false);
    m_awake = false;
}

// Called with m_lock held by StartMastering (kinds 1, 3, 4, 5) and StartMediaFormat (kind 2).
// There is one worker at most; a finished one is collected here.
HRESULT CMdDeviceImpl::StartWorker(int32_t kind)
{
    if (m_worker.joinable()) {
        if (!m_workerEnded.Wait(50, m_clock)) {
            // The running worker carries on; the start counts as done.
            MdTrace(0, "CMdDeviceImpl: a worker still runs");
            return S_OK;
        }
        // The old thread has signalled its end, so this returns at once. It can't be left out,
        // because assigning to a std::thread that is still joinable terminates the program.
        m_worker.join();
    }
    m_workerKind = kind;
    // The events and the stop flag are cleared before the thread exists. Cleared later, they could
    // wipe out a stop meant for this run, and left set they would end the new worker at its first
    // check.
    m_releaseEvent.Reset();
    m_stopEvent.Reset();
    m_workerEnded.Reset();
    m_stopRequested = false;
    try {
        m_worker = std::thread([this, kind] { ThreadMain(kind); });
    } catch (...) {
        // No thread will ever signal these events, so they are set here to let waiters through.
        m_workerEnded.Set();
        m_releaseEvent.Set();
        m_notifier->SetLastError(kMdErrWorker);
        return E_FAIL;
    }
    TakeKeepAwake();
    return S_OK;
}

// Ends the run from the caller's side and returns only when the worker is gone. The events go
// first: release frees a worker waiting after its write or format, and stop keeps one that hasn't
// begun its next stage from entering it.
void CMdDeviceImpl::EndWorker()
{
    m_releaseEvent.Set();
    m_stopEvent.Set();
    if (m_worker.joinable()) {
        CMdEffect* r = Renderer();
        if (m_rendering && r != nullptr && r->IsPlaying()) {
            // A flush while the worker still renders ends the run as a stop.
            m_stopRequested = true;
            r->Stop();
        }
        m_worker.join();
    }
}

// Body of the worker thread: 1 is CD, 5 DSD disc, 2 format, 3 WAV files, 4 DSD files. The result
// is dropped because failures reach the caller through the notifier.
void CMdDeviceImpl::ThreadMain(int32_t kind)
{
    HRESULT hr = S_OK;
    switch (kind) {
    case 1:
        hr = RunDiscWorker(true);
        break;
    case 5:
        hr = RunDiscWorker(false);
        break;
    case 2:
        hr = RunFormatWorker();
        break;
    case 3:
        hr = RunFileWorker(true);
        break;
    case 4:
        hr = RunFileWorker(false);
        break;
    default:
        hr = E_FAIL;
        break;
    }
    (void)hr;
    // Signalled as the last step, so that a StartWorker that sees it can join without a noticeable
    // wait.
    m_workerEnded.Set();
}

// Renders the image unless one is ready, then has the writer put it on disc. The TQR effects apply
// to CD only, and registration is switched off since it belongs to file targets.
HRESULT CMdDeviceImpl::RunDiscWorker(bool cdr)
{
    CMdTraceScope scope("CMdDeviceImpl::ThreadFunction1");
    CMdEffect* renderer = Renderer();
    const int32_t flags = m_song->GetFlags();
    // An image left by an earlier run, marked by HalfFlushMastering, skips the rendering, so
    // further copies go straight to the writer.
    if (!StopEventSet() && m_song->GetImageReady() == 0 && renderer != nullptr) {
        renderer->SetTqr(cdr && (flags & MD_EFFECT_TQR) != 0);
        renderer->SetTqrDirect(cdr && (flags & MD_EFFECT_TQR_DIRECT) != 0);
        renderer->SetRegisterDb(false);
        renderer->SetRegistrar(nullptr);
        m_rendering = true;
        const HRESULT hr = renderer->Play();
        m_rendering = false;
        // Leaves without waiting for the release event, as there is no write to finish.
        if (FAILED(hr)) {
            m_renderShare = 0;
            return hr; // the renderer reported it
        }
    }
    HRESULT hr = S_OK;
    // Asked again because Play may have returned due to a stop without reporting a failure; the
    // write must not begin then.
    if (!StopEventSet() && !m_stopRequested) {
        // After a successful start the worker stays parked on the release event until EndWorker,
        // CloseDevice or the destructor sets it, and only then calls EndWriting. A disc job
        // therefore doesn't end by itself when the write is over; it needs a flush.
        hr = m_writer->StartCheckOut(*m_song);
        if (FAILED(hr)) {
            // The code is stored before the record is posted, so a receiver that asks
            // GetLastErrorCode on arrival finds it. A stopped run posts nothing.
            m_notifier->SetLastError(kMdErrWriterStart);
            if (!m_stopRequested) {
                m_clock.Sleep(1000);
                (void)m_notifier->PostRecord({kMdNotifyDisc, kMdCodeFailed, flags});
            }
        } else {
            (void)m_releaseEvent.Wait(platform::kInfinite, m_clock);
            (void)m_writer->EndWriting();
        }
    }
    // Back to 0 so that GetProgress works out a new share for the next run.
    m_renderShare = 0;
    return hr;
}

// Renders to WAV (wave true) or DSD files. The effects and the extensible format are passed on for
// WAV only, and each setting is written on every run because the renderer object is reused between
// runs.
HRESULT CMdDeviceImpl::RunFileWorker(bool wave)
{
    CMdTraceScope scope(wave ? "CMdDeviceImpl::ThreadFunction3" : "CMdDeviceImpl::ThreadFunction4");
    CMdEffect* renderer = Renderer();
    if (StopEventSet() || renderer == nullptr)
        return S_OK;
    const int32_t flags = m_song->GetFlags();
    const bool reg = (flags & MD_REGISTER_DB) != 0;
    renderer->SetTqr(wave && (flags & MD_EFFECT_TQR) != 0);
    renderer->SetTqrDirect(wave && (flags & MD_EFFECT_TQR_DIRECT) != 0);
    renderer->SetExtensible(wave && (flags & MD_24BIT_EXTENSIBLE) != 0);
    renderer->SetRegisterDb(reg);
    // WAV files go to the library registrar, DSD files to the content registrar; null when
    // registration isn't asked for.
    renderer->SetRegistrar(reg ? (wave ? m_libraryRegistrar.get() : m_contentRegistrar.get()) : nullptr);
    m_rendering = true;
    const HRESULT hr = renderer->Play();
    m_rendering = false;
    return hr;
}

// Formats the medium, then waits for release whether or not it worked. The thread lives on until
// FlushMediaFormat, and a new start before that would find it still running.
HRESULT CMdDeviceImpl::RunFormatWorker()
{
    CMdTraceScope scope("CMdDeviceImpl::ThreadFunction2");
    const HRESULT hr = m_writer->DoFormatMedia();
    if (FAILED(hr)) {
        m_notifier->SetLastError(kMdErrFormat);
        if (!m_stopRequested) {
            m_clock.Sleep(100);
            (void)m_notifier->PostRecord({kMdNotifyFormat, kMdCodeFormatFailed, 0});
        }
    }
    (void)m_releaseEvent.Wait(platform::kInfinite, m_clock);
    return hr;
}

HRESULT CMdDeviceImpl::StartMediaFormat()
{
    return Run("CMdDeviceImpl::StartMediaFormat", true, [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        // The disc list is set up before the worker exists, so a failure is returned directly to
        // the caller and no thread is left to flush.
        const HRESULT hr = m_song->SetupOutputDiscList();
        if (FAILED(hr)) {
            m_notifier->SetLastError(kMdErrDiscList);
            return hr;
        }
        return StartWorker(2);
    });
}

// Counterpart of StartMediaFormat. Joins the worker and drops the target flags, so the next job
// has to set its target again.
HRESULT CMdDeviceImpl::FlushMediaFormat()
{
    return Run("CMdDeviceImpl::FlushMediaFormat", true, [&] {
        std::lock_guard lock(m_lock);
        GiveBackKeepAwake();
        EndWorker();
        m_song->SetFlags(MD_TARGET_UNKNOW);
        return S_OK;
    });
}

HRESULT CMdDeviceImpl::SetOutputDiscId(int32_t disc)
{
    return Run("CMdDeviceImpl::SetOutputDiscId", false, [&] {
        m_song->SetCurrentDisc(disc);
        return S_OK;
    });
}

HRESULT CMdDeviceImpl::GetOutputDiscId(int32_t* disc)
{
    return Run("CMdDeviceImpl::GetOutputDiscId", false, [&] { return Out(disc, m_song->GetCurrentDisc()); });
}

HRESULT CMdDeviceImpl::GetDiscOutputBytes(int32_t disc, double* bytes)
{
    return Run("CMdDeviceImpl::GetDiscOutputBytes", false, [&]() -> HRESULT {
        // The list is set up on each call, so sizes can be asked for before any mastering has
        // started.
        const HRESULT hr = m_song->SetupOutputDiscList();
        if (FAILED(hr))
            return hr;
        return Out(bytes, static_cast<double>(m_song->GetDiscBytes(disc)));
    });
}

// Checks everything that can be known beforehand, so a run fails here with a specific last error
// and not halfway through a render or a write. If several target bits are set, the order is CDR,
// WAV, DSD, DSD disc, and the first match decides the worker kind.
HRESULT CMdDeviceImpl::StartMastering()
{
    return Run("CMdDeviceImpl::StartMastering", true, [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        // Clears the result of the previous run; the flush calls later read this code to decide
        // whether output is kept.
        m_notifier->SetLastError(kMdErrNone);
        const int32_t flags = m_song->GetFlags();
        auto fail = [&](int32_t code, HRESULT hr = E_FAIL) {
            m_notifier->SetLastError(code);
            return hr;
        };
        if ((flags & kOutputBits) == 0)
            return fail(kMdErrNothing);
        const bool disc = MdIsDiscTarget(flags);
        // Must come before the track count and the size checks, which read what Setup prepares.
        if (HRESULT hr = m_song->Setup(); FAILED(hr))
            return fail(kMdErrDiscList, hr);
        if (disc)
            m_writer->ClearStates();
        if (m_song->GetTrackCount() == 0)
            return fail(kMdErrNothing);
        int32_t answer = 0;
        int32_t kind = 0;
        // Shared by the WAV and DSD file targets. The answers don't have the same sense: 1 from
        // the folder check is good, 1 from the other two means trouble. A failed file size query
        // is passed over, while a failed folder or space query stops the run.
        auto fileChecks = [&]() -> HRESULT {
            if (SUCCEEDED(IsExist4GigaBytesExceedTrack(&answer)) && answer != 0)
                return fail(kMdErrFileSize);
            if (FAILED(IsOutputFolderWritableDrive(&answer)) || answer == 0)
                return fail(kMdErrDrive);
            if (FAILED(IsEnoughHardDiskFreeSpace(&answer, 0, 0)) || answer != 0)
                return fail(kMdErrDiskSpace);
            return S_OK;
        };
        if ((flags & MD_TARGET_CDR) != 0) {
            // With a ready image nothing is rendered, so neither short tracks nor disk space
            // matter; only the room on the medium is still checked.
            if (m_song->GetImageReady() == 0) {
                if (SUCCEEDED(IsExist4orLessSecondsTrack(&answer)) && answer != 0)
                    return fail(kMdErrShortTrack);
                if (FAILED(IsEnoughHardDiskFreeSpace(&answer, 0, 0)) || answer != 0)
                    return fail(kMdErrDiskSpace);
            }
            if (FAILED(IsEnoughOutputMediaSize(&answer)) || answer != 0)
                return fail(kMdErrMediaSize);
            kind = 1;
        } else if ((flags & MD_TARGET_WAV) != 0) {
            if (HRESULT hr = fileChecks(); FAILED(hr))
                return hr;
            kind = 3;
        } else if ((flags & MD_TARGET_DSD) != 0) {
            if (HRESULT hr = fileChecks(); FAILED(hr))
                return hr;
            kind = 4;
        } else {
            // Same idea as for CD, but without the test for short tracks.
            if (m_song->GetImageReady() == 0 && (FAILED(IsEnoughHardDiskFreeSpace(&answer, 0, 0)) || answer != 0))
                return fail(kMdErrDiskSpace);
            if (FAILED(IsEnoughOutputMediaSize(&answer)) || answer != 0)
                return fail(kMdErrMediaSize);
            kind = 5;
        }
        return StartWorker(kind);
    });
}

// Only asks for the end and doesn't join, so it returns while the worker may still be winding
// down; FlushMastering collects it. The flag is set first so the worker sees it as soon as Play
// returns.
HRESULT CMdDeviceImpl::StopMastering()
{
    return Run("CMdDeviceImpl::StopMastering", true, [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        m_stopRequested = true;
        m_stopEvent.Set();
        if (CMdEffect* r = Renderer())
            r->Stop();
        // Also before the write has begun: a writer waiting at its pause gate must end.
        if (MdIsDiscTarget(m_song->GetFlags()))
            return m_writer->StopCheckOut();
        return S_OK;
    });
}

HRESULT CMdDeviceImpl::PauseMastering(int32_t pause)
{
    return Run("CMdDeviceImpl::PauseMastering", true, [&]() -> HRESULT {
        std::lock_guard lock(m_lock);
        CMdEffect* r = Renderer();
        if (!MdIsDiscTarget(m_song->GetFlags())) {
            if (r != nullptr)
                r->Pause(pause != 0);
            return S_OK;
        }
        // Once the writer is writing, a pause request is ignored and still reported as success.
        if (m_writer->IsWriting())
            return S_OK;
        // Renderer and writer are paused together: if the render finishes during the pause, the
        // writer holds at its gate and doesn't start the disc.
        if (r != nullptr)
            r->Pause(pause != 0);
        return m_writer->Pause(pause != 0);
    });
}

// Joins the worker but keeps the song, its files and the flags, so StartMastering can be called
// again for another copy.
HRESULT CMdDeviceImpl::HalfFlushMastering()
{
    return Run("CMdDeviceImpl::HalfFlushMastering", true, [&] {
        std::lock_guard lock(m_lock);
        GiveBackKeepAwake();
        EndWorker();
        // The image counts as reusable only after a disc run without error or stop. EndWorker sets
        // m_stopRequested when it cuts off a render, so this test has to follow it.
        if (MdIsDiscTarget(m_song->GetFlags()) && m_notifier->GetLastError() == kMdErrNone && !m_stopRequested)
            m_song->SetImageReady(1);
        return S_OK;
    });
}

// Ends the job for good. The joining is done by HalfFlushMastering, and the last error and stop
// flag are read after it, when the worker can no longer change them.
HRESULT CMdDeviceImpl::FlushMastering()
{
    return Run("CMdDeviceImpl::FlushMastering", true, [&] {
        std::lock_guard lock(m_lock);
        CMdDevice& self = *this;
        (void)self.HalfFlushMastering();
        const int32_t error = m_notifier->GetLastError();
        // A registration error doesn't spoil the files themselves, so they are kept. A flush
        // during rendering counts as a stop, so its partial files are removed.
        const bool keep = !m_stopRequested && (error == kMdErrNone || error == kMdErrRegister);
        m_removedFiles.clear();
        // For disc targets the files are only intermediate and go even after success.
        // ForgetCreated in the other branch takes finished output files off the song's list of
        // created ones.
        if (MdIsDiscTarget(m_song->GetFlags()) || !keep)
            m_removedFiles = m_song->DeleteWorkFiles();
        else
            m_song->ForgetCreated();
        // Comes after the deletion, which still needs the song's records of its files.
        m_song->Clear();
        m_song->ClearOutputSoundQuality();
        m_song->SetFlags(MD_TARGET_UNKNOW);
        if (m_pcm)
            m_pcm->Reset();
        if (m_dsd)
            m_dsd->Reset();
        return S_OK;
    });
}

// Returns the list from the latest FlushMastering; each flush empties it first, so it has to be
// fetched before the next one.
HRESULT CMdDeviceImpl::GetRemovedFiles(std::vector<std::string>* files)
{
    return Run("CMdDeviceImpl::GetRemovedFiles", true, [&]() -> HRESULT {
        if (files == nullptr)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        *files = m_removedFiles;
        return S_OK;
    });
}

HRESULT CMdDeviceImpl::GetClippedSampleCount(int64_t* count)
{
    return Run("CMdDeviceImpl::GetClippedSampleCount", false, [&]() -> HRESULT {
        if (count == nullptr)
            return E_POINTER;
        // The renderer of the song's kind: a PCM run after a DSD one tells no DSD count.
        CMdEffect* renderer = Renderer();
        *count = renderer != nullptr ? renderer->GetClippedSampleCount() : 0;
        return S_OK;
    });
}

HRESULT CMdDeviceImpl::GetRegisteredFileCount(int32_t* count)
{
    return Run("CMdDeviceImpl::GetRegisteredFileCount", false, [&] { return Out(count, m_song->GetTrackCount()); });
}

HRESULT CMdDeviceImpl::GetRegisteredFile(int32_t index, std::string* path)
{
    return Run("CMdDeviceImpl::GetRegisteredFile", false, [&]() -> HRESULT {
        // Valid indexes run from 0 to the track count minus 1, so an empty song refuses each
        // index.
        if (index < 0 || index >= m_song->GetTrackCount())
            return E_FAIL;
        return m_song->GetTrackFileName(index, path);
    });
}

// Despite the name the output is 1 while the release event isn't set and 0 once it is. The wait of
// up to 10 keeps a polling caller from spinning, and m_lock isn't taken.
HRESULT CMdDeviceImpl::IsMasteringThreadDone(int32_t* running)
{
    return Run("CMdDeviceImpl::IsMasteringThreadDone", false,
               [&] { return Out(running, m_releaseEvent.Wait(10, m_clock) ? 0 : 1); });
}

// Guarded because the registrars exist only while the device is open; 0 picks the library one, any
// other value the content one.
HRESULT CMdDeviceImpl::IsRegistrableToDb(int32_t* registrable, int32_t which)
{
    return Run("CMdDeviceImpl::IsRegistrableToDb", true, [&] {
        return (which == 0 ? m_libraryRegistrar : m_contentRegistrar)->IsRegistrable(registrable);
    });
}

HRESULT CMdDeviceImpl::IsTagsmithAvailable(int32_t* available)
{
    return Run("CMdDeviceImpl::IsTagsmithAvailable", true, [&] { return m_labels->IsAvailable(available); });
}

HRESULT CMdDeviceImpl::StartTagsmith()
{
    return Run("CMdDeviceImpl::StartTagsmith", true, [&]() -> HRESULT {
        int32_t available = 0;
        HRESULT hr = m_labels->IsAvailable(&available);
        if (FAILED(hr))
            return hr;
        if (available == 0)
            return E_FAIL;
        // The song is cleared before the disc list is set up and again after the export, whether
        // or not the export worked. The early returns above leave the song as it was.
        m_song->Clear();
        hr = m_song->SetupOutputDiscList();
        if (SUCCEEDED(hr))
            hr = m_labels->Export(*m_song);
        m_song->Clear();
        return hr;
    });
}

HRESULT CMdDeviceImpl::WriteLog(const char* format, va_list args)
{
    if (format == nullptr)
        return E_POINTER;
    char line[1024];
    // Longer messages are cut to 1023 characters plus the terminator. The finished text is traced
    // through "%s", so percent signs in it aren't read as format again.
    std::vsnprintf(line, sizeof line, format, args);
    MdTrace(2, "%s", line);
    return S_OK;
}

HRESULT CMdDeviceImpl::IsExceedCDTextMaxLength(int32_t* exceeds)
{
    return Run("CMdDeviceImpl::IsExceedCDTextMaxLength", false, [&]() -> HRESULT {
        const HRESULT hr = m_song->SetupOutputDiscList();
        if (FAILED(hr))
            return hr;
        return m_writer ? m_writer->IsExceedCDTextMaxLength(*m_song, exceeds) : E_FAIL;
    });
}

int32_t CMdDeviceImpl::GetLastErrorCode() { return m_notifier->GetLastError(); }

HRESULT CMdDeviceImpl::IsExist4orLessSecondsTrack(int32_t* exists)
{
    return Run("CMdDeviceImpl::IsExist4orLessSecondsTrack", false, [&] { return Out(exists, m_song->HasShortTrack()); });
}

HRESULT CMdDeviceImpl::IsExist4GigaBytesExceedTrack(int32_t* exists)
{
    return Run("CMdDeviceImpl::IsExist4GigaBytesExceedTrack", false, [&] { return Out(exists, m_song->HasLongFile()); });
}

// Despite the name, 1 means the song doesn't fit. A capacity that can't be read also gives 1 with
// S_OK, so callers must look at the answer and not just at the result. A song of exactly the
// capacity fits.
HRESULT CMdDeviceImpl::IsEnoughOutputMediaSize(int32_t* shortOfRoom)
{
    return Run("CMdDeviceImpl::IsEnoughOutputMediaSize", false, [&]() -> HRESULT {
        const int32_t flags = m_song->GetFlags();
        double capacity = 0;
        HRESULT hr = S_OK;
        if ((flags & MD_TARGET_CDR) != 0) {
            hr = GetCdMediaCapacity(&capacity);
            // Room held back on a CD: of 776160000 bytes 775807200 remain usable.
            capacity -= 352800.0;
        } else if ((flags & MD_TARGET_DSD_DISC) != 0) {
            hr = GetMediaCapacity(&capacity);
        }
        const double bytes = static_cast<double>(m_song->GetTotalBytes());
        return Out(shortOfRoom, FAILED(hr) || bytes > capacity ? 1 : 0);
    });
}

HRESULT CMdDeviceImpl::IsOutputFolderWritableDrive(int32_t* writable)
{
    return Run("CMdDeviceImpl::IsOutputFolderWritableDrive", false, [&]() -> HRESULT {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path p(m_song->GetOutputRoot());
        // The output folder may not exist yet, so the walk goes up to the first parent that does:
        // with only /mnt/music present, /mnt/music/new/album is judged by /mnt/music. A relative
        // path with no existing part ends empty and counts as not writable.
        while (!p.empty() && !fs::exists(p, ec))
            p = p.parent_path();
        struct statvfs st {};
        // The nearest existing folder must take new entries: a read-only file system or
        // a folder without write access stops the run before anything is rendered.
        const bool ok = !p.empty() && fs::is_directory(p, ec) && ::statvfs(p.c_str(), &st) == 0 &&
                        (st.f_flag & ST_RDONLY) == 0 && ::access(p.c_str(), W_OK | X_OK) == 0;
        return Out(writable, ok ? 1 : 0);
    });
}

// Despite the name, 1 means too little space. The two extra arguments form one 64-bit byte count,
// so extraHigh 1 with extraLow 0 adds 4294967296.
HRESULT CMdDeviceImpl::IsEnoughHardDiskFreeSpace(int32_t* shortOfSpace, uint32_t extraLow, uint32_t extraHigh)
{
    return Run("CMdDeviceImpl::IsEnoughHardDiskFreeSpace", false, [&]() -> HRESULT {
        if (shortOfSpace == nullptr)
            return E_POINTER;
        HRESULT hr = m_song->Setup();
        if (FAILED(hr))
            return hr;
        // Adds 256 bytes per track to the audio: 1000000 bytes in 10 tracks need 1002560. Exactly
        // that much free still counts as short, one byte more is enough.
        uint64_t needed = m_song->GetTotalBytes() + 256ull * static_cast<uint64_t>(m_song->GetTrackCount()) +
                          ((static_cast<uint64_t>(extraHigh) << 32) | extraLow);
        const std::string& folder = m_song->GetOutputRoot();
        if (folder.empty())
            return E_FAIL;
        const uint64_t free = m_disk.freeBytes(folder);
        MdTrace(2, "TotalBytes = %dMB, QuadPart = %dMB", static_cast<int>(needed / 1048576),
                static_cast<int>(free / 1048576));
        // On the system drive a reserve is demanded on top, so that mastering doesn't fill it up.
        // The trace above shows the need without this reserve.
        if (m_disk.onSystemDrive(folder))
            needed += GetMinFreeDiskBytes();
        *shortOfSpace = free <= needed ? 1 : 0;
        return S_OK;
    });
}

// Merges render and write progress into one set of figures. Outputs start at 0, so a source that
// isn't there reads as no progress. It takes no lock and can be polled while another call holds
// m_lock.
HRESULT CMdDeviceImpl::GetProgress(int32_t* progress, int32_t* timeLeft, int32_t* allProgress, int32_t* allTimeLeft)
{
    return Run("CMdDeviceImpl::GetProgress", false, [&]() -> HRESULT {
        if (progress == nullptr || timeLeft == nullptr || allProgress == nullptr || allTimeLeft == nullptr)
            return E_POINTER;
        *progress = *timeLeft = *allProgress = *allTimeLeft = 0;
        const int32_t flags = m_song->GetFlags();
        CMdEffect* r = Renderer();
        if ((flags & MD_TARGET_ERASE) != 0 && m_writer) {
            *progress = m_writer->GetFormatProgress();
        } else if (MdIsDiscTarget(flags) && m_writer) {
            int32_t wp = 0, wt = 0, wap = 0, wat = 0;
            m_writer->GetProgress(&wp, &wt, &wap, &wat);
            // With a ready image there is no render stage, so the writer's figures stand alone.
            if (m_song->GetImageReady() != 0) {
                *progress = wp;
                *timeLeft = wt;
                *allProgress = wap;
                *allTimeLeft = wat;
            } else {
                int32_t rp = 0, rt = 0, rap = 0, rat = 0;
                if (r != nullptr)
                    r->GetProgress(&rp, &rt, &rap, &rat);
                // The render's part of the bar is fixed once both estimates exist, so it doesn't
                // shift as they change. With rt 30 and wt 70 the share is 30: a render at 50 shows
                // 30 * 50 / 100 = 15, and a write at 50 shows 30 + 70 * 50 / 100 = 65. The test
                // for a nonzero sum guards the division.
                if (m_renderShare == 0 && rat > 0 && wat > 0 && rt + wt != 0)
                    m_renderShare = rt * 100 / (rt + wt);
                const int32_t share = m_renderShare;
                *progress = wp != 0 ? share + (100 - share) * wp / 100 : share * rp / 100;
                *timeLeft = rt + wt;
                *allProgress = (wap + rap) / 2;
                *allTimeLeft = rat + wat;
            }
        } else if (r != nullptr) {
            r->GetProgress(progress, timeLeft, allProgress, allTimeLeft);
        }
        MdTrace(2, "CMdDeviceImpl: Progress = %d, TimeLeft = %d, AllProgress = %d, AllTimeLeft = %d", *progress,
                *timeLeft, *allProgress, *allTimeLeft);
        return S_OK;
    });
}

// ---------------------------------------------------------------- exports

CMdDevice* MdCreateDevice() noexcept
{
    try {
        auto device = std::make_unique<CMdDeviceImpl>(MdProgramConnectors(platform::ProgramFolder().string()));
        return device.release(); // the caller owns it until MdDestroyDevice
    } catch (...) {
        return nullptr;
    }
}

// Null is allowed, as delete ignores it. Destroying a device with a running job blocks until the
// worker has been stopped and joined.
void MdDestroyDevice(CMdDevice* device) noexcept { delete device; }
