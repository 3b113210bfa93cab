/*
 * Runs the inflator's editor against a real effect and a recording host, and checks both
 * directions between them. A user's action on a control becomes a begin, automate and end call to
 * the host; a parameter set on the effect reaches the controls at once, or at the next idle when
 * another thread set it. Idle also polls the effect's meters by a manual clock. The last tests put
 * the editor into a real widget and let the effect create it through the factory.
 */
#include "builtin-effects/editors/BuiltinEditorParts.h"
#include "builtin-effects/editors/CInflatorEditor.h"
#include "builtin-effects/editors/tests/EditorTestSupport.h"
#include "builtin-effects/inflator/CInflatorEffect.h"
#include "platform/sync/ManualClock.h"

#include <QDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace builtin::editors {
namespace {

using testing::MenuAnswer;
using testing::TextAnswer;

// The defaulted comparison lets a test check a whole list of calls at once; the values must match
// exactly.
struct Call {
    int opcode, index;
    float value;
    bool operator==(const Call&) const = default;
};
// The host callback is a plain function with no context of its own, so it finds the running test's
// list here. While this is null, calls are not recorded.
std::vector<Call>* g_calls = nullptr;

// Answers the version question with 2400 and everything else with 0. Only the three opcodes of a
// parameter edit are kept, so unrelated host calls do not disturb the expected lists.
VstIntPtr RecordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt)
{
    if (opcode == audioMasterVersion)
        return 2400;
    if (g_calls != nullptr && (opcode == audioMasterAutomate || opcode == audioMasterBeginEdit ||
                               opcode == audioMasterEndEdit))
        g_calls->push_back({opcode, index, opt});
    return 0;
}

// The effect and the editor point to each other, so set-up and tear-down follow a fixed order:
// application, call list, effect, editor, attach, and then detach before either one is destroyed.
struct InflatorEditorFixture : ::testing::Test {
    std::vector<Call> calls;
    platform::ManualClock clock{5000};
    std::unique_ptr<CInflatorEffect> effect;
    std::unique_ptr<CInflatorEditor> editor;
    void SetUp() override
    {
        testing::EnsureApp();
        g_calls = &calls;
        effect = std::make_unique<CInflatorEffect>(&RecordingHost);
        effect->setSampleRate(48000.0f);
        effect->resume();
        editor = std::make_unique<CInflatorEditor>(*effect, clock);
        effect->attachEditor(editor.get());
    }
    void TearDown() override
    {
        // Detached first so that the effect is not left with a pointer to a destroyed editor. The
        // effect goes last because the editor was built on a reference to it.
        effect->attachEditor(nullptr);
        editor.reset();
        effect.reset();
        g_calls = nullptr;
    }
    // Drops the begin and end calls and keeps the order of the rest.
    std::vector<Call> automated() const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.opcode == audioMasterAutomate)
                out.push_back(c);
        return out;
    }
    // Goes through the frame, so the point must really hit the control; three pixels in from the
    // corner lies inside it.
    void click(gui::CControl& c, int32_t buttons = gui::kLButton)
    {
        const gui::CPoint at{c.size().left + 3, c.size().top + 3};
        editor->frame()->mouseDown(at, buttons);
        editor->frame()->mouseUp(at, 0);
    }
    // Feeds one block with the same constant level in both channels, which gives the effect's
    // meters something to report.
    void process(float level, int frames = 512)
    {
        std::vector<float> l(static_cast<size_t>(frames), level), r(l), ol(l.size()), orr(l.size());
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {ol.data(), orr.data()};
        effect->processReplacing(in, out, frames);
    }
};

TEST_F(InflatorEditorFixture, ReportsTheBackgroundSizeAndOpensOnce)
{
    ERect* r = nullptr;
    // The size can be asked for before the editor is opened.
    ASSERT_TRUE(editor->getRect(&r));
    EXPECT_EQ(r->right - r->left, 313);
    EXPECT_EQ(r->bottom - r->top, 443);
    EXPECT_FALSE(editor->backgroundMissing());
    // A null parent is accepted. A second open without a close in between is refused.
    EXPECT_TRUE(editor->open(nullptr));
    EXPECT_FALSE(editor->open(nullptr));
    editor->close();
    EXPECT_FALSE(editor->isOpen());
}

