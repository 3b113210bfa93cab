/*
 * Drives CDSDASIO against fake audio devices, without hardware. The fixture registers a fake
 * backend in the process-wide driver list; a test adds devices to it, builds a unit, loads a
 * driver by name and then calls Process with packet positions that rise by kPacket. Results are
 * read from both ends: the planes and counters of the unit, and the bytes, switches and state that
 * the device kept. The unit's `in` planes are what the device plays, and its `out` planes are what
 * the device records.
 */
#include "dsd-engine/asio/CDSDASIO.h"

#include "platform/audio/FakeAudioDevice.h"
#include "platform/audio/tests/AlsaTestConfiguration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace platform::audio;

constexpr int32_t kPacket = 256;

// Sixteen planes sized for DSD (which also serves PCM).
struct Planes {
    // A DSD packet sample is 64 bits, or two floats, hence 2 * kPacket floats a plane; PCM uses
    // the first half. The storage starts zeroed and must not be resized, since the plane pointers
    // lead into it.
    Planes() : storage(16 * 2 * kPacket)
    {
        for (int i = 0; i < 8; ++i) {
            in[i] = storage.data() + i * 2 * kPacket;
            out[i] = storage.data() + (8 + i) * 2 * kPacket;
        }
    }
    std::vector<float> storage;
    float* in[8];
    float* out[8];
};

class CDSDASIOTest : public ::testing::Test {
protected:
    // The unit goes first, while its driver's backend is still listed. The list outlives the test,
    // so a backend left in it would show its devices to the next one.
    void TearDown() override
    {
        m_unit.reset();
        AudioDriverList::Instance().RemoveBackend(m_backend.get());
    }
    std::shared_ptr<FakeAudioDevice> AddDevice(const std::string& name, FakeDeviceConfig config)
    {
        auto device = std::make_shared<FakeAudioDevice>(name, std::move(config));
        m_backend->Add(device);
        return device;
    }
    // Replaces the fixture's unit, which ends the life of the previous one: a reference from an
    // earlier call dangles after this. The result of Initialize is ignored, so a failure there
    // shows up only in later checks.
    CDSDASIO& Unit(bool dsd, float fs = 44100.0f)
    {
        m_unit = std::make_unique<CDSDASIO>();
        (void)m_unit->Initialize(kPacket, fs, dsd);
        return *m_unit;
    }
    void SetUp() override { AudioDriverList::Instance().AddBackend(m_backend); }

    std::shared_ptr<FakeAudioBackend> m_backend = std::make_shared<FakeAudioBackend>();
    std::unique_ptr<CDSDASIO> m_unit;
};

TEST_F(CDSDASIOTest, PlaysAndRecordsEveryPcmTypeInStep)
{
    const int32_t types[] = {kInt16LSB,   kInt16MSB,   kInt24LSB,   kInt24MSB,   kInt32LSB,   kInt32MSB,
                             kFloat32LSB, kFloat32MSB, kFloat64LSB, kFloat64MSB, kInt32LSB16, kInt32MSB16,
                             kInt32LSB18, kInt32MSB18, kInt32LSB20, kInt32MSB20, kInt32LSB24, kInt32MSB24};
    constexpr int32_t kBlock = 128;
    for (const int32_t type : types) {
        FakeDeviceConfig config;
        config.inputs = 1;
        config.outputs = 1;
        config.pcmType = type;
        config.preferredBuffer = kBlock;
        const std::string name = "Fake PCM " + std::to_string(type);
        auto device = AddDevice(name, config);
        CDSDASIO& unit = Unit(false);
        ASSERT_TRUE(unit.LoadDriver(name)) << type;
        const SAsioSampleCodec codec = SelectAsioSampleCodec(type, false);
        std::vector<float> values(2 * kPacket);
        std::vector<unsigned char> encoded(values.size() * static_cast<size_t>(codec.bytes));
        for (size_t k = 0; k < values.size(); ++k) {
            // The values run from -0.96 to 0.96, so nothing clamps. Their period of 97 does not
            // divide the block of 128, so a packet shifted by a block cannot match by chance.
            values[k] = static_cast<float>(static_cast<int>(k % 97) - 48) / 50.0f;
            codec.encode(&values[k], encoded.data() + k * static_cast<size_t>(codec.bytes));
        }
        device->SetInput(0, encoded);
        Planes planes;
        for (int64_t pos = 0; pos < 2 * kPacket; pos += kPacket) {
            std::memcpy(planes.in[0], values.data() + pos, kPacket * sizeof(float));
            ASSERT_TRUE(unit.Process(pos, planes.in, planes.out));
            // Recorded samples lag the device by one block.
            for (int64_t s = std::max<int64_t>(pos, kBlock); s < pos + kPacket; ++s) {
                float expected;
                // The expected value passes through the same codec, which makes exact comparison
                // valid even for the 16-bit types. At s = 128 the sample due is encoded sample 0;
                // the first 128 recorded samples are not checked.
                codec.decode(encoded.data() + (s - kBlock) * codec.bytes, &expected);
                ASSERT_EQ(planes.out[0][s - pos], expected) << "type " << type << " sample " << s;
            }
        }
        const auto played = device->Played(0);
        ASSERT_EQ(played.size(), encoded.size()) << type;
        EXPECT_EQ(played, encoded) << type;
        // Two packets of 256 in blocks of 128 make four switches, plus one that is not tied to a
        // block of these packets: 5.
        EXPECT_EQ(device->GetCounters().switches, 1 + 2 * kPacket / kBlock) << type;
        EXPECT_FALSE(unit.IsPacketError());
        // Releases this driver before the next type's device is loaded.
        m_unit.reset();
    }
}

