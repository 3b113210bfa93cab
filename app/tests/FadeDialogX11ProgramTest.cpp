// The fade dialog as a person uses it in the running program on the X server: a song of
// 44.1 kHz without fades imported, the dialog opened from the song bar's context menu or
// from Edit on the menu bar, its curves chosen and its sliders dragged, clicked and moved
// with the keys, OK (the button or Return) or Cancel (Escape). The song then holds what
// the dialog showed, and the WAVE file of the output step holds the faded sound.

#include "app/tests/SessionTestSupport.h"
#include "app/tests/StartupHostFixture.h"

#include "app/DefaultProgramParts.h"
#include "editing/dialogs/CLDDlgFadeInOutSetting.h"
#include "editing/dialogs/CLDStageSlider.h"
#include "editing/timeline/CLDOutputTrackTimelineViews.h"
#include "model/nodes/CMtSoundElement.h"
#include "model/nodes/CMtSoundProcessTarget.h"
#include "platform/ui/CMenuBar.h"
#include "platform/ui/stage/CZuStageView.h"
#include "platform/ui/testing/XUserInput.h"
#include "shell/stage/CStageMenu.h"

#include <QMenu>
#include <QTest>

#include <cmath>
#include <functional>
#include <optional>

namespace {

using namespace sessiontest;
using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuRect;
using platform::ui::stage::CZuStageView;

constexpr int kRate = 44100;
constexpr int64_t kFrames = 20 * kRate;
constexpr uint32_t kFadeCommand = 32830;
// The song's level on each side: a constant, so that each output sample is the fade's
// gain at its place times this level.
constexpr double kLeft = 0.5, kRight = -0.25;

// Levels of the fade curves at table indexes (each curve falls from 1.0 at index 0 to 0.0
// at index 250): the -3 dB curve and the -20 dB curve.
struct CurveRow {
    int index;
    double minus3, minus20;
};
constexpr CurveRow kCurveRows[] = {{25, 0.931364, 0.623524}, {100, 0.752434, 0.154637}, {200, 0.488632, 0.006897}};

class FadeDialogX11Test : public startuptest::StartupHostTest {
protected:
    void SetUp() override
    {
        StartupHostTest::SetUp();
        input.emplace(); // on the application's platform, which the fixture has made
        if (!input->Available())
            GTEST_SKIP() << input->Why();
        UseWorkFolder(sandbox.Root() / "work");
        UseProgramTexts();
        UseImportFramework(sandbox.Root() / "plugins");
        // The menus the program reads beside itself.
        SetStageMenuFile(fs::path(QVLD_DATA_DIR) / "Text" / "QVLDMenu.txt");
        messages.answer = IDYES;
        fs::create_directories(sources);
        pooltest::WriteWave((sources / "level.wav").string(), 2, 24, kRate, kFrames,
                            [](int64_t, int c) { return c == 0 ? kLeft : kRight; });
    }
    void TearDown() override
    {
        CDsAudioConverter::SetManagerSource(nullptr);
        SetStageMenuFile({});
        StartupHostTest::TearDown();
    }

    // The global screen point of a stage point of the window.
    static QPoint Global(CBrantwellDlg& window, int x, int y)
    {
        auto* view = window.findChild<CZuStageView*>();
        return view->mapToGlobal(window.FromStage({x, y}));
    }
    static QPoint Centre(CBrantwellDlg& window, const CZuItem& item)
    {
        const CZuRect r = item.StageRect();
        return Global(window, r.x + r.w / 2, r.y + r.h / 2);
    }
    // The screen point on a slider's track at which its thumb stands for `position`.
    static QPoint SliderPoint(CBrantwellDlg& window, const CLDStageSlider& slider, int position)
    {
        const CZuRect r = slider.StageRect();
        const int travel = r.w - CLDStageSlider::kThumbWidth;
        const int x = r.x + CLDStageSlider::kThumbWidth / 2 + (position - slider.GetMin()) * travel / (slider.GetMax() - slider.GetMin());
        return Global(window, x, r.y + r.h / 2);
    }
    static void Shot(QWidget& widget, const std::string& name)
    {
        fs::create_directories(QVLD_SCREENSHOT_DIR);
        EXPECT_TRUE(widget.grab().save(QString::fromStdString(std::string(QVLD_SCREENSHOT_DIR) + "/" + name + ".png")));
    }

