// The system facts of the DirectSound defaults on ALSA: the description of the
// "default" PCM of each direction, the mixer device names of the control devices
// (each sound card and the sound server's "default" control), and the settings.

#include "driver-modules/common/DriverRecord.h"
#include "driver-modules/directsound/DsDefaults.h"
#include "model/helpers/CBWRegistry.h"
#include "model/helpers/SettingNames.h"
#include "platform/audio/AlsaDeviceHints.h"
#include "platform/text/NoCase.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <cstring>

namespace drivermodules::ds {

namespace {

constexpr const char* kVendor = "Quenvar Corporation";
constexpr const char* kProduct = "Marovane Loomdeck";

// Both start as false, which is also the answer for a mixer that cannot be opened or loaded.
struct MixerFacts {
    bool playback = false;
    bool capture = false;
};

// A case-sensitive search for part of the name: "Front Mic" counts as a source, "Master" does not.
bool IsCaptureSource(const char* name)
{
    static constexpr const char* kSources[] = {"Mic", "Line", "Digital", "IEC958", "Capture", "S/PDIF"};
    for (const char* s : kSources)
        if (std::strstr(name, s) != nullptr)
            return true;
    return false;
}

// What the control device's simple mixer offers, or nothing when it cannot be opened.
MixerFacts ReadMixer(const char* ctl)
{
    MixerFacts facts;
    snd_mixer_t* mixer = nullptr;
    if (snd_mixer_open(&mixer, 0) < 0)
        return facts;
    // The order is fixed by ALSA: attach the control, register the simple element class, then
    // load, after which there are elements to walk. A failure at one step skips the rest, and the
    // mixer is still closed below.
    if (snd_mixer_attach(mixer, ctl) >= 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) >= 0 &&
        snd_mixer_load(mixer) >= 0) {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e != nullptr; e = snd_mixer_elem_next(e)) {
            if (snd_mixer_selem_has_playback_volume(e) || snd_mixer_selem_has_playback_switch(e))
                facts.playback = true;
            const char* name = snd_mixer_selem_get_name(e);
            // A capture control alone is not enough: its name must also be that of a known source.
            // Playback has no such condition.
            if ((snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_has_capture_switch(e)) && name != nullptr &&
                IsCaptureSource(name))
                facts.capture = true;
        }
    }
    snd_mixer_close(mixer);
    return facts;
}

// The description of the first PCM hint of a direction whose name is `pcm` or names
// card `card` ("CARD=<id>").
std::string PcmDescription(const std::vector<platform::audio::AlsaDeviceHint>& hints, std::string_view pcm,
                           std::string_view card, bool render)
{
    for (const auto& h : hints) {
        if (render ? !h.Plays() : !h.Records())
            continue;
        // A non-empty pcm asks for an exact name and the card is then ignored. Otherwise the card
        // id is searched for within the name, so "PCH" finds "front:CARD=PCH,DEV=0". The first
        // match in list order wins, and no match gives an empty string.
        const bool match = !pcm.empty() ? h.name == pcm
                                        : h.name.find("CARD=" + std::string(card)) != std::string::npos;
        if (match)
            return h.description;
    }
    return {};
}

// Keeps no state: each query reads the registry or ALSA again, so it reflects devices and settings
// as they are at that moment.
class AlsaSystem final : public IDsSystem {
public:
    std::string GetFilterDriverName() override
    {
        CBWRegistry key;
        key.SetKey(kVendor, "Marovane Loomdeck Audio Filter", "App");
        std::string text;
        // The text counts only if the read succeeded.
        return key.ReadStringHKLM("FilterDriverName", text) ? text : std::string();
    }

    std::optional<std::string> SystemDefaultName(bool render) override
    {
        const auto hints = platform::audio::ListAlsaDeviceHints("pcm");
        // A "default" hint without a description is treated like a missing one and leads to the
        // search below.
        std::string d = PcmDescription(hints, "default", {}, render);
        if (!d.empty())
            return d;
        // No "default" hint: the first device of that direction that is not the filter driver.
        const std::string filter = GetFilterDriverName();
        for (const auto& h : hints)
            if ((render ? h.Plays() : h.Records()) && h.description != filter && !h.description.empty())
                return h.description;
        return std::nullopt;
    }

    void GetMixerDeviceNames(std::vector<std::string>& inputs, std::vector<std::string>& outputs) override
    {
        inputs.clear();
        outputs.clear();
        const auto hints = platform::audio::ListAlsaDeviceHints("pcm");
        // Adds a control's device under the name of its PCM, not of its mixer. A direction is
        // listed only if the mixer offers it and a PCM hint describes it.
        const auto add = [&](const MixerFacts& facts, std::string_view pcm, std::string_view card) {
            if (facts.capture) {
                const std::string d = PcmDescription(hints, pcm, card, false);
                if (!d.empty())
                    inputs.push_back(CutUtf8(d, kDsMixerNameChars));
            }
            if (facts.playback) {
                const std::string d = PcmDescription(hints, pcm, card, true);
                // One fixed output name is left out, in whatever letter case it appears.
                if (!d.empty() && !platform::EqualsNoCase(d, "EDIROL UA-5 Out"))
                    outputs.push_back(CutUtf8(d, kDsMixerNameChars));
            }
        };
        // Starting from -1 makes snd_card_next deliver the first card; after the last one it sets
        // the number back to -1, which ends the loop.
        int card = -1;
        while (snd_card_next(&card) >= 0 && card >= 0) {
            char* id = nullptr;
            if (snd_card_get_name(card, &id) < 0)
                continue;
            // The name is fetched only to see that the card answers. ALSA allocates the string and
            // leaves it to the caller to free.
            free(id);
            snd_ctl_t* ctl = nullptr;
            const std::string hw = "hw:" + std::to_string(card);
            std::string cardId;
            if (snd_ctl_open(&ctl, hw.c_str(), 0) >= 0) {
                snd_ctl_card_info_t* info = nullptr;
                snd_ctl_card_info_alloca(&info);
                // The hints name cards by id rather than by number, so the id is read here and
                // copied into a string before the control is closed.
                if (snd_ctl_card_info(ctl, info) >= 0)
                    cardId = snd_ctl_card_info_get_id(info);
                snd_ctl_close(ctl);
            }
            // Without an id the card is skipped, because an empty one would match the first hint
            // that contains "CARD=".
            if (!cardId.empty())
                add(ReadMixer(hw.c_str()), {}, cardId);
        }
        // The sound server's device may repeat a name already listed. The settings page only asks
        // whether a name is present, so a duplicate does no harm there.
        add(ReadMixer("default"), "default", {});
    }

    bool HasChosenDevice(bool render) override
    {
        CBWRegistry key;
        key.SetKey(kVendor, kProduct, "Settings\\Play Record\\Audio Driver\\DS\\DirectSound");
        std::string text;
        // The result tells whether a name could be read for this user; the name itself is not
        // used.
        return key.ReadStringHKCU(render ? kOutputDriverName : kInputDriverName, text);
    }
};

} // namespace

// Created on the first call, which comes from the module's constructor or earlier. It is therefore
// destroyed after the module, which keeps a pointer to it.
IDsSystem& AlsaDsSystem()
{
    static AlsaSystem system;
    return system;
}

} // namespace drivermodules::ds
