// The lookup's fingerprint on one core: reading, converting and fingerprinting the first
// 15 seconds of a 44.1 kHz stereo 16-bit WAVE stretch. "x_realtime" is seconds of audio
// fingerprinted per CPU second; "vs_fpcalc" is fpcalc's CPU time for the same 15 seconds
// of the same file (fpcalc -length 15, median of three runs) over ours.
#include "metadata/CBwWaveSegmentReader.h"
#include "metadata/QelKit.h"
#include "metadata/tests/WaveBytes.h"
#include "platform/spawn/Spawn.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <ctime>

namespace {

using namespace qel;
namespace fs = std::filesystem;

// Times the fingerprinting of one WAVE file, then sets its CPU time against that of the fpcalc
// command on the same file. StretchFile supplies the input, Fingerprint does one complete pass,
// and Median3 steadies both sides of the comparison. Our side is read from the process clock and
// fpcalc's from the usage of finished child processes, so neither figure includes the other.
constexpr int kRate = 44100;

fs::path StretchFile()
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    const fs::path dir = fs::path(root ? root : "/tmp") / "metadata-bench";
    fs::create_directories(dir);
    const fs::path path = dir / "stretch44.wav";
    // An existing file is reused, so after changing the signal or layout the old one has to be
    // deleted for the change to show.
    if (!fs::exists(path))
        testing::WriteFile(path, testing::WaveBytes(testing::Layout(kRate, 2), testing::Signal16(kRate, 2, 31, 5)));
    return path;
}

// Counts the CPU time of all threads of this process, but not of its children.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The system adds a child here only once it has ended and been waited for. The total covers all
// children so far, so callers take the difference of two readings.
double ChildCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

int Fingerprint(IKitFingerprinter& fingerprinter, const std::string& path)
{
    std::string fp;
    WaveFormat format;
    return ExtractFingerprint(path, 0, 31.0 * kRate, fingerprinter, fp, format);
}

// Zero or less from a run means failure: the remaining runs are skipped and 0.0 is returned.
// Otherwise 0.25, 0.19 and 0.21 give 0.21.
template <class F> double Median3(F run)
{
    double t[3];
    for (double& v : t)
        if ((v = run()) <= 0)
            return 0.0;
    std::sort(t, t + 3);
    return t[1];
}

void BM_FingerprintStretch(benchmark::State& state)
{
    const std::string path = StretchFile().string();
    std::shared_ptr<IKitFingerprinter> fingerprinter;
    if (DefaultKitFactory().musicId()->CreateFingerprinter(fingerprinter) != 0) {
        state.SkipWithError("no fingerprinter");
        return;
    }
    for (auto _ : state)
        if (Fingerprint(*fingerprinter, path) != kFingerprintOk) {
            state.SkipWithError("fingerprint failed");
            return;
        }
    // The value is per iteration: 10 iterations in 0.5 s give 15 * 10 / 0.5 = 300.
    state.counters["x_realtime"] = benchmark::Counter(15.0, benchmark::Counter::kIsIterationInvariantRate);

    // Static because the library may call this function several times while settling on an
    // iteration count; both medians are measured once per process.
    static const double ours = Median3([&] {
        const double before = CpuSeconds();
        return Fingerprint(*fingerprinter, path) == kFingerprintOk ? CpuSeconds() - before : 0.0;
    });
    static const double fpcalc = Median3([&] {
        const double before = ChildCpuSeconds();
        int exitCode = -1;
        platform::SpawnOptions options;
        options.wait = true;
        const std::string command = "fpcalc -length 15 '" + path + "' >/dev/null 2>&1";
        if (FAILED(platform::Spawn("/bin/sh", {"-c", command}, options, &exitCode)) || exitCode != 0)
            return 0.0;
        return ChildCpuSeconds() - before;
    });
    // Above 1 means fpcalc needed more CPU time than we did.
    if (ours > 0 && fpcalc > 0)
        state.counters["vs_fpcalc"] = fpcalc / ours;
}
BENCHMARK(BM_FingerprintStretch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
