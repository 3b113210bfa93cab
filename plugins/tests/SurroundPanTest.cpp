// The surround panner: curves, routing, LFE low-pass and display texts.
#include "plugins/surroundpan/LfeLowPass.h"
#include "plugins/surroundpan/PanCurve.h"
#include "plugins/surroundpan/SurroundPanProcessor.h"
#include "plugins/tests/PluginHost.h"
#include "plugins/tests/SoxSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace plugins::test {
namespace {

using P = SurroundPanProcessor;
constexpr double kPi = 3.141592653589793;

TEST(PanCurve, HoldsTheAnchorRowsAndFallsMonotonically)
{
    struct Row { int index; double m3, m6, m20; };
    // Gains are linear. Entry 125, half way along, gives each curve its level: 0.702567 is about
    // -3.07 dB, 0.493606 about -6.13 dB and 0.0991546 about -20.07 dB.
    const Row rows[] = {
        {0, 1.0, 1.0, 1.0}, {1, 0.997467, 0.994934, 0.982391}, {122, 0.707938, 0.501175, 0.104587},
        {125, 0.702567, 0.493606, 0.0991546}, {189, 0.53267, 0.283029, 0.0101932},
        {216, 0.387799, 0.159429, 0.00390637}, {236, 0.0629292, 0.0226142, 0.00061037},
        {245, 0.00103763, 0.00103763, 0.000152593}, {249, 6.1037e-05, 6.1037e-05, 3.05185e-05},
    };
    const PanCurveTable& m3 = PanCurve(PanCurveKind::Minus3dB);
    const PanCurveTable& m6 = PanCurve(PanCurveKind::Minus6dB);
    const PanCurveTable& m20 = PanCurve(PanCurveKind::Minus20dB);
    for (const Row& r : rows) {
        const auto i = static_cast<size_t>(r.index);
        EXPECT_NEAR(m3[i], r.m3, 1e-6) << r.index;
        EXPECT_NEAR(m6[i], r.m6, 1e-6) << r.index;
        EXPECT_NEAR(m20[i], r.m20, 1e-6) << r.index;
    }
    for (const PanCurveTable* t : {&m3, &m6, &m20}) {
        // Compared exactly: at the end of the table a source must be fully silent, not merely very
        // quiet.
        EXPECT_EQ((*t)[250], 0.0);
        EXPECT_EQ((*t)[251], 0.0);
        // Equal neighbours are allowed. The assertion ends the test at the first rise instead of
        // reporting every later entry.
        for (size_t i = 1; i < 250; ++i)
            ASSERT_LE((*t)[i], (*t)[i - 1]) << i;
        // Between 73 and 122 (no anchor in between) the curve runs straight in dB.
        const double step = (20 * std::log10((*t)[122]) - 20 * std::log10((*t)[73])) / 49;
        // Entry 100 lies 27 of the 49 steps from 73 to 122, so it must have covered 27/49 of that
        // drop in dB.
        EXPECT_NEAR(20 * std::log10((*t)[100]) - 20 * std::log10((*t)[73]), 27 * step, 1e-9);
    }
    // The -3 dB and -6 dB curves share their tail from entry 245 on, which is why rows 245 and 249
    // list the same value for both.
    for (size_t i = 245; i < 252; ++i)
        EXPECT_EQ(m3[i], m6[i]) << i;
}

// Routing after the fade-in, one input at a time: output = gain matrix row.
TEST(SurroundPan, RoutesSourcesByDistance)
{
    const PanCurveTable& m3 = PanCurve(PanCurveKind::Minus3dB);
    const PanCurveTable& m6 = PanCurve(PanCurveKind::Minus6dB);
    // The gain at half the table's length, which the cases below expect for a source midway
    // between two front corners.
    const double c6 = m6[125];
    // params are applied on top of the plug-in's defaults, and input is the one channel that
    // receives the impulse.
    struct Case {
        const char* what;
        bool surround;
        std::vector<std::pair<VstInt32, float>> params;
        int input;
        std::array<double, 6> out; // L, R, C, LFE, LS, RS
    };
    // For the four corner outputs the expected entries fit a field 250 units wide. A source at the
    // front centre is 125 from L and R, hence c6. In the middle it is sqrt(125² + 125²) = 176.8
    // from each corner, hence entry 176. The C output follows its own rule: L at its default
    // corner sends it nothing, yet from the middle of the field it gets c6. A C level of 0.5
    // brings in 0.0991546, the -20 dB curve's entry 125, and the C level acts on L but not on the
    // C source.
    const Case cases[] = {
        {"defaults L", true, {}, 0, {1, 0, 0, 0, 0, 0}},
        {"defaults R", true, {}, 1, {0, 1, 0, 0, 0, 0}},
        {"defaults C", true, {}, 2, {c6, c6, 1, 0, 0, 0}},
        {"defaults LFE silent", true, {}, 3, {0, 0, 0, 0, 0, 0}},
        {"defaults LS", true, {}, 4, {0, 0, 0, 0, 1, 0}},
        {"defaults RS", true, {}, 5, {0, 0, 0, 0, 0, 1}},
        {"Typ -3dB", true, {{P::kTyp, 0.4f}}, 2, {0.702567, 0.702567, 1, 0, 0, 0}},
        {"L at the front centre", true, {{P::kLx, 0.5f}}, 0, {c6, c6, 1, 0, 0, 0}},
        {"L in the middle", true, {{P::kLx, 0.5f}, {P::kLy, 0.5f}}, 0,
         {m6[176], m6[176], c6, 0, m6[176], m6[176]}},
        {"C level 0.5", true, {{P::kLx, 0.5f}, {P::kCLevel, 0.5f}}, 0, {c6, c6, 0.0991546, 0, 0, 0}},
        {"C level 0 keeps the C source", true, {{P::kCLevel, 0.0f}}, 2, {c6, c6, 1, 0, 0, 0}},
        {"C level 0 drops L from C", true, {{P::kLx, 0.5f}, {P::kCLevel, 0.0f}}, 0, {c6, c6, 0, 0, 0, 0}},
        {"LFE level 1 passes LFE", true, {{P::kLfeLevel, 1.0f}}, 3, {0, 0, 0, 1, 0, 0}},
        {"stereo L feeds C", false, {{P::kLx, 0.5f}, {P::kTyp, 0.0f}}, 0, {m3[125], m3[125], 1, 0, 0, 0}},
        {"stereo R at a rear corner", false, {{P::kRy, 0.0f}}, 1, {0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        // A new instance per case, so no parameter or gain carries over from the case before.
        PluginHost host("QVLDSurroundPan");
        ASSERT_NE(host.effect(), nullptr);
        // The stereo cases skip this call and rely on the arrangement the plug-in starts with.
        if (c.surround) {
            ASSERT_TRUE(host.setArrangement(kSpeakerArr51, 6, kSpeakerArr51, 6));
        }
        for (auto [index, value] : c.params)
            host.setParameter(index, value);
        host.dispatch(effSetSampleRate, 0, 0, nullptr, 8000.0f);
        // The gains must have arrived before the impulse, since response() measures them in a
        // single frame.
        host.settle(24000);
        const std::vector<float> out = host.response(c.input);
        for (size_t k = 0; k < 6; ++k) {
            // The LFE output carries the low-passed L + R, a small share of one impulse.
            const double tolerance = k == 3 && c.input < 2 ? 0.1 : 2e-6;
            EXPECT_NEAR(out[k], c.out[k], tolerance) << c.what << " output " << k;
        }
    }
}

TEST(SurroundPan, StereoInputNeverReadsChannelsTwoToFive)
{
    PluginHost host("QVLDSurroundPan");
    ASSERT_NE(host.effect(), nullptr);
    // Even a gain of zero times NaN is NaN, so the plug-in has to skip these channels altogether;
    // multiplying them by zero would fail.
    Buffers in(6, 256, std::numeric_limits<float>::quiet_NaN());
    in.data[0].assign(256, 0.5f);
    in.data[1].assign(256, -0.5f);
    Buffers out(6, 256);
    host.processReplacing(in, out);
    // All six outputs are checked over the whole block, because L and R can be routed to any
    // speaker.
    for (auto& channel : out.data)
        for (float v : channel)
            ASSERT_TRUE(std::isfinite(v));
}

TEST(SurroundPan, DisplayTexts)
{
    struct Case { VstInt32 index; float value; const char* text; };
    // Positions count from the middle: 0.25 is half way to the left or rear, so it reads 50%. "R"
    // means right on an x parameter and rear on a y parameter. The frequency has five bands 0.2
    // wide, and a value on a boundary belongs to the upper one: 0.19 gives 50 Hz, 0.2 gives 80 Hz.
    const Case cases[] = {
        {P::kLx, 0.0f, "L100%"}, {P::kLx, 0.25f, "L50%"}, {P::kRx, 0.5f, "C"}, {P::kCx, 0.75f, "R50%"},
        {P::kRSx, 1.0f, "R100%"}, {P::kLy, 1.0f, "F100%"}, {P::kLSy, 0.25f, "R50%"}, {P::kCy, 0.5f, "C"},
        {P::kFq, 0.19f, "50 Hz"}, {P::kFq, 0.2f, "80 Hz"}, {P::kFq, 0.59f, "100 Hz"}, {P::kFq, 0.6f, "150 Hz"},
        {P::kFq, 0.8f, "200 Hz"}, {P::kTyp, 0.49f, "-3dB"}, {P::kTyp, 0.5f, "-6dB"}, {P::kCLevel, 0.5f, "50%"},
        {P::kLfeLevel, 0.0f, "0%"}, {P::kHelp, 1.0f, "100%"},
    };
    PluginHost host("QVLDSurroundPan");
    ASSERT_NE(host.effect(), nullptr);
    for (const Case& c : cases) {
        host.setParameter(c.index, c.value);
        EXPECT_EQ(host.text(effGetParamDisplay, c.index), c.text) << c.index << " " << c.value;
    }
    EXPECT_EQ(host.text(effGetParamName, P::kRSy), "RSy");
    // The display text already carries "Hz", so the label must stay empty or the unit would appear
    // twice.
    EXPECT_EQ(host.text(effGetParamLabel, P::kFq), "");
}

// The low-pass is 3 dB down at its cut-off in every band, at any rate, and unity at DC.
TEST(LfeLowPass, ThreeDecibelsDownAtTheCutoff)
{
    for (double rate : {44100.0, 96000.0}) {
        for (double cutoff : {50.0, 80.0, 100.0, 150.0, 200.0}) {
            // A new filter for each pair, so no ringing from the previous frequency enters the
            // measurement.
            LfeLowPass filter;
            filter.setSampleRate(rate);
            // A two-pole low-pass has a gain equal to its Q at the cut-off, and 20·log10(0.7071)
            // is the -3.01 dB expected below.
            filter.design(cutoff, 0.7071);
            const int frames = static_cast<int>(rate / 2);
            double peak = 0.0;
            for (int n = 0; n < frames; ++n) {
                const double y = filter.process(std::sin(2 * kPi * cutoff * n / rate));
                // The first quarter second is left out because it holds the start-up transient.
                // The remaining quarter still covers 12.5 periods at 50 Hz.
                if (n > frames / 2)
                    peak = std::max(peak, std::abs(y));
            }
            // The largest sample can miss the true crest by half a sample. In the coarsest case,
            // 200 Hz at 44100 Hz with 220.5 samples per period, that costs under 0.001 dB.
            EXPECT_NEAR(20 * std::log10(peak), -3.01, 0.02) << rate << " " << cutoff;
        }
    }
    // Neither a rate nor a cut-off is set here, so this also covers the filter's initial settings.
    LfeLowPass dc;
    for (int n = 0; n < 20000; ++n)
        dc.process(0.5);
    EXPECT_NEAR(dc.process(0.5), 0.5, 1e-9);
    // Silence after signal decays to an exact zero, not into denormals.
    for (int n = 0; n < 400000; ++n)
        dc.process(0.0);
    EXPECT_EQ(dc.process(0.0), 0.0);
}

// The LFE output of L alone matches sox's two-pole low-pass of the same input within
// 1e-6 (sox carries samples as 32-bit integers; both round to single precision).
TEST(LfeLowPass, AgreesWithSox)
{
    if (FindSox().empty())
        GTEST_SKIP() << "sox is not installed";
    const int rate = 48000;
    const int frames = 4800;
    std::vector<std::vector<float>> input(1, std::vector<float>(frames));
    // The tones lie near, above and far above the cut-offs, so pass band and slope both count.
    // Their amplitudes add up to 0.6, which leaves sox room before clipping.
    for (int n = 0; n < frames; ++n)
        input[0][static_cast<size_t>(n)] = static_cast<float>(
            0.3 * std::sin(2 * kPi * 60 * n / rate) + 0.2 * std::sin(2 * kPi * 440 * n / rate) +
            0.1 * std::sin(2 * kPi * 3000 * n / rate));
    const auto folder = TempFolder("lfe-sox");
    ASSERT_TRUE(WriteFloatWave(folder / "in.wav", input, rate));

    struct Band { float fq; int hz; };
    // Each fq is the middle of its band, so rounding cannot select a neighbour; hz is the cut-off
    // of that band and goes to sox.
    for (const Band& b : {Band{0.1f, 50}, Band{0.3f, 80}, Band{0.5f, 100}, Band{0.7f, 150}, Band{0.9f, 200}}) {
        const auto outPath = folder / ("out" + std::to_string(b.hz) + ".wav");
        // Sox must write 32-bit float, the one sample format ReadFloatWave accepts. The q suffix
        // makes 0.7071 a Q value rather than a bandwidth.
        ASSERT_TRUE(RunSox({(folder / "in.wav").string(), "-e", "floating-point", "-b", "32", outPath.string(),
                            "lowpass", "-2", std::to_string(b.hz), "0.7071q"}));
        std::vector<std::vector<float>> reference;
        ASSERT_TRUE(ReadFloatWave(outPath, reference));
        // The channel count and length are settled before the loop below indexes the samples.
        ASSERT_EQ(reference.size(), 1u);
        ASSERT_EQ(reference[0].size(), static_cast<size_t>(frames));

        PluginHost host("QVLDSurroundPan");
        ASSERT_NE(host.effect(), nullptr);
        host.setParameter(P::kLfeLevel, 1.0f);
        host.setParameter(P::kFq, b.fq);
        host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        host.settle(rate * 3); // silence: the gains settle, the filter state stays zero
        Buffers in(6, frames);
        // R stays silent, so the L + R sum that feeds the low-pass is L alone.
        in.data[0] = input[0];
        Buffers out(6, frames);
        host.processReplacing(in, out);
        double worst = 0.0;
        // Compared from the first frame on, start-up included, because both filters begin with an
        // empty state.
        for (int n = 0; n < frames; ++n)
            worst = std::max(worst, std::abs(double(out.data[3][size_t(n)]) - reference[0][size_t(n)]));
        EXPECT_LT(worst, 1e-6) << b.hz << " Hz";
    }
}

} // namespace
} // namespace plugins::test
