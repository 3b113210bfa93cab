/*
 * Checks the conversion of float samples to packed sample bytes and back, through the block's
 * one-channel and interleaved calls and through the free functions that handle runs of samples.
 * Two tables pair literal bytes with literal values for the fixed cases. The longer tests work out
 * the wanted result one sample or one byte at a time and compare it with what the run forms
 * produce. Output and sample buffers are often filled beforehand with a marker, so a write outside
 * the requested range shows up as a mismatch.
 */
#include "model/buffers/CMtSampleData.h"
#include "model/buffers/SampleConversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The length of expected also serves as the sample width, because the test sizes its buffers from
// it; a row must therefore hold the bytes of exactly one sample.
struct ToCase {
    const char* name;
    uint32_t format;
    float value;
    Bytes expected;
};

// Float to integer: floor and clamp, every writable code.
const ToCase kToCases[] = {
    {"u8 full", kFormat8U, 1.0f, {0xFF}},
    {"u8 bottom", kFormat8U, -1.0f, {0x00}},
    {"u8 zero", kFormat8U, 0.0f, {0x80}},
    {"u8 floors", kFormat8U, -0.001f, {0x7F}},
    {"16le full", kFormat16LE, 1.0f, {0xFF, 0x7F}},
    {"16le bottom", kFormat16LE, -1.0f, {0x00, 0x80}},
    {"16le over clamps", kFormat16LE, 3.5f, {0xFF, 0x7F}},
    {"16le floors negative", kFormat16LE, -0.5f / 32768.0f, {0xFF, 0xFF}},
    {"16le floors positive", kFormat16LE, 1.9f / 32768.0f, {0x01, 0x00}},
    {"16be full", kFormat16BE, 1.0f, {0x7F, 0xFF}},
    {"16be value", kFormat16BE, 0x1234 / 32768.0f, {0x12, 0x34}},
    {"24le full", kFormat24LE, 1.0f, {0xFF, 0xFF, 0x7F}},
    {"24le bottom", kFormat24LE, -1.0f, {0x00, 0x00, 0x80}},
    {"24le value", kFormat24LE, 0x123456 / 8388608.0f, {0x56, 0x34, 0x12}},
    {"24be value", kFormat24BE, 0x123456 / 8388608.0f, {0x12, 0x34, 0x56}},
    {"24be bottom", kFormat24BE, -2.0f, {0x80, 0x00, 0x00}},
    {"32 full", kFormat32LE, 1.0f, {0xFF, 0xFF, 0xFF, 0x7F}},
    {"32 bottom", kFormat32LE, -1.0f, {0x00, 0x00, 0x00, 0x80}},
    {"32 half", kFormat32LE, 0.5f, {0x00, 0x00, 0x00, 0x40}},
    {"32 minus half", kFormat32LE, -0.5f, {0x00, 0x00, 0x00, 0xC0}},
    {"float le copied", kFormatFloatLE, 0.25f, {0x00, 0x00, 0x80, 0x3E}},
    {"float be reversed", kFormatFloatBE, 0.25f, {0x3E, 0x80, 0x00, 0x00}},
};

// The rows separate flooring from truncation: -0.5f / 32768 scales to -0.5 and must become -1 (FF
// FF), where truncation would give 0. Full scale needs the clamp, since 1.0f scales to 32768, one
// above the largest 16-bit value, and must come out as 32767 (FF 7F).
TEST(SampleConversions, FloatToEveryFormatFloorsAndClampsInBothLayouts)
{
    for (const ToCase& c : kToCases) {
        SCOPED_TRACE(c.name);
        CMtSampleData block(2, 1);
        *block.GetChannel(0) = c.value;
        *block.GetChannel(1) = c.value;
        // One byte longer than the sample, so that the last byte keeps its marker if the store has
        // the right width.
        Bytes one(c.expected.size() + 1, 0xEE);
        ASSERT_EQ(block.ToInteger(c.format, 1, 0, 1, one.data()), S_OK);
        EXPECT_EQ(Bytes(one.begin(), one.end() - 1), c.expected);
        EXPECT_EQ(one.back(), 0xEE); // nothing written beyond the sample
        // One frame of two equal channels, so each half of the buffer must hold the same bytes.
        Bytes both(2 * c.expected.size());
        ASSERT_EQ(block.ToIntegerInterleaved(c.format, 0, 1, both.data()), S_OK);
        EXPECT_EQ(Bytes(both.begin(), both.begin() + static_cast<long>(c.expected.size())), c.expected);
        EXPECT_EQ(Bytes(both.begin() + static_cast<long>(c.expected.size()), both.end()), c.expected);
    }
}

