/*
 * Starts outside programs through posix_spawn, either just to run them or to collect what they
 * write. Spawn waits for the program, or hands it off through a forked intermediate process.
 * SpawnAndCollect gives the child the write end of a pipe, reads the other end under a time and
 * size limit, then reaps the child, killing it first if it still runs. FileActions and Fd release
 * their resources on every return path, and WaitFor turns a wait status into one exit code.
 * IsWritableOnlyByOwnerOrRoot stands apart and is not called by either start function.
 */
#include "platform/spawn/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <memory>

// POSIX leaves this declaration to the program. Passing it on gives children the caller's
// environment.
extern char** environ;

namespace platform {

namespace {

// Owns a spawn action list. Check Ok() before using Get(), as the list is destroyed only if its
// setup succeeded. Copying is barred because two owners would destroy the same list.
class FileActions final {
public:
    FileActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions()
    {
        if (m_ok)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    [[nodiscard]] bool Ok() const noexcept { return m_ok; }
    posix_spawn_file_actions_t* Get() noexcept { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

// Blocks until the child ends and reaps it. Returns 0 to 255 for a normal exit, 128 plus the
// signal number for a killed child (SIGKILL gives 137), and -1 if the wait itself fails.
int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal handled by the caller interrupts the wait without saying anything about the
        // child, so the wait is repeated.
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

HRESULT Spawn(const std::string& program, const std::vector<std::string>& arguments,
              const SpawnOptions& options, int* exitCode)
{
    // c_str() would end at an embedded null character, so a different, shorter program name would
    // be started.
    if (program.empty() || program.find('\0') != std::string::npos)
        return E_INVALIDARG;
    const bool searchPath = program.find('/') == std::string::npos;
    if (!searchPath && program[0] != '/')
        return E_INVALIDARG;
    try {
        // argv only borrows the strings' characters; program and arguments must stay unchanged
        // until the program is started. The closing null pointer marks the end of the list.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        FileActions actions;
        if (!actions.Ok())
            return E_FAIL;
        if (!options.workingFolder.empty() &&
            posix_spawn_file_actions_addchdir_np(actions.Get(), options.workingFolder.c_str()) != 0)
            return E_FAIL;

        // Both calls return an error number directly instead of setting errno, so 0 is the only
        // success.
        auto start = [&](pid_t& pid) {
            return searchPath
                ? posix_spawnp(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ)
                : posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ);
        };
        if (options.wait) {
            pid_t pid = 0;
            if (start(pid) != 0)
                return E_FAIL;
            // A program that ends with a nonzero code still gives S_OK; E_FAIL here means only
            // that its end could not be learned.
            const int code = WaitFor(pid);
            if (exitCode)
                *exitCode = code;
            return code < 0 ? E_FAIL : S_OK;
        }
        // A program that is not waited for is started from a short-lived intermediate
        // process, so it is adopted and reaped by init. No thread of ours waits for it:
        // such a thread would outlive a library that is unloaded after starting a program.
        const pid_t intermediate = fork();
        if (intermediate < 0)
            return E_FAIL;
        if (intermediate == 0) {
            pid_t pid = 0;
            // _exit skips the exit handlers and stream flushing that belong to the parent, which
            // would otherwise run twice. A failed start becomes status 127, which the parent's
            // WaitFor reports as E_FAIL.
            _exit(start(pid) == 0 ? 0 : 127);
        }
        return WaitFor(intermediate) == 0 ? S_OK : E_FAIL;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

namespace {

// Owns one file descriptor, with -1 for none. Reset closes the held one before taking the new one.
class Fd final {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int Get() const noexcept { return m_fd; }
    void Reset(int fd = -1) noexcept
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

} // namespace

bool IsWritableOnlyByOwnerOrRoot(const std::filesystem::path& path)
{
    const auto guarded = [](const std::filesystem::path& p) {
        struct stat st{};
        if (::stat(p.c_str(), &st) != 0)
            return false;
        const bool owner = st.st_uid == 0 || st.st_uid == ::geteuid();
        // Either write bit is enough to fail: mode 0755 passes, 0775 does not.
        return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    std::error_code ec;
    // A bare file name has an empty parent path, which stat would refuse. Made absolute first, it
    // yields the folder that is to be checked.
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec || full.empty())
        return false;
    return guarded(full) && guarded(full.parent_path());
}

HRESULT SpawnAndCollect(const std::string& program, const std::vector<std::string>& arguments, int timeLimitMs,
                        size_t maxOutput, SpawnOutput& result, int answerFd)
{
    // Cleared before the checks, so a refused call never leaves the output of an earlier one.
    result = SpawnOutput{};
    if (program.empty() || program[0] != '/' || program.find('\0') != std::string::npos || answerFd < 1 ||
        answerFd == 2)
        return E_INVALIDARG;
    try {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        // Close-on-exec, so programs that other threads start meanwhile never hold the
        // write end open; the child gets it as its answer descriptor only. Both ends lie
        // above the descriptors the child is given, so no dup2 lands on its own source.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return E_FAIL;
        Fd readEnd(fds[0]), writeEnd(fds[1]);
        // The child's actions run in order, so the write end must survive the opens on 0, 1 and 2
        // until the last dup2. With answerFd 5 the floor is 6, and a write end at 4 is moved to 6
        // or higher.
        const int floor = std::max(answerFd, 2) + 1;
        if (writeEnd.Get() < floor) {
            const int moved = fcntl(writeEnd.Get(), F_DUPFD_CLOEXEC, floor);
            if (moved < 0)
                return E_FAIL;
            writeEnd.Reset(moved);
        }
        // The read end never blocks: once the program has ended, what is left is drained.
        if (fcntl(readEnd.Get(), F_SETFL, fcntl(readEnd.Get(), F_GETFL) | O_NONBLOCK) != 0)
            return E_FAIL;
        FileActions actions;
        if (!actions.Ok() || posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0) != 0)
            return E_FAIL;
        // With answerFd 1 this is skipped, and the program's standard error stays the caller's.
        if (answerFd != 1 &&
            (posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0) != 0 ||
             posix_spawn_file_actions_adddup2(actions.Get(), 1, 2) != 0))
            return E_FAIL;
        if (posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), answerFd) != 0)
            return E_FAIL;
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), actions.Get(), nullptr, argv.data(), environ) != 0)
            return E_FAIL;
        // While the caller held its own copy of the write end, read would never report the end of
        // the output.
        writeEnd.Reset();

