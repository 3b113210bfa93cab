#pragma once
// The ASIO module's host of one driver at a time: the driver list (the JACK drivers
// of platform/audio, of the user's own servers too, and any backend a test adds), loading through the process's
// driver list (so an open device and the DSD engine's ASIO unit exclude each other),
// rate probes, the buffers and the buffer switch that turns each driver half into
// per-channel float calls of the two trampolines.
//
// Locks: the host lock serialises loading, unloading, format queries, buffer creation
// and the whole channel walk of a buffer switch. The driver is stopped before the host
// lock is taken, because a driver's stop waits for a running switch, which holds it.
// The trampolines take the module's callback lock after the host lock, never the
// other way round. The switch allocates nothing: the work buffers and tables are
// sized when the buffers are created.

#include "model/helpers/CBWRegistry.h"
#include "platform/audio/AudioDriverList.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::audio {
class JackAudioBackend;
}

namespace drivermodules::asio {

// The machine's ASIO settings, "Settings\\Play Record\\Audio Driver\\ASIO" (the driver count,
// the JACK servers the user named).
[[nodiscard]] CBWRegistry AsioSection();
// The JACK servers the user named in the device settings: the text value
// "JackServerNames" of "Settings\\Play Record\\Audio Driver\\ASIO", the names separated
// by ':' as in $QVLD_JACK_SERVERS.
[[nodiscard]] std::vector<std::string> StoredJackServers();
// Keeps one more name there (a name kept already is not repeated); false for an empty
// name, one with ':', or a failed write.
bool StoreJackServer(const std::string& name);

// Forwards one channel of a block to the host's callback.
using AsioTrampoline = void (*)(int32_t channel, int32_t channelCount, int32_t frames, float* samples);

class CBWAsioHost final : public platform::audio::IAsioHost {
public:
    CBWAsioHost();
    ~CBWAsioHost() override;
    CBWAsioHost(const CBWAsioHost&) = delete;
    CBWAsioHost& operator=(const CBWAsioHost&) = delete;

    // The backends whose drivers are listed (the JACK backend from the start).
    void AddBackend(std::shared_ptr<platform::audio::IAudioBackend> backend);
    void RemoveBackend(const platform::audio::IAudioBackend* backend);

    // Lists the drivers anew, the stored JACK servers read again.
    void RebuildDriverList();
    [[nodiscard]] int DriverCount() const;
    [[nodiscard]] std::string DriverName(int index) const;

    // Unloads any loaded driver, then loads and initialises driver `index`.
    [[nodiscard]] bool LoadDriver(int index, AsioTrampoline output, AsioTrampoline input);
    void UnloadDriver();
    [[nodiscard]] bool IsLoaded() const;
    // The loaded driver's index in the list, -1 when none.
    [[nodiscard]] int LoadedIndex() const;

    // Queries of the loaded driver; false without one or when the driver refuses.
    [[nodiscard]] bool GetChannels(int32_t& inputs, int32_t& outputs);
    [[nodiscard]] bool GetPreferredBufferSize(int32_t& frames);
    [[nodiscard]] bool CanSampleRate(double rate);
    [[nodiscard]] bool SetSampleRate(double rate);
    [[nodiscard]] bool GetSampleRate(double& rate);
    [[nodiscard]] bool GetChannelInfo(bool input, int32_t index, platform::audio::AsioChannelInfo& info);

    // The rates of 11025..192000 driver `index` accepts (at most capacity - 1). With
    // that driver loaded it answers from it; otherwise it loads and unloads it.
    [[nodiscard]] std::vector<int32_t> ProbeSampleRates(int index, int capacity = 20);
    // Opens the driver's control panel; false when it has none.
    bool OpenControlPanel(int index);

    // Creates the buffers of every channel and the channel table; false on failure.
    [[nodiscard]] bool CreateBuffers();
    [[nodiscard]] bool Start();
    // Stops the driver and disposes of the buffers.
    void StopAndDispose();

    // IAsioHost: the driver's thread.
    void BufferSwitch(int32_t half, bool directProcess) override;
    const platform::audio::AsioTimeInfo* BufferSwitchTimeInfo(const platform::audio::AsioTimeInfo* time,
                                                              int32_t half, bool directProcess) override;
    int32_t AsioMessage(int32_t selector, int32_t value, void* message, double* option) override;

    // Called, on the driver's thread, when the driver asks for a reset because its stream
    // ended for good; it must not call back into the host or the driver.
    using StreamLostHandler = void (*)();
    void SetStreamLostHandler(StreamLostHandler handler) noexcept { m_streamLost = handler; }
    void SampleRateDidChange(double) override {}

private:
    void UnloadLocked();

    mutable std::mutex m_lock; // the host lock
    std::vector<std::shared_ptr<platform::audio::IAudioBackend>> m_backends;
    std::shared_ptr<platform::audio::JackAudioBackend> m_jack;
    std::vector<std::string> m_drivers;
    std::unique_ptr<platform::audio::AudioDriverLease> m_lease;
    int m_loadedIndex = -1;
    platform::audio::AsioDriverInfo m_info;
    bool m_postOutput = false;
    bool m_buffersCreated = false;
    std::vector<platform::audio::AsioBufferInfo> m_buffers;
    std::vector<platform::audio::AsioChannelInfo> m_channels;
    int32_t m_inputs = 0, m_outputs = 0, m_frames = 0;
    std::vector<float> m_outWork, m_inWork;
    AsioTrampoline m_outputTrampoline = nullptr;
    AsioTrampoline m_inputTrampoline = nullptr;
    std::atomic<StreamLostHandler> m_streamLost{nullptr};
};

} // namespace drivermodules::asio
