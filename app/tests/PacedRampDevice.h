#pragma once
// The paced sound device of the tests that record from the program's window: a private
// JACK server with the dummy driver, a client of it in a process of its own that plays
// a known ramp, and ALSA's jack device reading that ramp, the input the recording step
// finds by itself.

#include "driver-modules/tests/JackTest.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ramptest {

// The signal: the n-th frame the player plays carries ramp step (n mod kRampSteps) + 1
// on the left, in units of kStep 16-bit steps, and its negative on the right. A step of
// several units keeps each frame's step readable through the conversions between float
// and 16 bits.
constexpr int kStep = 8;
constexpr int kRampSteps = 2047;

// The ramp on a server's ports "<name>:left" and "<name>:right", played by the
// helper program in a process of its own, which counts the xruns the server reports
// in a file of the folder `folder`. It ends with the object, and with the process
// however that ends.
class RampPlayer {
public:
    RampPlayer(const std::string& server, std::string name, const std::filesystem::path& folder)
        : m_name(std::move(name)), m_xrunFile(folder / "ramp-xruns")
    {
        const std::filesystem::path readyFile = folder / "ramp-ready";
        std::string program = QVLD_JACK_RAMP_PLAYER;
        std::string serverArg = server;
        std::string ready = readyFile.string();
        std::string xruns = m_xrunFile.string();
        char* argv[] = {program.data(), serverArg.data(), m_name.data(), ready.data(), xruns.data(), nullptr};
        m_pid = drivertest::SpawnTiedToThisThread(argv);
        // Up to 20 s for its ports to run; a player that ended (no server) is not waited for.
        for (int attempt = 0; m_pid > 0 && attempt < 400 && !m_ready; ++attempt) {
            m_ready = std::filesystem::exists(readyFile);
            int status = 0;
            if (!m_ready && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            if (!m_ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~RampPlayer()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
            if (got == m_pid || got < 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(m_pid, SIGKILL);
        (void)::waitpid(m_pid, &status, 0);
    }
    RampPlayer(const RampPlayer&) = delete;
    RampPlayer& operator=(const RampPlayer&) = delete;

    [[nodiscard]] bool Ok() const noexcept { return m_ready; }
    [[nodiscard]] std::string Port(int p) const { return m_name + (p == 0 ? ":left" : ":right"); }
    // The xruns the server has reported to the player so far; -1 when their count
    // cannot be read.
    [[nodiscard]] int Xruns() const
    {
        std::ifstream in(m_xrunFile);
        int count = -1;
        in >> count;
        return in ? count : -1;
    }

private:
    std::string m_name;
    std::filesystem::path m_xrunFile;
    pid_t m_pid = -1;
    bool m_ready = false;
};

// The one sound device of these tests: ALSA's jack device, recording the ramp and
// playing to the server.
inline std::string TakeDevice(const RampPlayer& ramp)
{
    return "pcm.windowtake { type plug slave.pcm { type jack capture_ports { 0 \"" + ramp.Port(0) + "\" 1 \"" +
           ramp.Port(1) +
           "\" } playback_ports { 0 system:playback_1 1 system:playback_2 } } "
           "hint { show on description \"Paced take device\" } }\n";
}

// A private paced server for the tests that record from the window (44.1 kHz, 256-frame
// periods, two ports each way) with the ramp playing on it; named by `tag` and this
// process. SkipReason() is empty when the server runs.
class PacedRamp {
public:
    PacedRamp(const std::string& tag, const std::filesystem::path& folder)
    {
        const std::string jackd = drivertest::FindJackd();
        m_skip = drivertest::JackUnavailable(jackd);
        if (!m_skip.empty())
            return;
        const std::string name = "qvld-" + tag + "-" + std::to_string(::getpid());
        m_server.emplace(jackd, name, std::vector<std::string>{"-r44100", "-p256", "-C2", "-P2"});
        if (!m_server->Ready()) {
            m_skip = "jackd did not start";
            return;
        }
        m_ramp.emplace(m_server->Name(), name + "-ramp", folder);
    }

    [[nodiscard]] const std::string& SkipReason() const noexcept { return m_skip; }
    [[nodiscard]] drivertest::DummyJackServer& Server() { return *m_server; }
    [[nodiscard]] RampPlayer& Ramp() { return *m_ramp; }

private:
    std::string m_skip;
    std::optional<drivertest::DummyJackServer> m_server; // goes after the ramp
    std::optional<RampPlayer> m_ramp;
};

} // namespace ramptest
