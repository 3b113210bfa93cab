#pragma once
// CDSDToPCM: the chain's last unit. Turns two channels of DSD64 into PCM at one of six
// rates and pushes it to its owner in packets of the owner's size: float samples at every
// rate (one decimator per channel), or 16/24-bit integers at 44100 Hz through the direct
// integer converter. Writes nothing into its output planes in DSD mode.

#include "dsd-engine/chain/CProcessUnit.h"
#include "dsd-engine/convert/CDSDDecimator.h"
#include "dsd-engine/convert/CDSDTo44TQRDirect.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class CDSDToPCM : public CProcessUnit {
public:
    // What the callback's count measures: samples per channel for float output, bytes
    // per channel (packed little-endian, 2 or 3 per sample) for integer output.
    enum class ECountUnit { eSamples, eBytes };
    // planes: the two packets (left first), valid only during the call.
    using PushCallback = void (*)(void** planes, void* context, long countSamplesOrBytes);

    CDSDToPCM();

    bool Initialize(int32_t packetSize, float fs, bool dsd) override;
    bool Process(int64_t position, float** in, float** out) override;
    bool Uninitialize() override;

    // fs one of the six rates; bits 0 (float), or 16/24 at 44100 only. False, with
    // nothing changed, on anything else or when memory for the conversion is missing.
    bool SetPCMFs(float fs, long bits);
    // n > 0 (samples for float output, bytes for integer output); false otherwise.
    bool SetPCMPacketSize(long n);
    bool SetCallback(PushCallback callback, void* context);
    bool ResetBuffer();
    bool FlushBuffer();
    // Read on any thread (the engine's worker reports it while the decimation runs behind).
    [[nodiscard]] int64_t GetConvCounter() const noexcept { return m_l64ConvCounter.load(std::memory_order_relaxed); }

    [[nodiscard]] float GetPCMFs() const noexcept { return m_fPCMFs; }
    [[nodiscard]] long GetPCMBits() const noexcept { return m_lBits; }
    [[nodiscard]] long GetPCMPacketSize() const noexcept { return m_lPCMPacketSize; }
    [[nodiscard]] ECountUnit GetCallbackCountUnit() const noexcept
    {
        return m_lBits ? ECountUnit::eBytes : ECountUnit::eSamples;
    }
    [[nodiscard]] bool HasDirectConverter() const noexcept { return m_p44Direct != nullptr; }
    [[nodiscard]] bool HasDecimators() const noexcept { return m_pDecimator[0] != nullptr; }
    // Samples waiting in channel 0's decimator ring (float output).
    [[nodiscard]] long GetPendingSamples() const noexcept;

    bool ProcessPCM(int64_t position, float** in, float** out);
    bool ProcessDSDFloat(float** in);
    bool ProcessDSDInteger(float** in);

private:
    static constexpr int kChannels = 2;
    [[nodiscard]] static bool IsSupportedRate(float fs) noexcept;
    [[nodiscard]] static std::unique_ptr<CDSDDecimator> MakeDecimator(float fs);
    bool CreateConvModule();
    bool DeleteConvModule();
    bool InitConvModule();
    bool InitSrcU();
    // Packet buffers for n units of the given width; false when memory is missing.
    [[nodiscard]] bool AllocatePackets(long n, long bits, std::array<std::unique_ptr<float[]>, 2>& out) const;
    void Deliver(long count);
    void Deliver(void** planes, long count);
    [[nodiscard]] int Channels() const noexcept;

    PushCallback m_pCallback = nullptr;
    void* m_pCallbackVal = nullptr;
    float m_fPCMFs = 44100.0f;
    long m_lPCMPacketSize = 1024;
    std::array<std::unique_ptr<CDSDDecimator>, kChannels> m_pDecimator;
    std::unique_ptr<CDSDTo44TQRDirect> m_p44Direct;
    std::array<std::unique_ptr<float[]>, kChannels> m_packetStorage;
    void* m_pPacket[kChannels] = {nullptr, nullptr};
    std::atomic<int64_t> m_l64ConvCounter{0};
    long m_lBits = 0;
};
