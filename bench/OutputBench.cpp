// The output step's figures: registering a written 99-track album into a music library
// of 50,000 tracks through the library module (its load and unload included), and
// splitting 999 tracks over discs and moving a boundary with its trial split, and the
// disc progress dialog's once-a-second work over 99 tracks on five discs.
#include "devrix/CMdDevice.h"
#include "devrix/CMdSongInfo.h"
#include "devrix/connectors/CMdMVdbRegistrar.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "musiclib/CBwMarovane.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "output/controllers/CLDControllerOutputImp.h"
#include "output/controllers/tests/OutputTestSupport.h"
#include "output/views/OutputDialogs.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// A temporary folder holding the settings hives and the library for the whole run.
struct Scratch {
    Scratch()
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        folder = fs::path(root != nullptr && *root != '\0' ? root : "/tmp") / ("output-bench-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("QVLD_REGISTRY_USER_DIR", (folder / "user").c_str(), 1);
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (folder / "machine").c_str(), 1);
    }
    ~Scratch() { fs::remove_all(folder); }
    fs::path folder;
};

Scratch& Shared()
{
    static Scratch scratch;
    return scratch;
}

// A project with one play-list section per track, of the given lengths in frames.
std::unique_ptr<CLDProject> TrackProject(int tracks, double (*frames)(int))
{
    auto project = std::make_unique<CLDProject>();
    (void)project->Create(2, 2, 4096);
    project->SetMode(CLDProject::kModePcm);
    project->SetAudioFormat(2, 16, 44100);
    (void)project->SetName("Bench album");
    double at = 0;
    for (int i = 0; i < tracks; ++i) {
        (void)project->GetPlayer()->AddSection(at, at + frames(i));
        at += frames(i);
    }
    return project;
}

// Tracks of two to six minutes.
double TrackFrames(int i) { return 44100.0 * (120 + (i * 37) % 240); }

void FillLibrary(int tracks)
{
    std::unique_ptr<CBwMarovane> facade = CBwMarovane::Create();
    if (!facade || FAILED(facade->OpenDatabase()) || FAILED(facade->AttachDatabase(facade->GetDatabaseSession())))
        std::abort();
    CMlDatabaseSession& s = *facade->GetDatabaseSession();
    if (FAILED(s.Begin()))
        std::abort();
    for (int i = 0; i < tracks; ++i) {
        const std::string path = "/music/library/" + std::to_string(i) + ".wav";
        if (FAILED(s.Execute("INSERT INTO t_object(ObjectSpecId, ObjectName, [100], [203]) VALUES(2, ?, ?, ?)",
                             {CMlValue("Track " + std::to_string(i)), CMlValue(i % 600), CMlValue(path)})))
            std::abort();
    }
    if (FAILED(s.Commit()))
        std::abort();
    (void)facade->CloseDatabase(1);
}

void BM_RegisterAlbumOf99IntoLibraryOf50000(benchmark::State& state)
{
    (void)Shared();
    FillLibrary(50000);
    auto project = TrackProject(99, TrackFrames);
    CMdSongInfo song;
    song.SetProject(project.get());
    song.SetFlags(MD_TARGET_WAV | MD_REGISTER_DB);
    if (FAILED(song.SetOutputFolder((Shared().folder / "out").string())) || FAILED(song.Setup())) {
        state.SkipWithError("song");
        return;
    }
    CMdMVdbRegistrar registrar(fs::path(QVLD_BWMAROVANE_MODULE).parent_path());
    for (auto _ : state)
        if (FAILED(registrar.Register(song))) {
            state.SkipWithError("registration failed");
            return;
        }
    state.counters["target_ms"] = 200;
}
BENCHMARK(BM_RegisterAlbumOf99IntoLibraryOf50000)->Unit(benchmark::kMillisecond);

struct Discs {
    Discs() : project(TrackProject(999, TrackFrames))
    {
        controller.SetOutputKind(kOutputCdr);
        controller.SetProject(project.get());
    }
    static constexpr double kCapacity = 700.0 * 1000 * 1000;
    std::unique_ptr<CLDProject> project;
    CLDControllerOutputImp controller{nullptr};
};

void BM_SplitOf999Tracks(benchmark::State& state)
{
    (void)Shared();
    Discs d;
    for (auto _ : state) {
        DiscRanges ranges;
        benchmark::DoNotOptimize(d.controller.SetDiskBoundaries(Discs::kCapacity, ranges, -1, -1));
    }
    state.counters["target_ms"] = 1;
}
BENCHMARK(BM_SplitOf999Tracks)->Unit(benchmark::kMillisecond);

void BM_MoveBoundaryOf999Tracks(benchmark::State& state)
{
    (void)Shared();
    Discs d;
    DiscRanges split;
    (void)d.controller.SetDiskBoundaries(Discs::kCapacity, split, -1, -1);
    for (auto _ : state) {
        state.PauseTiming();
        DiscRanges ranges = split;
        state.ResumeTiming();
        benchmark::DoNotOptimize(d.controller.MoveDiskBoundary(Discs::kCapacity, ranges, 1, 1));
    }
    state.counters["discs"] = static_cast<double>(split.size());
    state.counters["target_ms"] = 1;
}
BENCHMARK(BM_MoveBoundaryOf999Tracks)->Unit(benchmark::kMillisecond);

// The disc progress dialog's timer tick (status, bar, size still to write, time texts)
// while disc 3 of five is written.
void BM_DiscProgressTickOf99TracksOnFiveDiscs(benchmark::State& state)
{
    (void)Shared();
    if (QApplication::instance() == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "bench_output";
        static char* argv[] = {name, nullptr};
        static auto* app = new QApplication(argc, argv); // lives for the whole program
        (void)app;
    }
    output_test::FakeDevice* device = nullptr;
    int destroyed = 0;
    std::unique_ptr<CLDProject> project = TrackProject(99, TrackFrames);
    CLDControllerOutputImp controller(std::make_unique<output_test::FakeBinding>(&device, &destroyed));
    controller.SetProject(project.get());
    controller.SetOutputKind(kOutputCdr);
    (void)controller.Device();
    CBWDiskBoundary* boundary = controller.GetDiskBoundary();
    boundary->SetCapacity(800.0 * 1024 * 1024);
    (void)boundary->Split();
    device->running = 1;
    device->disc = 2;
    device->discBytes = 650.0 * 1024 * 1024;
    CDlgOutputProgress dialog(true, controller, nullptr);
    dialog.SetState(6);
    for (auto _ : state)
        dialog.OnProgress();
    state.counters["discs"] = boundary->GetDiskCount();
    state.counters["target_ms"] = 1;
}
BENCHMARK(BM_DiscProgressTickOf99TracksOnFiveDiscs)->Unit(benchmark::kMicrosecond);

} // namespace
