/*
 * Checks how driver settings travel between the settings store, the engine's records and a
 * driver's settings page. The first tests call loading and saving directly on an engine that was
 * never opened, with a driver "D" that exists only as a settings section. The DriverSetup fixture
 * opens two fake drivers and follows the setup sequence: BeginSetup, OpenSettingsPage, then a
 * close or cancel of the page, and ApplySetup. Values are read back through DriverKey,
 * independently of the engine, to tell what was really stored.
 */
#include "playrec/device-engine/CBWAudioDeviceEngineImpl.h"
#include "playrec/device-engine/tests/EngineTestSupport.h"

#include "driver-host/DriverHost.h"
#include "platform/module/Module.h"

#include <cstring>

namespace {

// Returns -12345 when the value is absent, because the failed read leaves v as it was; tests use
// that number to prove that nothing was written.
int32_t StoredInt(const std::string& type, const std::string& name, const char* value)
{
    int32_t v = -12345;
    (void)DriverKey(type, name).ReadBinary(value, &v, sizeof v);
    return v;
}

TEST(DriverSettings, AFirstStartStoresTheProgramsAudioFolder)
{
    ScopedSettings settings;
    CBWAudioDeviceEngineImpl engine;
    std::string folder, stored;
    (void)engine.GetDriverFolder(folder);
    EXPECT_EQ(folder, (platform::ProgramFolder() / "Audio").string());
    ASSERT_TRUE(SettingsKey("Settings\\Play Record\\Audio Driver").ReadStringHKCU("Driver Path", stored));
    EXPECT_EQ(stored, folder);
    SettingsKey("Settings\\Play Record\\Audio Driver").WriteString("Driver Path", "/opt/drivers", false);
    // A second engine is made to show that a new start takes the stored path and does not put the
    // program's own folder back.
    CBWAudioDeviceEngineImpl second;
    (void)second.GetDriverFolder(folder);
    EXPECT_EQ(folder, "/opt/drivers");
}

// A stored value wins over the machine value, and that wins over the built-in 7168. A value out of
// bounds is dropped, not clamped: 100000 stored frames give 7168 and 65 stored inputs give 2.
TEST(DriverSettings, LoadingUsesTheFallbacksAndTheBounds)
{
    struct Case {
        const char* what;
        int32_t storedFrames;  // 0: not stored
        int32_t storedInputs;  // 0: not stored
        const char* dxSize;    // machine "DxBufferSize", null: absent
        int32_t frames, buffers, inputs;
    } cases[] = {
        {"nothing stored", 0, 0, nullptr, 7168, 7, 2},
        {"machine fallback", 0, 0, "1024", 1024, 7, 2},
        {"stored values", 256, 6, "1024", 256, 7, 6},
        {"out of bounds", 100000, 65, nullptr, 7168, 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew in each pass, with a folder number of its own, so that no stored value leaks
        // into the next case.
        ScopedSettings settings;
        if (c.storedFrames != 0)
            DriverKey("DS", "D").WriteBinary("SampleNum", &c.storedFrames, sizeof c.storedFrames, false);
        if (c.storedInputs != 0)
            DriverKey("DS", "D").WriteBinary("InChannel", &c.storedInputs, sizeof c.storedInputs, false);
        if (c.dxSize != nullptr) {
            // The machine hive is written through the user one pointed at its folder.
            ::setenv("QVLD_REGISTRY_USER_DIR", settings.MachineFolder().c_str(), 1);
            SettingsKey("Settings\\Driver").WriteString("DxBufferSize", c.dxSize, false);
            ::setenv("QVLD_REGISTRY_USER_DIR", (settings.MachineFolder().parent_path() / "user").c_str(), 1);
        }
        CBWAudioDeviceEngineImpl engine;
        DriverDeviceRecord r;
        DriverRecordEmpty(r);
        // PrivateSettings starts at byte 1024 of the record, so this is record byte 1036, where
        // the first channel name slot begins.
        r.property.PrivateSettings[1036 - 1024] = 'x'; // a stale name slot is cleared
        engine.LoadDriverSettings("D", "DS", r);
        EXPECT_EQ(r.property.framesPerBuffer, c.frames);
        EXPECT_EQ(r.property.bufferCount, c.buffers);
        EXPECT_EQ(r.property.inputChannels, c.inputs);
        EXPECT_EQ(r.property.sampleRate, 44100.0);
        EXPECT_EQ(r.property.bits, 16);
        EXPECT_EQ(r.property.PrivateSettings[1036 - 1024], 0);
    }
}

// Fields that DriverRecordEmpty left unset must not overwrite stored values: the old
// OutputDriverName survives and SampleBufNum stays absent.
TEST(DriverSettings, SavingWritesOnlyWhatIsSet)
{
    ScopedSettings settings;
    CBWAudioDeviceEngineImpl engine;
    DriverKey("DS", "D").WriteString("OutputDriverName", "old", false);
    DriverDeviceRecord r;
    DriverRecordEmpty(r);
    const std::u16string input = u"hw:CARD=Usb,DEV=1";
    // Two bytes per character and no terminator: the end of the name has to come from the emptied
    // record behind it.
    std::memcpy(r.property.inputDevice, input.data(), input.size() * 2);
    r.property.framesPerBuffer = 512;
    r.property.sampleRate = 48000.0;
    // A "DS" module keeps a rate where the engine's names flag lies: no names written.
    const double rate = 96000.0;
    // On a little-endian machine the low four bytes of 96000.0 are zero and fall on the flag at
    // 1032, so it reads as not set. The high four bytes land at 1036, inside the first name slot,
    // which is why writing the names here would store garbage.
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + 1032, &rate, sizeof rate);
    (void)engine.SaveDriverSettings("D", "DS", r);
    std::string text;
    EXPECT_TRUE(DriverKey("DS", "D").ReadString("OutputDriverName", text));
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(DriverKey("DS", "D").ReadString("InputDriverName", text));
    EXPECT_EQ(text, "hw:CARD=Usb,DEV=1");
    EXPECT_EQ(StoredInt("DS", "D", "SampleNum"), 512);
    EXPECT_EQ(StoredInt("DS", "D", "SampleBufNum"), -12345); // -1 is not written
    EXPECT_FALSE(DriverKey("DS", "D").ReadString("DefaultInCh0", text));

    // With the flag set, the names go out and the flag is reset.
    const int32_t one = 1;
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + 1032, &one, sizeof one);
    // Name slots are 32 bytes apart from 1036 on, so 1036 + 32 is the second slot, stored as
    // DefaultInCh1.
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + 1036 + 32, "Mic L", 5);
    (void)engine.SaveDriverSettings("ASIO", "ASIO", r);
    EXPECT_TRUE(DriverKey("ASIO", "ASIO").ReadString("DefaultInCh1", text));
    EXPECT_EQ(text, "Mic L");
    EXPECT_TRUE(DriverKey("ASIO", "ASIO").ReadString("DefaultOutCh5", text));
    // With the flag set, an empty slot is written too, as an empty string; the value exists,
    // unlike DefaultInCh0 in the first save.
    EXPECT_EQ(text, "");
    // The save changes the caller's record: it clears the flag, so saving the same record again
    // would not write the names a second time.
    int32_t flag = -1;
    std::memcpy(&flag, reinterpret_cast<uint8_t*>(&r) + 1032, sizeof flag);
    EXPECT_EQ(flag, 0);
}

