#pragma once
// The PCM record engine: takes every input buffer of the device engine, meters it,
// counts clips, keeps pre-record audio, starts and stops takes (by request, by level,
// at the maximum time and at the 4 GiB size limit), and moves each take into the
// project's play list through a take writer. It never writes a file itself.
//
// Design (threads):
// - The driver thread calls CaptureBlock. Outside a take it runs the input stage in
//   place. From the start of a take it only copies the buffer into the preallocated
//   capture ring and signals; the capture worker runs the input stage on the copies.
//   The stage is thus never entered by two threads: the hand-over happens on the
//   driver thread itself, which publishes its first copy only after its last own pass.
// - The capture worker and the take writer are started when standby is armed, on the
//   caller's thread, and wait on events. The driver thread never creates, joins or
//   waits for a thread, never allocates and never takes a lock the other threads hold
//   for long; a full ring ends the take with status -1.
// - Full blocks go from the stage to the writer through a single-producer,
//   single-consumer queue of block numbers; the stage never writes a block that is
//   queued. A take that fills its block because the writer fell behind ends with -1.
// - A producer signals its consumer's event only when the consumer has said it waits,
//   so a consumer that keeps up with a fast producer costs no wake-up per buffer.
// - The writer asks for the free space after each second of audio and after each
//   MiB written, and more often near the warning levels and the stop (never letting
//   its own writing pass one unseen), instead of before every block.
// - Every notice goes through an allocation-free notice queue (two words each).
// - Shared take fields are atomics. The threads are joined by the manager-thread
//   operations (StartMonitor, StopRecord, RequestStop, the device abort) and by the
//   destructor, always before what they use is freed.

#include "platform/Result.h"
#include "platform/messages/NoticeQueue.h"
#include "platform/sync/Clock.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"
#include "playrec/CBWPlayRecordManager.h"
#include "playrec/device-engine/CBWAudioStreamSink.h"
#include "playrec/pcm/CBWRecordCommandQueue.h"
#include "model/buffers/CMtSampleData.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class IKeepAwake;
}
class CBwPlayController;

// What a recorder takes from its surroundings; tests replace each part.
struct CBWPcmRecorderHooks {
    // Time of every wait and sleep (null: the system clock).
    platform::Clock* clock = nullptr;
    // Free bytes of the record folder (empty: the program's free-space helper).
    playrec::FreeBytesQuery freeBytes;
    // The take writer's own keep-awake inhibitor (empty: the D-Bus form, or the null
    // form without an application).
    std::function<std::unique_ptr<platform::IKeepAwake>()> makeKeepAwake;
    // Where notices go (null: the process's queue).
    platform::CNoticeQueue* notices = nullptr;
    // Largest WAVE file a take may make, in bytes (header of 44 included).
    uint64_t takeSizeLimit = 4294967296ull;
};

class CBWPcmRecorder final : public CBWAudioStreamSink {
public:
    static constexpr int kMaxChannels = 6;
    static constexpr int kBlocks = 3;

    explicit CBWPcmRecorder(CBWPlayRecordManager* manager, CBWPcmRecorderHooks hooks = {});
    ~CBWPcmRecorder() override;
    CBWPcmRecorder(const CBWPcmRecorder&) = delete;
    CBWPcmRecorder& operator=(const CBWPcmRecorder&) = delete;

    // --- Driver thread ---
    void CaptureBlock(int channels, int frames, float** buffers, CBWAudioStreamSink* sink) override;

