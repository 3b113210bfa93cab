#include "driver-modules/asio/CBWAsioDriverModule.h"
#include "driver-modules/tests/DriverTestSupport.h"
#include "platform/audio/JackAudioBackend.h"
#include "platform/tests/ChildWaits.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <jack/jack.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

extern char** environ;

namespace {

using namespace drivermodules;

std::string FindJackd()
{
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin";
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

// jackd with the dummy driver under a server name of its own, without real-time.
class DummyJack {
public:
    explicit DummyJack(const std::string& jackd) : m_name("qvld-test-" + std::to_string(::getpid()))
    {
        const std::string n = "-n" + m_name;
        const char* argv[] = {jackd.c_str(), n.c_str(), "-r", "-ddummy", "-r48000", "-p64", nullptr};
        m_started = posix_spawn(&m_pid, jackd.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) == 0;
        // A bounded wait for the server to answer.
        for (int attempt = 0; m_started && attempt < 200 && !m_ready; ++attempt) {
            m_ready = platform::audio::JackServerReachable(m_name);
            if (!m_ready)
                ::usleep(50000);
        }
    }
    ~DummyJack()
    {
        if (m_started) {
            // A server that does not end on request within a minute is killed.
            ::kill(m_pid, SIGTERM);
            (void)testwait::ReapChild(m_pid);
        }
    }
    [[nodiscard]] bool Ready() const noexcept { return m_ready; }
    [[nodiscard]] const std::string& Name() const noexcept { return m_name; }

private:
    std::string m_name;
    pid_t m_pid = -1;
    bool m_started = false;
    bool m_ready = false;
};

TEST(JackBackend, WithoutAServerNoDriverIsListed)
{
    platform::audio::JackAudioBackend backend({"qvld-no-such-server"});
    EXPECT_TRUE(backend.DriverNames().empty());
    EXPECT_EQ(backend.CreateDriver("ALSA default"), nullptr);
}

TEST(JackBackend, TheAsioModuleStreamsThroughADummyServer)
{
    const std::string jackd = FindJackd();
    if (jackd.empty())
        GTEST_SKIP() << "jackd is not installed";
    DummyJack server(jackd);
    if (!server.Ready())
        GTEST_SKIP() << "jackd did not start";
    auto backend = std::make_shared<platform::audio::JackAudioBackend>(std::vector<std::string>{server.Name()});
    auto& module = asio::CBWAsioDriverModule::Instance();
    module.Host().AddBackend(backend);
    DriverPropertyRecord r = drivertest::FreshRecord();
    const std::u16string name = u"JACK " + std::u16string(server.Name().begin(), server.Name().end());
    SetName(r.outputDevice, name);
    SetName(r.inputDevice, name);
    AreaSet<double>(r, asio::kAsioRequestedRate, 48000.0);
    drivertest::TestHost host;
    ASSERT_TRUE(module.CreateDevice(r, &drivertest::TestHost::Output, &drivertest::TestHost::Input, &host, nullptr,
                                    nullptr));
    EXPECT_EQ(r.sampleRate, 48000.0);
    EXPECT_EQ(r.framesPerBuffer, 64);
    EXPECT_EQ(r.bits, 32);
    ASSERT_TRUE(module.Play());
    host.WaitOutputFrames(64 * 20);
    module.Stop();
    module.DestroyDevice();
    {
        std::lock_guard lock(host.mutex);
        host.destroyed = true;
    }
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.callsAfterDestroy, 0);
    EXPECT_FALSE(host.orderBroken);
    module.Host().RemoveBackend(backend.get());
}

// What the module plays on its first output comes back on its first input when the two
// are joined on the server: each block carries its number, and every block that comes
// back is, unchanged, the block played two periods before: the server plays a block the
// period after the host wrote it, and a connection from a client back to itself hands
// it over one period later.
struct LoopHost {
    std::mutex mutex;
    std::condition_variable changed;
    int64_t played = 0;
    std::vector<float> heard; // the first and last sample of each input block of channel 0

