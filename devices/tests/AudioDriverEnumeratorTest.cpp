// The driver and mixer enumerator over in-memory sound cards, the mixer control object
// of the mixer control server and the real device engine on the fake driver modules.
#include "devices/drivers/CBWAudioDriverEnumeratorImpl.h"

#include "mixer/CWendalMixerDevice.h"
#include "playrec/device-engine/CBWAudioDeviceEngineImpl.h"
#include "playrec/device-engine/tests/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace {

using platform::audio::MixerElement;

// A stereo playback element with volume and switch. With the maximum at 65535, the tests expect a
// level such as 12000 back unchanged.
MixerElement Master()
{
    MixerElement e;
    e.name = "Master";
    e.playbackChannels = 2;
    e.playbackVolume = e.playbackSwitch = true;
    e.playbackMax = 65535;
    return e;
}

// Sets no kind of line: the tests pick the kind through the name alone, as CaptureComponentType
// reads it.
MixerElement Capture(std::string name)
{
    MixerElement e;
    e.name = std::move(name);
    e.captureChannels = 2;
    e.captureVolume = e.captureSwitch = true;
    e.captureMax = 65535;
    return e;
}

// Cards by name; every Open hands out a fresh card of the same elements.
class TestCards final : public platform::audio::IMixerSystem {
public:
    // A list of pairs, not a map, because two cards may share a name and the position is the
    // device number.
    std::vector<std::pair<std::string, std::vector<MixerElement>>> cards;
    std::vector<std::string> DeviceNames() noexcept override
    {
        std::vector<std::string> names;
        for (const auto& c : cards)
            names.push_back(c.first);
        return names;
    }
    HRESULT Open(uint32_t device, std::unique_ptr<platform::audio::IMixerBackend>& out) noexcept override
    {
        if (device >= cards.size())
            return E_FAIL;
        out = std::make_unique<platform::audio::FakeMixerBackend>(cards[device].second);
        return S_OK;
    }
};

// A control object whose line volumes come back in elements of a chosen size.
class SizedValuesDevice final : public mixer::CWendalMixerDevice {
public:
    using CWendalMixerDevice::CWendalMixerDevice;
    int32_t size = 4;
    // Two channels with one item each. The words are chosen so that every element size gives other
    // values: the first channel reads 0xF0, 0x12F0 or 0xFFFF12F0 for sizes 1, 2 and 4.
    HRESULT fGetWaveInDeviceVolumeByName(const platform::BStr&, int32_t* channels, int32_t* items, int32_t* elementSize,
                                         platform::Int32Array* data) noexcept override
    {
        *channels = 2;
        *items = 1;
        *elementSize = size;
        *data = {static_cast<int32_t>(0xFFFF12F0u), 0x00000180};
        return S_OK;
    }
};

class Enumerator : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_control.Ok());
        FakeDriverConfig config;
        // Without an input device name from the driver, the enumerator has to find the mixer by
        // the kind of line. Tests that need a name configure the driver again before Make.
        config.inputDevice[0] = u'\0';
        m_control.Configure(config);
    }
    void TearDown() override
    {
        // The enumerator holds a plain pointer to the engine, so it goes before the engine is
        // closed.
        m_enumerator.reset();
        (void)m_engine.Close();
    }
    // The enumerator over the cards, with the engine opened on the fake DS driver.
    CBWAudioDriverEnumeratorImpl& Make(bool withEngine = true)
    {
        CBWAudioDriverEnumeratorHooks hooks;
        hooks.mixers = m_cards;
        // Called whenever the enumerator wants a mixer control. The count lets a test see that a
        // dropped control was made anew.
        hooks.makeControl = [this](platform::ComPtr<mixer::IQuenvarMixerControl>& out) {
            ++m_controlsMade;
            if (m_sized) {
                // m_sized stays the test's own handle on the same object, so the element size can
                // still be changed after the control was handed out.
                out = platform::ComPtr<mixer::IQuenvarMixerControl>(m_sized.Get());
                return S_OK;
            }
            auto device = platform::MakeCom<mixer::CWendalMixerDevice>(m_cards);
            out = platform::ComPtr<mixer::IQuenvarMixerControl>(device.Get());
            return S_OK;
        };
        m_enumerator = std::make_unique<CBWAudioDriverEnumeratorImpl>(hooks);
        // Listing lines by mixer name works without an engine; selecting a source goes through
        // one.
        if (withEngine) {
            EXPECT_EQ(m_engine.Open(nullptr, m_folder.Path().string()), S_OK);
            m_enumerator->SetDeviceEngine(&m_engine);
        }
        return *m_enumerator;
    }

    ScopedSettings m_settings;
    FakeDriverFolder m_folder{{"BWFakeDs", "BWFakeAsio"}};
    // Opens the same module file that the engine loads from the folder, so what is configured here
    // reaches the driver the engine uses.
    FakeDriverControl m_control{m_folder.File("BWFakeDs.so")};
    CBWAudioDeviceEngineImpl m_engine;
    std::shared_ptr<TestCards> m_cards = std::make_shared<TestCards>();
    platform::ComPtr<SizedValuesDevice> m_sized;
    int m_controlsMade = 0;
    // Declared last, so it is destroyed before the engine, the cards and the control it refers to.
    std::unique_ptr<CBWAudioDriverEnumeratorImpl> m_enumerator;
};

