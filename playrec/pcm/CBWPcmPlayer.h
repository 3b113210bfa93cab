#pragma once
// The PCM play engine: has no loop of its own. The device engine calls RenderBlock on
// the driver thread for every output buffer; the player pulls that many frames from
// the project's play controller (which renders the song), places them in the device
// buffers directly or through a six-to-two down-mix unit, meters them, counts clips,
// and notices the end of playback. An end-of-play thread finishes each run.
//
// Design: RenderBlock never allocates and never blocks. Its work buffers are sized in
// Setup (and SetDownmix) to the largest block the host delivers; a larger request is
// rendered in pieces. It only tries the render lock, which the manager's thread holds
// briefly to stop a run or swap the down-mix unit, and answers silence when it is held.
// Channel map entries and device channel counts are checked before any buffer is
// touched. A run's end-of-play thread is joined before the next run starts.

#include "model/buffers/CMtSampleData.h"
#include "platform/Result.h"
#include "platform/messages/NoticeQueue.h"
#include "platform/sync/Clock.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"
#include "playrec/CBWPlayRecordManager.h"
#include "playrec/device-engine/CBWAudioStreamSink.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CBwPlayController;
class CMtBusUnit;

struct CBWPcmPlayerHooks {
    platform::Clock* clock = nullptr;          // null: the system clock
    platform::CNoticeQueue* notices = nullptr; // null: the process's queue
};

class CBWPcmPlayer final : public CBWAudioStreamSink {
public:
    static constexpr int kMaxChannels = 6;

    explicit CBWPcmPlayer(CBWPlayRecordManager* manager, CBWPcmPlayerHooks hooks = {});
    ~CBWPcmPlayer() override;
    CBWPcmPlayer(const CBWPcmPlayer&) = delete;
    CBWPcmPlayer& operator=(const CBWPcmPlayer&) = delete;

    // --- Driver thread ---
    void RenderBlock(int channels, int frames, float** buffers, CBWAudioStreamSink* sink) override;

    // --- Manager thread ---
    // framesPerBuffer is the largest block the host delivers. E_FAIL without manager.
    HRESULT Setup(CBWPlayRecordManager* manager, int sampleFormat, int rate, int channels, int framesPerBuffer);
    // Another play list (or none) ends the run of the one before: when this returns, no
    // thread of the player reads that list any more. The caller holds none of the
    // manager's locks (the end of play may close the device).
    HRESULT SetPlayPlayList(CBwPlayController* project);
    HRESULT SetSampleRate(int rate);
    // Device buffer of each rendered channel; empty: the identity. Entries beyond the
    // device's buffers are ignored.
    void SetPlayChannelMap(std::vector<unsigned> map);
    // The six-to-two unit (not owned; null: off). Sizes the work buffers.
    HRESULT SetDownmix(CMtBusUnit* unit);
    HRESULT StartPlay(int elementIndex, double time);
    // Waits up to 5000 ms for the run to finish.
    HRESULT StopPlay();
    // Joins an end-of-play thread that still finishes the previous run.
    void FinishPreviousRun();
    [[nodiscard]] bool IsPlaying() const noexcept { return m_playing.load(); }
    HRESULT GetPlayPosition(double* seconds) const;
    HRESULT Seek(double time);
    HRESULT SetPlayRange(double start, double end, bool repeat);
    HRESULT GetPlayRange(double* start, double* end, bool* repeat, bool* valid);
    HRESULT ClearPlayRange();
    void GoToFirstElement();
    void GoToPreviousElement();
    void GoToNextElement();
    void GoToLastElement();
    HRESULT GetPlayLevel(int channel, float* level) const;
    HRESULT GetPlayLevels(int count, int* outCount, float* levels);
    HRESULT GetPlayChannelValues(int count, int* outCount, platform::Event** events);
    HRESULT PostPlayStatus(intptr_t wParam, intptr_t lParam);
    // Set when a run has been finished by the end-of-play thread (auto reset).
    [[nodiscard]] platform::Event& StoppedEvent() noexcept { return m_stoppedEvent; }
    [[nodiscard]] int GetClipLimit() const noexcept { return m_clipLimit; }
    [[nodiscard]] int GetThreadPriority() const noexcept { return m_threadPriority; }

private:
    void ResetMeters();
    void EndOfPlayThread();
    HRESULT ApplyRange();
    void Meter(int frames);
    void ApplyPriority() noexcept;

    CBWPlayRecordManager* m_manager;
    platform::Clock* m_clock;
    platform::CNoticeQueue* m_notices;

    std::atomic<int> m_channelCount{2};
    std::atomic<int> m_sampleRate{44100};
    int m_sampleFormat = 0;
    std::atomic<double> m_playedFrames{0.0};
    int m_framesPerBuffer = 0;
    CMtSampleData m_sampleData;
    std::atomic<bool> m_playing{false};
    std::atomic<CBwPlayController*> m_project{nullptr};
    double m_rangeStart = 0.0, m_rangeEnd = 0.0;
    bool m_rangeRepeat = false, m_rangeValid = false;
    std::atomic<bool> m_seeking{false};
    std::mutex m_renderLock;
    platform::Thread m_endThread;
    platform::Event m_endEvent{platform::EventReset::Manual};
    platform::Event m_stoppedEvent{platform::EventReset::Auto};
    std::array<std::unique_ptr<platform::Event>, kMaxChannels> m_clipEvents;
    std::array<int, kMaxChannels> m_clipRuns{};
    std::array<bool, kMaxChannels> m_clipped{}; // channels that clipped in this buffer
    int m_clipLimit = 3;
    float m_clipLevel = 1.0f;
    mutable std::mutex m_levelLock;
    std::array<float, kMaxChannels> m_holdPeaks{};
    HRESULT m_levelStatus = E_FAIL;
    std::array<float, kMaxChannels> m_peaks{};
    std::atomic<bool> m_resetPeaks{false};
    int m_meterFrames = 0;
    std::vector<unsigned> m_channelMap;
    CMtBusUnit* m_downmixUnit = nullptr;
    std::array<std::vector<float>, kMaxChannels> m_downmixIn;
    std::array<std::vector<float>, 2> m_downmixOut;
    std::atomic<bool> m_priorityApplied{false};
    std::atomic<bool> m_priorityRefused{false};
    int m_threadPriority = 15;
    std::atomic<bool> m_rendered{false};
};
