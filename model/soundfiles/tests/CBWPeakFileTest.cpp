#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/soundfiles/CBWPeakFile.h"
#include "model/soundfiles/CBWPeakFileCallback.h"
#include "model/soundfiles/CBWSoundFile.h"
#include "model/soundfiles/PeakFileCache.h"
#include "model/soundfiles/tests/SoundFileBytes.h"
#include "platform/sync/Event.h"
#include "platform/sync/ManualClock.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// Records what a build reports; pauses and cancels on request.
class Recorder final : public CBWPeakFileCallback {
public:
    explicit Recorder(std::vector<std::string>* log = nullptr, std::mutex* logMutex = nullptr, const char* tag = "")
        : m_log(log), m_logMutex(logMutex), m_tag(tag)
    {
    }
    void Begin(double total) override
    {
        errno = 0;
        buildNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        begins++;
        totalFrames = total;
        Note("begin");
        begun.Set();
    }
    void Progress(double) override { progresses++; }
    void End(int c) override
    {
        cancelled = c;
        if (watched != nullptr)
            buildingAtEnd = watched->IsBuilding() ? 1 : 0;
        Note("end");
        ended.Set();
    }
    int IsPaused() override
    {
        pauseAsks++;
        if (pauseForever)
            return 1;
        return pausesLeft-- > 0 ? 1 : 0;
    }
    int IsCancelled() override { return cancelNow ? 1 : 0; }
    // Waits for End; a generous bound keeps a broken build from hanging the run.
    bool WaitEnd() { return ended.Wait(20000); }

    std::atomic<int> begins{0}, progresses{0}, pauseAsks{0}, pausesLeft{0};
    std::atomic<int> cancelled{-1};
    std::atomic<bool> cancelNow{false}, pauseForever{false};
    double totalFrames = 0;
    std::atomic<int> buildNice{0}; // nice value of the build thread
    const CBWPeakFile* watched = nullptr;
    std::atomic<int> buildingAtEnd{-1}; // what `watched` said of itself when the end came
    platform::Event ended{platform::EventReset::Manual};
    platform::Event begun{platform::EventReset::Manual};

private:
    void Note(const char* what)
    {
        if (m_log == nullptr)
            return;
        std::lock_guard lock(*m_logMutex);
        m_log->push_back(std::string(m_tag) + what);
    }
    std::vector<std::string>* m_log;
    std::mutex* m_logMutex;
    const char* m_tag;
};

class PeakFiles : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(dir / "project");
        SetPeakFileProjectFolder(dir / "project");
    }
    void TearDown() override
    {
        DeleteAllPeakFiles();
        SetPeakFileProjectFolder("");
    }
    // Stereo 16-bit: left = i - 500 (wrapping every 20000 frames), right = -left.
    std::string MakeSound(const std::string& name, int frames, uint16_t bits = 16)
    {
        std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
        Bytes data;
        for (int i = 0; i < frames; ++i) {
            const int left = Left(i);
            for (int v : {left, -left})
                data.Le(static_cast<uint32_t>(v) << (bits - 16), bits / 8);
        }
        WriteFile(dir / name, SimpleWave(WaveSpec{1, 2, 44100, bits}, data.Data()));
        return dir / name;
    }
    static int Left(int i) { return i % 20000 - 500; }

    ScopedTempFolder dir;
};

