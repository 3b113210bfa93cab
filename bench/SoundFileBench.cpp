// Sound-file layer throughput on one core. Counters: "x_realtime" is seconds of audio
// per CPU second (wall second for the peak build, which runs on its worker thread);
// "samples/s" for the sample conversions. The resampler of each quality type is compared
// with sox's rate conversion: both as whole processes on the same 96 kHz 24-bit stereo
// WAVE file of a 997 Hz tone ("vs_sox": sox's CPU time over ours), with the SINAD of
// each output. "all_cores_vs_sox_wall" does the same conversion in parts on every core
// against sox's wall time.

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
#include <fstream>
#include <iterator>
#include <string>
#include <ctime>
#include <vector>

namespace {

using bench_process::RunProcess;

bool Quick()
{
    const char* quick = std::getenv("QVLD_BENCH_QUICK");
    return quick != nullptr && quick[0] != '\0' && quick[0] != '0';
}

// A minute of audio, as long as a short track; CI's quick run takes two seconds.
const int kResampleSeconds = Quick() ? 2 : 60;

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

// A 96 kHz 24-bit stereo file of one 997 Hz tone at -0.9 dBFS, kResampleSeconds long:
// after 96 -> 44.1 kHz everything but the tone is noise and distortion of the conversion
// (and of the 24-bit words at both ends, about 144 dB below the tone).
constexpr double kToneHz = 997.0;
constexpr double kToneAmplitude = 0.9;

std::string WriteToneWave()
{
    const std::string path = (BenchFolder() / ("tone997-96-" + std::to_string(kResampleSeconds) + "s.wav")).string();
    if (std::filesystem::exists(path))
        return path;
    CBWSoundFile file(nullptr);
    (void)file.SetFileName(path);
    file.SetBitsPerSample(24);
    file.SetSampleRate(96000);
    file.SetChannelCount(2);
    if (FAILED(file.Create(0)))
        return {};
    constexpr uint32_t kFrames = 96000;
    CMtSampleData block(2, kFrames);
    for (int64_t done = 0; done < int64_t{kResampleSeconds} * 96000; done += kFrames) {
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < kFrames; ++i)
                block.GetChannel(c)[i] = static_cast<float>(
                    kToneAmplitude * std::sin(6.283185307179586 * kToneHz * static_cast<double>(done + i) / 96000.0));
        (void)block.SetFrameCount(kFrames);
        uint32_t written = 0;
        (void)file.Write(block, kFrames, &written);
    }
    (void)file.Close();
    return path;
}

// SINAD of a WAVE file's first channel in dB: the tone's power over that of everything
// else, by a least-squares fit of the tone, over all but the first and last 4096 frames.
double SinadOf(const std::string& path)
{
    CBWSoundFile file(nullptr);
    if (FAILED(file.SetFileName(path)) || FAILED(file.Open()))
        return 0.0;
    const double rate = file.GetSampleRate();
    std::vector<double> all;
    CMtSampleData block(file.GetChannelCount(), 4096);
    for (uint32_t got = 1; got > 0;) {
        if (FAILED(file.Read(block, 4096, &got)))
            break;
        all.insert(all.end(), block.GetChannel(0), block.GetChannel(0) + got);
    }
    (void)file.Close();
    if (all.size() <= 4 * 4096 || rate <= 0)
        return 0.0;
    const std::vector<double> x(all.begin() + 4096, all.end() - 4096);
    const double w = 6.283185307179586 * kToneHz / rate;
    double s[3][3] = {};
    double r[3] = {};
    for (size_t i = 0; i < x.size(); ++i) {
        const double v[3] = {1.0, std::sin(w * static_cast<double>(i)), std::cos(w * static_cast<double>(i))};
        for (int a = 0; a < 3; ++a) {
            r[a] += v[a] * x[i];
            for (int b = 0; b < 3; ++b)
                s[a][b] += v[a] * v[b];
        }
    }
    for (int c = 0; c < 3; ++c)
        for (int a = c + 1; a < 3; ++a) {
            const double m = s[a][c] / s[c][c];
            for (int b = c; b < 3; ++b)
                s[a][b] -= m * s[c][b];
            r[a] -= m * r[c];
        }
    double k[3];
    for (int a = 2; a >= 0; --a) {
        double v = r[a];
        for (int b = a + 1; b < 3; ++b)
            v -= s[a][b] * k[b];
        k[a] = v / s[a][a];
    }
    double noise = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = w * static_cast<double>(i);
        const double e = x[i] - k[0] - k[1] * std::sin(t) - k[2] * std::cos(t);
        noise += e * e;
    }
    const double tone = (k[1] * k[1] + k[2] * k[2]) / 2.0;
    return noise > 0 ? 10.0 * std::log10(tone / (noise / static_cast<double>(x.size()))) : 0.0;
}

