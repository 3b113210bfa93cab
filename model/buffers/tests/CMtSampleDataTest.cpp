/*
 * Checks sample blocks for range refusal, copying, mixing, gain ramps, smoothed gains and dithered
 * conversion to 16 and 24 bits. The dither tests feed awkward samples through a block in calls of
 * uneven length and compare the bytes with two references: the pair ditherer run one pair at a
 * time, and plain arithmetic written out in PlainPairDither. A block carries its random sequence
 * from one conversion to the next, so these comparisons need a fresh block and conversions in
 * frame order. The other tests work out their expected values by hand from small blocks.
 */
#include "model/buffers/CMtSampleData.h"
#include "model/buffers/CMtSampleDitherer2ch.h"
#include "model/buffers/SampleConversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Fills up to the capacity, whatever the frame count, with a value that depends on both frame and
// channel, so a copy from the wrong place shows. With base 0.5, channel 1, frame 20 gets 0.5 +
// 0.02 + 0.1 = 0.62.
void Fill(CMtSampleData& block, float base)
{
    for (int c = 0; c < block.GetChannelCount(); ++c)
        for (uint32_t i = 0; i < block.GetCapacity(); ++i)
            *block.GetChannel(c, i) = base + 0.001f * static_cast<float>(i) + 0.1f * static_cast<float>(c);
}

TEST(CMtSampleData, FrameCountAndRangesAreCheckedAgainstCountAndCapacity)
{
    CMtSampleData block(2, 200);
    ASSERT_EQ(block.SetFrameCount(50), S_OK);
    EXPECT_EQ(block.SetFrameCount(201), E_INVALIDARG);
    EXPECT_EQ(block.GetFrameCount(), 50u);

    // Twenty words, enough for ten interleaved frames of two channels.
    std::vector<int16_t> in(20, 0x4000);
    // Writing is bounded by the capacity, not the frame count: frame 100 lies past the current 50,
    // yet the call succeeds and moves the count to 100 + 10 = 110.
    EXPECT_EQ(block.FromInteger(kFormat16LE, 0, 100, 10, in.data()), S_OK);
    EXPECT_EQ(block.GetFrameCount(), 110u);
    // 195 + 10 = 205 passes the capacity of 200.
    EXPECT_EQ(block.FromInteger(kFormat16LE, 0, 195, 10, in.data()), E_INVALIDARG);
    EXPECT_EQ(block.FromInteger(kFormat16LE, 2, 0, 1, in.data()), E_INVALIDARG);
    EXPECT_EQ(block.FromIntegerInterleaved(kFormat16LE, 195, 10, in.data()), E_INVALIDARG);
    // The refused writes must leave the count where the last good one put it.
    EXPECT_EQ(block.GetFrameCount(), 110u);

    uint8_t out[64];
    // Reading is bounded by the frame count: 105 + 6 = 111 exceeds 110, though the capacity would
    // allow it.
    EXPECT_EQ(block.ToInteger(kFormat16LE, 0, 105, 6, out), E_INVALIDARG); // past the frame count
    EXPECT_EQ(block.ToInteger(kFormat16LE, -1, 0, 1, out), E_INVALIDARG);
    EXPECT_EQ(block.ToIntegerInterleaved(kFormat16LE, 110, 1, out), E_INVALIDARG);
    EXPECT_EQ(block.GetChannel(2), nullptr);
    EXPECT_EQ(block.GetChannel(-1), nullptr);
}

