/*
 * Lets engine code run against a manager with no device, driver or engine behind it. A test sets
 * ds, asio, recording and monitoring to steer what the queries answer, then reads stopRecords,
 * closeDevices and lessens to see which requests came in. Fixed message ids and one window handle
 * identify the notifications. Operations and state are not linked: starting or stopping leaves the
 * flags as they were, and values passed to setters are dropped. Flags and counters are atomic, so
 * a test can use them while other threads call in.
 */
#pragma once
// A play/record manager for the engine tests: every operation answers a neutral value;
// the ones the recorder and the player call are scripted and counted.

#include "playrec/CBWPlayRecordManager.h"

#include <atomic>

// Not final, so a test can derive from it and replace single answers. Because the methods are
// marked override, a changed signature in the base class breaks the build here instead of silently
// leaving a stub uncalled.
class FakePlayRecordManager : public CBWPlayRecordManager {
public:
    // The ids are all distinct, so a notification can be told by its id alone. The setters further
    // down do not change them.
    static constexpr platform::MessageId kRecordStatus = 0xC101, kLevel = 0xC102, kRecordTime = 0xC103,
                                         kThreadStart = 0xC104, kThreadEnd = 0xC105, kArrange = 0xC106,
                                         kPlayLevel = 0xC107, kPlayStatus = 0xC108;
    // Both the record and the play getter return this handle, so the target does not tell the two
    // kinds of notification apart; the id does.
    static constexpr platform::TargetHandle kWindow{77};

    // Scripted answers.
    std::atomic<bool> ds{false}, asio{true}, recording{false}, monitoring{false};
    // Calls made.
    std::atomic<int> stopRecords{0}, closeDevices{0}, lessens{0};

    // Declaring only one of the two Initialize overloads in this class would hide the other from
    // callers that use this type directly.
    int32_t Initialize() override { return 0; }
    bool IsRecordPrepared() const override { return false; }
    void CancelPreparedRecord() override {}
    PlayRecordWindow GetRecordNotifyWindow() const override { return kWindow; }
    PlayRecordWindow GetPlayNotifyWindow() const override { return kWindow; }
    PlayRecordMessageId GetRecordStatusNotifyMessage() const override { return kRecordStatus; }
    PlayRecordMessageId GetLevelUpdateNotifyMessage() const override { return kLevel; }
    PlayRecordMessageId GetRecordTimeNotifyMessage() const override { return kRecordTime; }
    PlayRecordMessageId GetRecordThreadStartMessage() const override { return kThreadStart; }
    PlayRecordMessageId GetRecordThreadEndMessage() const override { return kThreadEnd; }
    PlayRecordMessageId GetAutoRecordLevelArrangeMessage() const override { return kArrange; }
    PlayRecordMessageId GetPlayLevelUpdateNotifyMessage() const override { return kPlayLevel; }
    PlayRecordMessageId GetPlayStatusNotifyMessage() const override { return kPlayStatus; }
    // The two family flags are independent. They start with asio true and ds false, so switching a
    // test to ds means setting both; otherwise both queries answer true.
    bool IsDsFamilySelected() const override { return ds; }
    bool IsAsioFamilySelected() const override { return asio; }
    // Follows the flag alone. StartRecord and StopRecord do not change it, so the test has to set
    // and clear it to imitate a recording.
    bool IsRecording() const override { return recording; }
    bool IsMonitoring() const override { return monitoring; }
    // Repeated stops each count, even with recording false, so a test can check that a stop was
    // requested exactly once.
    HRESULT StopRecord() override
    {
        ++stopRecords;
        return S_OK;
    }
    HRESULT CloseDevice() override
    {
        ++closeDevices;
        return S_OK;
    }
    // The argument is discarded: one call with 1 and one with 5 leave lessens at 2.
    HRESULT LessenRecordLevel(int) override
    {
        ++lessens;
        return S_OK;
    }

