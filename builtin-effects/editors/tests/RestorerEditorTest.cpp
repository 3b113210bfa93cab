/*
 * Checks the restorer's editor in two ways: small view and text helpers on their own, and the
 * whole editor joined to a real effect, a recording host callback and a manual clock. The fixture
 * opens the model in advance, so tests click frame coordinates and compare the automation pairs
 * that arrive, or set parameters and read the controls back. Menu and text input are scripted by
 * answer objects that live around a single click.
 */
#include "builtin-effects/editors/CRestorerEditor.h"
#include "builtin-effects/editors/tests/EditorTestSupport.h"
#include "builtin-effects/restorer/CRestorerEffect.h"
#include "platform/sync/ManualClock.h"

#include <QDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace builtin::editors {
namespace {

using testing::MenuAnswer;
using testing::TextAnswer;

// Points at the running fixture's vector, as the callback has no other way to reach it; automation
// is dropped while it is null.
std::vector<std::pair<int, float>>* g_sent = nullptr;

VstIntPtr Host(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt)
{
    if (opcode == audioMasterVersion)
        return 2400;
    if (opcode == audioMasterAutomate && g_sent != nullptr)
        g_sent->push_back({index, opt});
    return 0;
}

TEST(RestorerMeterView, RisesAtOnceAndFallsADrawAtATime)
{
    CRestorerMeterView v(gui::CRect(0, 0, 64, 106), nullptr, nullptr);
    v.setValue(1.0f);
    // Step tells whether the view needs a new drawing.
    EXPECT_TRUE(v.Step());
    EXPECT_EQ(v.segments(), 25);
    v.setValue(0.0f);
    int draws = 0;
    // A fall loses one of 25 segments, 0.04, per step, so about 25 steps lead from 1 to 0; one
    // either way allows for float rounding. The limit of 40 turns a stuck level into a failure
    // instead of an endless loop.
    while (v.level() > 0.0f && draws < 40) {
        (void)v.Step();
        ++draws;
    }
    EXPECT_GE(draws, 24);
    EXPECT_LE(draws, 26);
    v.setValue(0.5f);
    (void)v.Step();
    v.setValue(0.48f); // within 0.04: unchanged
    // The difference of 0.02 is less than a segment, so no drawing is due.
    EXPECT_FALSE(v.Step());
    v.setValue(0.0f);
    (void)v.Step();
    v.setValue(7.0f); // shown as 1.0
    (void)v.Step();
    EXPECT_FLOAT_EQ(v.level(), 1.0f);
}

TEST(RestorerTexts, StepsOfFiveAndParameterValues)
{
    struct Case { float v; const char* five; };
    // Rounded to the nearest five; the tie at 12.5 goes down to 10, while 12.6 already gives 15.
    for (const Case& c : {Case{12.4f, "10"}, Case{12.5f, "10"}, Case{12.6f, "15"}, Case{99.0f, "100"}, Case{0.0f, "0"}})
        EXPECT_EQ(StepsOfFiveText(c.v), c.five) << c.v;
    EXPECT_EQ(PlainValueText(42.6f), "43");
    const TBuiltinParamInfo row{"Declick Threshold", 3, 0.5f, 0, 100, 2, 0, 0};
    // 0.333 of the range 0 to 100 is 33.3, shown as the nearest half.
    EXPECT_EQ(ParameterValueText(0.333f, row), "33.5");
}

struct RestorerFixture : ::testing::Test {
    std::vector<std::pair<int, float>> sent;
    platform::ManualClock clock{5000};
    std::unique_ptr<CRestorerEffect> effect;
    std::unique_ptr<CRestorerEditor> editor;
    void SetUp() override
    {
        testing::EnsureApp();
        g_sent = &sent;
        effect = std::make_unique<CRestorerEffect>(&Host);
        effect->setSampleRate(44100.0f);
        effect->resume();
        editor = std::make_unique<CRestorerEditor>(*effect, clock);
        effect->attachEditor(editor.get());
        ASSERT_TRUE(editor->openModel());
    }
    void TearDown() override
    {
        // Detached before the editor is destroyed, and the effect goes last because the editor was
        // built on a reference to it.
        effect->attachEditor(nullptr);
        editor.reset();
        effect.reset();
        g_sent = nullptr;
    }
    void click(gui::CPoint at, int32_t buttons = gui::kLButton)
    {
        editor->frame()->mouseDown(at, buttons);
        editor->frame()->mouseUp(at, 0);
    }
};

TEST_F(RestorerFixture, ControlsRouteToTheirParameters)
{
    struct Case { gui::CPoint at; std::vector<std::pair<int, float>> expected; };
    // The order matters, as all clicks act on the same editor: the third selects 60 Hz, the fourth
    // returns to 50 Hz, and the fifth finds that half selected already and sends nothing.
    const Case cases[] = {
        {{45, 210}, {{0, 1.0f}, {0, 0.0f}}},   // "Declick In" on: switched off, old value first
        {{20, 400}, {{1, 0.0f}, {1, 1.0f}}},   // "Declick Pre"
        {{230, 360}, {{5, 0.0f}, {5, 1.0f}}},  // the rocker's lower half: 60 Hz
        {{230, 305}, {{5, 1.0f}, {5, 0.0f}}},  // and back to 50 Hz
        {{230, 305}, {}},                      // the selected half: nothing
    };
    for (const Case& c : cases) {
        sent.clear();
        click(c.at);
        EXPECT_EQ(sent, c.expected) << c.at.h << "," << c.at.v;
    }
    sent.clear();
    {
        TextAnswer typed(QStringLiteral("150"));
        click({30, 265});
    }
    // 150 is limited to the row's maximum of 100, which is 1.0 normalised. A typed value goes out
    // once, without the old value a switch sends first.
    EXPECT_EQ(sent, (std::vector<std::pair<int, float>>{{2, 1.0f}}));
    EXPECT_EQ(editor->display(12)->text(), "100");
}

TEST_F(RestorerFixture, TheTitleStripChoosesTheDitherDepthOnce)
{
    {
        MenuAnswer choose(2);
        click({100, 20});
        EXPECT_EQ(choose.entries.size(), 4u);
        // Entry 0 is the help entry, so the dither choices start at 1, and entry 2 corresponds to
        // index 1 of the strip.
        EXPECT_EQ(choose.checked, 1);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<int, float>>{{10, 1.0f}}));
    EXPECT_EQ(editor->about()->index(), 1);
    sent.clear();
    {
        MenuAnswer again(2); // "Dither 16 bits" chosen again
        click({100, 20});
        EXPECT_EQ(again.checked, 2);
    }
    EXPECT_TRUE(sent.empty());
}