TEST(CMtSampleData, CopyAndMixRefuseRangesOutsideEitherBlock)
{
    CMtSampleData mono(1, 100);
    Fill(mono, 0.0f);
    CMtSampleData stereo(2, 64);
    Fill(stereo, 0.5f);
    // Source frames 20 to 49 land on frames 10 to 39.
    ASSERT_EQ(stereo.CopyFrom(10, mono, 20, 30), S_OK);
    EXPECT_FLOAT_EQ(*stereo.GetChannel(0, 10), *mono.GetChannel(0, 20));
    EXPECT_FLOAT_EQ(*stereo.GetChannel(0, 0), 0.5f); // outside the range: untouched
    // The zeroing covers the whole channel, frames 0 to 63, and not just the 30 frames copied.
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(*stereo.GetChannel(1, i), 0.0f); // channel the source lacks: zeroed

    // Here the destination is too short, 40 + 30 = 70 against 64; in the next call it is the
    // source, 90 + 20 = 110 against 100.
    EXPECT_EQ(stereo.CopyFrom(40, mono, 0, 30), E_INVALIDARG);
    EXPECT_EQ(stereo.CopyFrom(0, mono, 90, 20), E_INVALIDARG);
    EXPECT_EQ(stereo.MixAddAt(0, mono, 90, 20, 1.0f, 1.0f), E_INVALIDARG);
    EXPECT_EQ(stereo.MixAddAt(60, mono, 0, 5, 1.0f, 1.0f), E_INVALIDARG);
    EXPECT_EQ(stereo.MixAdd(mono, 1.0f, 0.0f), E_INVALIDARG);

    stereo.Clear();
    // The two gains act as a quotient, 2.0 / 4.0 = 0.5, so frame 2 receives half of source frame
    // 4. The block was cleared first, so the sum is the mixed part alone.
    ASSERT_EQ(stereo.MixAddAt(2, mono, 4, 3, 2.0f, 4.0f), S_OK);
    EXPECT_FLOAT_EQ(*stereo.GetChannel(0, 2), 0.5f * *mono.GetChannel(0, 4));
    // Frame 5 is the first one after the mixed range 2 to 4.
    EXPECT_EQ(*stereo.GetChannel(0, 5), 0.0f);
}

TEST(CMtSampleData, RampsStopAtTheFrameCountAndReportTheNextGain)
{
    struct Case {
        uint32_t n;
        // The gain the next block would start from: 8 / 16 = 0.5 when the ramp of 16 outlasts the
        // 8 frames, and the end value once the ramp is complete.
        float expectedLast;
        float gainAtFrame3;
    };
    // Block of 8 frames, ramp 0 -> 1.
    for (const Case& c : {Case{4, 1.0f, 0.75f}, Case{16, 0.5f, 3.0f / 16.0f}, Case{8, 1.0f, 3.0f / 8.0f}}) {
        SCOPED_TRACE(c.n);
        CMtSampleData block(2, 8);
        for (uint32_t i = 0; i < 8; ++i)
            *block.GetChannel(1, i) = *block.GetChannel(0, i) = 1.0f;
        // A value none of these ramps can yield, so an output left unwritten is noticed.
        float last = -7.0f;
        block.ApplyRamp(c.n, 0.0f, 1.0f, last);
        EXPECT_FLOAT_EQ(last, c.expectedLast);
        EXPECT_FLOAT_EQ(*block.GetChannel(1, 3), c.gainAtFrame3);
        // Frame i has gain i / n while the ramp runs, so frame 7 gets 7/8 or 7/16; the ramp of 4
        // has ended by then and its end value holds.
        EXPECT_FLOAT_EQ(*block.GetChannel(1, 7), c.n <= 7 ? 1.0f : 7.0f / static_cast<float>(c.n));
    }
    CMtSampleData block(1, 4);
    Fill(block, 0.2f);
    const float before = *block.GetChannel(0, 1);
    float last = -7.0f;
    // A ramp of no frames must leave the samples alone, with no division by its length showing up
    // in them.
    block.ApplyRamp(0, 0.0f, 1.0f, last);
    EXPECT_EQ(*block.GetChannel(0, 1), before);
    // The ramp is added to the samples, not multiplied: frame 1 holds 0.201, and 0.201 + 0.9 =
    // 1.101 is cut to 1.0.
    ASSERT_EQ(block.AddRamp(0, 2, 0.9f, 0.9f, last), S_OK);
    EXPECT_EQ(*block.GetChannel(0, 1), 1.0f); // clipped
    EXPECT_EQ(block.AddRamp(1, 2, 0.0f, 1.0f, last), E_INVALIDARG);
}

TEST(CMtSampleData, SmoothedGainsGlideTowardTheirTargetPerChannel)
{
    CMtSampleData block(3, 4);
    for (int c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < 4; ++i)
            *block.GetChannel(c, i) = 1.0f;
    // Starts at 0, aims at 1 and covers half the remaining distance per frame: 0.5, 0.75, 0.875,
    // 0.9375. The step comes before the multiplication, so frame 0 already gets 0.5, and the last
    // value stays in the smoother for the next call.
    CMtSmoothedGain rising{0.0, 1.0, 0.5};
    CMtSmoothedGain tiny{1e-13, 0.0, 0.5};
    // One entry per channel, in channel order; a null entry is allowed.
    CMtSmoothedGain* smoothers[] = {&rising, nullptr, &tiny};
    block.ApplySmoothedGains(smoothers);
    EXPECT_FLOAT_EQ(*block.GetChannel(0, 0), 0.5f);
    EXPECT_FLOAT_EQ(*block.GetChannel(0, 3), 0.9375f);
    EXPECT_DOUBLE_EQ(rising.value, 0.9375);
    EXPECT_EQ(*block.GetChannel(1, 3), 1.0f); // no smoother: unchanged
    EXPECT_EQ(*block.GetChannel(2, 0), 0.0f); // below 2e-13: silence
}