    static float Mark(int64_t block) { return static_cast<float>(block % 512 + 1) / 1024.0f; }
    static void Output(int32_t channel, int32_t count, int32_t frames, float* samples, void* user)
    {
        auto& h = *static_cast<LoopHost*>(user);
        std::lock_guard lock(h.mutex);
        for (int32_t k = 0; k < frames; ++k)
            samples[k] = channel == 0 ? Mark(h.played) : 0.0f;
        if (channel + 1 == count)
            ++h.played;
    }
    static void Input(int32_t channel, int32_t, int32_t frames, float* samples, void* user)
    {
        auto& h = *static_cast<LoopHost*>(user);
        if (channel != 0)
            return;
        std::lock_guard lock(h.mutex);
        h.heard.push_back(samples[0]);
        h.heard.push_back(samples[frames - 1]);
        h.changed.notify_all();
    }
};

TEST(JackBackend, WhatTheAsioModulePlaysComesBackTwoPeriodsLaterWhole)
{
    const std::string jackd = FindJackd();
    if (jackd.empty())
        GTEST_SKIP() << "jackd is not installed";
    DummyJack server(jackd);
    if (!server.Ready())
        GTEST_SKIP() << "jackd did not start";
    auto backend = std::make_shared<platform::audio::JackAudioBackend>(std::vector<std::string>{server.Name()});
    auto& module = asio::CBWAsioDriverModule::Instance();
    module.Host().AddBackend(backend);
    DriverPropertyRecord r = drivertest::FreshRecord();
    const std::u16string name = u"JACK " + std::u16string(server.Name().begin(), server.Name().end());
    SetName(r.outputDevice, name);
    SetName(r.inputDevice, name);
    AreaSet<double>(r, asio::kAsioRequestedRate, 48000.0);
    LoopHost host;
    ASSERT_TRUE(module.CreateDevice(r, &LoopHost::Output, &LoopHost::Input, &host, nullptr, nullptr));
    ASSERT_EQ(r.framesPerBuffer, 64);
    ASSERT_TRUE(module.Play());

    // Join the module's first output to its first input, as a cable would.
    jack_status_t status{};
    jack_client_t* patch = jack_client_open("qvld-test-patch", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                            &status, server.Name().c_str());
    ASSERT_NE(patch, nullptr);
    const char** outs = jack_get_ports(patch, "^QVLD:out ", nullptr, JackPortIsOutput);
    const char** ins = jack_get_ports(patch, "^QVLD:in ", nullptr, JackPortIsInput);
    ASSERT_NE(outs, nullptr);
    ASSERT_NE(ins, nullptr);
    EXPECT_EQ(jack_connect(patch, outs[0], ins[0]), 0) << outs[0] << " -> " << ins[0];
    jack_free(outs);
    jack_free(ins);

    {
        std::unique_lock lock(host.mutex);
        EXPECT_TRUE(host.changed.wait_for(lock, std::chrono::seconds(60), [&] { return host.heard.size() >= 2 * 400; }))
            << "the stream gave " << host.heard.size() / 2 << " of 400 input blocks";
    }
    module.Stop();
    module.DestroyDevice();
    jack_client_close(patch);
    module.Host().RemoveBackend(backend.get());

    // From the first block that came back on: block j heard block j - lag, whole.
    std::lock_guard lock(host.mutex);
    size_t first = 0;
    while (first < host.heard.size() && host.heard[first] == 0.0f)
        first += 2;
    ASSERT_LT(first + 2 * 100, host.heard.size()) << "nothing came back";
    const int64_t firstBlock = static_cast<int64_t>(first / 2);
    const int64_t lag = (firstBlock - (static_cast<int64_t>(host.heard[first] * 1024.0f) - 1) + 512 * 8) % 512;
    EXPECT_EQ(lag, 2);
    for (size_t i = first; i < host.heard.size(); i += 2) {
        const int64_t j = static_cast<int64_t>(i / 2);
        ASSERT_EQ(host.heard[i], LoopHost::Mark(j - lag)) << "block " << j << " of lag " << lag;
        ASSERT_EQ(host.heard[i + 1], LoopHost::Mark(j - lag)) << "block " << j << " of lag " << lag;
    }
}

} // namespace
