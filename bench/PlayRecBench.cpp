// The PCM play and record engine on one core: the recorder's input stage while
// monitoring, the driver thread's whole work during a take, and the player's render
// path with and without the six-to-two down-mix. "x_realtime" is seconds of audio per
// second of CPU time; "p99_us" the 99th percentile of one capture call.

#include "model/nodes/CMtBus.h"
#include "platform/keepawake/IKeepAwake.h"
#include "playrec/pcm/CBWPcmPlayer.h"
#include "playrec/pcm/CBWPcmRecorder.h"
#include "playrec/tests/FakePlayList.h"
#include "playrec/tests/FakePlayRecordManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

constexpr int kFrames = 512;

// Settings are read from an empty hive of the bench's own.
struct SettingsSandbox {
    SettingsSandbox()
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        const auto dir = std::filesystem::path(root ? root : "/tmp") / "playrec-bench";
        std::filesystem::create_directories(dir);
        ::setenv("QVLD_REGISTRY_USER_DIR", (dir / "user").c_str(), 1);
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (dir / "machine").c_str(), 1);
    }
};

struct Buffers {
    Buffers(int channels, int frames) : data(static_cast<std::size_t>(channels), std::vector<float>(frames))
    {
        for (std::size_t c = 0; c < data.size(); ++c) {
            for (int k = 0; k < frames; ++k)
                data[c][static_cast<std::size_t>(k)] = 0.25f * static_cast<float>((k * 7 + c * 13) % 97) / 97.0f;
            pointers.push_back(data[c].data());
        }
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

struct RecorderBench {
    RecorderBench(int channels, int rate)
    {
        hooks.notices = &notices;
        hooks.makeKeepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
        hooks.freeBytes = [](const std::string&, uint64_t& bytes) {
            bytes = 100ull << 30;
            return true;
        };
        list.keep = false;
        (void)list.SetFormat(channels, 24, rate);
        recorder = std::make_unique<CBWPcmRecorder>(&manager, hooks);
        (void)recorder->Setup(&manager, 24, rate, channels, kFrames);
        (void)recorder->SetRecordProject(&list);
    }
    SettingsSandbox sandbox;
    platform::CNoticeQueue notices{1u << 16};
    CBWPcmRecorderHooks hooks;
    FakePlayRecordManager manager;
    FakePlayList list;
    std::unique_ptr<CBWPcmRecorder> recorder;
};

void BM_ProcessInputMonitoring(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    RecorderBench bench(channels, rate);
    (void)bench.recorder->StartMonitor();
    Buffers in(channels, kFrames);
    for (auto _ : state) {
        bench.recorder->CaptureBlock(channels, kFrames, in.pointers.data(), bench.recorder.get());
        if (bench.notices.Drain(nullptr) > 0)
            benchmark::ClobberMemory();
    }
    (void)bench.recorder->StopRecord();
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kFrames) / rate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ProcessInputMonitoring)->Args({2, 48000})->Args({6, 192000});

void BM_CaptureBlockDuringATake(benchmark::State& state)
{
    RecorderBench bench(6, 48000);
    (void)bench.recorder->StartRecord();
    Buffers in(6, kFrames);
    // The take starts at the first buffer; from then on the driver thread only copies.
    bench.recorder->CaptureBlock(6, kFrames, in.pointers.data(), bench.recorder.get());
    std::vector<double> times;
    times.reserve(1u << 20);
    for (auto _ : state) {
        while (bench.recorder->PendingCaptureBuffers() > 4 || bench.recorder->PendingTakeBlocks() >= 2) {
            state.PauseTiming();
            (void)bench.notices.Drain(nullptr);
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        bench.recorder->CaptureBlock(6, kFrames, in.pointers.data(), bench.recorder.get());
        const auto t1 = std::chrono::steady_clock::now();
        if (times.size() < times.capacity())
            times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    (void)bench.recorder->StopRecord();
    std::sort(times.begin(), times.end());
    state.counters["p99_us"] = times.empty() ? 0.0 : times[times.size() * 99 / 100];
    state.counters["refused"] = static_cast<double>(bench.recorder->GetRefusedBuffers());
}
BENCHMARK(BM_CaptureBlockDuringATake)->UseRealTime();

class Downmix final : public CMtBusUnit {
public:
    HRESULT Process(const float* const* in, float* const* out, uint32_t frames) override
    {
        for (uint32_t k = 0; k < frames; ++k) {
            out[0][k] = in[0][k] + 0.70794576f * (in[2][k] + in[3][k] + in[4][k]);
            out[1][k] = in[1][k] + 0.70794576f * (in[2][k] + in[3][k] + in[5][k]);
        }
        return S_OK;
    }
    HRESULT GetOutputChannelCount(int* channels) override
    {
        *channels = 2;
        return S_OK;
    }
};

// The play list's rendering is left out: the fake writes a ramp, which is cheap.
void BM_RenderBlock(benchmark::State& state)
{
    const bool downmix = state.range(0) != 0;
    const int channels = downmix ? 6 : 2;
    SettingsSandbox sandbox;
    platform::CNoticeQueue notices{1u << 16};
    FakePlayRecordManager manager;
    FakePlayList list;
    list.renderFrames = UINT64_MAX / 2;
    list.renderChannels = channels;
    CBWPcmPlayerHooks hooks;
    hooks.notices = &notices;
    CBWPcmPlayer player(&manager, hooks);
    (void)player.Setup(&manager, 0, 48000, channels, kFrames);
    (void)player.SetPlayPlayList(&list);
    Downmix unit;
    if (downmix)
        (void)player.SetDownmix(&unit);
    (void)player.StartPlay(-1, 0.0);
    Buffers out(2, kFrames);
    for (auto _ : state) {
        player.RenderBlock(2, kFrames, out.pointers.data(), &player);
        (void)notices.Drain(nullptr);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kFrames) / 48000, benchmark::Counter::kIsIterationInvariantRate);
    manager.monitoring = true; // the end of the run leaves the device alone
    platform::Thread driver = platform::StartThread([&] {
        while (list.stops.load() == 0)
            player.RenderBlock(2, kFrames, out.pointers.data(), &player);
    });
    (void)player.StopPlay();
    driver.Join();
}
BENCHMARK(BM_RenderBlock)->Arg(0)->Arg(1);

} // namespace
