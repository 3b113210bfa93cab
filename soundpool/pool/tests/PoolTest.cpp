/*
 * Runs real imports through the sound pool in a temporary folder and checks the phase messages it
 * posts, the files it makes and the figures it reports. A test writes its sources, sets the
 * project format, adds the files and starts the import, which works in the background while the
 * test moves a hand-driven clock and dispatches messages. The message codes gather in one list: 1
 * and 4 open an import that begins by converting or by copying, 2 and 5 end it, 3 and 6 report a
 * stop. Nothing empties that list between imports, so a test that runs several clears it itself.
 */
#include "soundpool/pool/CBwSpSoundPoolImpl.h"
#include "soundpool/tests/PoolTestSupport.h"

#include "model/formats/CBwSpSoundFileArray.h"

#include "platform/framework/TwCsCore.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/sync/ManualClock.h"

#include <gtest/gtest.h>

#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform;
using pooltest::TempDir;

// Frames of a WAVE file from its header.
int64_t WaveFrames(const std::string& path)
{
    const auto bytes = pooltest::ReadAll(path);
    // The -1 marks a file too short to hold the 44-byte header, so a caller that asks for at least
    // 0 frames also checks that a whole header was written.
    if (bytes.size() < 44)
        return -1;
    const auto channels = pooltest::Le(bytes, 22, 2), bits = pooltest::Le(bytes, 34, 2);
    const auto data = pooltest::Le(bytes, 40, 4);
    // The length in the header has to agree with the bytes on disk. A file left without its final
    // length fails here, whatever count is returned below.
    EXPECT_EQ(data + 44, bytes.size()) << path;
    // Bytes per frame are channels times bits over 8. For 352800 bytes of 16-bit stereo that is 4,
    // which gives 88200 frames.
    return static_cast<int64_t>(data / (channels * bits / 8));
}

// Holds the pool, the window it notifies and the fakes for time and disk space. The clock is
// declared before the pool, whose environment keeps a pointer to it, and so outlives it.
class Pool : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string folder = m_dir.File("plugins");
        std::filesystem::create_directories(folder);
        // The source is set on the class, not on a pool, so it would last beyond this test: the
        // folder is captured by value and TearDown clears the source again. Detach gives up the
        // local reference, which passes to the caller with the pointer.
        CDsAudioConverter::SetManagerSource([folder](twcs::ITwCsManager** out) {
            *out = MakeCom<twcs::CTwCsManager>(folder).Detach();
            return S_OK;
        });
        CBwSpSoundPoolImpl::SEnvironment env;
        env.clock = &m_clock;
        // Both probes read the members at the time of the call, so a test can change m_free or
        // m_onRoot between two questions to the same pool.
        env.freeBytes = [this](std::string_view) { return m_free; };
        env.onSystemDrive = [this](std::string_view) { return m_onRoot; };
        m_pool = std::make_unique<CBwSpSoundPoolImpl>(env);
        m_target = std::make_unique<MessageTarget>("PoolProbe", [this](Message& m) -> LResult {
            // Other messages that reach the target are ignored; only the registered one carries a
            // phase code, in wParam.
            if (m.id == m_message)
                m_codes.push_back(static_cast<int>(m.wParam));
            return 0;
        });
        ASSERT_EQ(m_pool->SetNotifyWnd(m_target->Handle(), m_message), S_OK);
        ASSERT_EQ(m_pool->SetOutputPath(m_dir.File("Sound") + "/"), S_OK);
    }
    void TearDown() override
    {
        // The pool goes before the target it posts to. Left to the destructor the order would be
        // the other way round, since m_target is declared after m_pool and members are destroyed
        // in reverse.
        m_pool.reset();
        m_target.reset();
        CDsAudioConverter::SetManagerSource(nullptr);
    }
    // Handles the messages posted so far.
    void Drain()
    {
        // Takes what is queued now and does not wait, so a code posted later is missed. It is
        // called after StopImport or a finished wait, when the import has posted its last message.
        Message m;
        while (PeekMessage(m))
            (void)DispatchMessage(m);
    }
    // Waits for the next phase message.
    int NextCode()
    {
        // The count is taken on entry, so codes gathered earlier do not satisfy the wait. The
        // deadline runs on real time because the injected clock stands still here, which lets a
        // test act while the import is held in a phase.
        const size_t before = m_codes.size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        Message m;
        while (m_codes.size() == before && std::chrono::steady_clock::now() < deadline) {
            if (!PeekMessage(m)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (m.id == kMessageQuit)
                break;
            (void)DispatchMessage(m);
        }
        if (m_codes.size() == before) {
            ADD_FAILURE() << "no phase message arrived";
            return -1;
        }
        // One dispatched message adds at most one code and the loop ends on the first, so the last
        // element is the code that was waited for.
        return m_codes.back();
    }
    // Runs the import to its end, moving the injected clock on while it runs.
    void RunImport()
    {
        const uint64_t start = m_clock.NowMs();
        // A failed ASSERT returns from this helper only; the calling test goes on and fails at its
        // own checks.
        ASSERT_EQ(m_pool->StartImport(), S_OK);
        // E_FAIL from a wait of 0 ms means that the import still runs. The pauses that close its
        // phases are measured on the injected clock, so without the steps of 50 ms the loop would
        // never end.
        while (m_pool->WaitImport(0) == E_FAIL) {
            m_clock.Advance(50);
            std::this_thread::yield();
        }
        EXPECT_EQ(m_pool->StopImport(), S_OK);
        // Injected time, not real time: it depends on how often the loop turned, so tests can set
        // a lower bound on it but not an exact value.
        m_elapsed = m_clock.NowMs() - start;
        Drain();
    }
    std::string Source(const std::string& name) const { return m_dir.File(name); }
    std::string Target(const std::string& name) const { return m_dir.File("Sound/" + name); }

    TempDir m_dir;
    ManualClock m_clock{1000};
    // 1 TiB, so shortage of space plays no part unless a test lowers it.
    uint64_t m_free = 1ull << 40;
    bool m_onRoot = false;
    const MessageId m_message = RegisterMessage("PoolTestNotify");
    std::unique_ptr<CBwSpSoundPoolImpl> m_pool;
    std::unique_ptr<MessageTarget> m_target;
    std::vector<int> m_codes;
    uint64_t m_elapsed = 0;
};

