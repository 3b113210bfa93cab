// The PCM play and record engine: the recorder's input stage while monitoring and
// during a take, the driver thread's whole work during a take, the take writer's copy
// and delivery of one block into a sink that keeps nothing, whole takes through the
// writer into that sink and into a real 24-bit WAVE file, and the player's render path
// with and without the six-to-two down-mix. "x_realtime" is seconds of audio per
// second of CPU time (wall time for whole takes, which run on three threads; their
// per-thread figures are CPU time); "p99_us" the 99th percentile of one capture call.
// Peers as whole processes on the same samples: "vs_sox" is sox's CPU time over ours
// for the 24-bit WAVE write ("sox in.wav -b 24 out.wav" from a float WAVE) and the
// down-mix ("sox remix", from a raw float file). "allocations" counts heap allocations on the driver thread; any makes
// the run fail.

#include "bench/ChildProcess.h"
#include "bench/CountingAllocator.h"
#include "model/nodes/CMtBus.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "platform/keepawake/IKeepAwake.h"
#include "platform/soundformat/SoundFormat.h"
#include "playrec/pcm/CBWPcmPlayer.h"
#include "playrec/pcm/CBWPcmRecorder.h"
#include "playrec/tests/FakePlayList.h"
#include "playrec/tests/FakePlayRecordManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using counting_allocator::ThreadCount;

constexpr int kFrames = 512;
constexpr double kDownmixGain = 0.70794576; // -3 dB

std::filesystem::path BenchFolder()
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    auto dir = std::filesystem::path(root ? root : "/tmp") / "playrec-bench";
    std::filesystem::create_directories(dir);
    return dir;
}

// Allocations on the driver thread are a fault, not a figure.
void ReportAllocations(benchmark::State& state, const ThreadCount& count)
{
    state.counters["allocations"] = static_cast<double>(count.Count());
    if (count.Count() != 0)
        state.SkipWithError("the driver thread allocated");
}

// Settings are read from an empty hive of the bench's own.
struct SettingsSandbox {
    SettingsSandbox()
    {
        const auto dir = BenchFolder();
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
    {
        ThreadCount count;
        for (auto _ : state) {
            {
                ThreadCount::Scope on;
                bench.recorder->CaptureBlock(channels, kFrames, in.pointers.data(), bench.recorder.get());
            }
            if (bench.notices.Drain(nullptr) > 0)
                benchmark::ClobberMemory();
        }
        ReportAllocations(state, count);
    }
    (void)bench.recorder->StopRecord();
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kFrames) / rate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ProcessInputMonitoring)->Args({2, 48000})->Args({6, 192000});

// The input stage during a take on the bench thread (no capture worker: the stage stays
// here), the take writer delivering its blocks to a sink that keeps nothing.
void BM_ProcessInputRecording(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    RecorderBench bench(channels, rate);
    (void)bench.recorder->StartRecord();
    Buffers in(channels, kFrames);
    uint64_t sequence = 0;
    (void)bench.recorder->ProcessInput(channels, kFrames, in.pointers.data(), sequence++);
    {
        ThreadCount count;
        for (auto _ : state) {
            while (bench.recorder->PendingTakeBlocks() >= 2) {
                state.PauseTiming();
                std::this_thread::yield();
                state.ResumeTiming();
            }
            {
                ThreadCount::Scope on;
                (void)bench.recorder->ProcessInput(channels, kFrames, in.pointers.data(), sequence++);
            }
            if (bench.notices.Drain(nullptr) > 0)
                benchmark::ClobberMemory();
        }
        ReportAllocations(state, count);
    }
    if (!bench.recorder->IsRecording())
        state.SkipWithError("the take ended during the run");
    (void)bench.recorder->StopRecord();
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kFrames) / rate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ProcessInputRecording)->Args({2, 48000})->Args({6, 192000});

