#pragma once
// CPCMToDSD: the chain's PCM-to-DSD64 unit. Pulls two channels of PCM at one of six
// rates from its owner's callback, feeds one delta-sigma modulator per channel and
// copies their 32-bit words (earliest bit in bit 0, stored little-endian) into the
// output planes, 2 words per packet sample. Without input it emits the idle pattern.
//
// Each pull is modulated a block at a time: every channel's interpolation stages fill a
// block of 352.8 kHz samples, then the delta-sigma loops of the two channels run side by
// side in the lanes of one vector (their steps are serial, so one loop alone leaves most
// of the machine idle).
//
// With channel workers on (SetChannelWorkers), the second channel's stages run on a
// thread of its own while the caller's thread runs the first's. The modulators share no
// state and take the same input, so the words are those of a single thread. Off by
// default: a device route, whose packets run on the driver's thread, keeps one thread.

#include "dsd-engine/chain/CProcessUnit.h"
#include "dsd-engine/convert/CPCMToDSDModulator.h"

#include <array>
#include <cstdint>
#include <memory>

class CPCMToDSD : public CProcessUnit {
public:
    // Fills up to `countSamples` floats (full scale +-1.0) into each of the two buffers
    // (left first) and returns the samples written per channel; 0 means no input now.
    // A result outside 0..countSamples is clamped to that range.
    using PullCallback = long (*)(float** planes, void* context, long countSamples);

    CPCMToDSD();
    ~CPCMToDSD() override;

    bool Initialize(int32_t packetSize, float fs, bool dsd) override;
    bool Process(int64_t position, float** in, float** out) override;
    bool Uninitialize() override;

    // fs one of the six rates; false, with nothing changed, otherwise.
    bool SetPCMFs(float fs);
    // n > 0 samples per callback; false (nothing changed) otherwise.
    bool SetPCMPacketSize(long n);
    bool SetCallback(PullCallback callback, void* context);
    bool ResetBuffer();
    // Starts (on) or ends (off) the second channel's worker; false when it cannot start
    // (the unit then modulates on one thread).
    bool SetChannelWorkers(bool on);
    [[nodiscard]] bool HasChannelWorkers() const noexcept { return m_side != nullptr; }

    [[nodiscard]] float GetPCMFs() const noexcept { return m_fPCMFs; }
    [[nodiscard]] long GetPCMPacketSize() const noexcept { return m_lPCMPacketSize; }
    [[nodiscard]] bool HasModulators() const noexcept { return m_pModulator[0] != nullptr; }
    // Words waiting in a channel's modulator ring.
    [[nodiscard]] long GetPendingWords(int channel) const noexcept;

    bool ProcessPCM(int64_t position, float** in, float** out);
    bool ProcessDSD(float** out);

private:
    class CSideChannel;
    static constexpr int kChannels = 2;
    [[nodiscard]] static bool IsSupportedRate(float fs) noexcept;
    [[nodiscard]] static std::unique_ptr<CPCMToDSDModulator> MakeModulator(float fs);
    bool CreateConvModule();
    bool DeleteConvModule();
    bool InitConvModule();
    bool InitSrcU();
    [[nodiscard]] int Channels() const noexcept;
    // Calls the callback and feeds what it returns; false when it gave nothing.
    bool Refill(int channels);

    PullCallback m_pCallback = nullptr;
    void* m_pCallbackVal = nullptr;
    float m_fPCMFs = 44100.0f;
    long m_lPCMPacketSize = 1024;
    std::array<std::unique_ptr<CPCMToDSDModulator>, kChannels> m_pModulator;
    // Makes the blocks of Refill for pulls of m_lPCMPacketSize; false when out of memory.
    bool MakeBlocks();

    std::array<std::unique_ptr<float[]>, kChannels> m_inputStorage;
    // Per channel: the pull at half scale, and its interpolated samples.
    std::array<std::unique_ptr<double[]>, kChannels> m_scaled, m_interpolated;
    float* m_pInput[kChannels] = {nullptr, nullptr};
    std::unique_ptr<CSideChannel> m_side;
};
