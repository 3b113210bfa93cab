// The DSF renderer of the GStreamer modules, driven without GStreamer: a generated
// stereo DSD64 DSF played from its start to its end into the unpaced Fake driver
// ("x_realtime": seconds of audio per second of wall time from the run to the end of
// the stream, which runs on the engine's worker, its read-ahead thread and the
// notifier; "x_realtime_cpu" the same per second of the process's CPU time on all of
// them; the stop's muted grace is not counted), and the engine's notify callback alone ("allocations": heap
// allocations inside it; any makes the run fail). The driver keeps no played bytes.

#include "bench/ChildProcess.h"
#include "bench/CountingAllocator.h"
#include "dsd-engine/io/DsfFormat.h"
#include "dsd-filters/renderer/CDsfRenderer.h"
#include "dsd-filters/renderer/RendererNotices.h"
#include "platform/audio/AudioDriverList.h"
#include "platform/audio/FakeAudioDevice.h"
#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace platform::audio;
using counting_allocator::ThreadCount;

constexpr const char* kDriverName = "Fake DSD";
constexpr double kFileSeconds = 30.0;

std::filesystem::path BenchFolder()
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    auto dir = std::filesystem::path(root ? root : "/tmp") / "dsd-filters-bench";
    std::filesystem::create_directories(dir);
    return dir;
}

void SetText(platform::RegistryHive hive, const char* key, const char* name, const std::string& value)
{
    platform::RegistryKey open;
    if (SUCCEEDED(platform::RegistryKey::Create(hive, key, open)))
        (void)open.SetValue(name, platform::REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1));
}

// A stereo DSD64 DSF of `seconds` with varying bytes, through the engine's header writer.
std::string WriteDsf(double seconds)
{
    const std::filesystem::path path = BenchFolder() / "play.dsf";
    const auto samples = static_cast<uint64_t>(seconds * kDsd64Rate);
    const uint64_t bytesPerChannel = samples / 8;
    const uint64_t blocks = (bytesPerChannel + kDsfBlockBytes - 1) / kDsfBlockBytes;
    SDSDHeader fmt = MakeDsfFmt(2);
    fmt.l64SampleCount = samples;
    const auto header = BuildDsfHeader(fmt, blocks * kDsfBlockBytes * 2, false);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    std::vector<char> block(kDsfBlockBytes);
    uint32_t x = 12345;
    for (uint64_t b = 0; b < blocks * 2; ++b) {
        for (char& c : block) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return path.string();
}

// The element's part: the file name, and the end of the stream as a flag to wait on.
class CBenchHost final : public dsdfilters::IDsfRendererHost {
public:
    explicit CBenchHost(std::string name) : m_name(std::move(name)) {}
    std::optional<std::string> UpstreamFileName() override { return m_name; }
    void EndOfStream() override
    {
        m_ended.store(true);
        m_ended.notify_all();
    }
    void ShowNotice(const dsdfilters::SNotice&) override {}
    void RequestState(bool) override {}

    void Reset() { m_ended.store(false); }
    void WaitEnd() { m_ended.wait(false); }

private:
    std::string m_name;
    std::atomic<bool> m_ended{false};
};

// Settings in a hive of the bench's own (no mixer, no texts), the unpaced Fake driver
// with two outputs and `inputs` inputs chosen as the user's DSD driver, and the
// generated file.
struct SRendererBench {
    explicit SRendererBench(int inputs = 0)
    {
        const auto dir = BenchFolder();
        ::setenv("QVLD_REGISTRY_USER_DIR", (dir / "user").c_str(), 1);
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (dir / "machine").c_str(), 1);
        SetText(platform::RegistryHive::CurrentUser, dsdfilters::kAsioSettingsKey, "CurrentASIODriverName", kDriverName);
        SetText(platform::RegistryHive::LocalMachine, dsdfilters::kFilterSettingsKey, "DefaultMixerName",
                "qvld-bench-no-mixer");
        FakeDeviceConfig config;
        config.mode = FakeSwitchMode::Lockstep;
        config.initialRate = kDsd64Rate;
        config.keepPlayed = false;
        config.inputs = inputs;
        backend->Add(std::make_shared<FakeAudioDevice>(kDriverName, config));
        AudioDriverList::Instance().AddBackend(backend);
    }
    ~SRendererBench() { AudioDriverList::Instance().RemoveBackend(backend.get()); }

    std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
    std::string path = WriteDsf(kFileSeconds);
    CBenchHost host{path};
};

using bench_process::ProcessCpuSeconds;

// Argument: the driver's inputs (0: a DSD converter, which only plays; 2: an interface,
// whose inputs the engine's device unit moves too).
void BM_PlayDsd64StereoUnpaced(benchmark::State& state)
{
    SRendererBench bench(static_cast<int>(state.range(0)));
    dsdfilters::CDsfRenderer renderer(bench.host);
    double cpu = 0;
    for (auto _ : state) {
        bench.host.Reset();
        const double cpuStart = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (FAILED(renderer.Run())) {
            state.SkipWithError("the renderer did not run");
            break;
        }
        bench.host.WaitEnd();
        const auto end = std::chrono::steady_clock::now();
        cpu += ProcessCpuSeconds() - cpuStart;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        (void)renderer.Stop();
    }
    if (cpu > 0)
        state.counters["x_realtime_cpu"] = kFileSeconds * static_cast<double>(state.iterations()) / cpu;
    state.counters["x_realtime"] =
        benchmark::Counter(kFileSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
// Two seconds of runs at the least: one run is a fraction of a second, and a loaded
// machine's figure wants several.
BENCHMARK(BM_PlayDsd64StereoUnpaced)->Arg(0)->Arg(2)->MinTime(2.0)->UseManualTime()->Unit(benchmark::kMillisecond);

// The callback as the engine's worker makes it, on a renderer paused after playing
// (the engine holds a position, the end has not been reached).
void BM_EngineCallback(benchmark::State& state)
{
    SRendererBench bench;
    dsdfilters::CDsfRenderer renderer(bench.host);
    if (FAILED(renderer.Run()) || FAILED(renderer.Pause())) {
        state.SkipWithError("the renderer did not play");
        return;
    }
    {
        ThreadCount count;
        for (auto _ : state) {
            ThreadCount::Scope on;
            dsdfilters::CDsfRenderer::EngineNotify(&renderer);
        }
        state.counters["allocations"] = static_cast<double>(count.Count());
        if (count.Count() != 0)
            state.SkipWithError("the engine callback allocated");
    }
    benchmark::DoNotOptimize(renderer.StreamTime());
    (void)renderer.Stop();
}
BENCHMARK(BM_EngineCallback);

} // namespace
