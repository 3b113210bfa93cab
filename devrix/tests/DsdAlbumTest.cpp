// A DSD album with fades and a song gain rendered into DSF files: the tracks go side by
// side, and each file holds, byte for byte, what the converter's route gives for that
// track alone, from a fresh engine: no track's sound depends on the tracks before it.
#include "devrix/tests/DevrixFixture.h"

#include "devrix/CMdEffect.h"
#include "model/nodes/CMtManager.h"
#include "model/nodes/CMtSoundElement.h"
#include "platform/messages/Messages.h"
#include "platform/sync/Event.h"
#include "platform/sync/Thread.h"
#include "soundpool/converter/CDsdAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

using namespace mdtest;
namespace fs = std::filesystem;

namespace {

// The album: one file per track, each a segment of its own with fades of its own.
struct AlbumTrack {
    int64_t samples; // engine samples
    int fadeInCurve, fadeIn, fadeOutCurve, fadeOut;
    const char* title;
};
constexpr AlbumTrack kAlbum[] = {
    {30000, 0, 4410, 0, 8820, "One"},
    {17000, 1, 2205, 2, 4410, "Two"},
    {26000, 2, 8820, 1, 3000, "Three"},
    {21000, 0, 0, 0, 6000, "Four"},
};
constexpr float kSongGain = 0.7f;

// Noise-like DSD bytes that differ from file to file and channel to channel.
uint8_t NoiseByte(int file, int channel, int64_t sample)
{
    uint32_t x = static_cast<uint32_t>(sample) * 2654435761u ^ static_cast<uint32_t>(file * 97 + channel * 13 + 1);
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<uint8_t>(x);
}

struct DsdAlbum : ::testing::Test {
    void SetUp() override
    {
        std::vector<std::string> files;
        std::vector<TrackLayout> layout;
        double at = 0;
        for (int i = 0; i < static_cast<int>(std::size(kAlbum)); ++i) {
            files.push_back(rig.dir.File("take" + std::to_string(i) + ".dsf"));
            pooltest::WriteDsf(files.back(), kAlbum[i].samples,
                               [i](int c, int64_t n) { return NoiseByte(i, c, n); });
            layout.push_back({at, at + static_cast<double>(kAlbum[i].samples), kAlbum[i].title});
            at += static_cast<double>(kAlbum[i].samples);
        }
        project = MakeProject(CLDProject::kModeDsd, 2, 64, 44100, files, layout);
        for (int i = 0; i < static_cast<int>(std::size(kAlbum)); ++i) {
            CMtSoundElement* segment = project->GetManager()->GetElement(i, 0);
            ASSERT_NE(segment, nullptr);
            ASSERT_EQ(segment->SetFadeIn(kAlbum[i].fadeIn), S_OK);
            ASSERT_EQ(segment->SetFadeOut(kAlbum[i].fadeOut), S_OK);
            ASSERT_EQ(segment->SetFadeInCurve(kAlbum[i].fadeInCurve), S_OK);
            ASSERT_EQ(segment->SetFadeOutCurve(kAlbum[i].fadeOutCurve), S_OK);
        }
        ASSERT_EQ(project->GetManager()->SetSongOutputGain(kSongGain), S_OK);
        ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
        ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
        ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_DSD), S_OK);
    }

    // The files of the tracks as the route gives them one after another, each track on a
    // converter and engine of its own, started from rest.
    void RenderOneAfterAnother(const std::string& folder)
    {
        fs::create_directories(folder);
        platform::Event done(platform::EventReset::Manual);
        double at = 0;
        for (const AlbumTrack& t : kAlbum) {
            CDsdAudioConverter converter;
            ASSERT_EQ(converter.Initialize(true), S_OK);
            converter.SetEvent(&done);
            TDsdConvDsdt2Dsdf r;
            ASSERT_EQ(CMdEffectDsd::GetDsfParams(*project, at, at + static_cast<double>(t.samples), &r), S_OK);
            at += static_cast<double>(t.samples);
            // The route's own fades and gain, as the album sets them.
            EXPECT_EQ(r.engine, nullptr);
            EXPECT_EQ(r.fadeInCurve, t.fadeInCurve);
            EXPECT_EQ(r.fadeInLength, t.fadeIn);
            EXPECT_EQ(r.fadeOutCurve, t.fadeOutCurve);
            EXPECT_EQ(r.fadeOutLength, t.fadeOut);
            EXPECT_EQ(r.duration, t.samples);
            EXPECT_FLOAT_EQ(r.masterGain, kSongGain);
            r.outputPath = folder + "/" + t.title + ".dsf";
            r.title = t.title;
            r.artist = "Artist"; // every section's, as the album fixture sets it
            done.Reset();
            ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdt2Dsdf, r), S_OK);
            ASSERT_TRUE(done.Wait(60000)) << "the route of " << t.title << " never reached its end";
            ASSERT_EQ(converter.Stop(0), S_OK);
        }
    }

    DeviceRig rig;
    std::unique_ptr<CLDProject> project;
};

