// Native DSD takes through the ALSA driver on a file-backed capture device, with the
// engine's worker held up in the middle of the take as a loaded machine holds it up:
// the take keeps every bit the device captured, and one held up past the driver's
// queue is told how much it lost and where, the gap standing in the file as told.
#include "playrec/dsd/CBWDSDManagerImpl.h"
#include "playrec/dsd/CBWDSDPlayRecordManagerImpl.h"

#include "model/helpers/CBWRegistry.h"
#include "model/helpers/tests/ScopedTempFolder.h"
#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "platform/audio/AlsaAudioBackend.h"
#include "platform/audio/AudioDriverList.h"
#include "playrec/device-engine/tests/EngineTestSupport.h"
#include "playrec/tests/ManagerTestSupport.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace dsd_alsa_take {
namespace {

using platform::audio::AlsaAudioBackend;
using platform::audio::AudioDriverList;
using playrec_test::Inbox;

const platform::MessageId kRecordStatus = platform::RegisterMessage("DsdAlsaTakeRecordStatus");
const platform::MessageId kRecordTime = platform::RegisterMessage("DsdAlsaTakeRecordTime");

constexpr size_t kBytesPerSecond = 352800; // one channel of DSD64

// The device's stream in DSD_U8, channel c's i-th byte (earliest bit on top): every
// byte its own position's, so a buffer in the wrong place never matches.
unsigned char DeviceByte(int channel, uint64_t i)
{
    uint64_t x = (i * 2 + static_cast<uint64_t>(channel) + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    return static_cast<unsigned char>(x >> 56);
}

// The same byte as a DSF holds it (earliest bit lowest).
unsigned char FileByte(int channel, uint64_t i)
{
    unsigned char b = DeviceByte(channel, i), r = 0;
    for (int k = 0; k < 8; ++k)
        r = static_cast<unsigned char>(r | (((b >> k) & 1u) << (7 - k)));
    return r;
}

uint64_t Le(const std::vector<unsigned char>& b, size_t at, int n)
{
    uint64_t v = 0;
    for (int k = n - 1; k >= 0; --k)
        v = (v << 8) | b[at + static_cast<size_t>(k)];
    return v;
}

// Each channel's bytes of a DSF's data, in time order.
std::vector<std::vector<unsigned char>> DsfChannels(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 92)
        return {};
    const auto channels = static_cast<size_t>(Le(bytes, 52, 4));
    const uint64_t bits = Le(bytes, 64, 8);
    const auto block = static_cast<size_t>(Le(bytes, 72, 4));
    if (channels == 0 || block == 0)
        return {};
    std::vector<std::vector<unsigned char>> out(channels);
    for (size_t at = 92; at + block * channels <= bytes.size(); at += block * channels)
        for (size_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), bytes.begin() + static_cast<ptrdiff_t>(at + c * block),
                          bytes.begin() + static_cast<ptrdiff_t>(at + (c + 1) * block));
    for (auto& channel : out)
        channel.resize(std::min<size_t>(channel.size(), bits / 8));
    return out;
}

// Where in the device's stream a run of 64 of the take's bytes from `at` stands
// (-1: nowhere within `limit` bytes of the stream).
int64_t FindInStream(const std::vector<unsigned char>& take, size_t at, int channel, uint64_t from, uint64_t limit)
{
    for (uint64_t o = from; o < limit; ++o) {
        size_t k = 0;
        while (k < 64 && at + k < take.size() && take[at + k] == FileByte(channel, o + k))
            ++k;
        if (k == 64 || at + k == take.size())
            return static_cast<int64_t>(o);
    }
    return -1;
}

// The first byte from `at` on that is not the stream's from `offset` on (the take's
// size when all are).
size_t FirstMismatch(const std::vector<unsigned char>& take, size_t at, int channel, uint64_t offset)
{
    for (size_t i = at; i < take.size(); ++i)
        if (take[i] != FileByte(channel, offset + (i - at)))
            return i;
    return take.size();
}

