// The three editors: layouts, parameter traffic and help in-process through the
// editor requests, opening into X11 windows through the modules, and processing
// while the editor opens, closes and switches layout.
#include "fxhost/wnd/BwQtWindows.h"
#include "fxhost/wnd/tests/QtTestApp.h"
#include "platform/registry/Registry.h"
#include "platform/ui/tests/X11Test.h"
#include "plugins/common/BwFaderLaw.h"
#include "plugins/downmix/DownmixEditor.h"
#include "plugins/downmix/DownmixEffect.h"
#include "plugins/multifader/MultiFaderEditor.h"
#include "plugins/multifader/MultiFaderEffect.h"
#include "plugins/surroundpan/SurroundPanEditor.h"
#include "plugins/surroundpan/SurroundPanEffect.h"
#include "plugins/tests/PluginHost.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace plugins::test {
namespace {

using gui::CPoint;
using gui::kControl;
using gui::kLButton;

// Fixture for tests that mostly build an effect in-process, take its editor and open it with
// openModel(), which needs no parent window. Input goes in as mouse events on the frame or as host
// dispatcher calls, and results are read from the controls, the effect's parameters and the shared
// HostRequests() record.
class Editors : public ::testing::Test {
protected:
    // Qt needs its application object before a widget can exist, so it is made once ahead of the
    // suite.
    static void SetUpTestSuite() { fxhost::testing::EnsureTestApp(); }
    // HostRequests() outlives a single test; without clearing it, requests of an earlier test
    // would be counted in this one.
    void SetUp() override { HostRequests().clear(); }

