// The mixer control object over an in-memory card, and its module.
#include "mixer/CWendalMixerDevice.h"
#include "platform/audio/tests/AlsaTestCard.h"
#include "platform/com/ComModule.h"
#include "platform/messages/MessageTarget.h"
#include "platform/messages/Messages.h"
#include "platform/module/Module.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistrySandbox.h"

#include <gtest/gtest.h>

namespace mixer {
namespace {

using namespace platform::audio;
using platform::ComPtr;

// Elements of the card: the indexes the fixture reads values back by.
enum : size_t { kMaster, kCd, kPcm, kSynth, kMic, kCaptureSource };

// Gives each test its own card and a device already switched to it. Tests drive the device and
// then read the card directly, so a wrong value can't be hidden by the device reading back its own
// mistake.
class MixerControlTest : public ::testing::Test {
protected:
    // The elements must be handed over in the order of the index enum above, since the tests look
    // values up by position. The ranges differ on purpose: Master goes to 65535, PCM to 255, CD
    // playback to 100 and the capture volumes to 31, so mixing up two lines shows as a wrong
    // limit.
    void SetUp() override
    {
        MixerElement master{.name = "Master", .playbackChannels = 6, .playbackVolume = true,
                            .playbackSwitch = true, .playbackMax = 65535, .enumItems = {}};
        MixerElement cd{.name = "CD", .playbackChannels = 2, .playbackVolume = true, .playbackSwitch = true,
                        .playbackMax = 100, .captureChannels = 2, .captureVolume = true, .captureMax = 31,
                        .enumItems = {}};
        MixerElement pcm{.name = "PCM", .playbackChannels = 6, .playbackVolume = true, .playbackSwitch = true,
                         .playbackMax = 255, .enumItems = {}};
        MixerElement synth{.name = "Synth", .playbackChannels = 2, .playbackVolume = true,
                           .playbackSwitch = true, .playbackMax = 100, .enumItems = {}};
        MixerElement mic{.name = "Mic", .captureChannels = 1, .captureVolume = true, .captureMax = 31,
                         .enumItems = {}};
        MixerElement source{.name = "Capture Source", .enumItems = {"Mic", "CD", "Line"}};
        auto owned = std::make_unique<FakeMixerBackend>(std::vector{master, cd, pcm, synth, mic, source});
        // The raw pointer has to be taken before the move below, because `owned` is null
        // afterwards.
        card = owned.get();
        auto system = std::make_shared<FakeMixerSystem>();
        system->Add("Scripted card", std::move(owned));
        device = platform::MakeCom<CWendalMixerDevice>(system);
        // Index 0 is the one card added above. The second argument is zero here, where the ALSA
        // test passes the handle of a message target. A fatal failure in SetUp keeps the test body
        // from running on an unopened device.
        ASSERT_EQ(device->fSelectMixerDevice(0, 0), S_OK);
    }
    // Writes the levels past the device, straight to the card, one channel per list entry starting
    // at channel 0. The device under test therefore meets levels it did not set itself.
    void SetMaster(std::initializer_list<long> levels)
    {
        uint32_t c = 0;
        for (long v : levels)
            ASSERT_EQ(card->Set(kMaster, MixerValue::PlaybackVolume, c++, v), S_OK);
    }
    std::vector<long> Master() const
    {
        std::vector<long> out;
        for (uint32_t c = 0; c < 6; ++c)
            out.push_back(card->Value(kMaster, MixerValue::PlaybackVolume, c));
        return out;
    }

