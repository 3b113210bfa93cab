// The device: start checks, notifications, keep-or-delete at the flush, progress, and
// the operations around them.
#include "devrix/tests/DevrixFixture.h"

#include "model/play/CBwPlayList.h"
#include "platform/sync/ManualClock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

using namespace mdtest;
namespace fs = std::filesystem;

namespace {

// Engine samples per second, a double because section bounds are fractional: 4.4 s is sample
// 194040.
constexpr double kSecond = 44100;

// Holds a device rig and the project it renders. Build sets the project and the folders; each test
// still has to choose target flags and, where it matters, the sound quality before it starts a
// run.
struct DeviceTest : ::testing::Test {
    // A 44.1 kHz 16-bit stereo project over one sox file, with the given tracks.
    void Build(const std::vector<TrackLayout>& tracks, double fileSeconds = 2)
    {
        SoxWave(rig.dir.File("a.wav"), 44100, 16, 2, fileSeconds);
        project = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {rig.dir.File("a.wav")}, tracks);
        ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
        ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
        ASSERT_EQ(rig.device->SetWorkFolder(rig.dir.File("work")), S_OK);
    }
    // Counts the records received with one notification code. Call it after waiting for the run's
    // last record, or the number may still grow.
    [[nodiscard]] int Codes(int32_t code) const
    {
        int n = 0;
        for (const CMdNotifyInfo& r : rig.sink.records)
            n += r.code == code ? 1 : 0;
        return n;
    }
    DeviceRig rig;
    std::unique_ptr<CLDProject> project;
};

// Takes each start check to both sides of its limit. The tracks reach to 9 s over a 2 s file,
// which is enough because a run that passes the checks is stopped at once.
TEST_F(DeviceTest, StartChecks)
{
    Build({{0, kSecond * 4.4, "A"}, {kSecond * 4.4, kSecond * 9.0, "B"}});
    CMdSongInfo& song = *rig.device->GetSongInfo();
    // Each row is kept clear of the other limits, so that only the named check can refuse the
    // start.
    const struct {
        const char* name;
        int32_t flags;
        double firstEnd;         // end of track 1 (seconds)
        int freeOffset;          // free bytes against the need (+: more)
        int64_t discMargin;      // medium capacity - 352800 against the bytes
        int32_t error;
    } cases[] = {
        {"4.4 s track on CD-R", MD_TARGET_CDR, 4.4, 1000, 1000, kMdErrShortTrack},
        {"4.5 s track on CD-R", MD_TARGET_CDR, 4.5, 1000, 1000, kMdErrNone},
        {"free equal to need", MD_TARGET_WAV, 4.5, 0, 1, kMdErrDiskSpace},
        {"free one byte more", MD_TARGET_WAV, 4.5, 1, 1, kMdErrNone},
        {"disc fills capacity", MD_TARGET_CDR, 4.5, 1000, 0, kMdErrNone},
        {"disc one byte over", MD_TARGET_CDR, 4.5, 1000, -1, kMdErrMediaSize},
        {"no output bit", MD_EFFECT_TQR, 4.5, 1000, 1000, kMdErrNothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The play list is rebuilt for each row, as the boundary between the tracks moves with
        // firstEnd; the disc is added again after the sections.
        CBwPlayList* list = project->GetPlayer();
        list->RemoveAllSections();
        list->ClearDiscs();
        ASSERT_EQ(list->AddSection(0, kSecond * c.firstEnd), S_OK);
        ASSERT_EQ(list->AddSection(kSecond * c.firstEnd, kSecond * 9.0), S_OK);
        ASSERT_GE(list->AddDisc(0, "Disc", "", "", 1), 0);
        ASSERT_EQ(rig.device->SetMasteringTarget(c.flags), S_OK);
        ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 16, 44100), S_OK);
        ASSERT_EQ(song.Setup(), S_OK);
        // Read after Setup, because the size follows from the sections, flags and quality just
        // set.
        const uint64_t bytes = song.GetTotalBytes();
        // The need is the audio plus 512 bytes. An offset of 0 is refused and 1 is accepted: free
        // space has to exceed the need, not just equal it.
        rig.freeBytes = bytes + 256 * 2 + static_cast<uint64_t>(std::max(c.freeOffset, 0));
        // One byte per sector makes the sector count the capacity.
        rig.writer->bytesPerSector = 1;
        // The disc needs 352800 bytes beyond the audio. A margin of 0 fills it exactly and passes;
        // -1 is one byte short and fails. The disc limit is inclusive, unlike the one for free
        // space.
        rig.writer->sectors = static_cast<int64_t>(bytes) + 352800 + c.discMargin;
        const HRESULT hr = rig.device->StartMastering();
        EXPECT_EQ(rig.device->GetLastErrorCode(), c.error);
        EXPECT_EQ(hr, c.error == kMdErrNone ? S_OK : E_FAIL);
        if (SUCCEEDED(hr)) {
            // A started run is stopped before the flush. The flush follows a refused start as
            // well, so the next row begins from the same state.
            EXPECT_EQ(rig.device->StopMastering(), S_OK);
        }
        EXPECT_EQ(rig.device->FlushMastering(), S_OK);
        rig.sink.records.clear();
    }
}

