#include "driver-modules/asio/CBWAsioDriverModule.h"
#include "driver-modules/directsound/CBWDsDriverModule.h"
#include "driver-modules/directsound/DsDefaults.h"
#include "driver-modules/tests/DriverTestSupport.h"
#include "driver-modules/tests/JackTest.h"
#include "platform/audio/JackAudioBackend.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace drivermodules;

// The tests' server: 48 kHz, 64 frames a period, two ports each way.
class DummyJack : public drivertest::DummyJackServer {
public:
    // Each server of the process has a name of its own: a client of the library that
    // was last joined to a server of the same name must never find this one's place.
    explicit DummyJack(const std::string& jackd, const std::vector<std::string>& ports = {})
        : DummyJackServer(jackd, "qvld-test-" + std::to_string(::getpid()) + "-" + std::to_string(++s_servers),
                          Options(ports))
    {
    }
    ~DummyJack() { EXPECT_TRUE(Stop()) << "jackd did not end within a minute and was killed"; }

    // The ASIO module's settings for this server, both ways, at its rate.
    [[nodiscard]] DriverPropertyRecord AsioRecord() const
    {
        DriverPropertyRecord r = drivertest::FreshRecord();
        const std::u16string name = u"JACK " + std::u16string(Name().begin(), Name().end());
        SetName(r.outputDevice, name);
        SetName(r.inputDevice, name);
        AreaSet<double>(r, asio::kAsioRequestedRate, 48000.0);
        return r;
    }

private:
    static std::vector<std::string> Options(const std::vector<std::string>& ports)
    {
        std::vector<std::string> options = {"-r48000", "-p64"};
        options.insert(options.end(), ports.begin(), ports.end());
        return options;
    }
    static inline int s_servers = 0;
};

// Whether the process has ended: gone, or a zombie that nobody reaps.
bool ProcessEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A test process that is killed outright, with no destructor run, takes the server's
// process with it: a child started as the servers are, by a process that then dies.
TEST(DummyJackServer, AServerEndsWithTheProcessThatStartedItHoweverThatEnds)
{
    char program[] = "/bin/sleep";
    char seconds[] = "600";
    char* argv[] = {program, seconds, nullptr};
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        ::close(pipeFds[0]);
        const pid_t server = drivertest::SpawnTiedToThisThread(argv);
        (void)!::write(pipeFds[1], &server, sizeof server);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ::close(pipeFds[1]);
    pid_t server = -1;
    const ssize_t got = ::read(pipeFds[0], &server, sizeof server);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof server));
    ASSERT_GT(server, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ProcessEnded(server) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ended = ProcessEnded(server);
    if (!ended)
        ::kill(server, SIGKILL);
    EXPECT_TRUE(ended) << "the started program outlived the process that started it";
}

// The test process's /dev/shm, where JACK keeps its server table and database, is its
// own: what it puts there its parent (ctest, outside) never sees, and the programs it
// starts (the servers) see the same.
TEST(DummyJackServer, TheTestProcessHasADevShmOfItsOwnThatItsServersShare)
{
    const char* privateShm = std::getenv("QVLD_TEST_PRIVATE_SHM");
    // A machine that refuses the process a mount namespace keeps the shared table.
    if (privateShm == nullptr || std::string(privateShm) != "1")
        GTEST_SKIP() << "this machine gives the test process no /dev/shm of its own";
    const std::string parent = "/proc/" + std::to_string(::getppid());
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::is_directory(parent + "/root/dev/shm", ec)) << "cannot look into " << parent;
    EXPECT_NE(std::filesystem::read_symlink("/proc/self/ns/mnt", ec), std::filesystem::read_symlink(parent + "/ns/mnt", ec));
    const std::string probe = "qvld-shm-probe-" + std::to_string(::getpid());
    {
        std::ofstream("/dev/shm/" + probe) << "here";
    }
    EXPECT_FALSE(std::filesystem::exists(parent + "/root/dev/shm/" + probe, ec));
    std::string check = "test -e /dev/shm/" + probe;
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {shell, dashC, check.data(), nullptr};
    const pid_t child = drivertest::SpawnTiedToThisThread(argv);
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a started program does not see the process's /dev/shm";
    std::filesystem::remove("/dev/shm/" + probe, ec);
}

TEST(JackBackend, WithoutAServerNoDriverIsListed)
{
    platform::audio::JackAudioBackend backend({"qvld-no-such-server"});
    EXPECT_TRUE(backend.DriverNames().empty());
    EXPECT_EQ(backend.CreateDriver("ALSA default"), nullptr);
}

