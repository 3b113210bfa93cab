// A test host that loads both module libraries by absolute path, binds the eleven
// exports and runs the program's calling order against them.

#include "driver-modules/tests/DriverTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace {

using drivertest::TestHost;

// Starts with all pointers null, so a failed load or a missing export leaves a gap that Complete()
// reports. The library stays loaded as long as this object lives, so no call through the pointers
// may come after it.
struct BoundModule {
    void* handle = nullptr;
    DriverGetGuidFn getGuid = nullptr;
    DriverGetNameFn getName = nullptr;
    DriverGetTypeNameFn getTypeName = nullptr;
    DriverGetDefaultSheetFn getDefaultSheet = nullptr;
    DriverGetPropertySizeFn getPropertySize = nullptr;
    DriverCreatePropertyFn createProperty = nullptr;
    DriverDestroyPropertyFn destroyProperty = nullptr;
    DriverCreateDeviceFn createDevice = nullptr;
    DriverDestroyDeviceFn destroyDevice = nullptr;
    DriverPlayFn play = nullptr;
    DriverStopFn stop = nullptr;

    // A constructor cannot use ASSERT, which returns from the function, so failures are recorded
    // here and the test stops at its own ASSERT on Complete().
    explicit BoundModule(const std::string& file)
    {
        const std::filesystem::path path = std::filesystem::path(QVLD_DRIVER_MODULE_DIR) / file;
        EXPECT_TRUE(path.is_absolute());
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call.
        // RTLD_LOCAL keeps the exports out of the global scope, since both modules use the same
        // eleven names.
        handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << ::dlerror();
        // With glibc a null handle means RTLD_DEFAULT, so dlsym would search the whole process
        // instead of failing.
        if (handle == nullptr)
            return;
        Bind(getGuid, "GetGuid");
        Bind(getName, "GetName");
        Bind(getTypeName, "GetTypeName");
        Bind(getDefaultSheet, "GetDefaultSheet");
        Bind(getPropertySize, "GetPropertySize");
        Bind(createProperty, "CreateProperty");
        Bind(destroyProperty, "DestroyProperty");
        Bind(createDevice, "CreateDevice");
        Bind(destroyDevice, "DestroyDevice");
        Bind(play, "Play");
        Bind(stop, "Stop");
    }
    ~BoundModule()
    {
        if (handle != nullptr)
            ::dlclose(handle);
    }
    // F is deduced from the field, so the cast takes its signature from there. dlsym checks the
    // name alone; a field whose type differs from the export would still bind.
    template <typename F>
    void Bind(F& fn, const char* name)
    {
        fn = reinterpret_cast<F>(::dlsym(handle, name));
        EXPECT_NE(fn, nullptr) << name;
    }
    [[nodiscard]] bool Complete() const
    {
        return handle && getGuid && getName && getTypeName && getDefaultSheet && getPropertySize && createProperty &&
               destroyProperty && createDevice && destroyDevice && play && stop;
    }
};

