// The output step's figures: registering a written 99-track album into a music library
// of 50,000 tracks through the library module (its load and unload included), and
// splitting 999 tracks over discs and moving a boundary with its trial split, the disc
// progress dialog's once-a-second work over 99 tracks on five discs, and on the
// program's Step3 layout: the CD song list of 99 tracks over five discs, and a refresh
// of every Step3 view.
#include "devrix/CMdDevice.h"
#include "devrix/CMdSongInfo.h"
#include "devrix/connectors/CMdMVdbRegistrar.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "musiclib/CBwMarovane.h"
#include "musiclib/server/CMlDatabaseSession.h"
#include "output/controllers/CLDControllerOutputImp.h"
#include "output/controllers/OutputParts.h"
#include "output/controllers/tests/OutputTestSupport.h"
#include "output/views/OutputDialogs.h"
#include "output/views/OutputViews.h"
#include "platform/ui/TextCatalogue.h"
#include "platform/ui/stage/CZuStageView.h"
#include "shell/common/tests/FakeMessageBoxSink.h"
#include "shell/controllers/tests/FakeProject.h"
#include "shell/stage/CZuStageCustom.h"
#include "shell/stage/ProgramParts.h"
#include "shell/stage/tests/StageFakes.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

void EnsureApplication()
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
}

// The disc progress dialog's timer tick (status, bar, size still to write, time texts)
// while disc 3 of five is written.
void BM_DiscProgressTickOf99TracksOnFiveDiscs(benchmark::State& state)
{
    EnsureApplication();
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


// Tracks of two and a half to three and a half minutes: 99 of them fill five CDs.
double ShortTrackFrames(int i) { return 44100.0 * (150 + (i * 37) % 60); }

// Boxes are recorded and answered; their texts come from the program's catalogue.
struct CatalogueMessages final : FakeMessageBoxSink {
    std::string LoadText(uint32_t id) override { return catalogue.Text(id); }
    platform::ui::CTextCatalogue catalogue;
};

struct NoDialogs final : CLDProjectDialogs {
    bool ChooseProjectFile(const std::string&, std::string&) override { return false; }
    bool ChooseSaveAs(const std::string&, std::string&, std::string&) override { return false; }
};

// The program's layout and output views on a stage with both engines, the output step's
// extension over a scripted drive, the catalogue texts from the program's text file,
// Step3 entered with a 99-track project for audio CDs.
struct Step3Stage {
    Step3Stage()
    {
        EnsureApplication();
        if (FAILED(messages.catalogue.LoadFile(std::filesystem::path(QVLD_DATA_DIR) / "Text" / "QVLDRes.txt")))
            std::abort();
        CProgramParts parts;
        AddOutputViewParts(parts);
        if (!parts.RegisterItemClasses())
            std::abort();
        stage = std::make_unique<CZuStageCustom>(projects, dialogs, &window);
        stage->CreateEngines(std::make_unique<FakePlayRecordManager>(pcm), std::make_unique<FakePlayRecordManager>(dsd));
        auto made = std::make_unique<CLDOutputExtension>(std::make_unique<output_test::FakeBinding>(&device, &destroyed));
        extension = made.get();
        stage->RegisterExtension(std::move(made));
        std::ifstream in(std::string(QVLD_DATA_DIR) + "/Data/XML/QVLD.xml");
        std::stringstream layout;
        layout << in.rdbuf();
        if (FAILED(stage->CreateFromText(layout.str(), std::string(QVLD_DATA_DIR) + "/Data/Image")))
            std::abort();
        stage->SetItemsWindowVisible(true);
        stage->DispatchCommand({"SceneChange", "Change", {"Scene", "Step3", ""}, {}, {}});
        CLDControllerOutputImp& controller = extension->GetOutputController();
        // The stage's own project is not a program project here: the step is entered
        // again with the album.
        controller.SetProject(project.get());
        if (FAILED(controller.OnEnter()))
            std::abort();
        controller.SetOutputKind(kOutputCdr);
        stage->DispatchCommand({"SceneChange", "Change", {"Mode", "Mode1", "Step3"}, {}, {}});
        songList = dynamic_cast<CLDSelectOutputSongList*>(
            stage->FindItem("SelectMusicListOnStep3HintPage", "CLDSelectOutputSongList"));
        std::function<void(const platform::ui::stage::CZuItem&)> collect = [&](const platform::ui::stage::CZuItem& item) {
            for (const auto& child : item.Children()) {
                if (auto* view = dynamic_cast<CLDSelectOutputView*>(child.get()))
                    views.push_back(view);
                collect(*child);
            }
        };
        if (const platform::ui::stage::CZuScene* scene = stage->FindScene("Step3"))
            collect(*scene->root);
    }

    CatalogueMessages messages;
    FakeProjectFactory projects;
    NoDialogs dialogs;
    FakeMainWindow window;
    FakeManagerState pcm, dsd;
    output_test::FakeDevice* device = nullptr;
    int destroyed = 0;
    std::unique_ptr<CLDProject> project = TrackProject(99, ShortTrackFrames);
    std::unique_ptr<CZuStageCustom> stage;
    CLDOutputExtension* extension = nullptr;
    CLDSelectOutputSongList* songList = nullptr;
    std::vector<CLDSelectOutputView*> views;
};

// The CD song list's refresh with a fresh split: capacity, discs, the disc and track
// rows and the disc panels.
void BM_CdSongListOf99TracksOnFiveDiscs(benchmark::State& state)
{
    Step3Stage s;
    if (s.songList == nullptr || s.device == nullptr) {
        state.SkipWithError("no song list");
        return;
    }
    CBWDiskBoundary* boundary = s.extension->GetOutputController().GetDiskBoundary();
    for (auto _ : state) {
        state.PauseTiming();
        s.device->calls.clear();
        boundary->SetCapacity(1); // the next refresh splits again
        state.ResumeTiming();
        if (s.songList->Update() != 1) {
            state.SkipWithError("refresh refused");
            return;
        }
    }
    state.counters["discs"] = boundary->GetDiskCount();
    state.counters["boxes"] = static_cast<double>(s.messages.shown.size());
    state.counters["target_ms"] = 50;
}
BENCHMARK(BM_CdSongListOf99TracksOnFiveDiscs)->Unit(benchmark::kMillisecond);

// Every output view of the layout refreshed, then the stage painted once offscreen.
void BM_RefreshOfEveryStep3View(benchmark::State& state)
{
    Step3Stage s;
    if (s.views.empty() || s.device == nullptr) {
        state.SkipWithError("no views");
        return;
    }
    platform::ui::stage::CZuStageView view(*s.stage);
    view.resize(1280, 800);
    for (auto _ : state) {
        state.PauseTiming();
        s.device->calls.clear();
        state.ResumeTiming();
        for (CLDSelectOutputView* v : s.views)
            benchmark::DoNotOptimize(v->Update());
        benchmark::DoNotOptimize(view.grab());
    }
    state.counters["views"] = static_cast<double>(s.views.size());
    state.counters["boxes"] = static_cast<double>(s.messages.shown.size());
    state.counters["target_ms"] = 50;
}
BENCHMARK(BM_RefreshOfEveryStep3View)->Unit(benchmark::kMillisecond);

} // namespace
