// Music library figures on a library of 50,000 tracks (5,000 in the short run under
// ctest): registering a 99-track play list through the facade, opening and reading
// every track row, filling an index-letter column, compaction in place and automatic
// play lists; the division of a 10-minute 24-bit stereo WAVE file against sox making
// the same two parts.
#include "musiclib/CBwMarovane.h"
#include "musiclib/CBwTrackList.h"
#include "musiclib/CLibraryDatabase.h"
#include "musiclib/provider/IMlFileTagProvider.h"
#include "musiclib/server/CMlDatabaseSession.h"

#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The short run under ctest only checks that the benchmarks still work: it must stay
// well inside the test time limit on a loaded sanitizer build, so it uses a tenth of
// the library and one iteration where the real figures take several.
bool Quick() {
  const char* quick = std::getenv("QVLD_BENCH_QUICK");
  return quick != nullptr && quick[0] != '\0' && quick[0] != '0';
}
benchmark::IterationCount Runs(benchmark::IterationCount full) { return Quick() ? 1 : full; }

const int kTracks = Quick() ? 5000 : 50000;

struct Library {
  Library() {
    const char* root = std::getenv("QVLD_TEST_TMP");
    folder = std::filesystem::path(root && *root ? root : "/tmp") / ("musiclib-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    ::setenv("QVLD_REGISTRY_USER_DIR", (folder / "user").c_str(), 1);
    ::setenv("QVLD_REGISTRY_MACHINE_DIR", (folder / "machine").c_str(), 1);
    facade = CBwMarovane::Create();
    if (!facade || FAILED(facade->OpenDatabase()) ||
        FAILED(facade->AttachDatabase(facade->GetDatabaseSession())))
      std::abort();
    CMlDatabaseSession& s = *facade->GetDatabaseSession();
    if (FAILED(s.Begin())) std::abort();
    for (int i = 0; i < kTracks; ++i) {
      const std::string path = "/music/library/" + std::to_string(i) + ".dsf";
      if (FAILED(s.Execute("INSERT INTO t_object(ObjectSpecId, ObjectName, [100], [203], [206]) VALUES(2, ?, ?, ?, ?)",
                           {CMlValue("Track " + std::to_string(i)), CMlValue(i % 600), CMlValue(path),
                            CMlValue(i % 5 == 0 ? "Jazz" : "Rock")})))
        std::abort();
      const auto track = static_cast<int32_t>(s.LastInsertId());
      if (FAILED(s.Execute("INSERT INTO t_object(ObjectSpecId, [203], [103]) VALUES(3, ?, 16)", {CMlValue(path)})) ||
          FAILED(s.Execute("INSERT INTO t_containment(ParentId, ChildId, [Order]) VALUES(?, ?, 1)",
                           {CMlValue(track), CMlValue(static_cast<int32_t>(s.LastInsertId()))})))
        std::abort();
    }
    if (FAILED(s.Commit())) std::abort();
    std::ofstream(folder / "filters.ini") << "[Random]\nAlgorithm=random\n[Jazz]\nParamName1=Genre\n"
                                             "ParamKey1=BenchGenre\nFilterPropertySpecId=206\nFilter=%s = '%1'\n";
    facade->Database().SetFilterFolder(folder.string());
  }
  ~Library() {
    (void)facade->CloseDatabase(1);
    facade.reset();
    std::filesystem::remove_all(folder);
  }
  std::filesystem::path folder;
  std::unique_ptr<CBwMarovane> facade;
};

Library& Shared() {
  static Library library;
  return library;
}

void BM_RegisterPlayListOf99(benchmark::State& state) {
  IBwMarovane& f = *Shared().facade;
  int run = 0;
  for (auto _ : state) {
    (void)f.ClearRegistration();
    (void)f.SetPlayListText(256, u"Session");
    (void)f.SetTrackCount(99);
    if (FAILED(f.RegisterPlayList())) state.SkipWithError("play list");
    for (uint32_t i = 0; i < 99; ++i) {
      const std::string p = "/music/new/" + std::to_string(run) + "-" + std::to_string(i) + ".dsf";
      const std::u16string path(p.begin(), p.end());
      (void)f.SetTrackText(i, 4356, u"Take");
      (void)f.SetTrackText(i, 4358, path.c_str());
      (void)f.SetTrackLong(i, 4609, 180);
      if (FAILED(f.RegisterTrack(i, 1, 1))) state.SkipWithError("track");
    }
    ++run;
  }
  state.counters["tracks_per_s"] = benchmark::Counter(99.0 * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegisterPlayListOf99)->Unit(benchmark::kMillisecond);

void BM_ReadAllTrackRows(benchmark::State& state) {
  CBwTrackList* tracks = Shared().facade->Database().GetTrackList3();
  int64_t rows = 0;
  for (auto _ : state) {
    int32_t count = 0;
    if (!tracks || FAILED(tracks->OpenAll(&count))) state.SkipWithError("open");
    int64_t seconds = 0;
    for (int32_t r = 0; r < count; ++r) {
      int32_t v = 0;
      std::string name;
      (void)tracks->GetLong(r, 100, v);
      (void)tracks->CBwRecordSet::GetText(r, -3, name);
      seconds += v;
    }
    benchmark::DoNotOptimize(seconds);
    rows += count;
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  // Target: the whole library of 50,000 tracks read in under a second.
  state.counters["s_per_library"] = benchmark::Counter(static_cast<double>(rows) / static_cast<double>(kTracks),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadAllTrackRows)->Unit(benchmark::kMillisecond);

// Index letters of every track from its path: every path starts with "/", so each row
// also goes through the initials table pass.
void BM_FillInitialsOfAllTracks(benchmark::State& state) {
  CLibraryDatabase& db = Shared().facade->Database();
  for (auto _ : state)
    if (FAILED(db.FillInitials(2, 203, 213, "", 1))) state.SkipWithError("fill");
}
BENCHMARK(BM_FillInitialsOfAllTracks)->Unit(benchmark::kMillisecond);

void BM_CompactInPlace(benchmark::State& state) {
  CLibraryDatabase& db = Shared().facade->Database();
  for (auto _ : state)
    if (FAILED(db.CompactInPlace())) state.SkipWithError("compact");
}
BENCHMARK(BM_CompactInPlace)->Unit(benchmark::kMillisecond)->Iterations(Runs(2));

// One automatic play list over the whole library (keep-current set, so the algorithm runs).
void AutoPlayList(benchmark::State& state, const char* section) {
  CLibraryDatabase& db = Shared().facade->Database();
  int32_t n = 0;
  (void)db.GetFilterList(*db.GetFilterListAddress(), "filters.ini", &n);
  int32_t index = -1;
  for (int32_t i = 0; i < n; ++i)
    if (db.GetFilterAt(i)->m_name == section) index = i;
  if (index < 0) return state.SkipWithError("section");
  db.GetFilterAt(index)->m_value = "Jazz";
  for (auto _ : state) {
    int32_t count = 0, kind = 0, key = 0;
    if (FAILED(db.BuildDefaultAutoPlayList("filters.ini", 1, index, &count, &kind, &key)) || count == 0)
      state.SkipWithError("build");
  }
}
void BM_AutoPlayListRandom(benchmark::State& state) { AutoPlayList(state, "Random"); }
void BM_AutoPlayListFiltered(benchmark::State& state) { AutoPlayList(state, "Jazz"); }
BENCHMARK(BM_AutoPlayListRandom)->Unit(benchmark::kMillisecond)->Iterations(Runs(3));
BENCHMARK(BM_AutoPlayListFiltered)->Unit(benchmark::kMillisecond)->Iterations(Runs(3));

// Divides a 10-minute 24-bit stereo WAVE at 61.5 s; reports multiples of real time and
// the ratio to the two sox runs that make the same parts.
void BM_DivideTenMinuteWave(benchmark::State& state) {
  const std::filesystem::path dir = Shared().folder / "divide";
  std::filesystem::create_directories(dir);
  const std::string src = (dir / "in.wav").string();
  constexpr int kRate = 44100, kSeconds = 600;
  {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(src.c_str(), SFM_WRITE, &info);
    if (!f) return state.SkipWithError("source");
    std::vector<int> buf(2 * kRate);
    for (int s = 0; s < kSeconds; ++s) {
      for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<int>((i * 2654435761u) << 8);
      sf_writef_int(f, buf.data(), kRate);
    }
    sf_close(f);
  }
  platform::ComPtr<IMlFileTagProvider> provider = MakeFileTagProvider();
  double ours = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    platform::ComPtr<IMlDivisionJob> job;
    const platform::BStr in = platform::BStr::FromUtf8(src);
    const int32_t lengths[2] = {61500, kSeconds * 1000 - 61500};
    if (FAILED(provider->CreateFileObject(in, IMlDivisionJob::kIid, job.PutVoid(), nullptr, nullptr)) ||
        FAILED(job->SetUp(in, platform::BStr::FromUtf8((dir / "a.wav").string()),
                          platform::BStr::FromUtf8((dir / "b.wav").string()), lengths, 2)) ||
        FAILED(job->Start()))
      state.SkipWithError("divide");
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const auto t0 = std::chrono::steady_clock::now();
  const std::string cmd = "sox '" + src + "' '" + (dir / "s1.wav").string() + "' trim 0 61.5 && sox '" + src +
                          "' '" + (dir / "s2.wav").string() + "' trim 61.5";
  const bool soxRan = std::system(cmd.c_str()) == 0;
  const double sox = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double perRun = ours / static_cast<double>(state.iterations());
  state.counters["x_realtime"] = kSeconds / perRun;
  if (soxRan) state.counters["sox_time_ratio"] = sox / perRun;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DivideTenMinuteWave)->Unit(benchmark::kMillisecond)->Iterations(Runs(2));

} // namespace
