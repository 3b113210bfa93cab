/*
 * Drives the five-band equaliser editor against a real effect, with a recording host callback and
 * a clock that moves only by hand. User gestures enter through the frame's mouse calls, a real
 * widget or valueChanged, and are judged by the effect's parameters and the automation calls the
 * host received. The other direction starts at setParameter or processReplacing and is judged by
 * the controls, the graph, the meters and rendered pixels. The model or widget must be opened
 * before the graph and controls are used, and clock-dependent changes need an advance followed by
 * idle.
 */
#include "builtin-effects/editors/CMulti5BandEqEditor.h"
#include "builtin-effects/editors/tests/EditorTestSupport.h"
#include "builtin-effects/frame/BuiltinMath.h"
#include "builtin-effects/multichannel-eq/CMulti5BandEqEffect.h"
#include "platform/sync/ManualClock.h"

#include <QDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace builtin::editors {
namespace {

using testing::MenuAnswer;

struct Call {
    int opcode, index;
    float value;
};
// The host callback is a plain function and carries no state, so the running fixture publishes its
// vector here. While the pointer is null, calls are answered but not recorded.
std::vector<Call>* g_calls = nullptr;

VstIntPtr RecordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt)
{
    // 2400 is how a host states VST 2.4.
    if (opcode == audioMasterVersion)
        return 2400;
    // Begin-edit calls are stored beside the automation ones; automated() later filters them out,
    // so a comparison of value sequences doesn't depend on them.
    if (g_calls != nullptr && (opcode == audioMasterAutomate || opcode == audioMasterBeginEdit))
        g_calls->push_back({opcode, index, opt});
    return 0;
}

struct Multi5BandEqFixture : ::testing::Test {
    std::vector<Call> calls;
    // Milliseconds, starting away from zero; time passes only through Advance, so holds and drops
    // don't depend on machine speed.
    platform::ManualClock clock{5000};
    std::unique_ptr<CMulti5BandEqEffect> effect;
    std::unique_ptr<CMulti5BandEqEditor> editor;
    // Builds the chain in dependency order: the recorder is in place before the effect exists, the
    // rate is set before resume and before the editor is built, and the editor is attached last.
    // The model is left closed, so a test can set parameters first and check that opening picks
    // them up.
    void make(float rate)
    {
        testing::EnsureApp();
        g_calls = &calls;
        effect = std::make_unique<CMulti5BandEqEffect>(&RecordingHost);
        effect->setSampleRate(rate);
        effect->resume();
        editor = std::make_unique<CMulti5BandEqEditor>(*effect, clock);
        effect->attachEditor(editor.get());
    }
    void SetUp() override { make(44100.0f); }
    // Also called by hand in the middle of tests that need another rate, followed by make(); it
    // therefore has to leave the fixture ready for rebuilding.
    void TearDown() override
    {
        // Detach first, so the effect holds no pointer to an editor about to go; then the editor,
        // which was built on a reference to the effect, and the effect last.
        if (effect)
            effect->attachEditor(nullptr);
        editor.reset();
        effect.reset();
        g_calls = nullptr;
    }
    // Pairs of parameter index and value in the order the host got them. The indices are the
    // effect's own, so a set B row appears with its offset, 53 and not 22.
    std::vector<std::pair<int, float>> automated() const
    {
        std::vector<std::pair<int, float>> out;
        for (const Call& c : calls)
            if (c.opcode == audioMasterAutomate)
                out.emplace_back(c.index, c.value);
        return out;
    }
    // The normalised value of a real one on a set-A row.
    float norm(int row, double real) const
    {
        const TBuiltinParamInfo* r = effect->parameterInfo(row);
        // The inverse of the row's own scale: tests can state hertz or decibels and stay right if
        // a range changes.
        return static_cast<float>(InverseConvertParamValue(real, r->minimum, r->maximum, r->scale));
    }
    // Pointer drag on the graph from a handle, by steps of (dx, dy), with modifiers.
    void drag(int curve, std::vector<gui::CPoint> steps, int32_t modifiers = 0)
    {
        CEqResponseGraph& g = *editor->graph();
        // Handle centres are refreshed here, since a parameter set just before may have moved the
        // curve and a press on the old place would miss.
        g.placeHandles();
        // Centres are relative to the graph while the frame expects its own coordinates, hence the
        // added left and top.
        gui::CPoint at{g.size().left + g.handleCentre(curve).h, g.size().top + g.handleCentre(curve).v};
        editor->frame()->mouseDown(at, gui::kLButton | modifiers);
        for (const gui::CPoint& s : steps) {
            // Steps accumulate: {0, -10} twice ends 20 rows above the press, and the release
            // happens at the last point reached.
            at = {at.h + s.h, at.v + s.v};
            editor->frame()->mouseMove(at, gui::kLButton | modifiers);
        }
        editor->frame()->mouseUp(at, 0);
    }
};