TEST(JackBackend, TheAsioModuleStreamsThroughADummyServer)
{
    QVLD_JACKD_OR_SKIP(jackd);
    DummyJack server(jackd);
    if (!server.Ready())
        QVLD_JACK_UNAVAILABLE("jackd did not start");
    auto backend = std::make_shared<platform::audio::JackAudioBackend>(std::vector<std::string>{server.Name()});
    auto& module = asio::CBWAsioDriverModule::Instance();
    module.Host().AddBackend(backend);
    DriverPropertyRecord r = server.AsioRecord();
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
    QVLD_JACKD_OR_SKIP(jackd);
    DummyJack server(jackd);
    if (!server.Ready())
        QVLD_JACK_UNAVAILABLE("jackd did not start");
    auto backend = std::make_shared<platform::audio::JackAudioBackend>(std::vector<std::string>{server.Name()});
    auto& module = asio::CBWAsioDriverModule::Instance();
    module.Host().AddBackend(backend);
    DriverPropertyRecord r = server.AsioRecord();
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
    // The cable stays when the client that laid it leaves. It leaves now, while the server
    // has nothing else to do: a close that meets the module's own client leaving the graph
    // can wait on the server for good.
    jack_client_close(patch);

    {
        std::unique_lock lock(host.mutex);
        EXPECT_TRUE(host.changed.wait_for(lock, std::chrono::seconds(60), [&] { return host.heard.size() >= 2 * 400; }))
            << "the stream gave " << host.heard.size() / 2 << " of 400 input blocks";
    }
    module.Stop();
    module.DestroyDevice();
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

// A host whose input call holds one block far longer than the device's ring lasts, and
// that counts the module's error notices.
// ALSA's jack device on the test's server, as "Paced out" and "Paced in", for as long as
// this lives; the process's own ALSA and JACK choice is put back after.
class PacedAlsaDevices {
public:
    explicit PacedAlsaDevices(const DummyJack& server)
    {
        const char* oldServer = std::getenv("JACK_DEFAULT_SERVER");
        m_server = oldServer != nullptr ? oldServer : "";
        ::setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);
        const char* oldConfig = std::getenv("ALSA_CONFIG_PATH");
        m_config = oldConfig != nullptr ? oldConfig : "";
        const std::filesystem::path conf = drivertest::TempFolder() / "paced-alsa.conf";
        std::ofstream(conf) << "pcm.pacedout { type plug slave.pcm { type jack playback_ports {"
                               " 0 system:playback_1 1 system:playback_2 } }"
                               " hint { show on description \"Paced out|IOIDOutput\" } }\n"
                               "pcm.pacedin { type plug slave.pcm { type jack capture_ports {"
                               " 0 system:capture_1 1 system:capture_2 } }"
                               " hint { show on description \"Paced in|IOIDInput\" } }\n";
        ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        snd_config_update_free_global();
    }
    ~PacedAlsaDevices()
    {
        if (m_server.empty())
            ::unsetenv("JACK_DEFAULT_SERVER");
        else
            ::setenv("JACK_DEFAULT_SERVER", m_server.c_str(), 1);
        if (m_config.empty())
            ::unsetenv("ALSA_CONFIG_PATH");
        else
            ::setenv("ALSA_CONFIG_PATH", m_config.c_str(), 1);
        snd_config_update_free_global();
    }
    // The DirectSound module's settings for both devices: stereo, 48 kHz, 16 bits, two
    // rings of 512 frames.
    [[nodiscard]] static DriverPropertyRecord DsRecord()
    {
        DriverPropertyRecord r = drivertest::FreshRecord();
        SetName(r.outputDevice, u"Paced out");
        SetName(r.inputDevice, u"Paced in");
        ds::WriteRequest(r, {2, 2, 48000, 16, 512, 2});
        return r;
    }
    PacedAlsaDevices(const PacedAlsaDevices&) = delete;
    PacedAlsaDevices& operator=(const PacedAlsaDevices&) = delete;

private:
    std::string m_server, m_config;
};

struct StallingHost {
    std::mutex mutex;
    std::condition_variable changed;
    int64_t inputBlocks = 0;
    int notices = 0;

    static void Input(int32_t channel, int32_t count, int32_t, float*, void* user)
    {
        auto& h = *static_cast<StallingHost*>(user);
        if (channel + 1 != count)
            return;
        int64_t blocks = 0;
        {
            std::lock_guard lock(h.mutex);
            blocks = ++h.inputBlocks;
            h.changed.notify_all();
        }
        if (blocks == 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    static void Notice(void* user, uint32_t, int32_t)
    {
        auto& h = *static_cast<StallingHost*>(user);
        std::lock_guard lock(h.mutex);
        ++h.notices;
        h.changed.notify_all();
    }
    bool WaitNotice()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return notices > 0; });
    }
    bool WaitInputBlocks(int64_t blocks)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return inputBlocks >= blocks; });
    }
};

