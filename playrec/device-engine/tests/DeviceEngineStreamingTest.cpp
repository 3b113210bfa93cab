/*
 * Drives the engine's streaming side three ways: direct calls to the static block callback, a fake
 * driver module whose statistics and recorded output can be read back, and a real ALSA stream on a
 * null device. The long runs check samples in both directions: a recorder compares input with a
 * known ramp, while a player writes a pattern that can be recomputed from channel and frame
 * number. Sinks are set before the device opens and outlive its closing, and plain counters are
 * read only after streaming has stopped.
 */
#include "playrec/device-engine/CBWAudioDeviceEngineImpl.h"
#include "playrec/device-engine/tests/EngineTestSupport.h"

#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

TEST(DeviceEngineStreaming, BlockDispatchReachesTheRightSink)
{
    // A channels value of -1 skips the sink check, for rows where no sink is called. In the row
    // with both arrays, only the player's channel count is compared.
    struct Case {
        const char* what;
        int inputs, outputs;
        bool inputArray, outputArray, user;
        int renders, captures, channels;
    } cases[] = {
        {"8 outputs reach the sink as 6", 0, 8, false, true, true, 1, 0, 6},
        {"8 inputs reach the sink as 8", 8, 0, true, false, true, 0, 1, 8},
        {"both arrays null", 2, 2, false, false, true, 0, 0, -1},
        {"null user value", 2, 2, true, true, false, 0, 0, -1},
        {"both arrays", 2, 2, true, true, true, 1, 1, 2},
    };
    ScopedSettings settings;
    CBWAudioDeviceEngineImpl engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingSink player, recorder;
        (void)engine.SetPlaybackSink(&player);
        (void)engine.SetRecordSink(&recorder);
        // Eight channels of four frames cover the widest row, and the frame count passed below is
        // also 4.
        float samples[8][4] = {};
        float* channels[8];
        for (int i = 0; i < 8; ++i)
            channels[i] = samples[i];
        CBWAudioDeviceEngineImpl::OnDriverBlock(c.inputs, c.outputs, 4, c.inputArray ? channels : nullptr,
                                                c.outputArray ? channels : nullptr, c.user ? &engine : nullptr);
        EXPECT_EQ(player.renders, c.renders);
        EXPECT_EQ(recorder.captures, c.captures);
        const CountingSink& used = c.renders > 0 ? player : recorder;
        if (c.channels >= 0) {
            EXPECT_EQ(used.lastChannels, c.channels);
            EXPECT_EQ(used.lastSink, &used); // the sink is passed as the last argument too
        }
    }
    (void)engine.SetPlaybackSink(nullptr);
    (void)engine.SetRecordSink(nullptr);
    // The sinks of the loop are gone by now, so both pointers were cleared first. This call has no
    // expectation of its own: it passes by returning.
    float one[4] = {};
    float* array[1] = {one};
    CBWAudioDeviceEngineImpl::OnDriverBlock(1, 1, 4, array, array, &engine); // no sink: nothing
}

class EngineStream : public testing::Test {
protected:
    void Open(const FakeDriverConfig& config)
    {
        ASSERT_TRUE(m_control.Ok());
        m_control.Configure(config);
        ASSERT_EQ(m_engine.Open(nullptr, m_folder.Path().string()), S_OK);
    }

    ScopedSettings m_settings;
    // Declaration order matters: the control takes its module path from the folder, and the
    // engine, declared last, is destroyed first, while the folder and control still exist.
    FakeDriverFolder m_folder{{"BWFakeDs"}};
    FakeDriverControl m_control{m_folder.File("BWFakeDs.so")};
    CBWAudioDeviceEngineImpl m_engine;
};