TEST_F(Multi5BandEqFixture, GridEndsAndRowsFollowTheRate)
{
    struct Case { int rate; double top; };
    // The top of the axis follows the rate in these pairs, while the bottom stays at 20 Hz: 44100
    // gives 20000, 96000 gives 40000.
    for (const Case c : {Case{22050, 10000}, Case{44100, 20000}, Case{96000, 40000}, Case{192000, 80000}}) {
        CEqResponseGraph g(gui::CRect(0, 0, 370, 181), nullptr, 35, nullptr, c.rate, nullptr);
        EXPECT_DOUBLE_EQ(g.topFrequency(), c.top) << c.rate;
        EXPECT_NEAR(g.gridFrequency(0), 20.0, 1e-9);
        // Grid points run from 0 to 340, so this is the right end of the axis.
        EXPECT_NEAR(g.gridFrequency(340), c.top, 1e-6);
    }
    // Rows grow downwards at three per decibel from row 90: +10 dB is 90 - 30 = 60. The distance
    // is limited to 1000000 rows, which keeps the conversion to int within range for extreme
    // values.
    EXPECT_EQ(CEqResponseGraph::PixelRow(0.0), 90);
    EXPECT_EQ(CEqResponseGraph::PixelRow(10.0), 60);
    EXPECT_EQ(CEqResponseGraph::PixelRow(-1e300), 90 + 1000000); // finite whatever the value
}

TEST_F(Multi5BandEqFixture, HandlesSitOnTheirRowsAndOneCurveDrawsOnlyTheTotal)
{
    // Set before the model opens, so the graph has to read the effect's present state on opening.
    effect->setParameter(21, 1.0f); // MF In, 0 dB
    effect->setParameter(4, 1.0f);  // low-cut In
    ASSERT_TRUE(editor->openModel());
    CEqResponseGraph& g = *editor->graph();
    g.placeHandles();
    EXPECT_EQ(g.handleCentre(3).v, 90);
    // A cut has no gain of its own to show; its handle stands at row 99, which is 9 rows or 3 dB
    // below the zero line.
    EXPECT_EQ(g.handleCentre(0).v, 99);
    // Grid point 0 lies 14 pixels inside the graph's left edge.
    EXPECT_EQ(g.handleCentre(3).h, 14 + g.gridPointOf(effect->getMfSection(0).frequency));

    // Only MF on at +24 dB: the total alone, no MF-coloured points.
    effect->setParameter(4, 0.0f);
    effect->setParameter(24, 1.0f);
    editor->idle();
    ASSERT_EQ(g.enabledCount(), 1);
    QImage shot = editor->frame()->render();
    const QRect r(g.size().left, g.size().top, g.size().width(), g.size().height());
    // Counts exact colour matches over 340 columns and the given graph rows. The picture is
    // captured by reference, so after a second render the same lambda counts in the new one.
    auto count = [&](QColor c, int top, int bottom) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = r.left() + 15; x < r.left() + 355; ++x)
                n += shot.pixelColor(x, r.top() + y) == c;
        return n;
    };
    // Rows 15 to 165 are the plot, +25 dB down to -25 dB at three rows per decibel. A separately
    // drawn band curve would add far more than 36 red pixels.
    EXPECT_LE(count(QColor(255, 0, 0), 15, 166), 36); // the handle square only
    EXPECT_GT(count(QColor(128, 128, 192), 15, 166), 100);
    // Two bands at +24 dB near each other leave the plot: the total goes outside-coloured above it.
    effect->setParameter(25, 1.0f);
    // Both bands sit at 1500 Hz with +24 dB, so the total nears +48 dB: row 90 - 144 = -54, well
    // above the plot.
    effect->setParameter(26, norm(26, 1500.0));
    effect->setParameter(28, 1.0f);
    effect->setParameter(22, norm(22, 1500.0));
    editor->idle();
    shot = editor->frame()->render();
    EXPECT_GT(count(QColor(255, 255, 0), 0, 15), 0);
    EXPECT_GT(count(QColor(255, 0, 0), 0, 181), 36); // with two curves, their points too
}

