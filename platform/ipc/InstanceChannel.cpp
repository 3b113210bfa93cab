/*
 * Carries text messages from one process to a named instance of the same user over a Unix socket.
 * Listen claims the name and gathers the listener, a pause timer and later each peer in one epoll
 * set. Receive accepts what waits, collects each peer's bytes without blocking and returns the
 * first complete message after acknowledging it. Send writes a 4-byte little-endian length and the
 * text, then waits for that acknowledgement. Peers whose message is incomplete stay in m_peers
 * between calls to Receive.
 */
#include "platform/ipc/InstanceChannel.h"

#include "platform/ipc/IpcFolders.h"
#include "platform/ipc/SocketIo.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

using Clock = ipc::SteadyClock;
using ipc::PeerIsThisUser;
using ipc::ReadExactly;
using ipc::RemainingMs;
using ipc::UniqueFd;
using ipc::WriteAll;

// The name is checked before it becomes part of a path. An address that would not fit with its
// terminating null is refused rather than cut, since a cut one would name another socket.
HRESULT SocketAddress(std::string_view name, sockaddr_un& address, std::filesystem::path& path)
{
    if (!IsSafeIpcName(name))
        return E_INVALIDARG;
    std::filesystem::path folder;
    if (const HRESULT hr = UserRuntimeFolder(folder); FAILED(hr))
        return hr;
    path = folder / (std::string(name) + ".sock");
    address = {};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path)
        return E_INVALIDARG;
    std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
    return S_OK;
}

// A peer gets this long to send its message once it has connected.
constexpr std::chrono::milliseconds kMessageTime{2000};
// Connections whose message is still coming; a newer one drops the oldest past this.
constexpr size_t kMaxPeers = 16;
// How long accepting rests when the process or the system has no descriptor to spare.
constexpr long kAcceptPauseNs = 100'000'000;

} // namespace

// Owns its descriptor: erasing a peer from the list closes the connection.
struct InstanceChannel::Peer {
    int fd = -1;
    std::string bytes; // the length and as much of the text as has come
    Clock::time_point deadline;
    ~Peer()
    {
        if (fd >= 0)
            close(fd);
    }
};

InstanceChannel::InstanceChannel(int fd, int listening, int pause, std::filesystem::path path) noexcept
    : m_fd(fd), m_listening(listening), m_pause(pause), m_path(std::move(path))
{
}

HRESULT InstanceChannel::Listen(std::string_view name, std::unique_ptr<InstanceChannel>& out)
{
    out.reset();
    sockaddr_un address{};
    std::filesystem::path path;
    if (const HRESULT hr = SocketAddress(name, address, path); FAILED(hr))
        return hr;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.Get() < 0)
        return E_FAIL;
    struct stat st{};
    // A file left at this path would make bind fail. A connection that succeeds means the name is
    // taken; otherwise the old socket is removed. A file of another type is not touched.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return E_ACCESSDENIED;
        UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe.Get() >= 0 &&
            connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return E_FAIL; // an instance is listening
        unlink(path.c_str());
    }
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd.Get(), 8) != 0)
        return E_FAIL;
    // One descriptor then becomes readable for a new connection, for a peer's bytes or for the end
    // of a pause.
    UniqueFd set(epoll_create1(EPOLL_CLOEXEC));
    UniqueFd pause(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd.Get();
    epoll_event timer{};
    timer.events = EPOLLIN;
    timer.data.fd = pause.Get();
    if (set.Get() < 0 || pause.Get() < 0 || epoll_ctl(set.Get(), EPOLL_CTL_ADD, fd.Get(), &event) != 0 ||
        epoll_ctl(set.Get(), EPOLL_CTL_ADD, pause.Get(), &timer) != 0) {
        // bind has already created the file, so giving up now has to remove it.
        unlink(path.c_str());
        return E_FAIL;
    }
    const int listening = fd.Release();
    const int pauseFd = pause.Release();
    out.reset(new InstanceChannel(set.Release(), listening, pauseFd, path));
    return S_OK;
}

InstanceChannel::~InstanceChannel()
{
    m_peers.clear();
    close(m_fd);
    close(m_pause);
    close(m_listening);
    unlink(m_path.c_str());
}

// Leaves the set before erase closes the descriptor. Later peers move down by one, so a caller
// walking the list must not advance its index.
void InstanceChannel::Drop(size_t peer)
{
    (void)epoll_ctl(m_fd, EPOLL_CTL_DEL, m_peers[peer]->fd, nullptr);
    m_peers.erase(m_peers.begin() + static_cast<std::ptrdiff_t>(peer));
}

// The listener stays registered with an empty event mask, so the same call can switch it on again.
void InstanceChannel::WatchListening(bool watch)
{
    epoll_event event{};
    event.events = watch ? static_cast<uint32_t>(EPOLLIN) : 0u;
    event.data.fd = m_listening;
    (void)epoll_ctl(m_fd, EPOLL_CTL_MOD, m_listening, &event);
}

