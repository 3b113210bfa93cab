// The renderer's volume over the scripted sound card, and its notices.
#include "dsd-filters/renderer/CDsfRenderer.h"
#include "dsd-filters/renderer/CRendererVolumeMixer.h"
#include "dsd-filters/tests/DsdFilterTestSupport.h"
#include "platform/audio/tests/AlsaTestCard.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace dsdfilters;
using namespace dsdfilters::testing;
using namespace platform::audio;

class CTestHost final : public IDsfRendererHost {
public:
    explicit CTestHost(std::string file) : m_file(std::move(file)) {}
    std::optional<std::string> UpstreamFileName() override { return m_file; }
    void EndOfStream() override {}
    void ShowNotice(const SNotice& notice) override { notices.push_back(notice); }
    void RequestState(bool playing) override { requests.push_back(playing); }

    std::vector<SNotice> notices;
    std::vector<bool> requests;

private:
    std::string m_file;
};

// The user's side of the scripted card: its speaker volume, read and written directly.
class CUserMixer final {
public:
    // Opens a mixer device of its own on the test card, so its writes reach the renderer's mixer
    // as changes from outside.
    CUserMixer()
    {
        std::unique_ptr<IMixerBackend> backend;
        const auto system = MakeAlsaMixerSystem({platform::audio::testing::kAlsaTestCard});
        EXPECT_EQ(system->Open(0, backend), S_OK);
        m_device = std::make_unique<MixerDevice>(std::move(backend));
        EXPECT_EQ(m_device->GetLineByComponentType(kMixerSpeakers, m_line), S_OK);
        std::vector<MixerControl> controls;
        EXPECT_EQ(m_device->GetLineControls(m_line.lineId, controls), S_OK);
        for (const MixerControl& c : controls)
            if (c.type == kMixerControlVolume)
                m_volume = c.id;
    }
    // Left, then the right value on every further channel, as the mixer control sets them.
    void Set(uint32_t left, uint32_t right)
    {
        // With 3 channels, Set(40000, 20000) writes {40000, 20000, 20000}. The line needs at least
        // one channel, as values[0] is written unconditionally.
        std::vector<uint32_t> values(m_line.channels, right);
        values[0] = left;
        EXPECT_EQ(m_device->SetDetails(m_volume, m_line.channels, 0, values), S_OK);
    }
    std::vector<uint32_t> Get()
    {
        std::vector<uint32_t> values;
        EXPECT_EQ(m_device->GetDetails(m_volume, m_line.channels, 0, values), S_OK);
        return values;
    }
    [[nodiscard]] uint32_t Channels() const { return m_line.channels; }

private:
    std::unique_ptr<MixerDevice> m_device;
    MixerLine m_line;
    uint32_t m_volume = 0;
};

// Builds the same layout as CUserMixer::Set, so stored and read levels can be compared with it
// whole.
std::vector<uint32_t> Levels(uint32_t channels, uint32_t left, uint32_t right)
{
    std::vector<uint32_t> values(channels, right);
    values[0] = left;
    return values;
}

class RendererVolumeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartGstreamer(); }
    // The card and the default mixer's name are set before a test makes a renderer, which opens
    // its mixer by then.
    void SetUp() override
    {
        platform::audio::testing::UseAlsaTestCard();
        SetMachineText(kFilterSettingsKey, "DefaultMixerName", platform::audio::testing::kAlsaTestCard);
        m_file = WriteDsf(TempFolder("volume") / "short.dsf", 0.5);
    }
    void TearDown() override { std::filesystem::remove(m_file.path); }

    SDsfFile m_file;
};