TEST_F(InflatorEditorFixture, ControlsSendTheirParameters)
{
    ASSERT_TRUE(editor->openModel());
    // Faders and value texts: the value as it stands.
    effect->setParameter(6, 0.2f);
    // Clears whatever has been recorded so far, so that the list holds the click's calls alone.
    calls.clear();
    // A Control click sets the fader to its default of 0.5, whatever the point. The checks below
    // want the automate call enclosed by begin and end.
    editor->slider(6)->onMouseDown({170, 300}, gui::kLButton | gui::kControl);
    EXPECT_EQ(automated(), (std::vector<Call>{{audioMasterAutomate, 6, 0.5f}}));
    EXPECT_EQ(calls.front().opcode, audioMasterBeginEdit);
    EXPECT_EQ(calls.back().opcode, audioMasterEndEdit);
    calls.clear();
    {
        TextAnswer typed(QStringLiteral("-3"));
        click(*editor->display(3)); // "Input Gain": -6..12 dB
    }
    ASSERT_EQ(automated().size(), 1u);
    EXPECT_EQ(automated()[0].index, 3);
    // -3 lies 3 dB above the lower end of an 18 dB range, which is 3/18, about 0.167.
    EXPECT_NEAR(automated()[0].value, 3.0f / 18.0f, 1e-5);
    EXPECT_EQ(editor->display(3)->text(), "-3.0");
    calls.clear();
    {
        TextAnswer typed(QStringLiteral("nan"));
        click(*editor->display(3));
    }
    EXPECT_NEAR(effect->getParameter(3), 3.0f / 18.0f, 1e-5); // a non-number changes nothing

    // Switches: the old value with updates off, then the new one.
    calls.clear();
    // Read before the click, because the first of the two automate calls repeats the old value.
    const float clipBefore = effect->getParameter(2);
    click(*editor->button(2));
    EXPECT_EQ(automated(), (std::vector<Call>{{audioMasterAutomate, 2, clipBefore}, {audioMasterAutomate, 2, 0.0f}}));
    EXPECT_FLOAT_EQ(effect->getParameter(2), 0.0f);
    // Parameter 2 also decides whether the input meter runs in single mode, so the click has to
    // reach the meter as well.
    EXPECT_FALSE(editor->inputMeter()->singleMode());
    calls.clear();
    click(*editor->button(1));
    EXPECT_EQ(automated(), (std::vector<Call>{{audioMasterAutomate, 1, 1.0f}, {audioMasterAutomate, 1, 0.0f}}));
}

TEST_F(InflatorEditorFixture, ParametersFromTheEffectReachTheControls)
{
    ASSERT_TRUE(editor->openModel());
    struct Case { int index; float value; const char* text; };
    // The same text can stand for different values: -6.0 is the middle of parameter 4's range but
    // the lower end of parameter 3's.
    const Case cases[] = {{6, 0.53f, "5"}, {5, 0.5f, "50"}, {4, 0.5f, "-6.0"}, {3, 0.0f, "-6.0"}};
    for (const Case& c : cases) {
        // Called on the editor's own thread, so the control and its text follow without an idle.
        effect->setParameter(c.index, c.value);
        EXPECT_FLOAT_EQ(editor->slider(c.index)->getValue(), c.value) << c.index;
        EXPECT_EQ(editor->display(c.index)->text(), c.text) << c.index;
    }
    effect->setParameter(2, 1.0f);
    EXPECT_FLOAT_EQ(editor->button(2)->getValue(), 1.0f);
    EXPECT_TRUE(editor->inputMeter()->singleMode());
}

TEST_F(InflatorEditorFixture, AClosedEditorIgnoresChangesAndReadsThemWhenItOpens)
{
    // No controls exist yet; the value is read from the effect when they are built.
    effect->setParameter(5, 0.25f);
    ASSERT_TRUE(editor->openModel());
    EXPECT_FLOAT_EQ(editor->slider(5)->getValue(), 0.25f);
    editor->close();
    effect->setParameter(5, 0.75f);
    // Closing destroys the controls, so pointers taken from the editor earlier must not be used
    // after it.
    EXPECT_EQ(editor->slider(5), nullptr);
    ASSERT_TRUE(editor->openModel());
    EXPECT_FLOAT_EQ(editor->slider(5)->getValue(), 0.75f);
}

