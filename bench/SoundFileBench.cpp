// Sound-file layer throughput on one core. Counters: "x_realtime" is seconds of audio
// per CPU second (wall second for the peak build, which runs on its worker thread);
// "samples/s" for the sample conversions. The resampler is compared with sox's rate
// conversion at its default quality: both as whole processes on the same 96 kHz 24-bit
// stereo WAVE file, ours at the quality type of the same stop band ("vs_sox": sox's CPU
// time over ours), with the residue a 30 kHz tone leaves after 96 -> 44.1 kHz.

#include "bench/ChildProcess.h"
#include "model/buffers/CMtSampleData.h"
#include "model/buffers/CSampleRateConverter.h"
#include "model/buffers/SampleConversions.h"
#include "model/soundfiles/CBWPeakFile.h"
#include "model/soundfiles/CBWPeakFileCallback.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/PeakFileCache.h"
#include "platform/sync/Event.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <ctime>
#include <vector>

namespace {

using bench_process::RunProcess;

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

// The quality type whose stop band matches sox's default ("high": 20-bit precision,
// about 120 dB of rejection) for 24-bit material.
constexpr int kSoxLikeType = 3;

// A 96 kHz 24-bit stereo file of one 30 kHz tone at half scale: after 96 -> 44.1 kHz
// everything left of it is residue (aliases and leakage).
std::string WriteToneWave()
{
    const std::string path = (BenchFolder() / "tone30k96.wav").string();
    if (std::filesystem::exists(path))
        return path;
    CBWSoundFile file(nullptr);
    (void)file.SetFileName(path);
    file.SetBitsPerSample(24);
    file.SetSampleRate(96000);
    file.SetChannelCount(2);
    if (FAILED(file.Create(0)))
        return {};
    constexpr uint32_t kFrames = 96000;  // one second, a whole number of tone periods
    CMtSampleData block(2, kFrames);
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < kFrames; ++i)
            block.GetChannel(c)[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * 30000.0 * i / 96000.0));
    (void)block.SetFrameCount(kFrames);
    uint32_t written = 0;
    (void)file.Write(block, kFrames, &written);
    (void)file.Close();
    return path;
}

// RMS of a WAVE file's first channel over all but its first and last 4096 frames.
double RmsOf(const std::string& path)
{
    CBWSoundFile file(nullptr);
    if (FAILED(file.SetFileName(path)) || FAILED(file.Open()))
        return 0.0;
    std::vector<float> all;
    CMtSampleData block(file.GetChannelCount(), 4096);
    for (uint32_t got = 1; got > 0;) {
        if (FAILED(file.Read(block, 4096, &got)))
            break;
        all.insert(all.end(), block.GetChannel(0), block.GetChannel(0) + got);
    }
    (void)file.Close();
    if (all.size() <= 2 * 4096)
        return 0.0;
    double sum = 0.0;
    for (size_t i = 4096; i < all.size() - 4096; ++i)
        sum += static_cast<double>(all[i]) * all[i];
    return std::sqrt(sum / static_cast<double>(all.size() - 2 * 4096));
}

std::string WavrateProgram()
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("wavrate") : (self.parent_path() / "wavrate").string();
}

// Both whole processes on the same 96 kHz WAVE file, to 44.1 kHz 24-bit: CPU seconds of
// each (median of three), and the residue of the 30 kHz tone in dB below it.
struct SoxComparison {
    double ours = 0.0;
    double sox = 0.0;
    double oursResidue = 0.0;
    double soxResidue = 0.0;
};

double Median3(const std::string& program, const std::vector<std::string>& args)
{
    double t[3];
    for (double& v : t)
        if ((v = RunProcess(program, args)) <= 0)
            return 0.0;
    std::sort(t, t + 3);
    return t[1];
}

double ResidueDb(const std::string& in, const std::string& out)
{
    const double a = RmsOf(in);
    const double b = RmsOf(out);
    return a > 0 ? 20.0 * std::log10(std::max(b, 1e-12) / a) : 0.0;
}

const SoxComparison& CompareWithSox()
{
    static const SoxComparison value = [] {
        SoxComparison r;
        const std::string in = WriteWave("in96.wav", kResampleSeconds, 96000, 24);
        const std::string tone = WriteToneWave();
        const std::string ours = (BenchFolder() / "ours44.wav").string();
        const std::string sox = (BenchFolder() / "sox44.wav").string();
        const std::string program = WavrateProgram();
        const std::string type = std::to_string(kSoxLikeType);
        if (in.empty() || tone.empty())
            return r;
        r.ours = Median3(program, {in, ours, "44100", type});
        r.sox = Median3("sox", {in, "-b", "24", sox, "rate", "44100"});
        if (RunProcess(program, {tone, ours, "44100", type}) > 0)
            r.oursResidue = ResidueDb(tone, ours);
        if (RunProcess("sox", {tone, "-b", "24", sox, "rate", "44100"}) > 0)
            r.soxResidue = ResidueDb(tone, sox);
        return r;
    }();
    return value;
}

// In memory, the converter alone at sox's stop band; beside it the whole-process
// comparison ("vs_sox": sox's CPU time over ours, both converting the same file).
void BM_Resample96To44Stereo(benchmark::State& state)
{
    CSampleRateConverter conv;
    if (conv.Setup(96000, 44100, 24, 2, kSoxLikeType, 4096) != 4096) {
        state.SkipWithError("setup failed");
        return;
    }
    const std::vector<float> in = Signal(4096, 2, 96000);
    std::vector<float> out(static_cast<size_t>(conv.GetMaxOutFrames()) * 2);
    const int blocks = kResampleSeconds * 96000 / 4096;
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b)
            benchmark::DoNotOptimize(conv.Process(4096, in.data(), out.data()));
        benchmark::DoNotOptimize(conv.Flush(out.data()));
    }
    const double seconds = blocks * 4096.0 / 96000.0;
    state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["stopband_dB"] = conv.GetAttenuation();
    const SoxComparison& c = CompareWithSox();
    if (c.ours > 0) {
        state.counters["process_x_realtime"] = kResampleSeconds / c.ours;
        state.counters["residue30k_dBc"] = c.oursResidue;
    }
    if (c.sox > 0) {
        state.counters["sox_x_realtime"] = kResampleSeconds / c.sox;
        state.counters["sox_residue30k_dBc"] = c.soxResidue;
    }
    if (c.ours > 0 && c.sox > 0)
        state.counters["vs_sox"] = c.sox / c.ours;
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
