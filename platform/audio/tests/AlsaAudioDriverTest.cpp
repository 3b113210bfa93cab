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
#include <thread>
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
                              << "pcm.qvldpcm { type linear slave { pcm \"null\" format S16_LE } }\n"
                              << "pcm.qvldin { type file slave.pcm \"null\" file \"/dev/null\" infile \""
                              << Captured().string() << "\" format \"raw\" }\n";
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
    // What the device "qvldin" captures, frame after frame.
    [[nodiscard]] fs::path Captured() const { return m_dir / "captured.raw"; }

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

// A capture stream at DSD64 in DSD_U8: two channels, byte 2i of the device's stream is
// channel 0's i-th byte. Every byte is its own position's (a block in the wrong place
// never matches).
unsigned char CapturedByte(int channel, uint64_t i)
{
    uint64_t x = (i * 2 + static_cast<uint64_t>(channel) + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    return static_cast<unsigned char>(x >> 56);
}

// A host shaped like the DSD engine's device unit: the buffer switch only notes the half
// and the position and wakes the host's own worker, which copies the input half the
// switch announced last and acknowledges it. The worker can be held up once, at a given
// block, as a loaded machine holds up an engine's worker.
class WorkerHost final : public IAsioHost {
public:
    explicit WorkerHost(IAudioDriver& driver) : m_driver(driver) {}
    void Attach(std::vector<AsioBufferInfo> inputs, size_t halfBytes)
    {
        m_buffers = std::move(inputs);
        m_halfBytes = halfBytes;
    }
    ~WorkerHost() override { StopWorker(); }
    void BufferSwitch(int32_t, bool) override {}
    const AsioTimeInfo* BufferSwitchTimeInfo(const AsioTimeInfo* time, int32_t half, bool) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_half = half;
            m_position = time->samplePosition;
            m_signalled = true;
        }
        m_cv.notify_all();
        return time;
    }
    int32_t AsioMessage(int32_t, int32_t, void*, double*) override { return 1; }
    void SampleRateDidChange(double) override {}

    void StartWorker(int stallAtBlock, std::chrono::milliseconds stall, int64_t untilBits)
    {
        m_worker = std::thread([=, this] {
            for (int block = 0;; ++block) {
                if (block == stallAtBlock)
                    std::this_thread::sleep_for(stall);
                int32_t half = 0;
                int64_t position = 0;
                {
                    std::unique_lock lock(m_mutex);
                    if (!m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_signalled || m_stop; }) ||
                        m_stop)
                        break;
                    m_signalled = false;
                    half = m_half;
                    position = m_position;
                }
                Block got{position, {}};
                for (const auto& b : m_buffers) {
                    const auto* bytes = static_cast<const unsigned char*>(b.buffers[half]);
                    got.channels.emplace_back(bytes, bytes + m_halfBytes);
                }
                (void)m_driver.OutputReady();
                std::lock_guard lock(m_mutex);
                m_blocks.push_back(std::move(got));
                if (position >= untilBits)
                    m_done = true;
                m_cv.notify_all();
            }
        });
    }
    // Waits, bounded, until the worker has a block at or past its last position.
    bool WaitUntilDone(std::chrono::seconds bound)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, bound, [&] { return m_done; });
    }
    void StopWorker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        if (m_worker.joinable())
            m_worker.join();
    }

    struct Block {
        int64_t position; // in one-bit samples
        std::vector<std::vector<unsigned char>> channels;
    };
    std::vector<Block> m_blocks; // read after StopWorker

private:
    IAudioDriver& m_driver;
    std::vector<AsioBufferInfo> m_buffers;
    size_t m_halfBytes = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false, m_stop = false, m_done = false;
    int32_t m_half = 0;
    int64_t m_position = 0;
    std::thread m_worker;
};

struct HeldUpWorkerResult {
    std::vector<WorkerHost::Block> blocks;
    AlsaAudioDriver::Stats stats;
};

constexpr double kDsd64 = 2822400;

// Records from "qvldin" in DSD_U8 with the worker held up for `stall` at its 40th
// block, until a block at `seconds` has arrived. The buffers are made at
// `buffersMadeAt` (the run's rate when 0) and the rate set to `rate` after; a buffer
// is 32768 bits at DSD64 and as many more as the rate is higher, so a period lasts
// the same at every rate.
HeldUpWorkerResult RecordWithHeldUpWorker(const fs::path& captured, std::chrono::milliseconds stall, double seconds,
                                          double rate = kDsd64, double buffersMadeAt = 0)
{
    const auto bits = static_cast<int32_t>(32768 * rate / kDsd64);
    const auto bytes = static_cast<size_t>(bits / 8);
    HeldUpWorkerResult result;
    {
        // The device's stream: a second more than the run needs.
        const auto frames = static_cast<uint64_t>((seconds + 1.0 + stall.count() / 1000.0) * rate / 8);
        std::vector<unsigned char> stream(frames * 2);
        for (uint64_t i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                stream[i * 2 + static_cast<uint64_t>(c)] = CapturedByte(c, i);
        std::ofstream(captured, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                        static_cast<std::streamsize>(stream.size()));
    }
    AlsaAudioDriver driver({"qvldin", {}, "DSD_U8"});
    AsioDriverInfo info;
    EXPECT_EQ(driver.Init(info), kAseOK) << info.errorMessage;
    AsioIoFormat format;
    format.formatType = kAsioDSDFormat;
    EXPECT_EQ(driver.Future(kAsioSetIoFormat, &format), kAseSuccess);
    EXPECT_EQ(driver.SetSampleRate(buffersMadeAt > 0 ? buffersMadeAt : rate), kAseOK);
    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(driver.GetChannels(inputs, outputs), kAseOK);
    EXPECT_EQ(inputs, 2);
    std::vector<AsioBufferInfo> buffers{{true, 0, {}}, {true, 1, {}}, {false, 0, {}}, {false, 1, {}}};
    WorkerHost host(driver);
    EXPECT_EQ(driver.CreateBuffers(buffers.data(), 4, bits, &host), kAseOK);
    EXPECT_EQ(driver.SetSampleRate(rate), kAseOK);
    host.Attach({buffers[0], buffers[1]}, bytes);
    host.StartWorker(40, stall, static_cast<int64_t>(seconds * rate));
    EXPECT_EQ(driver.Start(), kAseOK);
    const auto bound = std::chrono::seconds(30 + static_cast<int>(seconds));
    EXPECT_TRUE(host.WaitUntilDone(bound)) << "no block at " << seconds << " s within " << bound.count() << " s";
    (void)driver.Stop();
    host.StopWorker();
    result.stats = driver.GetStats();
    (void)driver.Exit();
    result.blocks = std::move(host.m_blocks);
    return result;
}

// Every block the host got is the device's stream at the block's position; returns the
// first that is not (-1 when all are).
int64_t FirstForeignBlock(const std::vector<WorkerHost::Block>& blocks)
{
    for (size_t b = 0; b < blocks.size(); ++b) {
        const auto first = static_cast<uint64_t>(blocks[b].position / 8);
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < blocks[b].channels[static_cast<size_t>(c)].size(); ++i)
                if (blocks[b].channels[static_cast<size_t>(c)][i] != CapturedByte(c, first + i))
                    return static_cast<int64_t>(b);
    }
    return -1;
}

