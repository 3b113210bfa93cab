// The fixed coefficient sets hold their published values and the designed ones meet
// their stated responses, checked on the impulse responses.
#include "dsd-engine/convert/ConvertTables.h"
#include "dsd-engine/convert/DirectFilterTaps.h"
#include "dsd-engine/convert/tests/ConvertTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using convert_test::Db;

namespace {

// Amplitude of a symmetric impulse response h at f (cycles per sample).
double Response(const std::vector<double>& h, double f)
{
    // The centre of symmetry: 16 for 33 taps, 129.5 for 260, between two taps. Measured from there
    // the sine parts of mirrored taps cancel, so the cosine sum is the whole response, and it
    // keeps its sign.
    const double c = (static_cast<double>(h.size()) - 1) / 2;
    double a = 0;
    for (std::size_t n = 0; n < h.size(); ++n)
        a += h[n] * std::cos(2 * std::numbers::pi * f * (static_cast<double>(n) - c));
    return a;
}

// Expands the stored set to the full impulse response that Response and Sum expect. The set keeps
// the centre and one side of the nonzero taps, which sit at the even indices; the other odd
// indices stay zero. With 19 taps the centre is index 9, and pair 1 fills indices 2 and 16.
std::vector<double> HalfBand(const HalfBandSet& s)
{
    std::vector<double> h(static_cast<std::size_t>(s.taps), 0.0);
    const int mid = (s.taps - 1) / 2;
    h[static_cast<std::size_t>(mid)] = s.centre;
    for (int j = 0; j < s.pairCount; ++j)
        h[static_cast<std::size_t>(2 * j)] = h[static_cast<std::size_t>(s.taps - 1 - 2 * j)] = s.pairs[j];
    return h;
}

// Mirrors the 16 stored values about index 16: pair 0 fills indices 0 and 32, pair 15 fills 15 and
// 17.
std::vector<double> Fir33()
{
    std::vector<double> h(33);
    for (int i = 0; i < 16; ++i)
        h[static_cast<std::size_t>(i)] = h[static_cast<std::size_t>(32 - i)] = kFir33Pairs[i];
    h[16] = kFir33Centre;
    return h;
}

double Sum(const std::vector<double>& h)
{
    double s = 0;
    for (double v : h)
        s += v;
    return s;
}

// Worst level (dB) over [lo, hi] on a grid.
double WorstDb(const std::vector<double>& h, double lo, double hi, int points = 400)
{
    // Starts below every level of interest. A grid point that falls on an exact zero gives minus
    // infinity, which the maximum passes over.
    double worst = -1000;
    for (int i = 0; i <= points; ++i)
        worst = std::max(worst, Db(std::fabs(Response(h, lo + (hi - lo) * i / points))));
    return worst;
}

// Largest departure from 0 dB in either direction, so ripple above and droop below count alike.
// The grid runs from DC to hi and includes both ends.
double WorstDeviationDb(const std::vector<double>& h, double hi, int points = 100)
{
    double worst = 0;
    for (int i = 0; i <= points; ++i)
        worst = std::max(worst, std::fabs(Db(Response(h, hi * i / points))));
    return worst;
}

}  // namespace