    // Saves what an editor shows as a test artefact.
    static void Keep(const QImage& image, const QString& name)
    {
        // The folder comes from QVLD_TEST_TMP, or is /tmp when that is not set.
        const char* tmp = std::getenv("QVLD_TEST_TMP");
        const QString dir = QString::fromLocal8Bit(tmp ? tmp : "/tmp") + "/plugin-editors";
        QDir().mkpath(dir);
        image.save(dir + "/" + name + ".png");
    }
    // Sends effSetSpeakerArrangement the VST 2 way: the input arrangement travels as a pointer in
    // the integer value argument, the output arrangement in ptr. Both structs live on this stack
    // frame, so they are valid for the duration of the call. Returns whether the effect accepted
    // the pair.
    static bool Arrange(platform::vst::CVstEffectBase& fx, VstInt32 type, int channels, VstInt32 outType, int outChannels)
    {
        VstSpeakerArrangement in{};
        VstSpeakerArrangement out{};
        in.type = type;
        in.numChannels = channels;
        out.type = outType;
        out.numChannels = outChannels;
        return fx.getAeffect()->dispatcher(fx.getAeffect(), effSetSpeakerArrangement, 0,
                                           reinterpret_cast<VstIntPtr>(&in), &out, 0.0f) != 0;
    }
    // Presses and releases at one point. Modifiers such as kControl belong to the press; the
    // release carries no buttons.
    static void Click(gui::CFrame& frame, CPoint at, int32_t buttons = kLButton)
    {
        frame.mouseDown(at, buttons);
        frame.mouseUp(at, 0);
    }
    // Counts the parameters that have a value text in the current layout. Sixteen indexes reach
    // past the panner's 15 parameters, so valueText() must return null for an index without a
    // text.
    static int Texts(const PluginEditorBase& e)
    {
        int n = 0;
        for (int i = 0; i < 16; ++i)
            n += e.valueText(i) != nullptr;
        return n;
    }
    // The bare field picture at a field-relative position. Comparing it with the rendered frame
    // tells whether a source icon covers that spot.
    static QRgb FieldPixel(int x, int y)
    {
        return gui::CBitmap::Load("QVLDSurroundPan", 113, false, false)->image().pixel(x, y);
    }
};

// The layout follows the input arrangement: it is checked in stereo and in 5.1, when switched
// while open, and when switched while closed and shown at the next opening.
TEST_F(Editors, PannerLayoutsFollowTheInputArrangement)
{
    SurroundPanEffect fx(&TestHostCallback);
    auto* ed = dynamic_cast<SurroundPanEditor*>(fx.editor());
    ASSERT_NE(ed, nullptr);
    EXPECT_TRUE(fx.getAeffect()->flags & effFlagsHasEditor);
    ERect* r = nullptr;
    // The size is asked for before the editor is opened, as a host does to prepare its window.
    ASSERT_EQ(fx.getAeffect()->dispatcher(fx.getAeffect(), effEditGetRect, 0, 0, &r, 0.0f), 1);
    EXPECT_EQ(r->right, 600);
    EXPECT_EQ(r->bottom, 380);

    ASSERT_TRUE(ed->openModel());
    const QImage background111 = gui::CBitmap::Load("QVLDSurroundPan", 111, false, false)->image();
    const QImage background133 = gui::CBitmap::Load("QVLDSurroundPan", 133, false, false)->image();
    // Two null images compare equal, so a picture that failed to load has to stop the test here
    // instead of matching an empty background.
    ASSERT_FALSE(background111.isNull());
    // Holds the background by reference, so the images above must outlive both layouts.
    struct Layout {
        bool surround;
        int fieldLeft, fieldTop, texts;
        bool guides;
        const QImage& background;
    };
    // An ASSERT that fails in here leaves the lambda, not the test. The first one guards the
    // panField() calls that follow.
    auto check = [&](const Layout& l) {
        ASSERT_NE(ed->panField(), nullptr);
        EXPECT_EQ(ed->panField()->size().left, l.fieldLeft);
        EXPECT_EQ(ed->panField()->size().top, l.fieldTop);
        EXPECT_EQ(Texts(*ed), l.texts);
        // The guide sliders 0 to 3 place L and R and exist in the stereo layout only, which
        // matches the drop from 7 texts to 3. The C level slider, 4, is in both layouts.
        EXPECT_EQ(ed->slider(0) != nullptr, l.guides);
        EXPECT_EQ(ed->slider(3) != nullptr, l.guides);
        EXPECT_NE(ed->slider(4), nullptr);
        EXPECT_EQ(ed->frame()->background()->image(), l.background);
        const QImage shown = ed->frame()->render();
        // The middle of the field's left edge carries no source, so the bare picture must show
        // through there. That proves the field is drawn at the expected origin.
        EXPECT_EQ(shown.pixel(l.fieldLeft + 5, l.fieldTop + 86), FieldPixel(5, 86));
        // The L source on its loudspeaker at the top left; C only in 5.1.
        EXPECT_EQ(ed->panField()->hit({l.fieldLeft + 3, l.fieldTop + 3}), PanField::kL);
        // The C source sits at the top centre of the field. In 5.1 its icon covers the pixel, so
        // the comparison with the bare picture is false; in stereo it is true. Either way it must
        // be the opposite of surround.
        EXPECT_NE(shown.pixel(l.fieldLeft + 86, l.fieldTop + 9) == FieldPixel(86, 9), l.surround);
        Keep(shown, l.surround ? "panner-5.1" : "panner-stereo");
    };
    const Layout stereo{false, 97, 111, 7, true, background111};
    const Layout surround{true, 76, 122, 3, false, background133};
    check(stereo);
    // Switched while open, and back; then switched while closed.
    ASSERT_TRUE(Arrange(fx, kSpeakerArr51, 6, kSpeakerArr51, 6));
    check(surround);
    // Stereo in with 5.1 out still gives the stereo layout, as the output arrangement does not
    // decide it.
    ASSERT_TRUE(Arrange(fx, kSpeakerArrStereo, 2, kSpeakerArr51, 6));
    check(stereo);
    ed->close();
    EXPECT_FALSE(ed->isOpen());
    ASSERT_TRUE(Arrange(fx, kSpeakerArr51, 6, kSpeakerArr51, 6));
    // While closed there is no frame to rebuild, so the effect's new arrangement can show only
    // when openModel() builds the next one.
    EXPECT_EQ(ed->frame(), nullptr);
    ASSERT_TRUE(ed->openModel());
    check(surround);
    EXPECT_EQ(ed->getInputArrangement(), kSpeakerArr51);
}

// Follows one value both ways: from a drag through the control to the effect and the host, and
// from the host back into the control, with the editor open and closed.
TEST_F(Editors, AControlChangeReachesTheEffectAndTheHostWithinAnEdit)
{
    SurroundPanEffect fx(&TestHostCallback);
    auto* ed = dynamic_cast<SurroundPanEditor*>(fx.editor());
    ASSERT_TRUE(ed->openModel());
    LitHandleSlider* c = ed->slider(SurroundPanProcessor::kCLevel);
    ASSERT_NE(c, nullptr);
    // The C slider starts at the top of its travel: drag it half way down.
    const int grab = c->size().top + c->handleRect().top + 4;
    gui::CFrame& frame = *ed->frame();
    // Moving down lowers the value, and 57 pixels are about half of the travel, so the level goes
    // from 1.0 to about 0.5.
    frame.mouseDown({358, grab}, kLButton);
    frame.mouseMove({358, grab + 57}, kLButton);
    frame.mouseUp({358, grab + 57}, 0);
    const float v = fx.getParameter(SurroundPanProcessor::kCLevel);
    EXPECT_NEAR(v, 0.5f, 0.01f);
    EXPECT_EQ(c->getValue(), v);
    // The smallest valid sequence is begin, one automate, end. Each mouse move may add an
    // automate, so the last value is looked up as the second request from the end, and it has to
    // equal the value the effect holds.
    ASSERT_GE(HostRequests().size(), 3u);
    EXPECT_EQ(HostRequests().front().opcode, audioMasterBeginEdit);
    EXPECT_EQ(HostRequests().front().index, SurroundPanProcessor::kCLevel);
    EXPECT_EQ(HostRequests()[1].opcode, audioMasterAutomate);
    EXPECT_EQ(HostRequests()[HostRequests().size() - 2].value, v);
    EXPECT_EQ(HostRequests().back().opcode, audioMasterEndEdit);
    char display[48] = {};
    char label[24] = {};
    fx.getParameterDisplay(SurroundPanProcessor::kCLevel, display);
    fx.getParameterLabel(SurroundPanProcessor::kCLevel, label);
    // The text beside the slider is the effect's own display text with its label appended, so the
    // editor and a host's generic view agree.
    EXPECT_EQ(ed->valueText(SurroundPanProcessor::kCLevel)->text(), std::string(display) + label);

    // The field's drag is an edit of each position; Control-click sends all ten.
    HostRequests().clear();
    // The point lies in the field away from the sources, so Control-click acts on the field as a
    // whole. Five sources with x and y each make ten automate requests; begin and end requests are
    // left out of the count.
    Click(frame, {180, 200}, kControl | kLButton);
    int automated = 0;
    for (const HostRequest& r : HostRequests())
        automated += r.opcode == audioMasterAutomate;
    EXPECT_EQ(automated, 10);

    // A host change comes back into the control; a program change while closed shows
    // at the next open.
    fx.setParameter(SurroundPanProcessor::kCLevel, 0.25f);
    // No idle() is needed here because setParameter() runs on the editor's own thread.
    EXPECT_EQ(c->getValue(), 0.25f);
    ed->close();
    // Both changes happen with no controls to update. The LFE level is set after the program
    // change, since loading a program afterwards could replace it.
    fx.getAeffect()->dispatcher(fx.getAeffect(), effSetProgram, 0, 1, nullptr, 0.0f);
    fx.setParameter(SurroundPanProcessor::kLfeLevel, 0.75f);
    ASSERT_TRUE(ed->openModel());
    EXPECT_EQ(ed->slider(SurroundPanProcessor::kCLevel)->getValue(), fx.getParameter(SurroundPanProcessor::kCLevel));
    // Program 1 holds another C level than the 0.25 set before, so this shows that the program
    // change itself took effect.
    EXPECT_NE(ed->slider(SurroundPanProcessor::kCLevel)->getValue(), 0.25f);
    EXPECT_EQ(ed->slider(SurroundPanProcessor::kLfeLevel)->getValue(), 0.75f);
}

// For each editor the help button is pressed without a registry entry and then twice with one; the
// replaced opener records paths instead of launching a viewer.
TEST_F(Editors, TheHelpButtonOpensTheHelpOncePerPress)
{
    const char* tmp = std::getenv("QVLD_TEST_TMP");
    const std::string machine = std::string(tmp ? tmp : "/tmp") + "/plugin-help-machine";
    // Entries left by an earlier run would make the first press open something, so the registry
    // folder is emptied before it is put in place.
    QDir(QString::fromStdString(machine)).removeRecursively();
    setenv("QVLD_REGISTRY_MACHINE_DIR", machine.c_str(), 1);
    std::vector<std::string> opened;
    // The opener refers to the local vector, so it must be taken out again before that vector goes
    // out of scope.
    SetHelpOpener([&](const std::string& path) { opened.push_back(path); });

    SurroundPanEffect pan(&TestHostCallback);
    DownmixEffect downmix(&TestHostCallback);
    MultiFaderEffect fader(&TestHostCallback);
    struct Plugin {
        PluginEditor* editor;
        const char* key;
        CPoint help;
    };
    const Plugin plugins[] = {
        {pan.editor(), "Panner", {570, 15}},
        {downmix.editor(), "Downmix", {400, 15}},
        {fader.editor(), "Fader", {345, 15}},
    };
    for (const Plugin& p : plugins) {
        opened.clear();
        auto* editor = dynamic_cast<PluginEditorBase*>(p.editor);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->openModel());
        // The editor is already open when the key is created below, so the path has to be looked
        // up at the press and not kept from opening.
        Click(*editor->frame(), p.help); // no key: nothing
        EXPECT_TRUE(opened.empty()) << p.key;
        const std::string key = std::string("SOFTWARE\\Quenvar Corporation\\Marovane Effect Plugins\\HelpFile\\") + p.key;
        platform::RegistryKey k;
        ASSERT_EQ(platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, key, k), S_OK);
        const std::string path = std::string("/usr/share/doc/") + p.key + ".html";
        // A REG_SZ value is stored with its terminating zero, hence the size plus one.
        ASSERT_EQ(k.SetValue("HelpPath", platform::REG_SZ, path.c_str(), static_cast<uint32_t>(path.size() + 1)), S_OK);
        // Two full clicks must give exactly two openings; a reaction to the release as well would
        // give four.
        Click(*editor->frame(), p.help);
        Click(*editor->frame(), p.help);
        EXPECT_EQ(opened, (std::vector<std::string>{path, path})) << p.key;
    }
    SetHelpOpener(nullptr);
    unsetenv("QVLD_REGISTRY_MACHINE_DIR");
}

