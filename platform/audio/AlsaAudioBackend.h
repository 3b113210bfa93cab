#pragma once
// AlsaAudioBackend: serves ALSA PCM devices as drivers named "ALSA <pcm name>". The
// devices are ALSA's playback-capable PCM hints (but the null device), or a fixed list
// given at construction.

#include "platform/audio/AudioDriverList.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

class AlsaAudioBackend final : public IAudioBackend {
public:
    AlsaAudioBackend() = default;
    explicit AlsaAudioBackend(std::vector<std::string> devices) : m_devices(std::move(devices)) {}

    std::vector<std::string> DriverNames() override;
    std::unique_ptr<IAudioDriver> CreateDriver(std::string_view name) override;
    // A device whose configuration leads into JACK carries float PCM only.
    [[nodiscard]] bool NeverStreamsDsd(std::string_view name) const override;

    static constexpr std::string_view kPrefix = "ALSA ";

private:
    [[nodiscard]] std::vector<std::string> Devices() const;

    std::optional<std::vector<std::string>> m_devices;
};

// Whether the ALSA PCM of that name, or a slave it plays through, is a JACK plug-in PCM,
// read from ALSA's configuration without opening anything.
[[nodiscard]] bool AlsaPcmReachesJack(const std::string& pcm);

} // namespace platform::audio