TEST(CMtSampleData, DitheredSilenceIsTriangularNoiseOfHalfAStepRms)
{
    constexpr uint32_t kFrames = 200000;
    // The test relies on a new block holding zeros and counting all its frames.
    CMtSampleData block(2, kFrames);
    std::vector<int16_t> mono(kFrames);
    std::vector<int16_t> pair(2 * kFrames);
    ASSERT_EQ(block.ToInteger(kFormat16LEDithered, 0, 0, kFrames, mono.data()), S_OK);
    ASSERT_EQ(block.ToIntegerInterleaved(kFormat16LEDithered, 0, kFrames, pair.data()), S_OK);
    for (const auto* values : {&mono, &pair}) {
        double counts[3] = {};
        double power = 0.0;
        for (int16_t v : *values) {
            // Also guards the index below, since v + 1 must stay within 0 to 2.
            ASSERT_TRUE(v >= -1 && v <= 1) << v;
            counts[v + 1] += 1.0;
            power += v * v;
        }
        const double n = static_cast<double>(values->size());
        // A triangular spread of one step around half a step lands below zero and
        // at or above one step with 1/8 each.
        EXPECT_NEAR(counts[0] / n, 0.125, 0.01);
        EXPECT_NEAR(counts[2] / n, 0.125, 0.01);
        // With 1/8 of the values at -1 and 1/8 at +1, the mean square is 1/4 and its root 0.5.
        EXPECT_NEAR(std::sqrt(power / n), 0.5, 0.02);
    }
    // The two channels of a pair get different noise.
    int same = 0;
    for (uint32_t i = 0; i < kFrames; ++i)
        same += pair[2 * i] == pair[2 * i + 1] ? 1 : 0;
    // Both inputs are silent, so identical noise would make all 200000 pairs equal; the limit is
    // 180000.
    EXPECT_LT(same, static_cast<int>(kFrames * 0.9));
}

TEST(CMtSampleData, DitherIsPerBlockDeterministicAndKeepsItsWidth)
{
    constexpr uint32_t kFrames = 4096;
    // Each round overwrites the buffer, so the comparison sees the eighth, whose noise depends on
    // the 7 x 4096 frames before it. A failed ASSERT leaves only this lambda, and it needs the
    // lambda to return void.
    const auto convert = [](CMtSampleData& block, std::vector<uint8_t>& out) {
        for (int round = 0; round < 8; ++round)
            ASSERT_EQ(block.ToIntegerInterleaved(kFormat24LEDithered, 0, kFrames, out.data()), S_OK);
    };
    CMtSampleData reference(2, kFrames);
    Fill(reference, -0.3f);
    std::vector<uint8_t> expected(kFrames * 6);
    convert(reference, expected);

    // Blocks on two threads at once give the result of one block alone: no shared state.
    CMtSampleData a(2, kFrames), b(2, kFrames);
    Fill(a, -0.3f);
    Fill(b, -0.3f);
    std::vector<uint8_t> outA(kFrames * 6), outB(kFrames * 6);
    std::thread other([&] { convert(a, outA); });
    convert(b, outB);
    // The join must come before outA is read, as the other thread writes it until then.
    other.join();
    EXPECT_EQ(outA, expected);
    EXPECT_EQ(outB, expected);

    // A block that dithered to 16 bits and is then asked for 24 bits gives 24-bit values.
    CMtSampleData block(1, 1);
    *block.GetChannel(0) = 0.3f;
    uint8_t out[3];
    ASSERT_EQ(block.ToInteger(kFormat16LEDithered, 0, 0, 1, out), S_OK);
    ASSERT_EQ(block.ToInteger(kFormat24LEDithered, 0, 0, 1, out), S_OK);
    // No sign extension is needed, because 0.3 gives a positive word near 2516582. Output still at
    // 16-bit width would be near 9830, far outside the tolerance of 2.
    const int32_t v = out[0] | (out[1] << 8) | (out[2] << 16);
    EXPECT_NEAR(v, 0.3 * 8388608.0, 2.0);
}