TEST_F(Editors, DownmixShowsItsDefaultsAndFlipsTheInverts)
{
    DownmixEffect fx(&TestHostCallback);
    auto* ed = dynamic_cast<DownmixEditor*>(fx.editor());
    ASSERT_TRUE(ed->openModel());
    // Indexes 1, 3, 5 and 7 are the invert switches and have no value text. Dashes stand for a
    // fader at its bottom, and only the output level carries its unit.
    const std::pair<int, const char*> texts[] = {{0, "-3.0"}, {2, "--"}, {4, "--"}, {6, "-3.0"},
                                                 {8, "-3.0"}, {9, "--"}, {10, "0.0dB"}};
    for (const auto& [index, text] : texts)
        EXPECT_EQ(ed->valueText(index)->text(), text) << index;
    EXPECT_EQ(Texts(*ed), 7);
    for (int tag : {1, 3, 5, 7})
        EXPECT_EQ(ed->invert(tag)->getValue(), 0.0f);
    // Two clicks on the same switch turn it on and off again, so each click flips it once.
    Click(*ed->frame(), {40, 262});
    EXPECT_EQ(fx.getParameter(1), 1.0f);
    Click(*ed->frame(), {40, 262});
    EXPECT_EQ(fx.getParameter(1), 0.0f);
    // Control-click on a fader after a move returns it to its value at opening.
    ed->fader(0)->setValue(0.2f);
    fx.setParameter(0, 0.2f);
    Click(*ed->frame(), {45, 100}, kControl | kLButton);
    EXPECT_NEAR(fx.getParameter(0), 0.9278846f, 1e-6);
    Keep(ed->frame()->render(), "downmix");
}

