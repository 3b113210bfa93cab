// loomjob: one whole job of the program's own route per run, as a user meets it, so that
// bench/compare-jobs.sh can time it as a whole process beside the tool a user would pick
// instead, on the same input and output.
//
//   loomjob convert-dsd <in.dsf> <out folder> <rate> <bits>
//       a DSD project over the file to a PCM project, through the conversion controller
//   loomjob import <in> <out folder> <pcm|dsd> <channels> <bits> <rate>
//       the file into a project of that format, through the sound pool's import
//   loomjob render-wave16 <in.wav> <out folder>
//       a 96 kHz 24-bit project to a 44.1 kHz 16-bit WAVE file with noise-shaped
//       reduction (Devrix's WAVE target; no disc is written)
//   loomjob render-dsd <in.dsf> <out folder> <fade frames> <gain>
//       a DSD track with fades of that length (44.1 kHz frames) and that song gain to
//       24-bit WAVE at 88.2 kHz (Devrix)
//   loomjob render-master <in.wav> <out folder>
//       a 96 kHz 24-bit project through the song's stereo master chain holding the four
//       built-in effects with their defaults, to 24-bit WAVE at 96 kHz (Devrix)
//   loomjob peaks <in.wav> <folder>
//       the file's peak file
//   loomjob none - <folder>
//       nothing: the process's own start and end, which every job's figure includes
//
// Settings live in a private folder under the output folder; nothing touches the home.
#include "devrix/CMdEffect.h"
#include "dsd-engine/chain/CProcessProc.h"
#include "effects/CEffectHost.h"
#include "model/formats/CEffectDescriptor.h"
#include "model/helpers/CBWRegistry.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWPeakFile.h"
#include "model/soundfiles/CBWPeakFileCallback.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/PeakFileCache.h"
#include "output/controllers/OutputParts.h"
#include "output/conversion/CLDControllerConvertImp.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/TwCsCore.h"
#include "platform/messages/Messages.h"
#include "platform/sync/Clock.h"
#include "platform/sync/ManualClock.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/controllers/SongBusSetup.h"
#include "soundpool/converter/CDsAudioConverter.h"
#include "soundpool/pool/CBwSpSoundPoolImpl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "loomjob: %s\n", message.c_str());
    return 1;
}

// The settings hives and the media framework's plug-in folder under `folder`.
void UsePrivateSettings(const fs::path& folder)
{
    const fs::path settings = folder / ".loomjob";
    fs::create_directories(settings / "plugins");
    ::setenv("QVLD_REGISTRY_USER_DIR", (settings / "user").c_str(), 1);
    ::setenv("QVLD_REGISTRY_MACHINE_DIR", (settings / "machine").c_str(), 1);
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    reg.WriteString("WorkDirectory", folder.string() + "/", false);
    reg.WriteString("DefaultProjectName", "Project", false);
    reg.WriteString("SoundDirectory", "Sound", false);
    const std::string plugins = (settings / "plugins").string();
    CDsAudioConverter::SetManagerSource([plugins](platform::twcs::ITwCsManager** out) {
        *out = platform::MakeCom<platform::twcs::CTwCsManager>(plugins).Detach();
        return S_OK;
    });
}

// Frames of the file at the project's 44.1 kHz frame rate (DSD) or its own rate (PCM).
double FileFrames(const std::string& path)
{
    CBWSoundFile file(nullptr);
    if (FAILED(file.SetFileName(path)) || FAILED(file.Open()))
        return 0;
    const double frames = file.GetLengthFrames();
    (void)file.Close();
    return frames;
}

// A project of one edit track holding one segment over the whole file, and one play-list
// track over its length.
void FillProject(CLDProject& model, int mode, int rate, int bits, const std::string& file, double frames, double fade,
                 float gain)
{
    model.SetMode(mode);
    model.SetAudioFormat(2, bits, rate);
    (void)model.SetName("Job");
    CMtManager* manager = model.GetManager();
    (void)manager->SetSampleRate(rate);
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
        if (fade > 0) {
            (void)segment->SetFadeIn(fade);
            (void)segment->SetFadeOut(fade);
        }
    } else {
        (void)segment->SetSoundSourceRange(std::move(source), 0, 0, 0);
    }
    (void)manager->AddElement(index, std::move(segment));
    manager->GetEditTrack(index)->UpdateRange();
    (void)manager->SetSongOutputGain(gain);
    (void)model.GetPlayer()->AddSection(0, frames);
    (void)model.GetPlayer()->SetSectionName(0, "Track");
}