TEST(Coefficients, FixedSetsSumAndMeetTheirBands)
{
    struct Case {
        const char* name;
        std::vector<double> h;
        // flatTo and stopFrom are in cycles per sample at the filter's own input rate. The pass
        // band starts at DC and the stop band ends at 0.5.
        double dcGain, flatTo, flatDb, stopFrom, stopDb;
    };
    // A half-band response is antisymmetric about a quarter of the rate, so the two edges of each
    // half-band row add up to 0.5: 0.1 with 0.4, 0.22 with 0.28. HB119 is listed twice because its
    // limits loosen as the edges move closer to 0.25.
    const Case cases[] = {
        {"HB19", HalfBand(kHB19), 1.0, 0.1, 0.0021, 0.4, -72},  // 0.002 as stated, to its digits
        {"HB35", HalfBand(kHB35), 1.0, 0.1, 0.00001, 0.4, -134},
        {"HB119", HalfBand(kHB119), 1.0, 0.2, 0.00001, 0.3, -129},
        {"HB119 near band", HalfBand(kHB119), 1.0, 0.22, 0.001, 0.28, -80},
        {"HB151", HalfBand(kHB151), 1.0, 0.22, 0.00001, 0.28, -122},
        {"FIR33", Fir33(), 1.0, 0.067, 0.02, 0.25, -135},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The plain sum of the taps is the response at DC, where every cosine is 1.
        EXPECT_NEAR(Sum(c.h), c.dcGain, 1e-12);
        EXPECT_LE(WorstDeviationDb(c.h, c.flatTo), c.flatDb);
        EXPECT_LE(WorstDb(c.h, c.stopFrom, 0.5), c.stopDb);
    }
    const auto f33 = Fir33();
    EXPECT_NEAR(Db(Response(f33, 0.121)), -3.0, 0.1);
    EXPECT_NEAR(Db(Response(f33, 0.2)), -37.0, 0.5);
    // FIR62 halves, and the three phases of FIR33, each carry their share of DC
    double h62 = 0;
    for (double v : kFir62)
        h62 += v;
    EXPECT_NEAR(h62, 0.5, 1e-12);
    // Phase 0 takes taps 0, 3, up to 30, eleven in all, as do the other two. Equal phase sums also
    // put a near-zero of the response at one third of the input rate, which is where a decimation
    // by 3 folds onto DC.
    for (int phase = 0; phase < 3; ++phase) {
        double s = 0;
        for (std::size_t i = static_cast<std::size_t>(phase); i < 33; i += 3)
            s += f33[i];
        EXPECT_NEAR(s, 1.0 / 3, 2e-3) << phase;
    }
}

TEST(Coefficients, ByteFirKeepsPublishedValuesAndResponse)
{
    std::vector<double> s(kByteFirTaps, kByteFirTaps + 69);
    EXPECT_EQ(s[34], 0.07497564923731673);
    EXPECT_EQ(s[33], 0.07403615514587458);
    EXPECT_EQ(s[35], 0.07403615514587458);
    EXPECT_EQ(s[0], -1.2143212617251003e-06);
    EXPECT_EQ(s[68], s[0]);
    // Compared for exact equality: Response relies on symmetry, and a single mistyped digit on one
    // side must fail here.
    for (int a = 0; a < 69; ++a)
        ASSERT_EQ(s[static_cast<std::size_t>(a)], s[static_cast<std::size_t>(68 - a)]);
    EXPECT_NEAR(Sum(s), 1.0, 1e-14);
    const auto& t = ByteFirTables();
    EXPECT_NEAR(t[0][0], 0.0009557631949012328, 1e-15);
    EXPECT_NEAR(t[4][255], 0.5475978736056973, 1e-15);
    EXPECT_NEAR(t[4][0xAA], 0.009500017359811576, 1e-15);

    // The input bit rate. Dividing a frequency in Hz by it gives the cycles per sample that
    // Response takes.
    const double fs = 2822400;
    EXPECT_LE(WorstDeviationDb(s, 20000 / fs), 0.02);
    EXPECT_NEAR(Db(Response(s, 40000 / fs)), -0.22, 0.006);
    EXPECT_NEAR(Db(Response(s, 84100 / fs)), -3.0, 0.06);
    EXPECT_NEAR(Db(Response(s, 176400 / fs)), -30.0, 0.6);
    // 352800 is the rate after decimation by 8, so 80 kHz either side of each multiple lands on 0
    // to 80 kHz. For m = 1 that is 272800 to 432800 Hz. For m = 4 the centre is already half the
    // input rate, so the upper edge is cut there.
    for (int m = 1; m <= 4; ++m)  // bands folding into the pass band on decimation by 8
        EXPECT_LE(WorstDb(s, (m * 352800 - 80000) / fs, std::min(m * 352800 + 80000, 1411200) / fs), -130.0) << m;
}

