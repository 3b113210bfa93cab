/*
 * Drives the stereo equaliser's editor without a host and checks what it shows, what it automates
 * and how its curves match the sound. The fixture pairs an effect with an editor on a hand-moved
 * clock, and the Host callback collects the automation the pair sends. A test changes a value
 * through the effect, or presses the mouse on the editor's frame, then reads the controls, the
 * texts, the curve view or the collected list. openModel() builds the controls without a window,
 * and the last test opens the editor inside a real widget. Where a test depends on timed or
 * deferred work, it calls idle() itself.
 */
#include "builtin-effects/editors/CStereoEqEditor.h"
#include "builtin-effects/editors/tests/EditorTestSupport.h"
#include "builtin-effects/frame/BuiltinMath.h"
#include "builtin-effects/stereo-eq/CStereoEqEffect.h"
#include "platform/sync/ManualClock.h"

#include <QDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace builtin::editors {
namespace {

using testing::TextAnswer;

// Points at the running fixture's list, because Host is a plain function and has no fixture to
// write to.
std::vector<std::pair<int, float>>* g_automated = nullptr;

// Stands in for the host: it reports version 2400, notes each automation message as an (index,
// value) pair in order of arrival, and answers 0 to other opcodes.
VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt)
{
    if (opcode == audioMasterVersion)
        return 2400;
    if (opcode == audioMasterAutomate && g_automated != nullptr)
        g_automated->push_back({index, opt});
    return 0;
}

// The editor is built on a reference to the effect, so the effect is declared first and would also
// be destroyed last by default.
struct StereoEqFixture : ::testing::Test {
    std::vector<std::pair<int, float>> automated;
    platform::ManualClock clock{5000};
    std::unique_ptr<CStereoEqEffect> effect;
    std::unique_ptr<CStereoEqEditor> editor;
    // Builds the pair at one sample rate. Tests that need another rate call TearDown() first;
    // assigning a new effect while the old editor still refers to the old one would leave that
    // editor dangling.
    void make(float rate)
    {
        testing::EnsureApp();
        g_automated = &automated;
        effect = std::make_unique<CStereoEqEffect>(&Host);
        effect->setSampleRate(rate);
        effect->resume();
        editor = std::make_unique<CStereoEqEditor>(*effect, clock);
        effect->attachEditor(editor.get());
    }
    void SetUp() override { make(48000.0f); }
    void TearDown() override
    {
        // Detached before the editor is destroyed, so the effect is not left holding a pointer to
        // it.
        effect->attachEditor(nullptr);
        editor.reset();
        effect.reset();
        g_automated = nullptr;
    }
    // Normalised value of a real one for a linear row.
    float norm(int index, double real) const
    {
        const TBuiltinParamInfo* row = effect->parameterInfo(index);
        // Also right for a row that runs downwards, since both differences change sign: a gain of
        // 12 on -24 to 24 gives 0.75, and a Q of 2.75 on 5 to 0.5 gives 0.5.
        return static_cast<float>((real - row->minimum) / (row->maximum - row->minimum));
    }
};

// Parameters 5 (Q) and 6 (overshoot) share one fader, and the mode in parameter 3 decides which of
// them it shows.
TEST_F(StereoEqFixture, ShelfModeMovesTheSharedFaderToTheOvershoot)
{
    ASSERT_TRUE(editor->openModel());
    auto* shared = dynamic_cast<CShadowFader*>(editor->controlOf(5));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(editor->controlOf(6), shared);
    effect->setParameter(6, 0.25f); // overshoot, while peaking: not shown
    EXPECT_NE(shared->getValue(), 0.25f);
    effect->setParameter(3, 1.0f); // shelf
    EXPECT_FLOAT_EQ(shared->getValue(), 0.25f);
    EXPECT_FALSE(shared->handleVisible());
    EXPECT_FALSE(shared->getMouseEnabled());
    EXPECT_EQ(editor->displayOf(5)->range().high, 40.0f);
    effect->setParameter(5, 0.9f); // Q while shelf: the fader stays
    EXPECT_FLOAT_EQ(shared->getValue(), 0.25f);
    // Emptied here so that the checks below see nothing but what the mouse sends.
    automated.clear();
    // In shelf mode the fader ignores the mouse, so a press on it must automate nothing.
    editor->frame()->mouseDown({170, 300}, gui::kLButton);
    editor->frame()->mouseUp({170, 300}, 0);
    EXPECT_TRUE(automated.empty());
    {
        // The overshoot is still editable as text: 20 on a display that reaches 40 becomes 0.5,
        // sent as parameter 6 and not as 5.
        TextAnswer typed(QStringLiteral("20"));
        editor->frame()->mouseDown({170, 255}, gui::kLButton);
    }
    ASSERT_EQ(automated.size(), 1u);
    EXPECT_EQ(automated[0].first, 6);
    EXPECT_FLOAT_EQ(automated[0].second, 0.5f);
    // The 0.9 set for Q during shelf mode was kept although it was not shown, and it returns with
    // peaking.
    effect->setParameter(3, 0.0f); // peaking again: Q back on the fader
    EXPECT_FLOAT_EQ(shared->getValue(), 0.9f);
    EXPECT_TRUE(shared->handleVisible());
}

