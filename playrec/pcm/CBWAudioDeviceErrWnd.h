#pragma once
// The play/record manager of PCM projects: it owns the player, the recorder and the
// driver and mixer enumerator, holds one use of the process-wide device engine, opens
// the device for play and record, and turns driver-module errors and audio devices
// that come and go into notices and into recovery of the device.
//
// Design:
// - A message target on the constructing (UI) thread stands for the hidden window that
//   receives the driver module's error notice; its handler runs on that thread.
// - One recursive lock serialises every operation that reaches the engine, the player,
//   the recorder or the stored formats, whichever thread calls: the UI thread, the USB
//   watch's rescan thread (ApplyDriverLists, ReopenDevice), the error worker and the
//   restart thread. The recorder and player threads never take it: what they ask of the
//   manager (windows, message numbers, families) is held in atomics, and the mixer has
//   its own lock inside the enumerator. No thread is joined while the lock is held.
// - The error worker and the restart thread are always joined, never abandoned.
// - Sleeps run on an injectable clock, so tests pass no real time.

#include "playrec/CBWAudioDriverEnumerator.h"
#include "playrec/CBWPlayRecordManager.h"
#include "playrec/pcm/CBWPcmPlayer.h"
#include "playrec/pcm/CBWPcmRecorder.h"
#include "playrec/usb-watch/CBWUsbDeviceCheck.h"

#include "model/formats/IMtEffectHost.h"
#include "platform/messages/MessageTarget.h"
#include "platform/sync/Thread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CBWAudioDeviceEngineImpl;
class CMtBusUnit;
class IVolumeBackend;

namespace platform {
class Clock;
class IKeepAwake;
} // namespace platform

// What the manager takes from its surroundings; tests replace each part.
struct CBWAudioDeviceErrWndHooks {
    platform::Clock* clock = nullptr; // null: the system clock
    // The driver and mixer enumerator (empty: none is made).
    std::function<std::unique_ptr<CBWAudioDriverEnumerator>()> makeEnumerator;
    // The effect host that makes the six-to-two down-mix unit (empty: no down-mix).
    std::function<std::unique_ptr<IMtEffectHost>()> makeEffectHost;
    // The keep-awake inhibitor of playback (empty: the D-Bus form).
    std::function<std::unique_ptr<platform::IKeepAwake>()> makeKeepAwake;
    CBWPcmRecorderHooks recorder;
    CBWPcmPlayerHooks player;
    // Whether the USB audio device watch runs (tests drive ApplyDriverLists themselves).
    bool usbWatch = true;
    // The watch, made for the manager as its owner (empty: over the system's devices).
    std::function<std::unique_ptr<CBWUsbDeviceCheck>(CBWUsbDeviceOwner*)> makeUsbWatch;
    // The program's one DSD engine manager, kept alive with the manager (may be null).
    std::shared_ptr<CBWDSDProcessManager> dsdEngine;
};

// The stage's engine start-up of the PCM manager: where the program's windows and driver
// folder are (asked at every start-up, since the start-up retries until it succeeds).
struct CBWEngineStartup {
    std::function<platform::TargetHandle()> mainWindow;
    std::string dataPath;
    std::string driverFolder; // the "Audio" folder beside the program
    void* parent = nullptr;   // the parent of the driver pages (a QWidget*)
};

class CBWAudioDeviceErrWnd final : public CBWPlayRecordManager, private CBWUsbDeviceOwner {
public:
    explicit CBWAudioDeviceErrWnd(CBWAudioDeviceErrWndHooks hooks = {}, CBWEngineStartup startup = {});
    ~CBWAudioDeviceErrWnd() override;
    CBWAudioDeviceErrWnd(const CBWAudioDeviceErrWnd&) = delete;
    CBWAudioDeviceErrWnd& operator=(const CBWAudioDeviceErrWnd&) = delete;

    // The stage's engine start-up: Initialize with the main window, the play and record
    // messages on the main window, then one use of the device engine, opened on the
    // driver folder. Negative when the manager itself cannot be built; a device engine
    // that does not open (no driver module) is opened again at the next
    // GetAudioDeviceEngine, so the managers after this one are initialised all the same.
    int32_t Initialize() override;
    // A take asked for and not yet over: armed to start with the input signal, or
    // running. Cancelling ends it (a running take keeps what it holds).
    [[nodiscard]] bool IsRecordPrepared() const override;
    void CancelPreparedRecord() override;
    [[nodiscard]] IVolumeBackend* GetPlaybackVolumeControl() override;
    void StopRecordOrMonitor() override { (void)StopRecord(); }
    [[nodiscard]] platform::Event* GetBusyEvent() override;
    [[nodiscard]] CBWDSDProcessManager* GetDSDProcessManager() override { return m_dsdProcessManager.load(); }
    void SetPlayNotifyTarget(platform::TargetHandle target) override { (void)SetPlayNotifyWindow(target); }
    void SetRecordNotifyTarget(platform::TargetHandle target) override { (void)SetRecordNotifyWindow(target); }

