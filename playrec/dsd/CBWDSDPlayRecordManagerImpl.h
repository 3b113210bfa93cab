#pragma once
// The play/record manager of DSD projects. It holds no audio code: it drives the DSD
// engine manager by modes and parameter ids, chooses the files of a take, watches the
// take's time and free disk space, turns the engine manager's notices into the
// registered messages, and runs the automatic record level arrangement on the RF
// source selector.
//
// Threads: operations run on the UI thread; Notify runs on the engine manager's
// callback thread under its lock (and may end a take there); the arrangement thread
// only waits, posts and sets start levels. Values the notices write are atomics.

#include "playrec/CBWPlayRecordManager.h"
#include "playrec/dsd/CBWDSDProcessManager.h"

#include "platform/sync/Event.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
class Clock;
class IKeepAwake;
} // namespace platform

struct CBWDSDPlayRecordHooks {
    platform::Clock* clock = nullptr; // null: the system clock
    // The program's one engine manager, kept alive with the manager and initialised by
    // the stage's start-up (null: SetDSDProcessManager gives one that is not owned).
    std::shared_ptr<CBWDSDProcessManager> engineManager;
    std::function<std::unique_ptr<platform::IKeepAwake>()> makeKeepAwake; // empty: the D-Bus form
    playrec::FreeBytesQuery freeBytes;                                     // empty: the file system's
    // Whether the record folder lies on the system's file system (empty: the path helper).
    std::function<bool(const std::string& folder)> onSystemDrive;
    std::function<platform::TargetHandle()> mainWindow; // the stage's main window
};

class CBWDSDPlayRecordManagerImpl;

// The manager's receiver of the engine manager's notices: made with the manager, given
// with each mode, and forwarding every notice to it.
class CBWDSDPlayRecordSink final : public CBWDSDProcessSink {
public:
    explicit CBWDSDPlayRecordSink(CBWDSDPlayRecordManagerImpl& owner) noexcept : m_owner(owner) {}
    HRESULT Notify(int code, const void* data) override;

private:
    CBWDSDPlayRecordManagerImpl& m_owner;
};

class CBWDSDPlayRecordManagerImpl final : public CBWPlayRecordManager {
public:
    explicit CBWDSDPlayRecordManagerImpl(CBWDSDPlayRecordHooks hooks = {});
    ~CBWDSDPlayRecordManagerImpl() override;
    CBWDSDPlayRecordManagerImpl(const CBWDSDPlayRecordManagerImpl&) = delete;
    CBWDSDPlayRecordManagerImpl& operator=(const CBWDSDPlayRecordManagerImpl&) = delete;

    // The stage's engine start-up: the engine manager made and initialised once,
    // Initialize with the main window, the play and record messages installed.
    int32_t Initialize() override;
    // A take asked for and not yet over: armed to start with the input signal, or
    // running. Cancelling ends it (a running take keeps what it holds).
    [[nodiscard]] bool IsRecordPrepared() const override { return IsRecording() || (IsMonitoring() && m_preRecord); }
    void CancelPreparedRecord() override
    {
        (void)SetPreRecord(false);
        (void)StopRecord();
    }
    [[nodiscard]] bool HasDSDCapability() const override;
    void StopRecordOrMonitor() override { (void)StopRecord(); }
    [[nodiscard]] CBWDSDProcessManager* GetDSDProcessManager() override { return m_engine.load(); }
    void SetPlayNotifyTarget(platform::TargetHandle target) override { (void)SetPlayNotifyWindow(target); }
    void SetRecordNotifyTarget(platform::TargetHandle target) override { (void)SetRecordNotifyWindow(target); }

