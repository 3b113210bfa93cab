/*
 * Tests how mixer elements turn into lines and controls, first with element names alone, then with
 * a fake backend, then through ALSA. The fake shows what MixerDevice writes to the card for a mute
 * and a source selection. The last test opens the scripted card twice, writes through one device
 * and waits for the other's watcher to report it. The reset in UseAlsaTestCard must come first
 * there, because the card keeps its values between tests of one process.
 */
#include "platform/audio/Mixer.h"
#include "platform/audio/tests/AlsaTestCard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::audio {
namespace {

TEST(MixerNames, ComponentTypesByElementName)
{
    // The same name can mean different things for playback and capture: Line is analog when played
    // and line-in when recorded.
    struct Case {
        const char* name;
        uint32_t playback, capture;
    };
    const Case cases[] = {
        {"PCM", kMixerSrcWaveOut, kMixerSrcUndefined},      {"CD", kMixerSrcCompactDisc, kMixerSrcCompactDisc},
        {"Synth", kMixerSrcSynthesizer, kMixerSrcUndefined}, {"Beep", kMixerSrcPcSpeaker, kMixerSrcUndefined},
        {"Line", kMixerSrcAnalog, kMixerSrcLine},            {"Mic", kMixerSrcUndefined, kMixerSrcMicrophone},
        {"IEC958", kMixerSrcUndefined, kMixerSrcDigital},    {"Stereo Mix", kMixerSrcUndefined, kMixerSrcWaveOut},
        {"Video", kMixerSrcUndefined, kMixerSrcAnalog},      {"Front", kMixerSrcUndefined, kMixerSrcUndefined},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaybackComponentType(c.name), c.playback) << c.name;
        EXPECT_EQ(CaptureComponentType(c.name), c.capture) << c.name;
    }
}

TEST(MixerDevice, UniformMuteIsWrittenOnceAndCaptureMuxSelects)
{
    // One joined switch serves all six channels, which lets a mute be a single write.
    MixerElement master{.name = "Master", .playbackChannels = 6, .playbackVolume = true,
                        .playbackSwitch = true, .playbackSwitchJoined = true, .playbackMax = 65535, .enumItems = {}};
    MixerElement cd{.name = "CD", .playbackChannels = 2, .playbackVolume = true, .playbackMax = 100,
                    .captureChannels = 2, .captureVolume = true, .captureMax = 31, .enumItems = {}};
    MixerElement source{.name = "Capture Source", .enumItems = {"Mic", "CD", "Line"}};
    auto owned = std::make_unique<FakeMixerBackend>(std::vector{master, cd, source});
    // The mixer takes ownership below; card only looks on and is valid while mixer lives.
    FakeMixerBackend* card = owned.get();
    MixerDevice mixer(std::move(owned));
    ASSERT_EQ(mixer.DestinationCount(), 2u);

    MixerLine speakers;
    ASSERT_EQ(mixer.GetLineByComponentType(kMixerSpeakers, speakers), S_OK);
    EXPECT_EQ(speakers.channels, 6u);
    std::vector<MixerControl> controls;
    ASSERT_EQ(mixer.GetLineControls(speakers.lineId, controls), S_OK);
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[1].type, kMixerControlMute);
    EXPECT_EQ(controls[1].flags & kMixerControlFlagUniform, kMixerControlFlagUniform);
    const size_t before = card->Writes();
    // One value, 1, mutes every channel; the card's switch has the opposite sense and goes to 0,
    // checked on the last channel, 5.
    EXPECT_EQ(mixer.SetDetails(controls[1].id, 1, 0, {1}), S_OK);
    EXPECT_EQ(card->Writes(), before + 1);
    EXPECT_EQ(card->Value(0, MixerValue::PlaybackSwitch, 5), 0); // muted: switch off

    MixerLine waveIn;
    ASSERT_EQ(mixer.GetLineByComponentType(kMixerWaveIn, waveIn), S_OK);
    // One connection per item of the capture source, although only CD has capture channels of its
    // own here.
    EXPECT_EQ(waveIn.connections, 3u);
    ASSERT_EQ(mixer.GetLineControls(waveIn.lineId, controls), S_OK);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].type, kMixerControlMux);
    std::vector<std::string> texts;
    ASSERT_EQ(mixer.GetListTexts(controls[0].id, texts), S_OK);
    EXPECT_EQ(texts, (std::vector<std::string>{"Mic", "CD", "Line"}));
    // A selection has one flag per item: {0, 1, 0} picks index 1, CD. Two flags set are refused,
    // as only one source can be chosen.
    EXPECT_EQ(mixer.SetDetails(controls[0].id, 1, 3, {0, 1, 0}), S_OK);
    EXPECT_EQ(card->Value(2, MixerValue::EnumItem, 0), 1);
    EXPECT_NE(mixer.SetDetails(controls[0].id, 1, 3, {1, 1, 0}), S_OK);
}

