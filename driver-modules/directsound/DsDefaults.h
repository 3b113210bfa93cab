#pragma once
// Which devices and format a DirectSound record names when no user is asked: the
// defaults of GetDefaultSheet (MakeDefaultSettings) and the validation of
// CreateProperty without a page (ValidateSettings). Both work on the module record
// against the device lists of the last CreateDevice; the system facts they read (the
// default devices, the mixer device names, earlier choices) come through IDsSystem.

#include "driver-modules/directsound/DsDeviceLists.h"
#include "driver-modules/driver_module.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drivermodules::ds {

inline constexpr int32_t kDsBufferCounts[] = {8, 6, 4, 2};
inline constexpr int32_t kDsFrameSizes[] = {10240, 9728, 9216, 8704, 8192, 7680, 7168, 6656, 6144, 5632,
                                            5120,  4608, 4096, 3584, 3072, 2560, 2048, 1536, 1024, 512};
inline constexpr int32_t kDsMiddleBufferCount = 4;
inline constexpr int32_t kDsMiddleFrames = 5120;
// Mixer device names are at most this many characters long.
inline constexpr size_t kDsMixerNameChars = 31;

// Record offsets of the requested settings.
inline constexpr size_t kDsAreaInChannels = 1024;
inline constexpr size_t kDsAreaOutChannels = 1028;
inline constexpr size_t kDsAreaRate = 1032;
inline constexpr size_t kDsAreaBits = 1036;
inline constexpr size_t kDsAreaFrames = 1040;
inline constexpr size_t kDsAreaBuffers = 1044;

struct DsRequest {
    int32_t inputs = 0, outputs = 0, rate = 0, bits = 0, frames = 0, buffers = 0;
    // Whether a device can be opened with it (rate, width, output channels, block).
    [[nodiscard]] bool Usable() const noexcept;
};
[[nodiscard]] DsRequest ReadRequest(const DriverPropertyRecord& record) noexcept;
// The requested settings of the record's stream fields.
[[nodiscard]] DsRequest RequestFromStream(const DriverPropertyRecord& record) noexcept;
void WriteRequest(DriverPropertyRecord& record, const DsRequest& request) noexcept;
// Copies the stream fields into the requested settings (the rate truncated).
void PrivateFromStream(DriverPropertyRecord& record) noexcept;
// Copies the requested settings into the stream fields.
void StreamFromPrivate(DriverPropertyRecord& record) noexcept;

class IDsSystem {
public:
    virtual ~IDsSystem() = default;
    // "FilterDriverName": a device never taken as a default; empty when absent.
    [[nodiscard]] virtual std::string GetFilterDriverName() = 0;
    // The system's default device of a direction, before the filter check.
    [[nodiscard]] virtual std::optional<std::string> SystemDefaultName(bool render) = 0;
    // Names of the mixer devices that can record and that can play (repeats allowed).
    virtual void GetMixerDeviceNames(std::vector<std::string>& inputs, std::vector<std::string>& outputs) = 0;
    // Whether "InputDriverName" (render false) or "OutputDriverName" was stored before.
    [[nodiscard]] virtual bool HasChosenDevice(bool render) = 0;
};

// The system over ALSA and the settings: the "default" PCM's description, the sound
// cards' and the sound server's control devices, the registry values.
[[nodiscard]] IDsSystem& AlsaDsSystem();

// The default device name of a direction; none when it is the filter driver.
[[nodiscard]] std::optional<std::string> GetDefaultDeviceName(IDsSystem& system, bool render);
[[nodiscard]] inline std::optional<std::string> GetDefaultOutputName(IDsSystem& system)
{
    return GetDefaultDeviceName(system, true);
}
[[nodiscard]] inline std::optional<std::string> GetDefaultInputName(IDsSystem& system)
{
    return GetDefaultDeviceName(system, false);
}

// Always true; the record holds a format both lists offer (the fallback lists paired
// when the devices' lists have no pair).
bool MakeDefaultSettings(DriverPropertyRecord& record, const CBWDsDeviceList& capture, const CBWDsDeviceList& render);
void ValidateSettings(DriverPropertyRecord& record, const CBWDsDeviceList& capture, const CBWDsDeviceList& render,
                      IDsSystem& system);

} // namespace drivermodules::ds