// Each case lists the exact messages for one click. The two band switches send their old 0 and
// then the new 1, while "In" sends just its new 0.
TEST_F(StereoEqFixture, SwitchesSendTheOldValueFirstAndFadersTheirOwn)
{
    ASSERT_TRUE(editor->openModel());
    struct Case { gui::CPoint at; std::vector<std::pair<int, float>> sent; };
    const Case cases[] = {
        {{80, 420}, {{2, 0.0f}, {2, 1.0f}}},  // "LF In"
        {{215, 420}, {{8, 0.0f}, {8, 1.0f}}}, // "MF In"
        {{20, 420}, {{0, 0.0f}}},             // "In" (on: a click switches it off)
    };
    for (const Case& c : cases) {
        automated.clear();
        editor->frame()->mouseDown(c.at, gui::kLButton);
        editor->frame()->mouseUp(c.at, 0);
        EXPECT_EQ(automated, c.sent) << c.at.h;
    }
    automated.clear();
    editor->frame()->mouseDown({230, 300}, gui::kLButton | gui::kControl); // "MF Freq" to its default
    editor->frame()->mouseUp({230, 300}, 0);
    // Moves the fader away from its default behind the mouse's back, so that the second
    // control-click has something to change.
    effect->setParameter(9, 0.2f);
    automated.clear();
    editor->frame()->mouseDown({230, 300}, gui::kLButton | gui::kControl);
    // A fader sends its new value alone, without the old 0.2 before it, and does so on the press:
    // the button has not been released yet.
    EXPECT_EQ(automated, (std::vector<std::pair<int, float>>{{9, 0.5f}}));
}

TEST_F(StereoEqFixture, TextsOfFrequencies)
{
    ASSERT_TRUE(editor->openModel());
    struct Case { float hz; const char* text; };
    // The change to "k" comes at 999 and not at 1000, so both neighbours are tested.
    for (const Case& c : {Case{998, "998"}, Case{999, "1.0k"}, Case{6000, "6.0k"}, Case{100, "100"}}) {
        effect->setParameter(9, norm(9, c.hz));
        EXPECT_EQ(editor->displayOf(9)->text(), c.text) << c.hz;
    }
}

// Q texts show the Q the band uses (truncated to halves, the rows run from 5 down to
// 0.5); gain texts show the gain in half decibels, a tie going toward zero.
TEST_F(StereoEqFixture, TextsOfQAndGain)
{
    ASSERT_TRUE(editor->openModel());
    struct Case { int index; float value; const char* text; };
    // Q is 5 - 4.5 * value: 0.3 gives 3.65, cut to 3.5, and 0.5 gives 2.75, cut to 2.5. For gain,
    // 0.75 dB is one and a half steps, a tie that falls to 0.5, while 0.76 dB lies past the tie
    // and rises to 1.0.
    const Case cases[] = {
        {5, 0.0f, "5.0"}, {5, 0.3f, "3.5"}, {5, 0.5f, "2.5"}, {5, 1.0f, "0.5"}, {15, 0.5f, "2.5"},
        {7, (24.0f + 0.75f) / 48.0f, "0.5"}, {7, (24.0f + 0.76f) / 48.0f, "1.0"}, {7, (24.0f - 0.75f) / 48.0f, "-0.5"},
        {11, 1.0f, "24.0"}, {17, 0.0f, "-24.0"},
    };
    for (const Case& c : cases) {
        effect->setParameter(c.index, c.value);
        EXPECT_EQ(editor->displayOf(c.index)->text(), c.text) << c.index << " at " << c.value;
    }
}