TEST_F(Pool, PostsOneStartAndOneEndMessagePerImport)
{
    // This file already has the format of the project used below and needs no conversion; the one
    // at 48 kHz does.
    pooltest::WriteTone(Source("match.wav"), 2, 16, 44100, 44100 * 2);
    pooltest::WriteTone(Source("other.wav"), 2, 16, 48000, 48000 * 2);
    struct Run {
        const char* name;
        int type;
        std::vector<std::string> files;
        std::vector<int> codes;
        uint64_t minimumMs;
    };
    // Each phase that runs takes at least 1000 ms of injected time, so converting and then copying
    // takes 2000. The move from one phase to the other posts nothing: that run gives 1 and 5, not
    // 1, 2, 4, 5. A run without work posts nothing at all.
    const Run runs[] = {
        {"empty list", kBwSoundPoolPcmProject, {}, {}, 0},
        {"nothing to do", kBwSoundPoolPcmProject, {"match.wav"}, {}, 0},
        {"convert only", kBwSoundPoolPcmProject, {"other.wav"}, {1, 2}, 1000},
        {"convert and copy", kBwSoundPoolPcmProject | kBwSoundPoolCopy, {"other.wav", "match.wav"}, {1, 5}, 2000},
        {"copy only", kBwSoundPoolPcmProject | kBwSoundPoolCopy, {"match.wav"}, {4, 5}, 1000},
    };
    for (const Run& run : runs) {
        m_codes.clear();
        // One pool serves all the runs, so the list is emptied first and the project type set
        // before the files are added.
        ASSERT_EQ(m_pool->RemoveAllImportFile(), S_OK);
        ASSERT_EQ(m_pool->SetProjectSetting(run.type, 2, 16, 44100), S_OK);
        std::vector<std::string> paths;
        for (const auto& f : run.files)
            paths.push_back(Source(f));
        ASSERT_EQ(m_pool->AddImportFiles(paths), S_OK) << run.name;
        RunImport();
        EXPECT_EQ(m_codes, run.codes) << run.name;
        EXPECT_GE(m_elapsed, run.minimumMs) << run.name;
        int failed = 0;
        EXPECT_EQ(m_pool->IsExistConvertFailed(&failed), S_OK);
        EXPECT_EQ(failed, 0) << run.name;
        EXPECT_EQ(m_pool->IsExistCopyFailed(&failed), S_OK);
        EXPECT_EQ(failed, 0) << run.name;
        int state = 0;
        EXPECT_EQ(m_pool->GetImportState(&state), S_OK);
        EXPECT_EQ(state, kBwSoundPoolIdle);
        // The empty list is left out, as there the call has no entry to keep.
        if (!run.files.empty()) {
            EXPECT_EQ(m_pool->RemoveUnImportableFiles(), S_OK) << run.name;
        }
    }
    // The copies are the sources byte for byte; used in place, a file is not copied.
    EXPECT_EQ(pooltest::ReadAll(Target("match.wav")), pooltest::ReadAll(Source("match.wav")));
    // Two seconds at 48 kHz become 2 * 44100 = 88200 frames.
    EXPECT_EQ(WaveFrames(Target("other.wav")), 88200);
}

