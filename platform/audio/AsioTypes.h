#pragma once
// Values and records of the ASIO-shaped host interface: error codes, sample types
// (PCM and one-bit DSD), message selectors, future-call selectors and the records the
// host and a driver exchange. Our own definitions, numbered as the drivers expect.

#include <cstdint>
#include <string>

namespace platform::audio {

using AsioError = int32_t;
inline constexpr AsioError kAseOK = 0;
inline constexpr AsioError kAseSuccess = 0x3F4847A0; // success of a future call
inline constexpr AsioError kAseNotPresent = -1000;
inline constexpr AsioError kAseHWMalfunction = -999;
inline constexpr AsioError kAseInvalidParameter = -998;
inline constexpr AsioError kAseInvalidMode = -997;
inline constexpr AsioError kAseSPNotAdvancing = -996;
inline constexpr AsioError kAseNoClock = -995;
inline constexpr AsioError kAseNoMemory = -994;

// Sample types of a channel's buffers.
enum SampleType : int32_t {
    kInt16MSB = 0,
    kInt24MSB = 1,
    kInt32MSB = 2,
    kFloat32MSB = 3,
    kFloat64MSB = 4,
    kInt32MSB16 = 8,
    kInt32MSB18 = 9,
    kInt32MSB20 = 10,
    kInt32MSB24 = 11,
    kInt16LSB = 16,
    kInt24LSB = 17,
    kInt32LSB = 18,
    kFloat32LSB = 19,
    kFloat64LSB = 20,
    kInt32LSB16 = 24,
    kInt32LSB18 = 25,
    kInt32LSB20 = 26,
    kInt32LSB24 = 27,
    kDSDInt8LSB1 = 32, // one-bit samples, 8 per byte, earliest in the least significant bit
    kDSDInt8MSB1 = 33, // the same with the earliest in the most significant bit
};

[[nodiscard]] constexpr bool IsDsdType(int32_t type) noexcept
{
    return type == kDSDInt8LSB1 || type == kDSDInt8MSB1;
}
[[nodiscard]] constexpr bool IsBigEndianType(int32_t type) noexcept
{
    return type >= 0 && type < 16;
}
// Bytes one sample occupies in a PCM buffer; 0 for DSD and unknown types.
[[nodiscard]] constexpr int ContainerBytes(int32_t type) noexcept
{
    switch (type) {
    case kInt16MSB: case kInt16LSB: return 2;
    case kInt24MSB: case kInt24LSB: return 3;
    case kFloat64MSB: case kFloat64LSB: return 8;
    case kInt32MSB: case kFloat32MSB: case kInt32MSB16: case kInt32MSB18: case kInt32MSB20: case kInt32MSB24:
    case kInt32LSB: case kFloat32LSB: case kInt32LSB16: case kInt32LSB18: case kInt32LSB20: case kInt32LSB24:
        return 4;
    default: return 0;
    }
}
// Significant bits of an integer PCM type (the low bits of its container); 0 for float.
[[nodiscard]] constexpr int SignificantBits(int32_t type) noexcept
{
    switch (type & ~16) {
    case kInt16MSB: case kInt32MSB16: return 16;
    case kInt24MSB: case kInt32MSB24: return 24;
    case kInt32MSB: return 32;
    case kInt32MSB18: return 18;
    case kInt32MSB20: return 20;
    default: return 0;
    }
}
// Bytes of one buffer half of `frames` samples of `type` (DSD: `frames` one-bit samples).
[[nodiscard]] constexpr int64_t HalfBytes(int32_t type, int64_t frames) noexcept
{
    return IsDsdType(type) ? frames / 8 : frames * ContainerBytes(type);
}

// Host message selectors (IAsioHost::AsioMessage).
inline constexpr int32_t kAsioSelectorSupported = 1;
inline constexpr int32_t kAsioEngineVersion = 2;
inline constexpr int32_t kAsioResetRequest = 3;
inline constexpr int32_t kAsioBufferSizeChange = 4;
inline constexpr int32_t kAsioResyncRequest = 5;
inline constexpr int32_t kAsioLatenciesChanged = 6;
inline constexpr int32_t kAsioSupportsTimeInfo = 7;

// Future-call selectors and I/O formats.
inline constexpr int32_t kAsioSetInputMonitor = 3;
inline constexpr int32_t kAsioSetIoFormat = 0x23111961;
inline constexpr int32_t kAsioGetIoFormat = 0x23111983;
// Our drivers' own: a host that starts its stream afresh has the periods that a driver
// still holds for it dropped, so that it goes on from the device's newest (no params).
inline constexpr int32_t kAsioDropQueuedInput = 0x51560001;
inline constexpr int32_t kAsioPCMFormat = 0;
inline constexpr int32_t kAsioDSDFormat = 1;

struct AsioIoFormat {
    int32_t formatType = kAsioPCMFormat;
    char reserved[508] = {};
};
static_assert(sizeof(AsioIoFormat) == 512);

struct AsioInputMonitor {
    int32_t input = -1;  // -1: all inputs
    int32_t output = -1;
    int32_t gain = 0x20000000; // 0 dB
    int32_t state = 0;         // non-zero: on
    int32_t pan = 0x40000000;  // centre
};

struct AsioDriverInfo {
    int32_t asioVersion = 2;
    int32_t driverVersion = 0;
    std::string name;
    std::string errorMessage;
};

struct AsioChannelInfo {
    int32_t channel = 0;
    bool isInput = false;
    bool isActive = false;
    int32_t channelGroup = 0;
    int32_t type = kInt32LSB;
    std::string name;
};

struct AsioBufferInfo {
    bool isInput = false;
    int32_t channelNum = 0;
    void* buffers[2] = {nullptr, nullptr}; // the two halves, filled by CreateBuffers
};

// What a buffer switch with time information carries.
struct AsioTimeInfo {
    double sampleRate = 0.0;
    int64_t samplePosition = 0; // device samples since Start
    uint64_t systemTimeNs = 0;
};

// The host's side: called on the driver's callback thread. The driver passes the
// pointer given to CreateBuffers, so every host keeps its own state.
class IAsioHost {
public:
    virtual ~IAsioHost() = default;
    virtual void BufferSwitch(int32_t halfIndex, bool directProcess) = 0;
    virtual const AsioTimeInfo* BufferSwitchTimeInfo(const AsioTimeInfo* time, int32_t halfIndex,
                                                     bool directProcess) = 0;
    virtual int32_t AsioMessage(int32_t selector, int32_t value, void* message, double* option) = 0;
    virtual void SampleRateDidChange(double rate) = 0;
};

} // namespace platform::audio
