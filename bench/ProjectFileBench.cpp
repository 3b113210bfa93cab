// Project file speed: a project of 1,000 segments on 10 edit tracks, 200 output tracks
// with titles and a play list of 200 tracks is saved and loaded again. Target: under
// 200 ms each. The segments share 50 short WAVE files, which loading opens.

#include "model/formats/CLDReadProjectXML.h"
#include "model/formats/CLDWriteProjectXML.h"
#include "model/nodes/CMtManager.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "model/soundfiles/CBWSoundFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kEditTracks = 10;
constexpr int kSegmentsPerTrack = 100;
constexpr int kOutputTracks = 200;
constexpr int kSoundFiles = 50;
constexpr uint32_t kFileFrames = 48000;
// Must not exceed kFileFrames, since each segment plays its file from frame 0 to this position.
constexpr double kSegmentFrames = 20000;

// Both benchmarks call this before they construct a project, because the settings folders have to
// be redirected by then. Existing folders are accepted, so repeated calls are harmless.
fs::path BenchFolder()
{
    const char* root = std::getenv("QVLD_TEST_TMP");
    const fs::path dir = fs::path(root != nullptr ? root : "/tmp") / "project-file-bench";
    fs::create_directories(dir / "Sound");
    // The project reads its settings; keep them away from the user's own.
    ::setenv("QVLD_REGISTRY_USER_DIR", (dir / "user").c_str(), 1);
    ::setenv("QVLD_REGISTRY_MACHINE_DIR", (dir / "machine").c_str(), 1);
    return dir;
}

// A file that already exists is kept whatever its length, so later runs reuse it. After changing
// kFileFrames, delete the old files or they stay in use.
void WriteSilentWave(const fs::path& path)
{
    if (fs::exists(path))
        return;
    std::ofstream out(path, std::ios::binary);
    // Bytes go out lowest first, as RIFF requires, whatever the byte order of the host.
    auto u32 = [&out](uint32_t v) { out.put(char(v)).put(char(v >> 8)).put(char(v >> 16)).put(char(v >> 24)); };
    auto u16 = [&out](uint16_t v) { out.put(char(v)).put(char(v >> 8)); };
    // Two channels of 16-bit samples take 4 bytes per frame, so 48,000 frames make 192,000 bytes.
    const uint32_t bytes = kFileFrames * 4;
    out << "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk
    // and 8 for the data header make 36, giving 192,036 here.
    u32(36 + bytes);
    out << "WAVEfmt ";
    u32(16);
    // Format tag 1 is plain PCM; the channel count, sample rate, byte rate, frame size and bit
    // depth follow and must agree with one another.
    u16(1);
    u16(2);
    u32(48000);
    u32(48000 * 4);
    u16(4);
    u16(16);
    out << "data";
    u32(bytes);
    out << std::string(bytes, '\0');
}

// Makes a project without tracks, used both as the base for BigProject and as the target of a
// load. The sound folder name matches the one BenchFolder creates, and the audio format matches
// the WAVE files.
std::unique_ptr<CLDProject> NewProject(const fs::path& folder)
{
    auto project = std::make_unique<CLDProject>();
    (void)project->Create(2, 2, 4096);
    project->SetSoundFolderName("Sound");
    project->SetFolder(folder.string());
    project->SetAudioFormat(2, 16, 48000);
    return project;
}