    // Not owned by the fixture: ownership of the backend went into the mixer system in SetUp, so
    // this must not be deleted here.
    FakeMixerBackend* card = nullptr;
    ComPtr<CWendalMixerDevice> device;
};

TEST_F(MixerControlTest, WideSpeakerLineKeepsItsBalanceAndReportsTwoChannels)
{
    // The larger argument becomes the level of the loudest channel and the others follow in
    // proportion. Here the peak goes from 40000 to 30000, a factor of 0.75, so 20000 becomes
    // 15000, 10000 becomes 7500 and the silent channel stays at 0.
    SetMaster({40000, 20000, 40000, 0, 10000, 10000});
    EXPECT_EQ(device->fSetSpeakerVolume(30000, 20000), S_OK);
    EXPECT_EQ(Master(), (std::vector<long>{30000, 15000, 30000, 0, 7500, 7500}));

    int32_t channels = -1, items = -1, size = -1;
    Int32Array values;
    ASSERT_EQ(device->fGetSpeakerVolume(&channels, &items, &size, &values), S_OK);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(items, 1);
    EXPECT_EQ(size, 4);
    // Both reported values are the loudest channel's level, not channels 0 and 1, which hold 30000
    // and 15000 at this point.
    EXPECT_EQ(values, (Int32Array{30000, 30000}));

    // Turned fully down, the line comes back with the balance saved last.
    SetMaster({0, 0, 0, 0, 0, 0});
    // All zeros carry no proportions to scale, so the result depends on the balance left by the
    // earlier call. This time the right argument is the larger one: 15000 of 30000 is one half,
    // which gives 20000 of 40000.
    EXPECT_EQ(device->fSetSpeakerVolume(20000, 40000), S_OK);
    EXPECT_EQ(Master(), (std::vector<long>{40000, 20000, 40000, 0, 10000, 10000}));

    // One above the element's maximum of 65535, so the limit itself is the last accepted value.
    EXPECT_EQ(device->fSetSpeakerVolume(65536, 0), E_FAIL);
    EXPECT_EQ(device->fSetSpeakerVolume(-1, 0), E_FAIL); // unsigned: far above the maximum
}

TEST_F(MixerControlTest, TwoValueWritesFillEveryChannelOfTheLine)
{
    // Six-channel wave-out line: the first channel takes the left value, all others the right.
    ASSERT_EQ(device->fSetWaveOutVolume(100, 200), S_OK);
    for (uint32_t c = 0; c < 6; ++c)
        EXPECT_EQ(card->Value(kPcm, MixerValue::PlaybackVolume, c), c == 0 ? 100 : 200) << c;

    int32_t minimum = -1, maximum = -1;
    ASSERT_EQ(device->fGetCDMinMaxVolume(&minimum, &maximum), S_OK);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 100);
    // The write counter is read before the refused call. An equal count afterwards shows that 101,
    // one above the maximum, was turned down before anything reached the card, including the valid
    // right value.
    const size_t writes = card->Writes();
    EXPECT_EQ(device->fSetCDVolume(maximum + 1, 0), E_FAIL);
    EXPECT_EQ(card->Writes(), writes);
    ASSERT_EQ(device->fSetCDVolume(70, 30), S_OK);

