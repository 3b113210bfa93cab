/*
 * Puts mastering of a song to disc or files behind one host interface, with separate worker entry
 * points for disc, file and format runs. Both renderers work on one shared song, notifier and
 * render context, which they hold by reference. A renderer's Play posts a started code, takes each
 * track's range and file name from the song, records the files it creates and posts progress as
 * the percentage changes. It closes with a finished, stopped or failed code. Members are destroyed
 * in reverse order of declaration, so the shared objects must stay declared above the renderers.
 */
#pragma once
// The device object: owns the song information, both renderers, the registrars, the
// disc writer, the label exporter and the running marker, runs one worker thread at a
// time and reports through the notifier.
//
// Threads: the host calls the interface from its threads; the control operations hold
// the device lock (re-entrant: FlushMastering calls HalfFlushMastering through the
// interface). The worker never takes it.

#include "devrix/CMdDevice.h"
#include "devrix/CMdConnectors.h"
#include "devrix/CMdEffect.h"
#include "devrix/CMdNotifier.h"
#include "devrix/CMdSongInfo.h"
#include "devrix/MdTrace.h"
#include "platform/sync/Clock.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
// Only declared here, so the constructor and destructor must be defined where the type is
// complete: unique_ptr needs that to delete it.
class IKeepAwake;
}

// The target set as the log writes it: each name followed by one blank.
[[nodiscard]] std::string MdTargetNames(int32_t flags);

class CMdDeviceImpl final : public CMdDevice {
public:
    explicit CMdDeviceImpl(CMdConnectors connectors = {}, platform::Clock& clock = platform::SystemClock());
    ~CMdDeviceImpl() override;

    HRESULT OpenDevice() override;
    HRESULT CloseDevice() override;
    HRESULT GetDeviceState(int32_t* loaded) override;
    HRESULT SetNotifyWnd(platform::TargetHandle window, platform::MessageId message) override;
    HRESULT SetNotifyWndEx(platform::TargetHandle window, platform::MessageId message) override;
    // A CDR or WAV bit takes precedence in the renderers: they write DSF files only when a DSD bit
    // is set and neither of those is.
    HRESULT SetMasteringTarget(int32_t flags) override;
    HRESULT GetMasteringTarget(int32_t* flags) override;
    HRESULT SetWorkFolder(const std::string& folder) override;
    HRESULT SetOutputFolder(const std::string& folder) override;
    // For a CDR target the renderers override these values with 2 channels, 16 bits and 44100 Hz.
    // Other PCM files need 16 or 24 bits, or Play fails with kMdErrSoundQuality.
    HRESULT SetOutputSoundQuality(int32_t channels, int32_t bits, int32_t rate) override;
    HRESULT GetOutputSoundQuality(int32_t* channels, int32_t* bits, int32_t* rate) override;
    HRESULT SetProject(CLDProject* project) override;
    // Overloaded on pointer type, so a bare nullptr is ambiguous; a null argument needs a cast.
    HRESULT SetProject(CProcessProc* engine) override;
    HRESULT SetSurroundEffect(CEffectUnit* effect) override;
    HRESULT GetDeviceList(std::vector<std::string>* drives) override;
    HRESULT SelectDevice(const std::string& drive) override;
    HRESULT GetSelectedDevice(std::string* drive) override;
    HRESULT SetWriteSpeed(int32_t speed) override;
    HRESULT GetSupportedWriteSpeeds(std::vector<uint32_t>* speeds) override;
    HRESULT SetWriteMethod(int32_t method) override;
    HRESULT GetMediaType(int32_t* type) override;
    HRESULT GetMediaState(int32_t* state) override;
    HRESULT IsWritableMedia(int32_t* writable) override;
    HRESULT IsWritableDvd(int32_t* writable) override;
    HRESULT GetSupportedMediaType(int32_t* types) override;
    HRESULT IsMediaInserted(int32_t* inserted) override;
    HRESULT IsNeedMediaFormat(int32_t* need, int32_t* kind, int32_t* state) override;
    HRESULT GetMediaCapacity(double* bytes) override;
    HRESULT GetCdMediaCapacity(double* bytes) override;
    HRESULT StartMediaFormat() override;
    HRESULT FlushMediaFormat() override;
    HRESULT SetOutputDiscId(int32_t disc) override;
    HRESULT GetOutputDiscId(int32_t* disc) override;
    HRESULT GetDiscOutputBytes(int32_t disc, double* bytes) override;
    HRESULT StartMastering() override;
    HRESULT StopMastering() override;
    // The renderers heed a pause between blocks, but a DSD project written to DSF files pauses
    // between tracks: those already being rendered run to their end.
    HRESULT PauseMastering(int32_t pause) override;
    HRESULT HalfFlushMastering() override;
    HRESULT FlushMastering() override;
    HRESULT GetRemovedFiles(std::vector<std::string>* files) override;
    // When writing PCM files, the DSD renderer counts samples at full scale as well as beyond it:
    // a float of exactly 1.0 counts, as does a 16-bit 32767 or -32768.
    HRESULT GetClippedSampleCount(int64_t* count) override;
    HRESULT GetRegisteredFileCount(int32_t* count) override;
    HRESULT GetRegisteredFile(int32_t index, std::string* path) override;
    HRESULT EjectMedia() override;
    HRESULT IsMasteringThreadDone(int32_t* running) override;
    HRESULT IsRegistrableToDb(int32_t* registrable, int32_t which) override;
    HRESULT IsTagsmithAvailable(int32_t* available) override;
    HRESULT StartTagsmith() override;
    HRESULT WriteLog(const char* format, va_list args) override;
    HRESULT IsExceedCDTextMaxLength(int32_t* exceeds) override;
    int32_t GetLastErrorCode() override;
    HRESULT IsExist4orLessSecondsTrack(int32_t* exists) override;
    HRESULT IsExist4GigaBytesExceedTrack(int32_t* exists) override;
    HRESULT IsEnoughOutputMediaSize(int32_t* shortOfRoom) override;
    HRESULT IsOutputFolderWritableDrive(int32_t* writable) override;
    HRESULT IsEnoughHardDiskFreeSpace(int32_t* shortOfSpace, uint32_t extraLow, uint32_t extraHigh) override;
    // The renderers derive time left from the bytes done so far: 25 of 100 bytes after 10 seconds
    // gives 25 percent and 30 seconds. The overall pair leaves out the discs before the current
    // one.
    HRESULT GetProgress(int32_t* progress, int32_t* timeLeft, int32_t* allProgress, int32_t* allTimeLeft) override;