TEST(MixerDevice, AlsaCardsOpenWhereTheyExist)
{
    auto system = MakeAlsaMixerSystem();
    const std::vector<std::string> names = system->DeviceNames();
    if (names.empty())
        GTEST_SKIP() << "no sound card";
    std::unique_ptr<IMixerBackend> backend;
    ASSERT_EQ(system->Open(0, backend), S_OK);
    // The name count is one past the last valid index.
    std::unique_ptr<IMixerBackend> none;
    EXPECT_EQ(system->Open(static_cast<uint32_t>(names.size()), none), E_FAIL);
}

// The id of the line's control of the given type.
uint32_t ControlOf(const MixerDevice& mixer, uint32_t componentType, uint32_t controlType)
{
    MixerLine line;
    std::vector<MixerControl> controls;
    // Returns 0 when the line or control is not found, which is why callers check for a nonzero id
    // before using it.
    if (FAILED(mixer.GetLineByComponentType(componentType, line)) || FAILED(mixer.GetLineControls(line.lineId, controls)))
        return 0;
    for (const MixerControl& c : controls)
        if (c.type == controlType)
            return c.id;
    return 0;
}

TEST(AlsaMixer, ScriptedCardShowsItsLinesAndReportsChangesFromOtherHandles)
{
    testing::UseAlsaTestCard();
    auto system = MakeAlsaMixerSystem({testing::kAlsaTestCard});
    ASSERT_EQ(system->DeviceNames(), std::vector<std::string>{"QVLD Test Card"});
    std::unique_ptr<IMixerBackend> first, second, none;
    ASSERT_EQ(system->Open(0, first), S_OK);
    ASSERT_EQ(system->Open(0, second), S_OK);
    EXPECT_EQ(system->Open(1, none), E_FAIL);
    MixerDevice watched(std::move(first));
    MixerDevice writer(std::move(second));

    MixerLine line;
    ASSERT_EQ(watched.GetLineByComponentType(kMixerSpeakers, line), S_OK);
    EXPECT_EQ(line.channels, 6u);
    for (uint32_t type : {kMixerSrcCompactDisc, kMixerSrcWaveOut, kMixerSrcSynthesizer})
        EXPECT_EQ(watched.GetLineByComponentType(type, line), S_OK) << type;
    // The id comes from watched but is also used on writer: both devices number the same card
    // alike.
    const uint32_t select = ControlOf(watched, kMixerWaveIn, kMixerControlMux);
    ASSERT_NE(select, 0u);
    std::vector<std::string> texts;
    ASSERT_EQ(watched.GetListTexts(select, texts), S_OK);
    EXPECT_EQ(texts, (std::vector<std::string>{"Mic", "Line", "CD"}));

    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> seen;
    // The watcher may run on another thread, so seen is guarded by lock.
    ASSERT_EQ(watched.Watch([&](uint32_t id) {
        std::lock_guard hold(lock);
        seen.push_back(id);
        changed.notify_all();
    }), S_OK);
    const uint32_t cdVolume = ControlOf(writer, kMixerSrcCompactDisc, kMixerControlVolume);
    ASSERT_NE(cdVolume, 0u);
    // Both writes differ from the card's first values, {20, 20} and item 0; equal values would
    // raise no event and the wait would run out.
    ASSERT_EQ(writer.SetDetails(cdVolume, 2, 0, {5, 6}), S_OK);
    ASSERT_EQ(writer.SetDetails(select, 1, 3, {0, 0, 1}), S_OK);
    {
        std::unique_lock hold(lock);
        // Counts ids instead of comparing the list, so order and repeats do not matter. The
        // predicate is tested before waiting, so changes reported earlier are not missed.
        const auto both = [&] {
            return std::count(seen.begin(), seen.end(), cdVolume) > 0 && std::count(seen.begin(), seen.end(), select) > 0;
        };
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), both));
    }
    std::vector<uint32_t> values;
    ASSERT_EQ(watched.GetDetails(cdVolume, 2, 0, values), S_OK);
    EXPECT_EQ(values, (std::vector<uint32_t>{5, 6}));
    ASSERT_EQ(watched.GetDetails(select, 1, 3, values), S_OK);
    EXPECT_EQ(values, (std::vector<uint32_t>{0, 0, 1}));
}

} // namespace
} // namespace platform::audio