TEST_F(CDSDASIOTest, DsdPlaysWordsInTheDriverBitOrderAndIdlesWhenMuted)
{
    for (const int32_t type : {kDSDInt8LSB1, kDSDInt8MSB1}) {
        FakeDeviceConfig config;
        config.inputs = 0;
        config.outputs = 2;
        config.dsdType = type;
        config.preferredBuffer = 2048; // 64 words, 32 packet samples
        const std::string name = "Fake DSD " + std::to_string(type);
        auto device = AddDevice(name, config);
        CDSDASIO& unit = Unit(true);
        ASSERT_TRUE(unit.LoadDriver(name));
        EXPECT_TRUE(device->IsDsdFormat());
        // 64 times the unit's 44100.
        EXPECT_EQ(device->CurrentRate(), 2822400.0);
        // GetInCh counts the channels that the unit takes in to play, so it follows the device's
        // outputs.
        EXPECT_EQ(unit.GetInCh(), 2);
        Planes planes;
        auto* bytes = reinterpret_cast<unsigned char*>(planes.in[1]);
        // The factor 7 is odd, so every byte value occurs, and a wrong bit order or a swapped byte
        // shows. Channel 1 is used, as channel 0 stays zero and would hide a mix-up of the two.
        for (int i = 0; i < 8 * kPacket; ++i)
            bytes[i] = static_cast<unsigned char>(i * 7 + 1);
        ASSERT_TRUE(unit.Process(0, planes.in, planes.out));
        auto played = device->Played(1);
        ASSERT_EQ(played.size(), 8u * kPacket);
        for (int i = 0; i < 8 * kPacket; ++i)
            ASSERT_EQ(played[i], type == kDSDInt8MSB1 ? ReverseBits(bytes[i]) : bytes[i]) << i;
        unit.Mute(true);
        ASSERT_TRUE(unit.Process(kPacket, planes.in, planes.out));
        played = device->Played(1);
        ASSERT_EQ(played.size(), 16u * kPacket);
        // Only the second packet is idle. The idle byte is expected as it stands for both bit
        // orders, although the input planes still hold the pattern.
        for (size_t i = 8 * kPacket; i < played.size(); ++i)
            ASSERT_EQ(played[i], kDsdIdleByte) << i;
        m_unit.reset();
    }
}