TEST_F(PeakFiles, BuildWritesOneMinimumAndMaximumFramePerHundredSixtyFrames)
{
    const std::string sound = MakeSound("a.wav", 1000);
    CBWPeakFile* peaks = GetPeakFileFor(sound);
    ASSERT_NE(peaks, nullptr);
    EXPECT_FALSE(peaks->IsBuilt());
    Recorder recorder;
    recorder.watched = peaks;
    ASSERT_TRUE(peaks->StartBuild(&recorder));
    ASSERT_TRUE(recorder.WaitEnd());
    // A view that redraws on the end notice must find the peaks ready.
    EXPECT_EQ(recorder.buildingAtEnd, 0);
    peaks->StopBuild(); // joins the finished worker
    EXPECT_EQ(recorder.cancelled, 0);
    EXPECT_EQ(recorder.begins, 1);
    EXPECT_EQ(recorder.totalFrames, 1000.0);
    // Built in the background: the worker runs at a lower priority than its starter.
    errno = 0;
    const int callerNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    EXPECT_EQ(recorder.buildNice, std::max(callerNice, 5));
    EXPECT_TRUE(peaks->IsBuilt());
    EXPECT_EQ(peaks->GetPath(), dir / "project/a.peak");

    Bytes expected; // six pairs; the last 40 frames have none
    for (int k = 0; k < 6; ++k) {
        const int lo = Left(160 * k), hi = Left(160 * k + 159);
        expected.Le(static_cast<uint16_t>(lo), 2).Le(static_cast<uint16_t>(-hi), 2);
        expected.Le(static_cast<uint16_t>(hi), 2).Le(static_cast<uint16_t>(-lo), 2);
    }
    EXPECT_EQ(ReadFile(dir / "project/a.peak"), expected.Data());

    // A peak file registered under its stored name that already holds data is not rebuilt.
    DeleteAllPeakFiles();
    RegisterPeakFile(sound, "a.peak");
    CBWPeakFile* again = FindPeakFile(sound);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->IsBuilt());
    Recorder second;
    ASSERT_TRUE(again->StartBuild(&second));
    ASSERT_TRUE(second.WaitEnd());
    EXPECT_EQ(second.begins, 0);
    EXPECT_EQ(second.cancelled, 0);
}

// A sound of many reads (the build reads 10240 frames at a time), 16 and 24 bits: every
// pair of every 160 frames, the sixteen bits the sound's samples begin with, and a
// progress after each 10240 frames.
TEST_F(PeakFiles, ALongSoundGivesEveryPairAndAProgressEvery10240Frames)
{
    constexpr int kFrames = 5 * 10240 + 777;
    for (const uint16_t bits : {uint16_t{16}, uint16_t{24}}) {
        SCOPED_TRACE(bits);
        DeleteAllPeakFiles();
        const std::string sound = MakeSound("long" + std::to_string(bits) + ".wav", kFrames, bits);
        CBWPeakFile* peaks = GetPeakFileFor(sound);
        ASSERT_NE(peaks, nullptr);
        Recorder recorder;
        ASSERT_TRUE(peaks->StartBuild(&recorder));
        ASSERT_TRUE(recorder.WaitEnd());
        peaks->StopBuild();
        EXPECT_EQ(recorder.cancelled, 0);
        EXPECT_EQ(recorder.progresses, 5);
        Bytes expected; // the last 777 % 160 frames have none
        for (int k = 0; k < kFrames / 160; ++k) {
            const int lo = Left(160 * k), hi = Left(160 * k + 159);
            expected.Le(static_cast<uint16_t>(lo), 2).Le(static_cast<uint16_t>(-hi), 2);
            expected.Le(static_cast<uint16_t>(hi), 2).Le(static_cast<uint16_t>(-lo), 2);
        }
        EXPECT_EQ(ReadFile(peaks->GetPath()), expected.Data());
    }
}

