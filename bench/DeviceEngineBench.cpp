// The driver host's block join and the device engine's dispatch, driven by the fake
// driver module's pump into sinks that do nothing: 6 inputs, 6 outputs, 512 frames at
// 48 kHz. Reports multiples of real time and the allocations on the callback path.

#include "devices/testing/FakeDriverControl.h"
#include "devices/testing/FakeDriverFolder.h"
#include "playrec/device-engine/CBWAudioDeviceEngineImpl.h"

#include <benchmark/benchmark.h>

#include "bench/CountingAllocator.h"

namespace {

void BM_DeviceEngineBlocks(benchmark::State& state)
{
    FakeDriverFolder folder({"BWFakeDs"});
    FakeDriverControl control(folder.File("BWFakeDs.so"));
    FakeDriverConfig config;
    config.inputs = 6;
    config.outputs = 6;
    config.frames = 512;
    config.rate = 48000.0;
    control.Configure(config);
    CBWAudioDeviceEngineImpl engine;
    CBWAudioStreamSink player, recorder; // the base sinks do nothing
    (void)engine.SetPlaybackSink(&player);
    (void)engine.SetRecordSink(&recorder);
    if (engine.Open(nullptr, folder.Path().string()) < 0 || engine.OpenDevice() < 0 || engine.StartStreaming() < 0) {
        state.SkipWithError("the fake driver does not stream");
        return;
    }
    using namespace counting_allocator;
    g_allocations = 0;
    g_counting = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(control.Pump(1));
    g_counting = false;
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 512.0 / 48000.0, benchmark::Counter::kIsRate);
    state.counters["allocations"] = static_cast<double>(g_allocations.load());
    (void)engine.StopStreaming();
    (void)engine.Close();
}
BENCHMARK(BM_DeviceEngineBlocks);

} // namespace
