// Throughput of the plug-in unit and the off-line jobs, as multiples of real time on
// one core:
//  - the plug-in unit over the host library's pass-through test module (2 channels,
//    48 kHz; blocks of 256 and 8192 frames), next to the same work done straight
//    through the instance, so the unit's own cost shows;
//  - normalize of a 24-bit 96 kHz stereo WAVE (both passes, reading and writing),
//    with its ratio to `sox --norm` on the same file in the same run; the length is
//    QVLD_BENCH_NORMALIZE_SECONDS (default 30);
//  - the noise-reduction job against the restorer effect driven directly, on the same
//    material with every module working.

#include "builtin-effects/restorer/CRestorerEffect.h"
#include "effects/effect-list/CEffectListManager.h"
#include "effects/offline/OfflineJobs.h"
#include "effects/units/CBuiltinEffectUnit.h"
#include "effects/units/CPluginEffectUnit.h"
#include "model/buffers/CMtSampleData.h"
#include "model/nodes/CMtSoundSegment.h"
#include "model/soundfiles/CBWSoundDirectory.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "platform/spawn/Spawn.h"
#include "platform/text/Utf.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Turns frames handled per iteration into seconds of audio per second. kIsRate divides by the CPU
// time of the run, as no benchmark here asks for real time: 1000 iterations of 512 frames at 44100
// Hz are about 11.6 s of audio, so 0.1 s of CPU time gives about 116.
void Report(benchmark::State& state, double frames, double rate)
{
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames / rate, benchmark::Counter::kIsRate);
}

// An empty QVLD_TEST_TMP counts as unset. The folder may already exist, and files in it outlive
// the run.
fs::path BenchFolder()
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    fs::path dir = fs::path(root != nullptr && *root ? root : "/tmp") / "offline-effects-bench";
    fs::create_directories(dir);
    return dir;
}

