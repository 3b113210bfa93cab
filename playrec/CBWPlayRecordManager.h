#pragma once
// The one interface through which the user interface records, monitors the input and
// plays a project, whatever its sound kind. Two implementations exist: one for DSD
// projects over the DSD engine manager and one for PCM projects over the PCM device
// engine, recorder and player. The stage holds both and asks the one that fits the
// current project; the stage's own questions (IStagePlayRecordManager) are part of
// this interface, so a manager goes straight into CZuStageCustom::CreateEngines.
//
// Other callers know some operations under other names; they map as follows:
// SetProjectReference = SetPlayPlayList, AttachProject = SetRecordPlayList,
// GetAudioLibrary = GetAudioDeviceEngine, GetBusyEvent = GetMonitorEvent,
// StopAll = Stop, StopPlayback = StopPlay, SeekPlay = Seek,
// SetChannelCount = SetPlayChannelCount, StartPlayAt = StartPlay.
//
// Managers report only by posting registered messages of two words to notify windows;
// the receiver then asks the manager for levels and positions. Every operation runs on
// the user-interface thread except ApplyDriverLists (the USB device watch's rescan
// thread). Results are HRESULT-style; no operation throws.

#include "platform/Result.h"
#include "platform/messages/Message.h"
#include "shell/stage/StageEngines.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class Event;
class IKeepAwake;
} // namespace platform

class CBwPlayList;
class CBWAudioDeviceEngine;
class CBWAudioDriverEnumerator;
class CBWDSDProcessManager;
class CBWRFSelector;

// The hardware RF source selector of the maker's record front end. No such hardware
// library exists here: the program uses the null form (no RF source, no AV line).
// Levels are 0.0 to 1.0 per channel.
class CBWRFSelector {
public:
    virtual ~CBWRFSelector() = default;
    virtual HRESULT Initialize(bool first, bool second) = 0;
    virtual HRESULT Uninitialize(bool flag) = 0;
    [[nodiscard]] virtual bool ExistRF() const = 0;
    [[nodiscard]] virtual bool ExistAV() const = 0;
    [[nodiscard]] virtual int GetNumRFSources() const = 0;
    // Fills up to `count` names of at most 63 bytes each; the number written.
    virtual int EnumRFSources(std::string* names, int count) const = 0;
    [[nodiscard]] virtual int GetNumAVLines() const = 0;
    virtual int EnumAVLines(std::string* names, int count) const = 0;
    virtual HRESULT SelectRFSource(int index) = 0;
    virtual HRESULT SetRFRecLevel(int channel, float level) = 0;
    [[nodiscard]] virtual float GetRFRecLevel(int channel) const = 0;
};

// The selector where no RF hardware exists: nothing to list or select.
class CBWNullRFSelector final : public CBWRFSelector {
public:
    HRESULT Initialize(bool, bool) override { return E_FAIL; }
    HRESULT Uninitialize(bool) override { return S_OK; }
    bool ExistRF() const override { return false; }
    bool ExistAV() const override { return false; }
    int GetNumRFSources() const override { return 0; }
    int EnumRFSources(std::string*, int) const override { return 0; }
    int GetNumAVLines() const override { return 0; }
    int EnumAVLines(std::string*, int) const override { return 0; }
    HRESULT SelectRFSource(int) override { return E_FAIL; }
    HRESULT SetRFRecLevel(int, float) override { return E_FAIL; }
    float GetRFRecLevel(int) const override { return 0.0f; }
};

using PlayRecordWindow = platform::TargetHandle;
using PlayRecordMessageId = platform::MessageId;

class CBWPlayRecordManager : public IStagePlayRecordManager {
public:
    using IStagePlayRecordManager::Initialize;

    ~CBWPlayRecordManager() override = default;

