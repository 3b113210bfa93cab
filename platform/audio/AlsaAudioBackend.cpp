#include "platform/audio/AlsaAudioBackend.h"

#include "platform/audio/AlsaAudioDriver.h"
#include "platform/audio/AlsaDeviceHints.h"

#include <algorithm>

namespace platform::audio {
namespace {

constexpr size_t kMaxNameLength = 63; // hosts keep driver names in 64-byte fields

std::vector<std::string> PlaybackHints()
{
    std::vector<std::string> names;
    // The null device discards everything; it is no choice for a user.
    for (const AlsaDeviceHint& hint : ListAlsaDeviceHints("pcm"))
        if (hint.Plays() && hint.name != "null")
            names.push_back(hint.name);
    return names;
}

} // namespace

std::vector<std::string> AlsaAudioBackend::Devices() const
{
    return m_devices ? *m_devices : PlaybackHints();
}

std::vector<std::string> AlsaAudioBackend::DriverNames()
{
    std::vector<std::string> names;
    for (const auto& device : Devices()) {
        std::string name = std::string(kPrefix) + device;
        if (name.size() <= kMaxNameLength && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

std::unique_ptr<IAudioDriver> AlsaAudioBackend::CreateDriver(std::string_view name)
{
    if (!name.starts_with(kPrefix))
        return nullptr;
    const auto devices = Devices();
    const std::string device(name.substr(kPrefix.size()));
    if (std::find(devices.begin(), devices.end(), device) == devices.end())
        return nullptr;
    AlsaDriverOptions options;
    options.device = device;
    return std::make_unique<AlsaAudioDriver>(std::move(options));
}

} // namespace platform::audio
