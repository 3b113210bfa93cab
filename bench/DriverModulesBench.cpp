// The driver modules' sample conversions, 8 channels at 192 kHz, the DirectSound
// module streaming through ALSA's null device (unpaced: it shows the module's cost), and
// both modules on a paced device, a private JACK dummy server (the DirectSound module
// through ALSA's "jack" PCM): their xruns and the 99th percentile of their block times,
// with the machine's load. Each reports multiples of real time.

#include "driver-modules/asio/AsioConvert.h"
#include "driver-modules/asio/CBWAsioDriverModule.h"
#include "driver-modules/common/DriverRecord.h"
#include "driver-modules/directsound/CBWDsDriverModule.h"
#include "driver-modules/directsound/DsSampleCodec.h"
#include "driver-modules/tests/DummyJackServer.h"
#include "platform/audio/AsioTypes.h"

#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The conversion benchmarks loop over an encode and decode round trip in memory. The streaming
// ones fill a DriverPropertyRecord, create the module's device with a host callback, play, wait
// for a number of blocks and destroy the device. On the paced devices the callbacks stamp the
// first and last channel of a block into an SBlockTimes, which they reach through g_times or
// g_asio. Those pointers must be set before CreateDevice and cleared only after DestroyDevice. The
// percentiles are computed from the lists once the device is gone.
constexpr int kChannels = 8;
constexpr int kFrames = 192000 / 100; // 10 ms at 192 kHz

// Each channel is a sawtooth from -1.0 to 1.0 in steps of (c + 3) / 1000, so the channels differ.
// For c = 0, k = 1 gives (3 - 1000) / 1000 = -0.997, and k = 667 wraps to 2001 % 2001 = 0, which
// is -1.0 again.
std::vector<std::vector<float>> Signal()
{
    std::vector<std::vector<float>> channels(kChannels, std::vector<float>(kFrames));
    for (int c = 0; c < kChannels; ++c)
        for (int k = 0; k < kFrames; ++k)
            channels[static_cast<size_t>(c)][static_cast<size_t>(k)] =
                static_cast<float>((k * (c + 3)) % 2001 - 1000) / 1000.0f;
    return channels;
}

// Float to the device and back, every channel of 10 ms.
void BM_DsConvert(benchmark::State& state)
{
    const int32_t bits = static_cast<int32_t>(state.range(0));
    auto channels = Signal();
    // These point into the vectors in channels, which must not be resized or destroyed while ptrs
    // is in use.
    std::vector<float*> ptrs;
    for (auto& c : channels)
        ptrs.push_back(c.data());
    // Sized for the widest argument, 24 bits at 3 bytes per sample: 1920 x 8 x 3 = 46080 bytes.
    // The narrower formats use only part of it.
    std::vector<unsigned char> block(static_cast<size_t>(kFrames * kChannels * 3));
    for (auto _ : state) {
        drivermodules::ds::DsEncode(bits, kChannels, kFrames, ptrs.data(), block.data());
        // Decoding writes back into the source channels, so each iteration after the first encodes
        // the previous one's result.
        drivermodules::ds::DsDecode(bits, kChannels, kFrames, block.data(), ptrs.data());
        benchmark::DoNotOptimize(block.data());
    }
    // One iteration converts 0.01 s of audio. The counter multiplies that by the iterations and
    // divides by the time: 1000 iterations in 0.5 s report 20.
    state.counters["x_realtime"] = benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DsConvert)->Arg(8)->Arg(16)->Arg(24);