    // 0: destroys the manager's engines; bit 0 of flags: the owner frees the object.
    virtual void Release(int flags) = 0;
    // Builds the members; the default notify window serves where no other is set.
    [[nodiscard]] virtual HRESULT Initialize(PlayRecordWindow notifyWindow, PlayRecordWindow ownerWindow,
                                             std::string dataPath) = 0;
    virtual HRESULT SetPlayStatusNotifyMessage(PlayRecordMessageId message) = 0;
    [[nodiscard]] virtual PlayRecordMessageId GetPlayStatusNotifyMessage() const = 0;
    virtual HRESULT SetRecordStatusNotifyMessage(PlayRecordMessageId message) = 0;
    [[nodiscard]] virtual PlayRecordMessageId GetRecordStatusNotifyMessage() const = 0;
    // 0 means: not posted.
    virtual HRESULT SetRecordThreadStartMessage(PlayRecordMessageId message) = 0;
    virtual HRESULT SetRecordThreadEndMessage(PlayRecordMessageId message) = 0;
    [[nodiscard]] virtual PlayRecordMessageId GetRecordThreadStartMessage() const = 0;
    [[nodiscard]] virtual PlayRecordMessageId GetRecordThreadEndMessage() const = 0;
    virtual HRESULT SetAutoRecordLevelArrangeMessage(PlayRecordMessageId message) = 0;
    [[nodiscard]] virtual PlayRecordMessageId GetAutoRecordLevelArrangeMessage() const = 0;
    virtual HRESULT SetRecordTimeNotifyMessage(PlayRecordMessageId message) = 0;
    [[nodiscard]] virtual PlayRecordMessageId GetRecordTimeNotifyMessage() const = 0;
    virtual HRESULT SetPlayTimeNotifyMessage(PlayRecordMessageId message) = 0;
    [[nodiscard]] virtual PlayRecordMessageId GetPlayTimeNotifyMessage() const = 0;
    virtual HRESULT SetPlayNotifyWindow(PlayRecordWindow window) = 0;
    virtual HRESULT SetRecordNotifyWindow(PlayRecordWindow window) = 0;
    virtual HRESULT SetLevelUpdateNotifyMessage(PlayRecordMessageId message) = 0;
    [[nodiscard]] virtual PlayRecordWindow GetPlayNotifyWindow() const = 0;
    [[nodiscard]] virtual PlayRecordWindow GetRecordNotifyWindow() const = 0;
    [[nodiscard]] virtual PlayRecordMessageId GetLevelUpdateNotifyMessage() const = 0;
    virtual HRESULT SetAudioLibraryErrorNotifyMessage(PlayRecordMessageId message) = 0;
    [[nodiscard]] virtual PlayRecordMessageId GetAudioLibraryErrorNotifyMessage() const = 0;
    virtual HRESULT SetErrorNotifyWindow(PlayRecordWindow window) = 0;
    [[nodiscard]] virtual PlayRecordWindow GetErrorNotifyWindow() const = 0;
    // The event set while a take writer runs (not owned); the handle stays as it was
    // where the manager has none.
    virtual HRESULT GetRecordingEvent(platform::Event** event) = 0;
    // The event set while input monitoring or a standby runs (not owned).
    virtual HRESULT GetMonitorEvent(platform::Event** event) = 0;
    // Free space of the record folder in whole megabytes; 0 and E_FAIL when unknown.
    virtual HRESULT GetFreeDiskSpace(double* megabytes) = 0;
    virtual HRESULT GetFreeDiskSpaceInt(int* megabytes) = 0;
    virtual HRESULT StopPlay() = 0;
    virtual HRESULT StartPlay(int elementIndex, double time) = 0;
    virtual HRESULT StopRecord() = 0;
    virtual HRESULT StartRecord() = 0;
    // Arms input monitoring (with pre-record: a take in standby).
    int32_t StartMonitor(bool monitorOnly) override = 0;
    virtual HRESULT SetStopAtMaxRecordTime(bool on) = 0;
    virtual HRESULT SetReservedRecordFlag(bool on) = 0;
    virtual HRESULT SetRecStopDetection(bool on) = 0;
    virtual HRESULT SetPreRecord(bool on) = 0;
    virtual HRESULT SetMaxRecordTime(double seconds) = 0;
    virtual HRESULT SetRecStopDetectionLevel(float percent, double seconds) = 0;
    virtual HRESULT SetRecStartLevel(float percent) = 0;
    virtual HRESULT SetPreRecordTime(double seconds) = 0;
    // Ends whatever runs: recording or monitoring, then playing.
    virtual HRESULT Stop() = 0;
    virtual HRESULT StartMonitorAndPlay(int elementIndex, double time) = 0;
    // 0 busy, 1 ready, 2 monitoring, 3 recording (the DSD side: 3, 0 or 1).
    virtual HRESULT GetRecordState(int* state) = 0;
    // The play list a take goes into / the song plays from (not owned; null: none).
    virtual HRESULT SetRecordPlayList(CBwPlayList* playList) = 0;
    virtual HRESULT SetPlayPlayList(CBwPlayList* playList) = 0;
    HRESULT SetProjectReference(CBwPlayList* playList) final { return SetPlayPlayList(playList); }
    HRESULT AttachProject(CBwPlayList* playList) final { return SetRecordPlayList(playList); }
    virtual HRESULT GetRecordChannelEvents(int count, int* outCount, platform::Event** events) = 0;
    virtual HRESULT GetRecordLevels(int count, int* outCount, float* levels) = 0;
    virtual HRESULT GetRecordLevel(int channel, float* level) = 0;
    // Seconds recorded.
    virtual HRESULT GetRecordPosition(double* seconds) = 0;
    virtual HRESULT GetPlayPosition(double* position) = 0;
    [[nodiscard]] virtual bool HasDeviceEngine() const = 0;
    [[nodiscard]] virtual bool HasPlayEngine() const = 0;
    [[nodiscard]] virtual bool HasRecordEngine() const = 0;
    [[nodiscard]] virtual bool HasDriverEnumerator() const = 0;
    [[nodiscard]] bool IsRecording() const override = 0;
    [[nodiscard]] bool IsPlaying() const override = 0;
    [[nodiscard]] virtual bool IsDsFamilySelected() const = 0;
    [[nodiscard]] virtual bool IsAsioFamilySelected() const = 0;
    [[nodiscard]] virtual bool IsDigitalLineSelected() const = 0;
    [[nodiscard]] virtual CBWAudioDriverEnumerator* GetDriverEnumerator() = 0;
    [[nodiscard]] virtual PlayRecordMessageId GetPlayLevelUpdateNotifyMessage() const = 0;
    virtual HRESULT SetPlayLevelUpdateNotifyMessage(PlayRecordMessageId message) = 0;
    virtual HRESULT GetPlayLevel(int channel, float* level) = 0;
    virtual HRESULT GetPlayLevels(int count, int* outCount, float* levels) = 0;
    virtual HRESULT GetPlayChannelValues(int count, int* outCount, platform::Event** events) = 0;
    [[nodiscard]] virtual int GetSampleRate() const = 0;
    // Devices that came or went (USB device watch's thread).
    virtual HRESULT ApplyDriverLists(const std::vector<std::string>* arrived,
                                     const std::vector<std::string>* removed) = 0;
    // True while a take waits in armed standby for its level trigger.
    [[nodiscard]] bool IsDeviceBusy() const override = 0;
    [[nodiscard]] virtual bool IsMonitoring() const = 0;
    virtual HRESULT ResetRecordChannelEvents() = 0;
    virtual HRESULT NegotiateStreamFormat(int* sampleRate, int* bits) = 0;
    // Only while IsPlaying.
    virtual HRESULT Seek(double time) = 0;
    virtual HRESULT SetPlayRange(double start, double end, bool loop) = 0;
    virtual HRESULT GetPlayRange(double* start, double* end, bool* loop, bool* valid) = 0;
    virtual HRESULT ClearPlayRange() = 0;
    virtual HRESULT GoToFirstElement() = 0;
    virtual HRESULT GoToPreviousElement() = 0;
    virtual HRESULT GoToNextElement() = 0;
    virtual HRESULT GoToLastElement() = 0;
    virtual HRESULT LessenRecordLevel(int percent) = 0;
    virtual HRESULT StartAutoLevelArrange() = 0;
    virtual HRESULT StopAutoLevelArrange() = 0;
    [[nodiscard]] virtual bool IsAutoLevelArranging() const = 0;
    virtual HRESULT SetAutoLevelArrangeSettings(int limit, int lessen, int seconds) = 0;
    // One more use of the device engine (null: none); give it back with the release.
    [[nodiscard]] virtual CBWAudioDeviceEngine* GetAudioDeviceEngine() = 0;
    virtual void ReleaseAudioDeviceEngine(CBWAudioDeviceEngine** engine) = 0;
    [[nodiscard]] virtual int GetDeviceChannelCount(int which) const = 0;
    virtual void ReopenDevice() = 0;
    virtual HRESULT CloseDevice() = 0;
    [[nodiscard]] virtual bool IsDSD() const = 0;
    virtual void SetDSDProcessManager(CBWDSDProcessManager* manager) = 0;
    [[nodiscard]] virtual CBWDSDProcessManager* GetDSDProcessManager() const = 0;
    // Frames (DSD: samples) of the running take.
    [[nodiscard]] virtual int GetRecordedLength() const = 0;
    virtual HRESULT SetPlayPositionNotifyMessage(PlayRecordMessageId message) = 0;
    virtual HRESULT SetPlayDownmix(bool on) = 0;
    virtual HRESULT SetPlayChannelCount(int channels) = 0;
    virtual HRESULT SetRecordChannelCount(int channels) = 0;
    [[nodiscard]] virtual int GetRecordChannelCount() const = 0;
    virtual HRESULT SetUseRFSelectorForLessen(int use) = 0;
    virtual HRESULT SetRFSelector(CBWRFSelector* selector) = 0;
    virtual HRESULT AddRecordedTakeToSong() = 0;
    // False: keep the machine and the display awake; true: let them idle. Not counted.
    virtual void SetSystemIdleAllowed(bool allow) = 0;

