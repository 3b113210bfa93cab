#include "driver-modules/asio/CBWAsioDriverModule.h"
#include "driver-modules/tests/DriverTestSupport.h"
#include "driver-modules/tests/DummyJackServer.h"
#include "platform/audio/JackAudioBackend.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace {

using namespace drivermodules;

// The tests' server: 48 kHz, 64 frames a period, two ports each way.
class DummyJack : public drivertest::DummyJackServer {
public:
    explicit DummyJack(const std::string& jackd)
        : DummyJackServer(jackd, "qvld-test-" + std::to_string(::getpid()), {"-r48000", "-p64"})
    {
    }
    ~DummyJack() { EXPECT_TRUE(Stop()) << "jackd did not end within a minute and was killed"; }
};

TEST(JackBackend, WithoutAServerNoDriverIsListed)
{
    platform::audio::JackAudioBackend backend({"qvld-no-such-server"});
    EXPECT_TRUE(backend.DriverNames().empty());
    EXPECT_EQ(backend.CreateDriver("ALSA default"), nullptr);
}

TEST(JackBackend, TheAsioModuleStreamsThroughADummyServer)
{
    const std::string jackd = drivertest::FindJackd();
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
    module.Host().RemoveBackend(backend.get());
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.callsAfterDestroy, 0);
    EXPECT_FALSE(host.orderBroken);
}

// The module's error notices, as the device engine receives them.
struct NoticeLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<uint32_t, int32_t>> notices;

    static void Notify(void* context, uint32_t first, int32_t second)
    {
        auto& log = *static_cast<NoticeLog*>(context);
        std::lock_guard lock(log.mutex);
        log.notices.emplace_back(first, second);
        log.changed.notify_all();
    }
};

TEST(JackBackend, AServerThatEndsMidStreamIsADeviceErrorAndTheModuleStillCloses)
{
    const std::string jackd = drivertest::FindJackd();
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
    NoticeLog log;
    ASSERT_TRUE(module.CreateDevice(r, &drivertest::TestHost::Output, &drivertest::TestHost::Input, &host,
                                    &NoticeLog::Notify, &log));
    ASSERT_TRUE(module.Play());
    host.WaitOutputFrames(64 * 20);
    {
        std::lock_guard lock(log.mutex);
        EXPECT_TRUE(log.notices.empty()) << "a notice while the server ran";
    }

    ASSERT_TRUE(server.Stop()) << "jackd did not end within a minute and was killed";
    {
        std::unique_lock lock(log.mutex);
        EXPECT_TRUE(log.changed.wait_for(lock, std::chrono::seconds(30), [&] { return !log.notices.empty(); }))
            << "the end of the server was not reported";
    }
    // Closing the device after the loss returns, and no notice follows a stop.
    module.Stop();
    module.DestroyDevice();
    module.Host().RemoveBackend(backend.get());
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.notices.size(), 1u);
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
    const std::string jackd = drivertest::FindJackd();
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
    const char** outs = jack_get_ports(patch, "^QVLD-[0-9]+-[0-9]+:out ", nullptr, JackPortIsOutput);
    const char** ins = jack_get_ports(patch, "^QVLD-[0-9]+-[0-9]+:in ", nullptr, JackPortIsInput);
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

    // From the first block that came back on, every block is whole: one played block's
    // mark from its first sample to its last. A loaded machine may make the server skip
    // a cycle (an xrun), which shifts the blocks after it; so the lag is the one most
    // blocks show, and it must be two.
    std::lock_guard lock(host.mutex);
    size_t first = 0;
    while (first < host.heard.size() && host.heard[first] == 0.0f)
        first += 2;
    ASSERT_LT(first + 2 * 100, host.heard.size()) << "nothing came back";
    std::map<int64_t, int64_t> lags;
    int64_t blocks = 0;
    for (size_t i = first; i < host.heard.size(); i += 2, ++blocks) {
        const int64_t j = static_cast<int64_t>(i / 2);
        const float mark = host.heard[i];
        ASSERT_EQ(host.heard[i + 1], mark) << "block " << j << " came back torn";
        const int64_t played = static_cast<int64_t>(mark * 1024.0f) - 1;
        ASSERT_EQ(LoopHost::Mark(played), mark) << "block " << j << " is no block that was played";
        ++lags[((j - played) % 512 + 512) % 512];
    }
    const auto most = std::max_element(lags.begin(), lags.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(most->first, 2);
    EXPECT_GE(most->second * 2, blocks) << "the lag changed too often";
}

} // namespace
