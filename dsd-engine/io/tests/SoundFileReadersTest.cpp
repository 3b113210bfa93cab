// Every reader of the suite, the engine's and the model's, reaches the same verdict on
// the same damaged files, and a take cut off by SIGKILL stays readable in every format.

#include "dsd-engine/convert/CWaveRead.h"
#include "dsd-engine/io/CDSDFileIn.h"
#include "dsd-engine/io/CDSDFileOut.h"
#include "dsd-engine/io/CDSDFileRead.h"
#include "dsd-engine/io/CPCMFileWrite.h"
#include "dsd-engine/io/tests/DsdTestSupport.h"
#include "dsd-engine/io/tests/ModelSoundFiles.h"
#include "platform/soundformat/tests/DamagedSoundFiles.h"
#include "platform/spawn/Spawn.h"
#include "platform/tests/ChildWaits.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using soundfiletest::DamagedCase;
using soundfiletest::Kind;

// The sound data bytes a reader finds, or -1 when it refuses the file.
struct Verdicts {
    int64_t engine = -1;
    int64_t model = -1;
    int64_t modelSoundFile = -1;
};

Verdicts ReadWithEveryReader(const std::string& path, Kind kind)
{
    Verdicts v;
    v.modelSoundFile = modelfiles::SoundFileBytes(path, kind == Kind::Dsd);
    if (kind == Kind::Wave) {
        CWaveRead engine;
        if (engine.Open(path.c_str()))
            v.engine = engine.GetDataSize();
        v.model = modelfiles::WaveDataBytes(path);
    } else {
        CDSDFileRead engine;
        if (engine.Open(path.c_str(), 4, 4) == eDsdOpenOk)
            v.engine = engine.GetDataSize();
        v.model = modelfiles::DsdDataBytes(path);
    }
    return v;
}

TEST(SoundFileReaders, EngineAndModelAgreeOnEveryDamagedFile)
{
    dsdtest::TempDir dir;
    for (const DamagedCase& c : soundfiletest::DamagedCases()) {
        // The model tells the formats apart by extension.
        const std::string path = dir.File(c.kind == Kind::Wave ? "case.wav" : "case.dsf");
        dsdtest::WriteFile(path, c.bytes);
        const Verdicts v = ReadWithEveryReader(path, c.kind);
        const int64_t expected = c.accepted ? c.dataBytes : -1;
        EXPECT_EQ(v.engine, expected) << c.name;
        EXPECT_EQ(v.model, expected) << c.name;
        // The sound file describes whole frames (64 samples a channel for DSD).
        const int64_t frameBytes = c.kind == Kind::Wave ? 4 : 16;
        EXPECT_EQ(v.modelSoundFile, c.accepted ? expected / frameBytes * frameBytes : -1) << c.name;
    }
}

// ---- a take cut off by SIGKILL ------------------------------------------------

constexpr int kSeconds = 7;
constexpr int kEarlySeconds = 3; // a take cut off before its first header patch
constexpr int32_t kPacket = 256;

// Records kSeconds of a synthetic source through each writer, and kEarlySeconds
// through a second DSF and DSDIFF writer, as a recording does, then tells the parent
// how it went and waits to be killed with every file open (the writers are never
// closed or destroyed). Runs in the child only.
[[noreturn]] void RecordAndWait(const std::string& folder, int ready)
{
    bool ok = true;
    std::array<CDSDFileOut, 4> dsd;
    const char* names[] = {"/take.dsf", "/take.dff", "/early.dsf", "/early.dff"};
    dsdtest::Planes planes(kPacket);
    for (size_t i = 0; i < dsd.size(); ++i) {
        const bool dsdiff = i % 2 == 1;
        const int seconds = i < 2 ? kSeconds : kEarlySeconds;
        ok = ok && dsd[i].Initialize(kPacket, 44100.0f, true) && dsd[i].SetDSDIFFMode(dsdiff, false) &&
             dsd[i].OpenFile((folder + names[i]).c_str()) && dsd[i].Start(-1, 0, -1);
        for (int64_t pos = 0; ok && pos < int64_t{seconds} * 44100; pos += kPacket) {
            planes.FillPattern(pos, kPacket);
            ok = dsd[i].Process(pos, planes.in, planes.out);
        }
    }
    std::vector<float> left(4410), right(4410);
    const float* pcmPlanes[2] = {left.data(), right.data()};
    CPCMFileWrite pcm;
    ok = ok && pcm.Open((folder + "/engine.wav").c_str(), 2, false);
    for (int i = 0; ok && i < kSeconds * 10; ++i) {
        for (size_t f = 0; f < left.size(); ++f)
            left[f] = right[f] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i * 4410 + f)));
        pcm.Write(pcmPlanes, 4410);
        ok = !pcm.WriteFailed();
    }
    modelfiles::WriteTakeAndWait(folder + "/take.wav", kSeconds, ok, ready);
}

