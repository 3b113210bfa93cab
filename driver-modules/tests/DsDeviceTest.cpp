/*
 * Tests the DirectSound-style driver module over ALSA null and file devices, along with its sample
 * codec. A test builds a request record, opens it with CreateDevice, starts it with Play, waits on
 * block or frame counts, and then stops and destroys the device before it reads the results. The
 * TestHost callbacks show order, counts and late calls, and the tape file shows the exact bytes
 * that were played. The module is a singleton, so the fixture closes it after each test.
 */
#include "driver-modules/directsound/CBWDsDriverModule.h"
#include "driver-modules/directsound/DsSampleCodec.h"
#include "driver-modules/tests/DriverTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

using namespace drivermodules;
using namespace drivermodules::ds;
using drivertest::TestHost;

DriverPropertyRecord Request(const char16_t* output, const char16_t* input, int32_t rate, int32_t bits,
                             int32_t outputs, int32_t inputs, int32_t frames, int32_t buffers)
{
    DriverPropertyRecord r = drivertest::FreshRecord();
    SetName(r.outputDevice, output);
    SetName(r.inputDevice, input);
    // The request lists inputs before outputs, the reverse of this function's parameters; swapping
    // them would go unnoticed wherever both counts are equal.
    WriteRequest(r, {inputs, outputs, rate, bits, frames, buffers});
    return r;
}

TEST(DsSampleCodec, ConversionsFollowTheTable)
{
    // Values are clamped, scaled by 32767, 8388607 or 127 and truncated: 0.99999 * 8388607 =
    // 8388523.1 gives 8388523. In 8 bits 0.5 * 127 = 63.5 becomes 63, plus the offset 128 makes
    // 191, and -1.5 clamps to -127 + 128 = 1.
    struct Case {
        float in;
        int32_t bits;
        int32_t expected;
    } cases[] = {{1.5f, 16, 32767},       {-1.5f, 16, -32767},    {std::numeric_limits<float>::quiet_NaN(), 16, -32767},
                 {0.99999f, 16, 32766},   {1.5f, 24, 8388607},    {-1.5f, 24, -8388607},
                 {0.99999f, 24, 8388523}, {1.5f, 8, 255},         {-1.5f, 8, 1},
                 {0.0f, 8, 128},          {0.5f, 8, 128 + 63}};
    for (const auto& c : cases) {
        unsigned char block[3] = {};
        const float* channels[] = {&c.in};
        DsEncode(c.bits, 1, 1, channels, block);
        int32_t v = 0;
        // The 24-bit case moves bit 23 into the sign bit and shifts back down to extend the sign:
        // 0x800001 becomes 0x80000100, then 0xFF800001, which is -8388607.
        if (c.bits == 8)
            v = block[0];
        else if (c.bits == 16)
            v = static_cast<int16_t>(block[0] | block[1] << 8);
        else
            v = static_cast<int32_t>(static_cast<uint32_t>(block[0] | block[1] << 8 | block[2] << 16) << 8) >> 8;
        EXPECT_EQ(v, c.expected) << c.in << " in " << c.bits << " bits";
    }
    // Capture of any channel count de-interleaves in channel order.
    const unsigned char six[] = {0x00, 0x40, 0x00, 0xC0, 0x00, 0x20, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x80};
    float out[6];
    float* outs[6] = {&out[0], &out[1], &out[2], &out[3], &out[4], &out[5]};
    // One frame of six channels. Decoding divides by 32768 while encoding multiplies by 32767, so
    // a full-scale 1.0 comes back as 32767 / 32768.
    DsDecode(16, 6, 1, six, outs);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], -0.5f);
    EXPECT_FLOAT_EQ(out[2], 0.25f);
    EXPECT_FLOAT_EQ(out[3], 0.0f);
    EXPECT_FLOAT_EQ(out[4], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ(out[5], -1.0f);
}

class DsDevice : public testing::Test {
protected:
    // This body runs before the members are destroyed, so the device is closed while its callback
    // target and the ALSA test configuration still exist.
    ~DsDevice() override { module.DestroyDevice(); }
    drivertest::AlsaTestDevices alsa;
    CBWDsDriverModule& module = CBWDsDriverModule::Instance();
    TestHost host;
};