// The float form of the 16- and 24-bit rule gives the double rule's value everywhere:
// edges, fractions either side of a step, beyond full scale, infinities and NaN, and a
// dense sweep over the range.
TEST(SampleConversions, NarrowFloatRuleEqualsTheDoubleRule)
{
    // 0.99999994f and 1.0000001f are the floats next to 1.0f on either side, and 1e-45f rounds to
    // the smallest denormal. NaN can stand in the list because the converted integers are
    // compared, not the inputs.
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.99999994f, -0.99999994f, 1.0000001f, -1.0000001f,
                                 3.5f, -3.5f, 1e30f, -1e30f, 1e-30f, -1e-30f, 1e-45f, -1e-45f,
                                 INFINITY, -INFINITY, NAN, -NAN};
    // Covers -1.37 to 1.37, so both clamped ends are included. The spacing is about 0.15 of a
    // 16-bit step, which puts several fractions inside each such step.
    for (int i = -300000; i <= 300000; ++i)
        values.push_back(static_cast<float>(i) * (1.37f / 300000.0f));
    // The float next to each 16-bit step on the side of zero. Just inside 1/32768 must floor to 0,
    // while just inside -1/32768 must still floor to -1; a product rounded to the whole step would
    // give 1 in the first case.
    for (int k = -8; k <= 8; ++k)
        values.push_back(std::nextafter(static_cast<float>(k) / 32768.0f, 0.0f));
    for (const float x : values) {
        ASSERT_EQ(FloatTo16(x), ScaleFloorClamp(x, 32768.0, -32768, 32767)) << x;
        ASSERT_EQ(FloatTo24(x), ScaleFloorClamp(x, 8388608.0, -8388608, 8388607)) << x;
    }
}

// Stereo frames packed in runs, and interleaved samples stored in runs, give the bytes of
// sample-by-sample storing (and read back as sample-by-sample reads), and nothing
// is written past the last frame, for counts around the run length.
TEST(SampleConversions, StereoInterleavingAndBatchStoresEqualSampleBySampleStores)
{
    // 1000 frames make three whole runs of 256 and a remainder of 232, so the positions must carry
    // on correctly from run to run.
    for (const uint32_t frames : {1u, 255u, 256u, 257u, 1000u}) {
        std::vector<float> l(frames), r(frames);
        for (uint32_t i = 0; i < frames; ++i) {
            // The left channel peaks above full scale in the longer runs and so meets the clamp;
            // the right stays within 0.9. Their different shapes make swapped channels visible.
            l[i] = std::sin(0.01f * static_cast<float>(i)) * 1.1f;
            r[i] = -std::cos(0.013f * static_cast<float>(i)) * 0.9f;
        }
        // Special values go to the left channel at even frames and to the right at odd ones: NaN
        // to l[0], infinity to r[1], and so on. A run of one frame gets only the NaN.
        const float odd[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, -0.0f, 1.0f, -1.0f};
        for (uint32_t i = 0; i < frames && i < 8; ++i)
            (i % 2 ? r : l)[i] = odd[i];
        for (const int bits : {16, 24}) {
            SCOPED_TRACE(testing::Message() << frames << " frames, " << bits << " bits");
            const size_t bytes = bits / 8;
            // Three marker bytes follow the last frame. They are part of the comparison, so a
            // store that runs over fails the equality check.
            Bytes want(frames * 2 * bytes + 3, 0xEE);
            for (uint32_t i = 0; i < frames; ++i)
                for (int c = 0; c < 2; ++c) {
                    // Sample 2 * i + c in interleaved order: at 24 bits, the right sample of frame
                    // 1 starts at byte 9.
                    uint8_t* p = want.data() + (2 * i + static_cast<uint32_t>(c)) * bytes;
                    const float x = c == 0 ? l[i] : r[i];
                    if (bits == 16)
                        Store16LE(p, FloatTo16(x));
                    else
                        Store24LE(p, FloatTo24(x));
                }
            Bytes got(want.size(), 0xEE);
            InterleaveStereoLE(l.data(), r.data(), frames, bits, got.data());
            EXPECT_EQ(got, want);

            // The same samples already interleaved, stored and read back by the batch forms.
            std::vector<float> mixed(2 * frames);
            for (uint32_t i = 0; i < frames; ++i) {
                mixed[2 * i] = l[i];
                mixed[2 * i + 1] = r[i];
            }
            // Must equal the same want as the two-channel form, because mixed holds the same
            // samples in the same order.
            Bytes stored(want.size(), 0xEE);
            StoreSamplesLE(mixed.data(), mixed.size(), bits, stored.data());
            EXPECT_EQ(stored, want);
            // -9 lies outside what the readers return, so a sample left unloaded cannot pass as a
            // converted one.
            std::vector<float> loaded(mixed.size(), -9.0f);
            // The width is passed in bytes here but in bits to StoreSamplesLE, and both count
            // samples, not frames.
            LoadSamplesLE(stored.data(), mixed.size(), static_cast<int>(bytes), loaded.data());
            for (size_t i = 0; i < mixed.size(); ++i) {
                const uint8_t* p = stored.data() + i * bytes;
                ASSERT_EQ(loaded[i], bits == 16 ? From16LE(p) : From24LE(p)) << i;
            }
        }
    }
}

