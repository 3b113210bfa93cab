// The gain mixer's re-modulation of two stereo DSD64 sources with a fade on each
// channel, and the ASIO unit's exchange with the fake driver in step (no device
// waits), one 256-sample packet at a time. Counters: "x_realtime" is seconds of audio
// per second of CPU; "p99_us" the 99th percentile of one packet's time against the
// "budget_us" of 256 samples at 44.1 kHz.

#include "dsd-engine/asio/CDSDASIO.h"
#include "dsd-engine/mix/CDSDGainMixer.h"
#include "platform/audio/FakeAudioDevice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// Times 256-sample packets through the gain mixer and the ASIO unit, both fed from the pointer
// tables in Planes. The mixer run sets its four fades once and then moves a position through them.
// The ASIO run adds a fake device to the shared driver list, loads it by name, and keeps each
// packet's duration for the percentile. The device must be in the list before LoadDriver, and its
// backend is taken out at the end so that the next run starts without it.
constexpr int32_t kPacket = 256;
constexpr double kPacketSeconds = kPacket / 44100.0;

// The in and out pointers point into storage, so a copied Planes would still refer to the
// original's memory.
struct Planes {
    Planes() : storage(16 * 2 * kPacket)
    {
        // Writes one byte per float counted: 8192 bytes fill 2048 floats, which is in[0] to in[3];
        // the rest stays zero.
        for (size_t i = 0; i < storage.size(); ++i)
            reinterpret_cast<unsigned char*>(storage.data())[i] = static_cast<unsigned char>(i * 37 + 11);
        for (int i = 0; i < 8; ++i) {
            in[i] = storage.data() + i * 2 * kPacket;
            out[i] = storage.data() + (8 + i) * 2 * kPacket;
        }
    }
    std::vector<float> storage;
    float* in[8];
    float* out[8];
};

void BM_RemodulatingMixWithFade(benchmark::State& state)
{
    CDSDGainMixer mixer;
    (void)mixer.Initialize(kPacket, 44100.0f, true);
    for (int c = 0; c < 4; ++c)
        (void)mixer.SetFade(c, 0, 441000, c < 2 ? eFadeOut2 : eFadeIn2, -1, 0, eFadeNone);
    Planes planes;
    int64_t pos = 0;
    for (auto _ : state) {
        (void)mixer.Process(pos, planes.in, planes.out);
        benchmark::DoNotOptimize(planes.out[0][0]);
        // Wraps at the fade length to keep packet starts inside the fade: 440832 + 256 becomes 88.
        pos = (pos + kPacket) % 441000;
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPacketSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RemodulatingMixWithFade)->MeasureProcessCPUTime();

void BM_AsioExchangeFakeDriver(benchmark::State& state)
{
    const bool dsd = state.range(0) != 0;
    auto backend = std::make_shared<platform::audio::FakeAudioBackend>();
    platform::audio::FakeDeviceConfig config;
    config.preferredBuffer = dsd ? 4096 : 512;
    backend->Add(std::make_shared<platform::audio::FakeAudioDevice>("Bench Fake", config));
    auto& list = platform::audio::AudioDriverList::Instance();
    list.AddBackend(backend);
    {
        // The inner scope destroys the unit before its backend leaves the list.
        CDSDASIO unit;
        (void)unit.Initialize(kPacket, 44100.0f, dsd);
        if (!unit.LoadDriver("Bench Fake")) {
            state.SkipWithError("fake driver did not load");
        } else {
            Planes planes;
            std::vector<double> times;
            int64_t pos = 0;
            for (auto _ : state) {
                const auto t0 = std::chrono::steady_clock::now();
                (void)unit.Process(pos, planes.in, planes.out);
                // The duration is computed before push_back runs, so vector growth stays out of
                // the percentile.
                times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
                pos += kPacket;
            }
            std::sort(times.begin(), times.end());
            // With 1000 sorted times this picks index 990; an empty vector would make size() - 1
            // wrap around.
            if (!times.empty())
                state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
            state.counters["budget_us"] = kPacketSeconds * 1e6;
            state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPacketSeconds,
                                                              benchmark::Counter::kIsRate);
        }
    }
    list.RemoveBackend(backend.get());
}
BENCHMARK(BM_AsioExchangeFakeDriver)->Arg(0)->Arg(1);

} // namespace
