// One settings round as the program makes it many times at start-up: write a level text
// and read it back over a default, in a hive of typical size.

#include "model/helpers/CBWRegistry.h"
#include "platform/registry/Registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Times two settings workloads on registry hives kept in a temporary directory: a string written
// and read back among 40 others, and one DWORD changed in a key filled in bulk beforehand. The
// folder object points the registry's two directory variables at its own path, so each benchmark
// constructs it before touching a key. Being declared first, it is also destroyed last, after the
// key objects that use the directory. Failures are reported through SkipWithError.
class HiveFolder {
public:
    HiveFolder()
    {
        const char* base = std::getenv("QVLD_TEST_TMP");
        std::filesystem::path parent = base && *base ? base : std::filesystem::temp_directory_path();
        std::filesystem::create_directories(parent);
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string, and m_root takes it only after the call succeeds.
        std::string pattern = (parent / "registry-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_root = pattern;
        ::setenv("QVLD_REGISTRY_USER_DIR", (m_root / "user").c_str(), 1);
        ::setenv("QVLD_REGISTRY_MACHINE_DIR", (m_root / "machine").c_str(), 1);
    }
    ~HiveFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

private:
    std::filesystem::path m_root;
};

void BM_SettingsReadAndWriteRound(benchmark::State& state)
{
    HiveFolder folder;
    CBWRegistry reg;
    reg.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Record");
    for (int i = 0; i < 40; ++i)
        reg.WriteString("Value" + std::to_string(i), "0.05154", false);
    int round = 0;
    for (auto _ : state) {
        // The text alternates, 0.31623 in round 0 and 0.05154 in round 1, so a read that returns
        // the previous round's value fails the comparison.
        const std::string level = (round++ & 1) ? "0.05154" : "0.31623";
        if (!reg.WriteString("SynchroLevel", level, false))
            state.SkipWithError("write failed");
        std::string text = "0.05154";
        // The name is read in lower case although it was written as SynchroLevel, so the round
        // passes only if lookup ignores case.
        if (!reg.ReadString("synchrolevel", text) || text != level)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(text);
    }
    state.counters["rounds"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SettingsReadAndWriteRound);

// One settings change in a key of 2,000 values: the whole hive is read, changed and
// written back under its lock, so the cost must stay linear in the hive's size.
void BM_SettingsChangeAmongTwoThousandValues(benchmark::State& state)
{
    HiveFolder folder;
    const auto count = static_cast<int>(state.range(0));
    platform::RegistryKey key;
    if (FAILED(platform::RegistryKey::Create(platform::RegistryHive::CurrentUser, "Software\\Bench", key))) {
        state.SkipWithError("create failed");
        return;
    }
    std::vector<platform::RegistryValue> values;
    for (int i = 0; i < count; ++i)
        values.push_back({"Value" + std::to_string(i), platform::REG_DWORD, {uint8_t(i), 0, 0, 0}});
    if (FAILED(key.ReplaceValues(values))) {
        state.SkipWithError("fill failed");
        return;
    }
    uint32_t round = 0;
    for (auto _ : state) {
        const uint32_t v = round++;
        // Changes walk through the key in turn: with 2000 values, round 1999 hits Value1999 and
        // round 2000 starts again at Value0.
        const std::string name = "Value" + std::to_string(v % static_cast<uint32_t>(count));
        if (FAILED(key.SetValue(name, platform::REG_DWORD, &v, sizeof v)))
            state.SkipWithError("write failed");
    }
    // Inverting the rate of thousandths of an iteration gives milliseconds: 500 changes in 1 s
    // make 0.5 per second, inverted to 2 ms each.
    state.counters["ms_per_change"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SettingsChangeAmongTwoThousandValues)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
