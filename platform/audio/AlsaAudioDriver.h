#pragma once
// AlsaAudioDriver: an audio driver over one ALSA PCM device (playback, and capture
// when the device has it). PCM streams in the first sample format of a preference
// list that the device takes; DSD streams natively in one of ALSA's DSD formats,
// whose frames carry 8, 16 or 32 one-bit samples per channel, so the ALSA rate is the
// one-bit rate divided by that. Its own thread reads a capture period into the input
// half, signals the buffer switch and writes the half the host filled at the previous
// switch. Once the host has called OutputReady, a half it has not acknowledged in time
// plays as silence instead of being read while the host still writes it.
//
// The audio thread allocates nothing and takes no lock; the halves and the interleave
// buffers are made by CreateBuffers. Devices are opened non-blocking and waited on
// with a bounded poll, so Stop always gets the thread back promptly. A device that
// never makes the thread wait is paced by the monotonic clock instead.

#include "platform/audio/AlsaSampleLayout.h"
#include "platform/audio/IAudioDriver.h"
#include "platform/sync/Thread.h"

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
    void StopThread() noexcept;
    void Run() noexcept;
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

    platform::Thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_deviceWaited = false; // audio thread only
    std::atomic<int64_t> m_position{0};
    std::atomic<uint64_t> m_timeNs{0};
    std::atomic<int64_t> m_switchCount{0}; // switches signalled since Start
    std::atomic<int64_t> m_readyCount{0};  // the switch the host last acknowledged
    std::atomic<bool> m_hostAcknowledges{false};
    std::atomic<int64_t> m_switches{0};
    std::atomic<int64_t> m_xruns{0};
    std::atomic<int64_t> m_errors{0};
};

} // namespace platform::audio
