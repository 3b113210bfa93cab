#pragma once
// CProcessUnit: base of every processing element of the DSD engine.
//
// Packet convention shared by every unit, the chain and its callers:
// - Process(position, in, out): position is the absolute engine position, in packet
//   samples, of the packet's first sample; in and out point to 8 plane pointers each.
// - PCM mode: a plane holds one float per packet sample (full scale +-1.0).
// - DSD mode: a plane holds 8 bytes per packet sample (64 one-bit samples of one
//   channel, bytes in time order, earliest bit in the least significant bit); the float
//   storage is only memory and is read as bytes. A DSD plane needs twice the floats.
// - The packet-sample rate is 44100 in DSD mode. Idle DSD byte 0x69, idle PCM 0.0.
// Units are not safe for concurrent calls; the chain's process lock serialises them.

#include <cstdint>

inline constexpr int kPlaneCount = 8;
inline constexpr int kDsdBytesPerPacketSample = 8;
inline constexpr unsigned char kDsdIdleByte = 0x69;
inline constexpr int32_t kDefaultPacketSize = 256;

// Floats of storage one plane needs for `packetSize` packet samples.
[[nodiscard]] constexpr int64_t PlaneFloats(int32_t packetSize, bool dsd) noexcept
{
    return packetSize <= 0 ? 0 : static_cast<int64_t>(packetSize) * (dsd ? 2 : 1);
}

class CProcessUnit {
public:
    CProcessUnit() = default;
    virtual ~CProcessUnit() = default;

    // Calls SetFs, SetPacketSize and SetDSDMode (in that order, virtually), then marks
    // the unit initialised. Always true.
    virtual bool Initialize(int32_t packetSize, float fs, bool dsd);
    virtual bool Process(int64_t position, float** in, float** out) = 0;
    virtual bool Uninitialize();
    virtual bool SetPacketSize(int32_t packetSize);
    virtual bool SetFs(float fs);
    virtual float GetFs() const;
    virtual bool SetDSDMode(bool dsd);

    [[nodiscard]] int32_t GetPacketSize() const noexcept { return m_lPacketSize; }
    bool SetInCh(int32_t ch) noexcept { m_lInCh = ch; return true; }
    bool SetOutCh(int32_t ch) noexcept { m_lOutCh = ch; return true; }
    [[nodiscard]] int32_t GetInCh() const noexcept { return m_lInCh; }
    [[nodiscard]] int32_t GetOutCh() const noexcept { return m_lOutCh; }
    [[nodiscard]] bool IsDSDMode() const noexcept { return m_bDSDMode; }
    [[nodiscard]] bool IsInitialized() const noexcept { return m_bInitialized; }
    bool SetInitialized(bool initialized) noexcept { m_bInitialized = initialized; return true; }

protected:
    CProcessUnit(const CProcessUnit&) = default;
    CProcessUnit& operator=(const CProcessUnit&) = default;

    // Packet size clamped to what a buffer can be sized from (never negative).
    [[nodiscard]] int32_t PacketSamples() const noexcept { return m_lPacketSize < 0 ? 0 : m_lPacketSize; }

private:
    int32_t m_lPacketSize = kDefaultPacketSize;
    float m_fFs = 0.0f;
    bool m_bInitialized = false;
    bool m_bDSDMode = false;
    int32_t m_lInCh = 0;
    int32_t m_lOutCh = 0;
};