// Covers the strip count per arrangement, the gang's level offset with its end stops, Hold Reset
// and the Decay Time default. The steps build on each other's state, so their order matters.
TEST_F(Editors, MultiFaderStripsGangAndHoldReset)
{
    MultiFaderEffect fx(&TestHostCallback);
    auto* ed = dynamic_cast<MultiFaderEditor*>(fx.editor());
    ASSERT_TRUE(Arrange(fx, kSpeakerArrStereo, 2, kSpeakerArrStereo, 2));
    ASSERT_TRUE(ed->openModel());
    // A strip counts only when both its fader and its meter exist.
    auto strips = [&] {
        int n = 0;
        for (int i = 0; i < 6; ++i)
            n += ed->fader(i) != nullptr && ed->meter(i) != nullptr;
        return n;
    };
    EXPECT_EQ(strips(), 2);
    EXPECT_EQ(Texts(*ed), 2);
    Keep(ed->frame()->render(), "multifader-2");
    ASSERT_TRUE(Arrange(fx, kSpeakerArr51, 6, kSpeakerArr51, 6));
    EXPECT_EQ(strips(), 6);
    EXPECT_EQ(Texts(*ed), 6);
    Keep(ed->frame()->render(), "multifader-6");
    ASSERT_TRUE(Arrange(fx, kSpeakerArrStereo, 2, kSpeakerArrStereo, 2));
    EXPECT_EQ(strips(), 2);
    // Going back to two channels must also bring back the narrow layout's own background.
    EXPECT_EQ(ed->frame()->background()->image(), gui::CBitmap::Load("QVLDMultiFader", 128, false, false)->image());

    // The gang: L at 0 dB and R at -10 dB when engaged; moves keep the offset, and an
    // end stop gives it back when the group returns.
    auto at = [](float dB) { return MultiFaderPosition(dB) / 104.0f; };
    auto dB = [&](int param) { return BwFaderLaw(fx.getParameter(param), FaderScale::MultiFader); };
    // The gang is off while the two levels are set, so that one does not drag the other along.
    // Switching it on fixes the 10 dB distance between them.
    fx.setParameter(MultiFaderProcessor::kGang, 0.0f);
    fx.setParameter(MultiFaderProcessor::kGainL, at(0.0f));
    fx.setParameter(MultiFaderProcessor::kGainR, at(-10.0f));
    fx.setParameter(MultiFaderProcessor::kGang, 1.0f);
    EXPECT_TRUE(ed->groupControl()->lit(0));
    // Acts like a user's move: the fader is set first, then its change is reported to the editor,
    // which applies the gang.
    auto move = [&](int channel, float level) {
        LitHandleSlider* f = ed->fader(channel);
        f->setValue(at(level));
        ed->valueChanged(nullptr, f);
    };
    struct Step {
        int channel;
        float level, l, r;
    };
    // L leads R by 10 dB. Moving R to 10 would need L at 20, so L stops at 10 and the two are
    // level for a while. Moving R to -10 then puts L at 0, which shows that the stop did not
    // shrink the stored distance.
    const Step steps[] = {{0, 5.0f, 5.0f, -5.0f}, {0, 10.0f, 10.0f, 0.0f}, {1, 10.0f, 10.0f, 10.0f},
                          {1, -10.0f, 0.0f, -10.0f}};
    for (const Step& s : steps) {
        move(s.channel, s.level);
        EXPECT_NEAR(dB(MultiFaderProcessor::kGainL), s.l, 0.05f) << s.channel << " to " << s.level;
        EXPECT_NEAR(dB(MultiFaderProcessor::kGainR), s.r, 0.05f) << s.channel << " to " << s.level;
        // R's fader has to follow the effect also in the steps where L was the one moved.
        EXPECT_EQ(ed->fader(1)->getValue(), fx.getParameter(MultiFaderProcessor::kGainR));
    }
    // Gang off: each fader alone.
    Click(*ed->frame(), {70, 270});
    EXPECT_FALSE(ed->gangOn());
    move(0, -20.0f);
    EXPECT_NEAR(dB(MultiFaderProcessor::kGainR), -10.0f, 0.05f);

    // Hold Reset clears every held peak and lamp once per press.
    fx.setParameter(MultiFaderProcessor::kHoldMode, 0.5f);
    for (int c = 0; c < 2; ++c) {
        // The value and the over are only stored here; advance() takes them into the held peak and
        // the lamp.
        ed->meter(c)->setValue(0.9f);
        ed->meter(c)->setOver(true);
        ed->meter(c)->advance();
        ASSERT_TRUE(ed->meter(c)->lampLit());
    }
    Click(*ed->frame(), {300, 155});
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(ed->meter(c)->peak(), 0.0f);
        EXPECT_FALSE(ed->meter(c)->lampLit());
    }
    // The parameter is back at 0.0 after the release, so the next press is again a change.
    EXPECT_EQ(fx.getParameter(MultiFaderProcessor::kHoldReset), 0.0f);
    // Control-click on Decay Time: the value sent is Slow's, so the meters fall slowly.
    Click(*ed->frame(), {300, 90}, kControl | kLButton);
    EXPECT_EQ(fx.getParameter(MultiFaderProcessor::kDecayTime), 1.0f);
    // Slow takes 78 redraws from full scale to the bottom, so the step per redraw is 1/78.
    EXPECT_NEAR(ed->meter(0)->decreaseValue(), 1.0f / 78.0f, 1e-7);
}