TEST_F(InflatorEditorFixture, ChangesFromAnotherThreadWaitForTheNextIdle)
{
    ASSERT_TRUE(editor->openModel());
    std::thread other([&] { effect->setParameter(5, 0.125f); });
    // Joining first means the change has been made for certain; the control's old value below is
    // then the rule at work and not a race.
    other.join();
    EXPECT_NE(editor->slider(5)->getValue(), 0.125f);
    editor->idle();
    EXPECT_FLOAT_EQ(editor->slider(5)->getValue(), 0.125f);
}

TEST_F(InflatorEditorFixture, MetersHoldFor250msThenDrop)
{
    ASSERT_TRUE(editor->openModel());
    process(0.5f);
    // Just over the 50 ms between polls, so this idle does read the meters.
    clock.Advance(51);
    editor->idle();
    EXPECT_GT(editor->outputBuffer().values[0], 0.1f);
    EXPECT_GT(editor->outputMeter()->inputPosition(0), 0.0f);
    clock.Advance(51);
    editor->idle(); // no news: held
    EXPECT_GT(editor->outputBuffer().values[0], 0.1f);
    // The last news came with the first idle, and 51 + 200 = 251 ms have passed since then, just
    // over the hold of 250 ms.
    clock.Advance(200);
    editor->idle();
    EXPECT_FLOAT_EQ(editor->outputBuffer().values[0], 0.0f);
    clock.Advance(20);
    editor->idle(); // polled at most every 50 ms
    EXPECT_FLOAT_EQ(editor->outputBuffer().values[0], 0.0f);
}

// The audio thread writes the meters while this thread polls and draws. The editor's time comes
// from the manual clock, and only the deadline uses real time.
TEST_F(InflatorEditorFixture, MetersPollWhileAnotherThreadProcesses)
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
            blocks.fetch_add(1, std::memory_order_release);
        }
    });
    // Poll until the audio thread has run a while; the editor reads only the meters.
    bool shown = false; // a level reached the meter while the audio ran
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Goes on until there have been 200 rounds, 20 processed blocks and a visible level; the
    // deadline ends it if one of these never comes.
    for (int round = 0; (round < 200 || blocks.load(std::memory_order_acquire) < 20 || !shown) &&
                        std::chrono::steady_clock::now() < deadline;
         ++round) {
        clock.Advance(51);
        editor->idle();
        // Remembered once seen, because the meter may be back at 0 in a later round.
        shown = shown || editor->outputMeter()->inputPosition(0) > 0.0f;
        (void)editor->frame()->render();
    }
    // The thread uses locals of this test by reference, so it is stopped and joined before they go
    // away.
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_TRUE(shown) << "no level reached the output meter while the audio ran";
}

TEST_F(InflatorEditorFixture, AMonoOutputShowsTwoMeterChannels)
{
    ASSERT_TRUE(editor->openModel());
    // One channel is laid out as two, so the meter never shows a single bar here.
    editor->setMeterChannelCount(1);
    EXPECT_EQ(editor->outputMeter()->channelCount(), 2);
    EXPECT_TRUE(editor->outputMeter()->stereoLayout());
    editor->setMeterChannelCount(6);
    EXPECT_EQ(editor->outputMeter()->channelCount(), 6);
    EXPECT_EQ(editor->effectMeter()->channelCount(), 6);
}

