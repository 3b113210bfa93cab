/*
 * Plays two routes of one converter into a fake audio device, first a DSF file and then float PCM,
 * and checks the bytes the device recorded. The fixture puts a backend holding the device into the
 * process-wide driver list, and the routes then ask for the device by name. Each route goes from
 * Start through the end event to Stop, and the recording is read only after Stop.
 */
#include "soundpool/converter/CDsdAudioConverter.h"
#include "soundpool/tests/PoolTestSupport.h"

#include "platform/audio/FakeAudioDevice.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace platform::audio;
using pooltest::TempDir;

// Both values are one pattern in either bit order: 0x69 is 01101001, which reversed is 10010110,
// or 0x96.
bool Idle(unsigned char b) { return b == 0x69 || b == 0x96; }

class DeviceRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioDriverList::Instance().AddBackend(m_backend);
        FakeDeviceConfig config;
        config.inputs = 0;
        config.outputs = 2;
        config.preferredBuffer = 2048;
        config.mode = FakeSwitchMode::Lockstep;
        m_device = std::make_shared<FakeAudioDevice>("Fake DSD route", config);
        m_backend->Add(m_device);
    }
    // The list outlives the fixture, so a backend left in it would still be there for later tests.
    void TearDown() override { AudioDriverList::Instance().RemoveBackend(m_backend.get()); }

    std::shared_ptr<FakeAudioBackend> m_backend = std::make_shared<FakeAudioBackend>();
    std::shared_ptr<FakeAudioDevice> m_device;
};

TEST_F(DeviceRoutes, DsfAndPcmReachTheDriverWithIdleAroundTheData)
{
    TempDir dir;
    const std::string path = dir.File("pattern.dsf");
    pooltest::WriteSilentDsf(path, 22050);
    {
        // Replace the silence of the payload by a pattern the device must play.
        auto bytes = pooltest::ReadAll(path);
        // Sample data in a DSF file starts at byte 92, after chunks of 28 and 52 bytes and a
        // 12-byte data header, so the headers stay intact.
        std::fill(bytes.begin() + 92, bytes.end(), 0x55);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    {
        CDsdAudioConverter converter;
        ASSERT_EQ(converter.Initialize(true), S_OK);
        platform::Event end(platform::EventReset::Manual);
        converter.SetEvent(&end);
        TDsdConvDsdf2Asioo route;
        route.path = path;
        route.deviceName = "Fake DSD route";
        route.duration = 22050 + 4410; // the file and a tenth of a second after it
        ASSERT_EQ(converter.Start(CDsdAudioConverter::eRouteDsdf2Asioo, route), S_OK);
        EXPECT_TRUE(m_device->IsDsdFormat());
        EXPECT_TRUE(end.Wait(60000)) << "the converter never signalled the end of its route";
        ASSERT_EQ(converter.Stop(1), S_OK);
        const auto played = m_device->Played(0);
        ASSERT_FALSE(played.empty());
        const auto first = std::find_if(played.begin(), played.end(), [](unsigned char b) { return !Idle(b); });
        ASSERT_NE(first, played.end());
        const auto last = std::find_if(played.rbegin(), played.rend(), [](unsigned char b) { return !Idle(b); });
        // base() of a reverse iterator lies one past its element, so the range runs from the first
        // to the last non-idle byte, and an idle gap inside it fails here. 0xAA is 0x55 with its
        // bits reversed.
        EXPECT_TRUE(std::all_of(first, last.base(), [](unsigned char b) { return b == 0x55 || b == 0xAA; }));
        // 22050 engine samples are 8 bytes each of one channel.
        EXPECT_EQ(last.base() - first, 22050 * 8);
        EXPECT_TRUE(Idle(played.back()));

        // PCM to the device: the modulator's words reach it until the route's end.
        const size_t before = played.size();
        converter.SetEvent(&end);
        // The event is manual-reset and still set from the first route; without this the second
        // Wait would return at once.
        end.Reset();
        TDsdConvPcms2Asioo pcm;
        pcm.deviceName = route.deviceName;
        pcm.duration = 4410;
        ASSERT_EQ(converter.Start(CDsdAudioConverter::eRoutePcms2Asioo, pcm), S_OK);
        std::vector<float> l(1024, 0.25f), r(1024, -0.25f);
        float* planes[] = {l.data(), r.data()};
        // Five blocks make 5120 frames, more than the 4410 the route lasts.
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(converter.WritePcmFloat(planes, 2, 1024), S_OK);
        converter.SetStopEvent();
        EXPECT_TRUE(end.Wait(60000)) << "the converter never signalled the end of its route";
        ASSERT_EQ(converter.Stop(1), S_OK);
        const auto after = m_device->Played(0);
        EXPECT_GE(after.size(), before + 4410 * 8);
        // Searching from the old size keeps the first route's pattern from satisfying this check.
        EXPECT_TRUE(std::any_of(after.begin() + static_cast<std::ptrdiff_t>(before), after.end(),
                                [](unsigned char b) { return !Idle(b); }));
        ASSERT_EQ(converter.Uninitialize(), S_OK);
    }
}

} // namespace