// Covers the refusals for file size, drive and empty album, then a second start while the first
// run is still busy.
TEST_F(DeviceTest, FileChecksAndABusyWorker)
{
    Build({{0, kSecond * 2, "A"}});
    ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 16, 44100), S_OK);
    // A 4 GiB track.
    project->GetPlayer()->RemoveAllSections();
    // Four bytes per 16-bit stereo sample: 1073741824 samples make exactly 4294967296 bytes,
    // already too large for a WAV file.
    ASSERT_EQ(project->GetPlayer()->AddSection(0, 4294967296.0 / 4), S_OK);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_WAV), S_OK);
    EXPECT_EQ(rig.device->StartMastering(), E_FAIL);
    EXPECT_EQ(rig.device->GetLastErrorCode(), kMdErrFileSize);
    // An output folder below a file is on no usable drive.
    project->GetPlayer()->RemoveAllSections();
    ASSERT_EQ(project->GetPlayer()->AddSection(0, kSecond * 2), S_OK);
    // A regular file where a folder is needed: nothing can be created below it.
    std::ofstream(rig.dir.File("plain")) << "x";
    ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("plain/out")), S_OK);
    EXPECT_EQ(rig.device->StartMastering(), E_FAIL);
    EXPECT_EQ(rig.device->GetLastErrorCode(), kMdErrDrive);
    // An empty album.
    ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
    project->GetPlayer()->RemoveAllSections();
    EXPECT_EQ(rig.device->StartMastering(), E_FAIL);
    EXPECT_EQ(rig.device->GetLastErrorCode(), kMdErrNothing);
    // A worker that still runs (held in registration): a second start starts nothing and
    // counts as done; the one run registers once and finishes once.
    ASSERT_EQ(project->GetPlayer()->AddSection(0, kSecond * 2), S_OK);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_WAV | MD_REGISTER_DB), S_OK);
    // Holds the worker inside the registrar, which gives a moment when the run is certain to be
    // active.
    rig.registrar->hold = true;
    rig.registrar->calls = 0;
    ASSERT_EQ(rig.device->StartMastering(), S_OK);
    // The time limit turns a worker that never arrives into a failure instead of a hang.
    ASSERT_TRUE(rig.registrar->entered.Wait(60000)) << "the worker never reached registration";
    EXPECT_EQ(rig.device->StartMastering(), S_OK);
    EXPECT_EQ(rig.device->GetLastErrorCode(), kMdErrNone);
    // The worker has to be let go before the wait below, or the finished record would never come.
    rig.registrar->release.Set();
    rig.sink.WaitFor({kMdCodeFinished});
    EXPECT_EQ(rig.device->FlushMastering(), S_OK);
    // One call in all: the second start queued no further run.
    EXPECT_EQ(rig.registrar->calls, 1);
}