TEST(EnumeratorNames, CaptureElementNamesGiveTheirComponentTypes)
{
    namespace a = platform::audio;
    const std::pair<const char*, uint32_t> table[] = {
        {"Line", a::kMixerSrcLine},        {"Mic Boost", a::kMixerSrcMicrophone}, {"IEC958 In", a::kMixerSrcDigital},
        {"Digital", a::kMixerSrcDigital},  {"S/PDIF", a::kMixerSrcDigital},       {"Aux", a::kMixerSrcAnalog},
        {"CD", a::kMixerSrcCompactDisc},   {"Video", a::kMixerSrcAnalog},         {"Mix", a::kMixerSrcWaveOut},
        {"Loopback", a::kMixerSrcWaveOut}, {"Capture", a::kMixerSrcUndefined},
    };
    for (const auto& [name, type] : table)
        EXPECT_EQ(a::CaptureComponentType(name), type) << name;
    // The name may stand anywhere in the text, in either case and with or without the slash, but
    // no other character may split it: "spdi-f" does not count, nor does an empty name.
    for (const auto& [name, spdif] : {std::pair{"s/pdif in", true}, std::pair{"Coax SPDIF", true},
                                      std::pair{"spdi-f", false}, std::pair{"", false}})
        EXPECT_EQ(CBWAudioDriverEnumeratorImpl::IsSpdifName(name), spdif) << name;
}

TEST_F(Enumerator, ListingFollowsTheNameFallbackTheSpdifRuleAndSharedNames)
{
    m_cards->cards = {{"Card A", {Master(), Capture("Line")}},
                      {"Twin", {Capture("Mic")}},
                      {"Twin", {Capture("Mic 2"), Capture("Coax spdif"), Capture("spdi-f")}}};
    CBWAudioDriverEnumeratorImpl& e = Make(false);
    std::vector<std::string> lines;
    // No mixer is called "Nobody", yet "Line" of Card A is listed. "Coax spdif" is missing,
    // although it joins the line kind below, so the fallback does not gather the lines of all
    // cards.
    EXPECT_EQ(e.ListSourceLines("Nobody", 2, platform::audio::kMixerSrcLine, lines), S_OK);
    EXPECT_EQ(lines, (std::vector<std::string>{"Line"}));
    // Both mixers of one name contribute, in mixer order; the undefined S/PDIF line joins
    // every kind, the other undefined line none.
    namespace a = platform::audio;
    // The lower-case name finds both mixers called "Twin", so names are compared without regard to
    // case.
    EXPECT_EQ(e.ListSourceLines("twin", 2, a::kMixerSrcMicrophone, lines), S_OK);
    EXPECT_EQ(lines, (std::vector<std::string>{"Mic", "Mic 2", "Coax spdif"}));
    for (uint32_t kind : {a::kMixerSrcDigital, a::kMixerSrcLine, a::kMixerSrcAnalog, a::kMixerSrcWaveOut}) {
        EXPECT_EQ(e.ListSourceLines("Twin", 2, kind, lines), S_OK);
        EXPECT_EQ(lines, (std::vector<std::string>{"Coax spdif"})) << kind;
    }
    m_cards->cards.clear();
    // With no cards the call still succeeds and empties the list, which held "Coax spdif" from the
    // loop before.
    EXPECT_EQ(e.ListSourceLines("Twin", 2, a::kMixerSrcLine, lines), S_OK);
    EXPECT_TRUE(lines.empty());
}