// Samples that sit on the quantiser's edges once the noise is added: full scale and
// past it, steps and half steps, signed zeros, tiny and non-finite values.
std::vector<float> AwkwardSamples(uint32_t frames, int channel)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.99999994f, -0.99999994f, 1.0000001f, -1.0000001f,
                             2.0f, -2.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e-40f, -1e-40f,
                             3.0f / 8388608.0f, -3.0f / 8388608.0f, 0.5f / 8388608.0f, -0.5f / 8388608.0f,
                             7.0f / 32768.0f, -7.5f / 32768.0f, -32767.5f / 32768.0f, 8388607.5f / 8388608.0f};
    std::vector<float> v(frames);
    // The seed differs by channel so that left and right get different filler values.
    uint32_t x = 12345u + static_cast<uint32_t>(channel);
    for (uint32_t i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        // Every third frame takes a special value, with the list shifted by one for the second
        // channel so that a pair does not hold the same entry twice. The rest are pseudo-random:
        // the top 24 bits give [-1, 1), and the factor 1.01 pushes some slightly past full scale
        // so that clamping is met as well.
        v[i] = i % 3 == 0 ? special[(i / 3 + static_cast<uint32_t>(channel)) % std::size(special)]
                          : (static_cast<float>(x >> 8) / 8388608.0f - 1.0f) * 1.01f;
    }
    return v;
}

TEST(CMtSampleData, PairDitherInBlocksGivesThePairByPairBytes)
{
    constexpr uint32_t kFrames = 2600;
    const std::vector<float> left = AwkwardSamples(kFrames, 0), right = AwkwardSamples(kFrames, 1);
    for (const uint32_t format : {kFormat24LEDithered, kFormat16LEDithered}) {
        const int bits = format == kFormat16LEDithered ? 16 : 24;
        const size_t bytes = static_cast<size_t>(bits / 8);
        SCOPED_TRACE(bits);
        // Reference: one pair at a time, in order.
        CMtSampleDitherer2ch plain(bits, false);
        std::vector<uint8_t> expected(kFrames * 2 * bytes);
        for (uint32_t i = 0; i < kFrames; ++i) {
            int32_t l = 0, r = 0;
            plain.Process(left[i], right[i], l, r);
            uint8_t* p = expected.data() + i * 2 * bytes;
            if (bits == 16) {
                Store16LE(p, l);
                Store16LE(p + 2, r);
            } else {
                Store24LE(p, l);
                Store24LE(p + 3, r);
            }
        }
        // The block converts in calls of uneven lengths; the sequence runs on across them.
        CMtSampleData block(2, kFrames);
        std::copy(left.begin(), left.end(), block.GetChannel(0));
        std::copy(right.begin(), right.end(), block.GetChannel(1));
        // Eight spare bytes after the last frame keep their 0xEE unless a store wider than a frame
        // runs past the end.
        std::vector<uint8_t> got(expected.size() + 8, 0xEE);
        uint32_t at = 0;
        for (const uint32_t n : {1u, 3u, 4u, 5u, 255u, 256u, 257u, 1000u, 2u, 817u}) {
            ASSERT_EQ(block.ToIntegerInterleaved(format, at, n, got.data() + at * 2 * bytes), S_OK);
            at += n;
        }
        // Holds the list of lengths to the full 2600 frames; a shorter sum would leave frames
        // unconverted.
        ASSERT_EQ(at, kFrames);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + static_cast<long>(expected.size())), expected);
        EXPECT_EQ(std::vector<uint8_t>(got.end() - 8, got.end()), std::vector<uint8_t>(8, 0xEE));
    }
    // With error feedback too (no caller asks for it, the ditherer offers it).
    CMtSampleDitherer2ch one(24, true), many(24, true);
    std::vector<int32_t> l1(kFrames), r1(kFrames), l2(kFrames), r2(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i)
        one.Process(left[i], right[i], l1[i], r1[i]);
    // One call for the whole run must match the pair-by-pair loop, although each pair's error
    // feeds the following ones.
    many.ProcessBlock(left.data(), right.data(), kFrames, l2.data(), r2.data());
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(r1, r2);
}