    void Release(int flags) override;
    HRESULT Initialize(PlayRecordWindow notifyWindow, PlayRecordWindow ownerWindow, std::string dataPath) override;
    HRESULT SetPlayStatusNotifyMessage(PlayRecordMessageId m) override { return Store(m_playStatusMessage, m); }
    PlayRecordMessageId GetPlayStatusNotifyMessage() const override { return m_playStatusMessage; }
    HRESULT SetRecordStatusNotifyMessage(PlayRecordMessageId m) override { return Store(m_recordStatusMessage, m); }
    PlayRecordMessageId GetRecordStatusNotifyMessage() const override { return m_recordStatusMessage; }
    HRESULT SetRecordThreadStartMessage(PlayRecordMessageId) override { return E_NOTIMPL; }
    HRESULT SetRecordThreadEndMessage(PlayRecordMessageId) override { return E_NOTIMPL; }
    PlayRecordMessageId GetRecordThreadStartMessage() const override { return 0; }
    PlayRecordMessageId GetRecordThreadEndMessage() const override { return 0; }
    HRESULT SetAutoRecordLevelArrangeMessage(PlayRecordMessageId m) override { return Store(m_arrangeMessage, m); }
    PlayRecordMessageId GetAutoRecordLevelArrangeMessage() const override { return m_arrangeMessage; }
    HRESULT SetRecordTimeNotifyMessage(PlayRecordMessageId m) override { return Store(m_recordTimeMessage, m); }
    PlayRecordMessageId GetRecordTimeNotifyMessage() const override { return m_recordTimeMessage; }
    HRESULT SetPlayTimeNotifyMessage(PlayRecordMessageId m) override;
    PlayRecordMessageId GetPlayTimeNotifyMessage() const override { return m_playTimeMessage; }
    HRESULT SetPlayNotifyWindow(PlayRecordWindow w) override { return Store(m_playWindow, w.value); }
    HRESULT SetRecordNotifyWindow(PlayRecordWindow w) override { return Store(m_recordWindow, w.value); }
    HRESULT SetLevelUpdateNotifyMessage(PlayRecordMessageId m) override { return Store(m_levelMessage, m); }
    PlayRecordWindow GetPlayNotifyWindow() const override { return {m_playWindow.load()}; }
    PlayRecordWindow GetRecordNotifyWindow() const override;
    PlayRecordMessageId GetLevelUpdateNotifyMessage() const override { return m_levelMessage; }
    HRESULT SetAudioLibraryErrorNotifyMessage(PlayRecordMessageId m) override { return Store(m_errorMessage, m); }
    PlayRecordMessageId GetAudioLibraryErrorNotifyMessage() const override { return m_errorMessage; }
    HRESULT SetErrorNotifyWindow(PlayRecordWindow w) override { return Store(m_errorWindow, w.value); }
    PlayRecordWindow GetErrorNotifyWindow() const override { return {m_errorWindow.load()}; }
    HRESULT GetRecordingEvent(platform::Event**) override { return S_OK; }
    HRESULT GetMonitorEvent(platform::Event**) override { return S_OK; }
    HRESULT GetFreeDiskSpace(double* megabytes) override;
    HRESULT GetFreeDiskSpaceInt(int* megabytes) override;
    HRESULT StopPlay() override;
    HRESULT StartPlay(int elementIndex, double time) override;
    HRESULT StopRecord() override;
    HRESULT StartRecord() override;
    int32_t StartMonitor(bool monitorOnly) override;
    HRESULT SetStopAtMaxRecordTime(bool) override { return S_OK; }
    HRESULT SetReservedRecordFlag(bool) override { return S_OK; }
    HRESULT SetRecStopDetection(bool on) override { return Store(m_recordStopDetection, on); }
    HRESULT SetPreRecord(bool on) override { return Store(m_preRecord, on); }
    HRESULT SetMaxRecordTime(double seconds) override;
    HRESULT SetRecStopDetectionLevel(float percent, double seconds) override;
    HRESULT SetRecStartLevel(float percent) override { return Store(m_recordStartLevel, percent / 100.0f); }
    HRESULT SetPreRecordTime(double) override { return S_OK; }
    HRESULT Stop() override;
    HRESULT StartMonitorAndPlay(int, double) override { return E_NOTIMPL; }
    HRESULT GetRecordState(int* state) override;
    HRESULT SetRecordPlayList(CBwPlayList* playList) override;
    HRESULT SetPlayPlayList(CBwPlayList* playList) override;
    HRESULT GetRecordChannelEvents(int count, int* outCount, platform::Event** events) override;
    HRESULT GetRecordLevels(int count, int* outCount, float* levels) override;
    HRESULT GetRecordLevel(int channel, float* level) override;
    HRESULT GetRecordPosition(double*) override { return E_NOTIMPL; }
    HRESULT GetPlayPosition(double* position) override;
    bool HasDeviceEngine() const override { return false; }
    bool HasPlayEngine() const override { return false; }
    bool HasRecordEngine() const override { return false; }
    bool HasDriverEnumerator() const override { return false; }
    bool IsRecording() const override { return m_mode == 2 && m_running; }
    bool IsPlaying() const override { return m_mode == 3 && m_running; }
    bool IsDsFamilySelected() const override { return false; }
    bool IsAsioFamilySelected() const override { return true; }
    bool IsDigitalLineSelected() const override { return false; }
    CBWAudioDriverEnumerator* GetDriverEnumerator() override { return nullptr; }
    PlayRecordMessageId GetPlayLevelUpdateNotifyMessage() const override { return m_playLevelMessage; }
    HRESULT SetPlayLevelUpdateNotifyMessage(PlayRecordMessageId m) override { return Store(m_playLevelMessage, m); }
    HRESULT GetPlayLevel(int channel, float* level) override;
    HRESULT GetPlayLevels(int count, int* outCount, float* levels) override;
    HRESULT GetPlayChannelValues(int, int*, platform::Event**) override { return S_OK; }
    int GetSampleRate() const override { return 44100; }
    HRESULT ApplyDriverLists(const std::vector<std::string>*, const std::vector<std::string>*) override { return S_OK; }
    bool IsDeviceBusy() const override { return false; }
    bool IsMonitoring() const override { return m_mode == 1 && m_running; }
    HRESULT ResetRecordChannelEvents() override { return S_OK; }
    HRESULT NegotiateStreamFormat(int* sampleRate, int* bits) override;
    HRESULT Seek(double time) override;
    HRESULT SetPlayRange(double start, double end, bool loop) override;
    HRESULT GetPlayRange(double* start, double* end, bool* loop, bool* valid) override;
    HRESULT ClearPlayRange() override;
    HRESULT GoToFirstElement() override;
    HRESULT GoToPreviousElement() override;
    HRESULT GoToNextElement() override;
    HRESULT GoToLastElement() override;
    HRESULT LessenRecordLevel(int) override { return E_NOTIMPL; }
    HRESULT StartAutoLevelArrange() override;
    HRESULT StopAutoLevelArrange() override;
    bool IsAutoLevelArranging() const override { return s_arranging.load(); }
    HRESULT SetAutoLevelArrangeSettings(int limit, int lessen, int seconds) override;
    CBWAudioDeviceEngine* GetAudioDeviceEngine() override { return nullptr; }
    void ReleaseAudioDeviceEngine(CBWAudioDeviceEngine**) override {}
    int GetDeviceChannelCount(int which) const override;
    void ReopenDevice() override {}
    HRESULT CloseDevice() override;
    bool IsDSD() const override { return true; }
    void SetDSDProcessManager(CBWDSDProcessManager* manager) override { m_engine = manager; }
    CBWDSDProcessManager* GetDSDProcessManager() const override { return m_engine.load(); }
    int GetRecordedLength() const override;
    HRESULT SetPlayPositionNotifyMessage(PlayRecordMessageId m) override;
    HRESULT SetPlayDownmix(bool) override { return S_OK; }
    HRESULT SetPlayChannelCount(int) override { return S_OK; }
    HRESULT SetRecordChannelCount(int) override { return S_OK; }
    int GetRecordChannelCount() const override { return 2; }
    HRESULT SetUseRFSelectorForLessen(int) override { return S_OK; }
    HRESULT SetRFSelector(CBWRFSelector* selector) override { return Store(m_rfSelector, selector); }
    HRESULT AddRecordedTakeToSong() override;
    void SetSystemIdleAllowed(bool allow) override;