TEST_F(EngineStream, StartAndStopFollowTheDeviceAndTheFlag)
{
    EXPECT_EQ(m_engine.GetSampleRate(0), 0); // the constructor's current record, rate 0.0
    EXPECT_EQ(m_engine.GetFramesPerBuffer(), 0);
    Open(FakeDriverConfig{});
    // Starting needs an open device, but stopping is accepted without one and reports success.
    EXPECT_EQ(m_engine.StartStreaming(), E_FAIL); // device closed
    EXPECT_FALSE(m_engine.IsStreaming());
    EXPECT_EQ(m_engine.StopStreaming(), S_OK);
    ASSERT_EQ(m_engine.OpenDevice(), S_OK);
    EXPECT_EQ(m_engine.GetSampleRate(0), 48000);
    EXPECT_EQ(m_engine.GetChannelCount(0), 2);
    EXPECT_EQ(m_engine.GetChannelCount(1), 2);
    // Only 0 (input) and 1 (output) name a direction; another value gives 0 channels.
    EXPECT_EQ(m_engine.GetChannelCount(2), 0);
    EXPECT_EQ(m_engine.GetFramesPerBuffer(), 512);
    ASSERT_EQ(m_engine.StartStreaming(), S_OK);
    ASSERT_EQ(m_engine.StartStreaming(), S_OK);
    EXPECT_EQ(m_control.Stats().plays, 1); // not started again
    EXPECT_EQ(m_engine.StopStreaming(), S_OK);
    EXPECT_FALSE(m_engine.IsStreaming());
    EXPECT_EQ(m_control.Stats().stops, 1);
    (void)m_engine.CloseDevice();
    EXPECT_EQ(m_engine.GetFramesPerBuffer(), 512); // the format of the last opening stays
}

TEST_F(EngineStream, ANegativeCurrentRateReadsAsZero)
{
    Open(FakeDriverConfig{});
    (void)m_engine.ReleaseDriver(nullptr);
    // With the driver released, a rate of -1 is pushed through the format call; the getter must
    // report 0 rather than the negative number.
    int rate = -1, bits = 16;
    (void)m_engine.SetRequestedFormat(&rate, &bits);
    EXPECT_EQ(m_engine.GetSampleRate(0), 0);
}

TEST_F(EngineStream, StreamingErrorsArePostedToTheNotificationTarget)
{
    Open(FakeDriverConfig{});
    std::vector<std::pair<platform::WParam, platform::LParam>> got;
    const platform::MessageId id = platform::RegisterMessage("QuenvarQVLDAudioDeviceLibraryErrorNotifyMsg");
    platform::MessageTarget target("", [&](platform::Message& m) -> platform::LResult {
        if (m.id == id)
            got.emplace_back(m.wParam, m.lParam);
        return 0;
    });
    // The target is set before the device opens, as the engine requires.
    m_engine.SetErrorNotification(target.Handle(), id);
    ASSERT_EQ(m_engine.OpenDevice(), S_OK);
    ASSERT_EQ(m_engine.StartStreaming(), S_OK);
    // Joining guarantees that the error has been posted before the loop below drains this thread's
    // queue, so the handler runs here and needs no lock around the vector.
    std::thread([&] { ASSERT_TRUE(m_control.notify(7, -3)); }).join(); // from the module's thread
    platform::Message m;
    while (platform::PeekMessage(m))
        (void)platform::DispatchMessage(m);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 7u);
    EXPECT_EQ(got[0].second, -3);
}

// Checks every input sample against the ramp, one block late, without allocating.
class CheckingRecorder final : public CBWAudioStreamSink {
public:
    // The frame count must equal the driver's block length, because ramp positions are computed
    // from it.
    explicit CheckingRecorder(int frames) : m_frames(frames) {}
    void CaptureBlock(int channels, int frames, float** buffers, CBWAudioStreamSink*) override
    {
        const int64_t block = m_blocks.load(std::memory_order_relaxed);
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < frames; ++k) {
                // Block 0 must be silent. With 512 frames, sample 5 of block 3 is compared with
                // ramp position (3 - 1) * 512 + 5 = 1029.
                const float expected = block == 0 ? 0.0f : FakeDriverRamp(c, (block - 1) * m_frames + k);
                if (buffers[c][k] != expected)
                    m_mismatches.fetch_add(1, std::memory_order_relaxed);
            }
        // Release pairs with the acquire load in the waiting loops; the count rises only after the
        // whole block has been checked.
        m_blocks.fetch_add(1, std::memory_order_release);
    }
    std::atomic<int64_t> m_blocks{0};
    std::atomic<int64_t> m_mismatches{0};

private:
    const int m_frames;
};

