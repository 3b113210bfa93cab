#pragma once
// The single-instance hand-over: the first instance listens on a Unix domain socket
// in the per-user runtime folder; a second start connects, sends its argument text as
// one message (a 4-byte little-endian length, then the bytes) and waits for a one-byte
// acknowledgment. Only peers running as the same user are heard. The caller decides
// which instance is first (normally with a NamedLock of the same name).
//
// Threads: one thread owns a listening channel; Send may run anywhere.

#include "platform/Result.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class InstanceChannel final {
public:
    static constexpr size_t kMaxMessage = 64 * 1024;

    // Binds "<runtime folder>/<name>.sock". A stale socket left by a dead instance is
    // replaced; E_FAIL when another instance is listening on it. E_INVALIDARG for a
    // name that IsSafeIpcName refuses or a path too long for a socket.
    [[nodiscard]] static HRESULT Listen(std::string_view name, std::unique_ptr<InstanceChannel>& out);
    // Closes the socket and removes its file.
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Readable when a second start connects or one that has connected sends more (for an
    // event loop's socket notifier).
    [[nodiscard]] int Fd() const noexcept { return m_fd; }

    // Waits up to timeout for one message. S_OK with its text, S_FALSE when none came
    // (connections closed without a byte are passed over);
    // E_INVALIDARG for an oversized or cut message, or one not whole within 2 s of its
    // connection; E_ACCESSDENIED for a peer of another user (all dropped, the channel
    // stays usable). A message that has only begun to arrive is kept for a later call,
    // so a timeout of 0 never waits for a slow peer.
    [[nodiscard]] HRESULT Receive(std::string& text, std::chrono::milliseconds timeout);

    // Second start: hands text to the instance listening on name and waits up to
    // timeout for its acknowledgment. E_FAIL when no instance listens or none answers.
    [[nodiscard]] static HRESULT Send(std::string_view name, std::string_view text,
                                      std::chrono::milliseconds timeout);

private:
    struct Peer;
    InstanceChannel(int fd, int listening, int pause, std::filesystem::path path) noexcept;
    // Takes every waiting connection; E_ACCESSDENIED when one was of another user.
    // When the process has no descriptor to spare, the listening socket is left out of the
    // set for a short pause (the connections wait in its queue) rather than reported
    // readable again at once.
    HRESULT AcceptWaiting();
    void Drop(size_t peer);
    void WatchListening(bool watch);

    int m_fd;        // the epoll set of the listening socket, the pause timer and the peers
    int m_listening; // the listening socket
    int m_pause;     // a timer descriptor: the end of a pause in accepting
    bool m_paused = false;
    std::filesystem::path m_path;
    std::vector<std::unique_ptr<Peer>> m_peers; // oldest first
};

} // namespace platform
