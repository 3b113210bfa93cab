/*
 * Walks ALSA's null-terminated hint array for one interface and copies each named entry into a
 * self-contained record, so nothing returned points into ALSA's memory.
 */
#include "platform/audio/AlsaDeviceHints.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

namespace platform::audio {

namespace {

// Takes the hint's value (ALSA allocates it); "" when absent.
std::string Take(void* hint, const char* id)
{
    char* value = snd_device_name_get_hint(hint, id);
    std::string out = value != nullptr ? value : "";
    // The text is already copied into `out`; freeing null is harmless, so an absent hint needs no
    // branch.
    std::free(value);
    return out;
}

std::string OneLine(const std::string& text)
{
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Empty lines add no separator: "Card\n\nMic\n" gives "Card, Mic".
        if (end > start) {
            if (!out.empty())
                out += ", ";
            out.append(text, start, end - start);
        }
        start = end + 1;
    }
    return out;
}

} // namespace

std::vector<AlsaDeviceHint> ListAlsaDeviceHints(std::string_view iface)
{
    std::vector<AlsaDeviceHint> out;
    void** hints = nullptr;
    // Card -1 asks for the hints of all cards; on failure there is no list to free.
    if (snd_device_name_hint(-1, std::string(iface).c_str(), &hints) < 0 || hints == nullptr)
        return out;
    for (void** h = hints; *h != nullptr; ++h) {
        AlsaDeviceHint hint;
        hint.name = Take(*h, "NAME");
        if (hint.name.empty())
            continue;
        hint.description = OneLine(Take(*h, "DESC"));
        const std::string io = Take(*h, "IOID");
        // ALSA leaves IOID out for a device that serves both directions, so the empty string falls
        // through to Both.
        hint.direction = io == "Output" ? AlsaDirection::Output
                         : io == "Input" ? AlsaDirection::Input
                                         : AlsaDirection::Both;
        out.push_back(std::move(hint));
    }
    snd_device_name_free_hint(hints);
    return out;
}

} // namespace platform::audio