TEST_F(RendererVolumeTest, PlayersVolumeScalesTheUsersLevelsAndTheyComeBackAtTheEnd)
{
    CFakeDsdDriver driver(FakeSwitchMode::Timed);
    CUserMixer user;
    // Set before the renderer exists, because the levels found at opening are the ones it stores
    // and scales from.
    user.Set(40000, 20000);
    const uint32_t n = user.Channels();
    CTestHost host(m_file.path.string());
    {
        CDsfRenderer renderer(host);
        // Not owned, and gone with the last renderer, so it must not be used past this scope.
        CRendererVolumeMixer* mixer = CDsfRenderer::SharedVolumeMixer();
        ASSERT_NE(mixer, nullptr);
        ASSERT_TRUE(mixer->IsOpen());
        EXPECT_EQ(mixer->StoredLevels(), Levels(n, 40000, 20000));
        ASSERT_EQ(renderer.Pause(), S_OK);
        ASSERT_EQ(renderer.Run(), S_OK);

        // Volumes are hundredths of a decibel: -602 is a factor of 10^(-6.02/20), just over 0.5,
        // so 40000 gives about 20001, within the tolerance.
        struct Case {
            int32_t volume;
            uint32_t left, right; // expected levels, within 2
            int32_t stored;       // get_Volume afterwards
        } cases[] = {
            {0, 40000, 20000, -10000},      // the user's own level: nothing written, nothing stored
            {-602, 20000, 10000, -602},     // half
            {-10000, 0, 0, -10000},         // silence at the control's minimum
            {1200, 40000, 20000, 0},        // above 0 dB counts as 0 dB
        };
        // The order matters, since all cases share one renderer. After silence the card stands at
        // 0, so the last case reaches 40000 only if scaling starts from the stored levels and not
        // from the current ones.
        for (const Case& c : cases) {
            ASSERT_EQ(renderer.put_Volume(c.volume), S_OK);
            const std::vector<uint32_t> now = user.Get();
            ASSERT_EQ(now.size(), n);
            EXPECT_NEAR(now[0], c.left, 2.0) << c.volume;
            for (uint32_t i = 1; i < n; ++i)
                EXPECT_NEAR(now[i], c.right, 2.0) << c.volume << " channel " << i;
            EXPECT_EQ(renderer.get_Volume(), c.stored) << c.volume;
        }

        // A change the user makes while playing is the new level to scale from.
        ASSERT_EQ(renderer.put_Volume(-602), S_OK);
        // The card now stands at about half, yet the stored levels must still be the user's, or
        // each further volume change would compound.
        EXPECT_EQ(mixer->StoredLevels(), Levels(n, 40000, 20000));
        user.Set(30000, 30000);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The change is noticed asynchronously and may take more than one notice to cover all
        // channels, so the levels are checked again after each wait and the deadline ends a
        // failing run.
        while (mixer->StoredLevels() != Levels(n, 30000, 30000) && std::chrono::steady_clock::now() < deadline)
            (void)mixer->WaitNotices(mixer->Notices() + 1, 1000);
        EXPECT_EQ(mixer->StoredLevels(), Levels(n, 30000, 30000));
        // The same volume as before must still be written, because the user's change replaced the
        // scaled level: half of 30000 is 15000.
        ASSERT_EQ(renderer.put_Volume(-602), S_OK);
        EXPECT_NEAR(user.Get()[0], 15000, 2.0);
        ASSERT_EQ(renderer.Stop(), S_OK);
    }
    // The last renderer gone: the user's levels are back.
    EXPECT_EQ(CDsfRenderer::SharedVolumeMixer(), nullptr);
    // What comes back is the user's latest level, not the 40000 and 20000 found at opening.
    EXPECT_EQ(user.Get(), Levels(n, 30000, 30000));
}

// A mixer that reports every change, the controller's own included, while it writes.
TEST(RendererVolumeMixer, ItsOwnWritesAreNotTakenForTheUsersAndLevelsStayInRange)
{
    MixerElement master;
    master.name = "Master";
    master.playbackChannels = 3;
    master.playbackVolume = true;
    master.playbackMax = 1000;
    auto card = std::make_unique<FakeMixerBackend>(std::vector<MixerElement>{master});
    // The system takes over the backend below; this pointer stays usable only as long as the
    // system keeps it.
    FakeMixerBackend* raw = card.get();
    // The starting levels are written before the mixer opens, so they count as its first stored
    // levels and not as changes.
    ASSERT_EQ(raw->Set(0, MixerValue::PlaybackVolume, 0, 800), S_OK);
    ASSERT_EQ(raw->Set(0, MixerValue::PlaybackVolume, 1, 400), S_OK);
    ASSERT_EQ(raw->Set(0, MixerValue::PlaybackVolume, 2, 400), S_OK);
    auto system = std::make_shared<FakeMixerSystem>();
    system->Add("Studio Card", std::move(card));
    CRendererVolumeMixer mixer(system, "Studio Card");
    ASSERT_TRUE(mixer.IsOpen());
    EXPECT_EQ(mixer.StoredLevels(), (std::vector<uint32_t>{800, 400, 400}));
    ASSERT_TRUE(mixer.SetLevel(0.5));
    // Shows that the mixer's own writes were reported back to it, without which the next check
    // would prove nothing.
    EXPECT_GE(mixer.Notices(), 1u);
    EXPECT_EQ(mixer.StoredLevels(), (std::vector<uint32_t>{800, 400, 400}));
    // Half of the stored 400.
    EXPECT_EQ(raw->Value(0, MixerValue::PlaybackVolume, 1), 200);
    EXPECT_FALSE(mixer.SetLevel(0.5)); // nothing to change
    ASSERT_EQ(raw->Set(0, MixerValue::PlaybackVolume, 0, 1000), S_OK); // the user's change
    // A user's change makes all current levels the new base, not just the changed channel: the
    // others stand at 200 from the scaling and are stored as that.
    EXPECT_EQ(mixer.StoredLevels(), (std::vector<uint32_t>{1000, 200, 200}));
    ASSERT_TRUE(mixer.SetLevel(0.5));
    EXPECT_EQ(raw->Value(0, MixerValue::PlaybackVolume, 0), 500);
    // Unlimited, 1.5 times 1000 would be 1500, beyond the control's maximum of 1000.
    ASSERT_TRUE(mixer.SetLevel(1.5)); // no louder than the user's level
    EXPECT_EQ(raw->Value(0, MixerValue::PlaybackVolume, 0), 1000);
}

