// The program's driver-module host finds both modules in the folder they are built
// into and offers them by family, as the preferences list them.

#include "driver-host/DriverHost.h"
#include "driver-modules/tests/DriverTestSupport.h"

#include <gtest/gtest.h>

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

} // namespace