    // Free bytes and system-drive answers for a folder; tests replace them.
    struct SDiskQueries {
        std::function<uint64_t(const std::string&)> freeBytes;
        std::function<bool(const std::string&)> onSystemDrive;
    };
    // Replaces both functions together and takes no lock, so call it before other threads use the
    // device. Calling an empty std::function throws.
    void SetDiskQueries(SDiskQueries queries) { m_disk = std::move(queries); }
    // The device keeps ownership; the pointer is null while no song object exists.
    [[nodiscard]] CMdSongInfo* GetSongInfo() noexcept { return m_song.get(); }

private:
    template <typename F>
    HRESULT Run(const char* name, bool guarded, F&& body);
    [[nodiscard]] CMdEffect* Renderer();
    HRESULT StartWorker(int32_t kind);
    void EndWorker();
    void ThreadMain(int32_t kind);
    HRESULT RunDiscWorker(bool cdr);
    HRESULT RunFileWorker(bool wave);
    HRESULT RunFormatWorker();
    void TakeKeepAwake();
    void GiveBackKeepAwake();
    [[nodiscard]] bool StopEventSet() const { return m_stopEvent.IsSet(); }

    CMdConnectors m_connectors;
    // Held by reference, so a clock passed in must outlive the device.
    platform::Clock& m_clock;
    CMdLogUser m_log;
    platform::Event m_stopEvent{platform::EventReset::Manual, true};
    platform::Event m_releaseEvent{platform::EventReset::Manual, true};
    // Manual reset and initially set: a wait before the first worker has started returns at once.
    platform::Event m_workerEnded{platform::EventReset::Manual, true};
    // Must be joined before the destructor ends, because the members below are destroyed first and
    // a joinable std::thread terminates the program.
    std::thread m_worker;
    int32_t m_workerKind = 1;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_rendering{false}; // the worker is inside a renderer's Play // only StopMastering sets it; cleared at each start
    // Since the worker never takes this lock, its holder can wait for the worker without deadlock,
    // but state shared with the worker needs atomics or events.
    std::recursive_mutex m_lock;
    std::vector<std::string> m_removedFiles; // what the last FlushMastering removed

    std::unique_ptr<CMdNotifier> m_notifier;
    std::unique_ptr<CMdSongInfo> m_song;
    // A null engine makes the converter run its own. Without a surround unit, only equal channel
    // counts or mono to stereo can be mapped.
    CMdRenderContext m_context;
    std::unique_ptr<CMdEffectPcm> m_pcm;
    std::unique_ptr<CMdEffectDsd> m_dsd;
    std::unique_ptr<CMdRegistrar> m_libraryRegistrar;
    std::unique_ptr<CMdRegistrar> m_contentRegistrar;
    std::unique_ptr<IMdDiscWriter> m_writer;
    std::unique_ptr<IMdLabelExporter> m_labels;
    std::unique_ptr<IMdRunningMarker> m_marker;
    std::unique_ptr<platform::IKeepAwake> m_keepAwake;
    bool m_screenSaverWasActive = false;
    bool m_awake = false;
    bool m_opened = false;
    int32_t m_writerLoaded = 0;
    std::atomic<int32_t> m_renderShare{0};
    int32_t m_writeMethod = 1;
    SDiskQueries m_disk;
};