TEST_F(RendererVolumeTest, VolumeSetWhilePausedAndMuteApplyAtEveryRun)
{
    CFakeDsdDriver driver(FakeSwitchMode::Timed);
    CUserMixer user;
    user.Set(40000, 20000);
    CTestHost host(m_file.path.string());
    CDsfRenderer renderer(host);
    ASSERT_EQ(renderer.Pause(), S_OK);
    ASSERT_EQ(renderer.put_Volume(-602), S_OK);
    EXPECT_EQ(user.Get()[0], 40000u); // not before the run
    // The second round shows that a volume set once is applied again at a later run.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(renderer.Run(), S_OK);
        EXPECT_NEAR(user.Get()[0], 20000, 2.0) << "run " << run;
        // Mute writes 0 to the card but leaves the volume setting alone, so unmuting returns to
        // half the user's level and get_Volume still gives -602.
        renderer.SetMute(true);
        EXPECT_EQ(user.Get()[0], 0u);
        renderer.SetMute(false);
        EXPECT_NEAR(user.Get()[0], 20000, 2.0);
        EXPECT_EQ(renderer.get_Volume(), -602);
        ASSERT_EQ(renderer.Pause(), S_OK);
        // Puts the card back at full user level, so the 20000 seen in the next round can only come
        // from that run applying the volume.
        user.Set(40000, 20000);
    }
    ASSERT_EQ(renderer.Stop(), S_OK);
}

TEST_F(RendererVolumeTest, FirstRunNoticeOnceAndOneFailureNoticeForFailuresWithinTenSeconds)
{
    SetMachineText(kFilterSettingsKey, "SatelliteDLLPath", QVLD_DSD_TEXTS);
    // These values outlast a run. Deleting them makes both the first-run and the failure notice
    // due, and with no driver name set Run() fails with kNoAudioHardware.
    DeleteUserValue(kFilterSettingsKey, "AlreadyLoaded");
    DeleteUserValue(kFilterSettingsKey, "BeforeNotifyTime");
    DeleteUserValue(kAsioSettingsKey, "CurrentASIODriverName");
    CTestHost host(m_file.path.string());
    CDsfRenderer renderer(host);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(renderer.Run(), kNoAudioHardware);
    // Three failures give one first-run notice and one warning; unsuppressed warnings would make
    // it four. It is an ASSERT because the lines below index both.
    ASSERT_EQ(host.notices.size(), 2u);
    EXPECT_FALSE(host.notices[0].warning);
    EXPECT_TRUE(host.notices[1].warning);
    EXPECT_EQ(host.notices[0].caption, "DSF Renderer");
    EXPECT_NE(host.notices[0].text.find("natively"), std::string::npos);
    EXPECT_NE(host.notices[1].text.find("could not be played"), std::string::npos);
    // Without the texts nothing is shown, and the playing state is as before.
    SetMachineText(kFilterSettingsKey, "SatelliteDLLPath", "/nonexistent/texts.txt");
    // Makes both notices due again, so an unchanged count is owed to the missing texts and not to
    // the suppression.
    DeleteUserValue(kFilterSettingsKey, "AlreadyLoaded");
    DeleteUserValue(kFilterSettingsKey, "BeforeNotifyTime");
    EXPECT_EQ(renderer.Run(), kNoAudioHardware);
    EXPECT_EQ(host.notices.size(), 2u);
    EXPECT_EQ(renderer.RunState(), ERunState::Stopped);
}

} // namespace