// Three channels of 24-bit noise with the values where narrowing to 16 bits is easiest to
// get wrong (full scale, -1, the edges of a 16-bit step) anywhere in a run: each pair holds
// every channel's lowest and then every channel's highest sample of its 160 frames, the
// sample's top sixteen bits (a 24-bit value floor-divided by 256).
TEST_F(PeakFiles, EachPairHoldsTheExtremesOfItsRunOnEveryChannel)
{
    constexpr int kChannels = 3;
    constexpr int kFrames = 3 * 10240 + 333;
    constexpr int32_t kEdges[] = {-8388608, 8388607, -1, 0, 255, 256, -255, -256, -257, 8388352, -8388353};
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    std::vector<int32_t> samples(static_cast<size_t>(kFrames) * kChannels);
    for (auto& v : samples) {
        const uint32_t r = next();
        // Mostly quiet noise, so that an edge value is a run's extreme when it comes.
        v = r % 16 == 0 ? kEdges[(r >> 8) % std::size(kEdges)] : static_cast<int32_t>(r >> 8) % 40000 - 20000;
    }
    Bytes data;
    for (const int32_t v : samples)
        data.Le(static_cast<uint32_t>(v), 3);
    WriteFile(dir / "edges.wav", SimpleWave(WaveSpec{1, kChannels, 48000, 24}, data.Data()));
    CBWPeakFile* peaks = GetPeakFileFor(dir / "edges.wav");
    ASSERT_NE(peaks, nullptr);
    Recorder recorder;
    ASSERT_TRUE(peaks->StartBuild(&recorder));
    ASSERT_TRUE(recorder.WaitEnd());
    peaks->StopBuild();
    ASSERT_EQ(recorder.cancelled, 0);

    Bytes expected;
    for (int k = 0; k < kFrames / 160; ++k) {
        int32_t lo[kChannels], hi[kChannels];
        for (int c = 0; c < kChannels; ++c) {
            lo[c] = 32767;
            hi[c] = -32768;
            for (int f = 160 * k; f < 160 * (k + 1); ++f) {
                const int32_t top = samples[static_cast<size_t>(f) * kChannels + c] >> 8;
                lo[c] = std::min(lo[c], top);
                hi[c] = std::max(hi[c], top);
            }
        }
        for (const int32_t v : lo)
            expected.Le(static_cast<uint16_t>(v), 2);
        for (const int32_t v : hi)
            expected.Le(static_cast<uint16_t>(v), 2);
    }
    EXPECT_EQ(ReadFile(peaks->GetPath()), expected.Data());
}

TEST_F(PeakFiles, NamesAreFreeBareNamesInTheProjectFolderAndLookupsIgnoreCase)
{
    const std::string first = MakeSound("one/a.wav", 400);
    const std::string second = MakeSound("two/a.wav", 400);
    CBWPeakFile* peaks = GetPeakFileFor(first);
    Recorder recorder;
    ASSERT_TRUE(peaks->StartBuild(&recorder));
    ASSERT_TRUE(recorder.WaitEnd());
    EXPECT_EQ(GetPeakFileFor(second)->GetName(), "a(1).peak");
    EXPECT_EQ(peaks->GetName(), "a.peak");

    std::string upper = first;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(FindPeakFile(upper), peaks);
    EXPECT_EQ(GetPeakFileFor(upper), peaks);

    // A stored name from a project file must stay inside the project folder.
    CBWPeakFile* third = GetPeakFileFor(MakeSound("three/b.wav", 10));
    for (const char* bad : {"../b.peak", "/etc/passwd", "sub/b.peak", "..", ""})
        EXPECT_FALSE(third->SetName(bad)) << bad;
    EXPECT_TRUE(third->SetName("b.peak"));
    EXPECT_EQ(third->GetPath(), dir / "project/b.peak");

    DeletePeakFileFor(upper);
    EXPECT_EQ(FindPeakFile(first), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "project/a.peak"));
}