    void Release(int flags) override;
    HRESULT Initialize(PlayRecordWindow notifyWindow, PlayRecordWindow ownerWindow, std::string dataPath) override;
    HRESULT SetPlayStatusNotifyMessage(PlayRecordMessageId message) override;
    PlayRecordMessageId GetPlayStatusNotifyMessage() const override;
    HRESULT SetRecordStatusNotifyMessage(PlayRecordMessageId m) override { return Store(m_recordStatusMessage, m); }
    PlayRecordMessageId GetRecordStatusNotifyMessage() const override { return m_recordStatusMessage; }
    HRESULT SetRecordThreadStartMessage(PlayRecordMessageId m) override { return Store(m_threadStartMessage, m); }
    HRESULT SetRecordThreadEndMessage(PlayRecordMessageId m) override { return Store(m_threadEndMessage, m); }
    PlayRecordMessageId GetRecordThreadStartMessage() const override { return m_threadStartMessage; }
    PlayRecordMessageId GetRecordThreadEndMessage() const override { return m_threadEndMessage; }
    HRESULT SetAutoRecordLevelArrangeMessage(PlayRecordMessageId m) override { return Store(m_arrangeMessage, m); }
    PlayRecordMessageId GetAutoRecordLevelArrangeMessage() const override { return m_arrangeMessage; }
    HRESULT SetRecordTimeNotifyMessage(PlayRecordMessageId m) override { return Store(m_recordTimeMessage, m); }
    PlayRecordMessageId GetRecordTimeNotifyMessage() const override { return m_recordTimeMessage; }
    HRESULT SetPlayTimeNotifyMessage(PlayRecordMessageId message) override;
    PlayRecordMessageId GetPlayTimeNotifyMessage() const override;
    HRESULT SetPlayNotifyWindow(PlayRecordWindow window) override;
    HRESULT SetRecordNotifyWindow(PlayRecordWindow window) override;
    HRESULT SetLevelUpdateNotifyMessage(PlayRecordMessageId m) override { return Store(m_levelMessage, m); }
    PlayRecordWindow GetPlayNotifyWindow() const override;
    PlayRecordWindow GetRecordNotifyWindow() const override;
    PlayRecordMessageId GetLevelUpdateNotifyMessage() const override { return m_levelMessage; }
    HRESULT SetAudioLibraryErrorNotifyMessage(PlayRecordMessageId m) override { return Store(m_errorMessage, m); }
    PlayRecordMessageId GetAudioLibraryErrorNotifyMessage() const override { return m_errorMessage; }
    HRESULT SetErrorNotifyWindow(PlayRecordWindow window) override;
    PlayRecordWindow GetErrorNotifyWindow() const override { return {m_errorWindow.load()}; }
    HRESULT GetRecordingEvent(platform::Event** event) override;
    HRESULT GetMonitorEvent(platform::Event** event) override;
    HRESULT GetFreeDiskSpace(double* megabytes) override;
    HRESULT GetFreeDiskSpaceInt(int* megabytes) override;
    HRESULT StopPlay() override;
    HRESULT StartPlay(int elementIndex, double time) override;
    HRESULT StopRecord() override;
    HRESULT StartRecord() override;
    int32_t StartMonitor(bool monitorOnly) override;
    HRESULT SetStopAtMaxRecordTime(bool on) override;
    HRESULT SetReservedRecordFlag(bool on) override;
    HRESULT SetRecStopDetection(bool on) override;
    HRESULT SetPreRecord(bool on) override;
    HRESULT SetMaxRecordTime(double seconds) override;
    HRESULT SetRecStopDetectionLevel(float percent, double seconds) override;
    HRESULT SetRecStartLevel(float percent) override;
    HRESULT SetPreRecordTime(double seconds) override;
    HRESULT Stop() override;
    HRESULT StartMonitorAndPlay(int elementIndex, double time) override;
    HRESULT GetRecordState(int* state) override;
    HRESULT SetRecordPlayList(CBwPlayList* playList) override;
    HRESULT SetPlayPlayList(CBwPlayList* playList) override;
    HRESULT GetRecordChannelEvents(int count, int* outCount, platform::Event** events) override;
    HRESULT GetRecordLevels(int count, int* outCount, float* levels) override;
    HRESULT GetRecordLevel(int channel, float* level) override;
    HRESULT GetRecordPosition(double* seconds) override;
    HRESULT GetPlayPosition(double* position) override;
    bool HasDeviceEngine() const override;
    bool HasPlayEngine() const override;
    bool HasRecordEngine() const override;
    bool HasDriverEnumerator() const override;
    bool IsRecording() const override;
    bool IsPlaying() const override;
    // The recorder asks these on its driver thread: the enumerator answers without locks.
    bool IsDsFamilySelected() const override;
    bool IsAsioFamilySelected() const override;
    bool IsDigitalLineSelected() const override;
    CBWAudioDriverEnumerator* GetDriverEnumerator() override { return m_enumerator.get(); }
    PlayRecordMessageId GetPlayLevelUpdateNotifyMessage() const override { return m_playLevelMessage; }
    HRESULT SetPlayLevelUpdateNotifyMessage(PlayRecordMessageId m) override { return Store(m_playLevelMessage, m); }
    HRESULT GetPlayLevel(int channel, float* level) override;
    HRESULT GetPlayLevels(int count, int* outCount, float* levels) override;
    HRESULT GetPlayChannelValues(int count, int* outCount, platform::Event** events) override;
    int GetSampleRate() const override { return m_sampleRate.load(); }
    HRESULT ApplyDriverLists(const std::vector<std::string>* arrived,
                             const std::vector<std::string>* removed) override;
    bool IsDeviceBusy() const override;
    bool IsMonitoring() const override;
    HRESULT ResetRecordChannelEvents() override;
    HRESULT NegotiateStreamFormat(int* sampleRate, int* bits) override;
    HRESULT Seek(double time) override;
    HRESULT SetPlayRange(double start, double end, bool loop) override;
    HRESULT GetPlayRange(double* start, double* end, bool* loop, bool* valid) override;
    HRESULT ClearPlayRange() override;
    HRESULT GoToFirstElement() override;
    HRESULT GoToPreviousElement() override;
    HRESULT GoToNextElement() override;
    HRESULT GoToLastElement() override;
    HRESULT LessenRecordLevel(int percent) override;
    HRESULT StartAutoLevelArrange() override;
    HRESULT StopAutoLevelArrange() override;
    bool IsAutoLevelArranging() const override;
    HRESULT SetAutoLevelArrangeSettings(int limit, int lessen, int seconds) override;
    CBWAudioDeviceEngine* GetAudioDeviceEngine() override;
    void ReleaseAudioDeviceEngine(CBWAudioDeviceEngine** engine) override;
    int GetDeviceChannelCount(int which) const override;
    void ReopenDevice() override;
    HRESULT CloseDevice() override;
    bool IsDSD() const override { return false; }
    void SetDSDProcessManager(CBWDSDProcessManager* manager) override { m_dsdProcessManager = manager; }
    CBWDSDProcessManager* GetDSDProcessManager() const override { return m_dsdProcessManager.load(); }
    int GetRecordedLength() const override;
    HRESULT SetPlayPositionNotifyMessage(PlayRecordMessageId message) override;
    HRESULT SetPlayDownmix(bool on) override;
    HRESULT SetPlayChannelCount(int channels) override;
    HRESULT SetRecordChannelCount(int channels) override;
    int GetRecordChannelCount() const override { return m_recordChannels.load(); }
    HRESULT SetUseRFSelectorForLessen(int use) override;
    HRESULT SetRFSelector(CBWRFSelector* selector) override;
    HRESULT AddRecordedTakeToSong() override { return S_OK; }
    void SetSystemIdleAllowed(bool allow) override;