// The DirectSound module records from ALSA's jack device on the dummy server: a host
// that falls behind by half a second overruns the 20 ms ring, the module recovers and
// goes on, and the host hears of no device error, which would end its take.
TEST(JackBackend, ADirectSoundOverrunIsRecoveredWithoutADeviceError)
{
    QVLD_JACKD_OR_SKIP(jackd);
    DummyJack server(jackd);
    if (!server.Ready())
        QVLD_JACK_UNAVAILABLE("jackd did not start");
    const PacedAlsaDevices devices(server);

    auto& module = ds::CBWDsDriverModule::Instance();
    DriverPropertyRecord r = PacedAlsaDevices::DsRecord();
    StallingHost host;
    ASSERT_TRUE(module.CreateDevice(r, nullptr, &StallingHost::Input, &host, &StallingHost::Notice, &host));
    ASSERT_TRUE(module.Capture().IsOpen()) << "ALSA's jack device did not open for capture";
    ASSERT_TRUE(module.Play());
    const bool streamed = host.WaitInputBlocks(40);
    const int64_t xruns = module.Capture().Xruns();
    module.Stop();
    module.DestroyDevice();
    EXPECT_TRUE(streamed) << "the capture did not go on after the stall";
    EXPECT_GE(xruns, 1) << "the stall did not overrun the ring";
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.notices, 0) << "a recovered overrun was reported as a device error";
}

// A server that stops running its clients (held still here) leaves ALSA's jack device
// with neither data nor an error: the module ends the stream and tells the host of a
// device error, so a take ends with what it has where it would wait for ever, and the
// module still closes once the server goes on.
TEST(JackBackend, ADirectSoundStreamThatStopsDeliveringIsADeviceError)
{
    QVLD_JACKD_OR_SKIP(jackd);
    DummyJack server(jackd);
    if (!server.Ready())
        QVLD_JACK_UNAVAILABLE("jackd did not start");
    const PacedAlsaDevices devices(server);

    auto& module = ds::CBWDsDriverModule::Instance();
    DriverPropertyRecord r = PacedAlsaDevices::DsRecord();
    const int64_t stallsBefore = module.Capture().Stalls() + module.Render().Stalls();
    StallingHost host;
    ASSERT_TRUE(module.CreateDevice(r, nullptr, &StallingHost::Input, &host, &StallingHost::Notice, &host));
    ASSERT_TRUE(module.Capture().IsOpen()) << "ALSA's jack device did not open for capture";
    ASSERT_TRUE(module.Play());
    const bool streamed = host.WaitInputBlocks(8);
    ::kill(server.Pid(), SIGSTOP);
    const bool told = host.WaitNotice();
    ::kill(server.Pid(), SIGCONT);
    module.Stop();
    module.DestroyDevice();
    EXPECT_TRUE(streamed) << "the capture did not stream before the server was held";
    EXPECT_TRUE(told) << "a stream that stopped delivering was not reported within a minute";
    EXPECT_GT(module.Capture().Stalls() + module.Render().Stalls(), stallsBefore)
        << "the notice was not the end of a stalled stream";
}

// A host of the platform's driver that plays one constant on every output and keeps,
// for every input, the largest magnitude it has heard.
struct WideHost final : platform::audio::IAsioHost {
    std::vector<platform::audio::AsioBufferInfo> infos;
    int32_t frames = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> heard; // by input
    int64_t switches = 0;

    void BufferSwitch(int32_t half, bool) override
    {
        std::lock_guard lock(mutex);
        size_t input = 0;
        for (const auto& b : infos) {
            auto* samples = static_cast<float*>(b.buffers[half]);
            if (!b.isInput) {
                std::fill(samples, samples + frames, 0.25f);
                continue;
            }
            for (int32_t k = 0; k < frames; ++k)
                heard[input] = std::max(heard[input], std::abs(samples[k]));
            ++input;
        }
        ++switches;
        changed.notify_all();
    }
    const platform::audio::AsioTimeInfo* BufferSwitchTimeInfo(const platform::audio::AsioTimeInfo*, int32_t half,
                                                               bool direct) override
    {
        BufferSwitch(half, direct);
        return nullptr;
    }
    int32_t AsioMessage(int32_t, int32_t, void*, double*) override { return 0; }
    void SampleRateDidChange(double) override {}
};

