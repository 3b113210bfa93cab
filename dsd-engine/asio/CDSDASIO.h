#pragma once
// CDSDASIO: the chain's audio device unit. It plays its input planes through an audio
// driver's outputs and records the driver's inputs into its output planes, as one-bit
// DSD (device at 64 x the packet rate) or as PCM in the driver's sample type, and
// paces the engine by the driver's buffer switches.
//
// Design: per-channel byte rings sit between the engine's packets and the driver's
// buffer halves; each Process hands a full block to the half the driver last
// announced, then waits (at most 3 s) for the next switch. The driver's callback
// thread only stores this unit's atomics and signals its own event, so several units
// never share state; the process's one loaded driver is held through a lease from
// AudioDriverList. At most eight channels each way are exchanged; rings are sized
// from the driver's block. Process allocates nothing and takes no lock.

#include "dsd-engine/asio/AsioSampleCodec.h"
#include "dsd-engine/chain/CProcessUnit.h"
#include "dsd-engine/chain/IOutputMute.h"
#include "dsd-engine/io/CRingBuffer.h"
#include "platform/audio/AudioDriverList.h"
#include "platform/sync/Event.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CDSDASIO : public CProcessUnit, public IOutputMute {
public:
    // Ring capacity in elements for drivers with blocks up to a quarter of it.
    static constexpr long kRingElements = 32768;
    static constexpr uint32_t kSwitchTimeoutMs = 3000;
    static constexpr double kDsdDeviceRate = 2822400.0;

    CDSDASIO();
    ~CDSDASIO() override;
    CDSDASIO(const CDSDASIO&) = delete;
    CDSDASIO& operator=(const CDSDASIO&) = delete;

    bool Initialize(int32_t packetSize, float fs, bool dsd) override;
    bool Process(int64_t position, float** in, float** out) override;
    bool Uninitialize() override;
    // With a driver: the device is set to fs (x 64 in DSD mode) and read back; false,
    // keeping the old rate, when the driver has no clock for it or did not take it.
    bool SetFs(float fs) override;

    virtual bool OpenGUI();
    // Loads, configures and starts the named driver in the unit's current mode.
    virtual bool LoadDriver(std::string_view name);
    virtual bool UnloadDriver();
    // Driver names, at most `maxCount` (all when negative); with dsdOnly only those
    // that accept the DSD format. Returns the number of names.
    virtual long EnumDrivers(std::vector<std::string>& names, int maxCount, bool dsdOnly);
    virtual bool UnenumDrivers();

    // Whether the probe ran; *answer tells whether the driver accepts DSD. The driver
    // is returned to PCM afterwards. No probe while any driver is loaded.
    bool HaveDSDCapEx(bool* answer, std::string_view name);
    bool HaveDSDCap(std::string_view name);
    bool SetDirectMonitor(bool on);

    bool Mute(bool mute) override;
    [[nodiscard]] bool IsMute() const noexcept { return m_bMute.load(std::memory_order_relaxed); }
    void SyncReset() noexcept { m_bSyncLocked = false; }
    [[nodiscard]] bool IsSyncLocked() const noexcept { return m_bSyncLocked; }
    [[nodiscard]] bool IsPacketError() const noexcept { return m_bPacketErrorFlag.load(); }
    // Packet samples the driver's position passed over since the offset was last
    // recorded (buffers the device captured that never reached the engine), and the
    // engine position at which the first of them was found missing (-1: none).
    // Any thread.
    [[nodiscard]] int64_t GetLostSamples() const noexcept { return m_l64LostSamples.load(); }
    // Breaks in the stream since the unit was made: each new jump of the driver's offset
    // and each resync the driver asked for. Never goes back, so that a caller's count
    // taken at a point of its own tells whether the stream broke after it. Any thread.
    [[nodiscard]] uint64_t GetBreakCount() const noexcept { return m_u64Breaks.load(); }
    [[nodiscard]] int64_t GetFirstLossPosition() const noexcept { return m_l64FirstLoss.load(); }
    // Driver position at the last switch, in packet samples.
    [[nodiscard]] int64_t GetASIOSamples() const noexcept { return m_l64SamplePos.load(); }
    [[nodiscard]] long GetPreferredBuffer() const noexcept { return m_lPreferredSize; }
    [[nodiscard]] bool IsLoadDriver() const noexcept { return m_bLoadDriver; }
    [[nodiscard]] int32_t GetSampleType() const noexcept { return m_sampleType; }
    // Channels of the loaded driver (0 without one).
    [[nodiscard]] int32_t GetDriverInputs() const noexcept { return m_bLoadDriver ? m_lDriverInputs : 0; }
    [[nodiscard]] int32_t GetDriverOutputs() const noexcept { return m_bLoadDriver ? m_lDriverOutputs : 0; }

    // Driver callbacks (driver thread): store the switch and signal the unit's event.
    void bufferSwitch(int32_t halfIndex, bool directProcess);
    const platform::audio::AsioTimeInfo* bufferSwitchTimeInfo(const platform::audio::AsioTimeInfo* time,
                                                             int32_t halfIndex, bool directProcess);
    int32_t asioMessage(int32_t selector, int32_t value, void* message, double* option);
    void sampleRateDidChange(double rate);