TEST(SampleConversions, PairPackingGivesThePlainLittleEndianBytesAtEveryLength)
{
    // Integers of the whole range of each width (and the bits above it, which must not
    // show), in runs of every length around the eight-frame groups; nothing is written
    // past the run.
    for (const int bits : {16, 24}) {
        const size_t width = static_cast<size_t>(bits / 8);
        const int32_t top = bits == 16 ? 0x7FFF : 0x7FFFFF;
        std::vector<uint32_t> lengths;
        // Up to 40 gives every remainder after zero to four whole groups of eight, and five groups
        // exactly. Length 0 must leave the marker bytes as they are.
        for (uint32_t n = 0; n <= 40; ++n)
            lengths.push_back(n);
        lengths.push_back(255);
        lengths.push_back(256);
        for (const uint32_t frames : lengths) {
            SCOPED_TRACE(testing::Message() << frames << " frames, " << bits << " bits");
            std::vector<int32_t> l(frames), r(frames);
            // Seeding from the length gives each run its own data, yet the same data every time
            // the test runs.
            uint32_t x = 99u + frames;
            for (uint32_t i = 0; i < frames; ++i) {
                x = x * 1664525u + 1013904223u;
                const int32_t edges[] = {top, -top - 1, 0, -1, 1};
                // Left values are cut to the width by a sign-extending shift, while most right
                // values keep all 32 bits, so their upper bits must be dropped by the packing. The
                // edge values fall on different frames in the two channels.
                l[i] = i % 4 == 0 ? edges[(i / 4) % 5] : static_cast<int32_t>(x) >> (32 - bits);
                r[i] = i % 4 == 1 ? edges[(i / 4 + 2) % 5] : static_cast<int32_t>(x * 2654435761u);
            }
            Bytes want(frames * 2 * width + 16, 0xEE);
            // The wanted bytes come from plain shifts, low byte first; the loop stops at width,
            // which drops the higher bits.
            for (uint32_t i = 0; i < frames; ++i)
                for (size_t c = 0; c < 2; ++c)
                    for (size_t b = 0; b < width; ++b)
                        want[(2 * i + c) * width + b] =
                            static_cast<uint8_t>(static_cast<uint32_t>(c == 0 ? l[i] : r[i]) >> (8 * b));
            Bytes got(want.size(), 0xEE);
            PackStereoLE(l.data(), r.data(), frames, bits, got.data());
            EXPECT_EQ(got, want);
        }
    }
}

// bytes holds one sample; the interleaved check repeats it to make a stereo frame.
struct FromCase {
    const char* name;
    uint32_t format;
    Bytes bytes;
    float expected;
};