void BM_AsioConvert(benchmark::State& state)
{
    const int32_t type = static_cast<int32_t>(state.range(0));
    auto channels = Signal();
    // Holds one channel at up to 8 bytes per sample, 15360 bytes. The channels take turns in it,
    // because each is converted back before the next one starts.
    std::vector<unsigned char> half(static_cast<size_t>(kFrames * 8));
    for (auto _ : state) {
        for (auto& c : channels) {
            drivermodules::asio::AsioFromFloat(type, c.data(), half.data(), kFrames);
            drivermodules::asio::AsioToFloat(type, half.data(), c.data(), kFrames);
        }
        benchmark::DoNotOptimize(half.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate);
}
// DenseRange includes both ends, so 18 sample type codes run, each as a benchmark of its own.
BENCHMARK(BM_AsioConvert)->DenseRange(0, 4)->DenseRange(8, 11)->DenseRange(16, 20)->DenseRange(24, 27);

std::atomic<int64_t> g_frames{0};
void Fill(int32_t, int32_t count, int32_t frames, float* samples, void*)
{
    for (int32_t k = 0; k < frames; ++k)
        samples[k] = 0.1f;
    (void)count;
    g_frames.fetch_add(frames, std::memory_order_relaxed);
}

// 10 s of 512 frames x 2 buffers, stereo 16-bit at 48 kHz, through ALSA's null device.
void BM_DsNullStream(benchmark::State& state)
{
    // The process id in the name keeps benchmarks running at the same time from overwriting each
    // other's configuration.
    const auto conf = std::filesystem::temp_directory_path() / ("qvld-bench-alsa-" + std::to_string(::getpid()));
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before ALSA parses it. The description's "Bench" is the device name requested below.
    std::ofstream(conf) << "pcm.benchnull { type null hint { show on description \"Bench|IOIDOutput\" } }\n";
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    // ALSA caches its global configuration. Dropping it makes the next use read the file just
    // named in the environment.
    snd_config_update_free_global();
    auto& module = drivermodules::ds::CBWDsDriverModule::Instance();
    int64_t xruns = 0;
    for (auto _ : state) {
        DriverPropertyRecord r{};
        drivermodules::RecordFresh(r);
        drivermodules::SetName(r.outputDevice, u"Bench");
        drivermodules::ds::WriteRequest(r, {0, 2, 48000, 16, 512, 2});
        g_frames = 0;
        if (!module.CreateDevice(r, &Fill, nullptr, nullptr, nullptr, nullptr)) {
            // The loop must be left right after SkipWithError; the clean-up below it still runs.
            state.SkipWithError("the null device did not open");
            break;
        }
        (void)module.Play();
        // Integer division gives 480000 / 512 = 937 blocks, which is 9.995 s of audio.
        module.Render().WaitBlocks(10 * 48000 / 512);
        xruns += module.Render().Xruns();
        module.DestroyDevice();
    }
    std::filesystem::remove(conf);
    state.counters["xruns"] = static_cast<double>(xruns);
    state.counters["x_realtime"] = benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DsNullStream)->Unit(benchmark::kMillisecond);

// ---- paced: a private JACK dummy server ----

double LoadAverage()
{
    // The file's first number is the load over the last minute. If it cannot be read, the result
    // stays 0.
    double load = 0.0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// The 99th percentile of the times, in microseconds.
double P99(std::vector<double> micros)
{
    // The list is taken by value, so sorting leaves the caller's order alone. An empty list, as
    // after a failed open, gives 0.
    if (micros.empty())
        return 0.0;
    std::sort(micros.begin(), micros.end());
    // The index rounds down: 187 values give 187 x 99 / 100 = 185, the second largest, and 100
    // values give 99, the largest.
    return micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

using Clock = std::chrono::steady_clock;

// The times between blocks the device asked for (pacing) and the time each block took
// from the module's first host call to its last (the module's own work in between).
struct SBlockTimes {
    // Guards the fields while callbacks write them and the benchmark thread polls Blocks(). P99
    // gets the lists without this lock, so they may be read only after the device is destroyed.
    std::mutex mutex;
    std::vector<double> intervals, work;
    // A zero last means that no block has begun. It is not cleared between iterations, so with
    // more than one the pause for reopening the device would count as an interval.
    Clock::time_point last{}, first{};
    int64_t blocks = 0;

    void Begin()
    {
        // The clock is read before locking, so a wait for the mutex does not delay the stamp.
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        // The first block has no predecessor: n blocks give n - 1 intervals but n work times.
        if (last != Clock::time_point{})
            intervals.push_back(std::chrono::duration<double, std::micro>(now - last).count());
        last = now;
        first = now;
    }
    // Must follow the Begin of the same block, since it measures from first.
    void End()
    {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        work.push_back(std::chrono::duration<double, std::micro>(now - first).count());
        ++blocks;
    }
    int64_t Blocks()
    {
        std::lock_guard lock(mutex);
        return blocks;
    }
};

// Not owned: it points to a local of BM_DsJackStream, and TimedFill uses it without a null check.
SBlockTimes* g_times = nullptr;

// Relies on a block's channels being asked for in order, from 0 to count - 1. With a single
// channel the same call begins and ends the block.
void TimedFill(int32_t channel, int32_t count, int32_t frames, float* samples, void*)
{
    if (channel == 0)
        g_times->Begin();
    for (int32_t k = 0; k < frames; ++k)
        samples[k] = 0.1f;
    if (channel + 1 == count)
        g_times->End();
}

// 2 s of 512 frames x 2 buffers, stereo 16-bit at 48 kHz, to the dummy server through
// ALSA's "jack" PCM.
void BM_DsJackStream(benchmark::State& state)
{
    const std::string jackd = drivertest::FindJackd();
    if (jackd.empty()) {
        state.SkipWithError("jackd is not installed: no paced device to stream to");
        return;
    }
    // The server's period is 256 frames, so one 512-frame block of the module spans two periods.
    drivertest::DummyJackServer server(jackd, "qvld-bench-ds-" + std::to_string(::getpid()), {"-r48000", "-p256"});
    if (!server.Ready()) {
        state.SkipWithError("jackd did not start");
        return;
    }
    ::setenv("JACK_DEFAULT_SERVER", server.Name().c_str(), 1);
    const auto conf = std::filesystem::temp_directory_path() / ("qvld-bench-jack-" + std::to_string(::getpid()));
    // The jack PCM takes floats only: the plug converts the module's 16-bit samples.
    std::ofstream(conf) << "pcm.benchjack { type plug slave.pcm { type jack playback_ports {"
                           " 0 system:playback_1 1 system:playback_2 } }"
                           " hint { show on description \"Paced|IOIDOutput\" } }\n";
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    snd_config_update_free_global();
    auto& module = drivermodules::ds::CBWDsDriverModule::Instance();
    int64_t xruns = 0;
    SBlockTimes times;
    g_times = &times;
    // 96000 / 512 rounds down to 187 blocks, about 1.995 s.
    constexpr int64_t kBlocks = 2 * 48000 / 512;
    for (auto _ : state) {
        DriverPropertyRecord r{};
        drivermodules::RecordFresh(r);
        drivermodules::SetName(r.outputDevice, u"Paced");
        drivermodules::ds::WriteRequest(r, {0, 2, 48000, 16, 512, 2});
        if (!module.CreateDevice(r, &TimedFill, nullptr, nullptr, nullptr, nullptr)) {
            state.SkipWithError("ALSA's jack device did not open");
            break;
        }
        (void)module.Play();
        module.Render().WaitBlocks(kBlocks);
        xruns += module.Render().Xruns();
        module.DestroyDevice();
    }
    g_times = nullptr;
    std::filesystem::remove(conf);
    // Drops the cached configuration too, so that the "benchjack" definition does not outlive its
    // file.
    snd_config_update_free_global();
    ::unsetenv("JACK_DEFAULT_SERVER");
    state.counters["xruns"] = static_cast<double>(xruns);
    state.counters["block_interval_p99_us"] = P99(times.intervals);
    // The ideal interval, about 10666.7 microseconds, to compare the 99th percentile with.
    state.counters["block_nominal_us"] = 512.0 * 1e6 / 48000.0;
    state.counters["load_average"] = LoadAverage();
    state.counters["x_realtime"] = benchmark::Counter(2.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DsJackStream)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The ASIO module's buffer switch, 8 inputs and 8 outputs at 64 frames and 48 kHz on the
// dummy server: the time from its first host call of a block to its last.
struct SAsioTimes {
    SBlockTimes times;
    // The input channels the module opened; it decides which callback begins a block.
    int32_t inputs = 0;
};
SAsioTimes* g_asio = nullptr;

// With inputs open, a block begins here, which relies on the module delivering inputs before it
// asks for outputs. The samples are ignored.
void AsioInput(int32_t channel, int32_t, int32_t, float*, void*)
{
    if (channel == 0)
        g_asio->times.Begin();
}
void AsioOutput(int32_t channel, int32_t count, int32_t frames, float* samples, void*)
{
    // Without inputs AsioInput has nothing to stamp, so the first output channel begins the block
    // instead.
    if (channel == 0 && g_asio->inputs == 0)
        g_asio->times.Begin();
    for (int32_t k = 0; k < frames; ++k)
        samples[k] = 0.1f;
    if (channel + 1 == count)
        g_asio->times.End();
}

void BM_AsioJackBufferSwitch(benchmark::State& state)
{
    const std::string jackd = drivertest::FindJackd();
    if (jackd.empty()) {
        state.SkipWithError("jackd is not installed: no paced device to stream to");
        return;
    }
    drivertest::DummyJackServer server(jackd, "qvld-bench-asio-" + std::to_string(::getpid()),
                                       {"-r48000", "-p64", "-C8", "-P8"});
    if (!server.Ready()) {
        state.SkipWithError("jackd did not start");
        return;
    }
    // Kept in a local because RemoveBackend below needs the same pointer.
    auto backend = std::make_shared<platform::audio::JackAudioBackend>(std::vector<std::string>{server.Name()});
    auto& module = drivermodules::asio::CBWAsioDriverModule::Instance();
    module.Host().AddBackend(backend);
    SAsioTimes asio;
    g_asio = &asio;
    // 96000 / 64 is exactly 1500 blocks.
    constexpr int64_t kBlocks = 2 * 48000 / 64;
    for (auto _ : state) {
        DriverPropertyRecord r{};
        drivermodules::RecordFresh(r);
        // Widening char by char is right only for ASCII, which the server's name here is.
        const std::u16string name = u"JACK " + std::u16string(server.Name().begin(), server.Name().end());
        drivermodules::SetName(r.outputDevice, name);
        drivermodules::SetName(r.inputDevice, name);
        drivermodules::AreaSet<double>(r, drivermodules::asio::kAsioRequestedRate, 48000.0);
        if (!module.CreateDevice(r, &AsioOutput, &AsioInput, nullptr, nullptr, nullptr)) {
            state.SkipWithError("the ASIO module did not open the server");
            break;
        }
        // Set before Play, so that the callbacks of the running stream know where a block begins.
        asio.inputs = r.inputChannels;
        (void)module.Play();
        // Bounds the wait: 1500 blocks nominally take 2 s, and a stalled server would otherwise
        // hang the benchmark.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        // Polling every 10 ms lets about 7 more blocks through than asked for; they count in the
        // percentiles too.
        while (asio.times.Blocks() < kBlocks && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        module.Stop();
        module.DestroyDevice();
        state.counters["inputs"] = r.inputChannels;
        state.counters["outputs"] = r.outputChannels;
        state.counters["frames"] = r.framesPerBuffer;
        if (asio.times.Blocks() < kBlocks)
            state.SkipWithError("the server gave too few blocks within a minute");
    }
    g_asio = nullptr;
    // The module outlives this function but the server does not, so the backend that names the
    // server must be taken out first.
    module.Host().RemoveBackend(backend.get());
    state.counters["buffer_switch_p99_us"] = P99(asio.times.work);
    state.counters["block_interval_p99_us"] = P99(asio.times.intervals);
    state.counters["load_average"] = LoadAverage();
    state.counters["x_realtime"] = benchmark::Counter(2.0, benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time is used because this thread mostly sleeps while the blocks arrive, so its CPU time
// says nothing about the pace.
BENCHMARK(BM_AsioJackBufferSwitch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
