// The driver modules' sample conversions, 8 channels at 192 kHz, and the DirectSound
// module streaming through ALSA's null device. Each reports multiples of real time.

#include "driver-modules/asio/AsioConvert.h"
#include "driver-modules/common/DriverRecord.h"
#include "driver-modules/directsound/CBWDsDriverModule.h"
#include "driver-modules/directsound/DsSampleCodec.h"
#include "platform/audio/AsioTypes.h"

#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr int kChannels = 8;
constexpr int kFrames = 192000 / 100; // 10 ms at 192 kHz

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
    std::vector<float*> ptrs;
    for (auto& c : channels)
        ptrs.push_back(c.data());
    std::vector<unsigned char> block(static_cast<size_t>(kFrames * kChannels * 3));
    for (auto _ : state) {
        drivermodules::ds::DsEncode(bits, kChannels, kFrames, ptrs.data(), block.data());
        drivermodules::ds::DsDecode(bits, kChannels, kFrames, block.data(), ptrs.data());
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["x_realtime"] = benchmark::Counter(0.01, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DsConvert)->Arg(8)->Arg(16)->Arg(24);

void BM_AsioConvert(benchmark::State& state)
{
    const int32_t type = static_cast<int32_t>(state.range(0));
    auto channels = Signal();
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
    const auto conf = std::filesystem::temp_directory_path() / ("qvld-bench-alsa-" + std::to_string(::getpid()));
    std::ofstream(conf) << "pcm.benchnull { type null hint { show on description \"Bench|IOIDOutput\" } }\n";
    ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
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
            state.SkipWithError("the null device did not open");
            break;
        }
        (void)module.Play();
        module.Render().WaitBlocks(10 * 48000 / 512);
        xruns += module.Render().Xruns();
        module.DestroyDevice();
    }
    std::filesystem::remove(conf);
    state.counters["xruns"] = static_cast<double>(xruns);
    state.counters["x_realtime"] = benchmark::Counter(10.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DsNullStream)->Unit(benchmark::kMillisecond);

} // namespace
