/*
 * Pins the byte layout of DriverDeviceRecord and the text form of DriverGuid. The first test
 * writes distinct values through the named fields and reads them back at fixed offsets, so a moved
 * or resized field shows up as a wrong value there. The second turns a GUID into text and back.
 */
#include "driver-modules/driver_module.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Copies the bytes out instead of casting the pointer, so neither alignment nor aliasing rules
// matter; T must be trivially copyable.
template <class T>
T At(const void* base, size_t offset)
{
    T v{};
    std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
    return v;
}

TEST(DriverModuleInterface, EveryRecordFieldLiesAtItsByteOffset)
{
    DriverDeviceRecord r{};
    r.property.outputDevice[0] = u'O';
    r.property.outputDevice[255] = u'o';
    r.property.inputDevice[0] = u'I';
    r.property.PrivateSettings[0] = 0xA1;
    r.property.PrivateSettings[1023] = 0xA2;
    r.property.framesPerBuffer = 512;
    r.property.bufferCount = 3;
    r.property.sampleRate = 96000.5;
    r.property.inputChannels = 6;
    r.property.outputChannels = 8;
    r.property.bits = 24;
    r.moduleGuid = DriverGuid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    r.extraLatencyBlocks = 2;

    EXPECT_EQ(At<char16_t>(&r, 0), u'O');
    EXPECT_EQ(At<char16_t>(&r, 510), u'o');
    EXPECT_EQ(At<char16_t>(&r, 512), u'I');
    EXPECT_EQ(At<uint8_t>(&r, 1024), 0xA1);
    EXPECT_EQ(At<uint8_t>(&r, 2047), 0xA2);
    EXPECT_EQ(At<int32_t>(&r, 2048), 512);
    EXPECT_EQ(At<int32_t>(&r, 2052), 3);
    EXPECT_EQ(At<double>(&r, 2056), 96000.5);
    EXPECT_EQ(At<int32_t>(&r, 2064), 6);
    EXPECT_EQ(At<int32_t>(&r, 2068), 8);
    EXPECT_EQ(At<int32_t>(&r, 2072), 24);
    // bits ends at 2076, but the double gives property 8-byte alignment, so it is padded to 2080.
    EXPECT_EQ(At<uint32_t>(&r, 2080), 0x01020304u);
    EXPECT_EQ(At<uint16_t>(&r, 2084), 0x0506);
    EXPECT_EQ(At<uint16_t>(&r, 2086), 0x0708);
    EXPECT_EQ(At<uint8_t>(&r, 2088), 9);
    EXPECT_EQ(At<uint8_t>(&r, 2095), 16);
    EXPECT_EQ(At<int32_t>(&r, 2096), 2);
    // 2096 plus 4 is 2100, rounded up to a multiple of 8.
    EXPECT_EQ(sizeof r, 2104u);
}

TEST(DriverModuleInterface, GuidTextRoundTrips)
{
    const DriverGuid g{0xDEADBEEF, 0x0102, 0xA0B0, {0xC0, 0xD0, 1, 2, 3, 4, 5, 0xFF}};
    const std::string text = platform::GuidToString(g);
    EXPECT_EQ(text, "{DEADBEEF-0102-A0B0-C0D0-0102030405FF}");
    DriverGuid back{};
    ASSERT_TRUE(platform::GuidFromString(text, back));
    EXPECT_EQ(back, g);
}

} // namespace