TEST_F(Multi5BandEqFixture, GraphGesturesReportTheirStates)
{
    effect->setParameter(11, 1.0f);
    effect->setParameter(12, 1.0f); // LF shelf
    ASSERT_TRUE(editor->openModel());
    CEqResponseGraph& g = *editor->graph();
    // Reads the drag state inside the callback, because the state belongs to that one report and
    // is different by the next.
    struct Seen : gui::CControlListener {
        std::vector<int32_t> states;
        void valueChanged(gui::CDrawContext*, gui::CControl* c) override
        {
            states.push_back(static_cast<CEqResponseGraph*>(c)->dragState());
        }
    };
    struct Case { int32_t modifiers; std::vector<int32_t> states; };
    // Shift contributes 2 and Alt 4, so both together give 6; 16 ends each drag. Control gives a
    // single 8, and the move and release after it report nothing.
    const Case cases[] = {
        {gui::kControl, {8}},        // a reset, no drag
        {gui::kAlt, {4, 16}},        // shelf width: the overshoot
        {gui::kAlt | gui::kShift, {6, 16}},
        {gui::kShift, {2, 16}},
        {0, {0, 16}},
    };
    for (const Case& c : cases) {
        Seen seen;
        // A separate graph with its own listener shows the raw reports without the editor turning
        // them into parameter changes; the curve still comes from the effect's low band.
        CEqResponseGraph probe(g.size(), &seen, 35, nullptr, 44100, nullptr);
        probe.UpdateBandCurve(effect->getLfSection(0));
        probe.placeHandles();
        const gui::CPoint at{g.size().left + probe.handleCentre(1).h, g.size().top + probe.handleCentre(1).v};
        probe.onMouseDown(at, gui::kLButton | c.modifiers);
        probe.onMouseMove({at.h, at.v - 4}, gui::kLButton | c.modifiers);
        probe.onMouseUp({at.h, at.v - 4}, 0);
        EXPECT_EQ(seen.states, c.states) << c.modifiers;
    }
}

TEST_F(Multi5BandEqFixture, DragsMoveParametersWithResidueAtTheEnds)
{
    effect->setParameter(21, 1.0f);
    ASSERT_TRUE(editor->openModel());
    // Up is negative in rows and raises the gain. The full parameter range takes 145 rows, so ten
    // rows add 10/145, about 0.069.
    drag(3, {{0, -10}});
    EXPECT_NEAR(effect->getParameter(24), 0.5f + 10.0f / 145.0f, 1e-6);
    effect->setParameter(24, 0.5f);
    // Shift makes the drag five times finer: ten rows count as two.
    drag(3, {{0, -10}}, gui::kShift);
    EXPECT_NEAR(effect->getParameter(24), 0.5f + 2.0f / 145.0f, 1e-6);

    // Past the top: clamped, and moving back first spends the overshoot.
    effect->setParameter(24, 0.99f);
    CEqResponseGraph& g = *editor->graph();
    g.placeHandles();
    gui::CPoint at{g.size().left + g.handleCentre(3).h, g.size().top + g.handleCentre(3).v};
    editor->frame()->mouseDown(at, gui::kLButton);
    const float step = 1.0f / 145.0f;
    struct Move { int dy; float expected; };
    for (const Move m : {Move{-10, 1.0f}, Move{5, 1.0f}, Move{5, 0.99f}, Move{5, 0.99f - 5 * step}}) {
        at.v += m.dy;
        editor->frame()->mouseMove(at, gui::kLButton);
        EXPECT_NEAR(effect->getParameter(24), m.expected, 1e-5) << m.dy;
    }
    editor->frame()->mouseUp(at, 0);
    // Nothing may carry over into the next drag of the same parameter.
    EXPECT_EQ(editor->residue(24), 0.0f);

    // A horizontal move changes the frequency by the handle's scale.
    const float freq = effect->getParameter(22);
    drag(3, {{6, 0}});
    EXPECT_NEAR(effect->getParameter(22), freq + 6.0 * editor->dragHandle(3).hScale, 1e-5);
}

