// A DSD album of ten tracks with fades and a song gain rendered into DSF files by the
// output back end's own renderer, once on one processor and once on all of them: the
// tracks go side by side, so the wall time falls with the processors. Reported:
//   one_core_s, all_cores_s  the two runs' wall seconds (one run each);
//   speedup                  one_core_s / all_cores_s (the target on 8 idle cores: 5 or more);
//   processors, load1        the processors of the free run and the machine's load average
//                            over the last minute when it began (a shared machine's figure
//                            only holds with its load beside it).
// Each track lasts QVLD_BENCH_ALBUM_SECONDS seconds (20; QVLD_BENCH_QUICK: half a second).
#include "devrix/CMdEffect.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "platform/sync/Clock.h"
#include "platform/sync/Thread.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sched.h>

namespace {

namespace fs = std::filesystem;

constexpr int kTracks = 10;

double TrackSeconds()
{
    if (std::getenv("QVLD_BENCH_QUICK") != nullptr)
        return 0.5;
    const char* given = std::getenv("QVLD_BENCH_ALBUM_SECONDS");
    const double seconds = given != nullptr ? std::atof(given) : 0.0;
    return seconds > 0 ? seconds : 20.0;
}

fs::path Folder()
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    fs::path p = fs::path(root != nullptr && root[0] != '\0' ? root : "/tmp") / "bench-dsd-album";
    fs::create_directories(p);
    return p;
}

// Noise-like DSD that differs from track to track and channel to channel.
uint8_t NoiseByte(int track, int channel, int64_t sample)
{
    uint32_t x = static_cast<uint32_t>(sample) * 2654435761u ^ static_cast<uint32_t>(track * 97 + channel * 13 + 1);
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<uint8_t>(x);
}

// Ten takes, one segment and one output track each, faded in and out.
std::unique_ptr<CLDProject> Album(const fs::path& folder, int64_t samples)
{
    auto project = std::make_unique<CLDProject>();
    (void)project->Create(2, 4, 4096);
    project->SetMode(CLDProject::kModeDsd);
    project->SetAudioFormat(2, 64, 44100);
    project->SetName("Album");
    CMtManager* manager = project->GetManager();
    (void)manager->SetSampleRate(44100);
    for (int i = 0; i < kTracks; ++i) {
        const std::string file = (folder / ("take" + std::to_string(i) + ".dsf")).string();
        if (!fs::exists(file) || fs::file_size(file) < static_cast<uintmax_t>(samples) * 16)
            pooltest::WriteDsf(file, samples, [i](int c, int64_t n) { return NoiseByte(i, c, n); });
        int index = -1;
        (void)manager->AddEditTrack(&index, 2, 0, 0);
        auto segment = manager->CreateSoundSegment();
        auto source = std::make_unique<CBWSoundFile>(nullptr);
        (void)source->SetFileName(file);
        (void)segment->SetSoundSource(std::move(source));
        const double at = static_cast<double>(i) * static_cast<double>(samples);
        segment->SetStart(at);
        segment->SetEnd(at + static_cast<double>(samples));
        segment->SetMediaEnd(static_cast<double>(samples));
        (void)segment->SetFadeIn(4410);
        (void)segment->SetFadeOut(44100);
        (void)manager->AddElement(index, std::move(segment));
        manager->GetEditTrack(index)->UpdateRange();
        (void)project->GetPlayer()->AddSection(at, at + static_cast<double>(samples));
        (void)project->GetPlayer()->SetSectionName(i, "Track " + std::to_string(i + 1));
    }
    (void)manager->SetSongOutputGain(0.8f);
    return project;
}

// One run of the renderer into a fresh folder; its wall seconds (0: it failed). The
// renderer's workers are as many as the calling thread's processors.
double RenderAlbum(CLDProject& project, const fs::path& out)
{
    fs::remove_all(out);
    CMdNotifier notifier;
    CMdRenderContext context;
    CMdSongInfo song;
    song.SetProject(&project);
    song.SetFlags(MD_TARGET_DSD);
    (void)song.SetOutputFolder(out.string());
    (void)song.SetupOutputAlbum();
    CMdEffectDsd effect(song, notifier, context, platform::SystemClock());
    (void)effect.InitObject();
    const auto start = std::chrono::steady_clock::now();
    if (FAILED(effect.Play()))
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DsdAlbumOfTenTracksOnOneAndAllProcessors(benchmark::State& state)
{
    const fs::path folder = Folder();
    const auto samples = static_cast<int64_t>(44100 * TrackSeconds());
    auto project = Album(folder, samples);
    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof all, &all) != 0) {
        state.SkipWithError("the processors cannot be read");
        return;
    }
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    double load[1] = {0};
    double oneCore = 0, allCores = 0;
    int processors = 0;
    for (auto _ : state) {
        (void)getloadavg(load, 1);
        // One processor: the run's threads are made after the pinning and keep it.
        (void)sched_setaffinity(0, sizeof one, &one);
        oneCore = RenderAlbum(*project, folder / "out");
        (void)sched_setaffinity(0, sizeof all, &all);
        processors = platform::UsableProcessors();
        allCores = RenderAlbum(*project, folder / "out");
        if (oneCore <= 0 || allCores <= 0) {
            state.SkipWithError("the album's render failed");
            return;
        }
    }
    fs::remove_all(folder / "out");
    state.counters["one_core_s"] = oneCore;
    state.counters["all_cores_s"] = allCores;
    state.counters["speedup"] = oneCore / allCores;
    state.counters["processors"] = processors;
    state.counters["load1"] = load[0];
    state.counters["x_realtime_all"] = kTracks * TrackSeconds() / allCores;
}
BENCHMARK(BM_DsdAlbumOfTenTracksOnOneAndAllProcessors)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