// Until the host is seen to acknowledge, switches go at the device's pace, and the
// host's first acknowledgement cannot tell which switch it was for: a host whose worker
// wakes late at the start can miss the device's first switches, and its first
// acknowledgement can come after the switch it has not yet taken up. From its second
// block on the driver waits for each.
void ExpectTheHostsFirstBlocks(const std::vector<WorkerHost::Block>& blocks, int64_t bits = 32768)
{
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].position % bits, 0);
    EXPECT_LT(blocks[0].position, 20 * bits) << "the host's worker started more than a fifth of a second late";
    EXPECT_GT(blocks[1].position, blocks[0].position);
}

TEST_F(AlsaNullDevice, AHostHeldUpForAWhileLosesNoCapturedBit)
{
    const HeldUpWorkerResult r = RecordWithHeldUpWorker(Captured(), std::chrono::milliseconds(300), 1.5);
    ASSERT_GT(r.blocks.size(), 40u);
    // Block after block once the host acknowledges, none passed over and none torn.
    ExpectTheHostsFirstBlocks(r.blocks);
    for (size_t b = 2; b < r.blocks.size(); ++b)
        ASSERT_EQ(r.blocks[b].position, r.blocks[b - 1].position + 32768) << "block " << b << " of " << r.blocks.size();
    EXPECT_EQ(FirstForeignBlock(r.blocks), -1);
    EXPECT_EQ(r.stats.lostPeriods, 0);
    EXPECT_EQ(r.stats.errors, 0);
}

TEST_F(AlsaNullDevice, TheQueueHoldsItsTimeAtARateRaisedAfterTheBuffersWereMade)
{
    // Buffers made at DSD64, the stream run at DSD256: the queue still holds one and a
    // half seconds, so a host held up for one loses nothing.
    constexpr double kDsd256 = 4 * kDsd64;
    constexpr int64_t kBits = 4 * 32768;
    const HeldUpWorkerResult r =
        RecordWithHeldUpWorker(Captured(), std::chrono::milliseconds(1000), 2.0, kDsd256, kDsd64);
    ASSERT_GT(r.blocks.size(), 40u);
    ExpectTheHostsFirstBlocks(r.blocks, kBits);
    for (size_t b = 2; b < r.blocks.size(); ++b)
        ASSERT_EQ(r.blocks[b].position, r.blocks[b - 1].position + kBits) << "block " << b << " of " << r.blocks.size();
    EXPECT_EQ(FirstForeignBlock(r.blocks), -1);
    EXPECT_EQ(r.stats.lostPeriods, 0);
    EXPECT_EQ(r.stats.errors, 0);
}

TEST_F(AlsaNullDevice, AHostAwayLongerThanTheQueueSeesTheGapAndItIsCounted)
{
    // The queue holds one and a half seconds: away for two and a half, the host misses
    // about a second, and only that.
    const HeldUpWorkerResult r = RecordWithHeldUpWorker(Captured(), std::chrono::milliseconds(2500), 4.0);
    ASSERT_GT(r.blocks.size(), 41u);
    EXPECT_GE(r.stats.lostPeriods, 60);  // 0.7 s of 32768-bit periods at DSD64
    EXPECT_LE(r.stats.lostPeriods, 112); // 1.3 s
    // The positions pass over what was lost, exactly: every block is still the device's
    // stream at the position it came with, so nothing is joined over the gap.
    EXPECT_EQ(FirstForeignBlock(r.blocks), -1);
    int64_t skipped = 0;
    for (size_t b = 2; b < r.blocks.size(); ++b)
        skipped += (r.blocks[b].position - r.blocks[b - 1].position) / 32768 - 1;
    EXPECT_EQ(skipped, r.stats.lostPeriods);
    // Before the gap the host missed nothing.
    ExpectTheHostsFirstBlocks(r.blocks);
    for (size_t b = 2; b < 40; ++b)
        ASSERT_EQ(r.blocks[b].position, r.blocks[b - 1].position + 32768) << "block " << b;
}

} // namespace
} // namespace platform::audio