// The pointer arrays point into this object's own vectors, so a copy of it would still refer to
// the original's buffers.
struct Stereo {
    explicit Stereo(int frames) : data(2, std::vector<float>(static_cast<size_t>(frames)))
    {
        // The second channel is shifted by one radian, so the two channels carry different
        // samples.
        for (size_t c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                data[c][static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(0.013 * i + static_cast<double>(c)));
        for (auto& d : data)
            pointers.push_back(d.data());
        // Entries past the two real channels are null, so a reader of up to six channel pointers
        // finds null instead of running off the array.
        pointers.resize(6, nullptr);
        out = data;
        for (auto& d : out)
            outPointers.push_back(d.data());
        outPointers.resize(6, nullptr);
    }
    std::vector<std::vector<float>> data, out;
    std::vector<float*> pointers, outPointers;
};

class AllowAll final : public IPluginModuleGate {
public:
    bool IsModuleAllowed(const std::string&) const override { return true; }
};

// Opens the test module through a descriptor with the unit's own name, vendor and version, then
// times whole blocks. Blocks larger than 4096 frames go in with one call here, whereas
// PluginInstanceDirect has to cut them itself.
void PluginUnit(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    CPluginEffectUnit unit("Quenvar", "QVLD", 100);
    // The gate is set before the descriptor is opened, since opening is what loads the module.
    unit.SetModuleGate(std::make_shared<AllowAll>());
    CEffectDescriptor d(std::string_view("Quenvar"), "QVLD", 100);
    d.m_nKind = CEffectDescriptor::kKindVst;
    d.m_wszVstPath = std::string(FXTEST_MODULE_DIR) + "/fxtest_gain.so";
    d.m_nSampleRate = 48000;
    if (FAILED(unit.OpenFromDescriptor(&d))) {
        state.SkipWithError("the test module does not load");
        return;
    }
    Stereo io(frames);
    int done = 0;
    for (auto _ : state) {
        (void)unit.Process(io.pointers.data(), io.outPointers.data(), frames, &done);
        benchmark::DoNotOptimize(io.out[0][0]);
    }
    Report(state, frames, 48000.0);
}
BENCHMARK(PluginUnit)->ArgName("frames")->Arg(256)->Arg(8192);

// The same chunks straight through the instance: the module's own work.
void PluginInstanceDirect(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    // The record below keeps only a pointer into this string, so the string has to stay alive
    // while the record is used.
    const std::u16string path = platform::Utf8ToUtf16(std::string(FXTEST_MODULE_DIR) + "/fxtest_gain.so");
    fxhost::BW_VSTDESC record{path.c_str(), u"QVLD", u"Quenvar", 100, 0};
    const fxhost::BW_AUDIOFORMAT format{4096, 48000, nullptr};
    // The deleter releases the instance on every way out, the early return included.
    std::unique_ptr<fxhost::BW_EFFECT_effectlib1, void (*)(fxhost::BW_EFFECT_effectlib1*)> effect(
        fxhost::CreateEffectInstance(fxhost::kKindVstEffect, &record, &format), &fxhost::BwDeleteEffect);
    if (!effect) {
        state.SkipWithError("the test module does not load");
        return;
    }
    effect->SetActive(true);
    Stereo io(frames);
    for (auto _ : state) {
        // Chunks are at most 4096 frames, the size given in the format: 256 frames take one pass,
        // 8192 take two, at 0 and at 4096.
        for (int at = 0; at < frames; at += 4096) {
            const int n = std::min(4096, frames - at);
            effect->Lock();
            effect->ClearInputs(n);
            for (int c = 0; c < 2; ++c)
                effect->AddInput(c, io.pointers[static_cast<size_t>(c)] + at, n);
            const fxhost::BW_TIMEINFO time{120.0, 0.0, 0.0, n};
            effect->Process(&time);
            for (int c = 0; c < 2; ++c) {
                int32_t count = 0;
                const float* out = effect->GetOutput(c, &count);
                // Copies the smaller of the two counts, so a longer output can't run past this
                // chunk's place in the buffer.
                std::copy_n(out, std::min<int>(count, n), io.outPointers[static_cast<size_t>(c)] + at);
            }
            effect->Unlock();
        }
        benchmark::DoNotOptimize(io.out[0][0]);
    }
    Report(state, frames, 48000.0);
}
BENCHMARK(PluginInstanceDirect)->ArgName("frames")->Arg(256)->Arg(8192);

// Text that is not a number reads as 0, and zero or a negative length falls back to 30 seconds.
int NormalizeSeconds()
{
    const char* text = std::getenv("QVLD_BENCH_NORMALIZE_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 30;
}

// Returns an empty string when the file can't be created. The name carries only the length, so a
// change to the signal or format below has no effect until the old file is deleted.
std::string WriteWave(int seconds)
{
    const std::string path = (BenchFolder() / ("normalize-" + std::to_string(seconds) + ".wav")).string();
    if (fs::exists(path))
        return path;
    CBWSoundFile file(nullptr);
    (void)file.SetFileName(path);
    file.SetBitsPerSample(24);
    file.SetSampleRate(96000);
    (void)file.SetChannelCount(2);
    if (FAILED(file.Create(0)))
        return {};
    CMtSampleData block(2, 65536);
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 65536; ++i)
            block.GetChannel(c)[i] = static_cast<float>(0.4 * std::sin(0.0007 * i * (c + 1)));
    // The same block is written again and again, the last one cut short: 30 s are 2,880,000
    // frames, which is 43 full blocks and one of 61,952 frames.
    for (int64_t left = int64_t{seconds} * 96000; left > 0; left -= 65536) {
        uint32_t written = 0;
        (void)file.Write(block, static_cast<uint32_t>(std::min<int64_t>(left, 65536)), &written);
    }
    (void)file.Close();
    return path;
}

// sox --norm of the file, in multiples of real time (wall clock); 0 without sox.
double SoxNormRealtime(const std::string& in, double seconds)
{
    platform::SpawnOptions wait;
    wait.wait = true;
    // Starts as a failure, so an exit code that was never filled in is not taken for success.
    int code = -1;
    const std::string out = (BenchFolder() / "sox-out.wav").string();
    const auto start = std::chrono::steady_clock::now();
    if (FAILED(platform::Spawn("sox", {"--norm", in, out}, wait, &code)) || code != 0)
        return 0.0;
    // The clock is read before the output is removed, which keeps the deletion out of the figure.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove(out);
    return elapsed > 0.0 ? seconds / elapsed : 0.0;
}

void NormalizeWave(benchmark::State& state)
{
    const int seconds = NormalizeSeconds();
    const std::string path = WriteWave(seconds);
    if (path.empty()) {
        state.SkipWithError("no WAVE file");
        return;
    }
    CBWSoundDirectory directory;
    (void)directory.SetPath(BenchFolder().string() + "/");
    const double frames = double{96000} * seconds;
    // The ratio to sox needs wall time on both sides, so it has its own clock beside the CPU time
    // behind x_realtime.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Segment, source and job are built afresh in each iteration, so every run starts from the
        // original file.
        CMtSoundSegment segment;
        auto file = std::make_unique<CBWSoundFile>(nullptr);
        (void)file->SetFileName(path);
        (void)segment.SetSoundSource(std::move(file));
        segment.SetStart(0);
        segment.SetEnd(frames);
        segment.SetMediaStart(0);
        segment.SetMediaEnd(frames);
        CBWEffectNormalize job;
        job.SetSoundDirectory(&directory);
        (void)job.AddTarget(&segment);
        if (FAILED(job.Run())) {
            state.SkipWithError("normalize failed");
            return;
        }
        // Deletes the source the segment holds after the run, so results don't pile up. This
        // relies on the job having put its own file there: the input is needed by the next
        // iteration and by sox.
        if (CMtSoundSource* made = segment.GetSoundSource())
            (void)made->DeleteFromDisk();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(state, frames, 96000.0);
    // Two iterations of 30 s in 0.5 s give 120; if sox reaches 60, vs_sox_norm is 2. Without sox
    // the counter is left out.
    const double ours = elapsed > 0.0 ? static_cast<double>(state.iterations()) * seconds / elapsed : 0.0;
    const double sox = SoxNormRealtime(path, seconds);
    if (sox > 0.0)
        state.counters["vs_sox_norm"] = ours / sox;
}
BENCHMARK(NormalizeWave)->Unit(benchmark::kMillisecond)->Iterations(2);

// Shared by NoiseReductionJob and RestorerDirect. Their figures compare only while block size,
// signal, parameters and warm-up stay the same in both.
constexpr int kBlock = 512;

void NoiseReductionJob(benchmark::State& state)
{
    CBWEffectBrisholmNoiseReduction job("Quenvar", "QVLD", 100, nullptr);
    (void)job.Prepare(2, 24, 44100);
    for (int i : {0, 1, 3, 4, 7, 8})
        (void)job.GetUnit()->SetParameter(i, 1.0f);
    CMtSampleData in(2, kBlock), out(2, kBlock);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i)
            in.GetChannel(c)[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 997.0 * i / 44100.0 + c));
    uint32_t done = 0;
    // 200 untimed blocks, about 2.3 s of audio, run first so that start-up behaviour stays out of
    // the timing.
    for (int i = 0; i < 200; ++i)
        (void)job.Process(in, out, kBlock, &done);
    for (auto _ : state) {
        (void)job.Process(in, out, kBlock, &done);
        benchmark::DoNotOptimize(out.GetChannel(0)[0]);
    }
    Report(state, kBlock, 44100.0);
}
BENCHMARK(NoiseReductionJob);

