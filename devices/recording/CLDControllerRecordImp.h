#pragma once
// The controller of the recording step. It turns the stage's record and play commands
// into calls on the current play/record manager, takes the manager's record, play and
// level notices that the stage forwards, puts each take into the song (a new edit track,
// a play-list section and an output track per closed section), marks tracks during a
// take and keeps the observers (CLDViewRecord) informed.
//
// Design: everything runs on the UI thread. The only calls from other threads are the
// track-detection callbacks of the recording segment; each allocates a notification
// record and posts it to the controller's own message target, which frees it exactly
// once whether or not it is handled. Level timers 100 and 101 are that target's timers.
// While a take runs the machine and the display are kept awake through an inhibitor,
// held from a successful RecordStart until the take ends or is stopped.

#include "editing/views/CLDViewRecord.h"
#include "metadata/CBwMetaDataLookup.h"
#include "model/nodes/CMtSoundElementCallback.h"
#include "platform/messages/Message.h"
#include "shell/controllers/CLDViewRecord.h"
#include "shell/stage/StageControllers.h"

#include <atomic>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class IKeepAwake;
class MessageTarget;
class MessagePayload;
} // namespace platform

class CBWPlayRecordManager;
class CBwPlayList;
class CLDControllerInput;
class CLDProject;
class CMtSoundElement;
class CZuStageCustom;

// What the controller asks of its surroundings that the stage or the editing step
// answers; tests give fakes. Every answer has a neutral default.
class CLDRecordNeighbours {
public:
    virtual ~CLDRecordNeighbours() = default;
    // The undo history holds unsaved changes.
    [[nodiscard]] virtual bool IsHistoryModified() { return false; }
    virtual void UpdateProjectTitle() {}
    virtual void SetProjectModified() {}
    // Shows or hides the stage's check boxes of that name.
    virtual void ShowCheckBoxes(const std::string& /*name*/, bool /*visible*/) {}
    // Runs the noise reduction of the finished take; E_FAIL without the offline step.
    virtual HRESULT RunRecordNoiseReduction() { return E_FAIL; }

    // --- Metadata lookup of the recorded sections ---
    using Texts = std::vector<std::string>;
    // The stage's lookup object; null while lookup is off or the service is missing.
    [[nodiscard]] virtual CBwMetaDataLookup* GetMetadataLookup() { return nullptr; }
    // The user wants sections looked up ("UseGracenote").
    [[nodiscard]] virtual bool IsLookupEnabled() { return false; }
    // The whole take is looked up after recording instead of each section ("GNAfterRecording").
    [[nodiscard]] virtual bool IsLookupAfterRecording() { return false; }
    [[nodiscard]] virtual bool IsSectionLongEnough(int /*section*/) { return false; }
    virtual void SetDefaultSectionTitle(int /*section*/) {}
    // The start and end of the first element of every edit track.
    virtual HRESULT GetEditTrackRanges(std::vector<double>& /*starts*/, std::vector<double>& /*ends*/)
    {
        return E_FAIL;
    }
    // Readies the lookup of a new take (ask: turn lookup off when the user does not want
    // it; report: tell the user when the service is not ready). E_FAIL when it cannot.
    virtual HRESULT PrepareLookup(bool /*ask*/, bool /*report*/) { return E_FAIL; }
    // The editing step's lookup progress window: shown for a take / a run started / the
    // service refused.
    virtual void OpenMusicInfoDialog() {}
    virtual void HideMusicInfoDialog() {}
    virtual void FlagMusicInfoDialog() {}
    virtual void AddTitleCandidates(int /*section*/, int /*count*/, const Texts& /*titles*/,
                                    const Texts& /*artists*/, const Texts& /*genres*/, const Texts& /*albums*/)
    {
    }
    virtual void ShowTitleSelection() {}
    // Tells the user when the lookup service is not ready.
    virtual void CheckLookupState() {}
};