TEST_F(Pool, AStopEndsEitherPhaseAndKeepsTheClosedFile)
{
    pooltest::WriteTone(Source("other.wav"), 2, 16, 48000, 48000 * 2);
    ASSERT_EQ(m_pool->SetProjectSetting(kBwSoundPoolPcmProject, 2, 16, 44100), S_OK);
    ASSERT_EQ(m_pool->AddImportFiles({Source("other.wav")}), S_OK);
    // The clock stands still: the conversion cannot end its closing pause before the stop.
    ASSERT_EQ(m_pool->StartImport(), S_OK);
    EXPECT_EQ(NextCode(), 1);
    // The code that follows is 3 in place of 2: a stop replaces the normal end message and does
    // not come on top of it.
    ASSERT_EQ(m_pool->StopImport(), S_OK);
    Drain();
    EXPECT_EQ(m_codes, (std::vector<int>{1, 3}));
    // The stopped conversion's file stays, closed with the length written.
    const int64_t frames = WaveFrames(Target("other.wav"));
    // How far the conversion got depends on the threads, so any length from an empty but whole
    // file up to the full two seconds is right.
    EXPECT_GE(frames, 0);
    EXPECT_LE(frames, 88200);

    // The copy phase: its source is a pipe that delivers only when the test writes.
    m_codes.clear();
    pooltest::WriteTone(Source("match.wav"), 2, 16, 44100, 44100 * 2);
    ASSERT_EQ(m_pool->RemoveAllImportFile(), S_OK);
    ASSERT_EQ(m_pool->SetProjectSetting(kBwSoundPoolPcmProject | kBwSoundPoolCopy, 2, 16, 44100), S_OK);
    // The file has to be a real WAVE while it is added, for its format decides that it is copied
    // and not converted. Only then does a pipe take its place under the same name.
    ASSERT_EQ(m_pool->AddImportFiles({Source("match.wav")}), S_OK);
    ASSERT_EQ(::unlink(Source("match.wav").c_str()), 0);
    ASSERT_EQ(::mkfifo(Source("match.wav").c_str(), 0600), 0);
    ASSERT_EQ(m_pool->StartImport(), S_OK);
    EXPECT_EQ(NextCode(), 4);
    // The writer's open waits for the copy to open its source, so it comes before the
    // pause: a copy paused before it opened would never open, and the test would hang.
    const int pipe = ::open(Source("match.wav").c_str(), O_WRONLY);
    ASSERT_GE(pipe, 0);
    ASSERT_EQ(m_pool->PauseImport(1), S_OK);
    // Ten bytes fit into the pipe's buffer, so the write returns although the paused copy reads
    // nothing. Without the pause the copy could take them, meet the end of the pipe at the close
    // and finish its file before the stop.
    ASSERT_EQ(::write(pipe, "0123456789", 10), 10);
    ::close(pipe);
    // The stop has to wake a copy that is still paused; nothing resumes it first.
    ASSERT_EQ(m_pool->StopImport(), S_OK);
    Drain();
    EXPECT_EQ(m_codes, (std::vector<int>{4, 6}));
    // A stopped copy leaves no file under the destination's name, nor a partial one.
    EXPECT_FALSE(std::filesystem::exists(Target("match.wav")));
    EXPECT_FALSE(std::filesystem::exists(Target("match.wav.part")));
}

