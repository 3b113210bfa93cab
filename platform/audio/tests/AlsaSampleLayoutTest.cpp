/*
 * Checks the conversion between one byte plane per channel and the interleaved stream a device
 * uses. The parameterized test looks up a format, interleaves two known planes, compares the
 * result with the table, then feeds that same output back to recover the planes. The remaining
 * tests cover absent planes and the consistency of the format tables.
 */
#include "platform/audio/AlsaSampleLayout.h"
#include "platform/audio/AsioTypes.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::audio {
namespace {

// Two channels of two frames; channel c's bytes in time order are 0xc0, 0xc1, ...
// (channel 0: 0xA0.., channel 1: 0xB0..).
struct LayoutCase {
    // Passed to FindAlsaFormat and also used as the test's name suffix, so it must be unique and
    // hold only letters, digits and underscores.
    const char* format;
    std::vector<unsigned char> interleaved;
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.format; }
};

class AlsaSampleLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(AlsaSampleLayout, InterleavesInDeviceByteOrderAndBack)
{
    const LayoutCase& c = GetParam();
    const AlsaFormatInfo* f = FindAlsaFormat(c.format);
    ASSERT_NE(f, nullptr);
    // A frame is one group from each channel: DSD_U32_LE has 16 / (2 * 4) = 2 frames, S24_3LE has
    // 12 / (2 * 3) = 2.
    const auto frames = static_cast<int64_t>(c.interleaved.size()) / (2 * f->groupBytes);
    ASSERT_EQ(frames, 2);
    std::vector<unsigned char> a, b;
    for (int i = 0; i < 2 * f->groupBytes; ++i) {
        a.push_back(static_cast<unsigned char>(0xA0 + i));
        b.push_back(static_cast<unsigned char>(0xB0 + i));
    }
    const unsigned char* planes[2] = {a.data(), b.data()};
    std::vector<unsigned char> out(c.interleaved.size());
    // With reverse set, the bytes are swapped inside each group only: DSD_U16_LE turns A0 A1 into
    // A1 A0, and the groups keep their order. Both planes exist, so the fill byte 0x69 must not
    // show up.
    InterleaveGroups(planes, 2, frames, f->groupBytes, f->reverse, 0x69, out.data());
    EXPECT_EQ(out, c.interleaved);

    std::vector<unsigned char> backA(a.size()), backB(b.size());
    unsigned char* back[2] = {backA.data(), backB.data()};
    // Takes the same reverse flag, since swapping a group a second time restores its time order.
    DeinterleaveGroups(out.data(), 2, frames, f->groupBytes, f->reverse, back);
    EXPECT_EQ(backA, a);
    EXPECT_EQ(backB, b);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AlsaSampleLayout,
    testing::Values(
        // ALSA's DSD words hold the earliest byte in their most significant byte.
        LayoutCase{"DSD_U8", {0xA0, 0xB0, 0xA1, 0xB1}},
        LayoutCase{"DSD_U16_LE", {0xA1, 0xA0, 0xB1, 0xB0, 0xA3, 0xA2, 0xB3, 0xB2}},
        LayoutCase{"DSD_U16_BE", {0xA0, 0xA1, 0xB0, 0xB1, 0xA2, 0xA3, 0xB2, 0xB3}},
        LayoutCase{"DSD_U32_LE", {0xA3, 0xA2, 0xA1, 0xA0, 0xB3, 0xB2, 0xB1, 0xB0,
                                  0xA7, 0xA6, 0xA5, 0xA4, 0xB7, 0xB6, 0xB5, 0xB4}},
        LayoutCase{"DSD_U32_BE", {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3,
                                  0xA4, 0xA5, 0xA6, 0xA7, 0xB4, 0xB5, 0xB6, 0xB7}},
        // PCM samples keep the layout of their sample type.
        LayoutCase{"S24_3LE", {0xA0, 0xA1, 0xA2, 0xB0, 0xB1, 0xB2, 0xA3, 0xA4, 0xA5, 0xB3, 0xB4, 0xB5}},
        LayoutCase{"S16_BE", {0xA0, 0xA1, 0xB0, 0xB1, 0xA2, 0xA3, 0xB2, 0xB3}}),
    [](const auto& info) { return std::string(info.param.format); });

TEST(AlsaSampleLayoutGaps, MissingPlanesPlaySilenceAndRecordNothing)
{
    const unsigned char a[2] = {1, 2};
    const unsigned char* planes[2] = {nullptr, a};
    // With one-byte groups, channel 0 owns bytes 0 and 2, which get the fill byte, and channel 1
    // owns bytes 1 and 3.
    unsigned char out[4] = {};
    InterleaveGroups(planes, 2, 2, 1, false, 0x69, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{0x69, 1, 0x69, 2}));
    // Starts at 7, a value absent from the stream, so a plane left unwritten would be noticed.
    unsigned char kept[2] = {7, 7};
    unsigned char* back[2] = {nullptr, kept};
    DeinterleaveGroups(out, 2, 2, 1, false, back);
    EXPECT_EQ(kept[0], 1);
    EXPECT_EQ(kept[1], 2);
}

TEST(AlsaSampleLayoutGaps, EveryFormatReportsAMatchingSampleType)
{
    // A PCM group is exactly one sample container. The DSD loop checks only the type, because
    // words of different widths share a one-byte DSD sample type.
    for (const auto& f : AlsaPcmFormats())
        EXPECT_EQ(ContainerBytes(f.asioType), f.groupBytes) << f.alsaName;
    for (const auto& f : AlsaDsdFormats())
        EXPECT_TRUE(IsDsdType(f.asioType)) << f.alsaName;
    EXPECT_EQ(FindAlsaFormat("S8"), nullptr);
}

} // namespace
} // namespace platform::audio
