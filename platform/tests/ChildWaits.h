#pragma once
// Bounded waits on forked children and their pipes for tests. A child that never ends
// or never writes fails the test with a message and is killed, so it cannot hold the
// test (or the runner, through the output it inherited) for ever.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace testwait {

// Generous, as a sanitizer build on a loaded machine is slow.
inline constexpr std::chrono::seconds kChildLimit{60};

// Reaps `pid`, waiting up to `limit`; on time-out the child is killed and reaped, the
// test fails and the result is empty. Otherwise the wait status.
inline std::optional<int> ReapChild(pid_t pid, std::chrono::milliseconds limit = kChildLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return status;
        if (got < 0) {
            ADD_FAILURE() << "child " << pid << " could not be waited for";
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            (void)::waitpid(pid, &status, 0);
            ADD_FAILURE() << "child " << pid << " did not end within " << limit.count() << " ms and was killed";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Kills `pid` and reaps it; bounded, since SIGKILL cannot be ignored.
inline void KillChild(pid_t pid)
{
    ::kill(pid, SIGKILL);
    (void)ReapChild(pid);
}

// Reads up to `size` bytes from `fd` once it has data, waiting up to `limit`. Returns
// what read returned, or -1 with a test failure when nothing came in time.
inline ssize_t ReadWithin(int fd, void* data, size_t size, std::chrono::milliseconds limit = kChildLimit)
{
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(limit.count()));
    if (polled <= 0) {
        ADD_FAILURE() << "nothing came on descriptor " << fd << " within " << limit.count() << " ms";
        return -1;
    }
    return ::read(fd, data, size);
}

} // namespace testwait
