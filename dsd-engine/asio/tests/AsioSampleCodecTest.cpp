/*
 * Checks the codecs that SelectAsioSampleCodec returns: a byte count with encode and decode
 * functions. Tables of literal device bytes test each direction on its own, so an error that
 * cancels out in a round trip still shows. The last test covers DSD, where a float slot merely
 * carries 32 raw bits.
 */
#include "dsd-engine/asio/AsioSampleCodec.h"

#include "platform/audio/AsioTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace platform::audio;

TEST(AsioSampleCodec, PlaysEachTypeInItsOwnLayout)
{
    struct Case {
        int32_t type;
        float x;
        std::vector<unsigned char> bytes;
    };
    // Full scale is the largest positive code: -1.0 gives -32767 (bytes 01 80), and only input
    // beyond it clamps to -32768. 0.5 * 32767 = 16383.5 becomes 0x3FFF, so the fraction is
    // dropped. kInt32LSB keeps a 24-bit value in its upper three bytes, while types such as
    // kInt32LSB16 are right-aligned and sign-extended.
    const Case cases[] = {
        {kInt16LSB, 1.0f, {0xFF, 0x7F}},
        {kInt16MSB, 1.0f, {0x7F, 0xFF}},
        {kInt16LSB, 0.5f, {0xFF, 0x3F}},
        {kInt16LSB, -1.0f, {0x01, 0x80}},
        {kInt16LSB, 1.5f, {0xFF, 0x7F}},
        {kInt16MSB, -1.5f, {0x80, 0x00}},
        {kInt24LSB, 1.0f, {0xFF, 0xFF, 0x7F}},
        {kInt24LSB, -2.0f, {0x00, 0x00, 0x80}},
        {kInt24MSB, -2.0f, {0x80, 0x00, 0x00}},
        {kInt32LSB, 1.0f, {0x00, 0xFF, 0xFF, 0x7F}},
        {kInt32MSB, -2.0f, {0x80, 0x00, 0x00, 0x00}},
        {kInt32LSB16, -1.0f, {0x01, 0x80, 0xFF, 0xFF}},
        {kInt32LSB18, 1.0f, {0xFF, 0xFF, 0x01, 0x00}},
        {kInt32MSB20, 1.0f, {0x00, 0x07, 0xFF, 0xFF}},
        {kInt32LSB24, -2.0f, {0x00, 0x00, 0x80, 0xFF}},
        {kFloat32LSB, 0.5f, {0x00, 0x00, 0x00, 0x3F}},
        {kFloat32MSB, -1.0f, {0xBF, 0x80, 0x00, 0x00}},
        {kFloat64LSB, 1.0f, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {kFloat64MSB, -2.0f, {0xC0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const SAsioSampleCodec codec = SelectAsioSampleCodec(c.type, false);
        ASSERT_EQ(codec.bytes, static_cast<int>(c.bytes.size())) << c.type;
        std::vector<unsigned char> out(c.bytes.size());
        codec.encode(&c.x, out.data());
        EXPECT_EQ(out, c.bytes) << "type " << c.type << " x " << c.x;
    }
    // A byte count of 0 reports a type without a codec.
    EXPECT_EQ(SelectAsioSampleCodec(5, false).bytes, 0);
}

TEST(AsioSampleCodec, RecordsEachTypeToFloat)
{
    struct Case {
        int32_t type;
        std::vector<unsigned char> bytes;
        float expected;
    };
    // Decoding divides by the positive full scale too, so the lowest code lands just below -1.
    const Case cases[] = {
        {kInt16LSB, {0x00, 0x40}, 16384.0f / 32767.0f},
        {kInt16MSB, {0x80, 0x00}, -32768.0f / 32767.0f},
        {kInt24MSB, {0x7F, 0xFF, 0xFF}, 1.0f},
        {kInt32LSB, {0xFF, 0xFF, 0xFF, 0x7F}, 1.0f},
        {kInt32LSB, {0x00, 0x00, 0x00, 0x80}, static_cast<float>(-8388608.0 / 8388607.0)},
        {kInt32LSB20, {0x00, 0x00, 0xF8, 0xFF}, -524288.0f / 524287.0f},
        {kFloat32MSB, {0x3F, 0x00, 0x00, 0x00}, 0.5f},
        {kFloat64LSB, {0, 0, 0, 0, 0, 0, 0xE0, 0xBF}, -0.5f},
    };
    for (const Case& c : cases) {
        float x = 0.0f;
        SelectAsioSampleCodec(c.type, false).decode(c.bytes.data(), &x);
        EXPECT_FLOAT_EQ(x, c.expected) << c.type;
    }
}

TEST(AsioSampleCodec, DsdWordsKeepTimeOrderInBothBitOrders)
{
    // The expected bytes rely on a little-endian host, which stores this word as 80 C0 02 01. The
    // MSB type reverses the bits within each byte, not the bytes: C0 becomes 03.
    const uint32_t word = 0x0102C080u;
    float slot;
    std::memcpy(&slot, &word, 4);
    unsigned char lsb[4], msb[4];
    SelectAsioSampleCodec(kDSDInt8LSB1, true).encode(&slot, lsb);
    SelectAsioSampleCodec(kDSDInt8MSB1, true).encode(&slot, msb);
    EXPECT_EQ(std::vector<unsigned char>(lsb, lsb + 4), (std::vector<unsigned char>{0x80, 0xC0, 0x02, 0x01}));
    EXPECT_EQ(std::vector<unsigned char>(msb, msb + 4), (std::vector<unsigned char>{0x01, 0x03, 0x40, 0x80}));
    float back = 0.0f;
    SelectAsioSampleCodec(kDSDInt8MSB1, true).decode(msb, &back);
    EXPECT_EQ(std::memcmp(&back, &word, 4), 0);
    EXPECT_EQ(SelectAsioSampleCodec(kInt16LSB, true).bytes, 4);
}

} // namespace
