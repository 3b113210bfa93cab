/*
 * Offers ALSA playback PCMs as named drivers and makes a driver from such a name. Both paths start
 * from the same device list, and a driver name is the fixed prefix plus the PCM name, so cutting
 * the prefix off gives back what ALSA opens. Separately, it walks ALSA's configuration from a PCM
 * through its slaves to tell whether the sound ends in JACK.
 */
#include "platform/audio/AlsaAudioBackend.h"

#include "platform/audio/AlsaAudioDriver.h"
#include "platform/audio/AlsaDeviceHints.h"

#include <alsa/asoundlib.h>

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

constexpr int kMaxSlaveDepth = 8; // plug over route over dmix ... never nests deeper

bool ReachesJack(snd_config_t* top, snd_config_t* pcm, int depth);

bool DefinitionReachesJack(snd_config_t* top, const char* name, int depth)
{
    snd_config_t* definition = nullptr;
    // Expands the name's arguments ("plughw:0", "default") as opening it would.
    if (depth > kMaxSlaveDepth || snd_config_search_definition(top, "pcm", name, &definition) < 0)
        return false;
    // The search made an expanded copy that is ours to delete. Strings read out of it live only as
    // long as it does, so the whole walk runs before the delete.
    const bool jack = ReachesJack(top, definition, depth);
    snd_config_delete(definition);
    return jack;
}

// Follows slave.pcm, which is either an inline definition or the name of another PCM. Both ways
// add one to depth, so slaves that form a loop end in false.
bool ReachesJack(snd_config_t* top, snd_config_t* pcm, int depth)
{
    if (depth > kMaxSlaveDepth)
        return false;
    snd_config_t* node = nullptr;
    const char* type = nullptr;
    if (snd_config_search(pcm, "type", &node) >= 0 && snd_config_get_string(node, &type) >= 0 && type != nullptr &&
        std::string_view(type) == "jack")
        return true;
    snd_config_t* slave = nullptr;
    if (snd_config_search(pcm, "slave.pcm", &slave) < 0)
        return false;
    if (snd_config_get_type(slave) == SND_CONFIG_TYPE_COMPOUND)
        return ReachesJack(top, slave, depth + 1);
    const char* name = nullptr;
    return snd_config_get_string(slave, &name) >= 0 && name != nullptr && DefinitionReachesJack(top, name, depth + 1);
}

} // namespace

bool AlsaPcmReachesJack(const std::string& pcm)
{
    snd_config_t* top = nullptr;
    // The reference keeps this tree alive during the walk even if the global configuration is
    // reloaded meanwhile.
    if (snd_config_update_ref(&top) < 0)
        return false;
    const bool jack = DefinitionReachesJack(top, pcm.c_str(), 0);
    snd_config_unref(top);
    return jack;
}

bool AlsaAudioBackend::NeverStreamsDsd(std::string_view name) const
{
    return name.starts_with(kPrefix) && AlsaPcmReachesJack(std::string(name.substr(kPrefix.size())));
}

std::vector<std::string> AlsaAudioBackend::Devices() const
{
    // A list given at construction counts even when it is empty; otherwise the hints are read anew
    // on each call.
    return m_devices ? *m_devices : PlaybackHints();
}

std::vector<std::string> AlsaAudioBackend::DriverNames()
{
    std::vector<std::string> names;
    for (const auto& device : Devices()) {
        std::string name = std::string(kPrefix) + device;
        // The limit includes the five-character prefix, which leaves 58 for the PCM name.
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