    // A new 24-bit project of 44.1 kHz in the editing step with the song imported, the
    // window active on the X server and the tracks view shown by its button.
    void ShowTheSong(CBrantwellDlg& window)
    {
        CZuStageCustom& stage = window.Stage();
        ASSERT_TRUE(ShowNewProjectIn(window, "Step2"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20000)) << "the main window never showed on the X server";
        window.activateWindow();
        ASSERT_TRUE(xuser::WaitUntil([&] { return window.isActiveWindow(); }, 20000)) << "the main window never became active";
        stage.GetProjectController().GetProject()->SetAudioFormat({2, 24, kRate});
        ImportWithKeys(window, sources, {"level.wav"});
        ASSERT_EQ(Sections(stage).size(), 1u);
        ASSERT_EQ(Target(stage)->GetEnvelope(), nullptr) << "the imported song has no fades";
        input->Click(Centre(window, *stage.FindItem("EditMode1")));
        ASSERT_TRUE(xuser::WaitUntil([&] { return Bar(stage) != nullptr && stage.IsShown(*Bar(stage)); }, 20000))
            << "the tracks view never showed the song's bar";
    }
    static CMtSoundProcessTarget* Target(CZuStageCustom& stage)
    {
        return dynamic_cast<CMtSoundProcessTarget*>(Song(stage)->GetElement(0, 0));
    }
    static CZuItem* Bar(CZuStageCustom& stage)
    {
        CLDOutputTrackTimeline* timeline = Timeline(stage);
        return timeline != nullptr ? timeline->GetBar(0) : nullptr;
    }
    static CLDDlgFadeInOutSetting* Dialog(CZuStageCustom& stage)
    {
        return dynamic_cast<CLDDlgFadeInOutSetting*>(stage.FindItem("LDDlgFadeInOutSetting", "CLDDlgFadeInOutSetting"));
    }
    static QAction* FadeItem(QMenu& menu)
    {
        for (QAction* action : menu.actions())
            if (action->data().toInt() == static_cast<int>(kFadeCommand))
                return action;
        return nullptr;
    }
    // Runs `use` on the fade dialog once it is open: it runs its own loop inside the click
    // that opened it, so it is used from there. `open` gives the click.
    void UseDialog(CZuStageCustom& stage, const std::function<void()>& open, const std::function<void(CLDDlgFadeInOutSetting&)>& use)
    {
        CLDDlgFadeInOutSetting* dialog = Dialog(stage);
        ASSERT_NE(dialog, nullptr);
        bool used = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (used || !dialog->IsRunning())
                return;
            used = true;
            probe.stop();
            use(*dialog);
        });
        probe.start(20);
        open();
        ASSERT_TRUE(xuser::WaitUntil([&] { return used && !dialog->IsRunning(); }, 60000))
            << "the fade dialog did not open and close";
    }
    // The song bar's context menu, as a right click gives it (held until the menu shows:
    // the menu runs its own loop inside the press), and its fade item.
    void OpenFromTheBarsMenu(CBrantwellDlg& window)
    {
        bool chosen = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            QMenu* menu = xuser::OpenPopup();
            if (chosen || menu == nullptr || !menu->isVisible())
                return;
            chosen = true;
            probe.stop();
            input->Release(Qt::RightButton);
            QAction* fade = FadeItem(*menu);
            ASSERT_NE(fade, nullptr) << "the bar's menu has no fade item";
            ASSERT_TRUE(fade->isEnabled());
            Shot(*menu, "FadeBarMenu");
            ASSERT_TRUE(input->ClickMenuItem(menu, fade));
        });
        probe.start(20);
        input->MoveTo(Centre(window, *Bar(window.Stage())));
        input->Press(Qt::RightButton);
        ASSERT_TRUE(xuser::WaitUntil([&] { return chosen; }, 20000)) << "the right click on the song's bar opened no menu";
    }
    // Edit > Fade In and Out... on the menu bar.
    void OpenFromTheEditMenu(CBrantwellDlg& window)
    {
        platform::ui::CMenuBar* bar = window.MenuBar();
        ASSERT_NE(bar, nullptr);
        input->Click(bar->mapToGlobal(bar->ButtonRect(1).center()));
        ASSERT_TRUE(xuser::WaitUntil([&] { return bar->OpenPopup() != nullptr && bar->OpenPopup()->isVisible(); }, 20000))
            << "the click on Edit opened no menu";
        QAction* fade = FadeItem(*bar->OpenPopup());
        ASSERT_NE(fade, nullptr) << "the Edit menu has no fade item";
        ASSERT_TRUE(fade->isEnabled());
        ASSERT_TRUE(input->ClickMenuItem(bar->OpenPopup(), fade));
    }
    // Waits for a slider's position; false (with what it waited for) when it never comes.
    static testing::AssertionResult Reaches(const CLDStageSlider& slider, int position, const char* after)
    {
        if (xuser::WaitUntil([&] { return slider.GetPosition() == position; }, 10000))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << after << " left " << slider.name << " at " << slider.GetPosition()
                                           << ", not " << position;
    }

    std::optional<xuser::XUserInput> input;
    fs::path sources = sandbox.Root() / "sources";
    QTimer browserProbe;
};

