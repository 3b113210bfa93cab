/*
 * Tests the record helpers that keep a module within its own bytes. Records are first filled with
 * a marker byte, so that each byte a helper writes or leaves alone can be told apart, and names
 * are pushed past their limits to see where they are cut.
 */
#include "driver-modules/common/DriverRecord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace drivermodules;

TEST(DriverRecord, FreshRecordHasEmptyNamesZeroAreaAndUnknownStreamFields)
{
    DriverPropertyRecord r;
    std::memset(&r, 0x5A, sizeof r);
    RecordFresh(r);
    EXPECT_EQ(r.outputDevice[0], u'\0');
    EXPECT_EQ(r.inputDevice[0], u'\0');
    for (unsigned char b : r.PrivateSettings)
        ASSERT_EQ(b, 0);
    EXPECT_EQ(r.framesPerBuffer, -1);
    EXPECT_EQ(r.bufferCount, -1);
    EXPECT_EQ(r.sampleRate, -1.0);
    EXPECT_EQ(r.inputChannels, -1);
    EXPECT_EQ(r.outputChannels, -1);
    EXPECT_EQ(r.bits, -1);
    // The reserved bytes belong to the host.
    for (unsigned char b : r.reserved)
        EXPECT_EQ(b, 0x5A);
}

TEST(DriverRecord, CopyStopsAtByte2075AndLeavesTheHostsBytesAlone)
{
    DriverDeviceRecord to;
    std::memset(&to, 0x11, sizeof to);
    DriverPropertyRecord from;
    std::memset(&from, 0x77, sizeof from);
    RecordCopy(to.property, from);
    // The module's part ends at 2076; the remaining 28 bytes, up to 2104, hold the reserved bytes,
    // the module GUID and the latency count, and must keep 0x11.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&to);
    EXPECT_EQ(bytes[0], 0x77);
    EXPECT_EQ(bytes[2075], 0x77);
    for (size_t i = 2076; i < sizeof to; ++i)
        ASSERT_EQ(bytes[i], 0x11) << i;
    RecordCopy(to.property, to.property); // onto itself: no effect, no overlap fault
    EXPECT_EQ(bytes[2075], 0x77);
}

TEST(DriverRecord, NameSlotsKeep31BytesWithoutSplittingACharacter)
{
    unsigned char slot[32];
    const std::string forty(40, 'a');
    SetNameSlot(slot, forty);
    EXPECT_EQ(NameSlot(slot), std::string(31, 'a'));
    EXPECT_EQ(slot[31], 0);
    // 30 ASCII bytes then a two-byte character: the character does not fit in 31 bytes.
    const std::string wide = std::string(30, 'b') + "\xC3\xA9" + "c";
    // The text is cut before the character that would end at byte 32; the "c" behind it is dropped
    // too, although one byte is still free.
    SetNameSlot(slot, wide);
    EXPECT_EQ(NameSlot(slot), std::string(30, 'b'));
    // Two three-byte characters with a limit of 4: one fits, and the fourth byte would split the
    // second.
    EXPECT_EQ(CutUtf8("\xE2\x82\xAC\xE2\x82\xAC", 4), "\xE2\x82\xAC");
}

TEST(DriverRecord, NamesAreCutTo255Units)
{
    DriverPropertyRecord r{};
    // Unit 255 is kept for the terminating zero.
    SetName(r.outputDevice, std::u16string(300, u'x'));
    EXPECT_EQ(NameOf(r.outputDevice).size(), 255u);
    EXPECT_EQ(r.outputDevice[255], u'\0');
}

} // namespace
