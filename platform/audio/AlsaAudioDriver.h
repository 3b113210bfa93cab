#pragma once
// AlsaAudioDriver: an audio driver over one ALSA PCM device (playback, and capture
// when the device has it). PCM streams in the first sample format of a preference
// list that the device takes; DSD streams natively in one of ALSA's DSD formats,
// whose frames carry 8, 16 or 32 one-bit samples per channel, so the ALSA rate is the
// one-bit rate divided by that.
//
// Two threads keep a host that is late for a while from losing what the device
// captured. The device thread reads each capture period into a queue of its own
// (`queueSeconds` of periods) and plays the host's output from a short queue. The
// delivery thread hands the queued periods to the host through the two halves, one
// buffer switch at a time: once the host acknowledges with OutputReady, the next
// switch waits for the host's acknowledgement of the one before, so a held-up host
// finds every period waiting when it comes back. While the queue is full the newest
// periods are dropped and counted, and the sample position passes over them (so the
// host sees the gap). A host away for twice the queue's time is taken to have stopped:
// what is queued for it is dropped too, and switches go on at the device's pace until
// it acknowledges again. A host that starts its stream afresh drops what is queued
// for it with the Future call kAsioDropQueuedInput. A host that never calls
// OutputReady is served at the device's pace from the start.
//
// The output of the period captured at one switch plays two device periods later;
// a half the host did not acknowledge in time plays as silence instead of being read
// while the host still writes it.
//
// Neither thread allocates; the queues, halves and interleave buffers are made by
// CreateBuffers, and the capture queue again by SetSampleRate while the threads are
// stopped. Devices are opened non-blocking and waited on with a bounded poll, so Stop
// always gets both threads back promptly. A device that never makes the
// thread wait is paced by the monotonic clock instead.

#include "platform/audio/AlsaSampleLayout.h"
#include "platform/audio/IAudioDriver.h"
#include "platform/sync/Thread.h"

#include "platform/sync/Event.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct _snd_pcm;

namespace platform::audio {

struct AlsaDriverOptions {
    std::string device = "default"; // ALSA PCM name
    std::string pcmFormat;          // ALSA format name for PCM; empty: the first the device takes
    std::string dsdFormat;          // likewise for DSD
    double queueSeconds = 1.5;      // capture held for a late host
};

class AlsaAudioDriver final : public IAudioDriver {
public:
    explicit AlsaAudioDriver(AlsaDriverOptions options);
    ~AlsaAudioDriver() override;
    AlsaAudioDriver(const AlsaAudioDriver&) = delete;
    AlsaAudioDriver& operator=(const AlsaAudioDriver&) = delete;

    AsioError Init(AsioDriverInfo& info) override;
    AsioError Exit() override;
    AsioError Start() override;
    AsioError Stop() override;
    AsioError GetChannels(int32_t& inputs, int32_t& outputs) override;
    AsioError GetLatencies(int32_t& input, int32_t& output) override;
    AsioError GetBufferSize(int32_t& minimum, int32_t& maximum, int32_t& preferred, int32_t& granularity) override;
    AsioError CanSampleRate(double rate) override;
    AsioError GetSampleRate(double& rate) override;
    AsioError SetSampleRate(double rate) override;
    AsioError GetChannelInfo(AsioChannelInfo& info) override;
    AsioError CreateBuffers(AsioBufferInfo* infos, int32_t count, int32_t bufferSize, IAsioHost* host) override;
    AsioError DisposeBuffers() override;
    AsioError GetSamplePosition(int64_t& position, uint64_t& systemTimeNs) override;
    AsioError ControlPanel() override;
    AsioError OutputReady() override;
    AsioError Future(int32_t selector, void* params) override;

    struct Stats {
        int64_t switches = 0; // buffer switches signalled
        int64_t xruns = 0;    // under- and overruns the device recovered from
        int64_t errors = 0;   // failures that ended the stream
        int64_t lostPeriods = 0; // captured periods dropped: the host was away longer than the queue
    };
    [[nodiscard]] Stats GetStats() const noexcept;

private:
    struct PcmCloser {
        void operator()(_snd_pcm* pcm) const noexcept;
    };
    using Pcm = std::unique_ptr<_snd_pcm, PcmCloser>;