// The DSD import's clock: real time a hundred times as fast, so that the pool's pauses of a
// second (the writer's end pause, the phase kept on screen) take 10 ms, while its timed
// waits block as they do on the system clock instead of polling, and its progress
// thread wakes a hundred times a second, not at every millisecond.
class FastClock final : public platform::Clock {
public:
    uint64_t NowMs() const noexcept override { return Real().count() * kSpeed; }
    void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms / kSpeed)); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t deadlineMs) override
    {
        if (deadlineMs == UINT64_MAX)
            cv.wait(lock);
        else
            cv.wait_until(lock, m_start + std::chrono::milliseconds(deadlineMs / kSpeed + 1));
    }

private:
    static constexpr uint64_t kSpeed = 100;
    std::chrono::milliseconds Real() const noexcept
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    }
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

struct ConvertDone final : CConvertCallBack {
    void OnProgress() override {}
    void OnFinished() override { done = ok = true; }
    void OnCancelled() override { done = true; }
    void OnError(HRESULT) override { done = true; }
    bool done = false, ok = false;
};

int ConvertDsd(const std::string& in, const fs::path& out, int rate, int bits)
{
    const double frames = FileFrames(in);
    if (frames <= 0)
        return Fail("not a DSD file: " + in);
    CLDModelProject source;
    FillProject(source.Model(), CLDProject::kModeDsd, 44100, 64, in, frames, 0, 1.0f);
    (void)source.Model().GetManager()->AppendOutputTrack(frames, 2);
    CProcessProc engine; // the engine manager's long-lived engine in the program
    if (!engine.Initialize(256, 44100.0f, true))
        return Fail("no DSD engine");
    CLDControllerConvertImp controller(MakeLinkedDevrixBinding(), MakeLinkedSoundPoolBinding(), nullptr);
    auto target = controller.GetConvertTarget("Converted");
    target->SetFolder(out.string());
    target->SetFileName("Converted");
    target->SetMode(CLDProject::kModePcm);
    target->SetAudioFormat({2, bits, rate});
    ConvertDone done;
    controller.SetCallback(&done);
    controller.SetEngineObject(&engine);
    if (FAILED(controller.Open()) || FAILED(controller.SetProjects(&source, target.get())) ||
        FAILED(controller.StartConvert()))
        return Fail("the conversion did not start");
    platform::Message message;
    while (!done.done && platform::GetMessage(message))
        (void)platform::DispatchMessage(message);
    (void)controller.Close();
    return done.ok ? 0 : Fail("the conversion failed");
}

