/*
 * Drives the whole effect through its plug-in interface with a stub host: parameter texts and
 * checks, latency, audio flow and saved chunks. Host counts the latency notifications, Stereo owns
 * the audio buffers and AllIn switches the three modules together. With the modules out, the audio
 * tests see only the pre-fill delay and the dither, which makes the expected output easy to
 * compute.
 */
#include "builtin-effects/restorer/CRestorerEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace builtin;

namespace {

int g_ioChanged = 0;
// Answers the version query with 2400 and everything else with 0. The counter is global because
// the callback has no other state, so a test must clear it before counting.
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    if (opcode == audioMasterIOChanged)
        ++g_ioChanged;
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The pointer arrays refer to this object's own vectors; a copy would still point into the
// original.
struct Stereo {
    std::vector<float> l, r, ol, or_;
    float* in[2];
    float* out[2];
    explicit Stereo(std::size_t n) : l(n), r(n), ol(n), or_(n)
    {
        in[0] = l.data();
        in[1] = r.data();
        out[0] = ol.data();
        out[1] = or_.data();
    }
};

void AllIn(CRestorerEffect& fx, bool on)
{
    for (VstInt32 i : {0, 3, 7})
        fx.setParameter(i, on ? 1.0f : 0.0f);
}

} // namespace

TEST(CRestorerEffect, TextsOfTheParameterTable)
{
    CRestorerEffect fx(&Host);
    char text[64];
    fx.getParameterName(0, text);
    EXPECT_STREQ(text, "Declick In A");
    fx.getParameterName(15, text); // alias of 4
    EXPECT_STREQ(text, "Dehum Pre B");
    fx.getParameterLabel(2, text);
    EXPECT_STREQ(text, "   dB   ");
    fx.getParameterLabel(0, text);
    EXPECT_STREQ(text, "        ");
    struct Case {
        VstInt32 index;
        float value;
        // A switch at exactly 0.5 still reads Out, while a continuous value is shown times 100, so
        // 0.25 becomes 25.0.
        const char* display;
    } cases[] = {{0, 1.0f, "In"}, {0, 0.5f, "Out"}, {2, 0.5f, "50.0"}, {9, 0.25f, "25.0"}};
    for (const Case& c : cases) {
        fx.setParameter(c.index, c.value);
        fx.getParameterDisplay(c.index, text);
        EXPECT_STREQ(text, c.display) << c.index;
    }
}