// Minimal host callback: the version query gets 7, and any other opcode gets 0, the usual VST
// answer for a request not handled.
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 7 : 0;
}

// The baseline for NoiseReductionJob: the same work without the job and its unit around the
// effect.
void RestorerDirect(benchmark::State& state)
{
    builtin::CRestorerEffect fx(&Host);
    fx.setSampleRate(44100.0f);
    for (VstInt32 i : {0, 1, 3, 4, 7, 8})
        fx.setParameter(i, 1.0f);
    // Rate and parameters are in place before the effect is switched on, and processing starts
    // only after that.
    fx.resume();
    std::vector<std::vector<float>> in(2, std::vector<float>(kBlock)), out = in;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i)
            in[c][i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 997.0 * i / 44100.0 + c));
    // Taken once the vectors have their final size; resizing them later would leave these pointers
    // dangling.
    float* ins[2] = {in[0].data(), in[1].data()};
    float* outs[2] = {out[0].data(), out[1].data()};
    for (int i = 0; i < 200; ++i)
        fx.processReplacing(ins, outs, kBlock);
    for (auto _ : state) {
        fx.processReplacing(ins, outs, kBlock);
        benchmark::DoNotOptimize(out[0][0]);
    }
    Report(state, kBlock, 44100.0);
}
BENCHMARK(RestorerDirect);

} // namespace
