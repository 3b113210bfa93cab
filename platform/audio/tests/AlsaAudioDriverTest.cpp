#include "platform/audio/AlsaAudioBackend.h"
#include "platform/audio/AlsaAudioDriver.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace platform::audio {
namespace {

namespace fs = std::filesystem;

// Points ALSA at a configuration of our own: a null device and a file device that
// records what is played into a file in the fixture's folder.
class AlsaNullDevice : public testing::Test {
protected:
    void SetUp() override
    {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        m_dir = fs::temp_directory_path() / ("qvld-alsa-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        const fs::path config = m_dir / "asound.conf";
        std::ofstream(config) << "pcm.null { type null }\n"
                              << "pcm.qvldfile { type file slave.pcm \"null\" file \"" << Played().string()
                              << "\" format \"raw\" }\n"
                              << "pcm.qvldpcm { type linear slave { pcm \"null\" format S16_LE } }\n";
        if (const char* old = std::getenv("ALSA_CONFIG_PATH"))
            m_oldConfig = old;
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        snd_config_update_free_global();
    }
    void TearDown() override
    {
        snd_config_update_free_global();
        if (m_oldConfig.empty())
            ::unsetenv("ALSA_CONFIG_PATH");
        else
            ::setenv("ALSA_CONFIG_PATH", m_oldConfig.c_str(), 1);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    [[nodiscard]] fs::path Played() const { return m_dir / "played.raw"; }

    fs::path m_dir;
    std::string m_oldConfig;
};

// Fills every output half it is handed with a fixed pattern (channel c, byte i:
// 0x20 + 0x10 c + i % 16), acknowledges it and counts the switches.
class PatternHost final : public IAsioHost {
public:
    void Attach(IAudioDriver* driver, std::vector<AsioBufferInfo> buffers, size_t halfBytes)
    {
        m_driver = driver;
        m_buffers = std::move(buffers);
        m_halfBytes = halfBytes;
    }
    void BufferSwitch(int32_t half, bool) override { Handle(half); }
    const AsioTimeInfo* BufferSwitchTimeInfo(const AsioTimeInfo* time, int32_t half, bool) override
    {
        if (time->samplePosition != m_expectedPosition)
            m_positionErrors.fetch_add(1);
        m_expectedPosition = time->samplePosition + m_bufferSize;
        Handle(half);
        return time;
    }
    int32_t AsioMessage(int32_t selector, int32_t, void*, double*) override
    {
        if (selector == kAsioResetRequest)
            m_resets.fetch_add(1);
        return 1;
    }
    void SampleRateDidChange(double) override {}

    // Waits (bounded, as a safety net only) until `count` switches have arrived.
    void WaitFor(int count)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_switches.load() >= count; });
    }

    int32_t m_bufferSize = 0;
    int m_acknowledged = 1 << 30; // switches whose halves the host reports ready
    std::atomic<int> m_switches{0}, m_resets{0}, m_positionErrors{0};

private:
    void Handle(int32_t half)
    {
        if (half < 0 || half > 1)
            m_positionErrors.fetch_add(1);
        for (const auto& b : m_buffers) {
            if (b.isInput)
                continue;
            auto* bytes = static_cast<unsigned char*>(b.buffers[half & 1]);
            for (size_t i = 0; i < m_halfBytes; ++i)
                bytes[i] = static_cast<unsigned char>(0x20 + 0x10 * b.channelNum + i % 16);
        }
        if (m_switches.load() < m_acknowledged)
            (void)m_driver->OutputReady();
        {
            std::lock_guard lock(m_mutex);
            m_switches.fetch_add(1);
        }
        m_cv.notify_all();
    }

    IAudioDriver* m_driver = nullptr;
    std::vector<AsioBufferInfo> m_buffers;
    size_t m_halfBytes = 0;
    int64_t m_expectedPosition = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

struct StreamCase {
    const char* device;
    const char* format;
    double rate;
    int32_t expectedType;
    friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.device << " " << c.format << " " << c.rate; }
};

