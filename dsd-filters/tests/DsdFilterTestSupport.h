#pragma once
// Shared pieces of the DSD filter tests: GStreamer started once per process on the
// modules of this build (a registry file of the test's own), the machine settings in a
// folder of the test's own, a generated stereo DSD64 DSF file, and a fake DSD driver.

#include "platform/audio/FakeAudioDevice.h"

#include <gst/gst.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dsdfilters::testing {

inline constexpr uint32_t kDsd64 = 2822400;
inline constexpr const char* kFakeDriver = "Fake DSD";
// The system bus address of the tests: nothing answers there.
inline constexpr const char* kNoSystemBus = "unix:path=/nonexistent/qvld-test-system-bus";

// Starts GStreamer once (GST_PLUGIN_PATH at the build's modules, GST_REGISTRY in the
// test's temporary folder, no registry scanner process) and redirects the machine hive.
void StartGstreamer();
// A fresh folder below the test's temporary home.
[[nodiscard]] std::filesystem::path TempFolder(const std::string& name);

struct SDsfFile {
    std::filesystem::path path;
    std::vector<unsigned char> left, right; // the channels' DSD bytes, LSB first
};
// Writes a stereo DSD64 DSF of `seconds` with distinct pseudo-random channel bytes.
[[nodiscard]] SDsfFile WriteDsf(const std::filesystem::path& path, double seconds, uint32_t seed = 1);

// Machine and user settings the renderer reads.
void SetUserText(const char* key, const char* name, const std::string& value);
void SetMachineText(const char* key, const char* name, const std::string& value);
void DeleteUserValue(const char* key, const char* name);

// A fake DSD driver named kFakeDriver in the process's driver list for the fixture's life,
// chosen as the user's DSD driver.
class CFakeDsdDriver final {
public:
    explicit CFakeDsdDriver(platform::audio::FakeSwitchMode mode = platform::audio::FakeSwitchMode::Lockstep);
    ~CFakeDsdDriver();
    [[nodiscard]] platform::audio::FakeAudioDevice& Device() { return *m_device; }

private:
    std::shared_ptr<platform::audio::FakeAudioBackend> m_backend;
    std::shared_ptr<platform::audio::FakeAudioDevice> m_device;
};

// The bytes of `played` from the first byte that is not the idle byte 0x69.
[[nodiscard]] std::vector<unsigned char> AfterIdle(const std::vector<unsigned char>& played, size_t from = 0);

// Waits for a message of one of `types` on the bus (at most `seconds`); null when none came.
[[nodiscard]] GstMessage* WaitMessage(GstElement* pipeline, GstMessageType types, double seconds = 60);
// The text of an error or warning message, with its debug text.
[[nodiscard]] std::string MessageText(GstMessage* message);

} // namespace dsdfilters::testing