TEST_F(CDSDASIOTest, SkippedSwitchRaisesPacketErrorUntilSyncReset)
{
    FakeDeviceConfig config;
    config.preferredBuffer = 128;
    auto device = AddDevice("Fake Sync", config);
    CDSDASIO& unit = Unit(false);
    ASSERT_TRUE(unit.LoadDriver("Fake Sync"));
    Planes planes;
    ASSERT_TRUE(unit.Process(0, planes.in, planes.out));
    EXPECT_TRUE(unit.IsSyncLocked());
    EXPECT_FALSE(unit.IsPacketError());
    EXPECT_EQ(unit.GetLostSamples(), 0);
    EXPECT_EQ(unit.GetFirstLossPosition(), -1);
    // Later checks are relative to this count, so the test does not depend on what the first lock
    // adds to it.
    const uint64_t breaks = unit.GetBreakCount();
    device->InjectSkips(1); // two switches merge into one signal
    ASSERT_TRUE(unit.Process(kPacket, planes.in, planes.out));
    EXPECT_TRUE(unit.IsPacketError());
    EXPECT_EQ(unit.GetBreakCount(), breaks + 1) << "one jump of the offset";
    // One buffer of 128 samples passed over, seen at the end of this packet's first block.
    EXPECT_EQ(unit.GetLostSamples(), 128);
    // The packet starts at 256 and its first block ends at 256 + 127 = 383.
    EXPECT_EQ(unit.GetFirstLossPosition(), kPacket + 127);
    ASSERT_TRUE(unit.Process(2 * kPacket, planes.in, planes.out));
    EXPECT_TRUE(unit.IsPacketError());
    EXPECT_EQ(unit.GetLostSamples(), 128); // flagged still, but nothing more lost
    EXPECT_EQ(unit.GetBreakCount(), breaks + 1) << "the shifted offset is no break of its own";
    device->InjectSkips(2);
    ASSERT_TRUE(unit.Process(3 * kPacket, planes.in, planes.out));
    // Two more skipped buffers add 256 to the 128 already lost. The first loss position keeps
    // naming the earliest loss.
    EXPECT_EQ(unit.GetLostSamples(), 3 * 128);
    EXPECT_EQ(unit.GetFirstLossPosition(), kPacket + 127);
    const uint64_t later = unit.GetBreakCount();
    EXPECT_GT(later, breaks + 1) << "the offset jumped again";
    // The losses and the error flag are checked only after the next Process, which takes a new
    // lock. The break count survives on purpose of the check below: it runs on across resets.
    unit.SyncReset();
    ASSERT_TRUE(unit.Process(4 * kPacket, planes.in, planes.out));
    EXPECT_FALSE(unit.IsPacketError());
    EXPECT_EQ(unit.GetBreakCount(), later) << "a new lock is no break, and the count stays";
    EXPECT_EQ(unit.GetLostSamples(), 0);
    EXPECT_EQ(unit.GetFirstLossPosition(), -1);
    // A resync request from the driver flags the stream too.
    EXPECT_EQ(device->SendMessage(kAsioResyncRequest), 1);
    EXPECT_TRUE(unit.IsPacketError());
    EXPECT_EQ(unit.GetBreakCount(), later + 1);
}

TEST_F(CDSDASIOTest, ResetRequestReloadsTheDriverOnTheNextPacket)
{
    auto device = AddDevice("Fake Reset", FakeDeviceConfig{});
    CDSDASIO& unit = Unit(false);
    ASSERT_TRUE(unit.LoadDriver("Fake Reset"));
    Planes planes;
    ASSERT_TRUE(unit.Process(0, planes.in, planes.out));
    // The message is only acknowledged here. The reload waits for the next Process, which shows as
    // a second init.
    EXPECT_EQ(device->SendMessage(kAsioResetRequest), 1);
    ASSERT_TRUE(unit.Process(kPacket, planes.in, planes.out));
    EXPECT_EQ(device->GetCounters().inits, 2);
    EXPECT_TRUE(device->IsRunning());
    // When the reload fails, this and every later packet report it.
    AudioDriverList::Instance().RemoveBackend(m_backend.get());
    // A buffer size change takes the same path as a reset request. With the backend unlisted, the
    // name can no longer be found, so the reload fails and the unit ends up without a driver.
    // TearDown removes the backend again, so a second removal must be harmless.
    EXPECT_EQ(device->SendMessage(kAsioBufferSizeChange), 1);
    EXPECT_FALSE(unit.Process(2 * kPacket, planes.in, planes.out));
    EXPECT_FALSE(unit.Process(3 * kPacket, planes.in, planes.out));
    EXPECT_FALSE(unit.IsLoadDriver());
}

TEST_F(CDSDASIOTest, DriverWithoutOutputsIsPacedByItsInputs)
{
    FakeDeviceConfig config;
    config.inputs = 10;
    config.outputs = 0;
    config.preferredBuffer = 64;
    auto device = AddDevice("Fake Inputs", config);
    CDSDASIO& unit = Unit(false);
    ASSERT_TRUE(unit.LoadDriver("Fake Inputs"));
    // Ten device inputs are cut to the eight planes that a packet has.
    EXPECT_EQ(unit.GetOutCh(), 8);
    EXPECT_EQ(unit.GetInCh(), 0);
    Planes planes;
    ASSERT_TRUE(unit.Process(0, planes.in, planes.out));
    // Blocks of 64 make four switches for the packet, plus the initial one, just as with outputs.
    EXPECT_EQ(device->GetCounters().switches, 1 + kPacket / 64);
}

// A DSD probe of a device on a JACK route answers "no DSD" without opening it: no server
// runs for this route, so opening the device would fail the probe instead.
TEST_F(CDSDASIOTest, TheDsdProbeLeavesADeviceOnAJackRouteClosed)
{
    // Starts as true, so that a false afterwards proves the probe wrote its answer. The return
    // value says whether the probe worked, the parameter what it found.
    bool answer = true;
    bool answered = false;
    {
        // The configuration has to live through the probe, hence the inner block around both.
        platform::audio::testing::AlsaTestConfiguration config(
            "pcm.jackroute { type plug slave.pcm { type jack playback_ports { 0 nowhere:in } } "
            "hint { show on description \"JACK route\" } }\n");
        answered = Unit(true).HaveDSDCapEx(&answer, "ALSA jackroute");
    }
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer);
}