void BM_CaptureBlockDuringATake(benchmark::State& state)
{
    RecorderBench bench(6, 48000);
    (void)bench.recorder->StartRecord();
    Buffers in(6, kFrames);
    // The take starts at the first buffer; from then on the driver thread only copies.
    bench.recorder->CaptureBlock(6, kFrames, in.pointers.data(), bench.recorder.get());
    std::vector<double> times;
    times.reserve(1u << 20);
    ThreadCount count;
    for (auto _ : state) {
        while (bench.recorder->PendingCaptureBuffers() > 4 || bench.recorder->PendingTakeBlocks() >= 2) {
            state.PauseTiming();
            (void)bench.notices.Drain(nullptr);
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        {
            ThreadCount::Scope on;
            bench.recorder->CaptureBlock(6, kFrames, in.pointers.data(), bench.recorder.get());
        }
        const auto t1 = std::chrono::steady_clock::now();
        if (times.size() < times.capacity())
            times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    (void)bench.recorder->StopRecord();
    std::sort(times.begin(), times.end());
    state.counters["p99_us"] = times.empty() ? 0.0 : times[times.size() * 99 / 100];
    state.counters["refused"] = static_cast<double>(bench.recorder->GetRefusedBuffers());
    ReportAllocations(state, count);
}
BENCHMARK(BM_CaptureBlockDuringATake)->UseRealTime();

class Downmix final : public CMtBusUnit {
public:
    HRESULT Process(const float* const* in, float* const* out, uint32_t frames) override
    {
        for (uint32_t k = 0; k < frames; ++k) {
            constexpr auto g = static_cast<float>(kDownmixGain);
            out[0][k] = in[0][k] + g * (in[2][k] + in[3][k] + in[4][k]);
            out[1][k] = in[1][k] + g * (in[2][k] + in[3][k] + in[5][k]);
        }
        return S_OK;
    }
    HRESULT GetOutputChannelCount(int* channels) override
    {
        *channels = 2;
        return S_OK;
    }
};

// A file in the bench folder (kept from an earlier run of the same length): `header`,
// then `seconds` of the bench's input buffers of `blockFrames` frames one after the
// other, as interleaved 32-bit floats.
std::string FloatFramesFile(const std::string& name, int channels, int rate, double seconds, int blockFrames,
                            const std::vector<char>& header)
{
    const std::string path = (BenchFolder() / (std::to_string(static_cast<int>(seconds)) + "s-" + name)).string();
    if (std::filesystem::exists(path))
        return path;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const auto ch = static_cast<std::size_t>(channels);
    const auto block = static_cast<std::size_t>(blockFrames);
    Buffers data(channels, blockFrames);
    std::vector<float> interleaved(block * ch);
    for (std::size_t k = 0; k < block; ++k)
        for (std::size_t c = 0; c < ch; ++c)
            interleaved[k * ch + c] = data.data[c][k];
    std::ofstream out(path + ".part", std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    for (std::size_t done = 0; done < frames; done += block) {
        const std::size_t n = std::min(block, frames - done);
        out.write(reinterpret_cast<const char*>(interleaved.data()), static_cast<std::streamsize>(n * ch * sizeof(float)));
    }
    out.close();
    if (!out)
        return {};
    std::filesystem::rename(path + ".part", path);
    return path;
}

// A raw file of 32-bit float frames of the given length, for the peers.
std::string RawFloatFile(const std::string& name, int channels, int rate, double seconds)
{
    return FloatFramesFile(name, channels, rate, seconds, 4096, {});
}

std::vector<std::string> RawInput(int channels, int rate, const std::string& path)
{
    return {"-t", "raw", "-e", "floating-point", "-b", "32", "-c", std::to_string(channels), "-r",
            std::to_string(rate), path};
}

// CPU seconds of sox for a piece of work (median of three; 0 when sox cannot run).
double SoxSeconds(const std::vector<std::string>& args)
{
    double t[3];
    for (double& v : t)
        if ((v = bench_process::RunProcess("sox", args)) <= 0)
            return 0.0;
    std::sort(t, t + 3);
    return t[1];
}

// The short run under ctest only checks that the benchmarks still work: it must stay
// well inside the test time limit on a loaded sanitizer build, so its takes and the
// peers' inputs are shorter.
bool Quick()
{
    const char* quick = std::getenv("QVLD_BENCH_QUICK");
    return quick != nullptr && quick[0] != '\0' && quick[0] != '0';
}

const double kPeerSeconds = Quick() ? 10.0 : 60.0;

// sox's seconds of audio per CPU second for the six-to-two down-mix of 48 kHz floats.
double SoxRemixRealtime()
{
    static const double value = [] {
        const std::string in = RawFloatFile("remix-in.raw", 6, 48000, kPeerSeconds);
        if (in.empty())
            return 0.0;
        const std::string g = std::to_string(kDownmixGain);
        std::vector<std::string> args = RawInput(6, 48000, in);
        for (const char* a : {"-t", "raw", "-e", "floating-point", "-b", "32"})
            args.emplace_back(a);
        args.push_back((BenchFolder() / "remix-out.raw").string());
        args.emplace_back("remix");
        args.push_back("1,3v" + g + ",4v" + g + ",5v" + g);
        args.push_back("2,3v" + g + ",4v" + g + ",6v" + g);
        const double cpu = SoxSeconds(args);
        return cpu > 0 ? kPeerSeconds / cpu : 0.0;
    }();
    return value;
}

// A 32-bit float WAVE of `seconds` of the bench's input buffers of `blockFrames`
// frames one after the other: the audio the takes deliver.
std::string FloatWaveFile(const std::string& name, int channels, int rate, double seconds, int blockFrames)
{
    const auto frames = static_cast<uint32_t>(seconds * rate);
    const auto ch = static_cast<uint32_t>(channels);
    const uint32_t dataBytes = frames * ch * 4;
    std::vector<char> header;
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header.push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto tag = [&](const char* t) { header.insert(header.end(), t, t + 4); };
    // A format chunk with its (empty) extension and a fact chunk, as a float WAVE has.
    tag("RIFF");
    put(50 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    put(18, 4);
    put(3, 2); // IEEE float
    put(ch, 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate) * ch * 4, 4);
    put(ch * 4, 2);
    put(32, 2);
    put(0, 2);
    tag("fact");
    put(4, 4);
    put(frames, 4);
    tag("data");
    put(dataBytes, 4);
    return FloatFramesFile(name, channels, rate, seconds, blockFrames, header);
}

// sox's seconds of audio per CPU second (the whole process) writing a stereo float WAVE
// at `rate` of the bench's 480-frame buffers as a 24-bit WAVE: "sox in.wav -b 24 out.wav".
double SoxWave24Realtime(int rate)
{
    static std::map<int, double> values;
    if (const auto found = values.find(rate); found != values.end())
        return found->second;
    double value = 0.0;
    const std::string in = FloatWaveFile("take-in-" + std::to_string(rate) + ".wav", 2, rate, kPeerSeconds, 480);
    if (!in.empty()) {
        const std::string out = (BenchFolder() / "sox-take.wav").string();
        const double cpu = SoxSeconds({in, "-b", "24", out});
        std::error_code ec;
        std::filesystem::remove(out, ec);
        value = cpu > 0 ? kPeerSeconds / cpu : 0.0;
    }
    values[rate] = value;
    return value;
}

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
    const auto t0 = std::chrono::steady_clock::now();
    {
        ThreadCount count;
        for (auto _ : state) {
            {
                ThreadCount::Scope on;
                player.RenderBlock(2, kFrames, out.pointers.data(), &player);
            }
            (void)notices.Drain(nullptr);
        }
        ReportAllocations(state, count);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kFrames) / 48000, benchmark::Counter::kIsIterationInvariantRate);
    if (downmix && wall > 0) {
        const double ours = static_cast<double>(state.iterations()) * kFrames / 48000 / wall;
        const double sox = SoxRemixRealtime();
        state.counters["sox_x_realtime"] = sox;
        if (sox > 0)
            state.counters["vs_sox"] = ours / sox;
    }
    manager.monitoring = true; // the end of the run leaves the device alone
    platform::Thread driver = platform::StartThread([&] {
        while (list.stops.load() == 0)
            player.RenderBlock(2, kFrames, out.pointers.data(), &player);
    });
    (void)player.StopPlay();
    driver.Join();
}
BENCHMARK(BM_RenderBlock)->Arg(0)->Arg(1);

// Starts a take at the stereo buffer `in` of `frames` frames, which becomes the take's first block, waits
// until the writer has delivered it once and copies it into `data`: the block's index,
// or -1 when the take holds no such block or no longer runs.
int StartTakeBlock(RecorderBench& bench, Buffers& in, int frames, CMtSampleData& data)
{
    (void)bench.recorder->StartRecord();
    (void)bench.recorder->ProcessInput(2, frames, in.pointers.data(), 0);
    while (bench.recorder->IsRecording() && bench.recorder->PendingTakeBlocks() > 0)
        std::this_thread::yield();
    for (int b = 0; b < CBWPcmRecorder::kBlocks; ++b)
        if (bench.recorder->CopyBlockToSampleData(data, b) == static_cast<uint32_t>(frames))
            return bench.recorder->IsRecording() ? b : -1;
    return -1;
}

// The take writer's work per block alone: CopyBlockToSampleData and DeliverBlock of a
// 480-frame stereo block into a sink that keeps nothing, during a take whose stage and
// writer are idle (the block was delivered once by the writer, then left alone).
void BM_CopyAndDeliver(benchmark::State& state)
{
    constexpr int frames = 480;
    constexpr int rate = 48000;
    RecorderBench bench(2, rate);
    Buffers in(2, frames);
    CMtSampleData data;
    const int block = StartTakeBlock(bench, in, frames, data);
    if (block < 0) {
        state.SkipWithError("no block of the take to copy");
        (void)bench.recorder->StopRecord();
        return;
    }
    for (auto _ : state) {
        const uint32_t n = bench.recorder->CopyBlockToSampleData(data, block);
        uint32_t accepted = 0;
        if (FAILED(bench.recorder->DeliverBlock(data, n, accepted)) || accepted != n) {
            state.SkipWithError("the delivery failed");
            break;
        }
        benchmark::DoNotOptimize(data.GetChannel(0));
    }
    (void)bench.recorder->StopRecord();
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CopyAndDeliver);

const int kTakeSeconds = Quick() ? 4 : 20;

// A project whose play list writes a take into a fresh folder as a WAVE file.
struct WaveProject {
    WaveProject(const std::filesystem::path& dir, int rate, int blockCount = 4, uint32_t blockFrames = 4096)
        : folder(dir)
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        if (project.Create(2, blockCount, blockFrames) != S_OK)
            return;
        project.SetFolder(folder.string());
        project.SetAudioFormat(2, 24, rate);
        list = project.GetPlayer();
        std::string sounds;
        if (list == nullptr || list->GetSoundFolder(sounds) != S_OK)
            return;
        std::filesystem::create_directories(sounds);
        CMtSoundElement* take = nullptr;
        ok = list->CreateSoundFileForTrack(&take, 2) == S_OK;
    }
    ~WaveProject()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    WaveProject(const WaveProject&) = delete;
    WaveProject& operator=(const WaveProject&) = delete;
    std::filesystem::path folder;
    CLDProject project;
    CBwPlayList* list = nullptr;
    bool ok = false;
};