    int32_t channels = -1, items = -1, size = -1;
    Int32Array values;
    ASSERT_EQ(device->fGetCDVolume(&channels, &items, &size, &values), S_OK);
    EXPECT_EQ(channels, 2);
    // The CD line has exactly two channels, so left and right come back as they were set, unlike
    // the speaker line, which reports its peak twice.
    EXPECT_EQ(values, (Int32Array{70, 30}));
}

TEST_F(MixerControlTest, MutesByTypeAndByName)
{
    // Starts at a value that is neither answer, so the check for 0 also proves that the call wrote
    // its result.
    int32_t muted = -1;
    ASSERT_EQ(device->fIsCDMuted(&muted), S_OK);
    EXPECT_EQ(muted, 0);
    ASSERT_EQ(device->fCDMuteOn(), S_OK);
    EXPECT_EQ(card->Value(kCd, MixerValue::PlaybackSwitch, 1), 0); // muted: switch off
    ASSERT_EQ(device->IsMuted(static_cast<int32_t>(kMixerSrcCompactDisc), &muted), S_OK);
    EXPECT_EQ(muted, 1);

    // The playback lines' mute setter works as the one by name.
    ASSERT_EQ(device->fPlaybackMuteByName(BStr::FromUtf8("CD"), 0), S_OK);
    // A mute flag of 0 means sound on, which is a switch value of 1 on the card: the two have
    // opposite senses.
    EXPECT_EQ(card->Value(kCd, MixerValue::PlaybackSwitch, 0), 1);
    ASSERT_EQ(device->fDeviceMuteByName(BStr::FromUtf8("Synth"), 1), S_OK);
    // Muting by the name Synth is read back through the MIDI query, which ties that query to the
    // Synth element.
    ASSERT_EQ(device->fIsMidiMuted(&muted), S_OK);
    EXPECT_EQ(muted, 1);

    ASSERT_EQ(device->fSpeakerMuteOn(), S_OK);
    for (uint32_t c = 0; c < 6; ++c)
        EXPECT_EQ(card->Value(kMaster, MixerValue::PlaybackSwitch, c), 0) << c;
}

TEST_F(MixerControlTest, NamesAreMatchedExactly)
{
    int32_t minimum = -1, maximum = -1;
    EXPECT_EQ(device->fDeviceGetMinMaxVolumeByName(BStr::FromUtf8("CD"), &minimum, &maximum), S_OK);
    EXPECT_EQ(maximum, 100);
    // Differs from the element's name only in case, and that is enough to fail.
    EXPECT_EQ(device->fDeviceGetMinMaxVolumeByName(BStr::FromUtf8("cd"), &minimum, &maximum), E_FAIL);
    // Starts at 0 and is expected to be 1 after the failed lookup: a line that can't be found is
    // reported as muted as well as failing.
    int32_t muted = 0;
    EXPECT_EQ(device->fIsPlaybackMutedByName(BStr::FromUtf8("synth"), &muted), E_FAIL);
    EXPECT_EQ(muted, 1);
    EXPECT_EQ(device->fSelectWaveInDeviceByName(BStr::FromUtf8("mic")), E_FAIL);

    platform::Variant names;
    // The names follow the items of the capture source list and their order. Line is among them
    // although the card has no element of that name, so the list can't come from the elements with
    // a capture volume.
    ASSERT_EQ(device->fGetWaveInDeviceNames(&names), S_OK);
    ASSERT_EQ(names.Type(), platform::VarType::BstrArray);
    const auto* list = names.Get<platform::BStrArray>();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].Utf8(), "Mic");
    EXPECT_EQ((*list)[1].Utf8(), "CD");
    EXPECT_EQ((*list)[2].Utf8(), "Line");
    // Master has a playback volume too but is not listed, and Mic has none.
    ASSERT_EQ(device->fGetPlaybackDeviceNames(&names), S_OK);
    EXPECT_EQ(names.Get<platform::BStrArray>()->size(), 3u); // CD, PCM, Synth

    Int32Array values;
    int32_t channels = 0, items = 0, size = 0;
    ASSERT_EQ(device->fGetWaveInDeviceVolumeByName(BStr::FromUtf8("Mic"), &channels, &items, &size, &values), S_OK);
    EXPECT_EQ(channels, 1);
    // As a wave-in device, CD means the element's capture volume with its maximum of 31, not the
    // playback volume that goes to 100. That is why 32 is refused further down.
    ASSERT_EQ(device->fSetWaveInDeviceVolumeByName(BStr::FromUtf8("CD"), 20, 10), S_OK);
    EXPECT_EQ(card->Value(kCd, MixerValue::CaptureVolume, 1), 10);
    EXPECT_EQ(device->fSetWaveInDeviceVolumeByName(BStr::FromUtf8("CD"), 32, 10), E_FAIL);
}

TEST_F(MixerControlTest, StoreChooseTheCdAndRestore)
{
    EXPECT_EQ(device->fRestoreDeviceWaveInList(), E_FAIL); // nothing stored yet
    ASSERT_EQ(device->fStoreDeviceWaveInList(), S_OK);
    // Item 1 of the capture source is CD. Restoring must bring back item 0, Mic, which was chosen
    // when the list was stored.
    ASSERT_EQ(device->fSelectCDAsWaveInput(), S_OK);
    EXPECT_EQ(card->Value(kCaptureSource, MixerValue::EnumItem, 0), 1);
    ASSERT_EQ(device->fRestoreDeviceWaveInList(), S_OK);
    EXPECT_EQ(card->Value(kCaptureSource, MixerValue::EnumItem, 0), 0);
    ASSERT_EQ(device->fSelectWaveInDeviceByName(BStr::FromUtf8("Line")), S_OK);
    EXPECT_EQ(card->Value(kCaptureSource, MixerValue::EnumItem, 0), 2);
}