const FromCase kFromCases[] = {
    {"u8 bottom", kFormat8U, {0x00}, -1.0f},
    {"u8 middle", kFormat8U, {0x80}, 0.0f},
    {"u8 top", kFormat8U, {0xFF}, 127.0f / 128.0f},
    {"16le bottom", kFormat16LE, {0x00, 0x80}, -1.0f},
    {"16le one", kFormat16LE, {0x01, 0x00}, 1.0f / 32768.0f},
    {"16be bottom", kFormat16BE, {0x80, 0x00}, -1.0f},
    {"16be value", kFormat16BE, {0x12, 0x34}, 0x1234 / 32768.0f},
    {"24le negative", kFormat24LE, {0xFF, 0xFF, 0xFF}, -1.0f / 8388608.0f},
    {"24le value", kFormat24LE, {0x56, 0x34, 0x12}, 0x123456 / 8388608.0f},
    {"24be bottom", kFormat24BE, {0x80, 0x00, 0x00}, -1.0f},
    {"24be value", kFormat24BE, {0x12, 0x34, 0x56}, 0x123456 / 8388608.0f},
    {"32 bottom", kFormat32LE, {0x00, 0x00, 0x00, 0x80}, -1.0f},
    {"32 half", kFormat32LE, {0x00, 0x00, 0x00, 0x40}, 0.5f},
    {"float le", kFormatFloatLE, {0x00, 0x00, 0x80, 0x3E}, 0.25f},
};

TEST(SampleConversions, EveryReadableFormatToFloatInBothLayouts)
{
    for (const FromCase& c : kFromCases) {
        SCOPED_TRACE(c.name);
        CMtSampleData block(2, 4);
        // Reads into the last frame of channel 1, so a channel or start frame that is ignored
        // would leave the checked sample without the value.
        ASSERT_EQ(block.FromInteger(c.format, 1, 3, 1, c.bytes.data()), S_OK);
        // Exact equality is sound here: an integer of at most 24 bits divided by a power of two
        // fits a float without rounding, and so do the two 32-bit values in the table.
        EXPECT_EQ(*block.GetChannel(1, 3), c.expected);
        Bytes both = c.bytes;
        both.insert(both.end(), c.bytes.begin(), c.bytes.end());
        ASSERT_EQ(block.FromIntegerInterleaved(c.format, 0, 1, both.data()), S_OK);
        EXPECT_EQ(*block.GetChannel(0), c.expected);
        EXPECT_EQ(*block.GetChannel(1), c.expected);
    }
}

// Interleaved 24-bit frames of one to three channels, at lengths around the eight-frame
// runs of the vector form and placed after a few frames of the block: every sample is the
// signed word of its three bytes over 2^23, and the frames before and after stay untouched.
TEST(SampleConversions, Interleaved24BitFramesReachEveryChannelAtEveryLength)
{
    for (const int channels : {1, 2, 3}) {
        for (uint32_t frames = 1; frames <= 41; ++frames) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << frames << " frames");
            // A start that is not a multiple of eight, so the groups of eight do not line up with
            // the start of the channel.
            const uint32_t at = 3;
            const size_t count = static_cast<size_t>(channels) * frames;
            Bytes bytes(3 * count);
            uint32_t seed = 12345u + frames;
            for (uint8_t& b : bytes) {
                // The high byte is taken because the low bits of such a generator repeat after
                // short periods.
                seed = seed * 1664525u + 1013904223u;
                b = static_cast<uint8_t>(seed >> 24);
            }
            CMtSampleData block(channels, at + frames + 2);
            // Conversion gives values from -1 to just under 1, so 7 marks a frame that was not
            // written.
            for (int c = 0; c < channels; ++c)
                std::fill_n(block.GetChannel(c), at + frames + 2, 7.0f);
            ASSERT_EQ(block.FromIntegerInterleaved(kFormat24LE, at, frames, bytes.data()), S_OK);
            for (int c = 0; c < channels; ++c) {
                for (uint32_t i = 0; i < at + frames + 2; ++i) {
                    float want = 7.0f;
                    if (i >= at && i < at + frames) {
                        const uint8_t* p = &bytes[3 * ((i - at) * static_cast<size_t>(channels) + static_cast<size_t>(c))];
                        // Builds the unsigned word first, then takes off 2^24 when the sign bit is
                        // set: FF FF FF is 16777215, which becomes -1 and reads as -1/8388608.
                        const int32_t word = p[0] + 256 * p[1] + 65536 * p[2];
                        want = static_cast<float>(word >= 0x800000 ? word - 0x1000000 : word) / 8388608.0f;
                    }
                    ASSERT_EQ(*block.GetChannel(c, i), want) << "channel " << c << ", frame " << i;
                }
            }
        }
    }
}

