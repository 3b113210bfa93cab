#pragma once
// AudioDriverList: the process's list of audio drivers and the owner of the one
// driver that may be loaded at a time. Backends (ALSA, the test fake) add their
// drivers by name; a host acquires a lease on one driver, and while that lease lives
// every other acquisition fails, in this process: copies of this list linked into
// separate modules of one process exclude each other too (a per-process abstract
// socket name is held while a lease lives). Thread-safe.

#include "platform/audio/IAudioDriver.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audio {

class IAudioBackend {
public:
    virtual ~IAudioBackend() = default;
    [[nodiscard]] virtual std::vector<std::string> DriverNames() = 0;
    // A new driver object for a name this backend lists, or null.
    [[nodiscard]] virtual std::unique_ptr<IAudioDriver> CreateDriver(std::string_view name) = 0;
    // True when the named driver of this backend can never stream DSD, answered without
    // opening the device; false for a name of another backend or when only opening tells.
    [[nodiscard]] virtual bool NeverStreamsDsd(std::string_view name) const
    {
        (void)name;
        return false;
    }
};

class AudioDriverList;

// Exclusive use of the process's loaded driver; releasing it destroys the driver.
class AudioDriverLease final {
public:
    ~AudioDriverLease();
    AudioDriverLease(const AudioDriverLease&) = delete;
    AudioDriverLease& operator=(const AudioDriverLease&) = delete;

    [[nodiscard]] IAudioDriver& Driver() noexcept { return *m_driver; }
    [[nodiscard]] const std::string& Name() const noexcept { return m_name; }

private:
    friend class AudioDriverList;
    AudioDriverLease(AudioDriverList& list, std::unique_ptr<IAudioDriver> driver, std::string name);

    AudioDriverList& m_list;
    std::unique_ptr<IAudioDriver> m_driver;
    std::string m_name;
};

class AudioDriverList final {
public:
    // The process's list; holds the ALSA backend from the start. Never destroyed.
    [[nodiscard]] static AudioDriverList& Instance();

    void AddBackend(std::shared_ptr<IAudioBackend> backend);
    void RemoveBackend(const IAudioBackend* backend);

    // Every backend's driver names, in the order the backends were added.
    [[nodiscard]] std::vector<std::string> DriverNames() const;

    // The named driver, exclusively; null when a lease is already out, no backend
    // knows the name or the driver cannot be created.
    [[nodiscard]] std::unique_ptr<AudioDriverLease> Acquire(std::string_view name);
    // Whether a backend knows, without opening it, that the named driver never streams DSD
    // (a DSD probe then leaves the device and its server alone).
    [[nodiscard]] bool NeverStreamsDsd(std::string_view name) const;
    [[nodiscard]] bool IsLeased() const;

    AudioDriverList() = default;
    AudioDriverList(const AudioDriverList&) = delete;
    AudioDriverList& operator=(const AudioDriverList&) = delete;

private:
    friend class AudioDriverLease;
    void Release() noexcept;

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<IAudioBackend>> m_backends;
    bool m_leased = false;
    int m_token = -1; // the socket that holds the process's lease name
};

} // namespace platform::audio