    // --- Format and set-up (manager thread, while not armed) ---
    // Manager, bits, rate, the device's input channels (any number; the first six, or
    // those of the channel map, are recorded) and its frames per buffer (the usual
    // buffer; longer ones are taken too); allocates the block ring. E_FAIL without
    // manager.
    HRESULT Setup(CBWPlayRecordManager* manager, int bits, int rate, int channels, int framesPerBuffer);
    // 0 means 16; 8..32, else E_FAIL.
    HRESULT SetBitDepth(int bits);
    HRESULT SetSampleRate(int rate);
    HRESULT SetChannelCount(int channels);
    HRESULT AllocateBlocks();
    // Input buffer of each recorded channel; empty: the identity. An entry beyond the
    // device's buffers records silence.
    void SetRecordChannelMap(std::vector<unsigned> map);
    // Channels metered and counted for the size limit (default: all recorded).
    void SetMeteredChannels(int channels) noexcept { m_meteredChannels = channels; }

    // --- Take parameters ---
    HRESULT SetMaxRecordTime(double seconds);
    HRESULT SetStopAtMaxRecordTime(bool on);
    HRESULT SetReservedRecordFlag(bool on);
    HRESULT SetRecStartLevel(float percent);
    HRESULT SetRecStopDetection(bool on);
    HRESULT SetRecStopDetectionLevel(float percent, double seconds);
    HRESULT SetPreRecordTime(double seconds);
    HRESULT SetPreRecord(bool on);
    HRESULT SetRecordProject(CBwPlayController* project);
    [[nodiscard]] bool HasRecordPlayList() const noexcept { return m_project != nullptr; }

    // --- Operations ---
    HRESULT StartMonitor();
    HRESULT StartRecord();
    HRESULT StopRecord();
    // Ends the take at the next input frame; with wait, joins the writer and worker.
    HRESULT RequestStop(bool wait);
    // The manager's error path stops capture and takes without closing the device, in
    // three steps: Begin (false when nothing was monitored) and Finish run under the
    // manager's lock, the wait for the driver thread between them without it.
    [[nodiscard]] bool BeginDeviceAbort();
    [[nodiscard]] bool AwaitDriverLeftStage();
    void FinishDeviceAbort(bool driverLeft);
    HRESULT SetMonitoring(bool on);

    // --- Queries ---
    [[nodiscard]] bool IsMonitoring() const noexcept { return m_monitoring.load(); }
    [[nodiscard]] bool IsRecording() const noexcept { return m_mode.load() == kModeRecording; }
    [[nodiscard]] bool IsAwaitingLevelStart() const noexcept
    {
        return m_preRecordEnabled.load() && m_mode.load() == kModeStandby;
    }
    [[nodiscard]] bool IsProjectBusy() const noexcept;
    HRESULT GetRecordingEvent(platform::Event** event);
    HRESULT GetMonitorEvent(platform::Event** event);
    HRESULT GetStoppedEvent(platform::Event** event);
    HRESULT GetRecordedLength(double* frames) const;
    HRESULT GetRecordPosition(double* seconds) const;
    HRESULT GetRecordLevel(int channel, float* level) const;
    HRESULT GetRecordLevels(int count, int* outCount, float* levels);
    HRESULT GetRecordChannelEvents(int count, int* outCount, platform::Event** events);
    void ResetClipEvents() noexcept;
    // Free space of the record folder through the hooks' query; `bytes`, when given,
    // receives the exact answer (0 on a failed query). The take writer asks here too.
    HRESULT GetFreeDiskSpace(double* megabytes, uint64_t* bytes = nullptr) const;
    [[nodiscard]] int GetStatus() const noexcept { return m_status.load(); }
    [[nodiscard]] int GetClipLimit() const noexcept { return m_clipLimit.load(); }
    [[nodiscard]] float GetClipLevel() const noexcept { return m_clipLevel.load(); }
    [[nodiscard]] int GetPreRecordFrames() const noexcept { return m_preRecordFrames.load(); }
    [[nodiscard]] double GetDiskStopMB() const noexcept { return m_diskStopMB.load(); }
    // Input buffers waiting for the capture worker, and full blocks waiting for the take
    // writer (a take ends when both back up for seconds). Any thread.
    [[nodiscard]] int PendingCaptureBuffers() const noexcept { return m_captureQueue.Size(); }
    [[nodiscard]] int PendingTakeBlocks() const noexcept { return m_readyBlocks.Size(); }
    // Buffers the capture ring refused during takes.
    [[nodiscard]] uint64_t GetRefusedBuffers() const noexcept { return m_captureQueue.Refused(); }

