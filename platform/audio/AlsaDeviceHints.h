#pragma once
// The devices ALSA suggests for an interface ("pcm", "rawmidi", ...): each with its
// name, a one-line description and the directions it serves.

#include <string>
#include <string_view>
#include <vector>

namespace platform::audio {

enum class AlsaDirection { Both, Output, Input };

struct AlsaDeviceHint {
    std::string name;        // as passed to snd_pcm_open
    std::string description; // the lines of ALSA's description joined by ", "
    AlsaDirection direction = AlsaDirection::Both;

    [[nodiscard]] bool Plays() const noexcept { return direction != AlsaDirection::Input; }
    [[nodiscard]] bool Records() const noexcept { return direction != AlsaDirection::Output; }
};

// In ALSA's order; empty when ALSA has no hints for the interface.
[[nodiscard]] std::vector<AlsaDeviceHint> ListAlsaDeviceHints(std::string_view iface = "pcm");

} // namespace platform::audio
