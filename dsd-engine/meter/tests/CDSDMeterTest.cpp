/*
 * The meter core is checked at three levels: its coefficient tables, its settled output for steady
 * bit patterns, and the frequency response of the filter as a whole. The response is not computed
 * from the tables but measured through ProcessWord, so it also covers the delay lines, the phase
 * handling and the side-lobe weights.
 */
#include "dsd-engine/meter/CDSDMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

TEST(CDSDMeter, CoefficientsAndByteTablesMatchTheirDefinition)
{
    struct Case {
        int line, j;
        double value;
    };
    const Case taps[] = {{0, 0, 0.00012404706116204978}, {0, 31, 0.009942534202500204}, {0, 63, 0.015904396120123246},
                         {1, 0, 0.015904396120123246},   {2, 0, 0.0003903528390935499}, {2, 31, 0.015901211781317502},
                         {2, 32, 0.015901211781317502},  {3, 0, 0.000780470544233098}};
    for (const Case& c : taps)
        EXPECT_NEAR(CDSDMeter::Tap(c.line, c.j), c.value, 1e-15) << c.line << "/" << c.j;
    EXPECT_NEAR(CDSDMeter::ByteTable(0, 0, 0), -0.0085003389437049, 1e-15);
    EXPECT_NEAR(CDSDMeter::ByteTable(0, 0, 255), 0.0085003389437049, 1e-15);
    // Lines A and B agree because one mirrors the other. Line D sums to zero because its full sine
    // period cancels over a block.
    const double allOnes[] = {0.599108730087215, 0.599108730087215, 0.648133908903533, 0.0};
    for (int line = 0; line < 4; ++line) {
        double s = 0.0;
        for (int p = 0; p < 8; ++p)
            s += CDSDMeter::ByteTable(line, p, 255);
        EXPECT_NEAR(s, allOnes[line], 1e-13) << line;
    }
}

TEST(CDSDMeter, SteadyInputsSettleAtTheirLevels)
{
    struct Case {
        uint32_t word;
        double output;
        double peak;
        double tolerance;
    };
    // 0x69 has four set and four clear bits, so it averages to zero and serves as the idle
    // pattern.
    const Case cases[] = {{0xFFFFFFFFu, 1.0, 2.0, 1e-9}, {0x00000000u, -1.0, 2.0, 1e-9}, {0x69696969u, 0.0, 0.0, 1e-3}};
    for (const Case& c : cases) {
        CDSDMeter m;
        m.Reset();
        EXPECT_EQ(m.ProcessWord(c.word), -1.0); // first half of a block
        // With the call above this makes 80 words, or 40 blocks, enough to fill the 32-block
        // filter. The peak is then reset so that it covers settled output alone.
        for (int i = 0; i < 2 * 40 - 1; ++i)
            (void)m.ProcessWord(c.word);
        m.ResetPeak();
        double out = 0.0;
        for (int i = 0; i < 2 * 8; ++i)
            out = m.ProcessWord(c.word);
        EXPECT_NEAR(out, c.output, c.tolerance);
        EXPECT_NEAR(m.GetPeak(), c.peak, c.tolerance);
        EXPECT_EQ(m.GetOutputRing().GetDataSize(), 40 + 8);
    }
}

// The filter's 2048 taps, measured by flipping one bit of an idle stream at a time.
std::vector<double> ImpulseResponse()
{
    // The flip comes after the filter has filled, and its 32 affected outputs, 40 to 71, end
    // before the run does.
    constexpr int kBlocks = 80, kAt = 40;
    auto run = [&](int flipBit) {
        CDSDMeter m;
        m.Reset();
        std::vector<double> out;
        for (int b = 0; b < kBlocks; ++b) {
            uint64_t block = 0x6969696969696969ull;
            if (b == kAt && flipBit >= 0)
                block ^= uint64_t{1} << flipBit;
            (void)m.ProcessWord(static_cast<uint32_t>(block));
            out.push_back(m.ProcessWord(static_cast<uint32_t>(block >> 32)));
        }
        return out;
    };
    const std::vector<double> base = run(-1);
    std::vector<double> h(2048);
    for (int j = 0; j < 64; ++j) {
        const std::vector<double> flipped = run(j);
        const double sign = ((0x6969696969696969ull >> j) & 1) ? -1.0 : 1.0; // change of the bit's +-1
        // Bit 63 is the newest of its block and therefore has delay 0 in the first output. The
        // divisor 4 is the bit's change of 2, from one sign to the other, times the output gain of
        // 2.
        for (int n = kAt; n < kAt + 32; ++n)
            h[static_cast<size_t>(64 * (n - kAt) + 63 - j)] = (flipped[n] - base[n]) / (4.0 * sign);
    }
    return h;
}

double GainDb(const std::vector<double>& h, double f)
{
    std::complex<double> s = 0.0;
    // 2822400 is the DSD64 bit rate, 64 * 44100, so w is the phase step per bit.
    const double w = -2.0 * std::numbers::pi * f / 2822400.0;
    for (size_t a = 0; a < h.size(); ++a)
        s += h[a] * std::polar(1.0, w * static_cast<double>(a));
    return 20.0 * std::log10(std::abs(s));
}

TEST(CDSDMeter, FilterIsALinearPhaseLowpassWithTheStatedResponse)
{
    const std::vector<double> h = ImpulseResponse();
    double sum = 0.0;
    for (size_t a = 0; a < h.size(); ++a) {
        sum += h[a];
        // Symmetric taps are what makes the phase linear.
        EXPECT_NEAR(h[a], h[2047 - a], 1e-12) << a;
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    double maxPass = -100.0, minPass = 100.0;
    for (double f = 0.0; f <= 20000.0; f += 250.0) {
        maxPass = std::max(maxPass, GainDb(h, f));
        minPass = std::min(minPass, GainDb(h, f));
    }
    EXPECT_GE(minPass, -0.005);
    EXPECT_LE(maxPass, 0.60);
    EXPECT_NEAR(GainDb(h, 21000.0), -1.0, 0.1);
    EXPECT_NEAR(GainDb(h, 22050.0), -5.8, 0.1);
    EXPECT_NEAR(GainDb(h, 23000.0), -15.7, 0.1);
    // After decimation to 44100 Hz, 24100 Hz folds down to 20000 Hz, so from here on the filter
    // has to keep images out of the audible band.
    for (double f = 24100.0; f < 30000.0; f += 100.0)
        EXPECT_LE(GainDb(h, f), -26.65) << f;
    for (double f = 30000.0; f < 1411200.0; f += (f < 200000.0 ? 500.0 : 5000.0))
        EXPECT_LE(GainDb(h, f), -35.35) << f;
}

} // namespace