// Opens the engine on two fake drivers, index 0 for Fake ASIO and 1 for Fake DS, and requests
// 48000 Hz at 24 bits. The tests build on that format.
class DriverSetup : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_ds.Ok());
        ASSERT_EQ(m_engine.Open(nullptr, m_folder.Path().string()), S_OK);
        int rate = 48000, bits = 24;
        ASSERT_EQ(m_engine.SetRequestedFormat(&rate, &bits), S_OK);
    }
    DriverDeviceRecord Record(int index)
    {
        DriverDeviceRecord r;
        DriverRecordEmpty(r);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_EQ(m_engine.GetDriverSettings(&r, index), S_OK);
        return r;
    }

    ScopedSettings m_settings;
    FakeDriverFolder m_folder{{"BWFakeAsio", "BWFakeDs"}};
    FakeDriverControl m_ds{m_folder.File("BWFakeDs.so")};
    CBWAudioDeviceEngineImpl m_engine;
};

TEST_F(DriverSetup, ACancelledPageChangesOnlyTheRequestedFormat)
{
    ASSERT_EQ(m_engine.BeginSetup(), S_OK);
    DriverDeviceRecord before = Record(0);
    // A format unlike the requested one, so that the 48000 and 24 found after ApplySetup must come
    // from the request.
    before.property.sampleRate = 12345.0;
    before.property.bits = 8;
    m_engine.SaveDriverSettings("Fake ASIO", "ASIO", before);
    (void)DriverKey("ASIO", "Fake ASIO").DeleteValue("SampleBit");
    // Read again, so that the comparison at the end starts from what the engine returns after the
    // save.
    before = Record(0);
    ASSERT_EQ(m_engine.OpenSettingsPage(0, nullptr, 0, 0), S_OK);
    EXPECT_TRUE(m_engine.IsSettingsPageOpen());
    DriverDeviceRecord during;
    // While a page is open, reading a driver's settings and selecting another driver are both
    // refused.
    EXPECT_EQ(m_engine.GetDriverSettings(&during, 0), E_FAIL);
    EXPECT_EQ(m_engine.SelectDriverAt(1), E_FAIL);
    int index = -1;
    ASSERT_EQ(m_engine.CancelSettingsPage(&index), S_OK);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(m_engine.ApplySetup(), S_OK);
    DriverDeviceRecord after = Record(0);
    EXPECT_EQ(after.property.sampleRate, 48000.0);
    EXPECT_EQ(after.property.bits, 24);
    // The format is the one expected difference; it is levelled out so that memcmp can compare the
    // rest of the record byte by byte.
    after.property.sampleRate = before.property.sampleRate;
    after.property.bits = before.property.bits;
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
    // SampleBit was deleted above, so finding 24 proves that ApplySetup wrote to the store and did
    // not just change the record.
    EXPECT_EQ(StoredInt("ASIO", "Fake ASIO", "SampleBit"), 24); // saved again
}