    [[nodiscard]] const AlsaFormatInfo* Format() const noexcept { return m_dsd ? m_dsdFormat : m_pcmFormat; }
    // ALSA frames per second for a host rate in the current mode; 0 when none fits.
    [[nodiscard]] unsigned AlsaRate(double rate) const noexcept;
    [[nodiscard]] AsioError Open(AsioDriverInfo& info);
    [[nodiscard]] AsioError Configure();
    void Allocate(AsioBufferInfo* infos, int32_t count);
    // The capture queue, `queueSeconds` of periods at the current rate, made afresh
    // (empty); left as it was when it cannot be made. Not while the threads run.
    void MakeCaptureQueue();
    void StopThread() noexcept;
    void Run() noexcept;
    void Deliver() noexcept;
    // The host's output half for the period captured as device period `sequence` into the
    // output queue, to be played kOutputDelay periods later. One thread a stream queues:
    // the host's own, in OutputReady, for a host that acknowledges (it fills no half while
    // it is in that call, so the half is never read while it is written); else the
    // delivery thread, a switch after the host was handed the half.
    void QueueOutput(int32_t half, int64_t sequence) noexcept;
    // Device thread: the play buffer for device period `sequence` (silence when the
    // host's output for it is not there).
    void FillOutput(int64_t sequence) noexcept;
    [[nodiscard]] bool PauseUntil(uint64_t dueNs) const noexcept;
    [[nodiscard]] bool Transfer(_snd_pcm* pcm, bool write, unsigned char* data, int64_t frames) noexcept;

    struct Channel {
        bool isInput = false;
        int32_t number = 0;
        std::vector<unsigned char> halves[2];
    };

    const AlsaDriverOptions m_options;
    Pcm m_play;
    Pcm m_capture;
    bool m_inited = false;
    bool m_dsd = false;
    bool m_running = false;
    double m_rate = 44100.0;
    int32_t m_inputs = 0;
    int32_t m_outputs = 0;
    const AlsaFormatInfo* m_pcmFormat = nullptr;
    const AlsaFormatInfo* m_dsdFormat = nullptr;

    IAsioHost* m_host = nullptr;
    int32_t m_bufferSize = 0;
    int64_t m_periodFrames = 0;
    std::vector<Channel> m_channels;
    std::vector<const unsigned char*> m_outPlanes[2]; // by device output: the host's half, or null
    std::vector<unsigned char*> m_inPlanes[2];        // by device input
    std::vector<unsigned char> m_playBuffer;           // one interleaved period each way
    std::vector<unsigned char> m_captureBuffer;

    // Captured periods, device thread to delivery thread: slot i % m_queueSlots holds
    // the i-th period queued, with its device period number and capture time.
    int64_t m_queueSlots = 0;
    size_t m_slotBytes = 0;
    std::vector<unsigned char> m_queue;
    std::vector<int64_t> m_queueSequence;
    std::vector<uint64_t> m_queueTimeNs;
    std::atomic<int64_t> m_queued{0}; // written by the device thread
    std::atomic<int64_t> m_taken{0};  // written by the delivery thread
    // The host's interleaved output, delivery thread to device thread, by device period.
    static constexpr int64_t kOutputSlots = 4;
    static constexpr int64_t kOutputDelay = 2;
    std::vector<unsigned char> m_outputQueue;
    std::array<int64_t, kOutputSlots> m_outputSequence{};
    std::atomic<int64_t> m_outputPushed{0}; // written by the thread that queues
    // The latest switch handed to the host, its device period x 2 + its half (-1 when the
    // stream does not run), and the last period queued from OutputReady.
    std::atomic<int64_t> m_lastSwitch{-1};
    std::atomic<int64_t> m_lastQueuedSequence{-1};
    std::atomic<int64_t> m_outputPopped{0}; // written by the device thread
    platform::Event m_captured{platform::EventReset::Auto};
    platform::Event m_ready{platform::EventReset::Auto};
    std::atomic<bool> m_deviceFailed{false};
    std::atomic<bool> m_dropQueued{false}; // kAsioDropQueuedInput asked, for the delivery thread

    platform::Thread m_thread;
    platform::Thread m_delivery;
    std::atomic<bool> m_stop{false};
    bool m_deviceWaited = false; // audio thread only
    std::atomic<int64_t> m_position{0};
    std::atomic<uint64_t> m_timeNs{0};
    std::atomic<int64_t> m_switchCount{0}; // switches signalled since Start
    std::atomic<int64_t> m_readyCount{0};  // the switch the host last acknowledged
    // The host calls OutputReady once it has filled a half: known from its first call, the
    // call a host makes to learn whether the driver takes it (before its buffers are made),
    // and kept until its buffers are disposed, so that the first switch of every start
    // waits for the host instead of reading a half the host may still be filling.
    std::atomic<bool> m_hostAcknowledges{false};
    std::atomic<int64_t> m_switches{0};
    std::atomic<int64_t> m_xruns{0};
    std::atomic<int64_t> m_errors{0};
    std::atomic<int64_t> m_lost{0};
};

} // namespace platform::audio