    // Only this class has these: the record controller's track division for the next
    // take, and the last boundary reported (samples from the take's start; -1: none).
    HRESULT SetTrackDivision(bool enabled, double level, double seconds);
    [[nodiscard]] int64_t GetLastTrackBoundary() const noexcept { return m_lastTrackBoundary.load(); }
    // What of the running or last take the device's driver never delivered (samples at
    // 44100 per second from the take's start).
    [[nodiscard]] SDsdDeviceLoss GetTakeDeviceLoss() const noexcept
    {
        return {m_lostSamples.load(), m_firstLossAt.load(), m_streamBroken.load()};
    }

    // The take's files (empty before the first take).
    [[nodiscard]] std::string GetRecordedFilePath() const;
    [[nodiscard]] std::string GetReferenceFilePath() const;
    [[nodiscard]] int GetMode() const noexcept { return m_mode.load(); }
    [[nodiscard]] double GetDiskReserve() const noexcept { return m_diskReserve.load(); }

    // The engine manager's notices (its callback thread; code 8 on the stopping thread).
    HRESULT Notify(int code, const void* data);

private:
    template <typename T, typename V>
    static HRESULT Store(std::atomic<T>& member, V value)
    {
        member.store(static_cast<T>(value));
        return S_OK;
    }
    void Post(uint64_t window, PlayRecordMessageId message, uintptr_t wParam, intptr_t lParam) const;
    void PostRecordStatus(int status, intptr_t event) const;
    void PostPlayEnd();
    HRESULT DriverName(std::string& name);
    HRESULT ChooseTakeFiles(std::string& recorded, std::string& reference);
    HRESULT RecordTimeStep();
    HRESULT RecordStopStep(int64_t position);
    void LowerLevels();
    void ArrangeThread();
    void JoinArrangeThread();
    platform::Clock& Clock() const;