// CPU nanoseconds that this process's threads of a name have run so far.
uint64_t ThreadCpuNs(const std::string& name)
{
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        if (!std::getline(comm, taskName) || taskName != name)
            continue;
        std::ifstream stat(task.path() / "schedstat");
        uint64_t ns = 0;
        if (stat >> ns)
            total += ns;
    }
    return total;
}

// Whole takes of 24-bit stereo in 480-frame buffers, from StartRecord on an armed
// recorder to the writer's end: the driver's copies, the capture worker's input stage,
// and the take writer's CopyBlockToSampleData and DeliverBlock into a sink that keeps
// nothing (0, 48 kHz) or the project's WAVE writer (1, 96 kHz). The driver waits for
// the take's threads instead of a device's time.
// - "x_realtime": seconds of audio per second of wall time of the whole take;
// - "writer_x_realtime": seconds of audio per CPU second of the take writer's thread
//   (CopyBlockToSampleData and DeliverBlock, with its free-space queries and waits);
// - "stage_x_realtime": the same for the capture worker (the input stage).
// Thread CPU time does not count time spent waiting for a core, so the two per-thread
// figures hold on a loaded machine where the wall figure does not.
void BM_Take(benchmark::State& state)
{
    const bool wave = state.range(0) != 0;
    const int rate = static_cast<int>(state.range(1));
    constexpr int frames = 480;
    const uint64_t takeFrames = static_cast<uint64_t>(kTakeSeconds) * static_cast<uint64_t>(rate);
    double seconds = 0.0, writerSeconds = 0.0, stageSeconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        RecorderBench bench(2, rate);
        std::unique_ptr<WaveProject> project;
        if (wave) {
            project = std::make_unique<WaveProject>(BenchFolder() / "take", rate);
            if (!project->ok) {
                state.SkipWithError("the project cannot make a take file");
                break;
            }
            (void)bench.recorder->SetRecordProject(project->list);
        }
        Buffers in(2, frames);
        platform::Event* stopped = nullptr;
        (void)bench.recorder->GetStoppedEvent(&stopped);
        // Arming (the capture ring, the take's threads) comes before a take.
        if (FAILED(bench.recorder->StartMonitor()) || !bench.recorder->IsMonitoring()) {
            state.SkipWithError("the recorder does not arm");
            break;
        }
        const uint64_t writer0 = ThreadCpuNs("take writer"), stage0 = ThreadCpuNs("capture worker");
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        (void)bench.recorder->StartRecord();
        for (uint64_t f = 0; f < takeFrames; f += frames) {
            while (bench.recorder->IsRecording() &&
                   (bench.recorder->PendingCaptureBuffers() > 4 || bench.recorder->PendingTakeBlocks() >= 2))
                std::this_thread::yield();
            bench.recorder->CaptureBlock(2, frames, in.pointers.data(), bench.recorder.get());
            (void)bench.notices.Drain(nullptr);
        }
        // Every buffer but the stage's current block has reached the writer; the threads
        // still run, so their times can be read.
        while (bench.recorder->IsRecording() &&
               (bench.recorder->PendingCaptureBuffers() > 0 || bench.recorder->PendingTakeBlocks() > 0))
            std::this_thread::yield();
        writerSeconds += static_cast<double>(ThreadCpuNs("take writer") - writer0) * 1e-9;
        stageSeconds += static_cast<double>(ThreadCpuNs("capture worker") - stage0) * 1e-9;
        (void)bench.recorder->RequestStop(false);
        bench.recorder->CaptureBlock(2, frames, in.pointers.data(), bench.recorder.get());
        (void)stopped->Wait();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        (void)bench.recorder->StopRecord();
        const bool failed = bench.recorder->GetStatus() != playrec::kRecordStatusOk ||
                            (!wave && bench.list.deliveredFrames.load() < takeFrames);
        bench.recorder.reset();
        project.reset();
        state.ResumeTiming();
        if (failed) {
            state.SkipWithError("the take did not end well");
            break;
        }
    }
    const double audio = static_cast<double>(state.iterations()) * kTakeSeconds;
    if (seconds > 0) {
        const double ours = audio / seconds;
        state.counters["x_realtime"] = ours;
        if (writerSeconds > 0)
            state.counters["writer_x_realtime"] = audio / writerSeconds;
        if (stageSeconds > 0)
            state.counters["stage_x_realtime"] = audio / stageSeconds;
        if (wave) {
            const double sox = SoxWave24Realtime(rate);
            state.counters["sox_x_realtime"] = sox;
            if (sox > 0)
                state.counters["vs_sox"] = ours / sox;
        }
    }
}
BENCHMARK(BM_Take)->Args({0, 48000})->Args({1, 96000})->UseRealTime()->Unit(benchmark::kMillisecond);