// The level of a side of the written file at `frame`, as a fraction of full scale.
double Level(const Wave& wave, int64_t frame, int channel)
{
    return wave.At(frame, channel) / static_cast<double>(1 << (wave.bits - 1));
}

std::string Modes(CLDDlgFadeInOutSetting& dialog, const std::vector<const char*>& names)
{
    std::string out;
    for (const char* name : names)
        out += std::string(name) + "=" + dialog.SearchChildCItem(name, "", true)->GetMode() + " ";
    return out;
}

TEST_F(FadeDialogX11Test, CurvesChosenAndSlidersMovedByMouseAndKeysAreWhatTheSongAndItsFileHold)
{
    bool checked = false;
    const int code = RunStepsThenFinish(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(ShowTheSong(window));

        // What the dialog shows when OK is clicked.
        int inShown = -1, outShown = -1;
        std::string inModes, outModes;
        ASSERT_NO_FATAL_FAILURE(UseDialog(stage, [&] { OpenFromTheBarsMenu(window); }, [&](CLDDlgFadeInOutSetting& dialog) {
            CLDStageSlider* in = dialog.FadeInSlider();
            CLDStageSlider* out = dialog.FadeOutSlider();
            ASSERT_TRUE(in != nullptr && out != nullptr && stage.IsShown(*in) && stage.IsShown(*out))
                << "the dialog shows no length sliders";
            EXPECT_EQ(in->GetPosition(), 0);
            EXPECT_EQ(out->GetPosition(), 10) << "no fade-out: the backwards slider stands at its right end";
            EXPECT_TRUE(in->HasKeyFocus()) << "the keys move the fade-in slider first";
            xuser::Settle(200);
            Shot(window, "FadeDialogOpened");

            // The curves first, while the song has no fades: -3 dB in, -20 dB out.
            input->Click(Centre(window, *dialog.SearchChildCItem("FadeIn3db", "", true)));
            input->Click(Centre(window, *dialog.SearchChildCItem("FadeOut20db", "", true)));
            EXPECT_TRUE(xuser::WaitUntil([&] { return dialog.GetFadeOutCurve() == 2; }, 10000)) << "no curve was chosen";
            // The fade-in: its thumb dragged to 6 s, then Left twice: 4 s.
            input->Drag(SliderPoint(window, *in, 0), SliderPoint(window, *in, 6));
            EXPECT_TRUE(Reaches(*in, 6, "the drag"));
            input->Key(Qt::Key_Left);
            input->Key(Qt::Key_Left);
            EXPECT_TRUE(Reaches(*in, 4, "Left twice"));
            // Tab gives the keys to the fade-out: Home, a 10 s fade; a click on its track
            // at 9 (1 s), Page Up: 7, a 3 s fade.
            input->Key(Qt::Key_Tab);
            EXPECT_TRUE(xuser::WaitUntil([&] { return out->HasKeyFocus(); }, 10000)) << "Tab left the keys with " << (in->HasKeyFocus() ? "the fade-in" : "no slider");
            input->Key(Qt::Key_Home);
            EXPECT_TRUE(Reaches(*out, 0, "Home"));
            input->Click(SliderPoint(window, *out, 9));
            EXPECT_TRUE(Reaches(*out, 9, "the click on the track"));
            input->Key(Qt::Key_PageUp);
            EXPECT_TRUE(Reaches(*out, 7, "Page Up"));
            EXPECT_EQ(in->GetPosition(), 4) << "the keys for the fade-out moved the fade-in too";
            xuser::Settle(200);
            Shot(window, "FadeDialogChosen");
            inShown = in->GetPosition();
            outShown = out->GetPosition();
            inModes = Modes(dialog, {"FadeIn6db", "FadeIn3db", "FadeIn20db"});
            outModes = Modes(dialog, {"FadeOut6db", "FadeOut3db", "FadeOut20db"});
            input->Click(Centre(window, *dialog.SearchChildCItem("FadeOk", "", true)));
        }));

        // What the dialog showed is what the song holds: 4 s in on -3 dB, 3 s out on -20 dB.
        EXPECT_EQ(inShown, 4);
        EXPECT_EQ(outShown, 7);
        EXPECT_EQ(inModes, "FadeIn6db=Off FadeIn3db=On FadeIn20db=Off ");
        EXPECT_EQ(outModes, "FadeOut6db=Off FadeOut3db=Off FadeOut20db=On ");
        CMtSoundProcessTarget* target = Target(stage);
        EXPECT_EQ(target->GetFadeIn(), 4.0 * kRate);
        EXPECT_EQ(target->GetFadeOut(), 3.0 * kRate);
        EXPECT_EQ(target->GetFadeInCurve(), 1);
        EXPECT_EQ(target->GetFadeOutCurve(), 2);
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), messages.texts[15007]);

        // The output step writes the song as a WAVE file of the project's 24 bits.
        Go(stage, "Step3");
        std::vector<fs::path> written;
        ASSERT_NO_FATAL_FAILURE(WriteWaveFiles(stage, sandbox.Root() / "written", browserProbe, {}, written));
        ASSERT_EQ(written.size(), 1u);
        const Wave wave = ReadWave(written[0]);
        ASSERT_EQ(wave.rate, kRate);
        ASSERT_EQ(wave.bits, 24);
        ASSERT_EQ(wave.Frames(), kFrames);

        // A fade of L frames stands at table index i over the frames from i * L / 250 on
        // (the fade-in reads its curve from the end); the middle of that stretch is read.
        const int64_t in = 4 * kRate, out = 3 * kRate, outStart = kFrames - out;
        const auto middle = [](int index, int64_t length) { return (2 * index + 1) * length / 500; };
        for (const CurveRow& row : kCurveRows)
            for (int c = 0; c < 2; ++c) {
                SCOPED_TRACE(testing::Message() << "table index " << row.index << ", side " << c);
                const double level = c == 0 ? kLeft : kRight;
                EXPECT_NEAR(Level(wave, middle(250 - row.index, in), c), level * row.minus3, 1e-4) << "fade-in";
                EXPECT_NEAR(Level(wave, outStart + middle(row.index, out), c), level * row.minus20, 1e-4) << "fade-out";
            }
        // Halfway into the fade-in the -3 dB curve gives half the power; between the fades
        // the song keeps its level.
        EXPECT_NEAR(20 * std::log10(Level(wave, in / 2 + 100, 0) / kLeft), -3.0, 0.2);
        EXPECT_NEAR(Level(wave, kFrames / 2, 0), kLeft, 1e-4);
        EXPECT_NEAR(Level(wave, kFrames / 2, 1), kRight, 1e-4);
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