// A change from a foreign thread reaches the effect immediately but stays pending for the controls
// until the editor's own thread calls idle().
TEST_F(Editors, ChangesFromAnotherThreadWaitForTheEditorThread)
{
    DownmixEffect fx(&TestHostCallback);
    auto* ed = dynamic_cast<DownmixEditor*>(fx.editor());
    ASSERT_TRUE(ed->openModel());
    std::thread other([&] {
        fx.setParameter(DownmixProcessor::kOutput, 0.25f);
        ed->setInputArrangement(kSpeakerArr51);
    });
    // Joining first makes the reads below free of races with the other thread.
    other.join();
    // The effect has the value at once; the window shows it at the editor's next idle.
    EXPECT_EQ(fx.getParameter(DownmixProcessor::kOutput), 0.25f);
    QCoreApplication::processEvents();
    // Handling Qt events alone must not deliver the change; it waits for idle().
    EXPECT_NE(ed->fader(DownmixProcessor::kOutput)->getValue(), 0.25f);
    ed->idle();
    EXPECT_EQ(ed->fader(DownmixProcessor::kOutput)->getValue(), 0.25f);
}

TEST_F(Editors, WordedPicturesFollowTheInterfaceLanguage)
{
    // The third argument selects the language of the picture and the fourth makes magenta
    // transparent.
    const auto en = gui::CBitmap::Load("QVLDMultiFader", 127, false, false);
    const auto fr = gui::CBitmap::Load("QVLDMultiFader", 127, true, false);
    ASSERT_TRUE(en && fr);
    EXPECT_NE(en->image(), fr->image());
    // A picture without words exists once and serves both.
    EXPECT_EQ(gui::CBitmap::Load("QVLDMultiFader", 125, true, false)->image(),
              gui::CBitmap::Load("QVLDMultiFader", 125, false, false)->image());
    // An unknown picture number gives a null pointer, not an empty bitmap.
    EXPECT_EQ(gui::CBitmap::Load("QVLDMultiFader", 999, false, false), nullptr);
    // Transparent pictures leave out magenta.
    const auto led = gui::CBitmap::Load("QVLDMultiFader", 125, false, true);
    // The corner lies outside the round LED and is left out, while a point inside it stays opaque.
    EXPECT_EQ(qAlpha(led->image().pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(led->image().pixel(7, 7)), 255);
}

TEST_F(Editors, MetersFollowTheEffectAtEachRefresh)
{
    SurroundPanEffect fx(&TestHostCallback);
    auto* ed = dynamic_cast<SurroundPanEditor*>(fx.editor());
    // The rate has to be set first because it determines how many frames make one refresh: 48000 /
    // 30 = 1600, exactly the block processed below.
    fx.setSampleRate(48000.0f);
    ASSERT_TRUE(ed->openModel());
    Buffers in(6, 1600, 1.0f);
    Buffers out(6, 1600);
    fx.processReplacing(in.get(), out.get(), 1600); // one refresh falls due (1/30 s)
    // Processing only makes the levels available; idle() carries them into the meters.
    ed->idle();
    EXPECT_GT(ed->meter(0)->getValue(), 0.0f);
    // Switching the effect off clears the meters at once, without another idle().
    fx.getAeffect()->dispatcher(fx.getAeffect(), effMainsChanged, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(ed->meter(0)->getValue(), 0.0f);
}

// Opens, closes and reopens each editor in the same parent window through the loaded modules, then
// checks the parent and child relation in-process, where the editor's widget can be reached.
TEST_F(Editors, EachEditorOpensIntoAnX11WindowThroughItsModule)
{
    QVLD_REQUIRE_X11_OR_SKIP();
    struct Case {
        const char* module;
        int width, height;
    };
    for (const Case& c : {Case{"QVLDSurroundPan", 600, 380}, Case{"QVLDDownmix", 428, 296},
                          Case{"QVLDMultiFader", 373, 296}}) {
        PluginHost host(c.module);
        ASSERT_NE(host.effect(), nullptr);
        int w = 0, h = 0;
        ASSERT_TRUE(host.editorRect(w, h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        QWidget parent;
        parent.resize(w, h);
        parent.show();
        ASSERT_TRUE(host.openEditor(static_cast<uintptr_t>(parent.winId()))) << c.module;
        QCoreApplication::processEvents();
        host.idleEditor();
        host.closeEditor();
        ASSERT_TRUE(host.openEditor(static_cast<uintptr_t>(parent.winId()))) << c.module;
        // The parent was declared after the host and is destroyed before it, so the editor is
        // closed explicitly while its parent window still exists.
        host.closeEditor();
    }
    // In-process: the editor's window is a child of the host's.
    SurroundPanEffect fx(&TestHostCallback);
    QWidget parent;
    parent.show();
    AEffect* e = fx.getAeffect();
    ASSERT_EQ(e->dispatcher(e, effEditOpen, 0, 0, reinterpret_cast<void*>(parent.winId()), 0.0f), 1);
    auto* ed = dynamic_cast<SurroundPanEditor*>(fx.editor());
    ASSERT_NE(ed->widget(), nullptr);
    ASSERT_NE(ed->widget()->windowHandle()->parent(), nullptr);
    EXPECT_EQ(ed->widget()->windowHandle()->parent()->winId(), parent.winId());
    // An open editor answers a second open request with success and does not look at the missing
    // parent. After closing, the same request fails because there is no window to open into.
    EXPECT_EQ(e->dispatcher(e, effEditOpen, 0, 0, nullptr, 0.0f), 1); // already open
    e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(ed->widget(), nullptr);
    EXPECT_EQ(e->dispatcher(e, effEditOpen, 0, 0, nullptr, 0.0f), 0); // no window to open into
}

// The program's own host opens each editor into its Qt editor window.
TEST_F(Editors, TheProgramsHostShowsEachEditorInItsEditorWindow)
{
    QVLD_REQUIRE_X11_OR_SKIP();
    fxhost::BwQtWindowProvider windows;
    // The provider must be installed before a host opens a window, and it is removed at the end
    // because it is a local object.
    fxhost::BwSetWindowProvider(&windows);
    struct Case {
        const char* module;
        int width, height;
    };
    for (const Case& c : {Case{"QVLDSurroundPan", 600, 380}, Case{"QVLDDownmix", 428, 296},
                          Case{"QVLDMultiFader", 373, 296}}) {
        QWidget parent;
        parent.show();
        fxhost::BW_BS_VSTHOST_vsthost2 host;
        const std::string path = ModulePath(c.module);
        ASSERT_TRUE(host.Open(nullptr, nullptr, std::u16string(path.begin(), path.end()), 48000, 512, u"QVLD", u"Q", 1, 0));
        ASSERT_TRUE(host.OpenEditorWindow(&parent)) << c.module;
        EXPECT_TRUE(host.IsEditorOpen());
        int32_t w = 0, h = 0;
        host.EditorWindowSize(&w, &h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        QCoreApplication::processEvents();
        host.CloseEditorWindow();
        EXPECT_FALSE(host.IsEditorOpen());
        host.Unload();
    }
    fxhost::BwSetWindowProvider(nullptr);
}

// One thread processes audio and another changes parameters while this thread opens, rearranges,
// idles and closes the editor.
TEST_F(Editors, ProcessingStaysCleanWhileTheEditorOpensClosesAndSwitches)
{
    MultiFaderEffect fx(&TestHostCallback);
    fx.setSampleRate(48000.0f);
    auto* ed = dynamic_cast<MultiFaderEditor*>(fx.editor());
    QWidget parent;
    // Under X11 the editor opens into a real parent window; on other Qt platforms the model alone
    // is opened, so the test runs there too.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (x11)
        parent.show();
    // Counts the worker threads still busy; each lowers it once when its loop ends.
    std::atomic<int> running{2};
    std::thread audio([&] {
        Buffers in(6, 512, 0.5f);
        Buffers out(6, 512);
        for (int i = 0; i < 3000; ++i)
            fx.processReplacing(in.get(), out.get(), 512);
        --running;
    });
    std::thread automation([&] {
        // 11 indexes and 7 levels have no common factor, so in 77 steps each index meets each
        // level from 0 to 1.
        for (int i = 0; i < 3000; ++i)
            fx.setParameter(i % 11, static_cast<float>(i % 7) / 6.0f);
        --running;
    });
    AEffect* e = fx.getAeffect();
    // Runs until both workers are done, and at least four rounds even if they finish early.
    for (int round = 0; running.load() > 0 || round < 4; ++round) {
        if (x11)
            e->dispatcher(e, effEditOpen, 0, 0, reinterpret_cast<void*>(parent.winId()), 0.0f);
        else
            ed->openModel();
        for (int k = 0; k < 5; ++k) {
            // Even k is stereo and odd k is 5.1, so each round begins and ends in stereo and
            // switches four times in between.
            Arrange(fx, k % 2 ? kSpeakerArr51 : kSpeakerArrStereo, k % 2 ? 6 : 2, k % 2 ? kSpeakerArr51 : kSpeakerArrStereo,
                    k % 2 ? 6 : 2);
            QCoreApplication::processEvents();
            e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
        }
        e->dispatcher(e, effEditClose, 0, 0, nullptr, 0.0f);
        QCoreApplication::processEvents();
    }
    // Both threads use the effect and the counter by reference, so they must end before these
    // leave scope.
    audio.join();
    automation.join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ed->isOpen());
}

} // namespace
} // namespace plugins::test