class PatternPlayer final : public CBWAudioStreamSink {
public:
    void RenderBlock(int channels, int frames, float** buffers, CBWAudioStreamSink*) override
    {
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < frames; ++k)
                buffers[c][k] = Value(c, m_frames + k);
        // Advanced after all channels are filled, so each channel of a block starts at the same
        // frame.
        m_frames += frames;
    }
    // Wrapping at 4194304 keeps each value a whole number that a float holds exactly, so the test
    // can compare with !=. The sign flip exposes swapped channels.
    static float Value(int channel, int64_t frame) { return static_cast<float>(frame % (1 << 22)) * (channel ? -1.0f : 1.0f); }
    int64_t m_frames = 0; // streaming thread only until the stream stops
};

TEST_F(EngineStream, TenSecondsOnTheModulesOwnThreadArriveOnceInOrderOneBlockLate)
{
    FakeDriverConfig config;
    config.threaded = 1;
    // Room for all the stream plays before the stop, however late a loaded machine lets
    // this thread see the ten seconds (at most the deadline's minute).
    config.recordFrames = 48000 * 75;
    Open(config);
    CheckingRecorder recorder(512);
    PatternPlayer player;
    (void)m_engine.SetRecordSink(&recorder);
    (void)m_engine.SetPlaybackSink(&player);
    ASSERT_EQ(m_engine.OpenDevice(), S_OK);
    ASSERT_EQ(m_engine.StartStreaming(), S_OK);
    // Integer division gives 937 whole blocks, or 479744 frames, just under ten seconds.
    const int64_t blocks = 48000 * 10 / 512;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop ends on either condition, so the expectation after it tells success from a timeout.
    while (recorder.m_blocks.load(std::memory_order_acquire) < blocks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(recorder.m_blocks.load(), blocks) << "the stream stopped short of ten seconds of input";
    // Stopping comes before the player's frame counter is read, since that counter is not atomic.
    EXPECT_EQ(m_engine.StopStreaming(), S_OK);
    EXPECT_EQ(m_engine.CloseDevice(), S_OK);
    EXPECT_EQ(recorder.m_mismatches.load(), 0);
    int64_t frames = 0;
    const float* out0 = m_control.recorded(0, &frames);
    const float* out1 = m_control.recorded(1, &frames);
    ASSERT_GE(frames, blocks * 512);
    // Equal totals show that no rendered block was lost or played twice; the loop below then
    // checks content and order.
    EXPECT_EQ(frames, player.m_frames);
    int64_t wrong = 0;
    // Mismatches are summed so that a shifted stream yields one failure instead of thousands.
    for (int64_t k = 0; k < frames; ++k)
        wrong += out0[k] != PatternPlayer::Value(0, k) || out1[k] != PatternPlayer::Value(1, k);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(m_engine.Close(), S_OK);
}

// ALSA reads a configuration of the test's own: a null device.
class AlsaNullConfig {
public:
    explicit AlsaNullConfig(const std::filesystem::path& folder)
    {
        const auto config = folder / "asound.conf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // ALSA reads it.
        std::ofstream(config) << "pcm.null { type null }\n";
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        // ALSA caches its global configuration; dropping it makes the next open read the file
        // named above. The destructor drops it again so that later tests don't inherit the null
        // device.
        snd_config_update_free_global();
    }
    ~AlsaNullConfig()
    {
        snd_config_update_free_global();
        ::unsetenv("ALSA_CONFIG_PATH");
    }
};

TEST(DeviceEngineStreaming, ARealAlsaStreamRunsThroughTheHostAndTheEngine)
{
    ScopedSettings settings;
    FakeDriverFolder folder({"BWFakeAlsa"});
    AlsaNullConfig alsa(folder.Path());
    CBWAudioDeviceEngineImpl engine;
    ASSERT_EQ(engine.Open(nullptr, folder.Path().string()), S_OK);
    CheckingRecorder recorder(512);
    PatternPlayer player;
    (void)engine.SetRecordSink(&recorder);
    (void)engine.SetPlaybackSink(&player);
    ASSERT_EQ(engine.OpenDevice(), S_OK);
    ASSERT_EQ(engine.StartStreaming(), S_OK);
    while (recorder.m_blocks.load(std::memory_order_acquire) < 200) // about two seconds
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(engine.StopStreaming(), S_OK);
    // Closing here matters because the sinks, declared after the engine, are destroyed before it.
    EXPECT_EQ(engine.Close(), S_OK);
    EXPECT_EQ(recorder.m_mismatches.load(), 0);
    EXPECT_GE(player.m_frames, 200 * 512);
}

} // namespace