    // The hidden window's handle and the process-wide number of the driver module's
    // error notice ("QuenvarQVLDAudioDeviceLibraryErrorNotifyMsg").
    [[nodiscard]] platform::TargetHandle WindowHandle() const noexcept;
    [[nodiscard]] static platform::MessageId ErrorNoticeMessage();
    // The error notice's handler (UI thread; the message target calls it).
    void OnErrorNotice(uint32_t first, int32_t second);
    // Set when a device change stopped recording or monitoring.
    [[nodiscard]] bool IsMonitorInterrupted() const noexcept { return m_monitorInterrupted.load(); }
    // Waits for the error worker and the restart thread (tests, and teardown).
    void JoinWorkers();
    // The surround unit made for six-channel playback (null until first needed).
    [[nodiscard]] CMtBusUnit* SurroundUnit() const noexcept { return m_surroundUnit.get(); }
    [[nodiscard]] CBWAudioDeviceEngineImpl* DeviceEngine() const noexcept { return m_engine; }

private:
    // Opens the device engine on the start-up's folder once the start-up has run.
    HRESULT OpenEngine();
    using Lock = std::unique_lock<std::recursive_mutex>;
    HRESULT Store(std::atomic<PlayRecordMessageId>& member, PlayRecordMessageId message)
    {
        member = message;
        return S_OK;
    }
    void ApplyDriverLists(const std::vector<std::string>& arrived, const std::vector<std::string>& removed) override;
    HRESULT OpenForPlayAndRecord();
    CMtBusUnit* DownmixUnit();
    HRESULT MakeRecorder();
    HRESULT MakePlayer();
    void ErrorWorker();
    void RestartThread();
    void Sleep(uint32_t ms);
    void Teardown();

