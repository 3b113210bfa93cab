// The fade dialog as a person uses it in the running program on the X server: a song of
// 44.1 kHz without fades imported, the dialog opened from the song bar's context menu or
// from Edit on the menu bar, its curves chosen and its sliders dragged, clicked and moved
// with the keys, OK (the button or Return) or Cancel (Escape). The song then holds what
// the dialog showed, and the WAVE file of the output step holds the faded sound.

#include "app/tests/EditDialogX11Support.h"

#include "app/DefaultProgramParts.h"
#include "editing/dialogs/CLDDlgFadeInOutSetting.h"

#include <cmath>

namespace {

using namespace edittest;

constexpr uint32_t kFadeCommand = 32830;

using FadeDialogX11Test = EditDialogX11Test;

CLDDlgFadeInOutSetting* FadeDialog(CZuStageCustom& stage)
{
    return dynamic_cast<CLDDlgFadeInOutSetting*>(stage.FindItem("LDDlgFadeInOutSetting", "CLDDlgFadeInOutSetting"));
}

// Levels of the fade curves at table indexes (each curve falls from 1.0 at index 0 to 0.0
// at index 250): the -3 dB curve and the -20 dB curve.
struct CurveRow {
    int index;
    double minus3, minus20;
};
constexpr CurveRow kCurveRows[] = {{25, 0.931364, 0.623524}, {100, 0.752434, 0.154637}, {200, 0.488632, 0.006897}};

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
        ASSERT_NO_FATAL_FAILURE(UseDialog<CLDDlgFadeInOutSetting>(FadeDialog(stage), [&] { ChooseFromTheBarsMenu(window, kFadeCommand); }, [&](CLDDlgFadeInOutSetting& dialog) {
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
        ASSERT_NO_FATAL_FAILURE(UseDialog<CLDDlgFadeInOutSetting>(FadeDialog(stage), [&] { ChooseFromTheEditMenu(window, kFadeCommand); }, [&](CLDDlgFadeInOutSetting& dialog) {
            for (int i = 0; i < 3; ++i)
                input->Key(Qt::Key_Right);
            EXPECT_TRUE(Reaches(*dialog.FadeInSlider(), 3, "Right three times"));
            input->Key(Qt::Key_Escape);
        }));
        EXPECT_EQ(Target(stage)->GetFadeIn(), 0.0);
        EXPECT_EQ(Target(stage)->GetEnvelope(), nullptr) << "a cancelled dialog leaves the song as it was";
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), "");
        // Again: the curve "-20 dB" for the fade-in, End (10 s), Page Up (8 s), Return.
        ASSERT_NO_FATAL_FAILURE(UseDialog<CLDDlgFadeInOutSetting>(FadeDialog(stage), [&] { ChooseFromTheEditMenu(window, kFadeCommand); }, [&](CLDDlgFadeInOutSetting& dialog) {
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