TEST_F(Enumerator, EachKindListsChecksAndSelectsOnlyItsOwnLine)
{
    m_cards->cards = {{"Card", {Master(), Capture("Line"), Capture("Mic"), Capture("IEC958 In"), Capture("Aux"),
                                Capture("Mix")}}};
    FakeDriverConfig config;
    // Five characters, so the terminating zero is copied too. The name matches the card, which
    // ties the recording device to that mixer.
    std::copy_n(u"Card", 5, config.inputDevice);
    // Lets the driver write its device names into a settings record whose name fields the host
    // left empty.
    config.fillDevices = 1;
    config.inputs = 1;
    m_control.Configure(config);
    CBWAudioDriverEnumeratorImpl& e = Make();
    using E = CBWAudioDriverEnumeratorImpl;
    // One row per source kind: its list, check and select methods and the one line they should
    // find. As all five lines sit on one card, a method that looks at the wrong kind shows up at
    // once.
    struct Kind {
        HRESULT (E::*list)(std::string, std::vector<std::string>&);
        bool (E::*has)();
        HRESULT (E::*select)();
        const char* line;
    };
    const Kind kinds[] = {
        {&E::ListLineInLines, &E::HasLineInput, &E::SelectLineInput, "Line"},
        {&E::ListMicrophoneLines, &E::HasMicrophoneInput, &E::SelectMicrophoneInput, "Mic"},
        {&E::ListDigitalLines, &E::HasDigitalInput, &E::SelectDigitalInput, "IEC958 In"},
        {&E::ListAnalogLines, &E::HasAnalogInput, &E::SelectAnalogInput, "Aux"},
        {&E::ListWaveOutLines, &E::HasWaveOutInput, &E::SelectWaveOutInput, "Mix"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.line);
        // The old entry must vanish: the list is replaced, not added to.
        std::vector<std::string> lines{"left over"};
        EXPECT_EQ((e.*k.list)("Card", lines), S_OK);
        EXPECT_EQ(lines, (std::vector<std::string>{k.line}));
        EXPECT_TRUE((e.*k.has)());
        ASSERT_EQ((e.*k.select)(), S_OK);
        EXPECT_EQ(e.GetRecordLineName(), k.line);
        EXPECT_TRUE(e.IsFamilyDs());
        // The digital flag has to follow each selection, on for "IEC958 In" and off again for the
        // lines after it.
        EXPECT_EQ(e.IsDigitalLineSelected(), std::string(k.line) == "IEC958 In");
    }
}

TEST_F(Enumerator, SelectingASourceWithoutAnInputNamePicksTheFirstMixerThatHasIt)
{
    m_cards->cards = {{"One", {Master(), Capture("Line")}},
                      {"Two", {Master(), Capture("CD")}},
                      {"Three", {Master(), Capture("Mic")}}};
    CBWAudioDriverEnumeratorImpl& e = Make();
    ASSERT_EQ(e.SelectMicrophoneInput(), S_OK);
    // Counted from zero: "One" and "Two" are passed over, since a line input and a CD are no
    // microphone, and "Three" has index 2.
    EXPECT_EQ(e.GetRecordMixerIndex(), 2);
    EXPECT_EQ(e.GetRecordLineName(), "Mic");
    EXPECT_TRUE(e.IsFamilyDs());
    EXPECT_FALSE(e.IsDigitalLineSelected());
    // No mixer has a digital line: the family is dropped and the selection fails.
    EXPECT_EQ(e.SelectDigitalInput(), E_FAIL);
    EXPECT_EQ(e.GetFamily(), "");
    EXPECT_FALSE(e.IsFamilyDs());
    // The failed selection clears the family but keeps the line name of the selection before.
    EXPECT_EQ(e.GetRecordLineName(), "Mic");
}