TEST_F(Pool, PauseAndResumeKeepEverySample)
{
    pooltest::WriteTone(Source("a.wav"), 2, 24, 48000, 48000 * 3);
    ASSERT_EQ(m_pool->SetProjectSetting(kBwSoundPoolPcmProject, 2, 24, 44100), S_OK);
    ASSERT_EQ(m_pool->AddImportFiles({Source("a.wav")}), S_OK);
    RunImport();
    // The result of an undisturbed import is the yardstick for the paused one.
    const auto plain = pooltest::ReadAll(Target("a.wav"));
    // Keeps the comparison at the end from passing on two files without sound data.
    ASSERT_GT(plain.size(), 44u);

    ASSERT_EQ(m_pool->RemoveAllImportFile(), S_OK);
    ASSERT_EQ(m_pool->AddImportFiles({Source("a.wav")}), S_OK);
    // The first import left 1 and 2 in the list.
    m_codes.clear();
    ASSERT_EQ(m_pool->StartImport(), S_OK);
    EXPECT_EQ(NextCode(), 1);
    // The clock has not moved since the start, so the import cannot have ended yet and the pause
    // meets it while it runs.
    ASSERT_EQ(m_pool->PauseImport(1), S_OK);
    int progress = -1, left = -1;
    EXPECT_EQ(m_pool->GetImportPosition(&progress, &left), S_OK);
    EXPECT_GE(progress, 0);
    EXPECT_LE(progress, 100);
    ASSERT_EQ(m_pool->PauseImport(0), S_OK);
    // RunImport cannot be used here because it starts the import itself, so its loop is repeated
    // for the resumed one.
    while (m_pool->WaitImport(0) == E_FAIL) {
        m_clock.Advance(50);
        std::this_thread::yield();
    }
    ASSERT_EQ(m_pool->StopImport(), S_OK);
    Drain();
    EXPECT_EQ(m_codes, (std::vector<int>{1, 2}));
    // The first import's a.wav still stands, so the second result gets the next free name. The
    // whole file is compared, header included: a sample lost or doubled by the pause would show.
    EXPECT_EQ(pooltest::ReadAll(Target("a(1).wav")), plain);
}

TEST_F(Pool, DsfInAPcmProjectGivesExactlyItsFramesAndAFailureLeavesNoFile)
{
    // 10.5 s of DSD64 in a 44.1 kHz 24-bit project.
    pooltest::WriteSilentDsf(Source("long.dsf"), 463050);
    ASSERT_EQ(m_pool->SetProjectSetting(kBwSoundPoolPcmProject, 2, 24, 44100), S_OK);
    ASSERT_EQ(m_pool->AddImportFiles({Source("long.dsf")}), S_OK);
    RunImport();
    EXPECT_EQ(m_codes, (std::vector<int>{1, 2}));
    // The frame count given to WriteSilentDsf is in 44.1 kHz frames, 10.5 * 44100 = 463050, and
    // must come out exactly, neither cut nor filled up to a whole block.
    EXPECT_EQ(WaveFrames(Target("long.wav")), 463050);
    ASSERT_EQ(m_pool->RemoveUnImportableFiles(), S_OK);
    CBwSpSoundFileArray* list = nullptr;
    ASSERT_EQ(m_pool->GetSoundFileArray(&list), S_OK);
    ASSERT_EQ(list->GetSize(), 1);
    // An entry has a source side and a destination side, and its getters answer for the one chosen
    // last. Without this line the size read below would not be that of the made file.
    list->GetAt(0)->SetDataType(CBwSpSoundFile::kDataDestination);
    EXPECT_EQ(list->GetAt(0)->GetSampleSize(), 463050u);

    // Six channels cannot take the two-channel dithered conversion: no file stays.
    m_codes.clear();
    ASSERT_EQ(m_pool->RemoveAllImportFile(), S_OK);
    ASSERT_EQ(m_pool->SetProjectSetting(kBwSoundPoolPcmProject, 6, 24, 44100), S_OK);
    ASSERT_EQ(m_pool->AddImportFiles({Source("long.dsf")}), S_OK);
    RunImport();
    // A failed entry does not change the codes: the phase still ends with 2, and only
    // IsExistConvertFailed tells of the failure.
    EXPECT_EQ(m_codes, (std::vector<int>{1, 2}));
    int failed = 0;
    EXPECT_EQ(m_pool->IsExistConvertFailed(&failed), S_OK);
    EXPECT_EQ(failed, 1);
    // The name has a number because long.wav from the first half is still in the folder.
    EXPECT_FALSE(std::filesystem::exists(Target("long(1).wav")));
    // The only entry has failed, so nothing importable remains and the call reports E_FAIL, where
    // it gave S_OK after the good import.
    EXPECT_EQ(m_pool->RemoveUnImportableFiles(), E_FAIL);
}

