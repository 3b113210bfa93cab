/*
 * Tests the driver list and the fake audio device without sound hardware. One test checks that the
 * list lends a single driver at a time; the others get a driver from a FakeAudioBackend and call
 * Init before anything else. In the lockstep test the device calls a RecordingHost, the test fills
 * and reads the shared buffers between switches, and OutputReady drives the next ones.
 */
#include "platform/audio/FakeAudioDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::audio {
namespace {

// Records the switches it receives.
class RecordingHost final : public IAsioHost {
public:
    void BufferSwitch(int32_t half, bool) override { halves.push_back(half); }
    const AsioTimeInfo* BufferSwitchTimeInfo(const AsioTimeInfo* time, int32_t half, bool) override
    {
        halves.push_back(half);
        // Only this callback records positions, so three expected positions mean all three
        // switches came through it.
        positions.push_back(time->samplePosition);
        return time;
    }
    int32_t AsioMessage(int32_t selector, int32_t, void*, double*) override { return selector == 3 ? 1 : 0; }
    void SampleRateDidChange(double) override {}
    std::vector<int32_t> halves;
    std::vector<int64_t> positions;
};

TEST(AudioDriverList, LendsOneDriverAtATimeByName)
{
    auto backend = std::make_shared<FakeAudioBackend>();
    backend->Add(std::make_shared<FakeAudioDevice>("Fake List A", FakeDeviceConfig{}));
    backend->Add(std::make_shared<FakeAudioDevice>("Fake List B", FakeDeviceConfig{}));
    AudioDriverList list;
    list.AddBackend(backend);
    EXPECT_EQ(list.DriverNames(), (std::vector<std::string>{"Fake List A", "Fake List B"}));
    // A failed request takes no lease, since the next one succeeds.
    EXPECT_EQ(list.Acquire("Nobody"), nullptr);
    auto lease = list.Acquire("Fake List A");
    ASSERT_NE(lease, nullptr);
    EXPECT_EQ(lease->Name(), "Fake List A");
    EXPECT_EQ(list.Acquire("Fake List B"), nullptr);
    // Driver B stays unavailable until the lease on A is gone.
    lease.reset();
    EXPECT_NE(list.Acquire("Fake List B"), nullptr);
}

TEST(FakeAudioDevice, LockstepSwitchesCaptureOutputAndFeedInput)
{
    FakeDeviceConfig config;
    config.inputs = 1;
    config.outputs = 1;
    config.pcmType = kInt16LSB;
    // Four 16-bit samples make 8 bytes a half, the size behind the byte offsets below.
    config.preferredBuffer = 4;
    auto device = std::make_shared<FakeAudioDevice>("Fake Lockstep", config);
    FakeAudioBackend backend;
    backend.Add(device);
    auto driver = backend.CreateDriver("Fake Lockstep");
    ASSERT_NE(driver, nullptr);
    AsioDriverInfo info;
    ASSERT_EQ(driver->Init(info), kAseOK);
    device->SetInput(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    AsioBufferInfo buffers[2] = {{true, 0, {}}, {false, 0, {}}};
    RecordingHost host;
    ASSERT_EQ(driver->CreateBuffers(buffers, 2, 4, &host), kAseOK);
    ASSERT_EQ(driver->Start(), kAseOK);
    ASSERT_EQ(host.halves, (std::vector<int32_t>{0}));
    EXPECT_EQ(static_cast<unsigned char*>(buffers[0].buffers[0])[7], 8);
    static_cast<unsigned char*>(buffers[1].buffers[0])[0] = 0xAB;
    // With one skip, OutputReady runs two switches: half 1 at sample 4, then half 0 at sample 8.
    device->InjectSkips(1);
    ASSERT_EQ(driver->OutputReady(), kAseOK);
    EXPECT_EQ(host.halves, (std::vector<int32_t>{0, 1, 0}));
    EXPECT_EQ(host.positions, (std::vector<int64_t>{0, 4, 8}));
    const auto played = device->Played(0);
    // Two finished blocks of 8 bytes; the first begins with the byte written into half 0 above.
    ASSERT_EQ(played.size(), 16u);
    EXPECT_EQ(played[0], 0xAB);
    // The second input block takes the remaining bytes 9 and 10 and is filled up with zeros.
    EXPECT_EQ(static_cast<unsigned char*>(buffers[0].buffers[1])[1], 10);
    EXPECT_EQ(static_cast<unsigned char*>(buffers[0].buffers[1])[2], 0);
    EXPECT_EQ(device->SendMessage(kAsioResetRequest), 1);
    (void)driver->Exit();
    EXPECT_FALSE(device->Switch());
}

TEST(FakeAudioDevice, FormatAndRateAnswersFollowTheConfiguration)
{
    FakeDeviceConfig config;
    config.dsdCapable = false;
    config.rateSticks = false;
    auto device = std::make_shared<FakeAudioDevice>("Fake Rates", config);
    FakeAudioBackend backend;
    backend.Add(device);
    auto driver = backend.CreateDriver("Fake Rates");
    AsioDriverInfo info;
    ASSERT_EQ(driver->Init(info), kAseOK);
    AsioIoFormat format;
    format.formatType = kAsioDSDFormat;
    EXPECT_NE(driver->Future(kAsioSetIoFormat, &format), kAseSuccess);
    EXPECT_EQ(driver->CanSampleRate(12345.0), kAseNoClock);
    // The call is accepted, yet with rateSticks off the rate still reads 44100.
    EXPECT_EQ(driver->SetSampleRate(48000.0), kAseOK);
    double rate = 0;
    ASSERT_EQ(driver->GetSampleRate(rate), kAseOK);
    EXPECT_EQ(rate, 44100.0);
}

} // namespace
} // namespace platform::audio