private:
    class CHost final : public platform::audio::IAsioHost {
    public:
        explicit CHost(CDSDASIO& unit) : m_unit(unit) {}
        void BufferSwitch(int32_t half, bool direct) override { m_unit.bufferSwitch(half, direct); }
        const platform::audio::AsioTimeInfo* BufferSwitchTimeInfo(const platform::audio::AsioTimeInfo* t,
                                                                 int32_t half, bool direct) override
        {
            return m_unit.bufferSwitchTimeInfo(t, half, direct);
        }
        int32_t AsioMessage(int32_t s, int32_t v, void* m, double* o) override { return m_unit.asioMessage(s, v, m, o); }
        void SampleRateDidChange(double rate) override { m_unit.sampleRateDidChange(rate); }

    private:
        CDSDASIO& m_unit;
    };

    bool InitializeAsio(bool dsd);
    bool UninitializeAsio();
    bool RestartAsio();
    void ReSync();
    // The packers: one exchange cycle of a packet in the element layout of the driver's
    // sample type. Each returns true. Types whose layout none of the eight has (float,
    // the 32-bit containers of 16 to 24 bits) go through ProcessByCodec.
    bool ProcessPCM16LSB(int64_t position, float** in, float** out);
    bool ProcessPCM16MSB(int64_t position, float** in, float** out);
    bool ProcessPCM24LSB(int64_t position, float** in, float** out);
    bool ProcessPCM24MSB(int64_t position, float** in, float** out);
    bool ProcessPCM32LSB(int64_t position, float** in, float** out);
    bool ProcessPCM32MSB(int64_t position, float** in, float** out);
    bool ProcessDSD_LSB(int64_t position, float** in, float** out);
    bool ProcessDSD_MSB(int64_t position, float** in, float** out);
    bool ProcessByCodec(int64_t position, float** in, float** out);
    using Packer = bool (CDSDASIO::*)(int64_t, float**, float**);
    [[nodiscard]] static Packer SelectPacker(int32_t sampleType, bool dsd) noexcept;
    template <class Codec>
    void Exchange(int64_t position, float** in, float** out, const Codec& codec);
    void CompleteBlock(int64_t s);
    bool SetDeviceRate(double rate, bool strict);
    int64_t DevicePosition(int64_t raw) const noexcept;

    CHost m_host{*this};
    std::unique_ptr<platform::audio::AudioDriverLease> m_lease;
    platform::audio::IAudioDriver* m_driver = nullptr;
    bool m_bLoadDriver = false;
    bool m_bListOpened = false;
    platform::audio::AsioDriverInfo m_driverInfo;
    int32_t m_lMinSize = 0, m_lMaxSize = 0, m_lPreferredSize = 0, m_lGranularity = 0;
    std::vector<platform::audio::AsioChannelInfo> m_inInfos, m_outInfos;
    std::vector<platform::audio::AsioBufferInfo> m_bufferInfos;
    std::vector<std::unique_ptr<CRingBuffer<unsigned char>>> m_inRings, m_outRings;
    int32_t m_lCurrentHalf = 0;
    int64_t m_syncOffset = 0;
    bool m_bSyncLocked = false;
    std::string m_driverName;
    int32_t m_lDriverInputs = 0, m_lDriverOutputs = 0;
    int32_t m_exchangedInputs = 0, m_exchangedOutputs = 0;
    bool m_loadedDsd = false;
    int32_t m_sampleType = 0;
    SAsioSampleCodec m_codec;
    Packer m_packer = nullptr;
    long m_blockElements = 0; // driver block in ring elements
    long m_blockBytes = 0;    // bytes of one half handed over per block
    long m_halfBytes = 0;     // bytes of a whole driver half
    long m_stepsWithoutOutput = 0;
    std::atomic<bool> m_bMute{false};

    // Written by the driver's callback thread; read after the event's wait.
    std::unique_ptr<platform::Event> m_hEvent;
    std::atomic<double> m_dSampleRate{0.0};
    std::atomic<int64_t> m_l64SamplePos{0};
    std::atomic<int32_t> m_lNextBuffer{0};
    std::atomic<int32_t> m_lInputLatency{0}, m_lOutputLatency{0};
    std::atomic<bool> m_bAsioNeedRestart{false};
    std::atomic<bool> m_bPacketErrorFlag{false};
    bool m_bSupportOutputReady = false;
    // Engine thread: the offset at the last exchange, and what the offsets' jumps add up to.
    int64_t m_lastOffset = 0;
    std::atomic<int64_t> m_l64LostSamples{0};
    std::atomic<int64_t> m_l64FirstLoss{-1};
    std::atomic<uint64_t> m_u64Breaks{0};
};
