// The output back end's renderers and WAVE writer, as multiples of real time (audio
// seconds per CPU second of the whole process: the song renders on its buffer threads
// and the DSD converter on its engine thread), with the peers beside them:
//   - 96 kHz 24-bit stereo to 44.1 kHz 16-bit with noise-shaped reduction (the CD-R
//     path; its comparison with sox, whole process against whole process, is
//     bench/compare-jobs.sh's);
//   - 16 stereo segments at 44.1 kHz mixed to a 24-bit WAVE;
//   - a DSD track to DSF with fades and to 24-bit WAVE at 88.2 kHz, against the
//     converter's own route without the back end ("vs_engine": our time over the
//     route's, the two run back to back in both orders, see DsdTrack; both on one
//     long-lived engine);
//   - the WAVE writer into the page cache (bytes_per_second).
#include "bench/ChildProcess.h"
#include "devrix/CMdEffect.h"
#include "devrix/CMdWaveFileWriter.h"
#include "dsd-engine/chain/CProcessProc.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bench_process::RunProcess;

constexpr double kSeconds = 10.0;

const fs::path& Folder()
{
    static const fs::path folder = [] {
        const char* root = std::getenv("QVLD_TEST_TMP");
        fs::path p = fs::path(root != nullptr && root[0] != '\0' ? root : "/tmp") / "bench-devrix";
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

std::string SoxFile(const std::string& name, int rate, int bits)
{
    const std::string path = (Folder() / name).string();
    if (!fs::exists(path))
        (void)RunProcess("sox", {"-q", "-n", "-r", std::to_string(rate), "-b", std::to_string(bits), "-c", "2", path,
                                 "synth", std::to_string(kSeconds), "sine", "441", "gain", "-6"});
    return fs::exists(path) ? path : std::string();
}

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// A project of `segments` edit tracks, each one segment over the whole file, and one
// output track over the file's length.
std::unique_ptr<CLDProject> Project(int mode, int rate, int bits, const std::string& file, int segments,
                                    double frames)
{
    auto project = std::make_unique<CLDProject>();
    (void)project->Create(2, 4, 4096);
    project->SetMode(mode);
    project->SetAudioFormat(2, bits, rate);
    project->SetName("Bench");
    CMtManager* manager = project->GetManager();
    (void)manager->SetSampleRate(rate);
    for (int i = 0; i < segments; ++i) {
        int index = -1;
        (void)manager->AddEditTrack(&index, 2, 0, 0);
        auto segment = manager->CreateSoundSegment();
        auto source = std::make_unique<CBWSoundFile>(nullptr);
        (void)source->SetFileName(file);
        if (mode == CLDProject::kModeDsd) {
            (void)segment->SetSoundSource(std::move(source));
            segment->SetStart(0);
            segment->SetEnd(frames);
            segment->SetMediaEnd(frames);
            (void)segment->SetFadeIn(4410);
            (void)segment->SetFadeOut(4410);
        } else {
            (void)segment->SetSoundSourceRange(std::move(source), 0, 0, 0);
            segment->SetGain(1.0 / segments);
        }
        (void)manager->AddElement(index, std::move(segment));
        manager->GetEditTrack(index)->UpdateRange();
    }
    (void)manager->SetSongOutputGain(1.0f);
    (void)project->GetPlayer()->AddSection(0, frames);
    (void)project->GetPlayer()->SetSectionName(0, "Track");
    return project;
}

// One renderer run per iteration into a fresh folder. `beside` (CPU seconds of a peer's
// run) runs next to each, outside the timing, so that both see the same load: after
// ours on even iterations and before it on odd ones, so that neither side always
// follows the other. Each pair's CPU seconds (ours, the peer's) go to *pairs.
template <typename Effect>
double RunRenderer(benchmark::State& state, CLDProject& project, int32_t flags, int ch, int bits, int rate, bool tqr,
                   const std::function<double()>& beside = {}, std::vector<std::pair<double, double>>* pairs = nullptr,
                   CProcessProc* engine = nullptr)
{
    CMdNotifier notifier;
    CMdRenderContext context;
    context.engine = engine;
    double cpu = 0;
    bool peerFirst = false;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = beside && peerFirst ? beside() : 0;
        const std::string out = (Folder() / "out").string();
        fs::remove_all(out);
        CMdSongInfo song;
        song.SetProject(&project);
        song.SetFlags(flags);
        song.SetOutputSoundQuality(ch, bits, rate);
        (void)song.SetOutputFolder(out);
        (void)song.SetupOutputAlbum();
        double ours = 0;
        {
            Effect effect(song, notifier, context, platform::SystemClock());
            (void)effect.InitObject();
            effect.SetTqr(tqr);
            state.ResumeTiming();
            const double start = CpuSeconds();
            if (FAILED(effect.Play())) {
                state.SkipWithError("render failed");
                return 0;
            }
            ours = CpuSeconds() - start;
            cpu += ours;
        } // the renderer and its engine are gone before the peer runs
        if (beside) {
            state.PauseTiming();
            const double peer = peerFirst ? before : beside();
            if (peer <= 0) {
                // A dropped pair would put every later one into the other order's group.
                state.SkipWithError("the peer's route failed");
                return 0;
            }
            if (pairs != nullptr)
                pairs->emplace_back(ours, peer);
            peerFirst = !peerFirst;
            state.ResumeTiming();
        }
    }
    if (cpu > 0)
        state.counters["x_realtime"] = kSeconds * static_cast<double>(state.iterations()) / cpu;
    return cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_CdrPath96kTo44k16Tqr(benchmark::State& state)
{
    const std::string in = SoxFile("in96.wav", 96000, 24);
    if (in.empty()) {
        state.SkipWithError("sox is needed for the source file");
        return;
    }
    auto project = Project(CLDProject::kModePcm, 96000, 24, in, 1, 96000 * kSeconds);
    (void)RunRenderer<CMdEffectPcm>(state, *project, MD_TARGET_WAV | MD_EFFECT_TQR, 2, 16, 44100, true);
}
BENCHMARK(BM_CdrPath96kTo44k16Tqr)->Unit(benchmark::kMillisecond);

void BM_SixteenSegments44kTo24Bit(benchmark::State& state)
{
    const std::string in = SoxFile("in44.wav", 44100, 24);
    if (in.empty()) {
        state.SkipWithError("sox is needed for the source file");
        return;
    }
    auto project = Project(CLDProject::kModePcm, 44100, 24, in, 16, 44100 * kSeconds);
    (void)RunRenderer<CMdEffectPcm>(state, *project, MD_TARGET_WAV, 2, 24, 44100, false);
}
BENCHMARK(BM_SixteenSegments44kTo24Bit)->Unit(benchmark::kMillisecond);

// Pairs of runs for the DSD comparisons: sixteen for real figures; two (one in each
// order) for the short run under ctest, which only checks that the benchmark still
// works and must stay well inside the test time limit on a loaded sanitizer build.
benchmark::IterationCount Pairs()
{
    const char* quick = std::getenv("QVLD_BENCH_QUICK");
    return quick != nullptr && quick[0] != '\0' && quick[0] != '0' ? 2 : 16;
}

// The converter's own route for the same track, no back end around it.
// One long-lived DSD engine, as a host hands its own to the back end; the route alone
// runs on it too, so that neither side pays for making and warming an engine.
CProcessProc* Engine()
{
    static CProcessProc engine;
    static const bool ready = engine.Initialize(256, 44100.0f, true);
    return ready ? &engine : nullptr;
}

double EngineRoute(const std::string& dsf, int32_t kind, int rate)
{
    CDsdAudioConverter converter;
    if (FAILED(converter.Initialize(false)))
        return 0;
    platform::Event done(platform::EventReset::Manual);
    converter.SetEvent(&done);
    CDsdAudioConverter::TRoute route;
    if (kind == CDsdAudioConverter::eRouteDsdt2Pcms) {
        TDsdConvDsdt2Pcms pcm;
        pcm.engine = Engine();
        pcm.path = dsf;
        pcm.duration = static_cast<int32_t>(44100 * kSeconds);
        pcm.fadeInLength = pcm.fadeOutLength = 4410;
        pcm.pcmRate = rate;
        route = pcm;
    } else {
        TDsdConvDsdt2Dsdf file;
        file.engine = Engine();
        file.path = dsf;
        file.outputPath = (Folder() / "engine.dsf").string();
        file.duration = static_cast<int32_t>(44100 * kSeconds);
        file.fadeInLength = file.fadeOutLength = 4410;
        route = file;
    }
    const double start = CpuSeconds();
    if (FAILED(converter.Start(kind, route)))
        return 0;
    if (kind == CDsdAudioConverter::eRouteDsdt2Pcms) {
        std::vector<float> l(2000), r(2000);
        float* planes[2] = {l.data(), r.data()};
        int64_t total = static_cast<int64_t>(rate * kSeconds), got = 0;
        while (got < total) {
            int32_t frames = static_cast<int32_t>(std::min<int64_t>(2000, total - got));
            if (FAILED(converter.ReadPcmFloat(planes, 2, &frames)) || frames <= 0)
                break;
            got += frames;
        }
    }
    (void)done.Wait(60000);
    (void)converter.Stop(0);
    return CpuSeconds() - start;
}

void DsdTrack(benchmark::State& state, int32_t flags, int32_t kind, int bits, int rate)
{
    const std::string dsf = (Folder() / "take.dsf").string();
    if (!fs::exists(dsf))
        pooltest::WriteSilentDsf(dsf, static_cast<int64_t>(44100 * kSeconds));
    auto project = Project(CLDProject::kModeDsd, 44100, 64, dsf, 1, 44100 * kSeconds);
    // The route alone beside each of our runs (one measure of it beside many of ours
    // would make the ratio follow the load of a single moment), sixteen pairs, eight
    // in each order. On a loaded machine the run that comes second of a pair is often
    // the cheaper one, so each order's median ratio is taken (a run that met a burst of
    // load moves it least) and the two combined as their geometric mean, in which the
    // order's share cancels.
    std::vector<std::pair<double, double>> pairs;
    (void)RunRenderer<CMdEffectDsd>(
        state, *project, flags, 2, bits, rate, false, [&] { return EngineRoute(dsf, kind, rate); }, &pairs, Engine());
    std::vector<double> ratios[2]; // ours first, the route first
    double ours = 0, engine = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        ratios[i % 2].push_back(pairs[i].first / pairs[i].second);
        ours += pairs[i].first;
        engine += pairs[i].second;
    }
    if (ratios[0].empty() || ratios[1].empty())
        return;
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 != 0 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    state.counters["vs_engine"] = std::sqrt(median(ratios[0]) * median(ratios[1]));
    state.counters["vs_engine_means"] = ours / engine; // the ratio of the two means, for comparison
}

void BM_DsdTrackToDsfWithFades(benchmark::State& state)
{
    DsdTrack(state, MD_TARGET_DSD, CDsdAudioConverter::eRouteDsdt2Dsdf, 0, 0);
}
BENCHMARK(BM_DsdTrackToDsfWithFades)->Unit(benchmark::kMillisecond)->Iterations(Pairs());

void BM_DsdTrackToWave24At88k(benchmark::State& state)
{
    DsdTrack(state, MD_TARGET_WAV, CDsdAudioConverter::eRouteDsdt2Pcms, 24, 88200);
}
BENCHMARK(BM_DsdTrackToWave24At88k)->Unit(benchmark::kMillisecond)->Iterations(Pairs());

void BM_WaveWriterPageCache(benchmark::State& state)
{
    constexpr size_t kBlock = 64 * 1024;
    constexpr size_t kBytes = 256ull * 1024 * 1024;
    const std::vector<uint8_t> block(kBlock, 0x5A);
    const std::string path = (Folder() / "writer.wav").string();
    CMdWaveFileWriter writer;
    writer.SetFormat(2, 24, 96000);
    for (auto _ : state) {
        state.PauseTiming();
        (void)writer.Open(path);
        state.ResumeTiming();
        for (size_t done = 0; done < kBytes; done += kBlock)
            if (writer.Write(block.data(), kBlock) < 0) {
                state.SkipWithError("write failed");
                return;
            }
        state.PauseTiming();
        writer.Abandon(); // the closing flush is the disk's time, not the writer's
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_WaveWriterPageCache)->Unit(benchmark::kMillisecond);

} // namespace