TEST_F(PeakFiles, CancelRemovesThePartialFileAndPauseWaitsOnTheClock)
{
    const std::string sound = MakeSound("a.wav", 20000);
    {
        CBWPeakFile* peaks = GetPeakFileFor(sound);
        Recorder recorder;
        recorder.cancelNow = true;
        ASSERT_TRUE(peaks->StartBuild(&recorder));
        ASSERT_TRUE(recorder.WaitEnd());
        peaks->StopBuild();
        EXPECT_EQ(recorder.cancelled, 1);
        EXPECT_FALSE(peaks->IsBuilt());
        EXPECT_FALSE(std::filesystem::exists(peaks->GetPath()));
    }
    platform::ManualClock clock;
    CBWPeakFile peaks(clock);
    peaks.SetSource(sound);
    Recorder recorder;
    recorder.pausesLeft = 3;
    ASSERT_TRUE(peaks.StartBuild(&recorder));
    ASSERT_TRUE(recorder.WaitEnd());
    peaks.StopBuild();
    EXPECT_EQ(recorder.cancelled, 0);
    EXPECT_EQ(clock.NowMs(), 1500u); // three pauses of 500 ms
    EXPECT_EQ(recorder.progresses, 2); // after blocks 20 and 40 of 512 frames
    EXPECT_TRUE(peaks.IsBuilt());
}

TEST_F(PeakFiles, DeletingAnEntryStopsItsRunningBuild)
{
    const std::string sound = MakeSound("a.wav", 2000);
    CBWPeakFile* peaks = GetPeakFileFor(sound);
    Recorder recorder;
    recorder.pauseForever = true;
    ASSERT_TRUE(peaks->StartBuild(&recorder));
    ASSERT_TRUE(recorder.begun.Wait(20000));
    EXPECT_TRUE(peaks->IsBuilding());
    EXPECT_TRUE(peaks->StartBuild(&recorder)); // already running: nothing new
    const std::string path = peaks->GetPath();
    DeletePeakFileFor(sound);
    EXPECT_EQ(recorder.cancelled, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PeakFiles, BuildsRunOneAtATime)
{
    std::vector<std::string> log;
    std::mutex logMutex;
    Recorder a(&log, &logMutex, "a"), b(&log, &logMutex, "b");
    CBWPeakFile* pa = GetPeakFileFor(MakeSound("x/a.wav", 30000));
    CBWPeakFile* pb = GetPeakFileFor(MakeSound("y/b.wav", 30000));
    ASSERT_TRUE(pa->StartBuild(&a));
    ASSERT_TRUE(pb->StartBuild(&b));
    ASSERT_TRUE(a.WaitEnd());
    ASSERT_TRUE(b.WaitEnd());
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].substr(1), "begin");
    EXPECT_EQ(log[1], log[0].substr(0, 1) + "end");
    EXPECT_EQ(log[3], log[2].substr(0, 1) + "end");
}

TEST_F(PeakFiles, PeaksComeFromSamplesTheSoundFileOrThePeakFileByZoom)
{
    const std::string sound = MakeSound("a.wav", 32000);
    CBWPeakFile* peaks = GetPeakFileFor(sound);
    std::vector<float> out(1000, 7.0f);
    EXPECT_EQ(peaks->GetPeaks(0, 100, 200, out.data()), 0); // not built yet
    Recorder recorder;
    ASSERT_TRUE(peaks->StartBuild(&recorder));
    ASSERT_TRUE(recorder.WaitEnd());
    peaks->StopBuild();

    // Fewer frames than points: the raw samples, interleaved.
    ASSERT_EQ(peaks->GetPeaks(300, 400, 200, out.data()), 200);
    EXPECT_EQ(out[0], Left(300) / 32768.0f);
    EXPECT_EQ(out[199], -Left(399) / 32768.0f);

    // 40 frames per point: pairs over 80 frames from the sound file.
    ASSERT_EQ(peaks->GetPeaks(1000, 5000, 100, out.data()), 200);
    EXPECT_EQ(out[0], Left(1000) / 32768.0f);  // left minimum
    EXPECT_EQ(out[1], -Left(1079) / 32768.0f); // right minimum
    EXPECT_EQ(out[2], Left(1079) / 32768.0f);  // left maximum
    EXPECT_EQ(out[4], Left(1080) / 32768.0f);  // next pair

    // 160 frames per point: 200 peak frames, ratio 0.5, 50 pairs from the peak file.
    ASSERT_EQ(peaks->GetPeaks(0, 16000, 100, out.data()), 200);
    EXPECT_EQ(out[0], Left(0) / 32768.0f);
    EXPECT_EQ(out[2], Left(319) / 32768.0f);
    EXPECT_EQ(out[4], Left(320) / 32768.0f);
    EXPECT_EQ(out[200], 7.0f); // nothing beyond points x channels
    EXPECT_EQ(peaks->GetPeaks(500, 100, 10, out.data()), 0);

    // Close views need 16-bit sources.
    const std::string wide = MakeSound("b.wav", 1000, 24);
    CBWPeakFile* widePeaks = GetPeakFileFor(wide);
    Recorder wideRecorder;
    ASSERT_TRUE(widePeaks->StartBuild(&wideRecorder));
    ASSERT_TRUE(wideRecorder.WaitEnd());
    widePeaks->StopBuild();
    EXPECT_EQ(widePeaks->GetPeaks(0, 100, 200, out.data()), 0);
    EXPECT_EQ(widePeaks->GetPeaks(0, 960, 2, out.data()), 4);
}