// Runs to five different ends and checks the error code, the notifications and whether the flush
// leaves the files.
TEST_F(DeviceTest, FlushKeepsOrDeletesTheRunsFiles)
{
    Build({{0, kSecond, "One"}, {kSecond, kSecond * 3, "Two"}}, 3);
    // The error code alone does not decide: after a general registration failure the files stay,
    // but when the database refuses them they go. A stopped run has no error and still loses its
    // files.
    const struct {
        const char* name;
        HRESULT registrar;
        bool stop, fullDisk;
        int32_t error;
        bool kept;
    } cases[] = {
        {"success", S_OK, false, false, kMdErrNone, true},
        {"stopped", S_OK, true, false, kMdErrNone, false},
        {"registration failed", E_FAIL, false, false, kMdErrRegister, true},
        {"database refused", static_cast<HRESULT>(0x80042004u), false, false, kMdErrRegisterDatabase, false},
        {"full disk on track 2", S_OK, false, true, kMdErrWrite, false},
    };
    // A file outside the run's folders, which no flush may touch.
    std::ofstream(rig.dir.File("mine.txt")) << "x";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder per case, numbered by the row's index, so files kept by one case cannot pass
        // for those of the next.
        const std::string folder = rig.dir.File(std::string("out-") + std::to_string(&c - cases));
        ASSERT_EQ(rig.device->SetOutputFolder(folder), S_OK);
        ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_WAV | MD_REGISTER_DB), S_OK);
        ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 16, 44100), S_OK);
        rig.registrar->result = c.registrar;
        rig.registrar->calls = 0;
        rig.sink.records.clear();
        struct sigaction ignore {}, old {};
        rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        if (c.fullDisk) {
            // By default a write beyond the file size limit kills the process with SIGXFSZ. With
            // the signal ignored the write fails with an error, as it would on a full disk.
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGXFSZ, &ignore, &old);
            rlimit small = saved;
            // Only the soft limit is lowered, so it can be raised again afterwards. Track 2 needs
            // 2 x 176400 + 44 = 352844 bytes.
            small.rlim_cur = 300000; // track 1 (176444 bytes) fits, track 2 does not
            setrlimit(RLIMIT_FSIZE, &small);
        }
        // A stop arrives while the finished files are being registered.
        rig.registrar->hold = c.stop;
        // Both events may still be set from an earlier case; without the reset the wait would
        // return before this run reaches the registrar.
        rig.registrar->entered.Reset();
        rig.registrar->release.Reset();
        ASSERT_EQ(rig.device->StartMastering(), S_OK);
        if (c.stop) {
            ASSERT_TRUE(rig.registrar->entered.Wait(60000)) << "the worker never reached registration";
            // The stop is requested while the registrar is held, so it is already pending when
            // registration returns.
            ASSERT_EQ(rig.device->StopMastering(), S_OK);
            rig.registrar->release.Set();
        }
        // Any of the three endings ends the wait, so a run that ends the wrong way fails the
        // checks below instead of timing out.
        rig.sink.WaitFor({kMdCodeFinished, kMdCodeStopped, kMdCodeFailed});
        if (c.fullDisk) {
            // The limit covers the whole process, so it is lifted once the run has ended, before
            // anything else writes files.
            setrlimit(RLIMIT_FSIZE, &saved);
            sigaction(SIGXFSZ, &old, nullptr);
        }
        EXPECT_EQ(rig.device->GetLastErrorCode(), c.error);
        EXPECT_EQ(Codes(kMdCodeStarted), 1);
        // Exactly one closing record per run: failed, stopped or finished, never two of them.
        EXPECT_EQ(Codes(kMdCodeFailed), c.error == kMdErrNone ? 0 : 1);
        EXPECT_EQ(Codes(kMdCodeStopped), c.stop ? 1 : 0);
        EXPECT_EQ(Codes(kMdCodeFinished), c.error == kMdErrNone && !c.stop ? 1 : 0);
        // A write error ends the run before registration; the other cases reach the registrar
        // once.
        EXPECT_EQ(rig.registrar->calls, c.fullDisk ? 0 : 1);
        ASSERT_EQ(rig.device->FlushMastering(), S_OK);
        EXPECT_EQ(fs::exists(folder + "/01-One.wav"), c.kept);
        EXPECT_EQ(fs::exists(folder + "/02-Two.wav"), c.kept);
        // The folder the run created goes with its files.
        EXPECT_EQ(fs::exists(folder), c.kept);
    }
    EXPECT_TRUE(fs::exists(rig.dir.File("mine.txt")));
}

