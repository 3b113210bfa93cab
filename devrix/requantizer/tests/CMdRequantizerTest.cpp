/*
 * Exercises the requantizer through its public methods: bypass, clamping, noise spectrum, format
 * checks and the choice of kind. The EveryKind tests give kinds 1 to 4 the same input and
 * expectations, since they differ only in precision. Two helpers convert between integers and
 * packed bytes, so results compare as numbers: an output times 256 is on the scale of its input.
 */
#include "devrix/requantizer/CMdRequantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

using devrix::CMdRequantizer;

namespace {

std::vector<uint8_t> Pack24(const std::vector<int32_t>& samples)
{
    std::vector<uint8_t> bytes;
    for (int32_t s : samples) {
        const auto u = static_cast<uint32_t>(s);
        bytes.push_back(static_cast<uint8_t>(u));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
        bytes.push_back(static_cast<uint8_t>(u >> 16));
    }
    return bytes;
}

std::vector<int16_t> Requantize(CMdRequantizer& rq, const std::vector<int32_t>& interleaved)
{
    const auto bytes = Pack24(interleaved);
    std::vector<uint8_t> out(interleaved.size() * 2);
    // The sample count must be a multiple of the channel count; otherwise the division drops the
    // last partial frame and its outputs stay 0.
    const auto frames = static_cast<int32_t>(interleaved.size() / static_cast<std::size_t>(rq.channels()));
    EXPECT_EQ(rq.Process(bytes.data(), out.data(), frames), S_OK);
    std::vector<int16_t> result;
    for (std::size_t i = 0; i < interleaved.size(); ++i)
        result.push_back(static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8)));
    return result;
}

class EveryKind : public ::testing::TestWithParam<int32_t> {};

} // namespace

TEST_P(EveryKind, SilenceGivesZerosAndStaysInBypass)
{
    CMdRequantizer rq(2, GetParam());
    std::vector<int32_t> in(2 * 300, 0);
    // After the silence, 16-bit material: low bytes stay zero, so bypass continues.
    for (std::size_t i = 0; i < 40; ++i)
        in.push_back(static_cast<int32_t>((i * 37 % 200) - 100) * 256);
    const auto out = Requantize(rq, in);
    // These 300 frames cover both paths. The first 255 go through shaping, where zero input and an
    // empty history give zero output and zero error; the rest are bypassed.
    for (std::size_t i = 0; i < 600; ++i)
        ASSERT_EQ(out[i], 0) << i;
    for (std::size_t i = 600; i < in.size(); ++i)
        EXPECT_EQ(out[i] * 256, in[i]) << i;
}

TEST_P(EveryKind, PaddedSixteenBitMaterialPassesAfterTheFirst256Samples)
{
    CMdRequantizer rq(2, GetParam());
    std::vector<int32_t> in;
    for (int i = 0; i < 1000; ++i) {
        in.push_back(static_cast<int32_t>(std::lround(20000 * std::sin(0.01 * i))) * 256);
        in.push_back(static_cast<int32_t>(std::lround(-12000 * std::cos(0.003 * i))) * 256);
    }
    const auto out = Requantize(rq, in);
    // Index 512 is frame 256 of both channels. Multiples of 256 have low byte 0, so both repeat
    // counts have reached the threshold by then.
    for (std::size_t i = 2 * 256; i < in.size(); ++i)
        ASSERT_EQ(out[i] * 256, in[i]) << i;
}

TEST_P(EveryKind, FullScaleClampsAndNeverWraps)
{
    CMdRequantizer rq(1, GetParam());
    std::vector<int32_t> in;
    for (int i = 0; i < 2000; ++i)
        in.push_back(i % 2 ? 0x7FFFFF : 0x7FFF80 + (i % 100)); // changing low bytes: no bypass
    for (int i = 0; i < 2000; ++i)
        in.push_back(i % 2 ? -0x800000 : -0x7FFF80 - (i % 100));
    const auto out = Requantize(rq, in);
    // A wrapped sample would come out near -32768. The limit of 32000 catches that and still
    // leaves room for the few output steps by which shaping can move a sample.
    for (std::size_t i = 0; i < 2000; ++i)
        ASSERT_GT(out[i], 32000) << i;
    for (std::size_t i = 2000; i < out.size(); ++i)
        ASSERT_LT(out[i], -32000) << i;
}