TEST_F(DsdAlbum, TracksSideBySideHoldTheBytesOfEachTrackRenderedAlone)
{
    if (platform::UsableProcessors() < 2)
        GTEST_SKIP() << "the tracks need two processors to go side by side";
    RenderOneAfterAnother(rig.dir.File("serial"));
    // One bar over the whole run that only moves on, read as the progress dialog reads it
    // while the run's records come in.
    ASSERT_EQ(rig.device->StartMastering(), S_OK);
    std::vector<int32_t> bar;
    const auto ended = [&] {
        for (const CMdNotifyInfo& r : rig.sink.records)
            if (r.code == kMdCodeFinished || r.code == kMdCodeFailed || r.code == kMdCodeStopped)
                return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
        platform::Message m;
        while (platform::PeekMessage(m))
            (void)platform::DispatchMessage(m);
        int32_t progress = 0, left = 0, all = 0, allLeft = 0;
        ASSERT_EQ(rig.device->GetProgress(&progress, &left, &all, &allLeft), S_OK);
        if (bar.empty() || bar.back() != progress)
            bar.push_back(progress);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rig.sink.WaitFor({kMdCodeFinished, kMdCodeFailed, kMdCodeStopped});
    ASSERT_EQ(rig.device->GetLastErrorCode(), 0);
    ASSERT_FALSE(bar.empty());
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << "the bar went back";
    int32_t progress = 0, left = 0, all = 0, allLeft = 0;
    ASSERT_EQ(rig.device->GetProgress(&progress, &left, &all, &allLeft), S_OK);
    EXPECT_EQ(progress, 100);
    for (int i = 0; i < static_cast<int>(std::size(kAlbum)); ++i) {
        SCOPED_TRACE(kAlbum[i].title);
        const std::string name = "0" + std::to_string(i + 1) + "-" + kAlbum[i].title + ".dsf";
        const auto ours = ReadAll(rig.dir.File("out/" + name));
        const auto serial = ReadAll(rig.dir.File("serial/" + std::string(kAlbum[i].title) + ".dsf"));
        ASSERT_GT(serial.size(), static_cast<size_t>(kAlbum[i].samples) * 16);
        EXPECT_EQ(ours.size(), serial.size());
        EXPECT_TRUE(ours == serial) << name << " differs from the route's file";
    }
    // Only the finished files, under their tracks' names.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(rig.dir.File("out")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"01-One.dsf", "02-Two.dsf", "03-Three.dsf", "04-Four.dsf"}));
    ASSERT_EQ(rig.device->FlushMastering(), S_OK);
}

} // namespace

