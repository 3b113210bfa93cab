// The media framework components: importing an album of files into the content
// database (files per second) and listing audio devices with their ranges.
#include "framework-components/FrameworkComponents.h"
#include "framework-components/audio-device/CTwCsDsAudioDevice.h"
#include "framework-components/importer/CTwCdbFileImport.h"

#include "platform/framework/TwCsCore.h"
#include "platform/framework/contentdb/ContentDatabase.h"

#include <alsa/asoundlib.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace platform;
using namespace platform::twcs;
namespace fs = std::filesystem;

// Measures file import into a content database and the listing of ALSA devices, both inside
// throwaway folders made by TempFolder, which returns an empty path if mkdtemp fails. Each
// benchmark points environment variables into its folder before it creates any component, and
// removes the folder at the end. The import starts every iteration with a database file of its own
// and times just the per-file calls. The listing swaps in InProcessList as the maker of core
// objects and takes it out again afterwards.
fs::path TempFolder(const char* name)
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    fs::path base = root && *root ? root : "/tmp";
    std::string pattern = (base / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// 1,000 files of kind 100 into one album folder, each import its own transactions.
void BM_ImportAlbum(benchmark::State& state)
{
    const fs::path folder = TempFolder("qvld-import-bench");
    ::setenv("QVLD_REGISTRY_MACHINE_DIR", (folder / "machine").c_str(), 1);
    ::setenv("QVLD_REGISTRY_USER_DIR", (folder / "user").c_str(), 1);
    constexpr int kFiles = 1000;
    const fs::path album = folder / "Album";
    fs::create_directories(album);
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(album / ("take" + std::to_string(i) + ".wav")) << "x";
    // Numbers the database files cdb0.sqlite, cdb1.sqlite and so on, so no iteration finds the
    // rows of an earlier one.
    int round = 0;
    for (auto _ : state) {
        // Creating the importer, opening the database and importing the album folder are kept out
        // of the measured time.
        state.PauseTiming();
        const fs::path db = folder / ("cdb" + std::to_string(round++) + ".sqlite");
        twcdbimport::ImporterServices services;
        // Captures the path by value, so the callback stays valid however long the services object
        // keeps it.
        services.makeDatabase = [db](ComPtr<cdb::ITwCdbDatabase>& out) {
            return cdb::CreateContentDatabase(db, cdb::ITwCdbDatabase::kIid, out.PutVoid());
        };
        services.makeManager = [](ComPtr<ITwCsManager>& out) {
            out = ComPtr<ITwCsManager>(MakeCom<CTwCsManager>(fs::path()).Get());
            return out->Open(0, 4, 0, 0);
        };
        auto importer = MakeCom<twcdbimport::CTwCdbFileImport>(services);
        int32_t result = 0;
        (void)importer->OpenDB(3, &result);
        const BStr owner = BStr::FromUtf8("Bench:Pelk Entertainment");
        const BStr path = BStr::FromUtf8(album.string());
        (void)importer->Import(&path, &owner, -1, 0, nullptr, nullptr, &result);
        state.ResumeTiming();
        for (int i = 0; i < kFiles; ++i) {
            const BStr file = BStr::FromUtf8((album / ("take" + std::to_string(i) + ".wav")).string());
            (void)importer->ImportTmp(&file, &owner, 0, 100, 0, nullptr, nullptr, &result);
            // The returned status is discarded, so this value is the only sign of a failed file
            // and has to be checked after each call.
            if (result != 0)
                state.SkipWithError("an import failed");
        }
        state.PauseTiming();
        (void)importer->CloseDB(&result);
        // The timer must be running again when the iteration ends, because the next one begins by
        // pausing it.
        state.ResumeTiming();
    }
    // Three iterations in 1.5 timed seconds would give 3,000 / 1.5 = 2,000 files per second.
    state.counters["files_per_second"] =
        benchmark::Counter(static_cast<double>(kFiles) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    std::error_code ec;
    fs::remove_all(folder, ec);
}
// Real time includes waiting for the disk, which CPU time would leave out.
BENCHMARK(BM_ImportAlbum)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stands in for the core's object maker and knows only the media list class. QueryInterface takes
// the caller's reference before the temporary pointer releases its own, so the object survives the
// return.
HRESULT InProcessList(const CLSID& clsid, const IID& iid, void** out) noexcept
{
    if (clsid != CLSID_TwCsMediaList)
        return CLASS_E_CLASSNOTAVAILABLE;
    return static_cast<ITwCsMediaList*>(MakeCom<CTwCsMediaList>().Get())->QueryInterface(iid, out);
}

// 32 null PCMs with their hints, listed with every range.
void BM_ListDevices(benchmark::State& state)
{
    const fs::path folder = TempFolder("qvld-alsa-bench");
    {
        std::ofstream conf(folder / "alsa.conf");
        for (int i = 0; i < 32; ++i)
            conf << "pcm.dev" << i << " { type null hint { show on description \"Device " << i << "|IOIDOutput\" } }\n";
    }
    ::setenv("ALSA_CONFIG_PATH", (folder / "alsa.conf").c_str(), 1);
    // ALSA caches its global configuration; dropping it makes the next use load the file named in
    // the variable just set.
    snd_config_update_free_global();
    fwcomp::SetCoreMaker(&InProcessList);
    ComPtr<ITwCsClassDevices> cls;
    (void)twcsaudio::CTwCsDsAudioDeviceClass::Make(nullptr, ITwCsClassDevices::kIid, cls.PutVoid());
    auto filter = MakeCom<CTwCsMedia>();
    (void)filter->PutProperty(twCsProp_ClassKind, Variant(int32_t{3}));
    for (auto _ : state) {
        ComPtr<ITwCsMediaList> list;
        (void)cls->EnumObjects(ITwCsMedia::kIid, filter.Get(), ITwCsMediaList::kIid, list.PutVoid());
        int32_t count = 0;
        (void)list->GetCount(&count);
        // Must equal the number of devices written above. An iteration that lists fewer would look
        // faster than it is.
        if (count != 32)
            state.SkipWithError("not every device listed");
    }
    fwcomp::SetCoreMaker(nullptr);
    ::unsetenv("ALSA_CONFIG_PATH");
    // Freed a second time, after the variable is unset, so later ALSA calls in this process do not
    // see the 32 test devices.
    snd_config_update_free_global();
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_ListDevices)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
