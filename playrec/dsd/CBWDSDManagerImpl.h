#pragma once
// The DSD engine manager over the program's DSD engine: takes into a DSF writer and the
// meter's reference WAVE (mode 4), the input monitor (mode 4 without a file), timeline
// playback of the project's DSD segments through two readers and the gain mixer
// (mode 5), and the driver classification remembered in the settings.
//
// The callback thread waits for the engine's progress callback (which only sets an
// event) and does everything the notices cause under the manager's lock. It ends on
// a stop flag or after an error notice, is always joined, and a later StartProcess
// starts a new one when the last one ended.

#include "playrec/dsd/CBWDSDProcessManager.h"

#include "platform/sync/Event.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CDSDASIO;
class CDSDFileIn;
class CDSDFileOut;
class CDSDGainMixer;
class CDSDGetMeter;
class CMtManager;
class CMtSoundElement;
class IProcessUnitFactory;

struct CBWDSDManagerHooks {
    // The engine's units (empty: the engine's own).
    std::function<std::unique_ptr<IProcessUnitFactory>()> makeFactory;
    // Pauses of the stop sequences (empty: real sleeps).
    std::function<void(uint32_t ms)> sleep;
    // Called on the engine's worker after a progress callback has woken the callback
    // thread, with the engine's process lock free and the number of callbacks handled
    // before it (empty: nothing).
    std::function<void(uint64_t handledBefore)> afterProgress;
};

class CBWDSDManagerImpl final : public CBWDSDProcessManager {
public:
    explicit CBWDSDManagerImpl(CBWDSDManagerHooks hooks = {});
    ~CBWDSDManagerImpl() override;
    CBWDSDManagerImpl(const CBWDSDManagerImpl&) = delete;
    CBWDSDManagerImpl& operator=(const CBWDSDManagerImpl&) = delete;

    int Initialize() override;
    HRESULT Uninitialize() override;
    HRESULT SetMode(int mode, CBWDSDProcessSink* sink) override;
    HRESULT SetObject(int id, CBwPlayList* object) override;
    HRESULT SetDouble(int id, double value) override;
    HRESULT SetInt(int id, int value) override;
    HRESULT SetString(int id, const std::string& text) override;
    HRESULT StartProcess() override;
    HRESULT StopProcess() override;
    HRESULT SetPlayList(CBwPlayList*) override { return S_OK; }
    HRESULT SetTimelineTime(double time) override;
    HRESULT SetElementTime(int element, double offset) override;
    [[nodiscard]] double GetTimelineTime() const override { return m_timelinePosition.load(); }
    HRESULT GoToPreviousElement() override;
    HRESULT GoToFirstElement() override;
    HRESULT GoToNextElement() override;
    HRESULT GoToLastElement() override;
    [[nodiscard]] int GetCurrentElement() const override { return m_currentElement.load(); }
    HRESULT SetPlayRange(double start, double end, bool loop) override;
    int GetDriverNames(std::vector<std::string>& names, int max, bool dsdOnly) override;
    [[nodiscard]] bool HasDSDCapability() override;
    int LoadPcmDriverNames(std::vector<std::string>* list, int max) override;
    int LoadDsdDriverNames(std::vector<std::string>* list, int max) override;
    HRESULT SaveDriverNames(const std::vector<std::string>& names, const std::vector<int>& flags, int count) override;
    HRESULT ReloadDriver() override;
    HRESULT LoadDriver() override;
    HRESULT UnloadDriver() override;
    bool OpenDriverPanel() override;
    [[nodiscard]] CProcessProc* GetProcessProc() override { return m_engine.get(); }
    HRESULT Lock() override;
    HRESULT Unlock() override;
    HRESULT CloseReferenceFile() override;
    void HoldNotices() override { m_noticesHeld = true; }
    [[nodiscard]] int GetDriverInputChannels() const override;
    [[nodiscard]] int GetDriverOutputChannels() const override;

    // What the callback thread does on one progress callback; false ends the thread.
    // Tests that step the engine themselves call it directly.
    bool HandleProgress();
    [[nodiscard]] int GetMode() const noexcept { return m_mode.load(); }
    [[nodiscard]] int GetPlayState() const noexcept { return m_playState.load(); }
    [[nodiscard]] bool AreNoticesHeld() const noexcept { return m_noticesHeld.load(); }
    [[nodiscard]] bool IsCallbackThreadRunning() const noexcept { return m_threadAlive.load(); }
    // Progress callbacks the callback thread has handled so far.
    [[nodiscard]] uint64_t GetHandledProgress() const noexcept { return m_handled.load(); }
    [[nodiscard]] const std::string& GetDriverName() const noexcept { return m_driverName; }
    // The segment that reader 0 or 1 plays (null when it holds none). Under the manager's
    // lock, or on the callback thread.
    [[nodiscard]] CMtSoundElement* GetReaderElement(int reader) const noexcept
    {
        return reader == 0 || reader == 1 ? m_readerElement[reader] : nullptr;
    }

private:
    static void OnProgress(void* context);
    void CallbackThread();
    HRESULT EndCallbackThread();
    void Reset();
    void Sleep(uint32_t ms);
    HRESULT Send(int code, const void* data);
    [[nodiscard]] bool FileInUse() const;