    // Level notices every 100 ms for `seconds` (1..9), once (10 or more) or until
    // stopped (0 or less).
    HRESULT StartLevelNotices(int seconds);
    void JoinLevelNoticeThread();

    // Level arrangement.
    void SetArrangeEnabled(bool on) noexcept { m_arrangeEnabled = on; }
    HRESULT StartAutoLevelArrange();
    HRESULT StopAutoLevelArrange();
    [[nodiscard]] static bool IsAutoLevelArranging() noexcept;
    HRESULT WriteAutoLevelArrangeSettings(int limit, int lessen, int seconds);
    void SignalAuxStop() noexcept { m_auxStopEvent.Set(); }

    HRESULT PostRecordStatus(intptr_t status, intptr_t event);

    // Reads the disk settings again; true when one of them was stored.
    bool LoadAutoStopSettings();

    // Runs the input stage on one buffer (the driver thread or the capture worker);
    // `sequence` is the driver's count of buffers before it.
    HRESULT ProcessInput(int channels, int frames, const float* const* buffers, uint64_t sequence = UINT64_MAX);

    // The take writer's two steps per block (its thread, or any thread while the stage
    // and the writer leave the block alone): copies block `blockIndex` (0..2) in time
    // order into `data` and returns its frames (0: empty); hands `frames` of `data` to
    // the project while a take runs (E_FAIL otherwise).
    [[nodiscard]] uint32_t CopyBlockToSampleData(CMtSampleData& data, int blockIndex);
    HRESULT DeliverBlock(CMtSampleData& data, uint32_t frames, uint32_t& accepted);

private:
    static constexpr int kModeIdle = 0;
    static constexpr int kModeRecording = 1;
    static constexpr int kModeStandby = 2;

    // The constructor's last step: the clip events, the defaults that the settings do not
    // give, the disk settings and the clip limit.
    void InitRecorder();

    // A queue of block numbers from the stage to the writer (single producer, single
    // consumer). A block stays queued until the writer has handed it over.
    class BlockQueue {
    public:
        bool QueueBlock(int block) noexcept;
        [[nodiscard]] int PeekReadyBlock() const noexcept;
        void PopReadyBlock() noexcept;
        [[nodiscard]] int Size() const noexcept;
        [[nodiscard]] bool IsBlockQueued(int block) const noexcept;
        void Reset() noexcept;

    private:
        std::array<std::atomic<int>, 4> m_items{};
        std::atomic<unsigned> m_head{0}, m_tail{0};
    };

    platform::Clock& Clock() const noexcept { return *m_clock; }
    void PostNotice(platform::MessageId id, intptr_t wParam, intptr_t lParam) noexcept;
    [[nodiscard]] HRESULT FormatCheck();
    void ReadClipLimit(bool atMonitorStart);
    HRESULT FailTail(int status, HRESULT result);
    void StartThreads();
    // Joins the writer, then the capture worker. Stage work is finished afterwards.
    void JoinTakeThreads(bool deliverCurrent);
    void ResetTakeState() noexcept;
    void RecomputeNextInfo() noexcept;
    // Wakes the take writer when it waits for a block (after a block was queued).
    void WakeWriter() noexcept;
    // Bytes the take may write before the free space is asked again, from the last answer.
    [[nodiscard]] double DiskRequeryBytes(uint64_t freeBytes, bool stopping) const noexcept;

    // The input buffer recorded channel `channel` takes (UINT_MAX: none, silence).
    [[nodiscard]] unsigned SourceChannel(int channel) const noexcept;

