/*
 * Tests the ASIO driver module against fake devices: the sample conversions byte by byte, the
 * host's message answers, and how the module opens, streams, probes, settles defaults and shares
 * the driver list. The fixture puts two fakes into the list of the module singleton. A test then
 * fills a record, hands it to the module and checks what came back in the record, the fake device
 * and the TestHost counters. Switching is manual, so a test decides how many blocks run. The
 * singleton outlives each test, so the fixture closes the device and removes the fakes again.
 */
#include "driver-modules/asio/AsioConvert.h"
#include "driver-modules/asio/CBWAsioDriverModule.h"
#include "driver-modules/tests/DriverTestSupport.h"
#include "platform/audio/FakeAudioDevice.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace drivermodules;
using namespace drivermodules::asio;
using namespace platform::audio;
using drivertest::TestHost;

// Bytes of one sample `x` written by the rule of `type`.
std::vector<unsigned char> Out(int32_t type, float x)
{
    // Eight bytes hold the widest container, a 64-bit float. No expected value contains 0xEE, so a
    // padding byte that was never written shows up instead of passing as zero.
    std::vector<unsigned char> bytes(8, 0xEE);
    AsioFromFloat(type, &x, bytes.data(), 1);
    // Cut to the container of the type, so the comparison checks the length too; a type without a
    // rule leaves an empty vector.
    bytes.resize(static_cast<size_t>(ContainerBytes(type)));
    return bytes;
}

float In(int32_t type, std::vector<unsigned char> bytes)
{
    // 99 lies far outside the sample range, so getting it back means that nothing was written.
    float x = 99.0f;
    AsioToFloat(type, bytes.data(), &x, 1);
    return x;
}

using Bytes = std::vector<unsigned char>;