    CBWDSDPlayRecordHooks m_hooks;
    CBWDSDPlayRecordSink m_sink{*this};
    bool m_engineInitialised = false;
    std::mutex m_keepAwakeLock; // the UI and the engine's callback thread both stop takes
    std::unique_ptr<platform::IKeepAwake> m_keepAwake;
    bool m_startedUp = false;

    std::atomic<CBWRFSelector*> m_rfSelector{nullptr};
    std::atomic<CBwPlayList*> m_playList{nullptr};
    platform::Event m_arrangeStopEvent{platform::EventReset::Manual};
    std::atomic<uint64_t> m_playWindow{0}, m_recordWindow{0}, m_errorWindow{0}, m_defaultWindow{0};
    std::atomic<PlayRecordMessageId> m_levelMessage{0}, m_recordStatusMessage{0}, m_recordTimeMessage{0},
        m_playStatusMessage{0}, m_playTimeMessage{0}, m_playPositionMessage{0}, m_errorMessage{0},
        m_arrangeMessage{0}, m_playLevelMessage{0};
    std::atomic<double> m_maxRecordTime{6000.0};
    std::atomic<CBWDSDProcessManager*> m_engine{nullptr};
    std::atomic<int> m_mode{0};
    std::atomic<int> m_running{0};
    mutable std::mutex m_pathLock;
    std::string m_recordedPath;
    std::string m_referencePath;
    double m_rangeStart = 0.0, m_rangeEnd = 0.0;
    bool m_rangeLoop = false;
    std::atomic<float> m_levelL{0.0f}, m_levelR{0.0f};
    std::atomic<float> m_playLevelL{0.0f}, m_playLevelR{0.0f};
    std::atomic<uint32_t> m_recordedSamples{0};
    platform::Event m_stopAck{platform::EventReset::Manual};
    std::atomic<int> m_finalLength{0};
    std::atomic<int> m_elementPosition{0};
    std::atomic<bool> m_playListMode{false};
    std::atomic<double> m_diskReserve{250.0};
    uint32_t m_lastDiskCheck = 0;
    int m_diskCheckMinutes = 1;
    int m_arrangeLimit = 0, m_arrangeLessen = 0, m_arrangeSeconds = 0;
    float m_arrangeStartLevel = 0.0f;
    std::atomic<bool> m_preRecord{false};
    std::atomic<float> m_recordStartLevel{0.0f};
    std::atomic<bool> m_recordStopDetection{false};
    std::atomic<float> m_recordStopLevel{0.0f}, m_recordStopTime{0.0f};
    bool m_trackDivision = false;
    double m_divisionLevel = 0.0, m_divisionTime = 0.0;
    std::atomic<int64_t> m_lastTrackBoundary{-1};
    std::atomic<int64_t> m_lostSamples{0}, m_firstLossAt{-1};
    std::atomic<bool> m_streamBroken{false};
    std::thread m_arrangeThread;
    // One arrangement at a time in the process.
    static std::atomic<bool> s_arranging;
};
