#pragma once
// Small helpers of the sockets between the program's processes: an owned descriptor and
// whole reads and writes bounded by a deadline.

#include <chrono>
#include <cstddef>

namespace platform::ipc {

using SteadyClock = std::chrono::steady_clock;

// A descriptor closed when it goes out of scope.
class UniqueFd final {
public:
    explicit UniqueFd(int fd = -1) noexcept : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    [[nodiscard]] int Get() const noexcept { return m_fd; }
    int Release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Milliseconds until the deadline, 0 once it has passed.
[[nodiscard]] int RemainingMs(SteadyClock::time_point deadline);
// Waits until the descriptor is ready for the events; false at the deadline or on error.
bool WaitFor(int fd, short events, SteadyClock::time_point deadline);
// Reads exactly size bytes before the deadline.
bool ReadExactly(int fd, void* data, size_t size, SteadyClock::time_point deadline);
// Writes all size bytes before the deadline.
bool WriteAll(int fd, const void* data, size_t size, SteadyClock::time_point deadline);
// Whether the process at the other end of a local socket runs as this process's user.
[[nodiscard]] bool PeerIsThisUser(int fd);

} // namespace platform::ipc
