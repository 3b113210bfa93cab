// The program's driver-module host finds both modules in the folder they are built
// into and offers them by family, as the preferences list them.

#include "driver-host/DriverHost.h"
#include "driver-modules/tests/DriverTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

TEST(ProgramDriverHost, LoadsBothModulesFromTheProgramsAudioFolder)
{
    drivertest::AlsaTestDevices alsa;
    ASSERT_TRUE(DriverHostCreate(QVLD_DRIVER_MODULE_DIR));
    std::set<std::string> names, types;
    for (int i = 0; i < DriverHostGetCount(); ++i) {
        char name[256], type[64];
        DriverHostGetName(i, name, sizeof name);
        DriverHostGetTypeName(i, type, sizeof type);
        names.insert(name);
        types.insert(type);
    }
    EXPECT_TRUE(names.count("DirectSound"));
    EXPECT_TRUE(names.count("ASIO Property sheet dialog"));
    EXPECT_TRUE(types.count("DS"));
    EXPECT_TRUE(types.count("ASIO"));
    DriverDeviceRecord record{};
    DriverRecordEmpty(record);
    const char* const ds[] = {"DS"};
    EXPECT_TRUE(DriverHostSelectDefault(&record, ds, 1, false));
    EXPECT_EQ(record.moduleGuid.Data1, 0xF59FC21Au);
    // A usable format (the module remembers its last choice for the life of the process).
    EXPECT_GT(record.property.bits, 0);
    EXPECT_GT(record.property.sampleRate, 0.0);
    DriverHostDestroy();
}

// The DirectSound module asks the program's media framework which formats a device
// takes, once its device lists exist (the first device it opens makes them). A null
// device takes any channel count, so its capture formats reach 5.1 (six channels),
// which the fixed list the module falls back on never offers for capture.
void NoClient(int32_t, int32_t, int32_t, float**, float**, void*) {}

TEST(ProgramDriverHost, DirectSoundFormatsComeFromTheProgramsAudioDeviceComponent)
{
    drivertest::AlsaTestDevices alsa;
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(QVLD_DRIVER_MODULE_DIR).parent_path() / "libTwCs.so"));
    ASSERT_TRUE(DriverHostCreate(QVLD_DRIVER_MODULE_DIR));
    const char* const ds[] = {"DS"};
    DriverDeviceRecord before{};
    DriverRecordEmpty(before);
    ASSERT_TRUE(DriverHostSelectDefault(&before, ds, 1, false));
    EXPECT_EQ(before.property.inputChannels, 2) << "no device lists yet: the fixed list";
    // That record names no device yet, so the device does not open; the lists are made.
    (void)DriverHostOpenDevice(nullptr, &before, &NoClient, nullptr, nullptr, nullptr);
    DriverHostCloseDevice();

    DriverDeviceRecord record{};
    DriverRecordEmpty(record);
    ASSERT_TRUE(DriverHostSelectDefault(&record, ds, 1, false));
    EXPECT_EQ(record.property.inputChannels, 6);
    EXPECT_EQ(record.property.outputChannels, 6);
    EXPECT_EQ(record.property.bits, 24);
    EXPECT_EQ(record.property.sampleRate, 192000.0);
    DriverHostDestroy();
}

} // namespace
