/*
 * Runs the device engine against fake driver modules in temporary folders and checks how it opens
 * and closes, picks a driver, hands a running stream over, filters channel maps and shares one
 * instance. ScopedSettings is declared ahead of the engine because the engine reads and stores
 * settings; destruction in reverse order then ends the engine while its settings folders still
 * exist. The FakeDriverControl objects work on the same module files, setting what a fake driver
 * answers and counting what it was asked to do.
 */
#include "playrec/device-engine/CBWAudioDeviceEngineImpl.h"
#include "playrec/device-engine/tests/EngineTestSupport.h"

#include "driver-host/DriverHost.h"

namespace {

TEST(CBWAudioDeviceEngine, OpenFailsTwiceAndWithoutModulesAndCloseAlwaysFreesTheHost)
{
    ScopedSettings settings;
    FakeDriverFolder empty;
    FakeDriverFolder one({"BWFakeDs"});
    CBWAudioDeviceEngineImpl engine;
    std::vector<std::string> names{"stale"};

    EXPECT_EQ(engine.Open(nullptr, empty.Path().string()), E_FAIL);
    EXPECT_FALSE(engine.IsOpen());
    EXPECT_EQ(engine.GetDriverNames(names), E_FAIL);
    // The list began as {"stale"}: the failing query empties it when no Open has succeeded yet.
    EXPECT_TRUE(names.empty());
    // The host of the failed Open does not stop the next one.
    ASSERT_EQ(engine.Open(nullptr, one.Path().string()), S_OK);
    // An Open on an open engine is refused and leaves the first one running with its folder.
    EXPECT_EQ(engine.Open(nullptr, one.Path().string()), E_FAIL);
    EXPECT_TRUE(engine.IsOpen());
    std::string folder;
    (void)engine.GetDriverFolder(folder);
    EXPECT_EQ(folder, one.Path().string());

    EXPECT_EQ(engine.Close(), S_OK);
    EXPECT_FALSE(engine.IsOpen());
    EXPECT_FALSE(DriverHostExists());
    EXPECT_EQ(engine.GetDriverNames(names), E_FAIL);
    // After Close the query fails but still fills in the names of the last successful Open, so the
    // return value has to be checked, not the list.
    EXPECT_EQ(names, std::vector<std::string>{"Fake DS"});
}

TEST(CBWAudioDeviceEngine, NoDefaultSettingsListsTheDriversWithNoneCurrent)
{
    ScopedSettings settings;
    FakeDriverFolder folder({"BWFakeDs"});
    FakeDriverControl control(folder.File("BWFakeDs.so"));
    ASSERT_TRUE(control.Ok());
    FakeDriverConfig config;
    config.failDefault = 1;
    control.Configure(config);
    CBWAudioDeviceEngineImpl engine;
    // E_FAIL does not mean closed here: the drivers are listed and the engine is open with none
    // selected. The second Open therefore fails as well, and Close is still needed to free the
    // host.
    EXPECT_EQ(engine.Open(nullptr, folder.Path().string()), E_FAIL);
    EXPECT_TRUE(engine.IsOpen());
    EXPECT_FALSE(engine.IsDriverSelected());
    EXPECT_EQ(engine.Open(nullptr, folder.Path().string()), E_FAIL);
    int width = 0, height = 0;
    EXPECT_EQ(engine.GetSettingsPageSize(&width, &height, -1), E_FAIL); // no current driver
    // An index reaches a listed driver directly and so works without a selection, while -1 stands
    // for the current one.
    EXPECT_EQ(engine.GetSettingsPageSize(&width, &height, 0), S_OK);
    EXPECT_EQ(width, 100);
    (void)engine.Close();
    EXPECT_FALSE(DriverHostExists());
}

class TwoDsDrivers : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_one.Ok() && m_two.Ok());
        // Just one of the two DS drivers gets a stored input device, so the name returned later
        // tells which of them was consulted.
        DriverKey("DS", "Fake DS Two").WriteString("InputDriverName", "hw:CARD=Usb,DEV=0", false);
        ASSERT_EQ(m_engine.Open(nullptr, m_folder.Path().string()), S_OK);
    }

    ScopedSettings m_settings;
    // The drivers are listed by file name: index 0 is BWFakeAsio, 1 is BWFakeDs, 2 is BWFakeDsTwo,
    // and 3 is the first invalid index.
    FakeDriverFolder m_folder{{"BWFakeDs", "BWFakeDsTwo", "BWFakeAsio"}};
    FakeDriverControl m_one{m_folder.File("BWFakeDs.so")};
    FakeDriverControl m_two{m_folder.File("BWFakeDsTwo.so")};
    FakeDriverControl m_asio{m_folder.File("BWFakeAsio.so")};
    CBWAudioDeviceEngineImpl m_engine;
};

