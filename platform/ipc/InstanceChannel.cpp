#include "platform/ipc/InstanceChannel.h"

#include "platform/ipc/IpcFolders.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor closed when it goes out of scope.
class UniqueFd final {
public:
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    [[nodiscard]] int Get() const noexcept { return m_fd; }
    int Release() noexcept { const int fd = m_fd; m_fd = -1; return fd; }

private:
    int m_fd;
};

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

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, RemainingMs(deadline));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// Reads exactly size bytes before the deadline.
bool ReadExactly(int fd, void* data, size_t size, Clock::time_point deadline)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        if (!WaitFor(fd, POLLIN, deadline))
            return false;
        const ssize_t n = recv(fd, p, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size, Clock::time_point deadline)
{
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        if (!WaitFor(fd, POLLOUT, deadline))
            return false;
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A peer gets this long to send its message once it has connected.
constexpr std::chrono::milliseconds kMessageTime{2000};

} // namespace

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
    out.reset(new InstanceChannel(fd.Release(), path));
    return S_OK;
}

InstanceChannel::~InstanceChannel()
{
    close(m_fd);
    unlink(m_path.c_str());
}

HRESULT InstanceChannel::Receive(std::string& text, std::chrono::milliseconds timeout)
{
    const auto until = Clock::now() + timeout;
    for (;;) {
        if (!WaitFor(m_fd, POLLIN, until))
            return S_FALSE;
        UniqueFd peer(accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (peer.Get() < 0)
            continue;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (getsockopt(peer.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != geteuid())
            return E_ACCESSDENIED;

        const auto deadline = Clock::now() + kMessageTime;
        // A peer that closes without a byte only probed whether an instance listens.
        char first = 0;
        if (WaitFor(peer.Get(), POLLIN, deadline) && recv(peer.Get(), &first, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
            continue;
        unsigned char header[4];
        if (!ReadExactly(peer.Get(), header, sizeof header, deadline))
            return E_INVALIDARG;
        const uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (uint32_t{header[3]} << 24);
        if (size > kMaxMessage)
            return E_INVALIDARG;
        std::string body(size, '\0');
        if (!ReadExactly(peer.Get(), body.data(), size, deadline))
            return E_INVALIDARG;
        const char ack = 1;
        (void)WriteAll(peer.Get(), &ack, 1, deadline);
        text = std::move(body);
        return S_OK;
    }
}

HRESULT InstanceChannel::Send(std::string_view name, std::string_view text, std::chrono::milliseconds timeout)
{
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
    if (!WriteAll(fd.Get(), header, sizeof header, deadline) || !WriteAll(fd.Get(), text.data(), text.size(), deadline) ||
        !ReadExactly(fd.Get(), &ack, 1, deadline) || ack != 1)
        return E_FAIL;
    return S_OK;
}

} // namespace platform
