#pragma once
// What the driver-module tests share: an ALSA configuration of named null devices
// with hints (and file-backed ones whose played bytes land in a file), a test host
// with the two per-channel callbacks that counts blocks and waits on them, and a
// record helper.

#include "driver-modules/common/DriverRecord.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace drivertest {

inline std::filesystem::path TempFolder()
{
    const char* base = std::getenv("QVLD_TEST_TMP");
    std::filesystem::path folder = base && *base ? base : std::filesystem::temp_directory_path();
    folder /= "driver-modules-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    return folder;
}

// ALSA reads only this configuration while the object lives: "Speakers" (playback,
// null), "Microphone" (capture, null), "Tape" (playback into `TapeFile()`).
class AlsaTestDevices {
public:
    AlsaTestDevices()
    {
        m_path = TempFolder() / "alsa.conf";
        m_tape = TempFolder() / "tape.raw";
        std::ofstream(m_path) << "pcm.speakers { type null hint { show on description \"Speakers|IOIDOutput\" } }\n"
                                 "pcm.microphone { type null hint { show on description \"Microphone|IOIDInput\" } }\n"
                                 "pcm.tape { type file slave.pcm { type null } file \""
                              << m_tape.string()
                              << "\" format raw hint { show on description \"Tape|IOIDOutput\" } }\n";
        if (const char* old = std::getenv("ALSA_CONFIG_PATH"))
            m_previous = old;
        ::setenv("ALSA_CONFIG_PATH", m_path.c_str(), 1);
        snd_config_update_free_global();
    }
    ~AlsaTestDevices()
    {
        if (m_previous)
            ::setenv("ALSA_CONFIG_PATH", m_previous->c_str(), 1);
        else
            ::unsetenv("ALSA_CONFIG_PATH");
        snd_config_update_free_global();
    }
    AlsaTestDevices(const AlsaTestDevices&) = delete;
    AlsaTestDevices& operator=(const AlsaTestDevices&) = delete;

    [[nodiscard]] const std::filesystem::path& TapeFile() const noexcept { return m_tape; }
    [[nodiscard]] std::vector<unsigned char> TapeBytes() const
    {
        std::ifstream in(m_tape, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_tape;
    std::optional<std::string> m_previous;
};

// The two host callbacks: the output call fills channel c with `value + c`, and the
// input call collects per channel and processes after the block's last channel.
struct TestHost {
    std::mutex mutex;
    std::condition_variable changed;
    float value = 0.25f;
    int64_t outputBlocks = 0;
    int64_t inputBlocks = 0;
    int64_t calls = 0;
    int64_t framesOut = 0;
    bool orderBroken = false;
    int nextOutChannel = 0;
    int nextInChannel = 0;
    int lastOutCount = 0;
    int lastInCount = 0;
    int lastFrames = 0;
    bool destroyed = false;
    int64_t callsAfterDestroy = 0;

    static void Output(int32_t channel, int32_t count, int32_t frames, float* samples, void* user)
    {
        auto& h = *static_cast<TestHost*>(user);
        for (int32_t k = 0; k < frames; ++k)
            samples[k] = h.value + 0.125f * static_cast<float>(channel) / 8.0f;
        std::lock_guard lock(h.mutex);
        ++h.calls;
        if (h.destroyed)
            ++h.callsAfterDestroy;
        if (channel != h.nextOutChannel)
            h.orderBroken = true;
        h.nextOutChannel = channel + 1 == count ? 0 : channel + 1;
        h.lastOutCount = count;
        h.lastFrames = frames;
        if (channel + 1 == count) {
            ++h.outputBlocks;
            h.framesOut += frames;
            h.changed.notify_all();
        }
    }
    static void Input(int32_t channel, int32_t count, int32_t frames, float*, void* user)
    {
        auto& h = *static_cast<TestHost*>(user);
        std::lock_guard lock(h.mutex);
        ++h.calls;
        if (h.destroyed)
            ++h.callsAfterDestroy;
        if (channel != h.nextInChannel)
            h.orderBroken = true;
        h.nextInChannel = channel + 1 == count ? 0 : channel + 1;
        h.lastInCount = count;
        h.lastFrames = frames;
        if (channel + 1 == count) {
            ++h.inputBlocks;
            h.changed.notify_all();
        }
    }
    // Waits until the blocks have come; a stream that stops short fails the test after a
    // minute (generous, for a sanitizer build on a loaded machine).
    void WaitOutputFrames(int64_t frames)
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return framesOut >= frames; }))
            << "the stream gave " << framesOut << " of " << frames << " output frames";
    }
    void WaitInputBlocks(int64_t blocks)
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return inputBlocks >= blocks; }))
            << "the stream gave " << inputBlocks << " of " << blocks << " input blocks";
    }
};

inline DriverPropertyRecord FreshRecord()
{
    DriverPropertyRecord r{};
    drivermodules::RecordFresh(r);
    return r;
}

} // namespace drivertest