TEST_F(FadeDialogX11Test, FromTheEditMenuEscapeCancelsAndReturnKeepsWhatTheKeysSet)
{
    bool checked = false;
    const int code = RunStepsThenFinish(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(ShowTheSong(window));
        input->Click(Centre(window, *Bar(stage))); // the song chosen for the menu
        // Right three times, then Escape: nothing is kept.
        ASSERT_NO_FATAL_FAILURE(UseDialog(stage, [&] { OpenFromTheEditMenu(window); }, [&](CLDDlgFadeInOutSetting& dialog) {
            for (int i = 0; i < 3; ++i)
                input->Key(Qt::Key_Right);
            EXPECT_TRUE(Reaches(*dialog.FadeInSlider(), 3, "Right three times"));
            input->Key(Qt::Key_Escape);
        }));
        EXPECT_EQ(Target(stage)->GetFadeIn(), 0.0);
        EXPECT_EQ(Target(stage)->GetEnvelope(), nullptr) << "a cancelled dialog leaves the song as it was";
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), "");
        // Again: the curve "-20 dB" for the fade-in, End (10 s), Page Up (8 s), Return.
        ASSERT_NO_FATAL_FAILURE(UseDialog(stage, [&] { OpenFromTheEditMenu(window); }, [&](CLDDlgFadeInOutSetting& dialog) {
            EXPECT_EQ(dialog.FadeInSlider()->GetPosition(), 0);
            input->Click(Centre(window, *dialog.SearchChildCItem("FadeIn20db", "", true)));
            input->Key(Qt::Key_End);
            EXPECT_TRUE(Reaches(*dialog.FadeInSlider(), 10, "End"));
            input->Key(Qt::Key_PageUp);
            EXPECT_TRUE(Reaches(*dialog.FadeInSlider(), 8, "Page Up"));
            input->Key(Qt::Key_Return);
        }));
        EXPECT_EQ(Target(stage)->GetFadeIn(), 8.0 * kRate);
        EXPECT_EQ(Target(stage)->GetFadeInCurve(), 2);
        EXPECT_EQ(Target(stage)->GetFadeOut(), 0.0);
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), messages.texts[15007]);
        // Undo takes the fades away again.
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Target(stage)->GetFadeIn(), 0.0);
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