    // The stage's StopAll is Stop.
    void StopAll() final { (void)Stop(); }
};

namespace playrec {

// Record status events (lParam of the record status message).
inline constexpr intptr_t kRecordEventStandbyEnded = 256;
inline constexpr intptr_t kRecordEventMonitorEnded = 512;
inline constexpr intptr_t kRecordEventStandbyArmed = 513;
inline constexpr intptr_t kRecordEventTakeEnded = 1024;
inline constexpr intptr_t kRecordEventTakeStarted = 1025;
inline constexpr intptr_t kRecordEventTakeEndedByLevel = 1040;
inline constexpr intptr_t kRecordEventTakeStartedByLevel = 1041;

// Record statuses (wParam of the record status message).
inline constexpr int kRecordStatusOk = 1;
inline constexpr int kRecordStatusDiskWarning = 2;
inline constexpr int kRecordStatusDiskStop = 3;
inline constexpr int kRecordStatusDeviceRemovedClosed = 4;
inline constexpr int kRecordStatusDeviceArrived = 5;
inline constexpr int kRecordStatusTrackBoundary = 6;
inline constexpr int kRecordStatusFailed = -1;
inline constexpr int kRecordStatusRateMismatch = -2;
inline constexpr int kRecordStatusNoDiskSpace = -3;
inline constexpr int kRecordStatusNoFamily = -5;
inline constexpr int kRecordStatusNoFolder = -6;
inline constexpr int kRecordStatusOpenFailed = -7;
inline constexpr int kRecordStatusDeliveryFailed = -8;
inline constexpr int kRecordStatusBitsMismatch = -11;
inline constexpr int kRecordStatusDeviceRemovedOpen = -12;

// Play status events of the DSD side (wParam 1).
inline constexpr intptr_t kPlayEventStarting = 4097;
inline constexpr intptr_t kPlayEventStarted = 257;
inline constexpr intptr_t kPlayEventEnding = 4096;
inline constexpr intptr_t kPlayEventEnded = 256;

// A short English text for every record status and event above; "" for others.
[[nodiscard]] const char* RecordStatusText(int status) noexcept;
[[nodiscard]] const char* RecordEventText(intptr_t event) noexcept;

// The registered messages of the managers, with the operation that installs each.
struct PlayRecordMessage {
    const char* name;
    PlayRecordMessageId (*id)();
    HRESULT (CBWPlayRecordManager::*install)(PlayRecordMessageId);
};
// The eight messages, in the order of the managers' message table.
[[nodiscard]] const std::vector<PlayRecordMessage>& PlayRecordMessages();

// The shared keep-awake step of both managers: false takes the holder's inhibitor and
// inhibits the screen saver (when not yet held); true drops both. Nothing is counted
// and nothing is reported; the user's screen-saver setting is never changed.
void SetSystemIdleAllowed(platform::IKeepAwake& keepAwake, bool allow) noexcept;

// Bytes available to the caller on the file system that holds a folder; false when the
// query fails.
using FreeBytesQuery = std::function<bool(const std::string& folder, uint64_t& bytes)>;
// The default query, over the program's free-space helper; fails for an empty folder.
bool QueryFreeBytes(const std::string& folder, uint64_t& bytes);
// The shared free-space step: whole megabytes (bytes shifted right by 20) of the folder,
// through `query` (empty: QueryFreeBytes); 0 and E_FAIL when the query fails. `bytes`,
// when given, receives the exact answer (0 on a failure).
HRESULT GetFreeDiskSpace(const std::string& folder, double* megabytes, const FreeBytesQuery& query = {},
                         uint64_t* bytes = nullptr);

} // namespace playrec