using bench_process::ProcessCpuSeconds;

// The take writer's two steps into the real WAVE writer: CopyBlockToSampleData and
// DeliverBlock of 480-frame blocks of 24-bit stereo at 96 kHz, called on the bench
// thread into the play list of a project as the program makes it (its default ring of
// two 65536-frame blocks), which writes the take file into a temp folder. One
// iteration is a take of kTakeSeconds: the first block goes through the recorder's own
// writer, which then idles; the bench thread delivers the rest and StopRecord ends
// the take, which closes the file. Timed from the first copy to the closed file.
// - "x_realtime": seconds of audio per second of wall time;
// - "cpu_x_realtime": seconds of audio per CPU second of the whole process (the bench
//   thread, the play list's file-writing thread and every other thread);
// - "sox_x_realtime": the same for `sox in.wav -b 24 out.wav` from a float WAVE of the
//   same audio, and "vs_sox" our CPU figure over sox's ("vs_sox_wall" our wall figure).
void BM_CopyAndDeliverWave(benchmark::State& state)
{
    constexpr int frames = 480;
    constexpr int rate = 96000;
    const uint64_t blocks = static_cast<uint64_t>(kTakeSeconds) * rate / frames;
    const uint64_t dataBytes = (blocks + 1) * frames * 2 * 3;
    double wall = 0.0, cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        RecorderBench bench(2, rate);
        auto project = std::make_unique<WaveProject>(BenchFolder() / "wave-take", rate, 2, 65536u);
        if (!project->ok) {
            state.SkipWithError("the project cannot make a take file");
            break;
        }
        (void)bench.recorder->SetRecordProject(project->list);
        Buffers in(2, frames);
        CMtSampleData data;
        const int block = StartTakeBlock(bench, in, frames, data);
        if (block < 0) {
            state.SkipWithError("no block of the take to copy");
            break;
        }
        state.ResumeTiming();
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        bool delivered = true;
        for (uint64_t b = 0; b < blocks && delivered; ++b) {
            const uint32_t n = bench.recorder->CopyBlockToSampleData(data, block);
            uint32_t accepted = 0;
            delivered = SUCCEEDED(bench.recorder->DeliverBlock(data, n, accepted)) && accepted == n;
        }
        (void)bench.recorder->StopRecord();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += ProcessCpuSeconds() - cpu0;
        state.PauseTiming();
        std::error_code ec;
        uint64_t size = 0;
        for (const auto& f : std::filesystem::recursive_directory_iterator(project->folder, ec))
            if (f.path().extension() == ".wav")
                size += f.file_size(ec);
        bench.recorder.reset();
        project.reset();
        state.ResumeTiming();
        if (!delivered || size != dataBytes + platform::soundformat::kWaveHeaderBytes) {
            state.SkipWithError("the take file is not complete");
            break;
        }
    }
    const double audio = static_cast<double>(state.iterations()) * kTakeSeconds;
    if (wall > 0 && cpu > 0) {
        state.counters["x_realtime"] = audio / wall;
        state.counters["cpu_x_realtime"] = audio / cpu;
        const double sox = SoxWave24Realtime(rate);
        state.counters["sox_x_realtime"] = sox;
        if (sox > 0) {
            state.counters["vs_sox"] = audio / cpu / sox;
            state.counters["vs_sox_wall"] = audio / wall / sox;
        }
    }
}
BENCHMARK(BM_CopyAndDeliverWave)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