// A server of more ports than a period's table once held (64): every port counts. The
// driver plays through its last output into its last input, joined on the server as a
// cable would; only that input hears it, and the others stay silent.
TEST(JackBackend, EveryPortOfAServerOfSeventyInputsCarriesItsSamples)
{
    QVLD_JACKD_OR_SKIP(jackd);
    constexpr int32_t kInputs = 70, kOutputs = 2;
    DummyJack server(jackd, {"-C" + std::to_string(kInputs), "-P" + std::to_string(kOutputs)});
    if (!server.Ready())
        QVLD_JACK_UNAVAILABLE("jackd did not start");
    platform::audio::JackAudioBackend backend(std::vector<std::string>{server.Name()});
    auto driver = backend.CreateDriver("JACK " + server.Name());
    ASSERT_NE(driver, nullptr);
    platform::audio::AsioDriverInfo info;
    ASSERT_EQ(driver->Init(info), platform::audio::kAseOK) << info.errorMessage;
    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(driver->GetChannels(inputs, outputs), platform::audio::kAseOK);
    ASSERT_EQ(inputs, kInputs);
    ASSERT_EQ(outputs, kOutputs);
    WideHost host;
    for (int32_t c = 0; c < kInputs + kOutputs; ++c) {
        platform::audio::AsioBufferInfo b;
        b.isInput = c < kInputs;
        b.channelNum = b.isInput ? c : c - kInputs;
        host.infos.push_back(b);
    }
    host.frames = 64;
    host.heard.assign(kInputs, 0.0f);
    ASSERT_EQ(driver->CreateBuffers(host.infos.data(), static_cast<int32_t>(host.infos.size()), host.frames, &host),
              platform::audio::kAseOK);
    ASSERT_EQ(driver->Start(), platform::audio::kAseOK);

    jack_status_t status{};
    jack_client_t* patch = jack_client_open("qvld-test-patch", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                            &status, server.Name().c_str());
    ASSERT_NE(patch, nullptr);
    // The driver's own ports of the last physical port each way.
    const auto own = [&](const char* pattern, const std::string& physical) {
        std::string found;
        if (const char** names = jack_get_ports(patch, pattern, nullptr, 0)) {
            for (const char** n = names; *n != nullptr && found.empty(); ++n)
                if (jack_port_t* port = jack_port_by_name(patch, *n);
                    port != nullptr && jack_port_connected_to(port, physical.c_str()))
                    found = *n;
            jack_free(names);
        }
        return found;
    };
    const std::string out = own("^QVLD-[0-9]+-[0-9]+:out ", "system:playback_" + std::to_string(kOutputs));
    const std::string in = own("^QVLD-[0-9]+-[0-9]+:in ", "system:capture_" + std::to_string(kInputs));
    ASSERT_FALSE(out.empty()) << "no port of the driver plays to the last playback port";
    ASSERT_FALSE(in.empty()) << "no port of the driver hears the last capture port";
    EXPECT_EQ(jack_connect(patch, out.c_str(), in.c_str()), 0) << out << " -> " << in;
    jack_client_close(patch);

    bool heard = false;
    {
        std::unique_lock lock(host.mutex);
        heard = host.changed.wait_for(lock, std::chrono::seconds(60), [&] { return host.heard.back() > 0.0f; });
    }
    (void)driver->Stop();
    (void)driver->DisposeBuffers();
    (void)driver->Exit();
    std::lock_guard lock(host.mutex);
    EXPECT_TRUE(heard) << "the last input never heard the last output in " << host.switches << " switches";
    EXPECT_EQ(host.heard.back(), 0.25f);
    for (int32_t c = 0; c + 1 < kInputs; ++c)
        EXPECT_EQ(host.heard[static_cast<size_t>(c)], 0.0f) << "input " << c;
}

// Last of the server tests: the client library keeps state of the process's clients
// that a server's death leaves behind, and a later client of another server in the
// same process can then fail to reach it or hang in its open.
TEST(JackBackend, AServerThatEndsMidStreamIsADeviceErrorAndTheModuleStillCloses)
{
    QVLD_JACKD_OR_SKIP(jackd);
    DummyJack server(jackd);
    if (!server.Ready())
        QVLD_JACK_UNAVAILABLE("jackd did not start");
    auto backend = std::make_shared<platform::audio::JackAudioBackend>(std::vector<std::string>{server.Name()});
    auto& module = asio::CBWAsioDriverModule::Instance();
    module.Host().AddBackend(backend);
    DriverPropertyRecord r = server.AsioRecord();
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

} // namespace
