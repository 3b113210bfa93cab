/*
 * Moves blocks of bytes over a socket in full or reports failure, under one fixed deadline. Reads
 * and writes share Transfer, which waits with WaitFor and then takes whatever one step gives. The
 * deadline is a point in time, so partial steps and interrupted waits do not extend it. A false
 * result may come after some bytes have already moved.
 */
#include "platform/ipc/SocketIo.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform::ipc {

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        close(m_fd);
}

int RemainingMs(SteadyClock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // Not negative, because poll takes that as no time limit; at 0 it still looks once, so data
    // already waiting is read even after the deadline.
    return left <= 0 ? 0 : static_cast<int>(left);
}

bool WaitFor(int fd, short events, SteadyClock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, RemainingMs(deadline));
        // An error or hang-up also counts as ready; the recv or send that follows meets it.
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

namespace {

// Moves size bytes through `step` (a recv or a send that never blocks), waiting for the
// descriptor between steps until the deadline.
template <typename Byte, typename Step>
bool Transfer(int fd, Byte* data, size_t size, short events, SteadyClock::time_point deadline, Step step)
{
    while (size > 0) {
        if (!WaitFor(fd, events, deadline))
            return false;
        const ssize_t n = step(fd, data, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // Zero from recv means the peer has closed its end, so the rest cannot come.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool ReadExactly(int fd, void* data, size_t size, SteadyClock::time_point deadline)
{
    return Transfer(fd, static_cast<char*>(data), size, POLLIN, deadline,
                    [](int s, char* p, size_t n) { return recv(s, p, n, MSG_DONTWAIT); });
}

bool WriteAll(int fd, const void* data, size_t size, SteadyClock::time_point deadline)
{
    // MSG_NOSIGNAL makes a write to a closed peer fail here instead of raising SIGPIPE, which by
    // default ends the process.
    return Transfer(fd, static_cast<const char*>(data), size, POLLOUT, deadline,
                    [](int s, const char* p, size_t n) { return send(s, p, n, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

bool PeerIsThisUser(int fd)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == geteuid();
}

} // namespace platform::ipc
