// Sound-file layer throughput on one core. Counters: "x_realtime" is seconds of audio
// per CPU second (wall second for the peak build, which runs on its worker thread);
// "samples/s" for the sample conversions. The resampler is compared with sox's rate
// conversion at its default quality on the same 96 kHz stereo file, in the same run
// ("vs_sox": our multiple of real time over sox's).

#include "model/buffers/CMtSampleData.h"
#include "model/buffers/CSampleRateConverter.h"
#include "model/buffers/SampleConversions.h"
#include "model/soundfiles/CBWPeakFile.h"
#include "model/soundfiles/CBWPeakFileCallback.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/PeakFileCache.h"
#include "platform/spawn/Spawn.h"
#include "platform/sync/Event.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kResampleSeconds = 10;

std::filesystem::path BenchFolder()
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    std::filesystem::path dir = std::filesystem::path(root ? root : "/tmp") / "soundfile-bench";
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<float> Signal(size_t frames, int channels, int rate)
{
    std::vector<float> s(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<float>(0.4 * std::sin(6.283185307179586 * (440.0 + 300.0 * c) * static_cast<double>(i) / rate) +
                                   0.1 * std::sin(0.37 * static_cast<double>(i)));
    return s;
}

// A WAVE file of the signal written by our own writer (the benchmark only needs bytes).
std::string WriteWave(const std::string& name, int seconds, int rate, int bits)
{
    const std::string path = (BenchFolder() / name).string();
    if (std::filesystem::exists(path))
        return path;
    CBWSoundFile file(nullptr);
    (void)file.SetFileName(path);
    file.SetBitsPerSample(bits);
    file.SetSampleRate(rate);
    file.SetChannelCount(2);
    if (FAILED(file.Create(0)))
        return {};
    CMtSampleData block(2, 65536);
    const std::vector<float> s = Signal(65536, 2, rate);
    (void)block.FromIntegerInterleaved(kFormatFloatLE, 0, 65536, s.data());
    for (int64_t left = static_cast<int64_t>(seconds) * rate; left > 0; left -= 65536) {
        uint32_t written = 0;
        (void)file.Write(block, static_cast<uint32_t>(std::min<int64_t>(left, 65536)), &written);
    }
    (void)file.Close();
    return path;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// sox's multiple of real time for 96 kHz -> 44.1 kHz on the benchmark file; 0 when
// sox cannot run.
double SoxRealtime()
{
    static const double value = [] {
        const std::string in = WriteWave("in96.wav", kResampleSeconds, 96000, 24);
        const std::string out = (BenchFolder() / "out44.wav").string();
        const double before = ChildCpuSeconds();
        int exitCode = -1;
        platform::SpawnOptions options;
        options.wait = true;
        if (in.empty() || FAILED(platform::Spawn("sox", {in, "-r", "44100", out}, options, &exitCode)) || exitCode != 0)
            return 0.0;
        const double cpu = ChildCpuSeconds() - before;
        return cpu > 0 ? kResampleSeconds / cpu : 0.0;
    }();
    return value;
}

void BM_Resample96To44Stereo(benchmark::State& state)
{
    CSampleRateConverter conv;
    if (conv.Setup(96000, 44100, 24, 2, 0, 4096) != 4096) {
        state.SkipWithError("setup failed");
        return;
    }
    const std::vector<float> in = Signal(4096, 2, 96000);
    std::vector<float> out(static_cast<size_t>(conv.GetMaxOutFrames()) * 2);
    const int blocks = kResampleSeconds * 96000 / 4096;
    const double cpuStart = ThreadCpuSeconds();
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b)
            benchmark::DoNotOptimize(conv.Process(4096, in.data(), out.data()));
        benchmark::DoNotOptimize(conv.Flush(out.data()));
    }
    const double seconds = blocks * 4096.0 / 96000.0;
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double sox = SoxRealtime();
    if (sox > 0 && cpu > 0) {
        state.counters["sox_x_realtime"] = sox;
        state.counters["vs_sox"] = seconds * static_cast<double>(state.iterations()) / cpu / sox;
    }
}
BENCHMARK(BM_Resample96To44Stereo)->Unit(benchmark::kMillisecond);

void BM_Conversion(benchmark::State& state)
{
    const auto format = static_cast<uint32_t>(state.range(0));
    constexpr uint32_t kFrames = 65536;
    CMtSampleData block(2, kFrames);
    const std::vector<float> s = Signal(kFrames, 2, 48000);
    (void)block.FromIntegerInterleaved(kFormatFloatLE, 0, kFrames, s.data());
    std::vector<uint8_t> bytes(kFrames * 2 * 4);
    const bool toFloat = state.range(1) != 0;
    for (auto _ : state) {
        if (toFloat)
            benchmark::DoNotOptimize(block.FromIntegerInterleaved(format, 0, kFrames, bytes.data()));
        else
            benchmark::DoNotOptimize(block.ToIntegerInterleaved(format, 0, kFrames, bytes.data()));
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] = benchmark::Counter(kFrames * 2.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Conversion)
    ->ArgNames({"format", "to_float"})
    ->Args({kFormat16LE, 0})
    ->Args({kFormat24LE, 0})
    ->Args({kFormat16LEDithered, 0})
    ->Args({kFormat24LEDithered, 0})
    ->Args({kFormat16LE, 1})
    ->Args({kFormat24LE, 1})
    ->Args({kFormat32LE, 1});

class WaitEnd final : public CBWPeakFileCallback {
public:
    void Begin(double) override {}
    void Progress(double) override {}
    void End(int) override { done.Set(); }
    int IsPaused() override { return 0; }
    int IsCancelled() override { return 0; }
    platform::Event done{platform::EventReset::Auto};
};

// The peak file of 24-bit stereo; the build is linear, so a minute stands for an hour.
void BM_PeakFileBuild24BitStereo(benchmark::State& state)
{
    constexpr int kSeconds = 60;
    const std::string sound = WriteWave("peak24.wav", kSeconds, 48000, 24);
    SetPeakFileProjectFolder(BenchFolder().string());
    for (auto _ : state) {
        CBWPeakFile peaks;
        peaks.SetSource(sound);
        (void)peaks.DeleteFile();
        WaitEnd callback;
        if (!peaks.StartBuild(&callback)) {
            state.SkipWithError("no build");
            return;
        }
        (void)callback.done.Wait();
        peaks.StopBuild();
        (void)peaks.DeleteFile();
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PeakFileBuild24BitStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
