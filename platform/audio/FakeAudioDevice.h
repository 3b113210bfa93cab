#pragma once
// FakeAudioDevice: a deterministic audio device for tests, served to hosts through
// FakeAudioBackend under its name in the process's driver list. It reports the
// channel counts, sample types, buffer size and rates it is configured with, keeps
// the halves a host fills (Played) and feeds the bytes a test gives it into the input
// halves (SetInput). Buffer switches come from the test (Manual), from the host's
// own calls (Lockstep: one at Start and one per OutputReady) or from a thread at the
// device's real pace (Timed; optionally never more than a switch ahead of the host).
// A test can inject skipped switches and messages.
//
// Design: all state sits under one mutex; host callbacks run with it released, so a
// host may call back into the driver from inside a callback.

#include "platform/audio/AudioDriverList.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::audio {

enum class FakeSwitchMode { Manual, Lockstep, Timed };

struct FakeDeviceConfig {
    int32_t inputs = 2;
    int32_t outputs = 2;
    int32_t pcmType = kInt32LSB;
    int32_t dsdType = kDSDInt8LSB1;
    bool dsdCapable = true;
    int32_t preferredBuffer = 512;
    std::vector<double> rates = {44100, 48000, 88200, 96000, 176400, 192000, 2822400};
    double initialRate = 44100;
    bool rateSticks = true;       // false: SetSampleRate says yes and changes nothing
    bool supportsOutputReady = true;
    bool timeInfo = true;         // switches with time information
    bool failInit = false;
    bool keepPlayed = true;       // false: Played answers nothing (long unpaced runs)
    FakeSwitchMode mode = FakeSwitchMode::Lockstep;
    // Timed: a switch waits (at most a second) until the host has called OutputReady since
    // the switch before, as a device whose host is never late would: a host held up by a
    // loaded machine then slows the device instead of losing the halves it reads.
    bool waitsForHost = false;
};

class FakeAudioDevice final {
public:
    FakeAudioDevice(std::string name, FakeDeviceConfig config);
    ~FakeAudioDevice();
    FakeAudioDevice(const FakeAudioDevice&) = delete;
    FakeAudioDevice& operator=(const FakeAudioDevice&) = delete;

    [[nodiscard]] const std::string& Name() const noexcept { return m_name; }
    [[nodiscard]] const FakeDeviceConfig& Config() const noexcept { return m_config; }

    // Emits `count` buffer switches now (Manual mode; any thread). False when the
    // device is not running.
    bool Switch(int count = 1);
    // The next `count` automatic switches each come as two (the host misses one).
    void InjectSkips(int count);
    // Sends a host message (reset request, resync request, ...) and returns its answer.
    int32_t SendMessage(int32_t selector, int32_t value = 0);
    // Bytes that input channel `channel` delivers, in its buffer format, from the next
    // switch on; after them the channel delivers silence (0x69 in DSD, zeros in PCM).
    void SetInput(int channel, std::vector<unsigned char> bytes);
    // Every output half of `channel` handed over since the buffers were created.
    [[nodiscard]] std::vector<unsigned char> Played(int channel) const;

    struct Counters {
        int inits = 0, exits = 0, starts = 0, stops = 0, switches = 0, outputReadies = 0;
    };
    [[nodiscard]] Counters GetCounters() const;
    [[nodiscard]] bool IsDsdFormat() const;
    [[nodiscard]] double CurrentRate() const;
    [[nodiscard]] bool IsRunning() const;
    [[nodiscard]] AsioInputMonitor LastInputMonitor() const;

private:
    friend class FakeAudioDriver;

    // Driver side, called by FakeAudioDriver.
    AsioError Init(AsioDriverInfo& info);
    void Exit();
    AsioError Start();
    void Stop();
    AsioError CanSampleRate(double rate) const;
    AsioError SetSampleRate(double rate);
    AsioError GetChannelInfo(AsioChannelInfo& info) const;
    AsioError CreateBuffers(AsioBufferInfo* infos, int32_t count, int32_t bufferSize, IAsioHost* host);
    void DisposeBuffers();
    void GetPosition(int64_t& position) const;
    AsioError OutputReady();
    AsioError Future(int32_t selector, void* params);

    int32_t CurrentType() const; // under m_mutex
    void EmitSwitches(int count);
    void TimedLoop();

    struct Channel {
        bool isInput = false;
        int32_t number = 0;
        std::vector<unsigned char> halves[2];
        std::vector<unsigned char> played;
    };

    const std::string m_name;
    const FakeDeviceConfig m_config;
    mutable std::mutex m_mutex;
    bool m_inited = false;
    bool m_running = false;
    bool m_dsd = false;
    double m_rate;
    int32_t m_bufferSize = 0;
    IAsioHost* m_host = nullptr;
    std::vector<Channel> m_channels;
    std::vector<std::vector<unsigned char>> m_inputQueue; // per input channel: bytes to deliver
    std::vector<size_t> m_inputRead;                      // bytes of each queue delivered
    int32_t m_lastIndex = -1;
    int64_t m_position = 0;
    int m_skips = 0;
    Counters m_counters;
    AsioInputMonitor m_monitor;
    std::thread m_timer;
    std::condition_variable m_timerWake;
    bool m_timerStop = false;
    bool m_hostReady = true; // OutputReady came since the last switch
};

// Serves FakeAudioDevice objects as drivers by their names.
class FakeAudioBackend final : public IAudioBackend {
public:
    void Add(std::shared_ptr<FakeAudioDevice> device);
    std::vector<std::string> DriverNames() override;
    std::unique_ptr<IAudioDriver> CreateDriver(std::string_view name) override;

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<FakeAudioDevice>> m_devices;
};

} // namespace platform::audio
