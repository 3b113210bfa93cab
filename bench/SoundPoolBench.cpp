// The sound pool's imports and its parts. "x_realtime" is seconds of audio per second of
// wall time (the import runs on the pool's threads, so wall time is what it costs). The
// comparisons of whole imports with ffmpeg and mpg123, process against process, are
// bench/compare-jobs.sh's; cp's copy is compared here on the same file in the same run
// ("vs_cp": its time over ours, left out without cp). QVLD_BENCH_SECONDS sets the audio
// length (default 10).

#include "bench/ChildProcess.h"
#include "soundpool/converter/CDsAudioConverter.h"
#include "soundpool/converter/CDsdAudioConverter.h"
#include "soundpool/pool/CBwSpProgress.h"
#include "soundpool/pool/CBwSpSoundPoolImpl.h"
#include "soundpool/pool/CBwSpWaveWriter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include "model/buffers/CSampleRateConverter.h"
#include "platform/com/TaskMemory.h"
#include "platform/framework/TwCsCore.h"
#include "platform/sync/ManualClock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace platform;

// Measures whole imports through the sound pool, and separately the stages they are built from:
// DSD conversion both ways, file copying, WAVE writing, framework decoding and resampling. Inputs
// are generated on demand in one shared temporary directory and reused by later calls, so making
// them stays outside the timed loops. Benchmarks that go through the framework first install an
// in-process manager; those that drive the DSD converter directly do without it. The audio length
// read here sizes the inputs and also scales the real-time counters, so both must use the same
// value.
int Seconds()
{
    const char* text = std::getenv("QVLD_BENCH_SECONDS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 10;
}

bool Have(const char* program)
{
    // The shell's own lookup decides: command -v exits with 0 only when it finds the program, and
    // its output is discarded.
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Wall seconds of a shell command (benchmark helper only; the paths are our own).
double TimeCommand(const std::string& command)
{
    // The measured span includes starting the shell as well as the command itself.
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

pooltest::TempDir& Dir()
{
    // Built on the first call and shared from then on, so a file made by one benchmark is still
    // there when the library calls it again.
    static pooltest::TempDir dir;
    return dir;
}

void UseInProcessCore()
{
    // The initialiser of a static local runs once, so the manager source is installed a single
    // time however many benchmarks call this.
    static const bool done = [] {
        const std::string folder = Dir().File("plugins");
        std::filesystem::create_directories(folder);
        // Each request builds a new manager on the plugins folder. Detach gives up the local
        // reference without releasing it, so the caller receives the object with one reference to
        // release. The folder string is captured by value because the callback outlives this
        // scope.
        CDsAudioConverter::SetManagerSource([folder](twcs::ITwCsManager** out) {
            *out = MakeCom<twcs::CTwCsManager>(folder).Detach();
            return S_OK;
        });
        return true;
    }();
    (void)done;
}

// A DSF of a 1 kHz tone, made once through the converter's own PCM-to-DSF route.
const std::string& ToneDsf()
{
    static const std::string path = [] {
        const std::string p = Dir().File("tone.dsf");
        // The length is counted in frames at 44.1 kHz: 10 s gives 441000.
        const int32_t samples = Seconds() * 44100;
        CDsdAudioConverter converter;
        (void)converter.Initialize(true);
        Event end(EventReset::Manual);
        // The event is handed over before Start, so it is already in place when the route begins
        // to run.
        converter.SetEvent(&end);
        TDsdConvPcms2Dsdf route;
        route.path = p;
        route.duration = samples;
        (void)converter.Start(CDsdAudioConverter::eRoutePcms2Dsdf, route);
        // Samples are fed from a second thread while this one waits for the end event.
        std::thread writer([&] {
            std::vector<float> l(1024), r(1024);
            float* planes[] = {l.data(), r.data()};
            // Blocks are always whole, so the last one may run past the duration: 441000 frames
            // take 431 blocks, or 441344 frames.
            for (int64_t at = 0; at < samples; at += 1024) {
                // The phase comes from the absolute position at + i, which keeps the sine
                // continuous across block borders; both channels get the same sample.
                for (int i = 0; i < 1024; ++i)
                    l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] =
                        static_cast<float>(0.5 * std::sin(2 * 3.14159265 * 1000.0 * static_cast<double>(at + i) / 44100));
                if (converter.WritePcmFloat(planes, 2, 1024) != S_OK)
                    break;
            }
            // Reached after a failed write as well as after the last block, so the converter is
            // told in either case that no more samples will come.
            converter.SetStopEvent();
        });
        (void)end.Wait();
        // The thread uses the converter by reference and must be joined before either goes out of
        // scope; destroying a joinable std::thread terminates the program.
        writer.join();
        (void)converter.Stop(1);
        return p;
    }();
    return path;
}

// One import of `source` into a fresh folder, the injected clock moved on while it runs.
void Import(const std::string& source, int type, int channels, int bits, int rate, const std::string& folder)
{
    // The pool is given only a pointer to this clock, so the clock is declared first and destroyed
    // after the pool.
    ManualClock clock;
    CBwSpSoundPoolImpl::SEnvironment env;
    env.clock = &clock;
    CBwSpSoundPoolImpl pool(env);
    // Output of the previous iteration is cleared so that each import starts without existing
    // files; this removal falls inside the timed span.
    std::filesystem::remove_all(folder);
    (void)pool.SetOutputPath(folder);
    (void)pool.SetProjectSetting(type, channels, bits, rate);
    (void)pool.AddImportFiles({source});
    (void)pool.StartImport();
    // E_FAIL from a zero wait is taken as still running. Any other result, success or not, ends
    // the loop.
    while (pool.WaitImport(0) == E_FAIL) {
        // The pool sees only the injected clock, so it is pushed on at every poll. The real sleep
        // of 1 ms keeps this loop from spinning, at the price of up to about one poll of extra
        // wall time per import.
        clock.Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)pool.StopImport();
}

void BM_PoolDsfTo24BitWave88k(benchmark::State& state)
{
    UseInProcessCore();
    // Fetched before the loop because the first call generates the whole file, which would
    // otherwise count as import time.
    const std::string& dsf = ToneDsf();
    const std::string folder = Dir().File("out88") + "/";
    for (auto _ : state)
        Import(dsf, kBwSoundPoolPcmProject, 2, 24, 88200, folder);
    // The library multiplies the value by the iterations and divides by the time, so 10 s of audio
    // imported in 0.5 s per iteration shows as 20.
    state.counters["x_realtime"] =
        benchmark::Counter(Seconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PoolDsfTo24BitWave88k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine's own decimation at 88.2 kHz through the converter's rings, nothing written.
void BM_EngineDsfToFloat88k(benchmark::State& state)
{
    const std::string& dsf = ToneDsf();
    std::vector<float> l(1024), r(1024);
    float* planes[] = {l.data(), r.data()};
    for (auto _ : state) {
        // A new converter is made for each pass, so initialising, starting and stopping it are
        // part of the figure.
        CDsdAudioConverter converter;
        (void)converter.Initialize(true);
        TDsdConvDsdf2Pcms route;
        route.path = dsf;
        route.pcmRate = 88200;
        route.duration = Seconds() * 44100;
        (void)converter.Start(CDsdAudioConverter::eRouteDsdf2Pcms, route);
        for (;;) {
            // The count goes in as the room available and comes back as the frames delivered, so
            // it has to be reset to 1024 before every read. Zero frames ends the pass.
            int32_t frames = 1024;
            (void)converter.ReadPcmFloat(planes, 2, &frames);
            if (frames == 0)
                break;
        }
        (void)converter.Stop(1);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(Seconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EngineDsfToFloat88k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PoolWaveToDsf(benchmark::State& state)
{
    UseInProcessCore();
    const std::string wave = Dir().File("tone44.wav");
    // The library can enter this function several times; the check keeps the tone from being
    // written again on each entry.
    if (!std::filesystem::exists(wave))
        pooltest::WriteTone(wave, 2, 16, 44100, static_cast<int64_t>(Seconds()) * 44100);
    const std::string folder = Dir().File("outdsd") + "/";
    for (auto _ : state)
        Import(wave, kBwSoundPoolDsdProject, 2, 64, 44100, folder);
    state.counters["x_realtime"] =
        benchmark::Counter(Seconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PoolWaveToDsf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine's modulator alone through the converter's PCM-to-DSF route.
void BM_EnginePcmToDsf(benchmark::State& state)
{
    const int32_t samples = Seconds() * 44100;
    // Constant levels, opposite in sign, are filled in once, so the timed loop spends nothing on
    // generating a signal.
    std::vector<float> l(1024, 0.25f), r(1024, -0.25f);
    float* planes[] = {l.data(), r.data()};
    for (auto _ : state) {
        CDsdAudioConverter converter;
        (void)converter.Initialize(true);
        Event end(EventReset::Manual);
        converter.SetEvent(&end);
        TDsdConvPcms2Dsdf route;
        route.path = Dir().File("modulated.dsf");
        route.duration = samples;
        (void)converter.Start(CDsdAudioConverter::eRoutePcms2Dsdf, route);
        for (int64_t at = 0; at < samples; at += 1024)
            if (converter.WritePcmFloat(planes, 2, 1024) != S_OK)
                break;
        // Ends the input, after which the wait for the end event keeps the converter's remaining
        // work inside the measured time.
        converter.SetStopEvent();
        (void)end.Wait();
        (void)converter.Stop(1);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(Seconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EnginePcmToDsf)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our copy against cp on the same file system; QVLD_BENCH_COPY_MB sets the size (256).
void BM_CopyFile(benchmark::State& state)
{
    const char* text = std::getenv("QVLD_BENCH_COPY_MB");
    const int64_t megabytes = text && std::atoi(text) > 0 ? std::atoi(text) : 256;
    const std::string source = Dir().File("big.bin");
    if (!std::filesystem::exists(source)) {
        std::ofstream out(source, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + 7);
        for (int64_t i = 0; i < megabytes; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const std::string destination = Dir().File("big.copy");
    for (auto _ : state) {
        // Both sides write a new file: freeing the last copy is not part of a copy.
        state.PauseTiming();
        std::filesystem::remove(destination);
        state.ResumeTiming();
        // The copy reports progress through this callback, which does nothing but return true, so
        // next to no time is spent in it.
        const bool ok =
            CBwSpCopyAudioFile::CopyFileWithProgress(source, destination, [](int64_t) { return true; });
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(state.iterations() * megabytes * (1 << 20));
    // The comparison runs after the timed loop with its own stopwatch: one more copy of ours, then
    // cp straight after it on the same source, each to a name that was just removed.
    if (Have("cp")) {
        std::filesystem::remove(destination);
        std::filesystem::remove(Dir().File("big.cp"));
        const auto start = std::chrono::steady_clock::now();
        (void)CBwSpCopyAudioFile::CopyFileWithProgress(source, destination, [](int64_t) { return true; });
        const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double theirs = TimeCommand("cp '" + source + "' '" + Dir().File("big.cp") + "'");
        // Above 1 means our copy was faster: cp at 0.5 s against 0.4 s gives 1.25. A failed cp
        // returns -1 and leaves the counter out.
        if (theirs > 0 && ours > 0)
            state.counters["vs_cp"] = theirs / ours;
    }
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The WAVE writer in writes of 64 KiB into the page cache.
void BM_WaveWriter64k(benchmark::State& state)
{
    const std::vector<uint8_t> block(64 * 1024, 0x5A);
    constexpr int kBlocks = 1024; // 64 MiB a file
    for (auto _ : state) {
        CBwSpWaveWriter writer;
        (void)writer.SetFormat(2, 24, 96000);
        (void)writer.Open(Dir().File("writer.wav"));
        for (int i = 0; i < kBlocks; ++i)
            (void)writer.Write(block.data(), block.size());
        (void)writer.Close();
    }
    // Each iteration writes 1024 blocks of 65536 bytes, 67108864 in total.
    state.SetBytesProcessed(state.iterations() * kBlocks * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_WaveWriter64k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding through the framework decoders into PCM buffers, read as the pool reads.
int64_t DecodeToBuffers(const std::string& path, int channels, int bits, int rate)
{
    // The converter has to be initialised, given its source and target format and told the read
    // size before Play. The read size covers 1024 frames: 4096 bytes for 16-bit stereo, 6144 for
    // 24-bit.
    CDsAudioConverter framework;
    (void)framework.Initialize();
    (void)framework.SelectCsConverter(path, channels, bits, rate);
    (void)framework.SetReadSize(channels * bits * 1024 / 8);
    (void)framework.Play();
    int64_t bytes = 0;
    for (;;) {
        int32_t more = 0, count = 0;
        uint8_t* data = nullptr;
        // A failed read ends the loop without an error, and the bytes counted so far are returned.
        if (FAILED(framework.ReadBuffer(&more, &count, &data)))
            break;
        // Every successful read hands over a buffer from the COM task allocator, which this side
        // must free; skipping it would leak one block per read.
        CoTaskMemFree(data);
        bytes += count;
        // Tested after the count is added, so the data that arrives with the final read is
        // included.
        if (!more)
            break;
    }
    (void)framework.Stop();
    return bytes;
}

void BM_Mp3ToPcm44k16(benchmark::State& state)
{
    UseInProcessCore();
    const std::string mp3 = Dir().File("tone.mp3");
    if (!std::filesystem::exists(mp3)) {
        // ffmpeg is needed only to create the file; once the MP3 exists, later calls run without
        // it.
        if (!Have("ffmpeg")) {
            state.SkipWithError("ffmpeg is needed to make the MP3");
            return;
        }
        const std::string wave = Dir().File("tone48.wav");
        // The tone is made at 48 kHz while the loop below asks for 44.1 kHz, so the figure
        // includes a rate conversion as well as MP3 decoding.
        pooltest::WriteTone(wave, 2, 16, 48000, static_cast<int64_t>(Seconds()) * 48000);
        (void)std::system(("ffmpeg -loglevel error -y -i '" + wave + "' -c:a libmp3lame -b:a 192k '" + mp3 + "'").c_str());
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeToBuffers(mp3, 2, 16, 44100));
    state.counters["x_realtime"] =
        benchmark::Counter(Seconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Mp3ToPcm44k16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The resampler alone, 48 to 44.1 kHz stereo in blocks of 4096 frames: the reference
// of the decoding figure. Set up once; Run converts Seconds() of audio.
class ResamplerReference {
public:
    ResamplerReference()
    {
        (void)m_converter.Setup(48000, 44100, 24, 2, 0, 4096);
        // The input is interleaved stereo, hence 4096 * 2 values; the output buffer is sized from
        // the converter's own maximum for one block, again times two channels.
        m_in.assign(4096 * 2, 0.25f);
        m_out.resize(static_cast<size_t>(m_converter.GetMaxOutFrames()) * 2);
    }
    void Run()
    {
        for (int64_t b = 0; b < m_blocks; ++b)
            benchmark::DoNotOptimize(m_converter.Process(4096, m_in.data(), m_out.data()));
    }
    // Gives the length actually converted, which can be slightly shorter than Seconds() because
    // only whole blocks are run.
    [[nodiscard]] double AudioSeconds() const { return static_cast<double>(m_blocks) * 4096 / 48000; }

private:
    CSampleRateConverter m_converter;
    std::vector<float> m_in, m_out;
    // Integer division drops the partial block: 10 s is 480000 frames, which makes 117 blocks, or
    // 479232 frames and 9.984 s.
    int64_t m_blocks = static_cast<int64_t>(Seconds()) * 48000 / 4096;
};

// With conversion, "vs_resampler" is our real-time multiple over the resampler's own,
// the two run by turns in the same iterations (the resampler's turns are not timed).
void BM_WaveToPcm(benchmark::State& state)
{
    UseInProcessCore();
    const int rate = static_cast<int>(state.range(0));
    const std::string wave = Dir().File("decode48.wav");
    if (!std::filesystem::exists(wave))
        pooltest::WriteTone(wave, 2, 24, 48000, static_cast<int64_t>(Seconds()) * 48000);
    // Stays null when the file is decoded at its own 48 kHz, and the null check below then skips
    // both the reference turns and their counters.
    std::unique_ptr<ResamplerReference> reference;
    if (rate != 48000)
        reference = std::make_unique<ResamplerReference>();
    double decoding = 0.0, resampling = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(DecodeToBuffers(wave, 2, 24, rate));
        decoding += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (reference) {
            state.PauseTiming();
            // The library's timer is stopped here, so the resampler's turn is measured with a
            // separate clock and summed over all iterations.
            start = std::chrono::steady_clock::now();
            reference->Run();
            resampling += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.ResumeTiming();
        }
    }
    // Six bytes a frame, two channels of three bytes each; 10 s at 48 kHz is 2880000 bytes per
    // iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Seconds()) * 48000 * 6);
    state.counters["x_realtime"] =
        benchmark::Counter(Seconds(), benchmark::Counter::kIsIterationInvariantRate);
    if (reference && decoding > 0 && resampling > 0) {
        // Ten iterations of 9.984 s resampled in 0.1 s give 998.4. If decoding 10 s ten times took
        // 0.2 s, its multiple is 500 and vs_resampler about 0.5.
        const double alone = reference->AudioSeconds() * static_cast<double>(state.iterations()) / resampling;
        state.counters["resampler_x"] = alone;
        state.counters["vs_resampler"] = Seconds() * static_cast<double>(state.iterations()) / decoding / alone;
    }
}
// 48000: no conversion; 44100: through the resampler.
BENCHMARK(BM_WaveToPcm)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The resampler alone, for the figure above.
void BM_Resampler48To44(benchmark::State& state)
{
    ResamplerReference reference;
    for (auto _ : state)
        reference.Run();
    // Uses the length of the whole blocks rather than Seconds(), matching what Run converts.
    state.counters["x_realtime"] =
        benchmark::Counter(reference.AudioSeconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Resampler48To44)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
