// A take whose program is killed outright (SIGKILL: no destructor, no last header) is read
// by other programs all but its last second: a 24-bit stereo take of 3.5 s recorded through
// the recorder into a project's play list, in a process of its own that kills itself once
// the take's writer has put down what it will; then sox and ffprobe read the file.

#include "playrec/tests/RecorderRig.h"

#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kKilledRate = 48000;
constexpr uint64_t kKilledFrames = 168000; // 3.5 s
constexpr uint64_t kKilledBlock = 480;
constexpr const char* kKilledFolderVariable = "QVLD_KILLED_TAKE_FOLDER";

// Exact in 24 bits: frame and channel in the sample's integer value, four steps apart
// so that the writer's one-step dither cannot turn one into another.
int32_t KilledTakeCode(uint64_t frame, int channel)
{
    return static_cast<int32_t>((frame * 8 + static_cast<uint64_t>(channel) * 4) % (1u << 23)) - (1 << 22);
}

std::string KilledTakeShell(const std::string& command)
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

std::string WaveIn(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".wav")
            return it->path().string();
    return {};
}

// The offset and stated size of the file's data chunk, walking the chunks after "WAVE".
bool DataChunk(const std::string& path, uint64_t& offset, uint32_t& stated)
{
    std::ifstream in(path, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return false;
    uint64_t at = 12;
    for (int chunk = 0; chunk < 64; ++chunk) {
        unsigned char head[8];
        if (!in.read(reinterpret_cast<char*>(head), 8))
            return false;
        const uint32_t size = head[4] | (head[5] << 8) | (head[6] << 16) | (static_cast<uint32_t>(head[7]) << 24);
        if (std::memcmp(head, "data", 4) == 0) {
            offset = at + 8;
            stated = size;
            return true;
        }
        at += 8 + size + (size & 1);
        in.seekg(static_cast<std::streamoff>(at));
    }
    return false;
}

// Run only by the test below, in a process of its own: records the take into the folder
// named by QVLD_KILLED_TAKE_FOLDER and, once every frame is on disk, kills itself.
TEST(KilledWaveTake, DISABLED_RecordsThenIsKilled)
{
    const char* folderName = std::getenv(kKilledFolderVariable);
    if (folderName == nullptr)
        GTEST_SKIP() << "run by KilledWaveTake.SoxAndFfprobeReadAllButTheLastSecond";
    platform::testing::RegistrySandbox sandbox;
    CLDProject project;
    ASSERT_EQ(project.Create(2, 4, 4096), S_OK);
    project.SetFolder(folderName);
    project.SetAudioFormat(2, 24, kKilledRate);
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
    ASSERT_EQ(recorder.Setup(&manager, 24, kKilledRate, 2, static_cast<int>(kKilledBlock)), S_OK);
    ASSERT_EQ(recorder.SetRecordProject(list), S_OK);
    ASSERT_EQ(recorder.StartRecord(), S_OK);

    std::vector<float> left(kKilledBlock), right(kKilledBlock);
    float* buffers[] = {left.data(), right.data()};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (uint64_t f = 0; f < kKilledFrames; f += kKilledBlock) {
        for (uint64_t k = 0; k < kKilledBlock; ++k) {
            left[k] = static_cast<float>(KilledTakeCode(f + k, 0)) / 8388608.0f;
            right[k] = static_cast<float>(KilledTakeCode(f + k, 1)) / 8388608.0f;
        }
        while (recorder.PendingCaptureBuffers() > 4 || recorder.PendingTakeBlocks() >= 2) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the take's threads stopped draining";
            std::this_thread::yield();
        }
        recorder.CaptureBlock(2, static_cast<int>(kKilledBlock), buffers, &recorder);
    }
    // Once the take's threads hold nothing more and the writer has put down what it will
    // (whole blocks: the file stays the same size for half a second), the end no program
    // survives.
    while (recorder.PendingCaptureBuffers() > 0 || recorder.PendingTakeBlocks() > 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the take's threads stopped draining";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    uintmax_t last = 0;
    auto still = std::chrono::steady_clock::now();
    for (;;) {
        const std::string path = WaveIn(folderName);
        std::error_code ec;
        const uintmax_t size = path.empty() ? 0 : std::filesystem::file_size(path, ec);
        const auto now = std::chrono::steady_clock::now();
        if (size != last) {
            last = size;
            still = now;
        } else if (size > 0 && now - still > std::chrono::milliseconds(500)) {
            ::raise(SIGKILL);
        }
        ASSERT_LT(now, deadline) << "the take's file never stopped growing";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(KilledWaveTake, SoxAndFfprobeReadAllButTheLastSecond)
{
    if (KilledTakeShell("command -v sox").empty() || KilledTakeShell("command -v ffprobe").empty())
        GTEST_SKIP() << "sox or ffprobe is not installed";
    ScopedTempFolder folder;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=KilledWaveTake.DISABLED_RecordsThenIsKilled";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), filter.data(), disabled.data(), nullptr};
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "GTEST_", 6) != 0)
            variables.emplace_back(*e);
    variables.push_back(std::string(kKilledFolderVariable) + "=" + folder.Path());
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            (void)::waitpid(child, &status, 0);
            FAIL() << "the recording process did not end within two minutes";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the recording process ended otherwise than killed (status " << status << ")";

    const std::string path = WaveIn(folder.Path());
    ASSERT_FALSE(path.empty());
    uint64_t offset = 0;
    uint32_t stated = 0;
    ASSERT_TRUE(DataChunk(path, offset, stated));
    // The take is on disk but for the writer's last part block (under a tenth of a
    // second), and the header states all of it but its last second.
    const uint64_t onDisk = (std::filesystem::file_size(path) - offset) / 6;
    EXPECT_LE(onDisk, kKilledFrames);
    EXPECT_GT(onDisk, kKilledFrames - kKilledRate / 10);
    EXPECT_LE(stated, onDisk * 6);
    EXPECT_GT(stated, (onDisk - kKilledRate) * 6);

    // sox reads what the header states, and reads it as the ramp.
    const std::string raw = (std::filesystem::path(folder.Path()) / "killed.raw").string();
    ASSERT_EQ(KilledTakeShell("sox '" + path + "' -t raw -e signed-integer -b 32 '" + raw + "' && echo ok"), "ok");
    const uint64_t soxFrames = std::filesystem::file_size(raw) / 8;
    EXPECT_GT(soxFrames, onDisk - kKilledRate);
    EXPECT_LE(soxFrames, onDisk);
    std::ifstream in(raw, std::ios::binary);
    std::vector<int32_t> samples(soxFrames * 2);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_LE(std::abs(samples[i] / 256 - KilledTakeCode(i / 2, static_cast<int>(i % 2))), 1) << "sample " << i;

    // ffprobe's length of the take.
    const double seconds =
        std::atof(KilledTakeShell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'").c_str());
    EXPECT_GT(seconds, static_cast<double>(onDisk - kKilledRate) / kKilledRate);
    EXPECT_LE(seconds, static_cast<double>(onDisk) / kKilledRate + 0.001);
}

} // namespace