        // A limit of 0 or below puts the deadline at now, so the program is killed on the first
        // pass. The steady clock keeps changes of the system time out of it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeLimitMs));
        int status = 0;
        pid_t done = 0;
        // Reads what is waiting; false at the end of the output or on an error.
        const auto drain = [&]() {
            for (;;) {
                uint8_t buf[4096];
                const ssize_t k = read(readEnd.Get(), buf, sizeof buf);
                if (k < 0 && errno == EINTR)
                    continue;
                if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    return true;
                if (k <= 0)
                    return false; // every writer closed it
                // Tested before storing, so output never grows past maxOutput, though exactly that
                // many bytes are allowed. The block that crosses the limit is dropped whole: with
                // a limit of 5000 and reads of 4096 and 1000, 4096 bytes are kept.
                if (result.output.size() + static_cast<size_t>(k) > maxOutput) {
                    result.overflowed = true;
                    return false;
                }
                result.output.insert(result.output.end(), buf, buf + k);
            }
        };
        // done is 0 while the program runs, its pid once it is reaped, and negative if the wait
        // failed. After a nonzero result waitpid is not called again, because a reaped pid no
        // longer belongs to this child.
        const auto ended = [&]() {
            if (done == 0) {
                done = waitpid(pid, &status, WNOHANG);
                if (done < 0 && errno == EINTR)
                    done = 0;
            }
            return done != 0;
        };
        // The program's end is looked for between reads at this interval.
        constexpr int kExitCheckMs = 10;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.timedOut = true;
                break;
            }
            pollfd pfd{readEnd.Get(), POLLIN, 0};
            // The short wait matters when a process left behind keeps the channel open: no end of
            // output arrives then, and only the check of ended() stops the loop.
            const int pr = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left.count(), kExitCheckMs)));
            if (pr < 0 && errno == EINTR)
                continue;
            if (pr < 0)
                break;
            if (pr > 0 && !drain())
                break;
            // Everything the program wrote before it ended is in the channel now.
            if (ended()) {
                (void)drain();
                break;
            }
        }
        // Closed before the wait below, so a program that still writes gets a broken pipe instead
        // of blocking on a full one.
        readEnd.Reset();
        // A program that closed its output but runs on is still held to the limit.
        while (!result.timedOut && !result.overflowed && !ended()) {
            if (std::chrono::steady_clock::now() >= deadline)
                result.timedOut = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (done > 0) {
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
            return S_OK;
        }
        // While done is 0 the child is not reaped, so pid still names it even if it has just
        // ended. In that case the signal changes nothing and WaitFor returns the program's own
        // status.
        kill(pid, SIGKILL);
        result.exitCode = WaitFor(pid);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

} // namespace platform
