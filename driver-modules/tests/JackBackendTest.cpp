#include "driver-modules/asio/CBWAsioDriverModule.h"
#include "driver-modules/tests/DriverTestSupport.h"
#include "platform/audio/JackAudioBackend.h"
#include "platform/tests/ChildWaits.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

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

} // namespace
