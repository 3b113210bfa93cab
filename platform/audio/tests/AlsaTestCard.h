#pragma once
// Points ALSA at the test configuration that declares the scripted card "qvldcard"
// (beside the system's own configuration) and puts the card back to its first values.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace platform::audio::testing {

inline constexpr const char* kAlsaTestCard = "qvldcard";

inline void UseAlsaTestCard()
{
    const std::string configs = std::string(snd_config_topdir()) + "/alsa.conf:" QVLD_ALSA_TEST_CONF;
    setenv("ALSA_CONFIG_PATH", configs.c_str(), 1);
    // Loaded already by an earlier test of this process: reset its values.
    if (void* card = dlopen(QVLD_ALSA_TEST_CARD, RTLD_NOW | RTLD_NOLOAD)) {
        if (auto reset = reinterpret_cast<void (*)()>(dlsym(card, "qvld_test_card_reset")))
            reset();
        dlclose(card);
    }
}

} // namespace platform::audio::testing