// The dithered pair bytes from first principles: the runtime's rand() sequence (seed 1),
// both channels taking each new value, the right one's "previous" value from the left
// one's low seven bits, the noise and half-step offset added and the sum quantised onto
// the integer range, little-endian.
std::vector<uint8_t> PlainPairDither(const std::vector<float>& left, const std::vector<float>& right, int bits)
{
    uint32_t state = 1;
    int previous = 0;
    const float s = static_cast<float>(1u << (bits - 1));
    const float inverse = 1.0f / s;
    // 32767 x 32769 is 2^30 - 1, so the largest difference of two random values, 32767, scales to
    // just under one quantiser step.
    const float noise = inverse * (32769.0f / 1073741824.0f), offset = inverse * 0.5f;
    // Truncates and then takes one off for a negative input, which is not a floor: -2.5 steps
    // gives -3, but exactly -3 steps gives -4. Replacing it with FloatToNarrow would change the
    // expected bytes.
    const auto quantise = [s](float u) {
        const float scaled = u * s;
        // Written as a negation so that NaN also ends here, before the integer cast. Excluding -s
        // itself keeps the later subtraction in range: just above -32768 truncates to -32767 and
        // becomes -32768.
        if (!(scaled > -s))
            return static_cast<int32_t>(-s);
        if (scaled >= s)
            return static_cast<int32_t>(s) - 1;
        return static_cast<int32_t>(scaled) - (u < 0.0f ? 1 : 0);
    };
    const size_t width = static_cast<size_t>(bits / 8);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < left.size(); ++i) {
        // The unsigned product wraps modulo 2^32, which the sequence needs. From state 1 the first
        // value is 16838.
        state = state * 1103515245u + 12345u;
        const int r = static_cast<int>((state >> 16) & 0x7FFFu);
        // On the first pair previous is 0 and both channels get the same noise. On the second,
        // previous is 16838: the left channel subtracts 16838, the right one (16838 & 0x7F) << 8 =
        // 70 x 256 = 17920.
        const int32_t v[2] = {quantise(left[i] + static_cast<float>(r - previous) * noise + offset),
                              quantise(right[i] + static_cast<float>(r - ((previous & 0x7F) << 8)) * noise + offset)};
        // Updated after both channels have used the old value.
        previous = r;
        for (const int32_t x : v)
            for (size_t b = 0; b < width; ++b)
                out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * b)));
    }
    return out;
}

TEST(CMtSampleData, PairDitherBytesMatchThePlainArithmeticAtEveryRunLength)
{
    // Runs of every length around the lane widths and the 256-pair inner run, so that
    // every group tail and every hand-over of the random sequence is met.
    std::vector<uint32_t> runs;
    for (uint32_t n = 1; n <= 33; ++n)
        runs.push_back(n);
    // Lengths such as 263 and 4103 leave 7 pairs over after the last full 256.
    for (const uint32_t n : {255u, 256u, 257u, 263u, 511u, 4096u, 4103u})
        runs.push_back(n);
    uint32_t total = 0;
    for (const uint32_t n : runs)
        total += n;
    const std::vector<float> left = AwkwardSamples(total, 0), right = AwkwardSamples(total, 1);
    for (const int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        const size_t frameBytes = 2 * static_cast<size_t>(bits / 8);
        const std::vector<uint8_t> expected = PlainPairDither(left, right, bits);
        // A fresh block for each width, so that its random sequence starts where PlainPairDither
        // starts.
        CMtSampleData block(2, total);
        std::copy(left.begin(), left.end(), block.GetChannel(0));
        std::copy(right.begin(), right.end(), block.GetChannel(1));
        std::vector<uint8_t> got(expected.size(), 0xEE);
        uint32_t at = 0;
        for (const uint32_t n : runs) {
            ASSERT_EQ(block.ToIntegerInterleaved(bits == 16 ? kFormat16LEDithered : kFormat24LEDithered, at, n,
                                                 got.data() + at * frameBytes),
                      S_OK);
            at += n;
        }
        // Compared frame by frame so that a failure names the first differing frame.
        for (size_t i = 0; i < expected.size(); i += frameBytes)
            ASSERT_TRUE(std::equal(expected.begin() + static_cast<long>(i),
                                   expected.begin() + static_cast<long>(i + frameBytes),
                                   got.begin() + static_cast<long>(i)))
                << "frame " << i / frameBytes;
    }
}

TEST(CMtSampleData, PairDitherRefusesOtherChannelCountsWithoutWriting)
{
    for (int channels : {1, 3}) {
        CMtSampleData block(channels, 4);
        // 64 bytes exceed what either block could fill, 4 x 3 x 2 = 24 at most, so a partial write
        // would show in the pattern.
        std::vector<uint8_t> out(64, 0xAB);
        EXPECT_EQ(block.ToIntegerInterleaved(kFormat16LEDithered, 0, 4, out.data()), E_NOTIMPL);
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAB));
    }
}

} // namespace