TEST(CRestorerEffect, ParameterIndexesAndValuesAreChecked)
{
    CRestorerEffect fx(&Host);
    fx.setParameter(2, 0.25f);
    fx.setParameter(13, 0.75f); // alias of 2: stored, processing untouched
    EXPECT_FLOAT_EQ(fx.getParameter(2), 0.75f);
    // The factor is 3 + 47 * (1 - v)^2. The expected 29.4375 therefore belongs to the earlier v =
    // 0.25; the alias value 0.75 would have given 5.9375.
    EXPECT_DOUBLE_EQ(fx.declicker().detectionFactor(), 3 + 47 * 0.75 * 0.75);
    // Indexes from 22 up and NaN values must leave the stored parameters alone, and reading a bad
    // index gives 0.
    fx.setParameter(22, 1.0f);
    fx.setParameter(1000, 1.0f);
    fx.setParameter(2, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(fx.getParameter(2), 0.75f);
    EXPECT_EQ(fx.getParameter(22), 0.0f);
    EXPECT_EQ(fx.getParameter(-1), 0.0f);
    struct Case {
        float value;
        // Unlike the In switch, 0.5 already counts as on here and selects 16 bits. The last case
        // checks the way back to 24.
        int32_t bits;
    } dither[] = {{0.4f, 24}, {0.5f, 16}, {1.0f, 16}, {0.0f, 24}};
    for (const Case& c : dither) {
        fx.setParameter(10, c.value);
        EXPECT_EQ(fx.frameBuffer().dither().bits(), c.bits) << c.value;
    }
}

TEST(CRestorerEffect, FrameLengthAndLatencyFollowRateAndSwitches)
{
    struct Case {
        float rate;
        bool on;
        // The sum is pre-fill, declicker delay and one frame each for dehummer and dehisser: 6274
        // samples at 44100 Hz. Only the pre-fill remains with the modules out.
        int32_t frame, latency;
    } cases[] = {
        {44100, true, 1024, 4096 + 130 + 1024 + 1024}, {44100, false, 1024, 4096},
        {88200, true, 2048, 4096 + 230 + 2048 + 2048}, {192000, true, 4096, 4096 + 430 + 4096 + 4096},
    };
    for (const Case& c : cases) {
        CRestorerEffect fx(&Host);
        AllIn(fx, c.on);
        g_ioChanged = 0;
        fx.setSampleRate(c.rate);
        EXPECT_EQ(fx.frameLength(), c.frame) << c.rate;
        EXPECT_EQ(fx.latency(), c.latency) << c.rate;
    }
    CRestorerEffect fx(&Host);
    g_ioChanged = 0;
    // A new effect starts with its modules in, so switching one off takes the latency from 6274 to
    // 5250 and must notify the host exactly once.
    fx.setParameter(3, 0.0f);
    EXPECT_EQ(fx.latency(), 4096 + 130 + 1024);
    EXPECT_EQ(g_ioChanged, 1); // the host learns of the change
}

TEST(CRestorerEffect, ReportedLatencyIsTheRealOne)
{
    for (bool on : {true, false}) {
        CRestorerEffect fx(&Host);
        AllIn(fx, on); // Pre switches off: the modules only delay
        Stereo b(16384);
        // The impulse at sample 100 should peak at 100 + latency: 6374 with the modules in, 4196
        // with them out. Both fit well within 16384 samples.
        b.l[100] = b.r[100] = 0.5f;
        for (std::size_t i = 0; i < 16384; i += 512) {
            float* in[2] = {b.in[0] + i, b.in[1] + i};
            float* out[2] = {b.out[0] + i, b.out[1] + i};
            fx.processReplacing(in, out, 512);
        }
        for (std::size_t i = 0; i < 4096; ++i)
            ASSERT_EQ(b.ol[i], 0.0f) << i; // the pre-fill is exact silence
        std::size_t peak = 0;
        for (std::size_t i = 0; i < b.ol.size(); ++i)
            if (std::abs(b.ol[i]) > std::abs(b.ol[peak]))
                peak = i;
        EXPECT_EQ(static_cast<int32_t>(peak) - 100, fx.latency()) << on;
        EXPECT_NEAR(b.ol[peak], 0.5f, 0.01f);
    }
}

TEST(CRestorerEffect, LargeHostBlocksLoseNoInputAndProcessAccumulates)
{
    CRestorerEffect fx(&Host);
    AllIn(fx, false);
    const std::size_t n = 100000; // larger than the rings
    Stereo b(n);
    for (std::size_t i = 0; i < n; ++i)
        b.l[i] = b.r[i] = static_cast<float>(0.5 * std::sin(0.001 * double(i)));
    // Outputs start at 1 so that adding can be told from overwriting: process must give 1 plus the
    // delayed input.
    std::fill(b.ol.begin(), b.ol.end(), 1.0f);
    fx.process(b.in, b.out, static_cast<VstInt32>(n));
    // Any dropped input would shift later samples and break the comparison. The step of 997 makes
    // the checks fall at varying places within the 1024-sample frames.
    for (std::size_t i = 4096; i < n; i += 997)
        ASSERT_NEAR(b.ol[i], 1.0f + b.l[i - 4096], 1e-5) << i;
}

TEST(CRestorerEffect, RatesAboveTheDesignMaximumStaySafe)
{
    CRestorerEffect fx(&Host);
    fx.setSampleRate(384000);
    for (VstInt32 i : {1, 4, 8})
        fx.setParameter(i, 1.0f);
    fx.setParameter(5, 1.0f);
    // 20000 samples exceed the 4096 of pre-fill, so processed audio reaches the check as well.
    // Only finite output is asked for, not a particular sound.
    Stereo b(20000);
    for (std::size_t i = 0; i < b.l.size(); ++i)
        b.l[i] = b.r[i] = static_cast<float>(0.1 * std::sin(0.01 * double(i)));
    fx.processReplacing(b.in, b.out, 20000);
    for (float v : b.ol)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(CRestorerEffect, ChunksUseBigEndianValuesAndRefuseDamage)
{
    CRestorerEffect fx(&Host);
    fx.setParameter(2, 0.25f);
    void* data = nullptr;
    ASSERT_EQ(fx.getChunk(&data, true), 336);
    // Copied at once because the memory belongs to the effect and a later getChunk may reuse it.
    std::vector<uint8_t> chunk(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 336);
    const uint8_t quarter[4] = {0x3E, 0x80, 0x00, 0x00}; // 0.25f, big-endian
    // Parameter 2 sits 2 * 4 = 8 bytes into the floats, which start at 264 + 28 = 292; the 44
    // bytes left to 336 hold 11 floats.
    EXPECT_EQ(std::memcmp(&chunk[264 + 28 + 8], quarter, 4), 0);
    ASSERT_EQ(fx.getChunk(&data, false), 1440);
    std::vector<uint8_t> bank(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + 1440);

    fx.setParameter(2, 0.9f);
    // One byte too few or too many is refused with 0, and the current 0.9 survives.
    EXPECT_EQ(fx.setChunk(chunk.data(), 335, true), 0);
    EXPECT_EQ(fx.setChunk(chunk.data(), 337, true), 0);
    EXPECT_FLOAT_EQ(fx.getParameter(2), 0.9f);
    // Changing this byte from 1 to 2 must get the whole bank refused before a parameter changes.
    bank[7] = 2;
    EXPECT_EQ(fx.setChunk(bank.data(), 1440, false), 0);
    EXPECT_FLOAT_EQ(fx.getParameter(2), 0.9f);
    bank[7] = 1;
    EXPECT_EQ(fx.setChunk(bank.data(), 300, false), 0); // shorter than its record
    // An accepted chunk returns its size and brings back the 0.25 saved earlier.
    EXPECT_EQ(fx.setChunk(bank.data(), 1440, false), 1440);
    EXPECT_FLOAT_EQ(fx.getParameter(2), 0.25f);
}
