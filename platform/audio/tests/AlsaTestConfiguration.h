#pragma once
// ALSA reads only the given configuration text for as long as the object lives (the
// machine's own devices stay out of a test's device lists).
#include <alsa/asoundlib.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace platform::audio::testing {

class AlsaTestConfiguration {
public:
    explicit AlsaTestConfiguration(const std::string& text)
    {
        const char* base = std::getenv("QVLD_TEST_TMP");
        std::filesystem::path folder = base && *base ? base : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(folder);
        m_path = folder / ("alsa-config-" + std::to_string(::getpid()) + ".conf");
        std::ofstream(m_path) << text;
        if (const char* old = std::getenv("ALSA_CONFIG_PATH"))
            m_previous = old;
        ::setenv("ALSA_CONFIG_PATH", m_path.c_str(), 1);
        snd_config_update_free_global();
    }
    ~AlsaTestConfiguration()
    {
        if (m_previous)
            ::setenv("ALSA_CONFIG_PATH", m_previous->c_str(), 1);
        else
            ::unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }

private:
    std::filesystem::path m_path;
    std::optional<std::string> m_previous;
};

} // namespace platform::audio::testing