// The curve view recomputes only the bands marked since its last update, from the
// effect's sections as they stand then.
TEST_F(StereoEqFixture, TheCurveViewRecomputesTheMarkedBandsOnly)
{
    ASSERT_TRUE(editor->openModel());
    // Brings the view up to date first, so that later changes come from the bands marked by hand.
    editor->idle();
    CEqCurveView& view = *editor->curveView();
    auto peak = [&] { return *std::max_element(view.curve(1).begin(), view.curve(1).end()); };
    ASSERT_EQ(peak(), 0) << "the low band is flat at 0 dB";
    effect->setParameter(2, 1.0f);
    effect->setParameter(7, norm(7, 12.0));
    // The mask 16 lacks bit value 4, the one that stands for the low band, so curve 1 must keep
    // its old flat shape and its old disabled state.
    view.markBands(16);
    view.applyPendingBands();
    EXPECT_EQ(peak(), 0) << "the low band was not marked";
    EXPECT_FALSE(view.enabled(1));
    view.markBands(4);
    EXPECT_EQ(view.pendingBands(), 4);
    view.applyPendingBands();
    EXPECT_EQ(view.pendingBands(), 0);
    EXPECT_TRUE(view.enabled(1));
    // 12 dB at 28 pixels per 10 dB, to within the design's rounding.
    EXPECT_NEAR(peak(), 33, 1);
}

TEST_F(StereoEqFixture, TiersOfTheAxisAndTheStrips)
{
    struct Case { float rate; int tier; double top; };
    for (const Case& c : {Case{44100, 1, 20000}, Case{48000, 1, 20000}, Case{96000, 2, 40000}, Case{192000, 3, 80000}}) {
        // SetUp() has already built a pair at 48 kHz, which has to go before one at the case's
        // rate is made.
        TearDown();
        make(c.rate);
        ASSERT_TRUE(editor->openModel());
        EXPECT_EQ(editor->curveView()->tier(), c.tier);
        EXPECT_EQ(editor->strip(0)->tier(), c.tier);
        // Columns 416 and 0 are the ends of the axis: the low end stays at 10 Hz, while the top
        // doubles with each tier.
        EXPECT_NEAR(editor->curveView()->frequency(416), c.top, 1e-6);
        EXPECT_NEAR(editor->curveView()->frequency(0), 10.0, 1e-9);
    }
}

TEST_F(StereoEqFixture, ALowBassBandIsDrawnFromALowerRate)
{
    struct Case { float rate; int shift; };
    for (const Case& c : {Case{48000, 0}, Case{96000, 36}, Case{192000, 64}}) {
        TearDown();
        make(c.rate);
        effect->setParameter(2, 1.0f);
        effect->setParameter(4, norm(4, 40.0));
        effect->setParameter(7, norm(7, 12.0));
        ASSERT_TRUE(editor->openModel());
        editor->idle();
        const CEqCurveView& view = *editor->curveView();
        const auto& curve = view.curve(1);
        // Where several columns share the highest pixel, max_element gives the leftmost, so the
        // column found can lie somewhat below the true peak. The check accepts 35.2 to 44.8 Hz.
        const int peak = static_cast<int>(std::max_element(curve.begin(), curve.end()) - curve.begin());
        // The drawn peak sits near 40 Hz (about one column in 3 per percent at these spans).
        EXPECT_NEAR(view.frequency(peak), 40.0, 40.0 * 0.12) << c.rate << " shift " << c.shift;
    }
}

TEST_F(StereoEqFixture, OneBandDrawsTheSumAloneAndTwoAddDots)
{
    effect->setParameter(8, 1.0f);
    effect->setParameter(11, norm(11, 9.0));
    ASSERT_TRUE(editor->openModel());
    editor->idle();
    EXPECT_EQ(editor->curveView()->enabledCount(), 1);
    QImage one = editor->frame()->render();
    effect->setParameter(12, 1.0f);
    effect->setParameter(17, norm(17, -9.0));
    editor->idle();
    EXPECT_EQ(editor->curveView()->enabledCount(), 2);
    const auto sum = editor->curveView()->sum();
    const auto& mid = editor->curveView()->curve(3);
    const auto& high = editor->curveView()->curve(5);
    // The sum must equal the two curves added column by column, exactly and with no tolerance.
    for (int x : {0, 100, 300, 416})
        EXPECT_EQ(sum[static_cast<size_t>(x)], mid[static_cast<size_t>(x)] + high[static_cast<size_t>(x)]);
    QImage two = editor->frame()->render();
    EXPECT_NE(one, two);
}

