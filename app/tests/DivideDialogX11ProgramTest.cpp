// The divide-at-marks dialog as a person uses it in the running program on the X server:
// a song of 44.1 kHz with three track boundaries that lie between the dialog's whole
// milliseconds, Edit > Track Boundaries > Divide Settings..., OK clicked. A boundary the
// user did not drag keeps its exact sample, and OK without a drag is no edit at all; a
// dragged mark moves its boundary alone, undoably.

#include "app/tests/EditDialogX11Support.h"

#include "app/DefaultProgramParts.h"
#include "editing/dialogs/CLDDlgDivideSetting.h"

#include <cmath>

namespace {

using namespace edittest;

constexpr uint32_t kDivideSettings = 32816, kAddBoundary = 32798;

using DivideDialogX11Test = EditDialogX11Test;

CLDDlgDivideSetting* DivideDialog(CZuStageCustom& stage)
{
    return dynamic_cast<CLDDlgDivideSetting*>(stage.FindItem("LDDlgDivideSetting", "CLDDlgDivideSetting"));
}

std::vector<double> Boundaries(CZuStageCustom& stage)
{
    std::vector<double> out;
    CMtSoundElement* element = Song(stage)->GetElement(0, 0);
    for (int b = 0; b < element->GetTrackBoundaryCount(); ++b)
        out.push_back(element->GetTrackBoundary(b));
    return out;
}

TEST_F(DivideDialogX11Test, OkLeavesUndraggedBoundariesOnTheirSamplesAndMovesOnlyTheDraggedOne)
{
    bool checked = false;
    const int code = RunStepsThenFinish(DefaultProgramParts(), [&](CBrantwellDlg& window) {
        CZuStageCustom& stage = window.Stage();
        ASSERT_NO_FATAL_FAILURE(ShowTheSong(window));
        // Boundaries 7, 11 and 19 samples past a whole millisecond (5 s, 10 s and 15 s).
        const std::vector<double> placed = {220507, 441011, 661519};
        for (const double at : placed) {
            Timeline(stage)->MoveCursor(at, true);
            ASSERT_TRUE(stage.OnMenuCommand(kAddBoundary));
        }
        ASSERT_EQ(Boundaries(stage), placed);
        ASSERT_FALSE(SaveAs(stage, "Marks").empty());
        ASSERT_FALSE(stage.IsChanged());
        const std::string undo = stage.Controllers().edit->GetUndoName();
        input->Click(Centre(window, *Bar(stage))); // the song chosen for the menu

        // OK without a drag.
        ASSERT_NO_FATAL_FAILURE(UseDialog<CLDDlgDivideSetting>(
            DivideDialog(stage), [&] { ChooseFromTheEditMenu(window, kDivideSettings); },
            [&](CLDDlgDivideSetting& dialog) {
                EXPECT_EQ(dialog.Marks().size(), 3u);
                xuser::Settle(200);
                Shot(window, "DivideDialogOpened");
                input->Click(Centre(window, *dialog.SearchChildCItem("DivideOk", "", true)));
            }));
        EXPECT_EQ(Boundaries(stage), placed) << "OK without a drag moved the boundaries";
        // The play list's tracks still part at the exact samples.
        const std::vector<Range> tracks = Sections(stage);
        ASSERT_EQ(tracks.size(), 4u);
        for (size_t i = 0; i < placed.size(); ++i) {
            EXPECT_EQ(tracks[i].end, placed[i]);
            EXPECT_EQ(tracks[i + 1].start, placed[i] + 1);
        }
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), undo) << "OK without a drag is no edit";
        EXPECT_FALSE(stage.IsChanged()) << "OK without a drag changed the project";

        // The current mark dragged 40 pixels to the right, OK: that boundary alone moves,
        // to the millisecond the dialog shows.
        int current = -1, shownMs = -1;
        double from = 0;
        ASSERT_NO_FATAL_FAILURE(UseDialog<CLDDlgDivideSetting>(
            DivideDialog(stage), [&] { ChooseFromTheEditMenu(window, kDivideSettings); },
            [&](CLDDlgDivideSetting& dialog) {
                current = dialog.GetCurrent();
                ASSERT_TRUE(current >= 0 && current < 3);
                const auto* mark = dialog.Marks()[static_cast<size_t>(current)].get();
                ASSERT_NE(mark->handle, nullptr);
                const int before = mark->time;
                from = placed[static_cast<size_t>(current)];
                const QPoint at = Centre(window, *mark->handle);
                input->Drag(at, at + QPoint(40, 0));
                EXPECT_TRUE(xuser::WaitUntil([&] { return dialog.Marks()[static_cast<size_t>(dialog.GetCurrent())]->time > before; }, 10000))
                    << "the drag did not move the mark";
                shownMs = dialog.Marks()[static_cast<size_t>(dialog.GetCurrent())]->time;
                xuser::Settle(200);
                Shot(window, "DivideDialogDragged");
                input->Click(Centre(window, *dialog.SearchChildCItem("DivideOk", "", true)));
            }));
        ASSERT_GT(shownMs, 0);
        std::vector<double> moved = placed;
        moved[static_cast<size_t>(current)] = std::floor(shownMs * 44.1);
        EXPECT_EQ(Boundaries(stage), moved);
        EXPECT_EQ(stage.Controllers().edit->GetUndoName(), messages.texts[15005]);
        EXPECT_TRUE(stage.IsChanged());
        // Undo puts the dragged boundary back on its own sample.
        Key(window, QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
        EXPECT_EQ(Boundaries(stage), placed) << "from " << from;
        EXPECT_FALSE(stage.IsChanged()) << "undone to the save point";
        checked = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(checked);
}

} // namespace