HRESULT InstanceChannel::AcceptWaiting()
{
    HRESULT result = S_OK;
    if (m_paused) {
        uint64_t expirations = 0;
        // The timer does not block: the read fails until it has expired. A successful read also
        // clears its readiness, which would otherwise wake epoll_wait at once each time.
        if (read(m_pause, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations))
            return result; // the pause goes on
        m_paused = false;
        WatchListening(true);
    }
    for (;;) {
        const int fd = accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // A connection that cannot be accepted stays queued and keeps the listener readable,
            // so Receive would spin. Accepting rests for 100,000,000 ns, a tenth of a second,
            // instead.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                itimerspec pause{};
                pause.it_value.tv_nsec = kAcceptPauseNs;
                // Watching stops only once the timer is armed, since nothing else would turn it on
                // again.
                if (timerfd_settime(m_pause, 0, &pause, nullptr) == 0) {
                    WatchListening(false);
                    m_paused = true;
                }
            }
            return result;
        }
        auto peer = std::make_unique<Peer>();
        peer->fd = fd;
        peer->deadline = Clock::now() + kMessageTime;
        // The refusal is remembered while the rest of the queue is accepted. Receive then reports
        // it before reading anyone, and the accepted peers wait for the next call.
        if (!PeerIsThisUser(fd)) {
            result = E_ACCESSDENIED;
            continue;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &event) != 0)
            continue;
        // Peers are appended as they arrive, so index 0 is the oldest; a seventeenth connection
        // pushes it out.
        if (m_peers.size() >= kMaxPeers)
            Drop(0);
        m_peers.push_back(std::move(peer));
    }
}

HRESULT InstanceChannel::Receive(std::string& text, std::chrono::milliseconds timeout)
{
    const auto until = Clock::now() + timeout;
    for (;;) {
        const HRESULT accepted = AcceptWaiting();
        if (FAILED(accepted))
            return accepted;
        // Each peer's bytes as far as they have come, without waiting for more.
        for (size_t i = 0; i < m_peers.size();) {
            Peer& peer = *m_peers[i];
            bool ended = false;
            for (;;) {
                char chunk[4096];
                // Buffers no more than the length and the largest message. The min keeps the
                // unsigned subtraction from wrapping below zero.
                const size_t room = 4 + kMaxMessage - std::min(peer.bytes.size(), 4 + kMaxMessage);
                if (room == 0)
                    break;
                const ssize_t n = recv(peer.fd, chunk, std::min(room, sizeof chunk), MSG_DONTWAIT);
                if (n > 0) {
                    peer.bytes.append(chunk, static_cast<size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                // Zero means the peer has closed. EAGAIN only means nothing more has come yet;
                // other errors count as an end.
                ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            const auto& b = peer.bytes;
            if (b.size() >= 4) {
                // Bytes 05 00 00 00 give 5, and the message is complete at 9 bytes.
                const uint32_t size = static_cast<unsigned char>(b[0]) | (static_cast<unsigned char>(b[1]) << 8) |
                                      (static_cast<unsigned char>(b[2]) << 16) |
                                      (uint32_t{static_cast<unsigned char>(b[3])} << 24);
                // Refused as soon as the length is known, without waiting for the text.
                if (size > kMaxMessage) {
                    Drop(i);
                    return E_INVALIDARG;
                }
                // Tested before `ended`, so a peer that sent everything and closed at once is
                // still heard.
                if (b.size() >= 4 + size) {
                    // Copied out first, because Drop destroys the buffer that b refers to.
                    std::string body = b.substr(4, size);
                    // Send takes this byte as its success. MSG_NOSIGNAL keeps a peer that has
                    // already gone from raising SIGPIPE here.
                    const char ack = 1;
                    (void)send(peer.fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    Drop(i);
                    text = std::move(body);
                    return S_OK;
                }
            }
            if (ended && b.empty()) {
                // A peer that closes without a byte only probed whether an instance listens.
                Drop(i);
                continue;
            }
            // A message cut short, or still incomplete at its deadline, is reported as invalid.
            if (ended || Clock::now() >= peer.deadline) {
                Drop(i);
                return E_INVALIDARG;
            }
            ++i;
        }
        // Sleeping only to the nearest deadline lets a silent peer be noticed in time: with 10 s
        // left and a new peer, the wait ends after about 2 s.
        auto wake = until;
        for (const auto& peer : m_peers)
            wake = std::min(wake, peer->deadline);
        // Checked after a full pass, so a timeout of zero still takes a message that is already
        // there.
        if (Clock::now() >= until)
            return S_FALSE;
        epoll_event events[8];
        // The events only end the sleep; the next turn tries the listener and every peer itself.
        const int r = epoll_wait(m_fd, events, 8, RemainingMs(wake));
        if (r < 0 && errno != EINTR)
            return S_FALSE;
    }
}

HRESULT InstanceChannel::Send(std::string_view name, std::string_view text, std::chrono::milliseconds timeout)
{
    // Refused before connecting, by the same limit that Receive applies.
    if (text.size() > kMaxMessage)
        return E_INVALIDARG;
    sockaddr_un address{};
    std::filesystem::path path;
    if (const HRESULT hr = SocketAddress(name, address, path); FAILED(hr))
        return hr;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0 || connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return E_FAIL;
    const auto deadline = Clock::now() + timeout;
    const auto size = static_cast<uint32_t>(text.size());
    const unsigned char header[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                     static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
    char ack = 0;
    // Success needs the receiver's byte, so it means the whole text was read. A failure leaves
    // that open, as the acknowledgement may have come too late.
    if (!WriteAll(fd.Get(), header, sizeof header, deadline) || !WriteAll(fd.Get(), text.data(), text.size(), deadline) ||
        !ReadExactly(fd.Get(), &ack, 1, deadline) || ack != 1)
        return E_FAIL;
    return S_OK;
}

} // namespace platform
