#pragma once
// Shared pieces of the device engine tests: a settings store of the test's own (both
// hives in fresh folders), the driver section of a fake driver and a sink that counts.

#include "devices/testing/FakeDriverControl.h"
#include "devices/testing/FakeDriverFolder.h"
#include "model/helpers/CBWRegistry.h"
#include "playrec/device-engine/CBWAudioStreamSink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Points both settings hives at folders of the test, restored afterwards.
class ScopedSettings {
public:
    ScopedSettings() : m_root(std::string(std::getenv("QVLD_TEST_TMP") ? std::getenv("QVLD_TEST_TMP") : "/tmp") +
                              "/settings-" + std::to_string(::getpid()) + "-" + std::to_string(Counter()++))
    {
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "user");
        std::filesystem::create_directories(m_root / "machine");
        ::setenv("QVLD_REGISTRY_USER_DIR", (m_root / "user").c_str(), 1);
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (m_root / "machine").c_str(), 1);
    }
    ~ScopedSettings()
    {
        ::unsetenv("QVLD_REGISTRY_USER_DIR");
        ::unsetenv("QVLD_REGISTRY_MACHINE_DIR");
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

    [[nodiscard]] std::filesystem::path MachineFolder() const { return m_root / "machine"; }

private:
    static int& Counter()
    {
        static int n = 0;
        return n;
    }
    std::filesystem::path m_root;
};

inline CBWRegistry SettingsKey(const std::string& section)
{
    CBWRegistry key;
    key.SetKey("Quenvar Corporation", "Marovane Loomdeck", section);
    return key;
}

inline CBWRegistry DriverKey(const std::string& type, const std::string& name)
{
    return SettingsKey("Settings\\Play Record\\Audio Driver\\" + type + "\\" + name);
}

// Counts the blocks it is handed; the playback side writes frame numbers.
class CountingSink final : public CBWAudioStreamSink {
public:
    void RenderBlock(int channels, int frames, float** buffers, CBWAudioStreamSink* sink) override
    {
        lastChannels = channels;
        lastSink = sink;
        ++renders;
        for (int c = 0; c < channels && buffers != nullptr; ++c)
            for (int k = 0; k < frames; ++k)
                buffers[c][k] = static_cast<float>((renderedFrames + k) % 1000000 + c * 1000000);
        renderedFrames += frames;
    }
    void CaptureBlock(int channels, int frames, float** buffers, CBWAudioStreamSink* sink) override
    {
        lastChannels = channels;
        lastSink = sink;
        ++captures;
        (void)buffers, (void)frames;
    }
    int lastChannels = -1;
    CBWAudioStreamSink* lastSink = nullptr;
    int renders = 0;
    int captures = 0;
    int64_t renderedFrames = 0;
};