TEST_F(RestorerFixture, TheTitleStripsHelpEntryOpensTheRestorersPage)
{
    std::vector<std::string> opened, messages;
    // Both handlers capture local vectors by reference and are therefore removed before the
    // vectors go out of scope.
    SetBuiltinHelpOpener([&](const std::string& p) { opened.push_back(p); });
    SetBuiltinMessageShower([&](const std::string& t, const std::string&) { messages.push_back(t); });
    {
        MenuAnswer help(0);
        click({100, 20});
    }
    SetBuiltinHelpOpener(nullptr);
    SetBuiltinMessageShower(nullptr);
    // Either the page is opened or a message names it, but exactly one of the two; both must carry
    // the same path.
    ASSERT_EQ(opened.size() + messages.size(), 1u);
    const std::string shown = opened.empty() ? messages[0] : opened[0];
    EXPECT_NE(shown.find("Plugins/BrisholmRestorer/QuenvarBrisholmRestorer.html"), std::string::npos) << shown;
    EXPECT_TRUE(sent.empty()) << "help sets no parameter";
}

TEST_F(RestorerFixture, ActivityViewsDropAfter250msWithoutNews)
{
    editor->view(0)->setValue(0.6f);
    clock.Advance(51);
    editor->idle();
    EXPECT_FLOAT_EQ(editor->view(0)->getValue(), 0.6f); // no news yet, held
    // 301 ms after the value was set, past the 250 ms hold; the idle at 51 ms was still within it.
    clock.Advance(250);
    editor->idle();
    EXPECT_FLOAT_EQ(editor->view(0)->getValue(), 0.0f);
}

TEST_F(RestorerFixture, ParametersFromTheEffectAndTheScreenshot)
{
    effect->setParameter(6, 0.25f);
    EXPECT_FLOAT_EQ(editor->controlOf(6)->getValue(), 0.25f);
    EXPECT_EQ(editor->display(13)->text(), "25");
    effect->setParameter(10, 1.0f);
    EXPECT_EQ(editor->about()->index(), 1);
    // The fixture has already opened the model, and an open editor refuses another open, so it is
    // closed before it gets a real widget.
    editor->close();
    QWidget host;
    host.resize(322, 441);
    ASSERT_TRUE(editor->open(&host));
    EXPECT_FALSE(editor->open(&host));
    QTest::mouseClick(editor->widget(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 210)); // "Dehiss In"
    // The switch starts on, so one click turns it off.
    EXPECT_FLOAT_EQ(effect->getParameter(7), 0.0f);
    const QImage shot = editor->widget()->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(322, 441));
    const char* tmp = std::getenv("QVLD_TEST_TMP");
    const QString dir = QString::fromLocal8Bit(tmp != nullptr ? tmp : "/tmp") + QStringLiteral("/builtin-editors");
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/restorer.png")));
}

} // namespace
} // namespace builtin::editors
