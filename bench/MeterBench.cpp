// Level meter throughput: stereo DSD64 through both meter cores, the three detectors
// and the reference WAVE writer, from a warm cache. "x_realtime" is seconds of audio
// per second of CPU time on one core.

#include "dsd-engine/meter/CDSDGetMeter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs the level meter over the same synthetic packet block about ten seconds' worth per
// iteration, with all three detections set and a reference file open. Initialize and Uninitialize
// frame the whole run, while setting the detections, opening, starting, processing and closing
// repeat inside the timed loop.
constexpr int32_t kPacket = 256;
// Integer division keeps whole packets only: 441,000 / 256 gives 1,722. The next constant is
// therefore 440,832 / 44,100, about 9.996 seconds rather than 10.
constexpr int64_t kPackets = int64_t{10} * 44100 / kPacket;
constexpr double kAudioSeconds = static_cast<double>(kPackets * kPacket) / 44100.0;

std::string BenchFile(const char* name)
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    std::filesystem::path dir = std::filesystem::path(root ? root : "/tmp") / "meter-bench";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

void BM_MeterWithReferenceFile(benchmark::State& state)
{
    // One allocation holds 16 slots of 512 floats, eight for input followed by eight for output.
    std::vector<float> storage(16 * kPacket * 2);
    auto* bytes = reinterpret_cast<unsigned char*>(storage.data());
    // Fills the storage with a repeatable byte pattern, so every run meters the same bits.
    for (size_t i = 0; i < storage.size() * sizeof(float); ++i)
        bytes[i] = static_cast<unsigned char>((i * 29) ^ (i >> 7));
    float* in[8];
    float* out[8];
    for (int i = 0; i < 8; ++i) {
        // in[1] starts at float 512 and out[0] at 4,096, so input and output never overlap.
        in[i] = storage.data() + i * kPacket * 2;
        out[i] = storage.data() + (8 + i) * kPacket * 2;
    }
    const std::string path = BenchFile("reference.wav");
    CDSDGetMeter meter;
    (void)meter.Initialize(kPacket, 44100.0f, true);
    for (auto _ : state) {
        (void)meter.SetDetection(CDSDGetMeter::eDetectRecStart, true, 0.99, 0.0);
        (void)meter.SetDetection(CDSDGetMeter::eDetectRecStop, true, 0.01, 2.0);
        (void)meter.SetDetection(CDSDGetMeter::eDetectDivide, true, 0.01, 2.0);
        if (!meter.OpenFile(path.c_str()) || !meter.Start(-1, -1, -1)) {
            state.SkipWithError("open failed");
            break;
        }
        // The first argument advances by 256 per packet, while the buffers stay the same.
        for (int64_t i = 0; i < kPackets; ++i)
            (void)meter.Process(i * kPacket, in, out);
        benchmark::DoNotOptimize(meter.GetValueL());
        (void)meter.CloseFile();
    }
    (void)meter.Uninitialize();
    state.counters["x_realtime"] = benchmark::Counter(kAudioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_MeterWithReferenceFile)->Unit(benchmark::kMillisecond);