TEST(SampleConversions, CodesWithoutReadingRuleAndUnknownCodesAreRefused)
{
    CMtSampleData block(2, 4);
    const uint8_t bytes[32] = {};
    uint8_t out[32];
    // 116 and 117 are refused only for reading; the dither test below writes with both.
    for (uint32_t code : {3u, 116u, 117u, 2u, 200u}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(block.FromInteger(code, 0, 0, 1, bytes), E_INVALIDARG);
        EXPECT_EQ(block.FromIntegerInterleaved(code, 0, 1, bytes), E_INVALIDARG);
    }
    for (uint32_t code : {2u, 200u}) {
        EXPECT_EQ(block.ToInteger(code, 0, 0, 1, out), E_INVALIDARG);
        EXPECT_EQ(block.ToIntegerInterleaved(code, 0, 1, out), E_INVALIDARG);
    }
    // Widths outside one to four bytes have no code and give 0.
    for (int bytesPerSample : {0, 5, -1})
        EXPECT_EQ(FormatCodeForBytes(bytesPerSample), 0u);
    EXPECT_EQ(FormatCodeForBytes(1), 101u);
    EXPECT_EQ(FormatCodeForBytes(2), 16u);
    EXPECT_EQ(FormatCodeForBytes(3), 17u);
    EXPECT_EQ(FormatCodeForBytes(4), 18u);
}

// Decodes a little-endian signed sample of two or three bytes; other widths are not handled. The
// sign is restored by subtraction: 00 80 gives 32768, less 65536 is -32768.
int32_t Load(const uint8_t* p, int bytes)
{
    int32_t v = p[0] | (p[1] << 8) | (bytes == 3 ? (p[2] << 16) : 0);
    const int bits = 8 * bytes;
    if ((v & (1 << (bits - 1))) != 0)
        v -= 1 << bits;
    return v;
}

TEST(SampleConversions, DitheredCodesStayWithinOneStepOfTheValueAndClampAtFullScale)
{
    struct Case {
        uint32_t format;
        int bytes;
        double scale;
    };
    for (const Case& c : {Case{116, 2, 32768.0}, Case{117, 3, 8388608.0}}) {
        SCOPED_TRACE(c.format);
        // Each value is a whole number of steps at both widths, so the floor used in the check is
        // exact and any difference comes from the dither.
        const float values[] = {1.0f, -1.0f, 0.25f, -0.25f, static_cast<float>(100.0 / c.scale)};
        CMtSampleData block(2, 1000);
        // The right channel runs two places ahead in the list, so the channels differ at every
        // frame.
        for (uint32_t i = 0; i < 1000; ++i) {
            *block.GetChannel(0, i) = values[i % 5];
            *block.GetChannel(1, i) = values[(i + 2) % 5];
        }
        std::vector<uint8_t> one(1000u * static_cast<size_t>(c.bytes));
        std::vector<uint8_t> two(2000u * static_cast<size_t>(c.bytes));
        ASSERT_EQ(block.ToInteger(c.format, 0, 0, 1000, one.data()), S_OK);
        ASSERT_EQ(block.ToIntegerInterleaved(c.format, 0, 1000, two.data()), S_OK);
        const auto top = static_cast<int32_t>(c.scale) - 1;
        for (uint32_t i = 0; i < 1000; ++i) {
            const int32_t mono = Load(&one[i * static_cast<size_t>(c.bytes)], c.bytes);
            const int32_t right = Load(&two[(2 * i + 1) * static_cast<size_t>(c.bytes)], c.bytes);
            // Full scale is one step above top, so it must land on top with no tolerance. Other
            // values may move one step either way: 0.25f at 16 bits is 8192 and accepts 8191 to
            // 8193.
            const auto check = [&](int32_t v, float x) {
                const auto exact = static_cast<int32_t>(std::floor(x * c.scale));
                if (x >= 1.0f)
                    EXPECT_EQ(v, top);
                else
                    EXPECT_LE(std::abs(v - exact), 1) << x;
            };
            check(mono, values[i % 5]);
            check(right, values[(i + 2) % 5]);
        }
    }
}

} // namespace