// A DSF cut short while it is converted into a PCM project: the conversion fails within a
// bound (the route's reader used to wait until the user cancelled), the entry counts as
// not converted and the half-made WAVE file goes.
TEST_F(Pool, ADsfCutShortDuringItsConversionFailsItsEntryAndLeavesNoFile)
{
    // Thirty seconds of sound, enough for the conversion to be still under way when the source is
    // cut.
    constexpr int64_t kSamples = 30 * 44100;
    pooltest::WriteSilentDsf(Source("cut.dsf"), kSamples);
    ASSERT_EQ(m_pool->SetProjectSetting(kBwSoundPoolPcmProject, 2, 24, 44100), S_OK);
    ASSERT_EQ(m_pool->AddImportFiles({Source("cut.dsf")}), S_OK);
    ASSERT_EQ(m_pool->StartImport(), S_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Sound data in the made file: the route runs.
    const auto made = [&] {
        // The file may not exist yet; the overload with an error code then gives 0 here and does
        // not throw.
        std::error_code ec;
        const auto size = std::filesystem::file_size(Target("cut.wav"), ec);
        return ec ? 0 : size;
    };
    while (made() <= 44 && std::chrono::steady_clock::now() < deadline) {
        // Small steps of the clock let the import move on while the poll stays fine enough to
        // catch the file early in its growth.
        m_clock.Advance(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_GT(made(), 44u) << "the conversion never began";
    // A DSF file has 28 + 52 + 12 = 92 bytes of headers before its sound data, which comes in
    // blocks of 4096 bytes per channel. One block for each of two channels stays, about 12 ms,
    // while the header still promises 30 seconds.
    std::filesystem::resize_file(Source("cut.dsf"), 92 + 2 * 4096);
    while (m_pool->WaitImport(0) == E_FAIL && std::chrono::steady_clock::now() < deadline) {
        m_clock.Advance(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Noted before the stop, which would end a hanging import too. The check waits until after the
    // stop and the drain, so that the import is shut down even when it fails.
    const bool ended = m_pool->WaitImport(0) != E_FAIL;
    EXPECT_EQ(m_pool->StopImport(), S_OK);
    Drain();
    ASSERT_TRUE(ended) << "the import never ended";
    EXPECT_EQ(m_codes, (std::vector<int>{1, 2}));
    int failed = 0;
    EXPECT_EQ(m_pool->IsExistConvertFailed(&failed), S_OK);
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(std::filesystem::exists(Target("cut.wav")));
}

// A stop in the middle of a DSF conversion ends the pool's writer before the route frees
// the rings it reads (the sanitizer builds see a use after free otherwise); the stopped
// file stays, closed with what was written.
TEST_F(Pool, AStoppedDsfConversionKeepsAClosedFile)
{
    pooltest::WriteSilentDsf(Source("long.dsf"), 463050);
    ASSERT_EQ(m_pool->SetProjectSetting(kBwSoundPoolPcmProject, 2, 24, 44100), S_OK);
    // The stop comes after 0, 20, 40, 60 and 80 ms of real time, so the rounds meet the conversion
    // at different points.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        m_codes.clear();
        ASSERT_EQ(m_pool->RemoveAllImportFile(), S_OK);
        // Frees the name for this round. With the old file in place the new one would be numbered
        // and the check below would read the file of an earlier round.
        std::filesystem::remove(Target("long.wav"));
        ASSERT_EQ(m_pool->AddImportFiles({Source("long.dsf")}), S_OK);
        ASSERT_EQ(m_pool->StartImport(), S_OK);
        EXPECT_EQ(NextCode(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 20));
        ASSERT_EQ(m_pool->StopImport(), S_OK);
        Drain();
        // The clock is not moved, so even a conversion that has written everything is still in its
        // closing pause, and the code is 3 in every round.
        EXPECT_EQ(m_codes, (std::vector<int>{1, 3}));
        const int64_t frames = WaveFrames(Target("long.wav"));
        EXPECT_GE(frames, 0);
        EXPECT_LE(frames, 463050);
    }
}

TEST_F(Pool, AWaveUsedAsItIsKeepsEveryFrameOfItsHeader)
{
    // 70000 frames are 1587.3 ms: whole milliseconds would lose the last 13.
    pooltest::WriteTone(Source("odd.wav"), 2, 16, 44100, 70000);
    ASSERT_EQ(m_pool->SetProjectSetting(kBwSoundPoolPcmProject, 2, 16, 44100), S_OK);
    ASSERT_EQ(m_pool->AddImportFiles({Source("odd.wav")}), S_OK);
    CBwSpSoundFileArray* list = nullptr;
    ASSERT_EQ(m_pool->GetSoundFileArray(&list), S_OK);
    ASSERT_EQ(list->GetSize(), 1);
    CBwSpSoundFile* entry = list->GetAt(0);
    // No import is run in this test: the format matches the project's, so the entry is complete
    // once it is added.
    EXPECT_FALSE(entry->IsNeedConvert());
    entry->SetDataType(CBwSpSoundFile::kDataDestination);
    // A file used in place has its own source as destination, not a path in the output folder.
    EXPECT_EQ(entry->GetFile(), Source("odd.wav"));
    EXPECT_EQ(entry->GetSampleSize(), 70000u);
    EXPECT_EQ(SoundFileFrames(*entry), 70000.0);
}

TEST_F(Pool, WaveInADsdProjectGivesADsfOfItsLengthAndAReference)
{
    pooltest::WriteTone(Source("w.wav"), 2, 16, 44100, 44100 * 3 / 2);
    ASSERT_EQ(m_pool->SetProjectSetting(kBwSoundPoolDsdProject | kBwSoundPoolReference, 2, 64, 44100), S_OK);
    ASSERT_EQ(m_pool->AddImportFiles({Source("w.wav")}), S_OK);
    int flag = 0;
    ASSERT_EQ(m_pool->IsExistNeedReference(&flag), S_OK);
    EXPECT_EQ(flag, 1);
    RunImport();
    EXPECT_EQ(m_codes, (std::vector<int>{1, 2}));
    int32_t channels = 0, bits = 0, rate = 0, samples = 0;
    ASSERT_EQ(CDsdAudioConverter::GetProperty(Target("w.dsf"), &channels, &bits, &rate, &samples), S_OK);
    // The length is counted in 44.1 kHz frames, 1.5 * 44100 = 66150, as in the source, and not in
    // one-bit samples.
    EXPECT_EQ(samples, 66150);
    EXPECT_EQ(WaveFrames(Target("w.wav")), 66150);
    const auto reference = pooltest::ReadAll(Target("w.wav"));
    // The reference is a PCM file beside the DSF and keeps 16 bits, although the project was set
    // with 64.
    EXPECT_EQ(pooltest::Le(reference, 34, 2), 16u);
    ASSERT_EQ(m_pool->RemoveUnImportableFiles(), S_OK);
}

TEST_F(Pool, FreeSpaceAndLengthLimits)
{
    pooltest::WriteTone(Source("other.wav"), 2, 16, 48000, 48000 * 2);
    ASSERT_EQ(m_pool->SetProjectSetting(kBwSoundPoolPcmProject, 2, 16, 44100), S_OK);
    ASSERT_EQ(m_pool->AddImportFiles({Source("other.wav")}), S_OK);
    uint64_t needed = 0;
    ASSERT_EQ(m_pool->GetConvertTotalByte(&needed), S_OK);
    // A 44-byte header and two seconds of 16-bit stereo: 88200 frames of 4 bytes are 352800.
    EXPECT_EQ(needed, 44u + 352800u);
    struct Case {
        uint64_t free;
        bool onRoot;
        int shortage;
    };
    const uint64_t extra = 1000;
    // Free space has to be greater than the need plus the extra; equal is still a shortage. On the
    // system drive a further 1 << 30 bytes have to stay free, again with one byte more as the
    // first value that passes.
    for (const Case c : {Case{needed + extra, false, 1}, Case{needed + extra + 1, false, 0},
                         Case{needed + extra + 1, true, 1}, Case{needed + extra + (1ull << 30), true, 1},
                         Case{needed + extra + (1ull << 30) + 1, true, 0}}) {
        m_free = c.free;
        m_onRoot = c.onRoot;
        int shortage = -1;
        ASSERT_EQ(m_pool->IsEnoughHardDiskFreeSpace(&shortage, extra), S_OK);
        EXPECT_EQ(shortage, c.shortage) << c.free << " " << c.onRoot;
    }

    CBwSpSoundFileArray* list = nullptr;
    ASSERT_EQ(m_pool->GetSoundFileArray(&list), S_OK);
    CBwSpSoundFile* entry = list->GetAt(0);
    struct Limit {
        int64_t sourceSize;
        int result;
    };
    // The size is set on the entry, so no huge file is needed. 2^31 bytes still give 0, one byte
    // more gives -1, and 2^32 gives 1.
    for (const Limit l : {Limit{2147483648, 0}, Limit{2147483649, -1}, Limit{4294967296, 1}}) {
        entry->SetDataType(CBwSpSoundFile::kDataSource);
        entry->SetFileSize(l.sourceSize);
        // A value that is not among the expected ones, so a call that leaves the result unwritten
        // fails the check.
        int result = 7;
        ASSERT_EQ(m_pool->IsExistMaxFileLength(&result), S_OK);
        EXPECT_EQ(result, l.result) << l.sourceSize;
    }
    EXPECT_EQ(m_pool->SetOutputPath(""), E_FAIL);
    std::string folder;
    // A refused path leaves the former one in force.
    EXPECT_EQ(m_pool->GetOutputPath(&folder), S_OK);
    EXPECT_EQ(folder, m_dir.File("Sound") + "/");
}

TEST_F(Pool, Mp3IntoA44kProjectEndToEnd)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is needed to make MP3 fixtures";
    pooltest::WriteTone(Source("t.wav"), 2, 16, 48000, 48000 * 3);
    const std::string command = "ffmpeg -loglevel error -y -i '" + Source("t.wav") +
                                "' -c:a libmp3lame -b:a 192k '" + Source("t.mp3") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(m_pool->SetProjectSetting(kBwSoundPoolPcmProject, 2, 16, 44100), S_OK);
    ASSERT_EQ(m_pool->AddImportFiles({Source("t.mp3")}), S_OK);
    int format = 0, channels = 0, bits = 0, rate = 0, bitRate = 0;
    ASSERT_EQ(m_pool->GetSoundQuality(Source("t.mp3"), &format, &channels, &bits, &rate, &bitRate), S_OK);
    EXPECT_EQ(format, CBwSpSoundFile::kFormatMp3);
    EXPECT_EQ(rate, 48000);
    // The rate is reported in bits per second; the margin leaves room for a figure worked out from
    // size and length.
    EXPECT_NEAR(bitRate, 192000, 1000);
    RunImport();
    EXPECT_EQ(m_codes, (std::vector<int>{1, 2}));
    // Three seconds at 44.1 kHz, within one MP3 frame.
    EXPECT_NEAR(static_cast<double>(WaveFrames(Target("t.wav"))), 3 * 44100.0, 1152.0);
}

// The library's own float decode of an MP3 (gapless, as the pool decodes), interleaved.
std::vector<float> DecodeMp3ByLibrary(const std::string& path, int& channels)
{
    std::vector<float> samples;
    // Stays 0 when the file cannot be opened, so the caller's check of the channels fails before
    // it divides by them.
    channels = 0;
    int error = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &error);
    if (h == nullptr)
        return samples;
    // Set before the open so that it holds from the first frame. Float output keeps values beyond
    // full scale, which integer output would already have clipped.
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
    long rate = 0;
    int encoding = 0;
    if (mpg123_open(h, path.c_str()) == MPG123_OK && mpg123_getformat(h, &rate, &channels, &encoding) == MPG123_OK &&
        encoding == MPG123_ENC_FLOAT_32) {
        std::vector<float> run(4096);
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(h, run.data(), run.size() * sizeof(float), &done);
            // The count is in bytes. What came with the last call is kept before its result is
            // looked at, so the tail of the file is not lost.
            samples.insert(samples.end(), run.begin(), run.begin() + static_cast<std::ptrdiff_t>(done / sizeof(float)));
            // A new format is announced once before the data and is no end; other results, the end
            // of the file among them, stop the loop.
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
                break;
        }
        mpg123_close(h);
    }
    mpg123_delete(h);
    return samples;
}

TEST_F(Pool, Mp3AtTheProjectsRateKeepsEverySampleTheLibraryDecodes)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is needed to make MP3 fixtures";
    // Tone and noise driven into full scale, so that the decoder overshoots it and the
    // narrowing clamps; long enough for many reads, writes and decoder runs.
    uint32_t seed = 12345;
    // The generator starts from a fixed seed and wraps at 32 bits, so the noise is the same on
    // every run. Its upper 24 bits over 2^23, less 1, lie from -1 up to just below 1. Tone and
    // noise together can reach 0.7 + 0.45 = 1.15, which the clamp cuts to full scale.
    pooltest::WriteWave(Source("hot.wav"), 2, 16, 44100, 44100 * 6, [&seed](int64_t f, int c) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
        const double v = 0.7 * std::sin(2 * 3.141592653589793 * (997.0 + 502.0 * c) * static_cast<double>(f) / 44100) +
                         0.45 * noise;
        return std::clamp(v, -1.0, 1.0);
    });
    struct Case {
        const char* name;
        int sourceChannels;
        int bits;
    };
    // A stereo file into 16 bits, and a mono one into 24 bits, on both sides.
    for (const Case c : {Case{"stereo16", 2, 16}, Case{"mono24", 1, 24}}) {
        SCOPED_TRACE(c.name);
        const std::string mp3 = Source(std::string(c.name) + ".mp3");
        const std::string command = "ffmpeg -loglevel error -y -i '" + Source("hot.wav") + "' -ac " +
                                    std::to_string(c.sourceChannels) + " -c:a libmp3lame -b:a 192k '" + mp3 + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        int channels = 0;
        const std::vector<float> decoded = DecodeMp3ByLibrary(mp3, channels);
        ASSERT_EQ(channels, c.sourceChannels);
        const size_t frames = decoded.size() / static_cast<size_t>(channels);
        ASSERT_GT(frames, 44100u * 5);

        ASSERT_EQ(m_pool->RemoveAllImportFile(), S_OK);
        // The project has two channels in both cases; the mono source has to be doubled by the
        // import.
        ASSERT_EQ(m_pool->SetProjectSetting(kBwSoundPoolPcmProject, 2, c.bits, 44100), S_OK);
        ASSERT_EQ(m_pool->AddImportFiles({mp3}), S_OK);
        m_codes.clear();
        RunImport();
        EXPECT_EQ(m_codes, (std::vector<int>{1, 2}));
        const auto wave = pooltest::ReadAll(Target(std::string(c.name) + ".wav"));
        const size_t width = static_cast<size_t>(c.bits / 8);
        // For the mono source at 24 bits a frame is 2 * 3 = 6 bytes. An exact size means that no
        // frame is missing or added at either end.
        ASSERT_EQ(wave.size(), 44 + frames * 2 * width);
        EXPECT_EQ(pooltest::Le(wave, 22, 2), 2u);
        EXPECT_EQ(pooltest::Le(wave, 34, 2), static_cast<uint64_t>(c.bits));
        // Each sample scaled to the word, rounded down and held within it; a mono
        // source on both sides.
        const double scale = std::ldexp(1.0, c.bits - 1);
        size_t wrong = 0, clamped = 0, first = frames;
        for (size_t f = 0; f < frames; ++f)
            for (size_t side = 0; side < 2; ++side) {
                const double x = decoded[f * static_cast<size_t>(channels) + (channels == 2 ? side : 0)];
                // At 16 bits the scale is 32768: 1.1 gives 36044.8 and is held at 32767, and
                // -0.00001 gives -0.33 and goes down to -1, where rounding towards zero would give
                // 0.
                const double expected = std::clamp(std::floor(x * scale), -scale, scale - 1);
                clamped += std::fabs(x * scale) >= scale;
                auto got = static_cast<int64_t>(pooltest::Le(wave, 44 + (f * 2 + side) * width, c.bits / 8));
                // The bytes were read as unsigned. At 16 bits 65535 has its top bit set, so 65536
                // is taken off and -1 remains.
                got -= (got >> (c.bits - 1)) << c.bits; // sign
                // The count goes up on every mismatch, but only the first one stores its frame.
                if (static_cast<double>(got) != expected && wrong++ == 0)
                    first = f;
            }
        EXPECT_EQ(wrong, 0u) << "first at frame " << first;
        // Shows that the decoded sound did reach full scale; otherwise the clamping would have
        // gone unchecked.
        EXPECT_GT(clamped, 0u);
    }
}

} // namespace