    // From here down nothing is counted or stored, so to observe one of these calls a test has to
    // override it in a derived class.
    void Release(int /*flags*/) override {}
    HRESULT Initialize(PlayRecordWindow /*notifyWindow*/, PlayRecordWindow /*ownerWindow*/, std::string /*dataPath*/) override { return S_OK; }
    HRESULT SetPlayStatusNotifyMessage(PlayRecordMessageId /*message*/) override { return S_OK; }
    HRESULT SetRecordStatusNotifyMessage(PlayRecordMessageId /*message*/) override { return S_OK; }
    HRESULT SetRecordThreadStartMessage(PlayRecordMessageId /*message*/) override { return S_OK; }
    HRESULT SetRecordThreadEndMessage(PlayRecordMessageId /*message*/) override { return S_OK; }
    HRESULT SetAutoRecordLevelArrangeMessage(PlayRecordMessageId /*message*/) override { return S_OK; }
    HRESULT SetRecordTimeNotifyMessage(PlayRecordMessageId /*message*/) override { return S_OK; }
    HRESULT SetPlayTimeNotifyMessage(PlayRecordMessageId /*message*/) override { return S_OK; }
    // Stays 0 even after SetPlayTimeNotifyMessage was given an id.
    PlayRecordMessageId GetPlayTimeNotifyMessage() const override { return 0; }
    HRESULT SetPlayNotifyWindow(PlayRecordWindow /*window*/) override { return S_OK; }
    HRESULT SetRecordNotifyWindow(PlayRecordWindow /*window*/) override { return S_OK; }
    HRESULT SetLevelUpdateNotifyMessage(PlayRecordMessageId /*message*/) override { return S_OK; }
    HRESULT SetAudioLibraryErrorNotifyMessage(PlayRecordMessageId /*message*/) override { return S_OK; }
    PlayRecordMessageId GetAudioLibraryErrorNotifyMessage() const override { return 0; }
    HRESULT SetErrorNotifyWindow(PlayRecordWindow /*window*/) override { return S_OK; }
    // A default-constructed handle instead of kWindow, whatever SetErrorNotifyWindow was given.
    PlayRecordWindow GetErrorNotifyWindow() const override { return {}; }
    // Reports success without writing through the pointer, as do the other getters with out
    // parameters below. Callers must initialise their variables: a double preset to -1 is still -1
    // after GetFreeDiskSpace.
    HRESULT GetRecordingEvent(platform::Event** /*event*/) override { return S_OK; }
    HRESULT GetMonitorEvent(platform::Event** /*event*/) override { return S_OK; }
    HRESULT GetFreeDiskSpace(double* /*megabytes*/) override { return S_OK; }
    HRESULT GetFreeDiskSpaceInt(int* /*megabytes*/) override { return S_OK; }
    // Neither this nor Stop adds to stopRecords; that counter sees StopRecord alone.
    HRESULT StopPlay() override { return S_OK; }
    HRESULT StartPlay(int /*elementIndex*/, double /*time*/) override { return S_OK; }
    HRESULT StartRecord() override { return S_OK; }
    int32_t StartMonitor(bool /*monitorOnly*/) override { return S_OK; }
    HRESULT SetStopAtMaxRecordTime(bool /*on*/) override { return S_OK; }
    HRESULT SetReservedRecordFlag(bool /*on*/) override { return S_OK; }
    HRESULT SetRecStopDetection(bool /*on*/) override { return S_OK; }
    HRESULT SetPreRecord(bool /*on*/) override { return S_OK; }
    HRESULT SetMaxRecordTime(double /*seconds*/) override { return S_OK; }
    HRESULT SetRecStopDetectionLevel(float /*percent*/, double /*seconds*/) override { return S_OK; }
    HRESULT SetRecStartLevel(float /*percent*/) override { return S_OK; }
    HRESULT SetPreRecordTime(double /*seconds*/) override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT StartMonitorAndPlay(int /*elementIndex*/, double /*time*/) override { return S_OK; }
    HRESULT GetRecordState(int* /*state*/) override { return S_OK; }
    HRESULT SetRecordPlayList(CBwPlayList* /*playList*/) override { return S_OK; }
    HRESULT SetPlayPlayList(CBwPlayList* /*playList*/) override { return S_OK; }
    HRESULT GetRecordChannelEvents(int /*count*/, int* /*outCount*/, platform::Event** /*events*/) override { return S_OK; }
    HRESULT GetRecordLevels(int /*count*/, int* /*outCount*/, float* /*levels*/) override { return S_OK; }
    HRESULT GetRecordLevel(int /*channel*/, float* /*level*/) override { return S_OK; }
    HRESULT GetRecordPosition(double* /*seconds*/) override { return S_OK; }
    HRESULT GetPlayPosition(double* /*position*/) override { return S_OK; }
    // The false answers agree with the null pointers below: no device engine goes with
    // GetAudioDeviceEngine, no enumerator with GetDriverEnumerator.
    bool HasDeviceEngine() const override { return false; }
    bool HasPlayEngine() const override { return false; }
    bool HasRecordEngine() const override { return false; }
    bool HasDriverEnumerator() const override { return false; }
    bool IsPlaying() const override { return false; }
    bool IsDigitalLineSelected() const override { return false; }
    CBWAudioDriverEnumerator* GetDriverEnumerator() override { return nullptr; }
    HRESULT SetPlayLevelUpdateNotifyMessage(PlayRecordMessageId /*message*/) override { return S_OK; }
    HRESULT GetPlayLevel(int /*channel*/, float* /*level*/) override { return S_OK; }
    HRESULT GetPlayLevels(int /*count*/, int* /*outCount*/, float* /*levels*/) override { return S_OK; }
    HRESULT GetPlayChannelValues(int /*count*/, int* /*outCount*/, platform::Event** /*events*/) override { return S_OK; }
    // Code that divides by this rate has to check for 0 first or take the rate from elsewhere.
    int GetSampleRate() const override { return 0; }
    // Neither list is read, so null is accepted for both.
    HRESULT ApplyDriverLists(const std::vector<std::string>* /*arrived*/, const std::vector<std::string>* /*removed*/) override { return S_OK; }
    bool IsDeviceBusy() const override { return false; }
    HRESULT ResetRecordChannelEvents() override { return S_OK; }
    // The caller's values stay untouched and S_OK comes back, which reads as full agreement: 48000
    // and 24 go in and remain 48000 and 24.
    HRESULT NegotiateStreamFormat(int* /*sampleRate*/, int* /*bits*/) override { return S_OK; }
    HRESULT Seek(double /*time*/) override { return S_OK; }
    HRESULT SetPlayRange(double /*start*/, double /*end*/, bool /*loop*/) override { return S_OK; }
    HRESULT GetPlayRange(double* /*start*/, double* /*end*/, bool* /*loop*/, bool* /*valid*/) override { return S_OK; }
    HRESULT ClearPlayRange() override { return S_OK; }
    HRESULT GoToFirstElement() override { return S_OK; }
    HRESULT GoToPreviousElement() override { return S_OK; }
    HRESULT GoToNextElement() override { return S_OK; }
    HRESULT GoToLastElement() override { return S_OK; }
    HRESULT StartAutoLevelArrange() override { return S_OK; }
    HRESULT StopAutoLevelArrange() override { return S_OK; }
    // Stays false after StartAutoLevelArrange succeeds, so a loop waiting for it to turn true
    // would not end.
    bool IsAutoLevelArranging() const override { return false; }
    HRESULT SetAutoLevelArrangeSettings(int /*limit*/, int /*lessen*/, int /*seconds*/) override { return S_OK; }
    CBWAudioDeviceEngine* GetAudioDeviceEngine() override { return nullptr; }
    // Leaves the caller's pointer as it is. There is nothing to free, since GetAudioDeviceEngine
    // hands out null.
    void ReleaseAudioDeviceEngine(CBWAudioDeviceEngine** /*engine*/) override {}
    int GetDeviceChannelCount(int /*which*/) const override { return 0; }
    void ReopenDevice() override {}
    bool IsDSD() const override { return false; }
    void SetDSDProcessManager(CBWDSDProcessManager* /*manager*/) override {}
    // Null even after SetDSDProcessManager, which keeps no pointer; ownership stays with the
    // caller.
    CBWDSDProcessManager* GetDSDProcessManager() const override { return nullptr; }
    int GetRecordedLength() const override { return 0; }
    HRESULT SetPlayPositionNotifyMessage(PlayRecordMessageId /*message*/) override { return S_OK; }
    HRESULT SetPlayDownmix(bool /*on*/) override { return S_OK; }
    HRESULT SetPlayChannelCount(int /*channels*/) override { return S_OK; }
    HRESULT SetRecordChannelCount(int /*channels*/) override { return S_OK; }
    // Not fed by SetRecordChannelCount: after setting 8 it still answers 0.
    int GetRecordChannelCount() const override { return 0; }
    HRESULT SetUseRFSelectorForLessen(int /*use*/) override { return S_OK; }
    HRESULT SetRFSelector(CBWRFSelector* /*selector*/) override { return S_OK; }
    // Succeeds although no take exists: GetRecordedLength stays 0 and no song is touched.
    HRESULT AddRecordedTakeToSong() override { return S_OK; }
    void SetSystemIdleAllowed(bool /*allow*/) override {}
};