TEST_F(Multi5BandEqFixture, ControlClickResetsTheLowBandsFourRows)
{
    effect->setParameter(11, 1.0f);
    // Away from the defaults, so that a reset shows on each of the four rows.
    for (int row : {13, 14, 15, 16})
        effect->setParameter(row, 0.8f);
    ASSERT_TRUE(editor->openModel());
    // Drops what was recorded during setup; the count below must cover the click alone.
    calls.clear();
    CEqResponseGraph& g = *editor->graph();
    g.placeHandles();
    const gui::CPoint at{g.size().left + g.handleCentre(1).h, g.size().top + g.handleCentre(1).v};
    editor->frame()->mouseDown(at, gui::kLButton | gui::kControl);
    editor->frame()->mouseUp(at, 0);
    for (int row : {13, 14, 15, 16})
        EXPECT_FLOAT_EQ(effect->getParameter(row), effect->parameterInfo(row)->def) << row;
    // Each goes to the host as the old value, then the default.
    const auto sent = automated();
    // Four rows with two calls each. The order is not numeric: row 13 comes first and row 15 last.
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[0], std::make_pair(13, 0.8f));
    EXPECT_EQ(sent[1], std::make_pair(13, 0.5f));
    EXPECT_EQ(sent[7], std::make_pair(15, 0.0f));
}

TEST_F(Multi5BandEqFixture, DragScalesFollowTheRate)
{
    // SetUp has already built everything at 44100; rebuilding gives the editor the new rate from
    // its construction on.
    TearDown();
    make(96000.0f);
    ASSERT_TRUE(editor->openModel());
    const double lo = std::log(20.0), span = std::log(40000.0) - lo;
    // Pixel position of a frequency on a 370 pixel logarithmic axis from 20 Hz to 40 kHz, cut to
    // whole pixels as the expected scales require.
    auto X = [&](double f) { return std::trunc((std::log(f) - lo) * 370.0 / span); };
    // One over the pixels between the band's frequency limits, so crossing them takes the
    // parameter from 0 to 1: X(6000) is 277, X(100) is 78, giving 1/199.
    EXPECT_DOUBLE_EQ(editor->dragHandle(3).hScale, 1.0 / (X(6000) - X(100)));
    EXPECT_DOUBLE_EQ(editor->dragHandle(6).hScale, 1.0 / (X(20000) - X(1000)));
    EXPECT_DOUBLE_EQ(editor->dragHandle(1).vScale, 1.0 / 145.0);
    // Zero makes vertical movement on the low-cut handle change nothing.
    EXPECT_EQ(editor->dragHandle(0).vScale, 0.0);
}

TEST_F(Multi5BandEqFixture, RoutingOfControlsWithTheSetOffset)
{
    ASSERT_TRUE(editor->openModel());
    struct Case { int tag; float value; std::vector<std::pair<int, float>> sent; };
    // A display has the tag of its parameter plus 40, so 62 ends up at 22. Faders send just the
    // new value, the switch also its old one.
    const Case setA[] = {
        {1, 0.0f, {{1, 0.0f}}},
        {22, 0.25f, {{22, 0.25f}}},
        {62, 0.75f, {{22, 0.75f}}},              // the MF Freq display
        {21, 1.0f, {{21, 0.0f}, {21, 1.0f}}},    // a switch: old value first
        {14, 0.3f, {{14, 0.3f}}},                // LF Q while peaking
    };
    for (const Case& c : setA) {
        calls.clear();
        gui::CControl* control = editor->control(c.tag);
        ASSERT_NE(control, nullptr) << c.tag;
        control->setValue(c.value);
        // Called directly, with no drawing context, so the routing is checked apart from hit
        // testing and drawing.
        editor->valueChanged(nullptr, control);
        EXPECT_EQ(automated(), c.sent) << c.tag;
    }
    // "B": the old set index with updates off, then 1; the controls follow set B.
    effect->setParameter(22 + 31, 0.125f);
    calls.clear();
    editor->valueChanged(nullptr, editor->buttonB());
    EXPECT_EQ(automated(), (std::vector<std::pair<int, float>>{{0, 0.0f}, {0, 1.0f}}));
    EXPECT_EQ(editor->setOffset(), 31);
    // The controls are compared after idle, once they have taken over the values of set B.
    editor->idle();
    EXPECT_FLOAT_EQ(editor->controlOf(22)->getValue(), 0.125f);
    EXPECT_FLOAT_EQ(editor->buttonA()->getValue(), 0.0f);
    // Set A values no longer reach the controls; set B ones do, at their set-A places.
    effect->setParameter(22, 0.9f);
    EXPECT_FLOAT_EQ(editor->controlOf(22)->getValue(), 0.125f);
    effect->setParameter(53, 0.6f);
    EXPECT_FLOAT_EQ(editor->controlOf(22)->getValue(), 0.6f);
    calls.clear();
    editor->controlOf(22)->setValue(0.4f);
    editor->valueChanged(nullptr, editor->controlOf(22));
    EXPECT_EQ(automated(), (std::vector<std::pair<int, float>>{{53, 0.4f}}));
}

