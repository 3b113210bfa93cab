// Copying a recorder take into the import folder, against cp on the same file.
// QVLD_BENCH_COPY_MB sets the take's size (256 MiB).

#include "app/import/CDVRA1000Import.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times CopyFileChunked on a generated take, then runs cp once on the same source and reports the
// ratio of the two times. A folder named after the process id is created on first use and holds
// the source and both copies until the program exits. The source is written once and reused, since
// the library may call the benchmark function repeatedly while it settles on an iteration count.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The benchmark's own folder, removed with everything in it when the program ends.
class BenchFolder {
public:
    BenchFolder()
    {
        const char* root = std::getenv("QVLD_TEST_TMP");
        const fs::path base = root ? root : fs::temp_directory_path();
        m_path = base / ("recorder-bench-" + std::to_string(::getpid()));
        fs::create_directories(m_path);
    }
    ~BenchFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would terminate the program.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    [[nodiscard]] const fs::path& Path() const noexcept { return m_path; }

private:
    fs::path m_path;
};

const fs::path& Folder()
{
    static const BenchFolder folder;
    return folder.Path();
}

// Seconds cp takes for the copy; negative when it cannot run.
double TimeCp(const std::string& from, const std::string& to)
{
    // argv holds bare pointers into these strings, so args must stay alive and unchanged until the
    // spawn call returns.
    std::vector<std::string> args{"cp", from, to};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // A cp that starts but is killed by a signal or exits nonzero also gives -1, so the caller
    // drops the ratio.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RecorderTakeCopy(benchmark::State& state)
{
    const char* text = std::getenv("QVLD_BENCH_COPY_MB");
    // Unset, non-numeric, zero and negative settings all fall back to 256.
    const int64_t megabytes = text && std::atoi(text) > 0 ? std::atoi(text) : 256;
    const fs::path source = Folder() / "TAKE01.DSF";
    if (!fs::exists(source)) {
        std::ofstream out(source, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + 7);
        for (int64_t i = 0; i < megabytes; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const fs::path target = Folder() / "copy.dsf";
    platform::Event cancel(platform::EventReset::Manual, false), pause(platform::EventReset::Manual, true);
    std::atomic<uint64_t> copied{0};
    double ours = 0;
    for (auto _ : state) {
        // The old copy is deleted with the timer stopped, so every iteration creates a new file
        // and no deletion is counted.
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(CopyFileChunked(source.string(), target.string(), copied, cancel, pause));
        // Overwritten on each pass, so the ratio below rests on the last copy alone, not on an
        // average.
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(state.iterations() * megabytes * (1 << 20));
    fs::remove(Folder() / "cp.dsf");
    const double theirs = TimeCp(source.string(), (Folder() / "cp.dsf").string());
    // With cp at 0.18 s and our copy at 0.20 s this gives 0.9; the -1 of a failed cp adds no
    // counter.
    if (theirs > 0 && ours > 0)
        state.counters["vs_cp"] = theirs / ours; // at least 0.9: no slower than 90 % of cp
    fs::remove(Folder() / "cp.dsf");
}
BENCHMARK(BM_RecorderTakeCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
