#pragma once
// JackAudioBackend: serves each reachable JACK server as a driver named
// "JACK <server>", the default server first. The driver's channels are the server's
// physical ports, one client port connected to each and named after it (its alias
// where one is set); rate and buffer size are the server's, samples float32
// little-endian. JACK's process callback is the buffer switch: the driver presents
// the two halves of the size the host created and re-blocks when the server's period
// differs, so a server buffer-size change never changes the halves.
//
// The servers tried are "default", the names in $QVLD_JACK_SERVERS (separated by ':')
// and the names the program hands over (the user's own servers, from the device
// settings); a server is listed when a client can connect to it without starting one.

#include "platform/audio/AudioDriverList.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audio {

class JackAudioBackend final : public IAudioBackend {
public:
    JackAudioBackend() = default;
    // A fixed list of servers to try, in order.
    explicit JackAudioBackend(std::vector<std::string> servers) : m_servers(std::move(servers)) {}

    std::vector<std::string> DriverNames() override;
    std::unique_ptr<IAudioDriver> CreateDriver(std::string_view name) override;
    // JACK carries float PCM only.
    [[nodiscard]] bool NeverStreamsDsd(std::string_view name) const override { return name.starts_with(kPrefix); }

    // The servers of the user's own names, tried after "default" and $QVLD_JACK_SERVERS
    // (a fixed list stays as it is).
    void SetNamedServers(std::vector<std::string> names);

    static constexpr std::string_view kPrefix = "JACK ";

private:
    [[nodiscard]] std::vector<std::string> Servers() const;

    std::vector<std::string> m_servers;
    mutable std::mutex m_namedLock;
    std::vector<std::string> m_named;
};

// Whether a JACK server of that name answers (no server is started).
[[nodiscard]] bool JackServerReachable(const std::string& server);

} // namespace platform::audio