TEST_F(DsDevice, StreamsFiveSecondsInEveryRateWidthAndChannelCount)
{
    for (int32_t rate : {44100, 48000})
        for (int32_t bits : {16, 24})
            for (int32_t channels : {1, 2, 6}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << bits << " bits, " << channels << " ch");
                TestHost h;
                DriverPropertyRecord r = Request(u"Speakers", u"Microphone", rate, bits, channels, channels, 2048, 4);
                ASSERT_TRUE(module.CreateDevice(r, &TestHost::Output, &TestHost::Input, &h, nullptr, nullptr));
                EXPECT_EQ(r.sampleRate, rate);
                EXPECT_EQ(r.framesPerBuffer, 2048);
                EXPECT_EQ(r.bufferCount, 4);
                EXPECT_EQ(r.outputChannels, channels);
                // EXPECT and not ASSERT: a failed Play must still reach DestroyDevice below,
                // because the device holds the address of `h`, which ends with this iteration.
                EXPECT_TRUE(module.Play());
                // Five seconds are 220500 or 240000 frames, many times the ring of 4 * 2048 =
                // 8192, so the buffer is refilled again and again.
                h.WaitOutputFrames(5LL * rate);
                h.WaitInputBlocks(4);
                module.Stop();
                module.DestroyDevice();
                std::lock_guard lock(h.mutex);
                EXPECT_FALSE(h.orderBroken);
                EXPECT_EQ(h.lastOutCount, channels);
                EXPECT_EQ(h.lastInCount, channels);
                EXPECT_EQ(h.lastFrames, 2048);
                EXPECT_EQ(module.Render().Xruns(), 0);
            }
}

TEST_F(DsDevice, PlaysSilenceAheadThenTheCallbacksBlocksInterleaved)
{
    DriverPropertyRecord r = Request(u"Tape", u"", 48000, 16, 2, 2, 512, 2);
    ASSERT_TRUE(module.CreateDevice(r, &TestHost::Output, &TestHost::Input, &host, nullptr, nullptr));
    EXPECT_FALSE(module.Capture().IsOpen()); // no input device: output only
    ASSERT_TRUE(module.Play());
    module.Render().WaitBlocks(8);
    module.Stop();
    module.DestroyDevice();
    // Read after DestroyDevice, when the stream no longer writes to the file.
    const auto tape = alsa.TapeBytes();
    // A frame is 2 channels * 2 bytes = 4 bytes, so the silence ahead takes 4096 bytes.
    const size_t ring = 512 * 2 * 4; // two blocks of 512 stereo 16-bit frames
    ASSERT_GE(tape.size(), ring + 8 * 512 * 4);
    for (size_t i = 0; i < ring; ++i)
        ASSERT_EQ(tape[i], 0) << i;
    // Then left 0.25 and right 0.25 + 1/64, interleaved.
    const auto sample = [&](size_t frame, int c) {
        // For frame 4095, channel 1, this is 4096 + 16380 + 2 = 20478: the last sample of the
        // eighth block, ending exactly at the 20480 bytes required above.
        const size_t at = ring + frame * 4 + static_cast<size_t>(c) * 2;
        return static_cast<int16_t>(tape[at] | tape[at + 1] << 8);
    };
    // 0.25 * 32767 = 8191.75 truncates to 8191, and the right channel's 8703.73 to 8703.
    EXPECT_EQ(sample(0, 0), static_cast<int16_t>(0.25 * 32767));
    EXPECT_EQ(sample(0, 1), static_cast<int16_t>((0.25 + 0.015625) * 32767));
    EXPECT_EQ(sample(4095, 1), sample(0, 1));
}