    CBWAudioDeviceErrWndHooks m_hooks;
    CBWEngineStartup m_startup;
    platform::Clock* m_clock;
    // The members' lock: held only for short steps, never across a wait for the driver
    // thread or a take's threads, since those ask the manager questions under it.
    mutable std::recursive_mutex m_lock;
    // Orders the recorder's arming, starting and stopping between the UI thread, the error
    // worker and the restart thread. It is held across the recorder's waits; it is always
    // taken before m_lock, and nothing the driver thread or a take's threads call takes it.
    std::recursive_mutex m_recordControl;
    std::unique_ptr<platform::MessageTarget> m_window;

    std::mutex m_workerLock; // the two thread members
    platform::Thread m_errorWorker;
    std::atomic<bool> m_errorWorkerRunning{false};
    platform::Thread m_restartThread;
    std::atomic<bool> m_restartRunning{false};
    // How long a new restart waits for one that still runs before it gives up.
    static constexpr uint64_t kRestartWaitMs = 10000;
    bool m_workersClosed = false; // under m_workerLock
    std::atomic<uint32_t> m_lastErrorFirst{0};
    std::atomic<int32_t> m_lastErrorSecond{0};

    std::atomic<uint64_t> m_defaultWindow{0};
    int m_playSampleFormat = 0;
    int m_recordSampleFormat = 0;
    int m_sampleFormat = 0;
    std::atomic<int> m_playChannels{2};
    std::atomic<int> m_recordChannels{2};
    std::atomic<int> m_sampleRate{0};
    std::unique_ptr<CBWAudioDriverEnumerator> m_enumerator;
    CBWAudioDeviceEngineImpl* m_engine = nullptr;
    std::unique_ptr<CBWPcmPlayer> m_player;
    std::unique_ptr<CBWPcmRecorder> m_recorder;
    // What the recorder's and the player's threads see of the two (set once made,
    // cleared before teardown joins them).
    std::atomic<CBWPcmRecorder*> m_recorderView{nullptr};
    std::atomic<CBWPcmPlayer*> m_playerView{nullptr};
    CBwPlayList* m_playList = nullptr;
    CBwPlayList* m_recordPlayList = nullptr;
    std::atomic<uint64_t> m_playWindow{0};
    std::atomic<uint64_t> m_recordWindow{0};
    std::atomic<PlayRecordMessageId> m_levelMessage{0};
    std::atomic<PlayRecordMessageId> m_threadStartMessage{0};
    std::atomic<PlayRecordMessageId> m_threadEndMessage{0};
    std::atomic<PlayRecordMessageId> m_arrangeMessage{0};
    std::atomic<PlayRecordMessageId> m_recordStatusMessage{0};
    std::atomic<PlayRecordMessageId> m_recordTimeMessage{0};
    std::atomic<PlayRecordMessageId> m_playStatusMessage{0};
    std::atomic<PlayRecordMessageId> m_playTimeMessage{0};
    std::atomic<bool> m_monitorInterrupted{false};
    std::atomic<uint64_t> m_errorWindow{0};
    std::atomic<PlayRecordMessageId> m_errorMessage{0};
    std::atomic<PlayRecordMessageId> m_playLevelMessage{0};
    std::atomic<CBWDSDProcessManager*> m_dsdProcessManager{nullptr};
    bool m_downmix = false;
    std::unique_ptr<IMtEffectHost> m_effectHost;
    std::unique_ptr<CMtBusUnit> m_surroundUnit;
    std::atomic<CBWRFSelector*> m_rfSelector{nullptr};
    std::atomic<bool> m_lessenThroughRF{false};
    std::unique_ptr<platform::IKeepAwake> m_keepAwake;
    std::unique_ptr<IVolumeBackend> m_volume;
    std::atomic<bool> m_startedUp{false};
    bool m_released = false;
    std::unique_ptr<CBWUsbDeviceCheck> m_usbWatch; // last: stopped first
};