TEST(AsioConvert, EverySampleTypeFollowsItsRule)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Integer output clamps to -1..1, scales by the largest positive value and truncates: 0.99999
    // * 32767 = 32766.67 gives 32766, bytes FE 7F. NaN lands on the lower limit, -32767. kInt32LSB
    // holds the 24-bit value shifted up by 8, so its low byte is 0, while the 16, 18, 20 and
    // 24-bit variants sit in the low bits with the sign extended: 1.0 in 18 bits is 131071, or
    // 0x1FFFF.
    struct Case {
        int32_t type;
        float x;
        Bytes bytes;
    } out[] = {
        {kInt16LSB, 1.5f, {0xFF, 0x7F}},          {kInt16LSB, -1.5f, {0x01, 0x80}},
        {kInt16LSB, 0.99999f, {0xFE, 0x7F}},      {kInt16LSB, nan, {0x01, 0x80}},
        {kInt16MSB, 1.5f, {0x7F, 0xFF}},          {kInt24LSB, 1.0f, {0xFF, 0xFF, 0x7F}},
        {kInt24MSB, -1.0f, {0x80, 0x00, 0x01}},   {kInt32LSB, 1.0f, {0x00, 0xFF, 0xFF, 0x7F}},
        {kInt32MSB, -1.0f, {0x80, 0x00, 0x01, 0x00}},
        {kInt32LSB16, 1.0f, {0xFF, 0x7F, 0x00, 0x00}}, {kInt32LSB18, 1.0f, {0xFF, 0xFF, 0x01, 0x00}},
        {kInt32LSB20, 1.0f, {0xFF, 0xFF, 0x07, 0x00}}, {kInt32LSB24, -1.0f, {0x01, 0x00, 0x80, 0xFF}},
        {kInt32MSB24, 1.0f, {0x00, 0x7F, 0xFF, 0xFF}},
        {kFloat32LSB, 1.5f, {0x00, 0x00, 0x80, 0x3F}}, // clamped to 1.0
        {kFloat32MSB, 1.5f, {0x3F, 0xC0, 0x00, 0x00}}, // swapped as it stands
        {kFloat64LSB, 2.0f, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {kFloat64MSB, -0.5f, {0xBF, 0xE0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : out)
        EXPECT_EQ(Out(c.type, c.x), c.bytes) << "type " << c.type << " of " << c.x;
    // Input divides by the full power of two, not by the output's scale: 0x8000 is -32768 / 32768
    // = -1.0, a code that output never reaches. In 18 bits 0x10000 is 65536 / 131072 = 0.5, and in
    // 20 bits 0xFFFC0000 is -262144 / 524288 = -0.5.
    struct InCase {
        int32_t type;
        Bytes bytes;
        float x;
    } in[] = {
        {kInt16LSB, {0x00, 0x40}, 0.5f},
        {kInt16MSB, {0x80, 0x00}, -1.0f},
        {kInt24LSB, {0x00, 0x00, 0xC0}, -0.5f},
        {kInt32LSB, {0xAB, 0x00, 0x00, 0x40}, 0.5f}, // the low byte is ignored
        {kInt32LSB16, {0x00, 0x40, 0x00, 0x00}, 0.5f},
        {kInt32LSB18, {0x00, 0x00, 0x01, 0x00}, 0.5f},
        {kInt32LSB20, {0x00, 0x00, 0xFC, 0xFF}, -0.5f},
        {kInt32MSB24, {0x00, 0x40, 0x00, 0x00}, 0.5f},
        {kFloat32LSB, {0x00, 0x00, 0xC0, 0x3F}, 1.5f}, // not clamped on input
        {kFloat32MSB, {0x3F, 0xC0, 0x00, 0x00}, 1.5f},
        {kFloat64MSB, {0xBF, 0xE0, 0, 0, 0, 0, 0, 0}, -0.5f},
    };
    for (const auto& c : in)
        EXPECT_FLOAT_EQ(In(c.type, c.bytes), c.x) << "type " << c.type;
    // A type without a rule touches nothing.
    EXPECT_EQ(Out(kDSDInt8LSB1, 0.5f).size(), 0u);
    EXPECT_EQ(In(kDSDInt8LSB1, {0x12, 0x34}), 99.0f);
    // The count is of significant bits, not of the container: kInt32LSB18 takes four bytes but
    // reports 18.
    EXPECT_EQ(AsioTypeBits(kInt32LSB18), 18);
    EXPECT_EQ(AsioTypeBits(kFloat64MSB), 64);
    EXPECT_EQ(AsioTypeBits(kDSDInt8MSB1), 0);
}

TEST(AsioHostMessages, AnswersFollowTheSelectorTable)
{
    CBWAsioHost& host = CBWAsioDriverModule::Instance().Host();
    EXPECT_EQ(host.AsioMessage(kAsioSelectorSupported, kAsioBufferSizeChange, nullptr, nullptr), 0);
    // Asking whether a selector is supported and sending it are separate questions: 9 is reported
    // as supported, yet sending it below is answered with 0.
    EXPECT_EQ(host.AsioMessage(kAsioSelectorSupported, 9, nullptr, nullptr), 1); // MMC command
    EXPECT_EQ(host.AsioMessage(9, 0, nullptr, nullptr), 0);
    EXPECT_EQ(host.AsioMessage(kAsioSelectorSupported, kAsioResetRequest, nullptr, nullptr), 1);
    EXPECT_EQ(host.AsioMessage(kAsioEngineVersion, 0, nullptr, nullptr), 2);
    for (int32_t s : {kAsioResetRequest, kAsioResyncRequest, kAsioLatenciesChanged, kAsioSupportsTimeInfo})
        EXPECT_EQ(host.AsioMessage(s, 0, nullptr, nullptr), 1);
    EXPECT_EQ(host.AsioMessage(kAsioBufferSizeChange, 0, nullptr, nullptr), 0);
    EXPECT_EQ(host.AsioMessage(8, 0, nullptr, nullptr), 0);
}

// The module with Fake drivers in its list.
class AsioModule : public testing::Test {
protected:
    AsioModule()
    {
        FakeDeviceConfig config;
        config.inputs = 8;
        config.outputs = 2;
        config.pcmType = kInt16LSB;
        config.preferredBuffer = 256;
        config.mode = FakeSwitchMode::Manual;
        config.initialRate = 48000;
        device = std::make_shared<FakeAudioDevice>("Fake Studio", config);
        // Same format, but a rate that is set does not stay, so only a request for its initial
        // 48000 can match.
        FakeDeviceConfig stubborn = config;
        stubborn.rateSticks = false;
        refusing = std::make_shared<FakeAudioDevice>("Fake Fixed", stubborn);
        backend->Add(device);
        backend->Add(refusing);
        module.Host().AddBackend(backend);
    }
    ~AsioModule() override
    {
        // The device goes first: it was given the address of `host`, which is still alive here
        // because members are destroyed after this body. A backend left in the singleton's list
        // would reach the next test.
        module.DestroyDevice();
        module.Host().RemoveBackend(backend.get());
    }

    DriverPropertyRecord Record(const char16_t* name, double rate)
    {
        DriverPropertyRecord r = drivertest::FreshRecord();
        SetName(r.outputDevice, name);
        SetName(r.inputDevice, name);
        // The wanted rate travels in the module area; the stream field `sampleRate` keeps the -1
        // of a fresh record until the module writes it.
        AreaSet<double>(r, kAsioRequestedRate, rate);
        return r;
    }

    CBWAsioDriverModule& module = CBWAsioDriverModule::Instance();
    std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
    std::shared_ptr<FakeAudioDevice> device;
    std::shared_ptr<FakeAudioDevice> refusing;
    TestHost host;
};

TEST_F(AsioModule, CreateDeviceWritesTheDriversFormatAndMapsTheNamedSlots)
{
    DriverPropertyRecord r = Record(u"Fake Studio", 44100);
    SetNameSlot(AreaBytes(r, kDriverAreaInputNames), "in 3");
    // Name slots are 32 bytes apart, so this is slot 1, the next one slot 2.
    SetNameSlot(AreaBytes(r, kDriverAreaInputNames + 32), "nowhere");
    SetNameSlot(AreaBytes(r, kDriverAreaInputNames + 64), "IN 3"); // two slots may share a channel
    SetNameSlot(AreaBytes(r, kDriverAreaOutputNames + 32), "Out 2");
    ASSERT_TRUE(module.CreateDevice(r, &TestHost::Output, &TestHost::Input, &host, nullptr, nullptr));
    EXPECT_EQ(r.framesPerBuffer, 256);
    EXPECT_EQ(r.bufferCount, 2);
    EXPECT_EQ(r.sampleRate, 44100.0);
    EXPECT_EQ(r.inputChannels, 8);
    EXPECT_EQ(r.outputChannels, 2);
    EXPECT_EQ(r.bits, 16);
    // The count is of the slots that found a channel: slots 0 and 2 match and "nowhere" does not,
    // which gives 2 although both matches are the same channel.
    EXPECT_EQ(AreaGet<int32_t>(r, kDriverAreaInputMapCount), 2);
    // Map entries are zero-based channel numbers, four bytes apart, so "in 3" becomes 2; a slot
    // with no name or an unmatched one holds -1.
    EXPECT_EQ(AreaGet<int32_t>(r, kDriverAreaInputMap), 2);
    EXPECT_EQ(AreaGet<int32_t>(r, kDriverAreaInputMap + 4), -1);
    EXPECT_EQ(AreaGet<int32_t>(r, kDriverAreaInputMap + 8), 2);
    EXPECT_EQ(AreaGet<int32_t>(r, kDriverAreaOutputMapCount), 1);
    EXPECT_EQ(AreaGet<int32_t>(r, kDriverAreaOutputMap), -1);
    EXPECT_EQ(AreaGet<int32_t>(r, kDriverAreaOutputMap + 4), 1);
    // The fake started at 48000, so this shows that the driver itself was switched and not just
    // the record.
    EXPECT_EQ(device->CurrentRate(), 44100.0);
}

TEST_F(AsioModule, ADriverThatDoesNotTakeTheRateOrANameInAnotherCaseIsRefused)
{
    DriverPropertyRecord refused = Record(u"Fake Fixed", 44100);
    EXPECT_FALSE(module.CreateDevice(refused, &TestHost::Output, nullptr, &host, nullptr, nullptr));
    EXPECT_FALSE(module.Host().IsLoaded());
    // 48000 is the rate the device already runs at, which leaves the letter case of the name as
    // the only ground for refusal. GetDefaultSheet, in contrast, does find a name in another case.
    DriverPropertyRecord otherCase = Record(u"fake studio", 48000);
    EXPECT_FALSE(module.CreateDevice(otherCase, &TestHost::Output, nullptr, &host, nullptr, nullptr));
    EXPECT_FALSE(module.Play()); // nothing loaded
}

TEST_F(AsioModule, PlayStreamsEveryChannelThroughTheRulesAndStopEndsIt)
{
    DriverPropertyRecord r = Record(u"Fake Studio", 48000);
    ASSERT_TRUE(module.CreateDevice(r, &TestHost::Output, &TestHost::Input, &host, nullptr, nullptr));
    // Two little-endian samples, 0x4000 and 0xC000, which are 0.5 and -0.5.
    device->SetInput(0, {0x00, 0x40, 0x00, 0xC0});
    ASSERT_TRUE(module.Play());
    ASSERT_TRUE(device->Switch(3));
    {
        // The callbacks update these counters under the same mutex. The scope releases it before
        // the module is called again.
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(host.outputBlocks, 3);
        EXPECT_EQ(host.inputBlocks, 3);
        EXPECT_EQ(host.lastInCount, 8);
        EXPECT_EQ(host.lastOutCount, 2);
        EXPECT_EQ(host.lastFrames, 256);
        EXPECT_FALSE(host.orderBroken);
    }
    const auto played = device->Played(1);
    ASSERT_GE(played.size(), 512u);
    // TestHost gives channel 1 the value 0.25 + 0.125 / 8 = 0.265625; times 32767 that is 8703.73,
    // truncated to 8703. The block is 256 samples of 2 bytes, hence the 512 bytes required above.
    const int16_t expected = static_cast<int16_t>((0.25f + 0.015625f) * 32767);
    EXPECT_EQ(static_cast<int16_t>(played[0] | played[1] << 8), expected);
    module.Stop();
    EXPECT_FALSE(device->Switch(1));
    module.DestroyDevice();
    EXPECT_FALSE(module.Host().IsLoaded());
}

TEST_F(AsioModule, ProbesOfAnOpenDeviceAnswerFromItWithoutReloadingIt)
{
    DriverPropertyRecord r = Record(u"Fake Studio", 48000);
    ASSERT_TRUE(module.CreateDevice(r, &TestHost::Output, nullptr, &host, nullptr, nullptr));
    const int index = module.Host().LoadedIndex();
    const int inits = device->GetCounters().inits;
    const auto rates = module.Host().ProbeSampleRates(index);
    EXPECT_EQ(rates, (std::vector<int32_t>{44100, 48000, 88200, 96000, 176400, 192000}));
    // While one driver is loaded, a probe of another index answers with an empty list instead of
    // displacing the open device; the unchanged init count shows that neither probe initialised it
    // again.
    EXPECT_TRUE(module.Host().ProbeSampleRates(index == 0 ? 1 : 0).empty());
    EXPECT_EQ(device->GetCounters().inits, inits);
    EXPECT_TRUE(module.Host().IsLoaded());
}

TEST_F(AsioModule, DefaultsSettleTheRateAndDestroyPropertyResetsTheStreamFields)
{
    DriverPropertyRecord r = drivertest::FreshRecord();
    SetName(r.inputDevice, u"FAKE STUDIO");
    // 32000 is not among the rates that the fake offers, so the module must choose one and write
    // it to both the stream field and the requested rate in the area.
    r.sampleRate = 32000;
    ASSERT_TRUE(module.GetDefaultSheet(r));
    EXPECT_EQ(NameOf(r.inputDevice), u"FAKE STUDIO"); // found without regard to case
    EXPECT_EQ(r.sampleRate, 44100.0);
    EXPECT_EQ(AreaGet<double>(r, kAsioRequestedRate), 44100.0);

    DriverPropertyRecord v = drivertest::FreshRecord();
    SetName(v.inputDevice, u"Fake Studio");
    v.sampleRate = 12345;
    module.CreateProperty(nullptr, 0, 0, v);
    EXPECT_EQ(v.sampleRate, 192000.0); // no page: the highest rate
    // Only the buffer size, buffer count and bits return to -1; the settled rate survives.
    module.DestroyProperty(v);
    EXPECT_EQ(v.framesPerBuffer, -1);
    EXPECT_EQ(v.bufferCount, -1);
    EXPECT_EQ(v.bits, -1);
    EXPECT_EQ(v.sampleRate, 192000.0);
}

TEST_F(AsioModule, AnOpenDeviceAndAnotherUserOfTheDriverListExcludeEachOther)
{
    DriverPropertyRecord r = Record(u"Fake Studio", 48000);
    ASSERT_TRUE(module.CreateDevice(r, &TestHost::Output, nullptr, &host, nullptr, nullptr));
    // The exclusion covers the whole list and not one driver: a different name is refused as well
    // while a device is open.
    EXPECT_EQ(AudioDriverList::Instance().Acquire("Fake Fixed"), nullptr);
    module.DestroyDevice();
    auto lease = AudioDriverList::Instance().Acquire("Fake Fixed");
    ASSERT_NE(lease, nullptr);
    // The lease on "Fake Fixed" is still held, so opening "Fake Studio" must fail.
    DriverPropertyRecord second = Record(u"Fake Studio", 48000);
    EXPECT_FALSE(module.CreateDevice(second, &TestHost::Output, nullptr, &host, nullptr, nullptr));
}

} // namespace