TEST_F(DsDevice, WithoutAnOutputCallbackEightBitSilenceIsPlayed)
{
    DriverPropertyRecord r = Request(u"Tape", u"", 22050, 8, 1, 0, 512, 2);
    ASSERT_TRUE(module.CreateDevice(r, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(module.Play());
    module.Render().WaitBlocks(6);
    module.DestroyDevice();
    const auto tape = alsa.TapeBytes();
    // One byte per frame: the two ring blocks of silence plus the six blocks waited for. In 8 bits
    // silence is the offset 128, so a zero byte anywhere would be a full negative swing.
    ASSERT_GE(tape.size(), 512u * 8);
    for (unsigned char b : tape)
        ASSERT_EQ(b, 0x80);
}

TEST_F(DsDevice, NoCallbackArrivesAfterDestroyDevice)
{
    for (int round = 0; round < 3; ++round) {
        DriverPropertyRecord r = Request(u"Speakers", u"Microphone", 44100, 16, 2, 2, 512, 2);
        ASSERT_TRUE(module.CreateDevice(r, &TestHost::Output, &TestHost::Input, &host, nullptr, nullptr));
        ASSERT_TRUE(module.Play());
        module.Render().WaitBlocks(4);
        module.DestroyDevice();
        {
            // From here on TestHost counts each call as late. The inner scope matters: the mutex
            // is not recursive, and the same thread locks it again below.
            std::lock_guard lock(host.mutex);
            host.destroyed = true;
        }
        module.Stop(); // nothing runs: no effect
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(host.callsAfterDestroy, 0);
        // Cleared for the next round, which streams into the same host.
        host.destroyed = false;
    }
}

TEST_F(DsDevice, AnAbsentOutputDeviceOrAnUnusableRequestOpensNothing)
{
    DriverPropertyRecord absent = Request(u"Nowhere", u"Microphone", 44100, 16, 2, 2, 512, 2);
    // A copy, so that the check below compares with the record as it was before the failed open.
    const DriverPropertyRecord before = absent;
    EXPECT_FALSE(module.CreateDevice(absent, &TestHost::Output, nullptr, &host, nullptr, nullptr));
    EXPECT_EQ(absent.sampleRate, before.sampleRate); // stream fields untouched
    EXPECT_FALSE(module.Render().IsOpen());
    // Here the device exists, but rate, width and channel counts are all 0.
    DriverPropertyRecord zero = Request(u"Speakers", u"", 0, 0, 0, 0, 512, 2);
    EXPECT_FALSE(module.CreateDevice(zero, &TestHost::Output, nullptr, &host, nullptr, nullptr));
}

// Playback goes on without the capture device, and the record still says how many
// inputs were asked for.
TEST_F(DsDevice, ACaptureDeviceThatIsMissingKeepsTheRequestedInputCount)
{
    // Only the input name is unknown. Unlike a missing output, it does not make CreateDevice fail.
    DriverPropertyRecord r = Request(u"Speakers", u"Unplugged microphone", 44100, 16, 2, 2, 512, 2);
    ASSERT_TRUE(module.CreateDevice(r, &TestHost::Output, &TestHost::Input, &host, nullptr, nullptr));
    EXPECT_TRUE(module.Render().IsOpen());
    EXPECT_FALSE(module.Capture().IsOpen());
    EXPECT_EQ(r.inputChannels, 2);
    EXPECT_EQ(r.outputChannels, 2);
    EXPECT_EQ(r.sampleRate, 44100.0);
}

TEST_F(DsDevice, AStoredRecordWhoseAreaTheHostReusedOpensFromItsStreamFields)
{
    DriverPropertyRecord r = Request(u"Speakers", u"", 48000, 24, 2, 0, 1024, 4);
    // This has to come before the area is overwritten, since it takes the stream fields from the
    // request stored there.
    StreamFromPrivate(r);
    AreaSet<int32_t>(r, kDsAreaRate, 1); // the host's names-changed flag
    // Eight bytes of 'x' spoil the width and the four bytes after it, so 48000 and 24 can only
    // come from the stream fields.
    std::memset(AreaBytes(r, kDsAreaBits), 'x', 8);
    ASSERT_TRUE(module.CreateDevice(r, &TestHost::Output, nullptr, &host, nullptr, nullptr));
    EXPECT_EQ(module.Render().Format().rate, 48000);
    EXPECT_EQ(module.Render().Format().bits, 24);
}

// ALSA's null device reads silence and takes samples as fast as it is asked: both ways
// the blocks still go at the stream's rate (at most the ring and a block ahead of the
// clock), so a take from it lasts as long as it holds sound for, and the playback does
// not spin its real-time thread (two such streams starved a two-core machine).
TEST_F(DsDevice, StreamsThatNeverWaitRunAtTheStreamsRate)
{
    constexpr int32_t kBlock = 512, kRing = 4, kRate = 44100;
    DriverPropertyRecord r = Request(u"Speakers", u"Microphone", kRate, 16, 2, 2, kBlock, kRing);
    ASSERT_TRUE(module.CreateDevice(r, &TestHost::Output, &TestHost::Input, &host, nullptr, nullptr));
    ASSERT_TRUE(module.Capture().IsOpen());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(module.Play());
    constexpr int64_t kBlocks = 40;
    host.WaitInputBlocks(kBlocks);
    int64_t played = 0;
    {
        // The frames are read before the clock. Time that passes in between only raises the upper
        // limit below, so a slow machine cannot fail it.
        std::lock_guard lock(host.mutex);
        played = host.framesOut;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    module.Stop();
    // At least (40 - 4 - 2) * 512 = 17408 frames of sound, about 0.39 s, must have gone by; the
    // ring and two blocks are allowed as a head start. Playback may be ahead of the clock by the
    // same six blocks, 3072 frames.
    EXPECT_GE(seconds, static_cast<double>((kBlocks - kRing - 2) * kBlock) / kRate)
        << "40 blocks of capture came in " << seconds << " s";
    EXPECT_LE(played, static_cast<int64_t>(seconds * kRate) + (kRing + 2) * kBlock)
        << played << " frames were played in " << seconds << " s";
    module.DestroyDevice();
}

} // namespace