TEST_F(Enumerator, RecordVolumesAreSetReadAndLoweredInProportion)
{
    m_cards->cards = {{"Card", {Master(), Capture("Mic")}}};
    CBWAudioDriverEnumeratorImpl& e = Make();
    ASSERT_EQ(e.SelectMicrophoneInput(), S_OK);
    EXPECT_TRUE(e.IsRecordVolumeAvailable());
    int values[2] = {0, 0}, count = 2;
    // A single value is meant for both channels, so 30000 has to be read back twice.
    const int one[] = {30000};
    EXPECT_EQ(e.SetRecordVolume(one, 1), S_OK);
    EXPECT_EQ(e.GetRecordVolume(values, &count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(values[0], 30000);
    EXPECT_EQ(values[1], 30000);
    // A count of zero gives nothing to set and is refused.
    EXPECT_EQ(e.SetRecordVolume(one, 0), E_FAIL);
    // The count goes in as the room in the array and comes out as the number of values written.
    // With room for one, the second entry must keep its -1.
    count = 1;
    values[1] = -1;
    EXPECT_EQ(e.GetRecordVolume(values, &count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(values[1], -1);

    // The percentage is of full scale: a whole hundredth of 65535 is 655, and 40000 less 10 times
    // 655 is 33450. The quieter channel keeps its ratio, 20000 * 33450 / 40000 = 16725. Silence
    // stays silence, and 1000 less 100 steps ends at zero instead of below it.
    struct Case {
        int left, right, percent, wantLeft, wantRight;
    } cases[] = {{40000, 20000, 10, 33450, 16725}, {0, 0, 10, 0, 0}, {1000, 500, 100, 0, 0}};
    for (const Case& c : cases) {
        const int set[] = {c.left, c.right};
        ASSERT_EQ(e.SetRecordVolume(set, 2), S_OK);
        EXPECT_EQ(e.LowerRecordVolume(c.percent), S_OK);
        count = 2;
        ASSERT_EQ(e.GetRecordVolume(values, &count), S_OK);
        EXPECT_EQ(values[0], c.wantLeft) << c.left;
        EXPECT_EQ(values[1], c.wantRight) << c.right;
    }
}

TEST_F(Enumerator, LineValuesAreWidenedWithoutSign)
{
    m_cards->cards = {{"Card", {Master(), Capture("Mic")}}};
    m_sized = platform::MakeCom<SizedValuesDevice>(m_cards);
    CBWAudioDriverEnumeratorImpl& e = Make();
    ASSERT_EQ(e.SelectMicrophoneInput(), S_OK);
    // A byte 0xF0 has to arrive as 240, not as -16, and 0x0180 shrinks to 0x80 when only one byte
    // counts. At four bytes the word is passed on as it is, so the first value is negative there.
    for (const auto& [size, first, second] :
         {std::tuple{1, 0xF0, 0x80}, std::tuple{2, 0x12F0, 0x0180}, std::tuple{4, static_cast<int>(0xFFFF12F0u), 0x180}}) {
        // Changed after the source was selected, so the size must be taken from each reading and
        // not remembered.
        m_sized->size = size;
        int values[2] = {0, 0}, count = 2;
        EXPECT_EQ(e.GetRecordVolume(values, &count), S_OK);
        EXPECT_EQ(values[0], first) << size;
        EXPECT_EQ(values[1], second) << size;
    }
}

TEST_F(Enumerator, AsioNeedsAStoredDriverCountAndDropsTheControls)
{
    m_cards->cards = {{"Card", {Master(), Capture("Mic")}}};
    CBWAudioDriverEnumeratorImpl& e = Make();
    EXPECT_FALSE(e.HasAsioDrivers());
    // The answer depends on the stored count, not on the modules in the folder: a missing value
    // and zero both mean no ASIO drivers, even though the fake ASIO module is there.
    CBWRegistry asio = SettingsKey("Settings\\Play Record\\Audio Driver\\ASIO");
    asio.WriteDword("DriverNum", 0, false);
    EXPECT_FALSE(e.HasAsioDrivers());
    asio.WriteDword("DriverNum", 1, false);
    EXPECT_TRUE(e.HasAsioDrivers());

    ASSERT_EQ(e.SelectMicrophoneInput(), S_OK);
    // Remembered so that the check below can tell a newly made control from one that was kept
    // through the ASIO selection.
    const int made = m_controlsMade;
    EXPECT_EQ(e.SelectAsio(0), S_OK);
    EXPECT_TRUE(e.IsFamilyAsio());
    EXPECT_EQ(e.GetRecordLineName(), "ASIO");
    // The mixers are not used with ASIO.
    EXPECT_FALSE(e.IsRecordVolumeAvailable());
    ASSERT_EQ(e.SelectMicrophoneInput(), S_OK);
    EXPECT_GT(m_controlsMade, made);
    EXPECT_TRUE(e.IsRecordVolumeAvailable());
}

TEST_F(Enumerator, ACaptureDeviceWithoutMixerCaptureElementsIsItsOwnLineInput)
{
    // A null or loopback device: its card has no capture element, or there is no card.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<MixerElement>>> cards;
    };
    const Case cases[] = {{"a card with playback elements only", {{"Card", {Master()}}}}, {"no card at all", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before Make, so the enumerator of this pass starts with these cards.
        m_cards->cards = c.cards;
        FakeDriverConfig config;
        std::copy_n(u"null", 5, config.inputDevice);
        config.fillDevices = 1;
        config.inputs = 1;
        m_control.Configure(config);
        CBWAudioDriverEnumeratorImpl& e = Make();
        // Confirms first that the engine reports the driver's device name, as the checks below
        // expect that name as the line name.
        std::string in, out;
        (void)m_engine.GetFamilyDeviceNames("DS", &in, &out);
        EXPECT_EQ(in, "null");
        EXPECT_TRUE(e.HasLineInput());
        EXPECT_FALSE(e.HasMicrophoneInput());
        EXPECT_FALSE(e.HasDigitalInput());
        ASSERT_EQ(e.SelectLineInput(), S_OK);
        EXPECT_TRUE(e.IsFamilyDs());
        EXPECT_TRUE(m_engine.IsDriverSelected());
        EXPECT_EQ(e.GetRecordLineName(), "null");
        EXPECT_FALSE(e.IsRecordVolumeAvailable()) << "no mixer element, no level control";
        int channels = 0;
        // The one channel comes from the driver's configuration, since there is no mixer element
        // to ask.
        EXPECT_EQ(e.GetRecordChannelCount(&channels), S_OK);
        EXPECT_EQ(channels, 1);
        // The next pass opens the engine again, so this one is taken down in the order of
        // TearDown: the enumerator first, then the engine.
        m_enumerator.reset();
        (void)m_engine.Close();
    }

    // Where the card has capture elements, those are the device's lines.
    m_cards->cards = {{"Card", {Master(), Capture("Mic")}}};
    // The driver still names its device "null", left configured by the loop, and no card has that
    // name. The microphone element of the card counts all the same, and the device no longer poses
    // as a line input.
    CBWAudioDriverEnumeratorImpl& e = Make();
    EXPECT_FALSE(e.HasLineInput());
    EXPECT_TRUE(e.HasMicrophoneInput());
}

TEST_F(Enumerator, AnAsioDriverThatCannotOpenLeavesTheWorkingDriverCurrent)
{
    m_cards->cards = {{"Card", {Master(), Capture("Mic")}}};
    // A separate module with its own state, so the failure set here does not touch the DS driver.
    FakeDriverControl asioControl{m_folder.File("BWFakeAsio.so")};
    ASSERT_TRUE(asioControl.Ok());
    FakeDriverConfig broken;
    // CreateDevice of the ASIO module then answers 0, so the driver is found but its device cannot
    // be opened.
    broken.failCreate = 1;
    asioControl.Configure(broken);
    CBWAudioDriverEnumeratorImpl& e = Make();
    SettingsKey("Settings\\Play Record\\Audio Driver\\ASIO").WriteDword("DriverNum", 1, false);
    ASSERT_TRUE(e.HasAsioDrivers());
    ASSERT_EQ(e.SelectMicrophoneInput(), S_OK);
    // Starts at -1, so the later comparison cannot pass on an index that was never written.
    int before = -1;
    ASSERT_EQ(m_engine.GetSelectedDriverIndex(&before), S_OK);

    // Failure codes are negative. After it everything must be as before the attempt: driver index,
    // family, line name and mixer controls.
    EXPECT_LT(e.SelectAsio(0), 0);
    int after = -1;
    EXPECT_EQ(m_engine.GetSelectedDriverIndex(&after), S_OK) << "no driver is current";
    EXPECT_EQ(after, before);
    EXPECT_TRUE(e.IsFamilyDs());
    EXPECT_EQ(e.GetRecordLineName(), "Mic");
    EXPECT_TRUE(e.IsRecordVolumeAvailable()) << "the mixers of the working driver stay in use";
}

TEST_F(Enumerator, ThePlaybackVolumeIsTheSpeakerDestination)
{
    m_cards->cards = {{"Card", {Master(), Capture("Mic")}}};
    CBWAudioDriverEnumeratorImpl& e = Make();
    ASSERT_EQ(e.SelectMicrophoneInput(), S_OK);
    // Two different levels, so a swap or a mix-up of the channels would be noticed.
    const int set[] = {12000, 24000};
    EXPECT_EQ(e.SetPlaybackVolume(set, 2), S_OK);
    int values[2] = {0, 0}, count = 2;
    EXPECT_EQ(e.GetPlaybackVolume(values, &count), S_OK);
    EXPECT_EQ(values[0], 12000);
    EXPECT_EQ(values[1], 24000);
    // Mute is checked in both directions, because a switch written the wrong way round would
    // already fail the first check.
    EXPECT_EQ(e.SetPlaybackMute(true), S_OK);
    EXPECT_TRUE(e.IsPlaybackMuted());
    EXPECT_EQ(e.SetPlaybackMute(false), S_OK);
    EXPECT_FALSE(e.IsPlaybackMuted());
}

} // namespace