bool SameBytes(const std::string& a, const std::string& b)
{
    std::ifstream x(a, std::ios::binary);
    std::ifstream y(b, std::ios::binary);
    return x && y && std::equal(std::istreambuf_iterator<char>(x), std::istreambuf_iterator<char>(),
                                std::istreambuf_iterator<char>(y), std::istreambuf_iterator<char>());
}

std::string WavrateProgram()
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("wavrate") : (self.parent_path() / "wavrate").string();
}

// One side of the comparison: a whole process converting the tone file, and what it
// measured: CPU seconds (median of five runs) and the SINAD of what it wrote.
struct Side {
    std::string program;
    std::vector<std::string> args;
    std::string output;
};

struct ProcessRun {
    double cpu = 0.0;
    double wall = 0.0;
    double sinad = 0.0;
};

// CI's quick run only checks that the comparison still runs.
const int kRuns = Quick() ? 1 : 5;

// Runs the sides in turn, kRuns rounds, so that a change of the machine's load meets
// all alike; the medians of CPU and wall time.
std::vector<ProcessRun> RunSides(const std::vector<Side>& sides)
{
    std::vector<std::vector<double>> times(sides.size());
    std::vector<std::vector<double>> walls(sides.size());
    for (int round = 0; round < kRuns; ++round)
        for (size_t i = 0; i < sides.size(); ++i) {
            const bench_process::ProcessTimes t = bench_process::RunProcessTimed(sides[i].program, sides[i].args);
            times[i].push_back(t.cpu);
            walls[i].push_back(t.wall);
        }
    std::vector<ProcessRun> runs(sides.size());
    for (size_t i = 0; i < sides.size(); ++i) {
        std::sort(times[i].begin(), times[i].end());
        std::sort(walls[i].begin(), walls[i].end());
        if (times[i].front() <= 0)
            continue;
        runs[i].cpu = times[i][kRuns / 2];
        runs[i].wall = walls[i][kRuns / 2];
        (void)RunProcess(sides[i].program, sides[i].args); // the output of a known run
        runs[i].sinad = SinadOf(sides[i].output);
    }
    return runs;
}

Side SoxSide(const std::string& in, bool veryHigh)
{
    const std::string out = (BenchFolder() / (veryHigh ? "sox44v.wav" : "sox44.wav")).string();
    if (veryHigh)
        return {"sox", {in, "-b", "24", out, "rate", "-v", "44100"}, out};
    return {"sox", {in, "-b", "24", out, "rate", "44100"}, out};
}

// The converter of each quality type on 96 kHz 24-bit stereo to 44.1 kHz: in memory
// alone ("x_realtime"), and as a whole process on the tone file in turn with sox on the
// same file ("vs_sox": sox's CPU time at its default quality over ours; "vs_sox_v" the
// same for sox -v), with the SINAD of each output.
void BM_Resample96To44Stereo(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    CSampleRateConverter conv;
    if (conv.Setup(96000, 44100, 24, 2, type, 4096) != 4096) {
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

    const std::string tone = WriteToneWave();
    if (tone.empty())
        return;
    const std::string ours = (BenchFolder() / ("ours44-" + std::to_string(type) + ".wav")).string();
    const std::string parts = (BenchFolder() / ("ours44-" + std::to_string(type) + "-parts.wav")).string();
    const std::vector<ProcessRun> runs =
        RunSides({{WavrateProgram(), {tone, ours, "44100", std::to_string(type)}, ours}, SoxSide(tone, false),
                  SoxSide(tone, true), {WavrateProgram(), {tone, parts, "44100", std::to_string(type), "0"}, parts}});
    const ProcessRun& us = runs[0];
    if (us.cpu > 0) {
        state.counters["process_x_realtime"] = kResampleSeconds / us.cpu;
        state.counters["sinad_dB"] = us.sinad;
    }
    if (runs[1].cpu > 0) {
        state.counters["sox_sinad_dB"] = runs[1].sinad;
        if (us.cpu > 0)
            state.counters["vs_sox"] = runs[1].cpu / us.cpu;
    }
    if (runs[2].cpu > 0) {
        state.counters["sox_v_sinad_dB"] = runs[2].sinad;
        if (us.cpu > 0)
            state.counters["vs_sox_v"] = runs[2].cpu / us.cpu;
    }
    // The same conversion in parts on every core (sox runs on one): wall time against
    // sox's wall time, and the CPU that takes.
    const ProcessRun& all = runs[3];
    if (all.cpu > 0 && runs[1].cpu > 0) {
        state.counters["all_cores_vs_sox_wall"] = runs[1].wall / all.wall;
        state.counters["all_cores_vs_sox_cpu"] = runs[1].cpu / all.cpu;
        state.counters["all_cores_same_bits"] = SameBytes(ours, parts) ? 1 : 0;
    }
}
BENCHMARK(BM_Resample96To44Stereo)->ArgName("type")->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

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