TEST_P(EveryKind, NoiseFollowsTheShapingFilter)
{
    // The added noise (output minus input) is shaped by 1 + sum c_k z^-(k+1).
    constexpr int kSegment = 1024, kSegments = 48;
    CMdRequantizer rq(1, GetParam());
    std::mt19937 gen(7);
    // About 16 output steps either way, far from clipping, which would add noise the filter does
    // not describe. The varying low bytes keep the channel out of bypass.
    std::uniform_int_distribution<int32_t> dist(-4000, 4000);
    std::vector<int32_t> in(kSegment * kSegments);
    for (int32_t& s : in)
        s = dist(gen);
    const auto out = Requantize(rq, in);
    const double rate = 44100;
    auto measured = [&](double f) {
        double power = 0;
        for (int seg = 0; seg < kSegments; ++seg) {
            std::complex<double> acc = 0;
            for (int n = 0; n < kSegment; ++n) {
                const std::size_t i = static_cast<std::size_t>(seg * kSegment + n);
                // The Hann window limits leakage, so strong noise at one frequency does not hide
                // the weaker noise at another.
                const double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / kSegment);
                acc += w * (out[i] * 256.0 - in[i]) * std::polar(1.0, -2 * M_PI * f * n / rate);
            }
            power += std::norm(acc);
        }
        return power;
    };
    // The shaping filter as published for the requantizer, written out here rather than
    // taken from the code's own table, so that a wrong coefficient there shows.
    static constexpr double kPublished[12] = {
        -1.469468670845257,  1.565957172815016,   -1.607695111396447,    1.316078479581264,
        -0.8742971362036287, 0.5129573362724108,  -0.2343380295218522,   0.08304841652348045,
        -0.02370998494449882, 0.0008271620285320608, 0.001364076585443303, 9.317075625000003e-05};
    auto expected = [&](double f) {
        std::complex<double> h = 1.0;
        // The delay is k + 1 because the newest stored error belongs to the previous sample.
        for (std::size_t k = 0; k < 12; ++k)
            h += kPublished[k] * std::polar(1.0, -2 * M_PI * f * double(k + 1) / rate);
        return std::norm(h);
    };
    auto band = [&](double f, auto&& fn) {
        double sum = 0;
        // The 43 Hz step is close to the 44100 / 1024 spacing of the transform, so nine
        // neighbouring points are summed to steady the estimate; for 1000 Hz they span 828 to 1172
        // Hz.
        for (int j = -4; j <= 4; ++j)
            sum += fn(f + 43.0 * j);
        return sum;
    };
    // Dividing by the level at one reference frequency cancels the window's gain and the overall
    // noise power, leaving only the curve's shape to compare.
    const double reference = 16000;
    for (double f : {1000.0, 3500.0, 8000.0, 12000.0, 19000.0}) {
        const double measuredDb = 10 * std::log10(band(f, measured) / band(reference, measured));
        const double expectedDb = 10 * std::log10(band(f, expected) / band(reference, expected));
        EXPECT_NEAR(measuredDb, expectedDb, 1.5) << "kind " << GetParam() << " at " << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, ::testing::Values(1, 2, 3, 4));

TEST(CMdRequantizer, FormatChangesAreCheckedAndKeepTheWorkingKernel)
{
    CMdRequantizer rq(1, 2);
    EXPECT_FALSE(rq.invalid());
    // Both rejected calls return before the kernel is touched, so the mono format still holds and
    // three input bytes make one whole frame below.
    EXPECT_EQ(rq.SetFormat(49, 2), 0);
    EXPECT_EQ(rq.SetFormat(2, 5), 0);
    EXPECT_EQ(rq.channels(), 1);
    uint8_t in[3] = {1, 2, 3}, out[2] = {};
    EXPECT_EQ(rq.Process(in, out, 1), S_OK);
}

TEST(CMdRequantizer, KindZeroAndBadSetupsFailProcessing)
{
    CMdRequantizer none(1, 0);
    EXPECT_TRUE(none.invalid());
    uint8_t in[3] = {}, out[2] = {};
    EXPECT_EQ(none.Process(in, out, 1), E_FAIL);
    EXPECT_EQ(none.Reset(), 0);
    // An invalid requantizer can be put to use later: an accepted format builds a kernel and
    // clears the mark.
    EXPECT_EQ(none.SetFormat(1, 3), 1);
    EXPECT_EQ(none.Process(in, out, 1), S_OK);
    CMdRequantizer tooMany(49, 1);
    EXPECT_TRUE(tooMany.invalid());
}

TEST(CMdRequantizer, StoredSettingChoosesTheKind)
{
    struct Case {
        std::optional<uint32_t> stored;
        // Stored 4 and 7 both give 4, the first only because values outside 1 to 3 fall back to
        // it.
        int32_t kind;
    } cases[] = {{std::nullopt, 4}, {0u, 4}, {1u, 1}, {2u, 2}, {3u, 3}, {4u, 4}, {7u, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(CMdRequantizer::KindFromSetting(c.stored), c.kind) << (c.stored ? int(*c.stored) : -1);
}