TEST(ModuleHost, TheDirectSoundModuleRunsTheHostsCallingOrder)
{
    // Declared before the module, so it is destroyed after the module has been closed.
    drivertest::AlsaTestDevices alsa;
    BoundModule m("BWDsDriverGUI.so");
    ASSERT_TRUE(m.Complete());
    DriverGuid guid{};
    EXPECT_EQ(m.getGuid(&guid), &guid);
    EXPECT_EQ(guid.Data1, 0xF59FC21Au);
    EXPECT_EQ(guid.Data4[7], 0x09);
    EXPECT_EQ(std::u16string(m.getName()), u"DirectSound");
    EXPECT_EQ(std::u16string(m.getTypeName()), u"DS");

    DriverDeviceRecord stored{};
    drivermodules::RecordFresh(stored.property);
    // Byte patterns in the fields around the property show whether the module writes outside the
    // part it is given. Data1 filled with 0xCD reads 0xCDCDCDCD in either byte order.
    std::memset(stored.reserved, 0xAB, sizeof stored.reserved);
    std::memset(&stored.moduleGuid, 0xCD, sizeof stored.moduleGuid);
    EXPECT_EQ(m.getDefaultSheet(&stored.property), 1);
    EXPECT_EQ(stored.property.sampleRate, 192000.0);
    EXPECT_EQ(stored.property.outputChannels, 6);
    EXPECT_EQ(stored.moduleGuid.Data1, 0xCDCDCDCDu); // the host's bytes stay
    int32_t w = 0, h = 0;
    m.getPropertySize(&w, &h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 100);

    drivermodules::SetName(stored.property.outputDevice, u"Speakers");
    drivermodules::SetName(stored.property.inputDevice, u"Microphone");
    stored.property.sampleRate = 44100;
    stored.property.bits = 16;
    stored.property.inputChannels = 2;
    stored.property.outputChannels = 2;
    stored.property.framesPerBuffer = 1024;
    stored.property.bufferCount = 4;
    // Opening and closing the page with no change must hand the values back: 1024 frames and 44100
    // Hz, not the defaults of 192000 Hz read above.
    m.createProperty(nullptr, 0, 0, &stored.property);
    m.destroyProperty(&stored.property);
    EXPECT_EQ(stored.property.framesPerBuffer, 1024);
    EXPECT_EQ(stored.property.sampleRate, 44100.0);
    EXPECT_EQ(stored.reserved[0], 0xAB);

    TestHost host;
    ASSERT_EQ(m.createDevice(nullptr, &stored.property, &TestHost::Output, &TestHost::Input, &host, nullptr, nullptr), 1);
    EXPECT_EQ(m.play(), 1);
    // 8192 frames are twice the four buffers of 1024, so filling the buffers once is not enough.
    host.WaitOutputFrames(1024 * 8);
    host.WaitInputBlocks(2);
    m.stop();
    m.destroyDevice();
    // A second open without a destroy closes the first itself.
    ASSERT_EQ(m.createDevice(nullptr, &stored.property, &TestHost::Output, nullptr, &host, nullptr, nullptr), 1);
    ASSERT_EQ(m.createDevice(nullptr, &stored.property, &TestHost::Output, nullptr, &host, nullptr, nullptr), 1);
    EXPECT_EQ(m.play(), 1);
    host.WaitOutputFrames(1024 * 16);
    // Destroyed while still playing, with no Stop before it.
    m.destroyDevice();
    m.destroyDevice(); // twice: no effect
    std::lock_guard lock(host.mutex);
    EXPECT_FALSE(host.orderBroken);
    EXPECT_EQ(host.lastOutCount, 2);
}

TEST(ModuleHost, TheAsioModuleWithoutADriverOffersNothingAndOpensNothing)
{
    BoundModule m("BWAsioDriverGUI.so");
    ASSERT_TRUE(m.Complete());
    DriverGuid guid{};
    m.getGuid(&guid);
    EXPECT_EQ(guid.Data1, 0xF4B3ABA9u);
    EXPECT_EQ(guid.Data4[7], 0x92);
    EXPECT_EQ(std::u16string(m.getName()), u"ASIO Property sheet dialog");
    EXPECT_EQ(std::u16string(m.getTypeName()), u"ASIO");
    DriverPropertyRecord r = drivertest::FreshRecord();
    const DriverPropertyRecord before = r;
    // The result depends on the machine, so the record is compared only on failure, when it must
    // be untouched byte for byte.
    if (m.getDefaultSheet(&r) == 0) { // no JACK server reachable
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    }
    m.createProperty(nullptr, 0, 0, &r);
    m.destroyProperty(&r);
    EXPECT_EQ(r.framesPerBuffer, -1);
    // No device is open here: Play reports 0, and Stop and DestroyDevice must do no harm.
    EXPECT_EQ(m.play(), 0);
    m.stop();
    m.destroyDevice();
    TestHost host;
    drivermodules::SetName(r.outputDevice, u"No such driver");
    // A name that no driver has makes the open fail with 0, so nothing is left to destroy.
    EXPECT_EQ(m.createDevice(nullptr, &r, &TestHost::Output, nullptr, &host, nullptr, nullptr), 0);
}

} // namespace