TEST(Coefficients, PolyphasePrototypeKeepsPublishedValuesAndRows)
{
    const double* g = kPolyphasePrototype;
    // With an even count of 260 the axis lies between taps 129 and 130, so the peak value occurs
    // twice.
    for (int m = 0; m < 260; ++m)
        ASSERT_EQ(g[m], g[259 - m]);
    EXPECT_EQ(g[129], 0.01648766665941686);
    EXPECT_EQ(g[0], -5.17921206138453e-05);
    struct Row {
        int p;
        double c[6];
    };
    // Row p holds taps p, p + 49, p + 98 and so on. Since 260 = 5 * 49 + 15, rows 0 to 14 have six
    // taps and later rows five, with the sixth column given as 0. Symmetry shows here too: row 7
    // reads the same both ways, row 14 is row 0 reversed and row 32 is row 31 reversed.
    const Row rows[] = {
        {0, {-5.179212061e-05, -0.001024244675, 0.008496253391, 0.01381953257, -0.0006676659288, -0.0001639644595}},
        {1, {-2.739239081e-05, -0.001159271577, 0.009125048065, 0.0132800927, -0.0006397750225, -0.0001705353052}},
        {7, {-8.244158559e-05, -0.001025479407, 0.01131200638, 0.01131200638, -0.001025479407, -8.244158559e-05}},
        {14, {-0.0001639644595, -0.0006676659288, 0.01381953257, 0.008496253391, -0.001024244675, -5.179212061e-05}},
        {15, {-0.000219627647, -0.0003871210876, 0.01374171497, 0.008500274059, -0.001227050649, 0}},
        {31, {-0.0006342394575, 0.00247299337, 0.01648766666, 0.00275070148, -0.000668970264, 0}},
        {32, {-0.000668970264, 0.00275070148, 0.01648766666, 0.00247299337, -0.0006342394575, 0}},
        {48, {-0.001227050649, 0.008500274059, 0.01374171497, -0.0003871210876, -0.000219627647, 0}},
    };
    for (const auto& r : rows)
        for (int k = 0; k < 6; ++k) {
            const int i = 49 * k + r.p;
            EXPECT_NEAR(i < 260 ? g[i] : 0.0, r.c[k], 1e-12) << r.p << "," << k;
        }
    // Each of the 49 rows must pass DC with the same gain, or a constant input would come out
    // rippled as the rows take turns.
    for (int p = 0; p < 49; ++p) {
        double s = 0;
        for (int i = p; i < 260; i += 49)
            s += g[i];
        ASSERT_NEAR(s, 1.0 / 49, 1e-7) << "row " << p;  // the published rows sum so
    }
    // The same prototype split the other way, into L phases of 52, 26 or 13 taps. All three values
    // of L divide 260, so no phase is shorter than another. The tolerance is far wider than for
    // the 49 rows.
    for (int l : {5, 10, 20})
        for (int d = 0; d < l; ++d) {
            double s = 0;
            for (int j = 0; j < 260 / l; ++j)
                s += g[j * l + d];
            EXPECT_NEAR(s * l, 1.0, 0.004) << "L " << l << " phase " << d;
        }
    const std::vector<double> h(g, g + 260);
    EXPECT_NEAR(Db(Response(h, 0.00658)), -3.0, 0.05);
}

TEST(Coefficients, DecimationChainPassbands)
{
    const std::vector<double> s(kByteFirTaps, kByteFirTaps + 69);
    const std::vector<double> p(kPolyphasePrototype, kPolyphasePrototype + kPrototypeTaps);
    const auto hb19 = HalfBand(kHB19), hb35 = HalfBand(kHB35), hb119 = HalfBand(kHB119), hb151 = HalfBand(kHB151);
    const auto f33 = Fir33();
    // overall level of each chain at f Hz, stage by stage at its own input rate
    auto chain = [&](double rate, double f) {
        // The frequency stays in Hz throughout and is divided by a smaller rate at each stage. For
        // 44100 the input rates are 2822400, 352800, 176400 and 88200. Multiplying the amplitudes
        // gives the level of the wanted tone; folded images are not part of it.
        const double fs = 2822400;
        if (rate == 44100)
            return Response(s, f / fs) * Response(hb19, f / 352800) * Response(hb35, f / 176400) *
                   Response(hb151, f / 88200);
        if (rate == 88200)
            return Response(s, f / fs) * Response(hb35, f / 352800) * Response(hb119, f / 176400);
        if (rate == 176400)
            return Response(s, f / fs) * Response(hb119, f / 352800);
        // At 48000 this is 5: the prototype is evaluated at 5 * 2822400 = 14112000 Hz, which is 49
        // times the 288000 Hz entering FIR33. A third of that, 96000, enters HB119, which halves
        // it to the output rate. The ratio of 49 is the same for 96000 and 192000.
        const double l = rate / 9600;  // 5, 10, 20 phases
        return Response(p, f / (l * fs)) * Response(f33, f / (6 * rate)) * Response(hb119, f / (2 * rate));
    };
    struct Point {
        double rate, hz, db, tol;
    };
    const Point points[] = {
        {44100, 20000, -0.024, 0.01},  {44100, 20500, -0.1, 0.03},   {44100, 21700, -3.0, 0.3},
        {88200, 20000, -0.018, 0.01},  {88200, 40000, -0.26, 0.01},  {88200, 43100, -3.0, 0.3},
        {176400, 40000, -0.22, 0.01},  {176400, 80000, -2.6, 0.05},  {176400, 82000, -3.0, 0.3},
        {48000, 21800, -0.1, 0.03},    {48000, 23500, -3.0, 0.3},    {96000, 43700, -0.1, 0.03},
        {96000, 47000, -3.0, 0.3},     {192000, 87400, -0.1, 0.03},  {192000, 93900, -3.0, 0.3},
    };
    // the -3 dB points sit on the fixed half-band slopes; they hold to about 0.3 dB
    for (const auto& pt : points)
        EXPECT_NEAR(Db(chain(pt.rate, pt.hz)), pt.db, pt.tol) << pt.rate << " at " << pt.hz;
    // The band scales with the rate, so at 96000 the 51 points run to 40 kHz in steps of 800 Hz.
    for (double rate : {48000.0, 96000.0, 192000.0})  // flat up to 20, 40, 80 kHz
        for (int i = 0; i <= 50; ++i)
            ASSERT_LE(std::fabs(Db(chain(rate, rate / 48000 * 20000 * i / 50))), 0.025) << rate;
}