TEST_F(Multi5BandEqFixture, ShelfModeSharesTheQFaderWithTheOvershoot)
{
    ASSERT_TRUE(editor->openModel());
    // One fader serves both rows; which of them it shows and sends depends on the shelf switch,
    // row 12.
    EXPECT_EQ(editor->controlOf(14), editor->controlOf(15));
    effect->setParameter(15, 0.25f); // overshoot while peaking: not shown
    EXPECT_NE(editor->controlOf(14)->getValue(), 0.25f);
    // Turning the shelf on must fetch the stored overshoot; 0.25 was set earlier and isn't sent
    // again.
    effect->setParameter(12, 1.0f);
    EXPECT_FLOAT_EQ(editor->controlOf(14)->getValue(), 0.25f);
    EXPECT_FLOAT_EQ(editor->displayOf(14)->range().high, 40.0f);
    effect->setParameter(14, 0.9f); // Q from the host while shelf: the fader stays
    EXPECT_FLOAT_EQ(editor->controlOf(14)->getValue(), 0.25f);
    calls.clear();
    editor->controlOf(14)->setValue(0.5f);
    editor->valueChanged(nullptr, editor->controlOf(14));
    // The same fader now sends row 15, although it was looked up as 14.
    EXPECT_EQ(automated(), (std::vector<std::pair<int, float>>{{15, 0.5f}}));
}

TEST_F(Multi5BandEqFixture, TitleStripAndDitherMenuReportEveryChoice)
{
    ASSERT_TRUE(editor->openModel());
    CEq51AboutControl& title = *editor->titleStrip();
    {
        MenuAnswer answer(3); // "LFE Filter Enabled", already checked
        calls.clear();
        editor->frame()->mouseDown({200, 18}, gui::kLButton);
        editor->frame()->mouseUp({200, 18}, 0);
        EXPECT_EQ(answer.checked, 3);
        ASSERT_EQ(answer.entries.size(), 4u);
        EXPECT_EQ(answer.entries[1].toStdString(), "S/W Version:     3.0");
        // Choosing the entry that is already checked still reports: old value, then new value,
        // which are equal here.
        EXPECT_EQ(automated(), (std::vector<std::pair<int, float>>{{3, 1.0f}, {3, 1.0f}}));
    }
    {
        MenuAnswer answer(2);
        editor->frame()->mouseDown({200, 18}, gui::kLButton);
        editor->frame()->mouseUp({200, 18}, 0);
        // Entry 2 is the opposite choice to entry 3 and takes the parameter to 0.
        EXPECT_FLOAT_EQ(title.getValue(), 0.0f);
        EXPECT_FLOAT_EQ(effect->getParameter(3), 0.0f);
    }
    {
        MenuAnswer answer(1);
        calls.clear();
        // The same strip height but further right, which opens the dither menu and sets parameter
        // 2.
        editor->frame()->mouseDown({530, 18}, gui::kLButton);
        editor->frame()->mouseUp({530, 18}, 0);
        EXPECT_FLOAT_EQ(effect->getParameter(2), 1.0f);
    }
}