    // Input stage helpers.
    [[nodiscard]] int FindFreeBlock() const noexcept;
    void ZeroBlock(int block) noexcept;
    void WriteFrames(int block, int channels, const float* const* buffers, int from, int to) noexcept;
    void RewindCurrent(int frames) noexcept;
    void StartTake(int k, int frames, int channels, const float* const* buffers) noexcept;
    void StopTake(int k, int status) noexcept;
    void QueueFinal() noexcept;

    // Take writer.
    void TakeWriterThread();
    void RunTake();
    void CaptureWorkerThread();
    void DisarmTail();
    void LevelNoticeLoop(int seconds);
    void ArrangeLoop();

    // Read by the level-notice, writer and driver threads; Setup may set it again.
    [[nodiscard]] CBWPlayRecordManager* Manager() const noexcept { return m_manager.load(); }
    std::atomic<CBWPlayRecordManager*> m_manager;
    CBWPcmRecorderHooks m_hooks;
    platform::Clock* m_clock;
    platform::CNoticeQueue* m_notices;

    // Events.
    platform::Event m_arrangeStopEvent{platform::EventReset::Manual};
    platform::Event m_auxStopEvent{platform::EventReset::Manual};
    platform::Event m_overLevelEvent{platform::EventReset::Manual};
    platform::Event m_takeEvent{platform::EventReset::Manual, true};
    platform::Event m_standbyEvent{platform::EventReset::Manual};
    platform::Event m_stoppedEvent{platform::EventReset::Manual, true};
    platform::Event m_noticeStopEvent{platform::EventReset::Manual};
    std::array<std::unique_ptr<platform::Event>, kMaxChannels> m_clipEvents;
    platform::Event m_readyEvent{platform::EventReset::Auto};      // a buffer was queued
    platform::Event m_blockEvent{platform::EventReset::Auto};      // a block was queued, or a stop
    // Set by the capture worker and the take writer just before they wait: a producer
    // signals their event only then, so a busy consumer costs its producer no wake-up.
    std::atomic<bool> m_workerSleeping{false};
    std::atomic<bool> m_writerSleeping{false};
    platform::Event m_takeStartEvent{platform::EventReset::Manual};
    platform::Event m_quitEvent{platform::EventReset::Manual};     // take threads: leave

    // Format.
    std::atomic<int> m_channelCount{6};   // recorded: the device's first six or fewer
    std::atomic<int> m_inputChannels{6};  // the device's, as Setup gave them
    std::atomic<int> m_sampleRate{44100};
    std::atomic<int> m_bitsPerSample{16};
    int m_deviceFramesPerBuffer = 0;
    std::atomic<int> m_meteredChannels{0}; // 0: all recorded channels
    std::vector<unsigned> m_channelMap;

    // Take parameters.
    std::atomic<double> m_preRecordSeconds{5.0};
    std::atomic<int> m_preRecordFrames{0};
    std::atomic<float> m_startLevelPercent{0.0f}, m_startLevel{0.0f};
    std::atomic<float> m_stopLevelPercent{0.0f}, m_stopLevel{0.0f};
    std::atomic<double> m_stopSeconds{0.0}, m_stopFrames{0.0};
    std::atomic<double> m_maxSeconds{10800.0}, m_maxFrames{10800.0 * 44100.0};
    std::atomic<bool> m_preRecordEnabled{false};
    std::atomic<bool> m_stopDetectionEnabled{false};
    std::atomic<bool> m_stopAtMaxTime{false};
    std::atomic<bool> m_reservedFlag{false};