TEST(MixerControl, WithoutAnOpenMixerEveryCallFails)
{
    auto system = std::make_shared<FakeMixerSystem>();
    // The card has no elements but does exist, so index 1 fails for being out of range and not
    // because the system is empty.
    system->Add("Only card", std::make_unique<FakeMixerBackend>(std::vector<MixerElement>{}));
    ComPtr<CWendalMixerDevice> device = platform::MakeCom<CWendalMixerDevice>(system);
    EXPECT_EQ(device->fSelectMixerDevice(1, 0), E_FAIL); // the device count itself
    EXPECT_EQ(device->fSelectMixerDevice(-1, 0), E_FAIL);
    int32_t muted = 7;
    EXPECT_EQ(device->fIsCDMuted(&muted), E_FAIL);
    EXPECT_EQ(device->fIsWaveOutMuted(&muted), E_FAIL);
    EXPECT_EQ(device->fSpeakerMuteOn(), E_FAIL);
    // The outputs start out non-zero and the array non-empty, so the checks below prove that a
    // failing call clears them.
    int32_t channels = 5, items = 5, size = 5;
    Int32Array values{1, 2};
    EXPECT_EQ(device->fGetSpeakerVolume(&channels, &items, &size, &values), E_FAIL);
    EXPECT_EQ(channels, 0);
    EXPECT_EQ(items, 0);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(device->fStoreDeviceWaveInList(), E_FAIL);
}

// Over the scripted ALSA card: the balance case on a real simple-mixer element, and a
// change made by another object reaching the notification target as 0x3D1.
TEST(MixerControlOnAlsa, SpeakerVolumeKeepsBalanceAndChangesAreNotified)
{
    platform::audio::testing::UseAlsaTestCard();
    // The handler captures both variables by reference. They are declared before the target so
    // that they outlive it, and `volume` gets its real id before the message loop starts comparing
    // against it.
    bool noticed = false;
    uint32_t volume = 0;
    platform::MessageTarget target("MixerNotices", [&](platform::Message& msg) -> platform::LResult {
        noticed |= msg.id == kMmMixmControlChange && msg.wParam == 0 &&
                   msg.lParam == static_cast<platform::LParam>(volume);
        return 0;
    });
    const auto system = std::shared_ptr<IMixerSystem>(MakeAlsaMixerSystem({platform::audio::testing::kAlsaTestCard}));
    // Two separate objects on one card: the first is given the target's handle, the second makes
    // the change. The notice must therefore travel through the card and not within one object.
    auto watched = platform::MakeCom<CWendalMixerDevice>(system);
    auto other = platform::MakeCom<CWendalMixerDevice>(system);
    ASSERT_EQ(watched->fSelectMixerDevice(0, static_cast<int32_t>(target.Handle().ToLParam())), S_OK);
    ASSERT_EQ(other->fSelectMixerDevice(0, 0), S_OK);

    // A third opening of the card sets and reads the channels without going through either control
    // object.
    std::unique_ptr<IMixerBackend> backend;
    ASSERT_EQ(system->Open(0, backend), S_OK);
    MixerDevice card(std::move(backend));
    MixerLine speakers;
    std::vector<MixerControl> controls;
    ASSERT_EQ(card.GetLineByComponentType(kMixerSpeakers, speakers), S_OK);
    ASSERT_EQ(card.GetLineControls(speakers.lineId, controls), S_OK);
    ASSERT_EQ(controls[0].type, kMixerControlVolume);
    volume = controls[0].id;
    ASSERT_EQ(card.SetDetails(volume, 6, 0, {40000, 20000, 40000, 0, 10000, 10000}), S_OK);
    ASSERT_EQ(other->fSetSpeakerVolume(30000, 20000), S_OK);
    std::vector<uint32_t> values;
    ASSERT_EQ(card.GetDetails(volume, 6, 0, values), S_OK);
    EXPECT_EQ(values, (std::vector<uint32_t>{30000, 15000, 30000, 0, 7500, 7500}));

    // The watcher posts from its own thread; a timer bounds the wait.
    ASSERT_TRUE(platform::SetTimer(target.Handle(), 1, 30000));
    platform::Message msg;
    // The loop ends when the handler has seen the matching notice. If the timer's message comes
    // first the test fails instead of waiting on, and the check after the loop covers GetMessage
    // returning false.
    while (!noticed && platform::GetMessage(msg)) {
        ASSERT_NE(msg.id, platform::kMessageTimer) << "no change notice came";
        platform::DispatchMessage(msg);
    }
    EXPECT_TRUE(noticed);
    platform::KillTimer(target.Handle(), 1);
}