TEST(Coefficients, DirectFilterKeepsPublishedTapsSumAndResponse)
{
    struct Tap {
        int i;
        int64_t v;
    };
    const Tap given[] = {{0, 1099}, {1, -29}, {2, -30}, {3, -30}, {4, -31}, {5, -32}, {6, -34},
                         {16381, 8781690971462616064}, {16382, 8791320640226573312},
                         {16383, 8794531937219186688}};
    for (const auto& t : given)
        EXPECT_EQ(kDirectFilterHalfTaps[t.i], t.v) << t.i;
    // Needs 128 bits: the largest taps, near 8.79e18, are already close to the 64-bit limit, and
    // the total is about 5.9e20.
    __int128 sum = 0;
    for (int n = 0; n < 32768; ++n)
        sum += DirectFilterTap(n);
    // The expected total, 590295811303598454962, is too long for a 64-bit literal, so its last
    // three digits are added separately.
    const __int128 expected = static_cast<__int128>(590295811303598454ll) * 1000 + 962;
    EXPECT_TRUE(sum == expected);
    EXPECT_EQ(DirectFilterTap(0), 0);
    EXPECT_EQ(DirectFilterTap(16384 - 77), DirectFilterTap(16384 + 77));

    // Tap 0 is zero and is left out. The remaining 32767 taps are symmetric about n = 16384, which
    // becomes index 16383, exactly the centre Response computes.
    std::vector<double> h(32767);
    // The total is very close to 2^69, so scaling by 2^-69 brings the gain at DC to 1 and lets the
    // levels below be read directly in dB.
    for (int n = 1; n <= 32767; ++n)
        h[static_cast<std::size_t>(n - 1)] = std::ldexp(static_cast<double>(DirectFilterTap(n)), -69);
    const double fs = 2822400;
    struct Point {
        double hz, db, tol;
    };
    const Point points[] = {{20600, -0.04, 0.005}, {20800, -0.8, 0.05},  {21025, -6.02, 0.02},
                            {21200, -16.7, 0.1},   {21400, -39.0, 0.5},  {21600, -76.0, 0.5},
                            {21700, -102.0, 1.0}};
    for (const auto& p : points)
        EXPECT_NEAR(Db(Response(h, p.hz / fs)), p.db, p.tol) << p.hz;
    for (double hz : {1000.0, 10000.0, 20200.0})
        EXPECT_LE(std::fabs(Db(Response(h, hz / fs))), 2e-7) << hz;
    // Coarse grids on purpose: each point costs 32767 cosines, so these 61 points alone take about
    // two million.
    EXPECT_LE(WorstDb(h, 21900 / fs, 30000 / fs, 60), -176.0);
    EXPECT_LE(WorstDb(h, 100000 / fs, 0.5, 30), -176.0);
}
