// A real take: 30 s of a 24-bit stereo ramp through the recorder into the play list of
// a project, which writes the segment's WAVE file through the sound model.

#include "playrec/tests/RecorderRig.h"

#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Proves that no sample is lost, repeated, swapped or altered by more than one step between
// CaptureBlock and the file on disk. Code gives each sample a value derived from its frame and
// channel. A driver thread starts the take, feeds blocks of 480 frames and requests the stop,
// while the test thread joins it and waits for the stopped event before touching the file. The
// external program sox then reads the header and the samples, so the result does not rest on the
// project's own reader; without sox the test is skipped.
constexpr int kWaveRate = 48000;
constexpr int kSeconds = 30;

// Exact in 24 bits: frame and channel in the sample's integer value, four steps apart
// so that the writer's one-step dither cannot turn one into another.
int32_t Code(uint64_t frame, int channel)
{
    // Values run from -4194304 to 4194300, half of the 24-bit range, so nothing clips. Frame 1 of
    // channel 1 gives 8 + 4 - 4194304 = -4194292. The ramp wraps after 2^23 / 8 = 1048576 frames,
    // once within the 1440000 of the take.
    return static_cast<int32_t>((frame * 8 + static_cast<uint64_t>(channel) * 4) % (1u << 23)) - (1 << 22);
}

// Returns the command's standard output without trailing newlines and spaces, or an empty string
// if the pipe cannot be opened. The exit status is dropped, so a caller that needs it has to make
// the command print something on success.
std::string Shell(const std::string& command)
{
    std::array<char, 256> buffer{};
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        out += buffer.data();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

TEST(WaveTake, ThirtySecondsOf24BitStereoReadBackAsTheRamp)
{
    if (Shell("command -v sox").empty())
        GTEST_SKIP() << "sox is not installed";
    platform::testing::RegistrySandbox sandbox;
    ScopedTempFolder folder;
    CLDProject project;
    ASSERT_EQ(project.Create(2, 4, 4096), S_OK);
    project.SetFolder(folder.Path());
    project.SetAudioFormat(2, 24, kWaveRate);
    CBwPlayList* list = project.GetPlayer();
    ASSERT_NE(list, nullptr);
    std::string soundFolder;
    ASSERT_EQ(list->GetSoundFolder(soundFolder), S_OK);
    std::filesystem::create_directories(soundFolder);
    CMtSoundElement* take = nullptr;
    ASSERT_EQ(list->CreateSoundFileForTrack(&take, 2), S_OK);

    platform::CNoticeQueue notices{1u << 16};
    FakePlayRecordManager manager;
    CBWPcmRecorderHooks hooks;
    hooks.notices = &notices;
    hooks.makeKeepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
    CBWPcmRecorder recorder(&manager, hooks);
    ASSERT_EQ(recorder.Setup(&manager, 24, kWaveRate, 2, 480), S_OK);
    ASSERT_EQ(recorder.SetRecordProject(list), S_OK);

    std::vector<float> left(480), right(480);
    float* buffers[] = {left.data(), right.data()};
    platform::Thread driver = platform::StartThread([&] {
        EXPECT_EQ(recorder.StartRecord(), S_OK);
        // The bound is inclusive: after 3000 blocks one more pass requests the stop and still
        // feeds a block. The length checked with sox, exactly 1440000 frames, shows that this last
        // block stays out of the file.
        for (uint64_t f = 0; f <= kSeconds * kWaveRate; f += 480) {
            if (f == kSeconds * kWaveRate)
                (void)recorder.RequestStop(false);
            for (int k = 0; k < 480; ++k) {
                left[static_cast<std::size_t>(k)] = static_cast<float>(Code(f + k, 0)) / 8388608.0f;
                right[static_cast<std::size_t>(k)] = static_cast<float>(Code(f + k, 1)) / 8388608.0f;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // Stands in for the pace of a real device: the next block waits until the take's
            // threads have caught up, so a slow machine does not overrun them. Once recording has
            // ended there is nothing to wait for.
            while (recorder.IsRecording() && (recorder.PendingCaptureBuffers() > 4 || recorder.PendingTakeBlocks() >= 2)) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    ADD_FAILURE() << "the take's threads stopped draining at frame " << f;
                    return;
                }
                std::this_thread::yield();
            }
            recorder.CaptureBlock(2, 480, buffers, &recorder);
        }
    });
    driver.Join();
    platform::Event* stopped = nullptr;
    ASSERT_EQ(recorder.GetStoppedEvent(&stopped), S_OK);
    ASSERT_TRUE(stopped->Wait(60000)) << "the recorder never signalled its stop";
    ASSERT_EQ(recorder.StopRecord(), S_OK);

    std::string path;
    for (const auto& entry : std::filesystem::directory_iterator(soundFolder))
        if (entry.path().extension() == ".wav")
            path = entry.path().string();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(Shell("sox --i -s '" + path + "'"), std::to_string(kSeconds * kWaveRate));
    EXPECT_EQ(Shell("sox --i -c '" + path + "'"), "2");
    EXPECT_EQ(Shell("sox --i -b '" + path + "'"), "24");

    // The samples as sox reads them, as 32-bit integers.
    const std::string raw = (std::filesystem::path(folder.Path()) / "take.raw").string();
    ASSERT_EQ(Shell("sox '" + path + "' -t raw -e signed-integer -b 32 '" + raw + "' && echo ok"), "ok");
    std::ifstream in(raw, std::ios::binary);
    std::vector<int32_t> samples(static_cast<std::size_t>(kSeconds) * kWaveRate * 2);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(samples.size() * 4));
    // The sound file dithers its 24-bit writes by at most one step.
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_LE(std::abs(samples[i] / 256 - Code(i / 2, static_cast<int>(i % 2))), 1) << "sample " << i;
}

} // namespace