TEST_F(TwoDsDrivers, FamilyMemoryFollowsTheSelectionAndSelectFamilyDriverUsesIt)
{
    int index = -2;
    EXPECT_EQ(m_engine.GetSelectedDriverIndex(&index), S_OK);
    EXPECT_EQ(index, 1); // "Fake DS" (BWFakeAsio.so sorts first)
    std::string input, output;
    (void)m_engine.GetFamilyDeviceNames("", &input, &output);
    EXPECT_EQ(input, ""); // the first listed DS driver has no stored device
    // Driver name and type are matched without regard to case.
    ASSERT_EQ(m_engine.SelectDriver("fake ds two", "ds"), S_OK);
    EXPECT_EQ(m_engine.GetFamilyDeviceNames("", &input, &output), S_OK);
    EXPECT_EQ(input, "hw:CARD=Usb,DEV=0");

    (void)m_engine.ReleaseDriver(nullptr);
    EXPECT_FALSE(m_engine.IsDriverSelected());
    EXPECT_TRUE(m_engine.SelectFamilyDriver("DS"));
    (void)m_engine.GetSelectedDriverIndex(&index);
    // The DS family remembers its last selection across ReleaseDriver: 2, not the first listed DS
    // driver at 1.
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(m_engine.SelectFamilyDriver("asio"));
    (void)m_engine.GetSelectedDriverIndex(&index);
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(m_engine.SelectFamilyDriver(""));
    EXPECT_FALSE(m_engine.SelectFamilyDriver("MME"));
    EXPECT_EQ(m_engine.GetFamilyDeviceNames("MME", &input, &output), E_FAIL);
    EXPECT_EQ(m_engine.GetMmeDeviceNames(&input, &output), S_OK);
}

TEST_F(TwoDsDrivers, ReselectingReopensAndASelectionWhileStreamingRestartsOnTheNewDriver)
{
    // Taken as a baseline, since the Open in SetUp may already have counted.
    const int creates = m_one.Stats().creates;
    ASSERT_EQ(m_engine.SelectDriverAt(1), S_OK);
    EXPECT_EQ(m_one.Stats().creates, creates + 1);
    EXPECT_FALSE(m_engine.IsDeviceOpen()); // test-opened only

    ASSERT_EQ(m_engine.OpenDevice(), S_OK);
    ASSERT_EQ(m_engine.StartStreaming(), S_OK);
    ASSERT_EQ(m_engine.SelectDriverAt(2), S_OK);
    // The new driver takes over both states of the old one, open and streaming, without further
    // calls.
    EXPECT_TRUE(m_engine.IsStreaming());
    EXPECT_TRUE(m_engine.IsDeviceOpen());
    EXPECT_EQ(m_one.Stats().playing, 0);
    EXPECT_EQ(m_two.Stats().playing, 1);
    EXPECT_EQ(m_engine.SelectDriverAt(3), E_FAIL);
    // A failed selection does not fall back to the driver that was current before it.
    EXPECT_FALSE(m_engine.IsDriverSelected());
}

TEST_F(TwoDsDrivers, ChannelMapsKeepOnlyChannelsTheDeviceOpened)
{
    // The device has 4 outputs, so 0 to 3 are valid. In the second case the count of 9 exceeds the
    // 6 entries of the map, and of {1, 7, -1, 0, 3, 9} the values 7, -1 and 9 drop out, which
    // leaves {1, 0, 3} in the driver's order. A zero or negative count gives an empty map.
    struct Case {
        int32_t count;
        std::array<int32_t, 6> map;
        std::vector<uint32_t> expected;
    } cases[] = {
        {2, {2, 3, 0, 0, 0, 0}, {2, 3}},
        {9, {1, 7, -1, 0, 3, 9}, {1, 0, 3}},
        {-1, {1, 2, 3, 0, 0, 0}, {}},
        {0, {1, 2, 3, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        FakeDriverConfig config;
        config.outputs = 4;
        config.outputMapCount = c.count;
        std::copy(c.map.begin(), c.map.end(), config.outputMap);
        m_asio.Configure(config);
        ASSERT_EQ(m_engine.SelectDriver("Fake ASIO", "ASIO"), S_OK);
        ASSERT_EQ(m_engine.OpenDevice(), S_OK);
        // The 99 shows that the vector is cleared, not appended to.
        std::vector<uint32_t> inputs{99}, outputs;
        (void)m_engine.GetChannelMaps(inputs, outputs);
        EXPECT_TRUE(inputs.empty());
        EXPECT_EQ(outputs, c.expected);
    }
}

TEST(CBWAudioDeviceEngine, SharedInstanceLivesFromTheFirstUseToTheLast)
{
    ScopedSettings settings;
    CBWAudioDeviceEngineImpl* a = AcquireSharedDeviceEngine();
    CBWAudioDeviceEngineImpl* b = AcquireSharedDeviceEngine();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    ReleaseSharedDeviceEngine(&a);
    EXPECT_EQ(a, nullptr);
    // One use is still held through b, so this returns the same instance; it goes when both b and
    // c are released.
    CBWAudioDeviceEngineImpl* c = AcquireSharedDeviceEngine();
    EXPECT_EQ(c, b);
    ReleaseSharedDeviceEngine(&b);
    ReleaseSharedDeviceEngine(&c);
    auto* own = new CBWAudioDeviceEngineImpl(); // handed to the release, which deletes it
    ReleaseSharedDeviceEngine(&own);
    EXPECT_EQ(own, nullptr);
}

} // namespace
