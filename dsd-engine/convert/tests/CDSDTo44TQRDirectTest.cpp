/*
 * Tests the integer DSD to PCM path at 44.1 kHz against a slow model, and checks its timing,
 * clipping, tone level and behaviour after a failed allocation. Convert feeds packets through
 * Process, empties both output rings after each call and decodes the packed bytes, while Model
 * computes the same samples straight from the filter taps and shaper coefficients. Init has to
 * succeed before Process converts. The allocation failure is set by a static call on CTQRKernel,
 * not on one converter, so that test clears it again.
 */
#include "dsd-engine/convert/CDSDTo44TQRDirect.h"
#include "dsd-engine/convert/DirectFilterTaps.h"
#include "dsd-engine/convert/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace convert_test;

namespace {

// Feeds stereo DSD (elements of 64 bits) in packets of 256 and collects each channel's
// decoded samples; `perCall` gets the number of samples delivered by every call.
struct Stereo {
    std::vector<int32_t> ch[2];
    std::vector<unsigned char> raw[2];
    std::vector<int> perCall;
};

int32_t Unpack(const unsigned char* p, int bytes)
{
    uint32_t u = 0;
    for (int b = 0; b < bytes; ++b)
        u |= static_cast<uint32_t>(p[b]) << (8 * b);
    if (bytes == 2)
        return static_cast<int16_t>(u);
    // The left shift moves bit 23 into the sign bit and the right shift copies it down, so bytes
    // 00 00 80 become 0x80000000 and then -8388608.
    return static_cast<int32_t>(u << 8) >> 8;
}

Stereo Convert(CDSDTo44TQRDirect& c, const std::vector<int64_t>& left, const std::vector<int64_t>& right)
{
    Stereo s;
    const int bytes = c.GetBits() / 8;
    std::vector<float> planes[2] = {std::vector<float>(512), std::vector<float>(512)};
    std::vector<unsigned char> buf(64 * 24);
    // Only whole packets are fed, so up to 255 trailing elements are ignored; right must be at
    // least as long as left, since only left is measured.
    for (std::size_t at = 0; at + 256 <= left.size(); at += 256) {
        std::memcpy(planes[0].data(), &left[at], 256 * 8);
        std::memcpy(planes[1].data(), &right[at], 256 * 8);
        const float* p[2] = {planes[0].data(), planes[1].data()};
        EXPECT_TRUE(c.Process(p, 256));
        int delivered = 0;
        for (int ch = 0; ch < 2; ++ch) {
            // A block is 512 samples counted in bytes: 16 * 64 = 1024 or 24 * 64 = 1536, the
            // latter being the size of buf.
            const long block = c.GetBits() * 64;
            while (c.m_OutRing[ch].GetDataSize() >= block) {
                EXPECT_TRUE(c.m_OutRing[ch].Read(buf.data(), block));
                s.raw[ch].insert(s.raw[ch].end(), buf.begin(), buf.begin() + block);
                for (int m = 0; m < 512; ++m)
                    s.ch[ch].push_back(Unpack(&buf[static_cast<std::size_t>(m * bytes)], bytes));
                if (ch == 0)
                    delivered += 512;
            }
        }
        s.perCall.push_back(delivered);
    }
    return s;
}

// Direct model: output n (from -512, the discarded block, on) is the filter over the
// 4096 bytes starting 6144 + 8 n bytes into a stream of 8192 idle bytes (0x96) followed
// by the input, then the noise shaper.
std::vector<int32_t> Model(const std::vector<int64_t>& in, int bits, std::size_t count)
{
    std::vector<int> stream(8192, 0x96);
    for (int64_t e : in)
        for (int k = 0; k < 8; ++k)
            stream.push_back(static_cast<int>((static_cast<uint64_t>(e) >> (8 * k)) & 0xFF));
    // The divisor is 2^53 at 16 bits and 2^45 at 24, so the wider output gets the same sum 256
    // times larger.
    const double d = std::ldexp(1.0, 69 - bits);
    double err[12] = {};
    int run = 0;
    const int32_t lo = -(1 << (bits - 1)), hi = (1 << (bits - 1)) - 1;
    std::vector<int32_t> out;
    for (std::size_t n = 0; n < count + 512; ++n) {
        double acc = 0;
        for (int t = 0; t < 4096; ++t) {
            const int v = stream[2048 + 8 * n + static_cast<std::size_t>(t)];
            double entry = 0;
            for (int b = 7; b >= 0; --b) {
                const double tap = static_cast<double>(DirectFilterTap(8 * t + b)) / d;
                entry = ((v >> b) & 1) ? entry + tap : entry - tap;
            }
            acc += entry;
        }
        const auto r = static_cast<int32_t>(std::floor(acc + 0.5));
        // Counts filtered values in a row that round to zero. From the 256th on the shaper is
        // bypassed and its error history cleared, and the cap keeps the count from growing; the
        // first nonzero value resets it and shaping restarts from zero errors.
        run = r == 0 ? run + 1 : 0;
        if (run >= 256) {
            run = 256;
            std::fill(std::begin(err), std::end(err), 0.0);
            out.push_back(std::clamp(r, lo, hi));
            continue;
        }
        double v = 0;
        for (int k = 1; k < 12; ++k)
            v = k == 1 ? CTQRKernel::kShaping[1] * err[1] : v + CTQRKernel::kShaping[k] * err[k];
        v = v + acc + CTQRKernel::kShaping[0] * err[0];
        const auto y = static_cast<int32_t>(std::floor(v + 0.5));
        std::memmove(err + 1, err, sizeof(double) * 11);
        // The error is taken before clamping, so a clipped sample feeds back only its rounding
        // error and not the amount cut off.
        err[0] = y - v;
        out.push_back(std::clamp(y, lo, hi));
    }
    out.erase(out.begin(), out.begin() + 512);
    return out;
}

std::vector<int64_t> Constant(unsigned char byte, std::size_t n)
{
    int64_t e = 0;
    std::memset(&e, byte, 8);
    return std::vector<int64_t>(n, e);
}

}  // namespace