// Checks the order and content of a file run's records, then what happens when the receiving
// window no longer exists.
TEST_F(DeviceTest, NotificationsOfAFileRunAndAGoneWindow)
{
    Build({{0, kSecond * 2, "A"}});
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_WAV), S_OK);
    ASSERT_EQ(rig.device->SetOutputSoundQuality(2, 16, 44100), S_OK);
    ASSERT_EQ(rig.RunToEnd(), S_OK);
    // At least a start, one progress and a finish record.
    ASSERT_GE(rig.sink.records.size(), 3u);
    EXPECT_EQ(rig.sink.records.front().code, kMdCodeStarted);
    EXPECT_EQ(rig.sink.records.back().code, kMdCodeFinished);
    EXPECT_GE(Codes(kMdCodeProgress), 1);
    for (const CMdNotifyInfo& r : rig.sink.records) {
        EXPECT_EQ(r.kind, kMdNotifyFiles);
        EXPECT_EQ(r.flags, MD_TARGET_WAV);
    }
    // Only the call's success is checked here; exact figures are tested with a manual clock in the
    // last test.
    int32_t progress = 0, left = 0, all = 0, allLeft = 0;
    ASSERT_EQ(rig.device->GetProgress(&progress, &left, &all, &allLeft), S_OK);

    // A record for a window that is gone is freed by the sender (the sanitizer build
    // sees a leak otherwise).
    CMdNotifier notifier;
    {
        // The channel is set while the target lives. The target goes at the end of this block, so
        // the post below meets a handle that was valid once.
        platform::MessageTarget gone("Gone", [](platform::Message&) { return platform::LResult{0}; });
        ASSERT_TRUE(notifier.SetChannel(0, gone.Handle(), rig.sink.Message()));
    }
    EXPECT_FALSE(notifier.PostRecord({2, 5, 4}));
    // An empty handle is refused when the channel is set, and the device passes that refusal on as
    // E_FAIL.
    EXPECT_FALSE(notifier.SetChannel(0, platform::TargetHandle{}, 1));
    EXPECT_EQ(rig.device->SetNotifyWnd(platform::TargetHandle{}, 1), E_FAIL);
}

// Follows a CD-R run from the image in the work folder through the writer to the flush that
// removes it.
TEST_F(DeviceTest, CdrRunHandsTheImageToTheWriterAndReportsItsProgress)
{
    // Five seconds, because a track below 4.5 s is refused for this target.
    Build({{0, kSecond * 5, "A"}}, 5);
    ASSERT_GE(project->GetPlayer()->AddDisc(0, "Disc", "", "", 1), 0);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_CDR | MD_EFFECT_TQR), S_OK);
    ASSERT_EQ(rig.device->StartMastering(), S_OK);
    rig.sink.WaitFor({kMdCodeFinished, kMdCodeFailed});
    // The worker waits on the writer until the half flush.
    int32_t running = 0;
    // Despite the method's name the value is 1 while the thread still runs: the finished record
    // arrives before the thread ends.
    EXPECT_EQ(rig.device->IsMasteringThreadDone(&running), S_OK);
    EXPECT_EQ(running, 1);
    // Ends the worker's wait but keeps the image, which the checks below read.
    ASSERT_EQ(rig.device->HalfFlushMastering(), S_OK);
    EXPECT_EQ(rig.writerLog, (std::vector<std::string>{"write 1", "end"}));
    const std::string image = rig.dir.File("work/Album/Disc/01-A.wav");
    const auto b = ReadAll(image);
    // A 44-byte header and 5 s of 176400 bytes: 882044 bytes.
    ASSERT_EQ(b.size(), 44 + 5 * 44100 * 4u);
    // Bytes 24 to 27 of the WAV header hold the sample rate.
    EXPECT_EQ(Le(b, 24, 4), 44100u);
    // The image is ready: a second copy skips the checks and shows the writer's values.
    int32_t p = 0, t = 0, ap = 0, at = 0;
    ASSERT_EQ(rig.device->GetProgress(&p, &t, &ap, &at), S_OK);
    EXPECT_EQ(std::vector<int32_t>({p, t, ap, at}), std::vector<int32_t>({10, 20, 30, 40}));
    ASSERT_EQ(rig.device->FlushMastering(), S_OK);
    // The full flush removes the image and the album folder, but not the work folder itself.
    EXPECT_FALSE(fs::exists(image));
    EXPECT_FALSE(fs::exists(rig.dir.File("work/Album")));
    EXPECT_TRUE(fs::exists(rig.dir.File("work")));
}

