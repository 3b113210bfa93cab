#pragma once
// A private JACK server for tests and benchmarks: jackd with the dummy driver (paced by
// the clock, no sound card) under a server name of its own, without real-time
// scheduling. Every wait has a bound. The server ends with the object that started it,
// and with the process however that ends (a failed assertion, a crash, a kill at a
// time-out): the kernel kills it when the thread that started it is gone, so start it
// from the thread that runs the test.

#include "platform/audio/JackAudioBackend.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace drivertest {

// jackd on the PATH; empty when it is not installed.
inline std::string FindJackd()
{
    const char* path = std::getenv("PATH");
    const std::string rest = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t colon = rest.find(':', start);
        const std::string dir = rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::filesystem::path candidate = std::filesystem::path(dir) / "jackd";
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return {};
}

// Starts the program argv[0] (an absolute path) with the arguments argv (ending with a
// null); the kernel kills it with SIGKILL when the calling thread ends, however it
// ends. The child's pid, or -1.
inline pid_t SpawnTiedToThisThread(char* const argv[])
{
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec in a threaded process.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    return pid;
}

class DummyJackServer {
public:
    // Starts jackd -n<name> -r -ddummy with the driver options (rate, period, ports)
    // and waits up to 10 s for it to answer.
    DummyJackServer(const std::string& jackd, std::string name, const std::vector<std::string>& driverOptions)
        : m_name(std::move(name))
    {
        std::vector<std::string> args = {jackd, "-n" + m_name, "-r", "-ddummy"};
        args.insert(args.end(), driverOptions.begin(), driverOptions.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = SpawnTiedToThisThread(argv.data());
        m_started = m_pid > 0;
        for (int attempt = 0; m_started && attempt < 200 && !m_ready; ++attempt) {
            m_ready = platform::audio::JackServerReachable(m_name);
            if (!m_ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Asks the server to end; one that has not ended within a minute is killed.
    ~DummyJackServer() { (void)Stop(); }
    DummyJackServer(const DummyJackServer&) = delete;
    DummyJackServer& operator=(const DummyJackServer&) = delete;

    [[nodiscard]] bool Ready() const noexcept { return m_ready; }
    [[nodiscard]] const std::string& Name() const noexcept { return m_name; }
    // The server's process, for a test that holds it still (SIGSTOP) and lets it go on.
    [[nodiscard]] pid_t Pid() const noexcept { return m_pid; }

    // Ends the server; false when it had to be killed.
    bool Stop()
    {
        if (!m_started)
            return true;
        m_started = false;
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid || got < 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(m_pid, SIGKILL);
        (void)::waitpid(m_pid, &status, 0);
        return false;
    }

private:
    std::string m_name;
    pid_t m_pid = -1;
    bool m_started = false;
    bool m_ready = false;
};

} // namespace drivertest