    CDSDASIO* Asio() const;
    CDSDFileOut* Writer() const;
    CDSDGetMeter* Meter() const;
    CDSDGainMixer* Mixer() const;
    CDSDFileIn* Reader(int index) const;

    // Recording.
    HRESULT StartRecordProcess();
    HRESULT StopRecordProcess();
    void RecordingStep();
    // Under the process lock: what the device unit has lost of the take so far; true
    // when that changed since it was last told.
    bool NoteDeviceLoss();

    // Timeline playback.
    HRESULT PrepareRange();
    HRESULT OpenElementFile(double time, int reader);
    HRESULT StartElement(int reader, bool engineRunning);
    HRESULT ApplyFades(int reader, bool onlyWhenChanged);
    HRESULT StartPlayProcess();
    HRESULT StopPlayProcess();
    bool PlayProgress();
    bool UpdatePosition(bool& beyondEnd);
    HRESULT StartStopProcessOnDemand();
    bool CompletePendingSeek();
    HRESULT ApplySongGain(bool reset);
    HRESULT MuteReader(int reader, bool mute);
    [[nodiscard]] CMtSoundElement* GetSoundSegment(double time) const;
    [[nodiscard]] int SectionOf(double time) const;
    [[nodiscard]] bool SectionTimes(int index, double& start, double& end) const;
    [[nodiscard]] int SectionCount() const;
    [[nodiscard]] bool ReaderContains(int reader, double time) const;

    bool DecideDsd(const std::string& name, int& flag);

    CBWDSDManagerHooks m_hooks;
    std::atomic<CBWDSDProcessSink*> m_sink{nullptr};
    std::unique_ptr<CProcessProc> m_engine;
    std::atomic<int> m_mode{0};
    std::atomic<int> m_playState{0};
    std::atomic<bool> m_noticesHeld{false};

    std::thread m_thread;
    std::atomic<bool> m_threadAlive{false};
    std::atomic<bool> m_threadStop{false};
    std::atomic<uint64_t> m_handled{0};
    platform::Event m_dataEvent{platform::EventReset::Auto};
    platform::Event m_stopEvent{platform::EventReset::Auto};

    CBwPlayList* m_playList = nullptr;
    std::string m_recordPath;
    std::string m_driverName;
    int m_dsdDriverCount = -1;
    std::atomic<int64_t> m_position{0};
    float m_levelL = 0.0f;
    float m_levelR = 0.0f;
    int m_errorDetail = 0;
    CMtManager* m_model = nullptr;
    CMtSoundElement* m_readerElement[2] = {nullptr, nullptr};
    CMtSoundElement* m_nextElement = nullptr;
    std::atomic<double> m_timelinePosition{0.0};
    double m_rangeStart = 0.0;
    double m_rangeEnd = 0.0;
    double m_elementPosition = 0.0;
    double m_seekTarget = 0.0;
    int m_currentReader = 0;
    double m_elementOffset = -1.0;
    int m_startElement = -1;
    std::atomic<int> m_currentElement{0};
    bool m_loop = false;
    // What was last given to the gain mixer for the current reader.
    struct SAppliedFades {
        double fadeIn = 0.0, fadeOut = 0.0, start = 0.0, fadeOutStart = 0.0;
        int inKind = 0, outKind = 0;
        bool operator==(const SAppliedFades&) const = default;
    } m_appliedFades;

    mutable std::recursive_mutex m_lock;
    int m_threadPriority = 15;
    bool m_preRecord = false;
    float m_recordStartLevel = 0.0f;
    bool m_recordStopDetection = false;
    float m_recordStopLevel = 0.0f;
    float m_recordStopTime = 0.0f;
    int64_t m_triggerPosition = -1;
    SDsdDeviceLoss m_loss;           // as last told
    int64_t m_lossBaseline = 0;      // the unit's count when a pre-recorded take began
    uint64_t m_breakBaseline = 0;    // the unit's breaks when the take began
    bool m_lossToTell = false;
    bool m_trackDivision = false;
    float m_divisionLevel = 0.0f;
    float m_divisionTime = 0.0f;
};