// Opens the driver in the case's format and rate, streams eight buffers and stops.
void Stream(const StreamCase& c, PatternHost& host, AlsaAudioDriver::Stats& stats)
{
    const bool dsd = std::string_view(c.format).starts_with("DSD");
    AlsaDriverOptions options;
    options.device = c.device;
    (dsd ? options.dsdFormat : options.pcmFormat) = c.format;
    AlsaAudioDriver driver(options);
    AsioDriverInfo info;
    ASSERT_EQ(driver.Init(info), kAseOK) << info.errorMessage;
    if (dsd) {
        AsioIoFormat format;
        format.formatType = kAsioDSDFormat;
        ASSERT_EQ(driver.Future(kAsioSetIoFormat, &format), kAseSuccess);
    }
    ASSERT_EQ(driver.CanSampleRate(c.rate), kAseOK);
    ASSERT_EQ(driver.SetSampleRate(c.rate), kAseOK);
    double rate = 0;
    ASSERT_EQ(driver.GetSampleRate(rate), kAseOK);
    EXPECT_EQ(rate, c.rate);

    int32_t inputs = 0, outputs = 0, minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(driver.GetChannels(inputs, outputs), kAseOK);
    ASSERT_EQ(outputs, 2);
    ASSERT_EQ(driver.GetBufferSize(minimum, maximum, preferred, granularity), kAseOK);
    AsioChannelInfo channel;
    ASSERT_EQ(driver.GetChannelInfo(channel), kAseOK);
    EXPECT_EQ(channel.type, c.expectedType);

    std::vector<AsioBufferInfo> buffers;
    for (int32_t i = 0; i < inputs; ++i)
        buffers.push_back({true, i, {}});
    for (int32_t i = 0; i < outputs; ++i)
        buffers.push_back({false, i, {}});
    ASSERT_EQ(driver.CreateBuffers(buffers.data(), static_cast<int32_t>(buffers.size()), preferred, &host), kAseOK);
    host.m_bufferSize = preferred;
    host.Attach(&driver, buffers, static_cast<size_t>(HalfBytes(c.expectedType, preferred)));
    ASSERT_EQ(driver.Start(), kAseOK);
    host.WaitFor(8);
    EXPECT_EQ(driver.Stop(), kAseOK);
    int64_t position = -1;
    uint64_t timeNs = 0;
    ASSERT_EQ(driver.GetSamplePosition(position, timeNs), kAseOK);
    EXPECT_GT(position, 0);
    EXPECT_EQ(position % preferred, 0);
    stats = driver.GetStats();
    (void)driver.Exit();
}

class AlsaStreams : public AlsaNullDevice, public testing::WithParamInterface<StreamCase> {};