// Small checks that need no run: names for flag bits, limits of arguments, values passed to and
// from the writer, and calls on a closed device.
TEST_F(DeviceTest, GuardsTargetNamesAndWriterForwarding)
{
    // Three bits set give three names, each followed by a space, the last one included.
    EXPECT_EQ(MdTargetNames(0x222), "MD_TARGET_CDR MD_EFFECT_TQR_DIRECT MD_REGISTER_DB ");
    EXPECT_EQ(rig.device->SetWriteMethod(3), E_FAIL);
    EXPECT_EQ(rig.device->SetWriteMethod(0), S_OK);
    // The device numbers write methods differently from the writer: 0 here arrives there as 1.
    EXPECT_EQ(rig.writerLog.back(), "method 1");
    std::string path;
    int32_t count = -1;
    EXPECT_EQ(rig.device->GetRegisteredFileCount(&count), S_OK);
    // The count used as an index is one past the last file, so it must be refused.
    EXPECT_EQ(rig.device->GetRegisteredFile(count, &path), E_FAIL);
    double cd = 0;
    EXPECT_EQ(rig.device->GetCdMediaCapacity(&cd), S_OK);
    // Sectors times bytes per sector, as reported by the test's writer.
    EXPECT_EQ(cd, 360000.0 * 2352);
    // Once the device is closed, both a writer query and a start have to fail.
    ASSERT_EQ(rig.device->CloseDevice(), S_OK);
    int32_t inserted = 0;
    EXPECT_EQ(rig.device->IsMediaInserted(&inserted), E_FAIL); // not opened
    EXPECT_EQ(rig.device->StartMastering(), E_FAIL);
}

// Drives the effect's progress arithmetic directly with a manual clock, so the expected seconds
// are exact.
TEST(DeviceProgress, APauseAddsNothingToTheTimeLeft)
{
    TempDir dir;
    // No source files are needed: progress is computed from the position passed in and the 10 s
    // track length.
    auto project = MakeProject(CLDProject::kModePcm, 2, 16, 44100, {}, {{0, kSecond * 10, "A"}});
    CMdSongInfo song;
    song.SetProject(project.get());
    song.SetFlags(MD_TARGET_WAV);
    ASSERT_EQ(song.SetupOutputAlbum(), S_OK);
    CMdNotifier notifier;
    CMdRenderContext context;
    platform::ManualClock clock{5000};
    CMdEffectPcm effect(song, notifier, context, clock);
    ASSERT_EQ(effect.InitObject(), S_OK);
    // Set to -1, so the zeros below prove that GetProgress writes all four values.
    int32_t p = -1, t = -1, ap = -1, at = -1;
    effect.UpdateProgress(0); // nothing done yet: no division
    effect.GetProgress(&p, &t, &ap, &at);
    EXPECT_EQ(std::vector<int32_t>({p, t, ap, at}), std::vector<int32_t>({0, 0, 0, 0}));
    // The run's clock starts at 0 (Reset); 7 s pass, 10 s of them paused after the second.
    effect.Reset();
    clock.Advance(2000);
    effect.Pause(true);
    clock.Advance(10000);
    effect.Pause(false);
    // 25 % done after 7 s of work: the pause is not counted.
    effect.UpdateProgress(kSecond * 2.5);
    // The clock stands at 17000 ms. Counted from 0 and less the 10000 ms pause, that is 7 s of
    // work. Had the pause been counted, the time left would be 3 x 17 = 51 s.
    effect.GetProgress(&p, &t, &ap, &at);
    EXPECT_EQ(p, 25);
    EXPECT_EQ(ap, 25);
    EXPECT_EQ(t, 21); // (100/25 - 1) x 7 s
    // With a single track the album's time left equals the track's.
    EXPECT_EQ(at, 21);
}

} // namespace