    // Take state shared between the stage, the writer and the manager thread.
    std::atomic<int> m_mode{kModeIdle};
    std::atomic<bool> m_monitoring{false};
    std::atomic<bool> m_stageOnWorker{false}; // from a take's start, buffers go through the ring
    std::atomic<bool> m_startRequested{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<uint64_t> m_stopAtSequence{0}; // a requested stop cuts the first buffer from here
    std::atomic<uint64_t> m_capturedBuffers{0}; // counted by the driver thread
    std::atomic<int> m_driverInStage{0};        // passes of the driver thread in CaptureBlock
    std::atomic<bool> m_writerStop{false};
    std::atomic<bool> m_writerActive{false};
    std::atomic<bool> m_autoStartedTake{false};
    std::atomic<bool> m_autoStoppedTake{false};
    std::atomic<bool> m_dropFirstBuffer{true};
    std::atomic<int> m_status{1};
    std::atomic<int> m_stageStatus{1}; // the stage's own ending of a take (-1)
    std::atomic<double> m_recordedFrames{0.0};

    // A block of the input stage: only the frames its fill count names are ever read, so
    // it is not cleared when made (a zeroed block of 16 s per channel would be written to
    // the last page on every open of the device) and is kept when its size stays.
    class InputBlock {
    public:
        void Allocate(std::size_t frames)
        {
            if (frames == m_size)
                return;
            m_data.reset();
            m_size = 0;
            if (frames > 0) {
                m_data.reset(new float[frames]);
                m_size = frames;
            }
        }
        [[nodiscard]] bool empty() const noexcept { return m_size == 0; }
        [[nodiscard]] std::size_t size() const noexcept { return m_size; }
        [[nodiscard]] float* data() noexcept { return m_data.get(); }
        [[nodiscard]] const float* data() const noexcept { return m_data.get(); }
        float& operator[](std::size_t i) noexcept { return m_data[i]; }

    private:
        std::unique_ptr<float[]> m_data;
        std::size_t m_size = 0;
    };

    // Input stage (one thread at a time).
    int m_blockFrames = 500;
    std::array<std::array<InputBlock, kBlocks>, kMaxChannels> m_blocks;
    std::array<std::array<int, kBlocks>, kMaxChannels> m_writePos{};
    std::array<std::array<int, kBlocks>, kMaxChannels> m_fillCount{};
    int m_currentBlock = 0;
    bool m_finalQueued = false;
    double m_silenceFrames = 0.0;
    double m_lastTimeNoticeFrames = 0.0;
    BlockQueue m_readyBlocks;
    CBWRecordCommandQueue m_captureQueue;

    // Meters.
    mutable std::mutex m_levelLock;
    std::array<float, kMaxChannels> m_holdPeaks{};
    HRESULT m_levelStatus = E_FAIL;
    std::array<float, kMaxChannels> m_peaks{};
    std::array<int, kMaxChannels> m_clipRuns{};
    int m_meterFrames = 0;
    std::atomic<float> m_clipLevel{0.0f};
    std::atomic<int> m_clipLimit{4};
    bool m_overLevelFired = false;

    // Disk.
    std::string m_recordFolder;
    std::atomic<double> m_diskStopMB{128.0};
    std::atomic<int> m_diskInfoSeconds{5};
    std::atomic<double> m_diskNextInfoMB{0.0};
    std::atomic<int> m_diskInfoLeft{1};

    CMtSampleData m_sampleData;
    std::atomic<CBwPlayController*> m_project{nullptr};

    // Threads.
    platform::Thread m_writerThread;
    platform::Thread m_captureThread;
    std::mutex m_noticeLock; // guards m_noticeThread and its start
    platform::Thread m_noticeThread;
    std::atomic<int> m_noticeSeconds{0};
    platform::Thread m_arrangeThread;
    std::unique_ptr<platform::IKeepAwake> m_writerKeepAwake;

    // Level arrangement.
    std::atomic<bool> m_arrangeEnabled{false};
    std::atomic<bool> m_arrangeRunning{false};
    std::atomic<int> m_arrangeLimitPercent{100};
    std::atomic<float> m_arrangeLimit{1.0f};
    std::atomic<int> m_arrangeLessen{5};
    std::atomic<int> m_arrangeSeconds{30};
};
