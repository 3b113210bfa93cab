// The play list's commands, drag and drop, title edits and looks, and screenshots of
// the timeline and the play list painted offscreen.

#include "TimelineFixture.h"

#include "platform/ui/stage/CZuStageView.h"
#include "platform/ui/tests/UiTestApp.h"

#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

#include <filesystem>
#include <sstream>

namespace timeline_test {
namespace {

using Line = CLDOutputTrackPlayListViewElement;

// Flattens the recorded commands into one string, so that a single comparison checks their number,
// order and arguments. A command reads group/name, then its integers after a space and joined by
// commas, then its first text in quotes unless empty, as in "Edit/ChangePlaylistTrackTitle 1
// 'Intermezzo'"; commands are joined by "; ".
std::string Sent(const Recorder& recorder)
{
    std::ostringstream out;
    for (size_t i = 0; i < recorder.commands.size(); ++i) {
        const CZuCommand& c = recorder.commands[i];
        out << (i ? "; " : "") << c.group << "/" << c.name;
        for (size_t k = 0; k < c.ints.size(); ++k)
            out << (k ? "," : " ") << c.ints[k];
        if (!c.texts[0].empty())
            out << " '" << c.texts[0] << "'";
    }
    return out.str();
}

// Starts every test with eight lines titled "Track 1" to "Track 8". Indexes count from 0, so At(2)
// is the line that shows number 3.
class PlayList : public TimelineFixture {
protected:
    void SetUp() override
    {
        TimelineFixture::SetUp();
        list->m_bEffectButton = true;
        list->InsertLines(0, 8);
        for (int i = 0; i < 8; ++i) {
            list->GetElement(i)->SetColumnText("No.", std::to_string(i + 1));
            list->GetElement(i)->SetColumnText("Title", "Track " + std::to_string(i + 1));
        }
        // Drops whatever the set-up itself sent, so that Sent() holds only the commands of the
        // test.
        recorder.commands.clear();
    }
    Line& At(int i) { return *list->GetElement(i); }
    // A stage point inside line i, 30 pixels from its left edge and at half its height, for mouse
    // events that go through the stage's own hit test.
    [[nodiscard]] CZuPoint LinePoint(int i) const
    {
        const CZuRect r = list->GetLine(i)->StageRect();
        return {r.x + 30, r.y + r.h / 2};
    }
};

// The second number of the drop command is the place the line goes to. Dragged down, it goes
// behind the target (2 onto 5 gives 6); dragged up, it takes the target's place (5 onto 2 gives
// 2); dropped on itself, it keeps its own number. The drag command with -1 that follows ends the
// drag display.
TEST_F(PlayList, DropsNameTheDraggedLineAndItsPlace)
{
    struct Case {
        int from, onto;
        const char* sent;
    };
    for (const Case c : {Case{2, 5, "Edit/PlayListElementDrop 2,6; Edit/PlayListElementDrag -1,0"},
                         Case{5, 2, "Edit/PlayListElementDrop 5,2; Edit/PlayListElementDrag -1,0"},
                         Case{3, 3, "Edit/PlayListElementDrop 3,3; Edit/PlayListElementDrag -1,0"}}) {
        recorder.commands.clear();
        const auto data = At(c.from).OnDragStart();
        ASSERT_TRUE(data);
        EXPECT_EQ(data->format, "OutputTrackPlayListViewElement");
        // The drag data is the line's index as four bytes, lowest byte first.
        EXPECT_EQ(data->bytes, (std::vector<uint8_t>{static_cast<uint8_t>(c.from), 0, 0, 0}));
        EXPECT_EQ(At(c.onto).OnDrop(*data), 1);
        EXPECT_EQ(Sent(recorder), c.sent);
    }
}

// Data counts as the list's own only with the right format name, exactly four bytes and the index
// of an existing line.
TEST_F(PlayList, ForeignDragDataIsIgnored)
{
    const CZuDragData foreign[] = {
        {"text/plain", {1, 0, 0, 0}},
        {"OutputTrackPlayListViewElement", {1, 0, 0}},           // too short
        {"OutputTrackPlayListViewElement", {1, 0, 0, 0, 0}},     // too long
        {"OutputTrackPlayListViewElement", {99, 0, 0, 0}},       // no such line
        {"OutputTrackPlayListViewElement", {0xff, 0xff, 0xff, 0xff}}, // -1
    };
    for (const CZuDragData& data : foreign) {
        recorder.commands.clear();
        EXPECT_EQ(At(4).OnDragOver(data), 2); // "move", as for our own data
        EXPECT_EQ(Sent(recorder), "Edit/PlayListElementDrag -1,0");
        recorder.commands.clear();
        // A refused drop returns 0 and sends nothing, not even the command that ends a drag.
        EXPECT_EQ(At(4).OnDrop(data), 0);
        EXPECT_EQ(Sent(recorder), "");
    }
    recorder.commands.clear();
    EXPECT_EQ(At(4).OnDragOver(*At(1).OnDragStart()), 2);
    At(4).OnDragLeave();
    EXPECT_EQ(Sent(recorder), "Edit/PlayListElementDrag 4,0; Edit/PlayListElementDrag -1,0");
    // A list that is not editable offers nothing to drag.
    list->SetEditable(false);
    EXPECT_FALSE(At(1).OnDragStart());
}

TEST_F(PlayList, OnlyTheTitleIsEditedInPlace)
{
    EXPECT_FALSE(list->DoTextEditMode(1, "No."));
    EXPECT_FALSE(list->DoTextEditMode(1, "Time"));
    EXPECT_FALSE(list->DoTextEditMode(1, "CH"));
    // Column names are matched without regard to case: "title" finds the column "Title".
    ASSERT_TRUE(list->DoTextEditMode(1, "title"));
    EXPECT_TRUE(list->IsTextEditMode());
    list->EndEdit(true, "Intermezzo");
    EXPECT_FALSE(list->IsTextEditMode());
    EXPECT_EQ(At(1).GetColumnText("Title"), "Intermezzo");
    ASSERT_TRUE(list->DoTextEditMode(2, "Title"));
    // Ending with false discards the text, so the one command expected below comes from the first
    // edit.
    list->EndEdit(false, "dropped");
    EXPECT_EQ(Sent(recorder), "Edit/ChangePlaylistTrackTitle 1 'Intermezzo'");
}

// In order, the press sends Down, the release Click, the right press Down again, the double click
// Play, the context menu its own command, and the button RealtimeEffect. The button's click adds
// no Down or Click of the line beneath it.
TEST_F(PlayList, LineGesturesAndTheEffectButtonSendTheirCommands)
{
    const CZuPoint p = LinePoint(2);
    stage.MouseDown(p.x, p.y);
    stage.MouseUp(p.x, p.y);
    stage.RightDown(p.x, p.y);
    stage.DoubleClick(p.x, p.y);
    stage.ContextMenu(p.x, p.y);
    // The button is looked up by name and class within the line, so each line has its own, and its
    // command carries that line's index.
    CZuItem* button = At(2).SearchChildCItem("TrackEffectSetup", "CZuItemButton", false);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->IsVisible());
    stage.Click(*button);
    EXPECT_EQ(Sent(recorder), "Edit/PlayListElementDown 2,0; Edit/PlayListElementClick 2,0; Edit/PlayListElementDown 2,0; "
                              "Play/Play 1,2; Edit/ShowPlayListMenu; Edit/RealtimeEffect 2");
    std::string tip = At(2).GetToolTip();
    EXPECT_EQ(tip, "Track 3");
}

// State names are put together from the line's flags, current giving "Selected" and playing adding
// "Playing"; the column image is chosen by the same name.
TEST_F(PlayList, LooksFollowTheStatesAndTheDropCursorItsTarget)
{
    list->SetElementCurrent(3, true);
    list->SetElementPlaying(3, true);
    EXPECT_EQ(At(3).StateName(), "SelectedPlaying");
    EXPECT_EQ(At(3).GetColumnImage("No."), "MusicNoteSelectedPlaying.png");
    EXPECT_EQ(At(3).GetMode(), "Focused");
    list->SetElementEffectOn(3, true);
    // The button's mode joins the line's "Focused" with "On" for a running effect.
    EXPECT_EQ(At(3).SearchChildCItem("TrackEffectSetup", "", false)->GetMode(), "FocusedOn");
    // No "Selected" image in this layout: the column keeps what it showed.
    list->SetElementPlaying(3, false);
    EXPECT_EQ(At(3).StateName(), "Selected");
    EXPECT_EQ(At(3).GetColumnImage("No."), "MusicNoteSelectedPlaying.png");
    // The last argument says whether the other lines are deselected: 6 with false leaves 5
    // selected, 6 with true clears it.
    list->SetElementSelected(5, true, true);
    EXPECT_EQ(list->GetFirstSelected(), 5);
    list->SetElementSelected(6, true, false);
    EXPECT_TRUE(At(5).IsSelected());
    list->SetElementSelected(6, true, true);
    EXPECT_FALSE(At(5).IsSelected());
    EXPECT_EQ(list->GetFirstSelected(), 6);
    // Above the selection: the top edge of the target; without a selection: its bottom.
    list->ShowDropCursor(2);
    ASSERT_NE(list->GetDropCursor(), nullptr);
    EXPECT_TRUE(list->GetDropCursor()->IsVisible());
    EXPECT_EQ(list->GetDropCursor()->rect, (CZuRect{0, 2 * 20 + 20, 500, 2}));
    // Index -1 together with the clearing flag leaves no line selected.
    list->SetElementSelected(-1, false, true);
    list->ShowDropCursor(2);
    EXPECT_EQ(list->GetDropCursor()->rect, (CZuRect{0, 3 * 20 - 2 + 20, 500, 2}));
    list->ShowDropCursor(99); // limited to the last line
    EXPECT_EQ(list->GetDropCursor()->rect.y, 8 * 20 - 2 + 20);
    list->ShowDropCursor(-1);
    EXPECT_FALSE(list->GetDropCursor()->IsVisible());
}

// Paints both parts with many states at once, saves the picture for viewing, and then checks only
// a few pixels, so that small changes of looks do not fail the test.
TEST_F(PlayList, ScreenshotsOfTheTimelineAndThePlayList)
{
    // Qt needs an application object before the first widget is made.
    platform::ui::uitest::EnsureApplication();
    // One pixel now stands for one second, so the lengths in seconds below are also widths in
    // pixels.
    timeline->SetTimeScale(kRate);
    const double s = kRate;
    // Inner positions count from the start of the song, not of their track: the second track
    // starts at 40 s, so 25 s into it is written as 25 + 40.
    Build({{40 * s, {}}, {70 * s, {25 * s + 40 * s}}, {55 * s, {130 * s, 150 * s}}, {90 * s, {}}});
    timeline->SetRowFadeIn(0, true);
    timeline->SetRowFadeOut(6, true);
    timeline->SetCurrent(timeline->GetRow(1));
    timeline->Select(timeline->GetRow(1), false);
    shift = true;
    timeline->Select(timeline->GetRow(3), false);
    shift = false;
    timeline->MoveCursor(120 * s, true);
    timeline->SetMarkRange(70 * s, 40 * s, false);
    list->SetElementCurrent(1, true);
    list->SetElementPlaying(1, true);
    list->SetElementSelected(2, true, false);
    list->ShowDropCursor(5);
    CZuStageView view(stage);
    view.resize(1280, 800);
    // grab() paints the widget without showing it on a screen.
    const QImage shot = view.grab().toImage();
    // The pixel positions read below hold only if the picture has one image pixel per widget
    // pixel.
    ASSERT_EQ(shot.size(), QSize(1280, 800));
    // QImage::save does not create missing folders.
    std::filesystem::create_directories(QVLD_SCREENSHOT_DIR);
    EXPECT_TRUE(shot.save(QString(QVLD_SCREENSHOT_DIR) + "/TimelineAndPlayList.png"));
    // Something of each part is drawn: a bar, the ruler's strip and the cursor line.
    const CZuRect bar = timeline->GetBar(2)->StageRect();
    // Passes for any colour but this one at the middle of the bar.
    EXPECT_NE(shot.pixelColor(bar.x + bar.w / 2, bar.y + bar.h / 2), QColor(0x1b, 0x1f, 0x24));
    const CZuRect ruler = timeline->GetRuler()->StageRect();
    // At one pixel per second, 301 lies past the last track, which ends at 40 + 70 + 55 + 90 =
    // 255.
    EXPECT_EQ(shot.pixelColor(ruler.x + 301, ruler.y + ruler.h - 10), QColor(0x26, 0x2e, 0x38)); // 0x382E26 is blue-grey: 0x00BBGGRR
    const CZuRect line = timeline->GetCursorView()->StageRect();
    EXPECT_EQ(shot.pixelColor(line.x, line.y + 40), QColor(0x00, 0xff, 0xff));
}

// Goes through the widget with real Qt events, where the tests above call the lines directly, and
// so also covers the translation between MIME data and the stage's drag data.
TEST_F(PlayList, TheViewDropsOnlyOwnDataAndEditsTitlesInPlace)
{
    platform::ui::uitest::EnsureApplication();
    CZuStageView view(stage);
    view.resize(1280, 800);
    view.show();
    const CZuPoint at = LinePoint(5);
    const auto drop = [&](const QString& type, const QByteArray& bytes) {
        QMimeData mime;
        mime.setData(type, bytes);
        QDragEnterEvent enter(QPoint(at.x, at.y), Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&view, &enter);
        QDropEvent event(QPointF(at.x, at.y), Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    };
    // The MIME type is the drag format behind a fixed prefix. The explicit length is needed
    // because the index contains zero bytes, at which QByteArray would otherwise stop.
    EXPECT_TRUE(drop("application/x-qvld-OutputTrackPlayListViewElement", QByteArray("\x02\0\0\0", 4)));
    EXPECT_FALSE(drop("application/x-qvld-OutputTrackPlayListViewElement", QByteArray("\x02\0\0", 3)));
    EXPECT_FALSE(drop("text/plain", QByteArray("\x02\0\0\0", 4)));
    EXPECT_EQ(Sent(recorder), "Edit/PlayListElementDrop 2,6; Edit/PlayListElementDrag -1,0");
    // Two clicks on a line's title open the editor over the cell; Return commits.
    recorder.commands.clear();
    const CZuRect title = list->GetCellStageRect(1, "Title");
    const QPoint p(title.x + 20, title.y + title.h / 2);
    QTest::mouseClick(&view, Qt::LeftButton, {}, p);
    QTest::mouseClick(&view, Qt::LeftButton, {}, p);
    auto* editor = view.findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "Track 2");
    editor->setText("Nocturne");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(list->IsTextEditMode());
    EXPECT_EQ(At(1).GetColumnText("Title"), "Nocturne");
    // Searched for rather than compared whole, since the clicks send commands of their own.
    EXPECT_NE(Sent(recorder).find("Edit/ChangePlaylistTrackTitle 1 'Nocturne'"), std::string::npos) << Sent(recorder);
}

// The timer switches the line on or off at each tick, so a full cycle takes two ticks: 1000 ms
// gives 500. A cycle of 0 or -1 gives interval 0, which means no blinking.
TEST_F(PlayList, TheCursorLineBlinksAtHalfTheSystemCycle)
{
    for (const auto& [cycle, interval] : {std::pair{1000, 500}, std::pair{0, 0}, std::pair{-1, 0}}) {
        // The source is set before blinking is turned on, which is when the interval is worked
        // out. The capture makes a copy by name because C++17 lambdas cannot capture a structured
        // binding directly.
        stage.SetCaretBlinkSource([cycle = cycle] { return cycle; });
        timeline->SetCursorBlink(true);
        EXPECT_EQ(timeline->GetCursorView()->GetTimerInterval(), interval) << cycle;
    }
    stage.SetCaretBlinkSource([] { return 600; });
    timeline->SetCursorBlink(true);
    const bool shown = timeline->GetCursorView()->IsVisible();
    // Half of 600 is 300, so each step below makes exactly one tick.
    stage.AdvanceTime(300);
    EXPECT_NE(timeline->GetCursorView()->IsVisible(), shown);
    stage.AdvanceTime(300);
    EXPECT_EQ(timeline->GetCursorView()->IsVisible(), shown);
    timeline->SetCursorBlink(false);
    // Turning blinking off leaves the line shown, whichever half of the cycle it was in.
    EXPECT_TRUE(timeline->GetCursorView()->IsVisible());
    EXPECT_FALSE(timeline->GetCursorView()->IsBlinking());
}

TEST_F(PlayList, BarsShowFadesTimesAndEffectIconsOfTheFocusedRow)
{
    timeline->SetTimeScale(kRate);
    // At one pixel per second, row 0 covers x 0 to 6000, row 1 6000 to 6015 and row 2 6015 to
    // 6045.
    Build({{6000 * kRate, {}}, {15 * kRate, {}}, {30 * kRate, {}}});
    struct Case {
        bool in, out;
        const char* mode;
    };
    timeline->SetCurrent(timeline->GetRow(1)); // 15 pixels wide
    // With both fades the 15-pixel bar keeps its plain look, while a single fade is shown; the
    // 30-pixel bar below shows both.
    for (const Case c : {Case{true, true, "Focused"}, Case{true, false, "FocusedFadeIn"},
                         Case{false, true, "FocusedFadeOut"}, Case{false, false, "Focused"}}) {
        timeline->SetRowFadeIn(1, c.in);
        timeline->SetRowFadeOut(1, c.out);
        EXPECT_EQ(timeline->GetBar(1)->GetMode(), c.mode);
    }
    timeline->SetRowFadeIn(2, true);
    timeline->SetRowFadeOut(2, true);
    EXPECT_EQ(timeline->GetBar(2)->GetMode(), "NormalFadeInOut");
    // Row 1 starts at 6000 s: three-digit minutes in a 40-pixel label 42 pixels left.
    CZuItem* start = timeline->FindDecoration("StartTimeText");
    CZuItem* end = timeline->FindDecoration("EndTimeText");
    EXPECT_EQ(start->GetText(), "100:00");
    EXPECT_EQ(start->rect, (CZuRect{6000 - 42, 21, 40, 20}));
    EXPECT_TRUE(start->IsVisible());
    // Row 1 ends at 6000 + 15 = 6015 s, which is 100 minutes and 15 seconds.
    EXPECT_EQ(end->GetText(), "100:15");
    // Effects of row 1: normalize only (the fake has noise reduction on row 0 only).
    CZuItem* icon1 = timeline->FindDecoration("OfflineEffectIcon1");
    CZuItem* icon2 = timeline->FindDecoration("OfflineEffectIcon2");
    EXPECT_FALSE(icon1->IsVisible());
    EXPECT_TRUE(icon2->IsVisible());
    // With the first icon hidden, the second takes its place, 2 pixels right of the end label.
    EXPECT_EQ(icon2->rect.x, end->rect.Right() + 2);
    // Row 0 at x 0: no start label, both icons, the second after the first.
    timeline->SetCurrent(timeline->GetRow(0));
    EXPECT_FALSE(start->IsVisible());
    EXPECT_TRUE(end->IsVisible());
    EXPECT_TRUE(icon1->IsVisible());
    EXPECT_EQ(icon2->rect.x, icon1->rect.Right() + 2);
    EXPECT_EQ(timeline->GetBar(0)->GetToolTip(), "Track 1");
}

} // namespace
} // namespace timeline_test