namespace {

// A stop while the tracks render side by side ends the run as stopped (the wait for its
// record is bounded) and leaves no file under a track's name but finished ones.
TEST(DsdAlbumStop, AStopEndsEveryTrackAndLeavesNoCutFile)
{
    DeviceRig rig;
    std::vector<std::string> files;
    std::vector<TrackLayout> layout;
    constexpr int kTracks = 6;
    constexpr int64_t kSamples = 44100 * 20; // long enough that the stop comes mid-track
    for (int i = 0; i < kTracks; ++i) {
        files.push_back(rig.dir.File("take" + std::to_string(i) + ".dsf"));
        pooltest::WriteDsf(files.back(), kSamples, [i](int c, int64_t n) { return NoiseByte(i, c, n); });
        layout.push_back({static_cast<double>(i * kSamples), static_cast<double>((i + 1) * kSamples),
                          "T" + std::to_string(i)});
    }
    auto project = MakeProject(CLDProject::kModeDsd, 2, 64, 44100, files, layout);
    for (int i = 0; i < kTracks; ++i)
        ASSERT_EQ(project->GetManager()->GetElement(i, 0)->SetFadeIn(44100), S_OK);
    ASSERT_EQ(rig.device->SetProject(project.get()), S_OK);
    ASSERT_EQ(rig.device->SetOutputFolder(rig.dir.File("out")), S_OK);
    ASSERT_EQ(rig.device->SetMasteringTarget(MD_TARGET_DSD), S_OK);
    ASSERT_EQ(rig.device->StartMastering(), S_OK);
    rig.sink.WaitFor({kMdCodeProgress});
    ASSERT_EQ(rig.device->StopMastering(), S_OK);
    rig.sink.WaitFor({kMdCodeStopped, kMdCodeFinished, kMdCodeFailed});
    int stopped = 0;
    for (const CMdNotifyInfo& r : rig.sink.records)
        stopped += r.code == kMdCodeStopped ? 1 : 0;
    EXPECT_EQ(stopped, 1);
    // What is left is whole files under the tracks' names: no temporary, no cut file.
    if (fs::exists(rig.dir.File("out")))
        for (const auto& e : fs::directory_iterator(rig.dir.File("out"))) {
            const std::string name = e.path().filename().string();
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
            int32_t ch = 0, bits = 0, rate = 0, samples = 0;
            ASSERT_EQ(CDsdAudioConverter::GetProperty(e.path().string(), &ch, &bits, &rate, &samples), S_OK) << name;
            EXPECT_EQ(samples, kSamples) << name;
        }
    EXPECT_EQ(rig.device->FlushMastering(), S_OK);
}

} // namespace

namespace {

// Something thrown at one track's worker while the tracks render side by side fails the
// run, in the track's order, with the file it was writing named in the log: the process
// lives on, the tracks before it are whole files, and nothing of it or of the tracks
// after it is left in the folder (no part file, open or locked).
TEST(DsdAlbumThrown, AWorkersExceptionFailsTheRunAtItsTrackAndLeavesNoPartFile)
{
    TempDir dir;
    constexpr int kTracks = 4;
    constexpr int64_t kSamples = 44100;
    std::vector<std::string> files;
    std::vector<TrackLayout> layout;
    for (int i = 0; i < kTracks; ++i) {
        files.push_back(dir.File("take" + std::to_string(i) + ".dsf"));
        pooltest::WriteDsf(files.back(), kSamples, [i](int c, int64_t n) { return NoiseByte(i, c, n); });
        layout.push_back({static_cast<double>(i * kSamples), static_cast<double>((i + 1) * kSamples),
                          "T" + std::to_string(i)});
    }
    auto project = MakeProject(CLDProject::kModeDsd, 2, 64, 44100, files, layout);
    const struct {
        const char* name;
        size_t thrownAt;
        std::vector<std::string> left; // the files the run leaves
    } cases[] = {
        {"the first track", 0, {}},
        {"a middle track", 2, {"01-T0.dsf", "02-T1.dsf"}},
        {"the last track", kTracks - 1, {"01-T0.dsf", "02-T1.dsf", "03-T2.dsf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.File(std::string("out-") + std::to_string(c.thrownAt));
        CMdSongInfo song;
        song.SetProject(project.get());
        song.SetFlags(MD_TARGET_DSD);
        ASSERT_EQ(song.SetOutputFolder(out), S_OK);
        ASSERT_EQ(song.SetupOutputAlbum(), S_OK);
        CMdNotifier notifier;
        CMdRenderContext context;
        context.dsfTrackTaken = [&](size_t track) {
            if (track == c.thrownAt)
                throw std::runtime_error("the track's worker gave up");
        };
        CMdEffectDsd effect(song, notifier, context, platform::SystemClock());
        ASSERT_EQ(effect.InitObject(), S_OK);
        EXPECT_TRUE(FAILED(effect.Play()));
        EXPECT_EQ(notifier.GetLastError(), kMdErrWrite);
        std::vector<std::string> names;
        if (fs::exists(out))
            for (const auto& e : fs::directory_iterator(out))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.left);
        for (const std::string& name : c.left) {
            int32_t ch = 0, bits = 0, rate = 0, samples = 0;
            ASSERT_EQ(CDsdAudioConverter::GetProperty(out + "/" + name, &ch, &bits, &rate, &samples), S_OK) << name;
            EXPECT_EQ(samples, kSamples) << name;
        }
    }
}

} // namespace