TEST(MixerControlModule, ClassObjectMakesAnObjectWithAllThreeInterfaces)
{
    // Declared before the interface pointers, so it is destroyed after them: the objects are
    // released while their module's code is still loaded.
    std::unique_ptr<platform::ComModule> module;
    ASSERT_EQ(platform::ComModule::Load(QVLD_MIXER_MODULE, module), S_OK);
    ComPtr<IQuenvarMixerControl> control;
    ASSERT_EQ(module->CreateInstance(CLSID_QuenvarMixerControl, control), S_OK);
    ComPtr<IQuenvarMixerControl2> waveIn;
    ComPtr<IQuenvarMixerPlaybackLines> playback;
    EXPECT_EQ(control.As(waveIn), S_OK);
    EXPECT_EQ(control.As(playback), S_OK);
    uint32_t count = 9;
    EXPECT_EQ(control->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(waveIn->Invoke(1, platform::IID{}, 0x409, 1, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(control->lGetMixerID(), S_OK);
    int32_t muted = 0;
    EXPECT_EQ(control->fIsSpeakerMuted(&muted), E_FAIL); // no mixer selected yet
}

// Reads a value below the local machine hive as text. A missing key and a missing value give
// different markers instead of an error, so tests can compare strings directly and tell the two
// cases apart.
std::string Text(std::string_view path, std::string_view name = "")
{
    platform::RegistryKey key;
    if (FAILED(platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, path, key)))
        return "<missing>";
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (FAILED(key.GetValue(name, type, data)))
        return "<no value>";
    std::string text(data.begin(), data.end());
    // Stored strings may carry their terminator in the data, and it would make the comparisons
    // fail.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

TEST(MixerControlModule, RegistersBothProgIdsAsTheyAreSpelt)
{
    // The keys go to hives of the test's own, never to the machine's.
    platform::testing::RegistrySandbox sandbox;
    // Loaded after the sandbox is set up and released before the sandbox is taken down.
    std::unique_ptr<platform::Module> entries;
    ASSERT_EQ(platform::Module::Load(QVLD_MIXER_MODULE, entries), S_OK);
    auto* reg = entries->Function<HRESULT()>("DllRegisterServer");
    auto* unreg = entries->Function<HRESULT()>("DllUnregisterServer");
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(unreg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    const std::string clsid = "Software\\Classes\\CLSID\\{27203A03-B789-421A-A131-CF6288C0A3CB}";
    // The two ProgID keys are spelt differently, Control in this one and Cotnrol in the next. The
    // expectations pin each spelling as registered, so tidying one up changes what clients look
    // up.
    EXPECT_EQ(Text("Software\\Classes\\QuenvarMixerControl.WendalMixerDevice.1\\CLSID"),
              "{27203A03-B789-421A-A131-CF6288C0A3CB}");
    EXPECT_EQ(Text("Software\\Classes\\QuenvarMixerCotnrol.WendalMixerDevice\\CurVer"),
              "QuenvarMixerCotnrol.WendalMixerDevice.1");
    EXPECT_EQ(Text(clsid), "WendalMixerDevice Class");
    EXPECT_EQ(Text(clsid + "\\ProgID"), "QuenvarMixerCotnrol.WendalMixerDevice.1");
    EXPECT_EQ(Text(clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Text(clsid + "\\TypeLib"), "{09D58982-3853-494F-998B-F4B8A8B880D2}");
    // Only the file name is searched for, because the directory in front of it depends on where
    // the module lies.
    EXPECT_NE(Text(clsid + "\\InprocServer32").find("libQuenvarMixerControl.so"), std::string::npos);
    EXPECT_EQ(unreg(), S_OK);
    // Expects the marker for a missing key, so removing just the values would not pass.
    EXPECT_EQ(Text(clsid), "<missing>");
    EXPECT_EQ(Text("Software\\Classes\\QuenvarMixerCotnrol.WendalMixerDevice"), "<missing>");
}

} // namespace
} // namespace mixer