TEST_F(Multi5BandEqFixture, MetersHoldAndShowTheChannelPlaces)
{
    ASSERT_TRUE(editor->openModel());
    editor->setMeterChannelCount(1);
    // Two places are the least shown here, even for one channel.
    EXPECT_EQ(editor->outputMeter()->channelCount(), 2);
    editor->setMeterChannelCount(6);
    EXPECT_EQ(editor->inputMeter()->channelCount(), 6);
    // A fresh reading stays 250 ms without news, then drops.
    std::vector<float> l(512, 0.5f), r(512, 0.5f), ol(512), orr(512);
    float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    effect->processReplacing(in, out, 512);
    // Idle at 60 ms picks up the reading. The next one comes 200 ms later, inside the hold; the
    // third 300 ms after the first, past the 250 ms.
    clock.Advance(60);
    editor->idle();
    const float shown = editor->outputMeter()->inputPosition(0);
    EXPECT_GT(shown, 0.0f);
    clock.Advance(200);
    editor->idle();
    EXPECT_FLOAT_EQ(editor->outputMeter()->inputPosition(0), shown);
    clock.Advance(100);
    editor->idle();
    EXPECT_FLOAT_EQ(editor->outputMeter()->inputPosition(0), 0.0f);
}

// The drawn peak of a low band designed at a reduced rate lies on its handle.
TEST_F(Multi5BandEqFixture, ReducedRateLowBandPeaksAtItsHandle)
{
    for (float rate : {96000.0f, 192000.0f}) {
        TearDown();
        make(rate);
        effect->setParameter(11, 1.0f);
        effect->setParameter(13, norm(13, 40.0));
        effect->setParameter(16, norm(16, 12.0));
        ASSERT_TRUE(editor->openModel());
        const CEqResponseGraph& g = *editor->graph();
        int peak = 0;
        // Finds the highest grid point. If coefficients designed at a reduced rate were evaluated
        // at the full rate, the peak would land at a multiple of 40 Hz.
        for (int j = 0; j < CEqResponseGraph::kPoints; ++j)
            if (g.curveValue(1, j) > g.curveValue(1, peak))
                peak = j;
        // One grid point of slack, as the band's frequency need not fall exactly on the grid.
        EXPECT_LE(std::abs(peak - g.gridPointOf(effect->getLfSection(0).frequency)), 1) << rate;
        EXPECT_NEAR(g.curveValue(1, peak), 12.0, 0.5) << rate;
    }
}

// The curves before pixel rounding against sines measured through the effect.
TEST_F(Multi5BandEqFixture, CurvesAgreeWithTheEffectsResponse)
{
    // Settings are given as parameter row and real value; a switch row holds 0 or 1.
    struct Case { int curve; std::vector<std::pair<int, double>> settings; };
    const Case cases[] = {
        {1, {{11, 1}, {13, 200.0}, {16, 6.0}}},
        {1, {{11, 1}, {12, 1}, {13, 150.0}, {16, -6.0}}}, // LF shelf
        {2, {{17, 1}, {18, 300.0}, {20, -6.0}}},
        {3, {{21, 1}, {22, 1000.0}, {24, 9.0}}},
        {4, {{25, 1}, {26, 5000.0}, {28, -8.0}}},
        {5, {{29, 1}, {30, 1}, {31, 8000.0}, {34, 6.0}}}, // HF shelf
        {0, {{4, 1}, {6, 150.0}}},
        {6, {{7, 1}, {9, 4000.0}}},
    };
    for (const Case& c : cases) {
        TearDown();
        make(44100.0f);
        for (const auto& [row, real] : c.settings) {
            const TBuiltinParamInfo* info = effect->parameterInfo(row);
            // Switches have no range to convert through, so their value is passed as it stands.
            effect->setParameter(row, info->isSwitch != 0 ? static_cast<float>(real) : norm(row, real));
        }
        ASSERT_TRUE(editor->openModel());
        const CEqResponseGraph& g = *editor->graph();
        ASSERT_TRUE(g.curveEnabled(c.curve));
        for (int j : {40, 120, 180, 230, 280, 320}) {
            const double f = g.gridFrequency(j);
            constexpr int n = 16384;
            std::vector<float> l(n), r(n), ol(n), orr(n);
            for (int i = 0; i < n; ++i)
                l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] =
                    static_cast<float>(0.25 * std::sin(2.0 * M_PI * f * i / 44100.0));
            float* in[2] = {l.data(), r.data()};
            float* out[2] = {ol.data(), orr.data()};
            effect->processReplacing(in, out, n); // glides end in the first half
            double a = 0, b = 0;
            // Only the second half is measured, after parameter glides, the filter's start and the
            // tail of the previous frequency have passed.
            for (int i = n / 2; i < n; ++i) {
                a += static_cast<double>(l[static_cast<size_t>(i)]) * l[static_cast<size_t>(i)];
                b += static_cast<double>(ol[static_cast<size_t>(i)]) * ol[static_cast<size_t>(i)];
            }
            // The ratio of energies over the same window is a power ratio, hence 10 and not 20
            // before the logarithm.
            EXPECT_NEAR(g.curveValue(c.curve, j), 10.0 * std::log10(b / a), 0.1) << "curve " << c.curve << " at " << f;
        }
    }
}