TEST_F(PeakFiles, ADsdFileWithoutReferenceGetsAnEmptyFinishedPeakFile)
{
    Bytes b;
    b.Id("DSD ").Le(28, 8).Le(0, 8).Le(0, 8);
    b.Id("fmt ").Le(52, 8).Le(1, 4).Le(0, 4).Le(2, 4).Le(2, 4).Le(2822400, 4).Le(1, 4).Le(64, 8);
    b.Le(4096, 4).Le(0, 4).Id("data").Le(12 + 16, 8).Fill(16);
    WriteFile(dir / "a.dsf", b.Data());
    CBWSoundFile file(nullptr);
    ASSERT_EQ(file.SetFileName(dir / "a.dsf"), S_OK);
    Recorder recorder;
    ASSERT_EQ(file.RequestPeaks(&recorder), S_OK);
    ASSERT_TRUE(recorder.WaitEnd());
    CBWPeakFile* peaks = file.GetPeakFile();
    ASSERT_NE(peaks, nullptr);
    peaks->StopBuild();
    EXPECT_EQ(recorder.cancelled, 0);
    EXPECT_TRUE(peaks->IsBuilt());
    EXPECT_EQ(std::filesystem::file_size(peaks->GetPath()), 0u);
}

// A build whose asker went (ForgetPeakFileCallback, as a closed dialog does) while it
// waited for its turn goes on for the next asker, which hears of its end; an asker of
// a build that was never forgotten changes nothing.
TEST_F(PeakFiles, ABuildForgottenWhileWaitingForItsTurnTellsTheNextAsker)
{
    CBWPeakFile* held = GetPeakFileFor(MakeSound("held.wav", 4000));
    CBWPeakFile* song = GetPeakFileFor(MakeSound("song.wav", 20000));
    Recorder holder;
    holder.pauseForever = true;
    ASSERT_TRUE(held->StartBuild(&holder));
    ASSERT_TRUE(holder.begun.Wait(20000)) << "the holding build began within 20 s";

    Recorder gone, next, bystander;
    ASSERT_TRUE(song->StartBuild(&gone));
    ForgetPeakFileCallback(&gone);
    ASSERT_TRUE(song->IsBuilding()) << "still waiting for its turn";
    EXPECT_TRUE(song->StartBuild(&next));
    EXPECT_TRUE(song->StartBuild(&bystander)) << "a build under way is not started twice";

    holder.pauseForever = false;
    ASSERT_TRUE(holder.WaitEnd());
    ASSERT_TRUE(next.WaitEnd()) << "the next asker was told of the build's end";
    song->StopBuild();
    held->StopBuild();
    EXPECT_EQ(next.cancelled, 0);
    EXPECT_TRUE(song->IsBuilt());
    EXPECT_EQ(gone.begins, 0);
    EXPECT_EQ(gone.cancelled, -1) << "the forgotten asker hears nothing";
    EXPECT_EQ(bystander.cancelled, -1);
}

} // namespace

