#pragma once
// CRendererVolumeMixer: the process-wide volume controller of the DSF renderer. The
// renderer plays outside the desktop's sound server, so a player's volume scales the
// speaker volume of one named mixer instead: the loudest channel gets the player's
// level of the user's own setting and the others keep their proportion to it. The
// user's levels are taken when the controller opens, follow the changes the user
// makes (not the controller's own), and are written back at shutdown.
//
// Design: one lock guards everything. Change notices arrive on the mixer layer's
// watcher thread; a notice whose values are the ones this controller wrote last is its
// own change, so it does not depend on how many notices one write raises; notices
// raised on the writing thread during the write itself are its own too. A mixer
// device is destroyed outside the lock (its destruction waits for a running notice).

#include "platform/audio/Mixer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dsdfilters {

// The user's own levels of the mixer line: one value per channel and the largest one.
struct CMixerChannelValues {
    std::vector<uint32_t> values;
    uint32_t largest = 0;

    void Take(std::vector<uint32_t> levels);
    [[nodiscard]] uint32_t Of(size_t channel) const noexcept
    {
        return values.empty() ? 0 : values[std::min(channel, values.size() - 1)];
    }
};

class CRendererVolumeMixer final {
public:
    // `system` lists the mixers; the one controlled is the device whose product name is
    // `mixerName`, or else the ALSA control device of that name (such as "hw:1"). The
    // constructor opens it, finds the speaker volume and reads the user's levels.
    CRendererVolumeMixer(std::shared_ptr<platform::audio::IMixerSystem> system, std::string mixerName);
    ~CRendererVolumeMixer();
    CRendererVolumeMixer(const CRendererVolumeMixer&) = delete;
    CRendererVolumeMixer& operator=(const CRendererVolumeMixer&) = delete;

    [[nodiscard]] bool IsOpen() const;
    // At each run start: a fresh device handle; the stored levels are kept.
    void Reopen();
    // Sets the level `factor` (0..1) of the user's levels; true when the mixer changed.
    bool SetLevel(double factor);
    // Writes the user's levels back when they differ, and closes (last renderer gone).
    void Shutdown();

    // The user's levels as stored now (one per channel of the line).
    [[nodiscard]] std::vector<uint32_t> StoredLevels() const;
    // Change notices handled so far; WaitNotices waits until `count` were handled or
    // `timeoutMs` passed, and tells which.
    [[nodiscard]] uint64_t Notices() const;
    bool WaitNotices(uint64_t count, int timeoutMs) const;

private:
    struct Device;
    [[nodiscard]] std::unique_ptr<Device> OpenDevice(bool watch);
    bool ReadValues(Device& device, std::vector<uint32_t>& values);
    void OnNotice(uint64_t generation, uint32_t controlId);

    const std::shared_ptr<platform::audio::IMixerSystem> m_system;
    const std::string m_name;
    mutable std::recursive_mutex m_lock;
    mutable std::condition_variable_any m_noticed;
    std::unique_ptr<Device> m_device;
    uint64_t m_generation = 0;
    uint64_t m_notices = 0;
    uint32_t m_minimum = 0, m_maximum = 0;
    bool m_haveLevels = false;
    CMixerChannelValues m_stored;    // the user's levels
    std::vector<uint32_t> m_written; // what SetLevel wrote last
    bool m_writing = false;          // SetLevel is writing
};

} // namespace dsdfilters
