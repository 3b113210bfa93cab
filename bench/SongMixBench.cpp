// Mixing a song of 16 stereo segments at 96 kHz with fades, through the song's own
// buffer threads, reported as multiples of real time.
#include "model/nodes/CMtManager.h"
#include "model/nodes/tests/FakeSoundSource.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

constexpr int kRate = 96000;
constexpr double kSeconds = 2.0;

void BM_SongMix16Segments(benchmark::State& state)
{
    const auto frames = static_cast<size_t>(kRate * kSeconds);
    auto data = RampData(frames, kRate, 1e-7f);
    CMtManager manager;
    if (FAILED(manager.Create(2, 4, 4096, 0, 0))) {
        state.SkipWithError("no song");
        return;
    }
    for (int i = 0; i < 16; ++i) {
        int index = -1;
        (void)manager.AddEditTrack(&index, 2, 0, 0);
        auto segment = manager.CreateSoundSegment();
        (void)segment->SetSoundSource(std::make_unique<FakeSoundSource>(data));
        segment->SetStart(0);
        segment->SetEnd(static_cast<double>(frames - 1));
        segment->SetMediaEnd(static_cast<double>(frames - 1));
        (void)segment->SetFadeIn(kRate * 0.5);
        (void)segment->SetFadeOut(kRate * 0.5);
        segment->SetGain(0.5);
        (void)manager.AddElement(index, std::move(segment));
        manager.GetEditTrack(index)->UpdateRange();
    }
    CMtSampleData out(2, 4096);
    // The mix runs on the song's and the segments' threads: count the CPU time of the
    // whole process, so the figure is what one core would need.
    const std::clock_t cpuStart = std::clock();
    for (auto _ : state) {
        (void)manager.SeekSong(0);
        (void)manager.BeginSongProcess();
        uint32_t done = 0;
        while (SUCCEEDED(manager.ProcessSong(&out, 4096, &done)))
            benchmark::DoNotOptimize(out.GetChannel(0)[0]);
        (void)manager.EndSongProcess();
    }
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    state.counters["x_realtime"] =
        cpuSeconds > 0 ? kSeconds * static_cast<double>(state.iterations()) / cpuSeconds : 0.0;
}
BENCHMARK(BM_SongMix16Segments)->Unit(benchmark::kMillisecond);

} // namespace