// ALSA reads only the given configuration while the object lives.
class ScopedAlsaConfiguration {
public:
    ScopedAlsaConfiguration(const std::filesystem::path& file, const std::string& text) : m_file(file)
    {
        std::ofstream(m_file) << text;
        if (const char* old = std::getenv("ALSA_CONFIG_PATH"))
            m_previous = old;
        ::setenv("ALSA_CONFIG_PATH", m_file.c_str(), 1);
        snd_config_update_free_global();
    }
    ~ScopedAlsaConfiguration()
    {
        if (m_previous.empty())
            ::unsetenv("ALSA_CONFIG_PATH");
        else
            ::setenv("ALSA_CONFIG_PATH", m_previous.c_str(), 1);
        snd_config_update_free_global();
    }
    ScopedAlsaConfiguration(const ScopedAlsaConfiguration&) = delete;
    ScopedAlsaConfiguration& operator=(const ScopedAlsaConfiguration&) = delete;

private:
    std::filesystem::path m_file;
    std::string m_previous;
};

class DsdAlsaTake : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_captured = std::filesystem::path(m_folder.Path()) / "captured.raw";
        m_alsa = std::make_unique<ScopedAlsaConfiguration>(
            std::filesystem::path(m_folder.Path()) / "asound.conf",
            "pcm.null { type null }\n"
            "pcm.qvldtake { type file slave.pcm \"null\" file \"/dev/null\" infile \"" +
            m_captured.string() + "\" format \"raw\" }\n");
        AudioDriverList::Instance().AddBackend(m_backend);
        CBWRegistry dsd;
        dsd.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings\\Play Record\\Audio Driver\\DSD");
        ASSERT_TRUE(dsd.WriteString("DriverName", "ALSA qvldtake", true));
        ASSERT_EQ(m_project.Create(2, 4, 4096), S_OK);
        m_project.SetFolder(m_folder.Path());
        std::string sounds;
        ASSERT_EQ(m_project.GetPlayer()->GetSoundFolder(sounds), S_OK);
        std::filesystem::create_directories(sounds);

        CBWDSDPlayRecordHooks hooks;
        // The engine's worker is held up once, when the test says so.
        hooks.engineManager = std::make_shared<CBWDSDManagerImpl>(CBWDSDManagerHooks{{}, {}, [this](uint64_t) {
            if (m_stallAt.load() == 0 || std::chrono::steady_clock::now().time_since_epoch().count() < m_stallAt.load())
                return;
            m_stallAt = 0;
            std::this_thread::sleep_for(m_stall);
            m_stalled = true;
        }});
        hooks.mainWindow = [this] { return m_inbox.target.Handle(); };
        hooks.makeKeepAwake = [] { return std::make_unique<platform::CNullKeepAwake>(); };
        hooks.freeBytes = [](const std::string&, uint64_t& bytes) {
            bytes = uint64_t{1} << 40;
            return true;
        };
        m_manager = std::make_unique<CBWDSDPlayRecordManagerImpl>(std::move(hooks));
        ASSERT_EQ(m_manager->Initialize(), S_OK);
        (void)m_manager->SetRecordStatusNotifyMessage(kRecordStatus);
        (void)m_manager->SetRecordTimeNotifyMessage(kRecordTime);
        ASSERT_EQ(m_manager->SetRecordPlayList(m_project.GetPlayer()), S_OK);
    }
    void TearDown() override
    {
        m_manager.reset();
        AudioDriverList::Instance().RemoveBackend(m_backend.get());
    }

    // A take of `seconds` with the worker held up for `stall` from a second in; the
    // take's two channels.
    std::vector<std::vector<unsigned char>> RecordTake(int seconds, std::chrono::milliseconds stall)
    {
        // The device's stream, long enough for the monitor before the take too.
        WriteCaptured(static_cast<size_t>(seconds + 8) * kBytesPerSecond, &DeviceByte);
        m_stall = stall;
        EXPECT_EQ(m_manager->StartRecord(), S_OK);
        EXPECT_EQ(m_inbox.WaitFor(kRecordStatus).lParam, playrec::kRecordEventTakeStarted);
        m_stallAt = (std::chrono::steady_clock::now() + std::chrono::seconds(1)).time_since_epoch().count();
        if (!TakeReaches(seconds)) {
            (void)m_manager->StopRecord();
            return {};
        }
        EXPECT_TRUE(m_stalled.load()) << "the engine's worker was never held up";
        EXPECT_EQ(m_manager->StopRecord(), S_OK);
        EXPECT_EQ(m_inbox.WaitFor(kRecordStatus).lParam, playrec::kRecordEventMonitorEnded);
        EXPECT_EQ(m_inbox.WaitFor(kRecordStatus).lParam, playrec::kRecordEventTakeEnded);
        return DsfChannels(m_manager->GetRecordedFilePath());
    }

    // Writes the device's stream of `frames`, channel c's i-th byte byte(c, i).
    template <typename Byte>
    void WriteCaptured(size_t frames, Byte byte)
    {
        std::vector<unsigned char> bytes(frames * 2);
        for (size_t i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                bytes[i * 2 + static_cast<size_t>(c)] = byte(c, i);
        std::ofstream(m_captured, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // A stand-by take on a stream idle for `quiet` and loud after it, with the worker
    // held up for `stall` from `stallFrom` after the take is armed; the take runs
    // `seconds` past its trigger. Whether the worker had been held up at the trigger.
    bool RecordStandbyTake(std::chrono::milliseconds quiet, std::chrono::milliseconds stallFrom,
                           std::chrono::milliseconds stall, int seconds)
    {
        const auto quietBytes = static_cast<uint64_t>(quiet.count()) * kBytesPerSecond / 1000;
        constexpr uint64_t kHalfWave = kBytesPerSecond / 1000; // a square wave of 500 Hz at full scale
        WriteCaptured(quietBytes + static_cast<size_t>(seconds + 10) * kBytesPerSecond, [&](int, uint64_t i) {
            if (i < quietBytes)
                return static_cast<unsigned char>(0x69);
            return static_cast<unsigned char>((i / kHalfWave) % 2 == 0 ? 0xFF : 0x00);
        });
        m_stall = stall;
        EXPECT_EQ(m_manager->SetPreRecord(true), S_OK);
        EXPECT_EQ(m_manager->SetRecStartLevel(50.0f), S_OK);
        EXPECT_EQ(m_manager->StartRecord(), S_OK);
        EXPECT_EQ(m_inbox.WaitFor(kRecordStatus).lParam, playrec::kRecordEventStandbyArmed);
        m_stallAt = (std::chrono::steady_clock::now() + stallFrom).time_since_epoch().count();
        EXPECT_EQ(m_inbox.WaitFor(kRecordStatus).lParam, playrec::kRecordEventTakeStartedByLevel);
        const bool stalledAtTrigger = m_stalled.load();
        const bool reached = TakeReaches(seconds);
        EXPECT_EQ(m_manager->StopRecord(), S_OK);
        if (reached) {
            EXPECT_TRUE(m_stalled.load()) << "the engine's worker was never held up";
            EXPECT_EQ(m_inbox.WaitFor(kRecordStatus).lParam, playrec::kRecordEventMonitorEnded);
            EXPECT_EQ(m_inbox.WaitFor(kRecordStatus).lParam, playrec::kRecordEventTakeEnded);
        }
        return stalledAtTrigger;
    }

    // Waits for the take's time notices until one tells `seconds`; false, with a failure
    // saying so, when none has within a generous bound or the notices stopped.
    bool TakeReaches(int seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 120);
        uintptr_t told = 0;
        while (told < static_cast<uintptr_t>(seconds) && std::chrono::steady_clock::now() < deadline) {
            const platform::Message time = m_inbox.WaitFor(kRecordTime);
            if (time.id != kRecordTime)
                break; // no notice for a minute (the wait has failed the test)
            told = std::max(told, time.wParam);
        }
        EXPECT_GE(told, static_cast<uintptr_t>(seconds))
            << "the take's time notices never told " << seconds << " s (the last told " << told << " s)";
        return told >= static_cast<uintptr_t>(seconds);
    }

    ScopedSettings m_settings;
    ScopedTempFolder m_folder;
    std::filesystem::path m_captured;
    std::unique_ptr<ScopedAlsaConfiguration> m_alsa;
    std::shared_ptr<AlsaAudioBackend> m_backend =
        std::make_shared<AlsaAudioBackend>(std::vector<std::string>{"qvldtake"});
    Inbox m_inbox;
    CLDProject m_project;
    std::unique_ptr<CBWDSDPlayRecordManagerImpl> m_manager;
    std::atomic<int64_t> m_stallAt{0};
    std::chrono::milliseconds m_stall{0};
    std::atomic<bool> m_stalled{false};
};

// The take's first block is the device unit's idle one (its inputs reach the engine a
// driver buffer late); the take's sound starts after it.
constexpr size_t kFirstSound = 4096;

TEST_F(DsdAlsaTake, AWorkerHeldUpForAWhileLosesNoBitOfTheTake)
{
    const auto channels = RecordTake(3, std::chrono::milliseconds(300));
    ASSERT_EQ(channels.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c == 0 ? "left" : "right");
        const std::vector<unsigned char>& take = channels[static_cast<size_t>(c)];
        ASSERT_GT(take.size(), 3 * kBytesPerSecond);
        const int64_t offset = FindInStream(take, kFirstSound, c, 0, 6 * kBytesPerSecond);
        ASSERT_GE(offset, 0) << "the take's first sound is nowhere in the device's stream";
        const size_t bad = FirstMismatch(take, kFirstSound, c, static_cast<uint64_t>(offset));
        EXPECT_EQ(bad, take.size()) << "the take leaves the device's stream at " << bad * 8 / 64 << " of "
                                    << take.size() * 8 / 64 << " samples";
    }
    const SDsdDeviceLoss loss = m_manager->GetTakeDeviceLoss();
    EXPECT_EQ(loss.samples, 0);
    EXPECT_FALSE(loss.broken);
}