TEST(DirectConversion, BitExactToTheFilterAndShaperDefinition)
{
    std::mt19937_64 rng(3);
    // right: noise, then idle bytes long enough for the shaper to switch off
    std::vector<int64_t> left(1024), right(1024, Constant(0x69, 1)[0]);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<int64_t>(rng());
        if (i < 60)
            right[i] = static_cast<int64_t>(rng());
    }
    CDSDTo44TQRDirect c;
    ASSERT_TRUE(c.Init(16, 0));
    const auto got = Convert(c, left, right);
    ASSERT_EQ(got.ch[0].size(), 512u);
    EXPECT_EQ(got.ch[0], Model(left, 16, 512));
    const auto wantR = Model(right, 16, 512);
    EXPECT_EQ(got.ch[1], wantR);
    // The 480 noise bytes end at stream byte 8672, where the window of output 316 starts (6144 + 8
    // * 316), so the last output sees idle bytes alone.
    EXPECT_EQ(wantR.back(), 0);
}

TEST(DirectConversion, DeliversOneBlockLateAndEverySecondCall)
{
    CDSDTo44TQRDirect c;
    ASSERT_TRUE(c.Init(24, 0));
    const auto s = Convert(c, Constant(0x69, 256 * 9), Constant(0x69, 256 * 9));
    // Each packet holds 256 * 64 bits, or 256 samples, so two calls fill a block of 512. The block
    // finished by the second call is the discarded one, which makes the fourth call the first to
    // deliver.
    const std::vector<int> expected = {0, 0, 0, 512, 0, 512, 0, 512, 0};
    EXPECT_EQ(s.perCall, expected);
}

TEST(DirectConversion, SteadyInputsAndClipping)
{
    struct Case {
        unsigned char byte;
        int bits;
        int32_t steady;
        std::vector<unsigned char> packed;  // little-endian bytes of one steady sample
    };
    const Case cases[] = {{0x69, 24, 0, {0, 0, 0}},
                          {0xFF, 16, 32767, {0xFF, 0x7F}},
                          {0x00, 16, -32768, {0x00, 0x80}},
                          {0x00, 24, -8388608, {0x00, 0x00, 0x80}}};
    for (const auto& k : cases) {
        CDSDTo44TQRDirect c;
        ASSERT_TRUE(c.Init(k.bits, 0));
        const auto s = Convert(c, Constant(k.byte, 256 * 10), Constant(k.byte, 256 * 10));
        ASSERT_EQ(s.ch[0].size(), 2048u);
        // The window holds input alone from sample 256 on (6144 + 8 * 256 = 8192), so with idle
        // input the 256 zero results in a row are complete by sample 511.
        for (std::size_t n = 600; n < s.ch[0].size(); ++n)  // past the start and 256 silent
            ASSERT_EQ(s.ch[1][n], k.steady) << int(k.byte) << " bits " << k.bits << " sample " << n;
        const auto last = s.raw[0].end() - static_cast<long>(k.packed.size());
        EXPECT_EQ(std::vector<unsigned char>(last, s.raw[0].end()), k.packed);
    }
}

TEST(DirectConversion, FullScaleSine)
{
    const int words = 2 * 256 * 24;
    const auto dsd = ReferenceTone(1000, 0.5, words);
    std::vector<int64_t> elems(dsd.size() / 2);
    std::memcpy(elems.data(), dsd.data(), elems.size() * 8);
    CDSDTo44TQRDirect c;
    ASSERT_TRUE(c.Init(16, 0));
    const auto s = Convert(c, elems, elems);
    std::vector<double> x(s.ch[0].begin(), s.ch[0].end());
    const auto fit = MeasureTone(x, 44100, 1000, 20000, 100);
    EXPECT_NEAR(Db(fit.amplitude / 32768), 0.0, 0.05);
    std::printf("[ direct 16 bit ] 1 kHz in-band SNR %.1f dB\n", fit.snrDb);
    EXPECT_GT(fit.snrDb, 65.0);  // the second-order reference modulator's own floor is near 72 dB

}

TEST(DirectConversion, FailedTableAllocationIsReportedAndNothingConverts)
{
    CTQRKernel::FailNextAllocations(1);
    CDSDTo44TQRDirect c;
    EXPECT_FALSE(c.Init(16, 0));
    CTQRKernel::FailNextAllocations(0);
    std::vector<float> plane(512, 0.0f);
    const float* p[2] = {plane.data(), plane.data()};
    // With a working converter the fourth call would deliver the first block, so the empty ring
    // below shows that nothing was converted.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(c.Process(p, 256));
    EXPECT_EQ(c.m_OutRing[0].GetDataSize(), 0);
    EXPECT_TRUE(c.Init(16, 0)) << "a later Init can succeed";
}