double FfmpegSeconds(const std::string& in, const std::string& raw)
{
    int code = -1;
    const HRESULT hr = platform::Spawn("ffmpeg",
                                       {"-nostdin", "-v", "error", "-y", "-i", in, "-f", "s16le", "-acodec",
                                        "pcm_s16le", "-ar", "44100", "-ac", "2", raw},
                                       platform::SpawnOptions{{}, true}, &code);
    if (FAILED(hr) || code != 0 || !std::filesystem::exists(raw))
        return -1;
    return static_cast<double>(std::filesystem::file_size(raw)) / (4.0 * 44100);
}

bool FfmpegInstalled()
{
    int code = -1;
    return SUCCEEDED(platform::Spawn("ffmpeg", {"-nostdin", "-v", "quiet", "-version"}, platform::SpawnOptions{{}, true}, &code)) &&
           code == 0;
}

TEST(SoundFileReaders, ATakeKilledAfterSevenSecondsKeepsAtLeastSix)
{
    dsdtest::TempDir dir;
    const std::string folder = std::filesystem::path(dir.File("x")).parent_path().string();
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        RecordAndWait(folder, pipe[1]);
    }
    ::close(pipe[1]);
    char verdict = 0;
    const ssize_t got = testwait::ReadWithin(pipe[0], &verdict, 1);
    ::close(pipe[0]);
    ::kill(child, SIGKILL);
    const std::optional<int> reaped = testwait::ReapChild(child);
    ASSERT_TRUE(reaped.has_value());
    const int status = *reaped;
    ASSERT_EQ(got, 1) << "the recording child never reported";
    ASSERT_EQ(verdict, 'k') << "the child could not record";
    ASSERT_TRUE(WIFSIGNALED(status));

    struct Take {
        const char* name;
        Kind kind;
        double bytesPerSecond;
        double ours, others; // seconds our readers and a second opinion find at least
    };
    const bool ffmpeg = FfmpegInstalled();
    for (const Take& t : {Take{"take.dsf", Kind::Dsd, 705600, 6.0, 4.9}, Take{"take.dff", Kind::Dsd, 705600, 6.0, 4.9},
                          Take{"early.dsf", Kind::Dsd, 705600, 2.5, 2.5}, Take{"early.dff", Kind::Dsd, 705600, 2.5, 2.5},
                          Take{"engine.wav", Kind::Wave, 176400, 6.0, 4.9}, Take{"take.wav", Kind::Wave, 288000, 6.0, 4.9}}) {
        const std::string path = folder + "/" + t.name;
        const Verdicts v = ReadWithEveryReader(path, t.kind);
        EXPECT_GE(v.engine / t.bytesPerSecond, t.ours) << t.name;
        EXPECT_GE(v.model / t.bytesPerSecond, t.ours) << t.name;
        EXPECT_GE(v.modelSoundFile / t.bytesPerSecond, t.ours) << t.name;
        // A second opinion: the file is not refused and holds at least what its last
        // header patch states (all that reached it, before the first patch).
        if (ffmpeg) {
            EXPECT_GE(FfmpegSeconds(path, path + ".raw"), t.others) << t.name;
        }
    }
}

TEST(SoundFileReaders, ADsdiffWrittenToAFullDiskDescribesWhatReachedIt)
{
    dsdtest::TempDir dir;
    const std::string path = dir.File("full.dff");
    CDSDFileOut out;
    ASSERT_TRUE(out.Initialize(kPacket, 44100.0f, true));
    ASSERT_TRUE(out.SetDSDIFFMode(true, false));
    ASSERT_TRUE(out.OpenFile(path.c_str()));
    ASSERT_TRUE(out.Start(-1, 0, -1));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 130 + 200000 + 3; // the disk fills inside a frame
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    dsdtest::Planes planes(kPacket);
    for (int64_t pos = 0; pos < 44100; pos += kPacket) {
        planes.FillPattern(pos, kPacket);
        ASSERT_TRUE(out.Process(pos, planes.in, planes.out));
    }
    const bool closed = out.CloseFile();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);
    (void)out.Uninitialize();

    EXPECT_FALSE(closed);
    const dsdtest::Bytes f = dsdtest::ReadFile(path);
    const uint64_t data = 200000; // whole frames of 8 bytes that reached the file
    ASSERT_EQ(f.size(), 130 + data) << "the partial frame is cut off";
    EXPECT_EQ(dsdtest::GetBe(f, 4, 8), 118 + data);
    EXPECT_EQ(dsdtest::GetBe(f, 122, 8), data);
    const Verdicts v = ReadWithEveryReader(path, Kind::Dsd);
    EXPECT_EQ(v.engine, static_cast<int64_t>(data));
    EXPECT_EQ(v.model, static_cast<int64_t>(data));
    if (FfmpegInstalled()) {
        EXPECT_NEAR(FfmpegSeconds(path, path + ".raw"), data / 705600.0, 0.01);
    }
}

} // namespace