std::unique_ptr<CLDProject> BigProject(const fs::path& folder)
{
    for (int i = 0; i < kSoundFiles; ++i)
        WriteSilentWave(folder / "Sound" / (std::to_string(i) + ".wav"));
    auto project = NewProject(folder);
    project->SetName("Bench");
    CMtManager& manager = *project->GetManager();
    for (int t = 0; t < kEditTracks; ++t) {
        // AddEditTrack stores the new track's index here, and AddElement below uses it to place
        // the segments.
        int index = -1;
        (void)manager.AddEditTrack(&index, 2, 2, 4096);
        for (int s = 0; s < kSegmentsPerTrack; ++s) {
            auto segment = manager.CreateSoundSegment();
            // The extra frame keeps neighbours apart: segment 0 covers 0 to 20000 and segment 1
            // starts at 20001.
            const double start = s * (kSegmentFrames + 1);
            segment->SetStart(start);
            segment->SetEnd(start + kSegmentFrames);
            segment->SetMediaStart(0);
            segment->SetMediaEnd(kSegmentFrames);
            // File numbers wrap at 50: track 3, segment 7 gives 307 % 50, so 7.wav. Ownership
            // moves from file to segment to manager, so the segment must be fully set up before it
            // is handed over.
            auto file = std::make_unique<CBWSoundFile>(project->GetSoundDirectory());
            (void)file->SetFileName(std::to_string((t * kSegmentsPerTrack + s) % kSoundFiles) + ".wav");
            (void)segment->SetSoundSource(std::move(file));
            (void)manager.AddElement(index, std::move(segment));
        }
    }
    // Divides the edited length evenly: 100 * 20001 / 200 = 10000.5 frames per output track. The
    // last one ends at 200 * 10000.5 - 1 = 2000099, exactly where the last segment ends.
    const double length = kSegmentsPerTrack * (kSegmentFrames + 1) / kOutputTracks;
    // The loop counter doubles as the index for titles and section names, which relies on the
    // project starting with no output tracks or sections.
    for (int o = 0; o < kOutputTracks; ++o) {
        (void)manager.AppendOutputTrack((o + 1) * length - 1, 2);
        (void)manager.SetOutputTrackText(o, "title", "Track " + std::to_string(o + 1));
        (void)project->GetPlayer()->AddSection(o * length, (o + 1) * length - 1);
        (void)project->GetPlayer()->SetSectionName(o, "Track " + std::to_string(o + 1));
    }
    return project;
}

// Visiting the project fills the writer before the file is written. The result reflects the final
// write alone, as what Visit returns is discarded.
bool Save(CLDProject& project, const std::string& path)
{
    CLDWriteProjectXML writer;
    writer.SetFileName(path);
    (void)writer.Visit(&project);
    return writer.Save(path);
}

void BM_SaveProject(benchmark::State& state)
{
    // Folder setup and project building stay outside the loop, so the timing covers visiting and
    // writing. Each pass writes to the same path.
    const fs::path folder = BenchFolder();
    auto project = BigProject(folder);
    const std::string path = (folder / "Bench.smp").string();
    for (auto _ : state)
        if (!Save(*project, path))
            state.SkipWithError("save failed");
    state.counters["segments"] = kEditTracks * kSegmentsPerTrack;
}

void BM_LoadProject(benchmark::State& state)
{
    const fs::path folder = BenchFolder();
    const std::string path = (folder / "Bench.smp").string();
    {
        // Saves its own input, so this benchmark does not depend on BM_SaveProject having run. The
        // scope destroys the big project before timing begins.
        auto project = BigProject(folder);
        if (!Save(*project, path)) {
            state.SkipWithError("save failed");
            return;
        }
    }
    int segments = 0;
    for (auto _ : state) {
        // A fresh project per pass keeps loaded tracks from piling up. Its construction and
        // destruction, and the segment count below, are inside the timed loop.
        auto project = NewProject(folder);
        CLDReadProjectXML reader("Quenvar Corporation", "Marovane Loomdeck", 1);
        // Read runs only after Load has succeeded; a failure of either ends the loop.
        if (!reader.Load(path) || !reader.Read(project.get())) {
            state.SkipWithError("load failed");
            break;
        }
        // Reset per pass, so the counter shows one load's total: 10 tracks of 100 segments should
        // report 1,000, and a smaller number means that segments were lost.
        segments = 0;
        for (int t = 0; t < project->GetManager()->GetEditTrackCount(); ++t)
            segments += project->GetManager()->GetElementCount(t);
    }
    state.counters["segments"] = segments;
}

} // namespace

BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond);