int Import(const std::string& in, const fs::path& out, const std::string& kind, int channels, int bits, int rate)
{
    // DSD files import on the fast clock; other files on a manual one moved on by the
    // loop below.
    const std::string type = fs::path(in).extension().string();
    const bool dsd = type == ".dsf" || type == ".dff";
    FastClock fast;
    platform::ManualClock manual;
    CBwSpSoundPoolImpl::SEnvironment env;
    env.clock = dsd ? static_cast<platform::Clock*>(&fast) : &manual;
    CBwSpSoundPoolImpl pool(env);
    (void)pool.SetOutputPath(out.string() + "/");
    (void)pool.SetProjectSetting(kind == "dsd" ? kBwSoundPoolDsdProject : kBwSoundPoolPcmProject, channels, bits,
                                 rate);
    if (FAILED(pool.AddImportFiles({in})) || FAILED(pool.StartImport()))
        return Fail("the import did not start");
    while (pool.WaitImport(dsd ? 1000 : 0) == E_FAIL) {
        if (!dsd) {
            manual.Advance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    (void)pool.StopImport();
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.is_regular_file() && entry.file_size() > 0)
            return 0;
    return Fail("the import wrote nothing");
}

template <typename Effect>
int Render(CLDProject& project, const fs::path& out, int32_t flags, int bits, int rate, bool tqr,
           CProcessProc* engine)
{
    CMdNotifier notifier;
    CMdRenderContext context;
    context.engine = engine;
    CMdSongInfo song;
    song.SetProject(&project);
    song.SetFlags(flags);
    song.SetOutputSoundQuality(2, bits, rate);
    (void)song.SetOutputFolder(out.string());
    (void)song.SetupOutputAlbum();
    Effect effect(song, notifier, context, platform::SystemClock());
    if (FAILED(effect.InitObject()))
        return Fail("the renderer could not be set up");
    effect.SetTqr(tqr);
    return FAILED(effect.Play()) ? Fail("the render failed") : 0;
}

int RenderWave16(const std::string& in, const fs::path& out)
{
    const double frames = FileFrames(in);
    if (frames <= 0)
        return Fail("not a sound file: " + in);
    CLDProject project;
    (void)project.Create(2, 4, 4096);
    FillProject(project, CLDProject::kModePcm, 96000, 24, in, frames, 0, 1.0f);
    return Render<CMdEffectPcm>(project, out, MD_TARGET_WAV | MD_EFFECT_TQR, 16, 44100, true, nullptr);
}

int RenderDsd(const std::string& in, const fs::path& out, double fade, float gain)
{
    const double frames = FileFrames(in);
    if (frames <= 0)
        return Fail("not a DSD file: " + in);
    CLDProject project;
    (void)project.Create(2, 4, 4096);
    FillProject(project, CLDProject::kModeDsd, 44100, 64, in, frames, fade, gain);
    CProcessProc engine;
    if (!engine.Initialize(256, 44100.0f, true))
        return Fail("no DSD engine");
    return Render<CMdEffectDsd>(project, out, MD_TARGET_WAV, 24, 88200, false, &engine);
}

int RenderMaster(const std::string& in, const fs::path& out)
{
    const double frames = FileFrames(in);
    if (frames <= 0)
        return Fail("not a sound file: " + in);
    CLDProject project;
    (void)project.Create(2, 4, 4096);
    FillProject(project, CLDProject::kModePcm, 96000, 24, in, frames, 0, 1.0f);
    CEffectHost host;
    const CMtEffectHostIdentity identity;
    CMtBus& bus = *project.GetManager()->GetSong()->GetBus();
    if (FAILED(CompleteSongBus(bus, host, identity)))
        return Fail("the song's bus could not be completed");
    IMtEffectChain* chain = host.ChainOf(bus.GetMasterChain(0));
    if (chain == nullptr)
        return Fail("no stereo master chain");
    for (const int kind : {CEffectDescriptor::kKindStereoEq, CEffectDescriptor::kKindInflator,
                           CEffectDescriptor::kKindRestorer, CEffectDescriptor::kKindMultiChannelEq}) {
        std::unique_ptr<IMtEffectUnit> unit = chain->CreateUnit(kind, identity);
        CEffectDescriptor descriptor;
        descriptor.m_nKind = kind;
        descriptor.m_nSampleRate = 96000;
        if (!unit || FAILED(unit->OpenFromDescriptor(&descriptor)) || FAILED(chain->AddUnit(std::move(unit), nullptr)))
            return Fail("built-in effect " + std::to_string(kind) + " could not join the master chain");
    }
    (void)chain->ResetPins();
    return Render<CMdEffectPcm>(project, out, MD_TARGET_WAV, 24, 96000, false, nullptr);
}

class PeaksDone final : public CBWPeakFileCallback {
public:
    void Begin(double) override {}
    void Progress(double) override {}
    void End(int cancelled) override
    {
        ok = cancelled == 0;
        done.Set();
    }
    int IsPaused() override { return 0; }
    int IsCancelled() override { return 0; }
    platform::Event done{platform::EventReset::Manual};
    bool ok = false;
};

int Peaks(const std::string& in, const fs::path& folder)
{
    SetPeakFileProjectFolder(folder.string());
    CBWPeakFile peaks;
    peaks.SetSource(in);
    (void)peaks.DeleteFile();
    PeaksDone callback;
    if (!peaks.StartBuild(&callback))
        return Fail("no peak build");
    // An hour of 96 kHz takes seconds; ten minutes means the build is stuck.
    const bool ended = callback.done.Wait(600000);
    peaks.StopBuild();
    if (!ended)
        return Fail("the peak build did not end within ten minutes");
    return callback.ok ? 0 : Fail("the peak build failed");
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() < 3)
        return Fail("usage: loomjob <job> <input> <output folder> [arguments]");
    const fs::path out = a[2];
    std::error_code error;
    fs::create_directories(out, error);
    UsePrivateSettings(out);
    const auto number = [&](size_t i) { return i < a.size() ? std::atof(a[i].c_str()) : 0.0; };
    if (a[0] == "convert-dsd" && a.size() == 5)
        return ConvertDsd(a[1], out, static_cast<int>(number(3)), static_cast<int>(number(4)));
    if (a[0] == "import" && a.size() == 7)
        return Import(a[1], out, a[3], static_cast<int>(number(4)), static_cast<int>(number(5)),
                      static_cast<int>(number(6)));
    if (a[0] == "render-wave16" && a.size() == 3)
        return RenderWave16(a[1], out);
    if (a[0] == "render-dsd" && a.size() == 5)
        return RenderDsd(a[1], out, number(3), static_cast<float>(number(4)));
    if (a[0] == "render-master" && a.size() == 3)
        return RenderMaster(a[1], out);
    if (a[0] == "none" && a.size() == 3)
        return 0;
    if (a[0] == "peaks" && a.size() == 3)
        return Peaks(a[1], out);
    return Fail("unknown job or wrong arguments: " + a[0]);
}