TEST_F(PeakFiles, ABuildOfAnUnreadableFileEndsAtOnceWithAFailure)
{
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"empty.wav", Bytes()},
        {"noise.wav", Bytes().Id("RIFF").Le(4, 4).Id("JUNK")},
        {"nofmt.dsf", Bytes().Id("DSD ").Le(28, 8).Le(0, 8).Le(0, 8).Id("data")},
    };
    for (const auto& [name, bytes] : files) {
        WriteFile(dir / name, bytes.Data());
        CBWSoundFile file(nullptr);
        ASSERT_EQ(file.SetFileName(dir / name), S_OK);
        Recorder recorder;
        ASSERT_EQ(file.RequestPeaks(&recorder), S_OK);
        ASSERT_TRUE(recorder.WaitEnd()) << name;
        CBWPeakFile* peaks = file.GetPeakFile();
        ASSERT_NE(peaks, nullptr);
        peaks->StopBuild();
        EXPECT_EQ(recorder.cancelled, 1) << name;
        EXPECT_EQ(recorder.begins, 1) << name;
        EXPECT_FALSE(peaks->IsBuilt()) << name;
        EXPECT_FALSE(std::filesystem::exists(peaks->GetPath())) << name;
    }
}

// A failed build is remembered for its file: asking again starts nothing and reports
// nothing, until the file has changed; a cancelled build is not a failure.
TEST_F(PeakFiles, AFailedBuildIsNotAskedAgainUntilTheFileChanges)
{
    WriteFile(dir / "later.wav", Bytes().Id("RIFF").Le(4, 4).Id("JUNK").Data());
    CBWSoundFile file(nullptr);
    ASSERT_EQ(file.SetFileName(dir / "later.wav"), S_OK);
    Recorder first;
    ASSERT_EQ(file.RequestPeaks(&first), S_OK);
    ASSERT_TRUE(first.WaitEnd());
    CBWPeakFile* peaks = file.GetPeakFile();
    ASSERT_NE(peaks, nullptr);
    peaks->StopBuild();
    ASSERT_EQ(first.cancelled, 1);
    EXPECT_TRUE(peaks->HasFailed());

    for (int paint = 0; paint < 3; ++paint) {
        Recorder again;
        EXPECT_FALSE(peaks->StartBuild(&again)) << "paint " << paint;
        EXPECT_FALSE(peaks->IsBuilding()) << "paint " << paint;
        peaks->StopBuild();
        EXPECT_EQ(again.begins, 0) << "paint " << paint;
        EXPECT_EQ(again.cancelled, -1) << "paint " << paint << ": no end is told";
    }

    // The file is written again, readable now: the next request builds its peaks.
    MakeSound("later.wav", 3000);
    EXPECT_FALSE(peaks->HasFailed());
    Recorder changed;
    ASSERT_EQ(file.RequestPeaks(&changed), S_OK);
    ASSERT_TRUE(changed.WaitEnd());
    peaks->StopBuild();
    EXPECT_EQ(changed.cancelled, 0);
    EXPECT_TRUE(peaks->IsBuilt());
    EXPECT_FALSE(peaks->HasFailed());

    // Cancelled builds are asked again at once.
    CBWPeakFile* other = GetPeakFileFor(MakeSound("cancelled.wav", 20000));
    Recorder cancelling;
    cancelling.cancelNow = true;
    ASSERT_TRUE(other->StartBuild(&cancelling));
    ASSERT_TRUE(cancelling.WaitEnd());
    other->StopBuild();
    ASSERT_EQ(cancelling.cancelled, 1);
    EXPECT_FALSE(other->HasFailed());
    Recorder next;
    ASSERT_TRUE(other->StartBuild(&next));
    ASSERT_TRUE(next.WaitEnd());
    other->StopBuild();
    EXPECT_EQ(next.cancelled, 0);
    EXPECT_TRUE(other->IsBuilt());
}