TEST_F(CDSDASIOTest, ControlCallsAnswerAsTheDriverDoes)
{
    FakeDeviceConfig pcmOnly;
    pcmOnly.dsdCapable = false;
    AddDevice("Fake PCM Only", pcmOnly);
    auto dsd = AddDevice("Fake DSD Capable", FakeDeviceConfig{});
    FakeDeviceConfig lying;
    lying.rateSticks = false;
    AddDevice("Fake Lying Rate", lying);

    CDSDASIO& unit = Unit(true);
    Planes planes;
    // Without a loaded driver these calls must fail rather than reach for one.
    EXPECT_FALSE(unit.Process(0, planes.in, planes.out));
    EXPECT_FALSE(unit.SetDirectMonitor(true));
    EXPECT_FALSE(unit.OpenGUI());
    bool answer = true;
    EXPECT_TRUE(unit.HaveDSDCapEx(&answer, "Fake DSD Capable"));
    EXPECT_TRUE(answer);
    EXPECT_FALSE(dsd->IsDsdFormat()); // returned to PCM after the probe
    EXPECT_FALSE(unit.HaveDSDCap("Fake PCM Only"));
    std::vector<std::string> names;
    // The flag keeps only DSD-capable drivers, two of the three; the number caps the count, and -1
    // sets no cap.
    EXPECT_EQ(unit.EnumDrivers(names, -1, true), 2);
    EXPECT_EQ(unit.EnumDrivers(names, 1, false), 1);
    EXPECT_FALSE(unit.LoadDriver("Fake PCM Only"));

    ASSERT_TRUE(unit.LoadDriver("Fake DSD Capable"));
    CDSDASIO second;
    (void)second.Initialize(kPacket, 44100.0f, true);
    EXPECT_FALSE(second.LoadDriver("Fake PCM Only"));
    EXPECT_FALSE(unit.HaveDSDCapEx(&answer, "Fake PCM Only"));
    EXPECT_FALSE(answer);
    std::vector<std::string> dsdNames;
    // The same query found two drivers before. While the first unit holds its driver, the second
    // one finds none.
    EXPECT_EQ(second.EnumDrivers(dsdNames, -1, true), 0);
    EXPECT_FALSE(unit.SetFs(11025.0f));
    EXPECT_EQ(unit.GetFs(), 44100.0f);
    EXPECT_TRUE(unit.SetDirectMonitor(true));
    EXPECT_EQ(dsd->LastInputMonitor().state, 1);
    EXPECT_EQ(dsd->LastInputMonitor().gain, 0x20000000);

    // This destroys the DSD unit and with it the driver it held; `unit` must not be used from here
    // on.
    CDSDASIO& pcm = Unit(false);
    ASSERT_TRUE(pcm.LoadDriver("Fake Lying Rate"));
    // The device does not keep a new rate, so SetFs has to fail and leave the old rate in place.
    EXPECT_FALSE(pcm.SetFs(48000.0f));
    EXPECT_EQ(pcm.GetFs(), 44100.0f);
}

TEST_F(CDSDASIOTest, CallbacksStorePositionAndAnswerMessages)
{
    CDSDASIO& unit = Unit(true);
    struct PositionCase {
        double rate;
        int64_t raw, expected;
    };
    // The rate in the time info decides the scale, not the unit's DSD mode: at 2822400 the raw
    // position is divided by 64, at 44100 it is kept. Division truncates toward zero, so -65 gives
    // -1 and not -2.
    for (const PositionCase& c : {PositionCase{2822400.0, 640, 10}, PositionCase{2822400.0, -65, -1},
                                  PositionCase{44100.0, 640, 640}}) {
        const AsioTimeInfo time{c.rate, c.raw, 0};
        EXPECT_EQ(unit.bufferSwitchTimeInfo(&time, 1, false), &time);
        EXPECT_EQ(unit.GetASIOSamples(), c.expected) << c.raw;
    }
    struct MessageCase {
        int32_t selector, answer;
    };
    // The callbacks are called directly on a unit with no driver loaded, and with null pointers,
    // so the answers may depend on neither.
    for (const MessageCase& c : {MessageCase{1, 1}, MessageCase{2, 2}, MessageCase{6, 1}, MessageCase{7, 1},
                                 MessageCase{8, 0}, MessageCase{0, 0}})
        EXPECT_EQ(unit.asioMessage(c.selector, 12345, nullptr, nullptr), c.answer) << c.selector;
}

} // namespace