TEST_F(InflatorEditorFixture, HelpOpensThePageOrSaysItIsMissing)
{
    const std::filesystem::path root = std::filesystem::path(std::getenv("QVLD_TEST_TMP") ? std::getenv("QVLD_TEST_TMP") : "/tmp") /
                                       ("inflator-help-" + std::to_string(::getpid()));
    // Only the folder is made, so the first request finds no page.
    std::filesystem::create_directories(root / "Plugins/BrisholmInflator");
    SetBuiltinHelpFolder(root.string());
    std::vector<std::string> opened, messages;
    SetBuiltinHelpOpener([&](const std::string& p) { opened.push_back(p); });
    SetBuiltinMessageShower([&](const std::string& t, const std::string& c) { messages.push_back(c + ":" + t); });
    ASSERT_TRUE(editor->openModel());
    gui::CControl* about = editor->control(16);
    ASSERT_NE(about, nullptr);
    const std::string page = (root / "Plugins/BrisholmInflator/QuenvarBrisholmInflator.html").string();
    {
        // Entry 1 just displays the version. Choosing it must neither open a page nor show a
        // message, as the check after this block confirms.
        MenuAnswer version(1);
        click(*about);
        EXPECT_EQ(version.entries.at(1), QStringLiteral("S/W Version:     2.0"));
    }
    EXPECT_TRUE(opened.empty() && messages.empty());
    {
        // Entry 0 asks for the help page. The scope ends right after the click, which puts the
        // former menu chooser back.
        MenuAnswer help(0);
        click(*about);
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Error:Could not open .chm help file: " + page + "\nHave you moved it?");
    std::ofstream(page) << "<html></html>";
    {
        MenuAnswer help(0);
        click(*about);
    }
    EXPECT_EQ(opened, std::vector<std::string>{page});
    // The callbacks refer to this test's vectors and apply to the whole program, so they are
    // removed here.
    SetBuiltinHelpOpener(nullptr);
    SetBuiltinMessageShower(nullptr);
    SetBuiltinHelpFolder("");
    std::filesystem::remove_all(root);
}

TEST_F(InflatorEditorFixture, OpensInAHostWidgetAndAnswersTheMouse)
{
    QWidget host;
    host.resize(313, 443);
    host.show();
    ASSERT_TRUE(editor->open(&host));
    QWidget* w = editor->widget();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), &host);
    EXPECT_EQ(w->size(), QSize(313, 443));
    EXPECT_FALSE(w->mask().isEmpty());
    calls.clear();
    // Two automate calls are the mark of a switch: the old value and then the new one.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(225, 405)); // "In"
    EXPECT_EQ(automated().size(), 2u);
    calls.clear();
    // Dragging up by 100 pixels raises parameter 6 above 0.5, through real Qt events and not
    // through the frame.
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(183, 400));
    QTest::mouseMove(w, QPoint(183, 300));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(183, 300));
    ASSERT_FALSE(automated().empty());
    EXPECT_EQ(automated().back().index, 6);
    EXPECT_GT(effect->getParameter(6), 0.5f);

    const QImage shot = w->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(313, 443));
    const char* tmp = std::getenv("QVLD_TEST_TMP");
    const QString dir = QString::fromLocal8Bit(tmp != nullptr ? tmp : "/tmp") + QStringLiteral("/builtin-editors");
    // Saving an image does not create missing folders, so this has to come first.
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/inflator.png")));
    editor->close();
    // The widget is gone after close, and w must not be used any more.
    EXPECT_EQ(editor->widget(), nullptr);
}

TEST(BuiltinEditorFactory, TheEffectMakesItsEditorOnTheFirstRequest)
{
    testing::EnsureApp();
    // The factory is shared by the whole program, so the test sets its own starting state.
    SetBuiltinEditorFactory(nullptr);
    {
        CInflatorEffect plain(&RecordingHost);
        EXPECT_EQ(plain.getAeffect()->flags & effFlagsHasEditor, 0);
        ERect* r = nullptr;
        // Without a factory there is no editor flag, and the request for the size returns 0 and
        // leaves r null.
        EXPECT_EQ(plain.getAeffect()->dispatcher(plain.getAeffect(), effEditGetRect, 0, 0, &r, 0.0f), 0);
    }
    // Set before the effect is built, since the flag is checked straight after construction.
    SetBuiltinEditorFactory(&MakeBuiltinEditor);
    {
        CInflatorEffect effect(&RecordingHost);
        AEffect* e = effect.getAeffect();
        EXPECT_NE(e->flags & effFlagsHasEditor, 0);
        ERect* r = nullptr;
        ASSERT_EQ(e->dispatcher(e, effEditGetRect, 0, 0, &r, 0.0f), 1);
        EXPECT_EQ(r->right, 313);
        QWidget host;
        EXPECT_EQ(e->dispatcher(e, effEditOpen, 0, 0, &host, 0.0f), 1);
        // The second open is refused while the first is still in force.
        EXPECT_EQ(e->dispatcher(e, effEditOpen, 0, 0, &host, 0.0f), 0);
        (void)e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
        // Goes through the plug-in's C function table, as a host would, and must still reach the
        // slider.
        e->setParameter(e, 5, 0.3f);
        auto* editor = dynamic_cast<CInflatorEditor*>(effect.editor());
        ASSERT_NE(editor, nullptr);
        EXPECT_FLOAT_EQ(editor->slider(5)->getValue(), 0.3f);
        (void)e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);
        EXPECT_FALSE(editor->isOpen());
    }
    // Leaves no factory behind for tests that attach an editor of their own.
    SetBuiltinEditorFactory(nullptr);
}

} // namespace
} // namespace builtin::editors
