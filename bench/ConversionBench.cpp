// Project conversion, render and import together, as multiples of real time (audio
// seconds per CPU second of the whole process: the song renders on its buffer threads,
// the DSD converter on its engine thread, the pool on its import thread):
//   - a stereo DSD64 project to a 24-bit 88.2 kHz PCM project (its comparison with
//     ffmpeg, whole process against whole process on tone and noise, is
//     bench/compare-jobs.sh's);
//   - a 44.1 kHz 16-bit PCM project to a DSD project with its reference files.
// As in the program, the conversion runs on one long-lived DSD engine (the engine
// manager's), not on engines its device and pool make per run.
// The songs last QVLD_BENCH_SECONDS (30 by default: a much longer DSD file would pass the
// size the shared disk allows); the multiples do not depend on the length.
#include "dsd-engine/chain/CProcessProc.h"
#include "model/helpers/CBWRegistry.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/play/CBwPlayList.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "output/controllers/OutputParts.h"
#include "output/conversion/CLDControllerConvertImp.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCsCore.h"
#include "platform/messages/Messages.h"
#include "soundpool/converter/CDsAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

double Seconds()
{
    const char* text = std::getenv("QVLD_BENCH_SECONDS");
    const double s = text != nullptr ? std::atof(text) : 0.0;
    return s > 0 ? s : 30.0;
}

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A private settings root and work folder, and the media framework without plug-ins.
const fs::path& Folder()
{
    static const fs::path folder = [] {
        const char* root = std::getenv("QVLD_TEST_TMP");
        fs::path p = fs::path(root != nullptr && root[0] != '\0' ? root : "/tmp") / "bench-conversion";
        fs::create_directories(p / "work");
        fs::create_directories(p / "plugins");
        ::setenv("QVLD_REGISTRY_USER_DIR", (p / "user").c_str(), 1);
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (p / "machine").c_str(), 1);
        CBWRegistry reg;
        reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
        reg.WriteString("WorkDirectory", (p / "work").string() + "/", false);
        reg.WriteString("DefaultProjectName", "Project", false);
        reg.WriteString("SoundDirectory", "Sound", false);
        const std::string plugins = (p / "plugins").string();
        CDsAudioConverter::SetManagerSource([plugins](platform::twcs::ITwCsManager** out) {
            *out = platform::MakeCom<platform::twcs::CTwCsManager>(plugins).Detach();
            return S_OK;
        });
        return p;
    }();
    return folder;
}

CProcessProc* Engine()
{
    static CProcessProc engine;
    static const bool ready = engine.Initialize(256, 44100.0f, true);
    return ready ? &engine : nullptr;
}

struct Done final : CConvertCallBack {
    void OnProgress() override {}
    void OnFinished() override { done = ok = true; }
    void OnCancelled() override { done = true; }
    void OnError(HRESULT) override { done = true; }
    bool done = false, ok = false;
};

std::unique_ptr<CLDModelProject> Source(int mode, const std::string& file, double frames)
{
    auto project = std::make_unique<CLDModelProject>();
    CLDProject& model = project->Model();
    model.SetMode(mode);
    model.SetAudioFormat(2, mode == CLDProject::kModePcm ? 16 : 64, 44100);
    model.SetName("Bench");
    CMtManager* manager = model.GetManager();
    (void)manager->SetSampleRate(44100);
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
    } else {
        (void)segment->SetSoundSourceRange(std::move(source), 0, 0, 0);
    }
    (void)manager->AddElement(index, std::move(segment));
    manager->GetEditTrack(index)->UpdateRange();
    (void)manager->SetSongOutputGain(1.0f);
    (void)manager->AppendOutputTrack(frames, 2);
    (void)model.GetPlayer()->AddSection(0, frames);
    (void)model.GetPlayer()->SetSectionName(0, "Track");
    return project;
}

// One conversion per iteration into a fresh folder; the CPU seconds of one (and in
// *wallOut its wall seconds).
double Convert(benchmark::State& state, CLDModelProject& source, int targetMode, double* wallOut = nullptr)
{
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path out = Folder() / "work" / "Converted";
        fs::remove_all(out);
        fs::create_directories(out);
        CLDControllerConvertImp controller(MakeLinkedDevrixBinding(), MakeLinkedSoundPoolBinding(), nullptr);
        auto target = controller.GetConvertTarget("Converted");
        target->SetFolder(out.string());
        target->SetFileName("Converted");
        target->SetMode(targetMode);
        if (targetMode == CLDProject::kModePcm)
            target->SetAudioFormat({2, 24, 88200});
        Done done;
        controller.SetCallback(&done);
        controller.SetEngineObject(Engine());
        if (FAILED(controller.Open()) || FAILED(controller.SetProjects(&source, target.get()))) {
            state.SkipWithError("the conversion could not be set up");
            return 0;
        }
        state.ResumeTiming();
        const double start = CpuSeconds();
        const double startWall = WallSeconds();
        if (FAILED(controller.StartConvert())) {
            state.SkipWithError("the conversion did not start");
            return 0;
        }
        platform::Message message;
        while (!done.done && platform::GetMessage(message))
            (void)platform::DispatchMessage(message);
        cpu += CpuSeconds() - start;
        wall += WallSeconds() - startWall;
        state.PauseTiming();
        (void)controller.Close();
        target.reset();
        state.ResumeTiming();
        if (!done.ok) {
            state.SkipWithError("the conversion failed");
            return 0;
        }
    }
    if (cpu > 0)
        state.counters["x_realtime"] = Seconds() * static_cast<double>(state.iterations()) / cpu;
    if (wallOut != nullptr)
        *wallOut = wall / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    return cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_DsdProjectToPcm88k24(benchmark::State& state)
{
    const std::string in = (Folder() / "in.dsf").string();
    const double frames = 44100 * Seconds();
    pooltest::WriteSilentDsf(in, static_cast<int64_t>(frames));
    auto source = Source(CLDProject::kModeDsd, in, frames);
    (void)Convert(state, *source, CLDProject::kModePcm);
    fs::remove(in);
}
BENCHMARK(BM_DsdProjectToPcm88k24)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PcmProjectToDsdWithReferences(benchmark::State& state)
{
    const std::string in = (Folder() / "in.wav").string();
    const double frames = 44100 * Seconds();
    pooltest::WriteTone(in, 2, 16, 44100, static_cast<int64_t>(frames));
    auto source = Source(CLDProject::kModePcm, in, frames);
    (void)Convert(state, *source, CLDProject::kModeDsd);
    fs::remove(in);
}
BENCHMARK(BM_PcmProjectToDsdWithReferences)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
