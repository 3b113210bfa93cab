// Feeding CD audio sectors (2352 bytes) from a WAVE file, as the disc engine's audio
// source does while a disc is written, from a warm cache. Counter: "x_realtime" is
// seconds of audio per second of CPU time (1x = 176,400 bytes per second); the target
// is at least 500.

#include "disc-writer/CWaveFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr uint32_t kSeconds = 30;
constexpr uint32_t kBytes = kSeconds * 176400;

std::string BenchWave()
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    const std::filesystem::path dir = std::filesystem::path(root ? root : "/tmp") / "disc-writer-bench";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "feed.wav").string();
    auto le = [](std::ofstream& out, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "RIFF";
    le(out, 36 + kBytes, 4);
    out << "WAVEfmt ";
    le(out, 16, 4);
    le(out, 1, 2);
    le(out, 2, 2);
    le(out, 44100, 4);
    le(out, 176400, 4);
    le(out, 4, 2);
    le(out, 16, 2);
    out << "data";
    le(out, kBytes, 4);
    std::string block(176400, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 13);
    for (uint32_t s = 0; s < kSeconds; ++s)
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return path;
}

void FeedSectors(benchmark::State& state)
{
    const std::string path = BenchWave();
    uint8_t sector[CWaveFile::kSectorBytes];
    for (auto _ : state) {
        CWaveFile wave;
        std::string error;
        if (!wave.Open(path, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        uint32_t sectors = 0;
        while (wave.ReadSector(sector))
            ++sectors;
        benchmark::DoNotOptimize(sectors);
        benchmark::DoNotOptimize(sector[0]);
    }
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

} // namespace

BENCHMARK(FeedSectors)->Unit(benchmark::kMillisecond);