class CLDControllerRecordImp final : public CLDControllerRecord,
                                     public IRecordEditRecordController,
                                     public CMtSoundElementCallback,
                                     public CBwGracenoteCallBack {
public:
    // The notification record's fixed name field.
    static constexpr size_t kNameSize = 260;
    static constexpr uintptr_t kInputLevelTimer = 100;
    static constexpr uintptr_t kPlayLevelTimer = 101;
    static constexpr uint32_t kLevelTimerMs = 25;
    static constexpr unsigned kLevelTimerTicks = 200;
    // While a take end waits for the lookup to answer, its result count is read on
    // every lookup event and on this timer.
    static constexpr uintptr_t kLookupCheckTimer = 102;
    static constexpr uint32_t kLookupCheckMs = 100;

    // keepAwake is not owned and outlives the controller.
    explicit CLDControllerRecordImp(platform::IKeepAwake& keepAwake);
    ~CLDControllerRecordImp() override;
    CLDControllerRecordImp(const CLDControllerRecordImp&) = delete;
    CLDControllerRecordImp& operator=(const CLDControllerRecordImp&) = delete;

    // --- Life and wiring ---
    HRESULT Initialize();
    // Writes "AutoDetectTrackBoundary" and "AutoRecordingStart" when save is true.
    HRESULT Uninitialize(bool save);
    HRESULT AddView(CLDViewRecord* view) override;
    HRESULT RemoveView(CLDViewRecord* view) override;
    // Closes the previous manager's device when the manager changes (not owned).
    HRESULT SetPlayRecordManager(CBWPlayRecordManager* manager);
    [[nodiscard]] CBWPlayRecordManager* GetPlayRecordManager() const noexcept { return m_manager; }
    // Clears the prepared state and the held segment (not owned).
    HRESULT SetProject(CLDProject* project);
    HRESULT SetNoiseReductionType(int type);
    HRESULT SetPlayStart(int section, double position);
    HRESULT SetStage(CZuStageCustom* stage);
    [[nodiscard]] CZuStageCustom* GetStage() const noexcept { return m_stage; }
    void SetInputController(CLDControllerInput* input) noexcept { m_input = input; }
    void SetNeighbours(CLDRecordNeighbours* neighbours) noexcept { m_neighbours = neighbours; }
    HRESULT Prepare();
    [[nodiscard]] int IsPrepared() const noexcept { return m_prepared; }

    // --- Sections ---
    [[nodiscard]] int GetSectionCount() const;
    HRESULT GetSectionTimes(int section, double* start, double* end) const;
    HRESULT GetSectionTexts(int section, std::string* title, std::string* artist, std::string* genre) const;
    // Whether the section waits for its metadata lookup: *pending 1 or 0.
    HRESULT IsSectionLookupPending(int section, int* pending) const;

    // --- Manager notices ---
    HRESULT OnRecordStatus(int status, int event);
    HRESULT OnRecordTime(int seconds, int unused);
    HRESULT RefreshViews();
    HRESULT OnPlayStatus(int status, int event);
    HRESULT OnPlayTime(int value, int time);
    HRESULT OnPlayLevelUpdate();

    // --- Commands ---
    HRESULT SetAutoDetectTrackBoundary(int on);
    HRESULT GetAutoDetectTrackBoundary(int* on) const;
    HRESULT StartMonitor();
    HRESULT RecordStart() override;
    HRESULT RecordStop() override;
    HRESULT RecordStandByStop() override;
    HRESULT SetAutoRecordingStart(int on);
    HRESULT GetAutoRecordingStart(int* on) const;
    HRESULT Play(int32_t section, double position) override;
    HRESULT Stop() override;
    HRESULT PreviousSection();
    HRESULT NextSection();
    HRESULT DivideTakeAtBoundaries();
    HRESULT AddTrackBoundaryNow() override;
    HRESULT AddDetectedTrackBoundary();
    HRESULT ClearClipIndicator(int channel);
    HRESULT SetMasterGain(float gain);

    // --- Settings ---
    HRESULT SetMaxRecordingTime(int minutes);
    HRESULT SetTrackBoundaryJudgeTime(double seconds);
    HRESULT SetTrackBoundaryJudgeLevel(float level);
    HRESULT SetAutoRecordingStop(bool on);
    HRESULT SetAutoStop(float level, int seconds);
    HRESULT SetSynchroLevel(float level);
    HRESULT ApplyRecordFormat();
    [[nodiscard]] int GetMaxRecordSeconds() const;

    // --- Level timers ---
    int StartPlayLevelTimer();
    int StartInputLevelTimer();

    // --- The stage's command names ---
    HRESULT StartStandBy() override { return StartMonitor(); }
    HRESULT SetAutoStart(bool on) override { return SetAutoRecordingStart(on ? 1 : 0); }
    HRESULT AddTrackBoundaryAtRecordPosition() override { return AddTrackBoundaryNow(); }
    HRESULT SetPlayRange(int32_t section, double time) override { return SetPlayStart(section, time); }
    HRESULT PlayPrevious() override { return PreviousSection(); }
    HRESULT PlayNext() override { return NextSection(); }
    [[nodiscard]] double GetRecordTargetLength() override;

    // --- Track detection of the recording segment (any thread: posted) ---
    HRESULT OnStartDetectTrackBoundaries(double value) override;
    HRESULT OnDetectTrackBoundary(int index, double offset, double position) override;
    HRESULT OnEndDetectTrackBoundaries(double value) override;
    HRESULT OnProgressTrackBoundaries(double first, double second) override;

    // --- Metadata lookup of sections ---
    // The lookup object's callback (any thread): reads the event and what belongs to it
    // and posts them to the UI thread; failures stop the lookup's run.
    int32_t OnLookupEvent() override;
    // Looks up the lookup section, from the next section start to end (song positions).
    HRESULT LookupSection(double end);
    // Looks up every section of the last take.
    HRESULT LookupWholeTake();
    // A take end waits for the lookup to answer before the editing step's check.
    [[nodiscard]] bool IsWaitingForLookup() const noexcept { return m_lookupCheck; }
    [[nodiscard]] int GetLookupSection() const noexcept { return m_lookupSection; }
    [[nodiscard]] int GetLookupsDone() const noexcept { return m_lookupsDone; }
    [[nodiscard]] int GetLookupsWithoutResult() const noexcept { return m_lookupsWithoutResult; }

    // --- Read-outs ---
    [[nodiscard]] CMtSoundElement* GetRecordingSegment() const noexcept { return m_segment; }
    [[nodiscard]] double GetNextSectionStart() const noexcept { return m_nextSectionStart; }
    [[nodiscard]] platform::TargetHandle GetWindow() const noexcept;
    [[nodiscard]] bool IsTakeStarting() const noexcept { return s_recording != 0 || s_idle == 0; }
    [[nodiscard]] unsigned GetInputLevelTicks() const noexcept { return m_inputTicks; }
    [[nodiscard]] unsigned GetPlayLevelTicks() const noexcept { return m_playTicks; }
    [[nodiscard]] bool IsKeepAwakeHeld() const noexcept { return m_awake; }
    [[nodiscard]] float GetTrackBoundaryJudgeLevel() const noexcept { return m_judgeLevel; }
    [[nodiscard]] double GetTrackBoundaryJudgeTime() const noexcept { return m_judgeTime; }
    [[nodiscard]] double GetTrackBoundaryJudgeOffset() const noexcept { return m_judgeOffset; }
    [[nodiscard]] int GetMaxRecordingTime() const noexcept { return m_maxRecordingTime; }
    [[nodiscard]] float GetAutoStopLevel() const noexcept { return m_autoStopLevel; }
    [[nodiscard]] double GetAutoStopTime() const noexcept { return m_autoStopTime; }
    [[nodiscard]] float GetSynchroLevel() const noexcept { return m_synchroLevel; }
    [[nodiscard]] bool GetAutoRecordingStop() const noexcept { return m_autoRecordingStop; }

    // How the last take ended, as the user was told: its end status, the frames it kept
    // (0 when it was not kept), and whether it ended by itself (a full or slow disk, a
    // file that could not be opened or written, a lost device) with the message shown.
    struct TakeEndState {
        int status = 0;
        double keptFrames = 0;
        bool endedEarly = false;
        bool deviceLost = false;
        std::string told;
        // A kept DSD take whose stream from the device broke: the seconds of sound the
        // driver never delivered and how far into the take the first went missing (-1:
        // none lost), with the message shown.
        bool streamBroken = false;
        double lostSeconds = 0;
        double lostAtSeconds = -1;
        std::string toldLoss;
    };
    [[nodiscard]] const TakeEndState& GetLastTakeEnd() const noexcept { return m_lastTakeEnd; }
    // The text that tells of a take that ended by itself with the status and kept the
    // seconds (negative: not kept); empty for a status that ends no take early.
    [[nodiscard]] static std::string EarlyEndText(int status, bool deviceLost, double keptSeconds);
    // The text that tells of a take whose stream from the device broke: the take's file
    // name, the seconds lost (0: none lost, the stream broke all the same) and where.
    [[nodiscard]] static std::string StreamLossText(const std::string& take, double lostSeconds, double atSeconds);

    // The message id and icon of an error status (0 when none is shown).
    struct ErrorMessage {
        uint32_t id = 0;
        uint32_t icon = 0;
    };
    [[nodiscard]] static ErrorMessage ErrorMessageOf(int status, bool asioFamily) noexcept;
    // Posts a notification record by name (E_FAIL, record freed, when it cannot go).
    HRESULT PostNotify(const char* name, int value, double v1 = 0, double v2 = 0, double v3 = 0);

private:
    struct Notify;
    struct LookupEvent;
    [[nodiscard]] CBwMetaDataLookup* UsableLookup() const;
    void CallMeBack(CBwMetaDataLookup& lookup);
    HRESULT FileOfElement(CMtSoundElement& element, std::string& path) const;
    HRESULT OnGracenoteEvent(const LookupEvent& event);
    // A posted lookup event (false: the payload is not one).
    bool DispatchLookupEvent(const platform::MessagePayload* payload);
    void MarkSection(int section, bool pending);
    void HandleLookedUpSection(CBwMetaDataLookup& lookup, int section);
    void StartLookupCheck();
    void ContinueLookupCheck();
    platform::LResult OnMessage(platform::Message& message);
    void Dispatch(const Notify& record);
    void OnTimer(uintptr_t id);
    [[nodiscard]] bool IsDsdProject() const;
    [[nodiscard]] bool IsPcmProject() const;
    [[nodiscard]] int ProjectRate() const;
    void SetStartFlags();
    void ResetFlagsAndRelease();
    void HoldKeepAwake();
    HRESULT ShowStatusMessage(int status);
    HRESULT TakeStart(int status);
    HRESULT TakeEnd(int status, int event, int& code, double& value);
    // A take refused as too short: its sound source's reference file goes.
    void DeleteTakeReferenceFile();
    // The full path of the segment's own sound file (not its reference); empty for none.
    [[nodiscard]] std::string TakeFileOf(CMtSoundElement* segment) const;
    // Deletes a file that a take left which no element of the song reads (and its peak
    // file); a file the song reads stays.
    void DiscardUnusedTakeFile(const std::string& path) const;
    // A boundary set by hand or by the DSD side: the segment's detector starts over.
    void ResetDetectEvent();
    HRESULT BoundaryStep(int index, double offset, double position);
    HRESULT ReportBoundary(int index, double offset, double position);
    void PlaceLastBoundaryOfAutoStop();
    void RegisterRecordedFiles();
    HRESULT AppendSectionAndTrack(double end);
    HRESULT NotifyStatus(int code, double value);
    [[nodiscard]] uint32_t MaxTrackCount() const;
    [[nodiscard]] static double DetectMinimumTrack();

    platform::IKeepAwake& m_keepAwake;
    std::unique_ptr<platform::MessageTarget> m_window;
    std::vector<CLDViewRecord*> m_views;
    CBWPlayRecordManager* m_manager = nullptr;
    CLDProject* m_project = nullptr;
    CBwPlayList* m_playList = nullptr;
    CZuStageCustom* m_stage = nullptr;
    CLDControllerInput* m_input = nullptr;
    CLDRecordNeighbours* m_neighbours = nullptr;
    int m_noiseReductionType = 0;
    CMtSoundElement* m_segment = nullptr; // owned by the song
    int m_autoRecordingStart = 0;
    double m_nextSectionStart = 0;
    int m_autoDetectTrackBoundary = 0;
    int m_lookupSection = 0;
    int m_lookupsDone = 0;
    int m_lookupsWithoutResult = 0;
    bool m_lookupCheck = false;
    // The lookup object that calls this controller back (read on its worker), and the lock
    // that an event's handling holds, so that the controller never goes while one runs.
    std::atomic<CBwMetaDataLookup*> m_callbackOn{nullptr};
    std::mutex m_callbackLock;
    int m_prepared = 0;
    unsigned m_playTicks = 0;
    unsigned m_inputTicks = 0;
    float m_judgeLevel = 0.025f;
    double m_judgeTime = 3.0;
    double m_judgeOffset = 0.5;
    int m_maxRecordingTime = 60;
    bool m_autoRecordingStop = false;
    float m_autoStopLevel = 0.05f;
    double m_autoStopTime = 2.0;
    float m_synchroLevel = 0.05f;
    bool m_synchronous = false;
    int m_takeChannels = 0;
    // The device was lost while the take ran (the take's end tells no second time).
    bool m_deviceLostInTake = false;
    TakeEndState m_lastTakeEnd;
    int m_takeOutputTrack = 0;
    bool m_awake = false;

    // Process-wide: a take is being started or runs / nothing is recording.
    static inline int s_recording = 0;
    static inline int s_idle = 1;
};