// Opening a page closes a streaming device, and closing the page brings back the earlier state.
// The cases cover a reopen that fails, a second page replacing the first, and an index that is
// refused.
TEST_F(DriverSetup, APageInterruptsStreamingAndItsCloseRestoresIt)
{
    struct Case {
        const char* what;
        bool failReopen;
        bool secondPage;
        bool badIndex;
    } cases[] = {
        {"close reopens and restarts", false, false, false},
        {"a failed reopen does not restart", true, false, false},
        {"a replacing page keeps the first page's restore", false, true, false},
        {"a refused page restores at once", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDriverConfig config;
        // A default configuration takes back the failCreate set by an earlier case.
        m_ds.Configure(config);
        ASSERT_EQ(m_engine.SelectDriver("Fake DS", "DS"), S_OK);
        ASSERT_EQ(m_engine.OpenDevice(), S_OK);
        ASSERT_EQ(m_engine.StartStreaming(), S_OK);
        (void)m_engine.BeginSetup();
        if (c.badIndex) {
            // The list has two drivers, so 5 is refused; the stream must be back already, since no
            // page is open whose close could restore it.
            EXPECT_EQ(m_engine.OpenSettingsPage(5, nullptr, 0, 0), E_FAIL);
            EXPECT_TRUE(m_engine.IsDeviceOpen());
            EXPECT_TRUE(m_engine.IsStreaming());
            continue;
        }
        ASSERT_EQ(m_engine.OpenSettingsPage(-1, nullptr, 0, 0), S_OK);
        EXPECT_FALSE(m_engine.IsDeviceOpen());
        EXPECT_FALSE(m_engine.IsStreaming());
        if (c.secondPage) {
            // The device is already closed when the second page opens, so the state to restore has
            // to be kept from the first page.
            ASSERT_EQ(m_engine.OpenSettingsPage(0, nullptr, 0, 0), S_OK);
            EXPECT_FALSE(m_engine.IsDeviceOpen());
        }
        if (c.failReopen) {
            // Set only after the page is open, so that it hits the reopen and not the OpenDevice
            // above.
            config.failCreate = 1;
            m_ds.Configure(config);
        }
        (void)m_engine.CloseSettingsPage(nullptr);
        EXPECT_EQ(m_engine.IsDeviceOpen(), !c.failReopen);
        EXPECT_EQ(m_engine.IsStreaming(), !c.failReopen);
        EXPECT_EQ(m_ds.Stats().playing, c.failReopen ? 0 : 1);
    }
}

TEST_F(DriverSetup, AnUnchangedFormatWritesNothing)
{
    int rate = 48000, bits = 24;
    // Repeats the format of SetUp. The stored SampleRate is then deleted, so if the next identical
    // request wrote anything, the value would be back.
    ASSERT_EQ(m_engine.SetRequestedFormat(&rate, &bits), S_OK);
    (void)DriverKey("DS", "Fake DS").DeleteValue("SampleRate");
    ASSERT_EQ(m_engine.SetRequestedFormat(&rate, &bits), S_OK);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(bits, 24);
    double stored = 0.0;
    EXPECT_FALSE(DriverKey("DS", "Fake DS").ReadBinary("SampleRate", &stored, sizeof stored));
    rate = 96000;
    ASSERT_EQ(m_engine.SetRequestedFormat(&rate, &bits), S_OK);
    EXPECT_EQ(rate, 96000);
    EXPECT_TRUE(DriverKey("DS", "Fake DS").ReadBinary("SampleRate", &stored, sizeof stored));
    EXPECT_EQ(stored, 96000.0);
}

TEST_F(DriverSetup, ApplyWithoutDriversDoesNothing)
{
    (void)m_engine.Close();
    FakeDriverFolder empty;
    // With no drivers, beginning and applying a setup succeed and do nothing, while closing or
    // cancelling a page fails because none is open.
    EXPECT_EQ(m_engine.Open(nullptr, empty.Path().string()), E_FAIL);
    EXPECT_EQ(m_engine.BeginSetup(), S_OK);
    EXPECT_EQ(m_engine.ApplySetup(), S_OK);
    EXPECT_EQ(m_engine.CloseSettingsPage(nullptr), E_FAIL);
    EXPECT_EQ(m_engine.CancelSettingsPage(nullptr), E_FAIL);
}

} // namespace