// Audio on one thread, parameter changes from a host thread: the editor shows them
// at its idle and reads only the meters' atomics meanwhile.
TEST_F(Multi5BandEqFixture, OtherThreadsReachTheEditorAtItsIdle)
{
    ASSERT_TRUE(editor->openModel());
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(256, 0.7f), r(l), ol(l.size()), orr(l.size());
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        while (!stop.load(std::memory_order_acquire)) {
            effect->processReplacing(in, out, 256);
            // Counted after the block is complete, so the loop below knows that audio really ran
            // beside it.
            blocks.fetch_add(1, std::memory_order_release);
        }
    });
    // No ASSERT may stand between starting the thread and joining it: an early return would
    // destroy a joinable std::thread and end the process.
    bool shown = false; // a level reached the meter while the audio ran
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Runs at least 100 rounds, until 20 blocks are done and a level was seen. The limit uses real
    // time, because the manual clock advances by 51 each round however long the audio thread
    // waits.
    for (int round = 0; (round < 100 || blocks.load(std::memory_order_acquire) < 20 || !shown) &&
                        std::chrono::steady_clock::now() < deadline;
         ++round) {
        clock.Advance(51);
        editor->idle();
        // Kept once true, since a later round may find the meter at zero again.
        shown = shown || editor->outputMeter()->inputPosition(0) > 0.0f;
        (void)editor->frame()->render();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_TRUE(shown) << "no level reached the output meter while the audio ran";

    std::thread host([&] { effect->setParameter(10, 0.25f); });
    host.join();
    // From another thread the value must not reach the control at once, unlike a change made on
    // the editor's own thread.
    EXPECT_NE(editor->controlOf(10)->getValue(), 0.25f);
    editor->idle();
    EXPECT_FLOAT_EQ(editor->controlOf(10)->getValue(), 0.25f);
}

TEST_F(Multi5BandEqFixture, OpensInAHostWidgetAndAnswersTheMouse)
{
    QWidget host;
    host.resize(708, 505);
    ASSERT_TRUE(editor->open(&host));
    // A second open is refused while the first is in effect.
    EXPECT_FALSE(editor->open(&host));
    ERect* rect = nullptr;
    ASSERT_TRUE(editor->getRect(&rect));
    EXPECT_EQ(rect->right, 708);
    EXPECT_EQ(rect->bottom, 505);
    QTest::mouseClick(editor->widget(), Qt::LeftButton, Qt::NoModifier, QPoint(320, 475)); // MF In
    EXPECT_FLOAT_EQ(effect->getParameter(21), 1.0f);
    editor->idle();
    QTest::mouseClick(editor->widget(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 120)); // B
    EXPECT_FLOAT_EQ(effect->getParameter(0), 1.0f);
    const QImage shot = editor->widget()->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(708, 505));
    const char* tmp = std::getenv("QVLD_TEST_TMP");
    const QString dir = QString::fromLocal8Bit(tmp != nullptr ? tmp : "/tmp") + QStringLiteral("/builtin-editors");
    // Saving an image doesn't create missing folders; mkpath also succeeds when the folder already
    // exists.
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/multi-eq.png")));
    editor->close();
    // Closing releases the view objects, so a graph pointer fetched earlier must not be used after
    // it.
    EXPECT_EQ(editor->graph(), nullptr);
}

} // namespace
} // namespace builtin::editors