TEST_P(AlsaStreams, RunAgainstTheNullDeviceWithoutError)
{
    PatternHost host;
    AlsaAudioDriver::Stats stats;
    Stream(GetParam(), host, stats);
    EXPECT_GE(host.m_switches.load(), 8);
    EXPECT_EQ(stats.errors, 0);
    EXPECT_EQ(host.m_resets.load(), 0);
    EXPECT_EQ(host.m_positionErrors.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    FormatsAndRates, AlsaStreams,
    testing::Values(StreamCase{"null", "S32_LE", 44100, kInt32LSB}, StreamCase{"null", "S32_BE", 48000, kInt32MSB},
                    StreamCase{"null", "S24_3LE", 88200, kInt24LSB}, StreamCase{"null", "S24_3BE", 96000, kInt24MSB},
                    StreamCase{"null", "S16_LE", 176400, kInt16LSB}, StreamCase{"null", "S16_BE", 192000, kInt16MSB},
                    StreamCase{"null", "S24_LE", 44100, kInt32LSB24}, StreamCase{"null", "S24_BE", 44100, kInt32MSB24},
                    StreamCase{"null", "S20_LE", 44100, kInt32LSB20}, StreamCase{"null", "S20_BE", 44100, kInt32MSB20},
                    StreamCase{"null", "FLOAT_LE", 44100, kFloat32LSB}, StreamCase{"null", "FLOAT_BE", 44100, kFloat32MSB},
                    StreamCase{"null", "FLOAT64_LE", 44100, kFloat64LSB},
                    StreamCase{"null", "FLOAT64_BE", 44100, kFloat64MSB},
                    StreamCase{"null", "DSD_U8", 2822400, kDSDInt8MSB1},
                    StreamCase{"null", "DSD_U16_LE", 2822400, kDSDInt8MSB1},
                    StreamCase{"null", "DSD_U32_LE", 2822400, kDSDInt8MSB1},
                    StreamCase{"null", "DSD_U32_BE", 5644800, kDSDInt8MSB1}),
    [](const auto& info) { return std::string(info.param.format); });

struct PlayedCase {
    const char* format;
    double rate;
    int32_t type;
    std::vector<unsigned char> firstFrame; // both channels
    friend void PrintTo(const PlayedCase& c, std::ostream* os) { *os << c.format << " " << c.rate; }
};

class AlsaPlayed : public AlsaNullDevice, public testing::WithParamInterface<PlayedCase> {};

TEST_P(AlsaPlayed, ReachesTheDeviceInItsByteOrderAfterSilence)
{
    const PlayedCase& c = GetParam();
    PatternHost host;
    AlsaAudioDriver::Stats stats;
    Stream({"qvldfile", c.format, c.rate, c.type}, host, stats);
    EXPECT_EQ(stats.errors, 0);

    std::ifstream in(Played(), std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Before the first half come our silent periods and the file device's own zero padding.
    const unsigned char silence = IsDsdType(c.type) ? 0x69 : 0x00;
    const auto first =
        std::find_if(bytes.begin(), bytes.end(), [&](unsigned char b) { return b != silence && b != 0x00; });
    ASSERT_GE(bytes.end() - first, static_cast<std::ptrdiff_t>(c.firstFrame.size()));
    // The played part begins on a frame boundary with the first frame of a half.
    EXPECT_EQ((first - bytes.begin()) % static_cast<std::ptrdiff_t>(c.firstFrame.size()), 0);
    EXPECT_EQ(std::vector<unsigned char>(first, first + static_cast<std::ptrdiff_t>(c.firstFrame.size())), c.firstFrame);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AlsaPlayed,
    testing::Values(PlayedCase{"S24_3LE", 44100, kInt24LSB, {0x20, 0x21, 0x22, 0x30, 0x31, 0x32}},
                    PlayedCase{"S16_BE", 48000, kInt16MSB, {0x20, 0x21, 0x30, 0x31}},
                    PlayedCase{"DSD_U8", 2822400, kDSDInt8MSB1, {0x20, 0x30}},
                    PlayedCase{"DSD_U16_LE", 2822400, kDSDInt8MSB1, {0x21, 0x20, 0x31, 0x30}},
                    PlayedCase{"DSD_U32_LE", 2822400, kDSDInt8MSB1, {0x23, 0x22, 0x21, 0x20, 0x33, 0x32, 0x31, 0x30}},
                    PlayedCase{"DSD_U32_BE", 2822400, kDSDInt8MSB1, {0x20, 0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33}}),
    [](const auto& info) { return std::string(info.param.format); });

TEST_F(AlsaNullDevice, HalvesTheHostNoLongerAcknowledgesPlayAsSilence)
{
    PatternHost host;
    host.m_acknowledged = 1; // fills every half, reports only the first
    AlsaAudioDriver::Stats stats;
    Stream({"qvldfile", "S16_LE", 44100, kInt16LSB}, host, stats);
    std::ifstream in(Played(), std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 8u * 2048u);
    // At most the acknowledged half (512 frames of two 16-bit channels) was played.
    EXPECT_LE(std::count_if(bytes.begin(), bytes.end(), [](unsigned char b) { return b != 0; }), 512 * 2 * 2);
}

TEST_F(AlsaNullDevice, RefusesWhatTheDeviceOrTheCallCannotDo)
{
    AsioDriverInfo info;
    AlsaAudioDriver missing({"qvldnowhere", {}, {}});
    EXPECT_EQ(missing.Init(info), kAseNotPresent);
    EXPECT_FALSE(info.errorMessage.empty());

    // A device that converts to 16-bit PCM has no DSD and stays in PCM.
    AlsaAudioDriver pcmOnly({"qvldpcm", {}, {}});
    ASSERT_EQ(pcmOnly.Init(info), kAseOK);
    AsioIoFormat format;
    format.formatType = kAsioDSDFormat;
    EXPECT_EQ(pcmOnly.Future(kAsioSetIoFormat, &format), kAseNotPresent);
    ASSERT_EQ(pcmOnly.Future(kAsioGetIoFormat, &format), kAseSuccess);
    EXPECT_EQ(format.formatType, kAsioPCMFormat);
    AsioChannelInfo channel;
    ASSERT_EQ(pcmOnly.GetChannelInfo(channel), kAseOK);
    EXPECT_FALSE(IsDsdType(channel.type));

    AlsaAudioDriver driver({"null", {}, "DSD_U32_LE"});
    ASSERT_EQ(driver.Init(info), kAseOK);
    EXPECT_EQ(driver.CanSampleRate(44100.5), kAseNoClock);
    EXPECT_EQ(driver.SetSampleRate(-1), kAseNoClock);
    format.formatType = kAsioDSDFormat;
    ASSERT_EQ(driver.Future(kAsioSetIoFormat, &format), kAseSuccess);
    EXPECT_EQ(driver.CanSampleRate(2822400 + 16), kAseNoClock); // not whole 32-bit frames
    PatternHost host;
    AsioBufferInfo buffers[1] = {{false, 0, {}}};
    EXPECT_EQ(driver.CreateBuffers(buffers, 1, 32768 + 8, &host), kAseInvalidParameter);
    AsioBufferInfo wrong[1] = {{false, 2, {}}};
    EXPECT_EQ(driver.CreateBuffers(wrong, 1, 32768, &host), kAseInvalidParameter);
    EXPECT_EQ(driver.Start(), kAseInvalidMode);
    ASSERT_EQ(driver.CreateBuffers(buffers, 1, 32768, &host), kAseOK);
    format.formatType = kAsioPCMFormat;
    EXPECT_EQ(driver.Future(kAsioSetIoFormat, &format), kAseInvalidMode);
}

TEST_F(AlsaNullDevice, BackendServesItsDevicesByPrefixedName)
{
    AlsaAudioBackend backend(std::vector<std::string>{"null", "qvldfile"});
    EXPECT_EQ(backend.DriverNames(), (std::vector<std::string>{"ALSA null", "ALSA qvldfile"}));
    EXPECT_NE(backend.CreateDriver("ALSA null"), nullptr);
    EXPECT_EQ(backend.CreateDriver("ALSA other"), nullptr);
    EXPECT_EQ(backend.CreateDriver("null"), nullptr);
}

} // namespace
} // namespace platform::audio