TEST_F(DsdAlsaTake, AWorkerHeldUpPastTheQueueIsToldTheGapThatTheTakeHolds)
{
    // The driver holds a second and a half: held up for two and a half, the take loses
    // about a second.
    const auto channels = RecordTake(5, std::chrono::milliseconds(2500));
    ASSERT_EQ(channels.size(), 2u);
    const SDsdDeviceLoss loss = m_manager->GetTakeDeviceLoss();
    EXPECT_TRUE(loss.broken);
    EXPECT_GE(loss.samples, 44100 * 7 / 10);
    EXPECT_LE(loss.samples, 44100 * 13 / 10);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c == 0 ? "left" : "right");
        const std::vector<unsigned char>& take = channels[static_cast<size_t>(c)];
        const int64_t offset = FindInStream(take, kFirstSound, c, 0, 6 * kBytesPerSecond);
        ASSERT_GE(offset, 0) << "the take's first sound is nowhere in the device's stream";
        // The device's stream up to the gap, the gap where the take was told it is, and
        // after it the stream again, exactly the told length further on.
        const size_t gap = FirstMismatch(take, kFirstSound, c, static_cast<uint64_t>(offset));
        ASSERT_LT(gap, take.size()) << "the take holds no gap";
        const auto gapSample = static_cast<int64_t>(gap / 8);
        EXPECT_NEAR(static_cast<double>(gapSample), static_cast<double>(loss.firstAt), 1024.0);
        const uint64_t resumed = static_cast<uint64_t>(offset) + (gap - kFirstSound) + static_cast<uint64_t>(loss.samples) * 8;
        EXPECT_EQ(FirstMismatch(take, gap, c, resumed), take.size())
            << "after the gap the take is not the device's stream " << loss.samples << " samples on";
    }
}

// The driver holds a second and a half: held up for two and a half before a stand-by
// take's trigger, the stream loses about a second that is none of the take's. (One take
// a test: the device's stream runs on from one take to the next.)
TEST_F(DsdAlsaTake, AStandbyTakeHeldUpBeforeItsTriggerIsNotBroken)
{
    ASSERT_TRUE(RecordStandbyTake(std::chrono::milliseconds(7000), std::chrono::milliseconds(1000),
                                  std::chrono::milliseconds(2500), 3))
        << "the worker was not held up before the trigger";
    ASSERT_FALSE(HasFailure());
    const SDsdDeviceLoss loss = m_manager->GetTakeDeviceLoss();
    EXPECT_FALSE(loss.broken) << "the take is told broken by a loss before it began";
    EXPECT_EQ(loss.samples, 0);
}

} // namespace
} // namespace dsd_alsa_take