TEST_F(StereoEqFixture, TheClipLampHoldsASecond)
{
    ASSERT_TRUE(editor->openModel());
    std::vector<float> loud(8192, 1.0f), r(loud), ol(loud.size()), orr(loud.size()); // the input gain glides in
    float* in[2] = {loud.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    // An idle pass with no audio processed shows that the lamp does not light by itself.
    clock.Advance(1000);
    editor->idle();
    EXPECT_FALSE(editor->clipLamp()->isOn());
    effect->processReplacing(in, out, 8192);
    editor->idle();
    EXPECT_TRUE(editor->clipLamp()->isOn());
    // The lamp lit at clock time 6000. It must still be on at 6999 and go out at 7000; no audio is
    // processed in between that could light it again.
    clock.Advance(999);
    editor->idle();
    EXPECT_TRUE(editor->clipLamp()->isOn());
    clock.Advance(1);
    editor->idle();
    EXPECT_FALSE(editor->clipLamp()->isOn());
}

// The curves before pixel rounding against sines measured through the effect.
TEST_F(StereoEqFixture, CurvesAgreeWithTheEffectsResponse)
{
    // The settings hold real values, turned into normalised ones by norm(). The slot is the curve
    // number: 1 low, 3 mid, 5 high.
    struct Case { int in, mode; std::vector<std::pair<int, double>> settings; int slot; };
    const Case cases[] = {
        {8, -1, {{9, 1000.0}, {11, 9.0}}, 3},
        {2, 3, {{4, 200.0}, {7, 6.0}}, 1},     // low peaking
        {12, 13, {{14, 5000.0}, {17, -8.0}}, 5}, // high peaking
    };
    for (const Case& c : cases) {
        TearDown();
        make(48000.0f);
        effect->setParameter(c.in, 1.0f);
        for (const auto& [index, real] : c.settings)
            effect->setParameter(index, norm(index, real));
        ASSERT_TRUE(editor->openModel());
        const CEqSection& section = c.slot == 1 ? effect->getLowSection() : c.slot == 3 ? effect->getMidSection()
                                                                                       : effect->getHighSection();
        for (int x : {150, 200, 260, 300, 330}) {
            const double f = editor->curveView()->frequency(x);
            const int n = 48000;
            std::vector<float> l(static_cast<size_t>(n)), rr(l.size()), ol(l.size()), orr(l.size());
            // An amplitude of 0.25 leaves headroom: the 9 dB boost raises it to about 0.70, still
            // below full scale.
            for (int i = 0; i < n; ++i)
                l[static_cast<size_t>(i)] = rr[static_cast<size_t>(i)] =
                    static_cast<float>(0.25 * std::sin(2.0 * M_PI * f * i / 48000.0));
            float* in[2] = {l.data(), rr.data()};
            float* out[2] = {ol.data(), orr.data()};
            effect->processReplacing(in, out, n); // the glide ends in the first part
            double a = 0, b = 0;
            // Measures the second half second alone, after the gain glide and the filters'
            // settling on the new frequency.
            for (int i = n / 2; i < n; ++i) {
                a += static_cast<double>(l[static_cast<size_t>(i)]) * l[static_cast<size_t>(i)];
                b += static_cast<double>(ol[static_cast<size_t>(i)]) * ol[static_cast<size_t>(i)];
            }
            // a and b are sums of squares, so the factor is 10 and not 20: an output with four
            // times the energy reads as 6.02 dB.
            const double measured = 10.0 * std::log10(b / a);
            // bandDb() is compared before rounding to pixels. One band is switched on in each
            // case, so the whole effect's response is that band's.
            EXPECT_NEAR(editor->curveView()->bandDb(section, x), measured, 0.1) << "slot " << c.slot << " at " << f;
        }
    }
}

TEST_F(StereoEqFixture, OpensInAHostWidget)
{
    QWidget host;
    host.resize(481, 465);
    ASSERT_TRUE(editor->open(&host));
    // An editor that is already open must refuse a second open().
    EXPECT_FALSE(editor->open(&host));
    effect->setParameter(8, 1.0f);
    effect->setParameter(11, norm(11, 9.0));
    editor->idle();
    // The same spot as "LF In" above, this time reached through Qt's own mouse events; the click
    // must end up in the effect's parameter.
    QTest::mouseClick(editor->widget(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 420));
    EXPECT_FLOAT_EQ(effect->getParameter(2), 1.0f);
    const QImage shot = editor->widget()->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(481, 465));
    const char* tmp = std::getenv("QVLD_TEST_TMP");
    const QString dir = QString::fromLocal8Bit(tmp != nullptr ? tmp : "/tmp") + QStringLiteral("/builtin-editors");
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/stereo-eq.png")));
    // Closed while the host widget still exists: host is destroyed at the end of this body, before
    // TearDown() destroys the editor.
    editor->close();
}

} // namespace
} // namespace builtin::editors
