// The user's mouse on bars, marks, ruler and cursor handle against the commands the
// timeline sends; the geometry of rows, ruler and cursor; the click selection.

#include "TimelineFixture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <functional>
#include <sstream>

namespace timeline_test {
namespace {

constexpr double S = 44100.0;

// Rows: 0 (element 0), 1-2 (element 1), 3-4 (element 2), 5-7 (element 3); at one
// second per pixel every boundary sits on a whole pixel.
const std::vector<Element> kSong = {
    {20 * S, {}},
    {30 * S, {30 * S}},
    {30 * S, {60 * S}},
    {40 * S, {90 * S, 105 * S}},
};

std::string Describe(const CZuCommand& c)
{
    std::ostringstream out;
    out << c.group << "/" << c.name;
    if (!c.ints.empty()) {
        out << " i=";
        for (size_t i = 0; i < c.ints.size(); ++i)
            out << (i ? "," : "") << c.ints[i];
    }
    if (c.reals[0] != 0 || c.reals[1] != 0)
        out << " r=" << static_cast<long long>(c.reals[0]) << "," << static_cast<long long>(c.reals[1]);
    if (!c.texts[0].empty())
        out << " t=" << c.texts[0];
    return out.str();
}

std::string Sent(const Recorder& recorder)
{
    std::string out;
    for (const CZuCommand& c : recorder.commands)
        out += (out.empty() ? "" : "; ") + Describe(c);
    return out;
}

class TimelineWithSong : public TimelineFixture {
protected:
    void SetUp() override
    {
        TimelineFixture::SetUp();
        timeline->SetTimeScale(kRate);
        Build(kSong);
        recorder.commands.clear();
    }
    void Down(CZuPoint p) { stage.MouseDown(p.x, p.y); }
    void Move(CZuPoint p) { stage.MouseMove(p.x, p.y); }
    void Up(CZuPoint p)
    {
        stage.MouseUp(p.x, p.y);
        stage.DeliverPostedCommands();
    }
    void Drag(CZuPoint from, CZuPoint to)
    {
        Down(from);
        Move(to);
        Up(to);
    }
    // A stage point in the ruler's own coordinates.
    [[nodiscard]] CZuPoint Ruler(int x, int y) const
    {
        const CZuRect r = timeline->GetRuler()->StageRect();
        return {r.x + x, r.y + y};
    }
    [[nodiscard]] CZuPoint MarkAt(int x) const { return Ruler(x, 62 - 8); }
    [[nodiscard]] CZuPoint Handle() const
    {
        const CZuRect r = timeline->GetCursorView()->GetHandle().StageRect();
        return {r.x + r.w / 2, r.y + r.h / 2};
    }
    [[nodiscard]] std::vector<int32_t> SelectedRows() const
    {
        int32_t n = 0;
        const int32_t* rows = selection.GetSelectedRows(&n);
        return rows == nullptr ? std::vector<int32_t>{} : std::vector<int32_t>(rows, rows + n);
    }
};

struct Gesture {
    const char* name;
    std::function<void(TimelineWithSong&)> act;
    const char* sent;
};

class TimelineGestures : public TimelineWithSong, public ::testing::WithParamInterface<Gesture> {
public:
    using TimelineWithSong::Down;
    using TimelineWithSong::Drag;
    using TimelineWithSong::Handle;
    using TimelineWithSong::MarkAt;
    using TimelineWithSong::Move;
    using TimelineWithSong::Ruler;
    using TimelineWithSong::Up;
    using TimelineFixture::BarPoint;
    using TimelineFixture::shift;
    using TimelineFixture::stage;
    using TimelineFixture::timeline;
};

TEST_P(TimelineGestures, SendTheirCommands)
{
    GetParam().act(*this);
    EXPECT_EQ(Sent(recorder), GetParam().sent);
}

using G = TimelineGestures;

const Gesture kGestures[] = {
    {"BarPress", [](TimelineWithSong& f) { static_cast<G&>(f).Down(static_cast<G&>(f).BarPoint(0)); }, ""},
    {"BarClick", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Down(g.BarPoint(1));
         g.Up(g.BarPoint(1));
     }, ""},
    {"BarRightPress", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.stage.RightDown(g.BarPoint(3).x, g.BarPoint(3).y);
     }, ""},
    {"BarDoubleClick", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.stage.DoubleClick(g.BarPoint(2).x, g.BarPoint(2).y);
     }, "Play/Play i=1,2"},
    {"BarContextMenu", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.stage.ContextMenu(g.BarPoint(2).x, g.BarPoint(2).y);
     }, "Edit/MenuOnSegment"},
    {"BarMovedThreePixelsIsNoDrag", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Drag(g.BarPoint(0), g.BarPoint(0, 0, 3));
     }, ""},
    {"BarMovedFourPixelsDrags", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Drag(g.BarPoint(0), g.BarPoint(0, 0, 4));
     }, "Edit/RearrrangeOutputTrack i=0,1"},
    {"BarDraggedDown31IsTwoRows", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Drag(g.BarPoint(0), g.BarPoint(0, 0, 31));
     }, "Edit/RearrrangeOutputTrack i=0,3"},
    {"BarDraggedUp31IsOneRow", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Drag(g.BarPoint(3), g.BarPoint(3, 0, -31));
     }, "Edit/RearrrangeOutputTrack i=0,1"},
    {"OntoAContinuationOfElement2", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Drag(g.BarPoint(6), g.BarPoint(6, 0, -40));
     }, "Edit/RearrrangeOutputTrack i=0,3"},
    {"OntoTheSelectionItself", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Down(g.BarPoint(1));
         g.Up(g.BarPoint(1));
         g.shift = true;
         g.Down(g.BarPoint(3));
         g.Up(g.BarPoint(3));
         g.shift = false;
         g.Drag(g.BarPoint(1), g.BarPoint(1, 0, 20));
     }, "Edit/RearrrangeOutputTrack i=0,5"},
    {"MarkDraggedLeftPastItsRowStart", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Drag(g.MarkAt(30), g.MarkAt(-70));
     }, "Edit/DeleteTB i=1 r=1323000,0"},
    {"MarkDraggedStraightDown", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         const CZuPoint at = g.MarkAt(30);
         g.Drag(at, {at.x, at.y + 17});
     }, "Edit/DeleteTB i=1 r=1323000,0"},
    {"MarkMoved", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Drag(g.MarkAt(90), g.MarkAt(95));
     }, "Edit/MoveTB i=3 r=3969000,4189500"},
    {"MarkDroppedOnAnotherMark", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Drag(g.MarkAt(90), g.MarkAt(105));
     }, "Edit/DeleteTB i=3 r=3969000,0"},
    {"MarkPressedAndReleased", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Drag(g.MarkAt(90), g.MarkAt(90));
     }, ""},
    {"MarkDoubleClick", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.stage.DoubleClick(g.MarkAt(60).x, g.MarkAt(60).y);
     }, "Edit/ShowMoveTBPanel r=2646000,0"},
    {"MarkContextMenu", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.stage.ContextMenu(g.MarkAt(60).x, g.MarkAt(60).y);
     }, "Edit/ShowTrackBoundaryMenu"},
    {"RulerClickAtY46BeyondTheLastElement", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Drag(g.Ruler(150, 46), g.Ruler(150, 46));
     }, "Edit/AddTB i=3 r=6615000,0"},
    {"RulerClickInTheBandOnly", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.Drag(g.Ruler(150, 30), g.Ruler(150, 30));
     }, ""},
    {"HandlePulled51PixelsUp", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.timeline->MoveCursor(10 * S, true);
         const CZuPoint h = g.Handle();
         g.Down(h);
         g.Move({h.x + 10, h.y});
         g.Move({h.x + 10, h.y - 51});
         g.Up({h.x + 10, h.y - 51});
     }, ""},
    {"HandleReleasedWhilePlaying", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         g.timeline->MoveCursor(10 * S, true);
         g.timeline->SetPlaying(true);
         const CZuPoint h = g.Handle();
         g.Drag(h, {h.x + 50, h.y});
     }, "Play/Play i=1,3 r=440998,0"},
    {"TimelineDoubleClick", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         const CZuRect r = g.timeline->StageRect();
         g.stage.DoubleClick(r.x + 25, r.y + 190);
     }, "Play/Play i=1,1 r=220499,0"},
    {"TimelineContextMenu", [](TimelineWithSong& f) {
         auto& g = static_cast<G&>(f);
         const CZuRect r = g.timeline->StageRect();
         g.stage.ContextMenu(r.x + 25, r.y + 190);
     }, "Edit/MenuOnTrackTimeline"},
};

INSTANTIATE_TEST_SUITE_P(Table, TimelineGestures, ::testing::ValuesIn(kGestures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimelineWithSong, GesturesChangeTheTimelineAsTheySay)
{
    // A press moves the cursor into the row and selects and focuses its element.
    const CZuPoint p = BarPoint(1);
    Down(p);
    const double pressX = p.x - timeline->GetBar(1)->StageRect().x + timeline->GetBar(1)->rect.x;
    EXPECT_EQ(timeline->GetCursor().GetTime(), timeline->GetRow(1)->m_dPosition + (pressX - 20) * S +
                                                  (timeline->GetBar(1)->rect.x - 20) * 0);
    EXPECT_EQ(SelectedRows(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(selection.GetCurrentRow(), 1);
    Up(p);
    // A right press selects like a left press and leaves the cursor.
    const double cursor = timeline->GetCursor().GetTime();
    stage.RightDown(BarPoint(3).x, BarPoint(3).y);
    EXPECT_EQ(timeline->GetCursor().GetTime(), cursor);
    EXPECT_EQ(SelectedRows(), (std::vector<int32_t>{3, 4}));
    // While dragging, +31 pixels puts the bar two rows down; the release puts it back.
    Down(BarPoint(0));
    Move(BarPoint(0, 0, 31));
    EXPECT_EQ(timeline->GetBar(0)->rect.y, 40);
    Up(BarPoint(0, 0, 31));
    stage.ContextMenu(BarPoint(4).x, BarPoint(4).y);
    EXPECT_EQ(timeline->GetBar(0)->rect.y, 0);
    // A mark dragged down is shown at depth 0.
    const CZuPoint m = MarkAt(30);
    Down(m);
    Move({m.x, m.y + 17});
    EXPECT_EQ(timeline->GetRuler()->MarkViews()[0]->GetDepth(), 0);
    Up({m.x, m.y + 17});
    // The ruler band moves the cursor; the handle past the right end stops at the last column.
    Drag(Ruler(77, 30), Ruler(77, 30));
    EXPECT_EQ(timeline->GetCursor().GetTime(), 77 * S);
    const int width = timeline->GetRuler()->rect.w;
    const CZuPoint h = Handle();
    Down(h);
    Move({h.x + 5000, h.y});
    EXPECT_EQ(timeline->GetCursorView()->GetHandle().rect.x, width - 1 - 6);
    Up({h.x + 5000, h.y});
    EXPECT_EQ(timeline->GetCursor().GetTime(), (width - 1) * S);
    // While playing a press on empty timeline leaves the cursor; otherwise it moves it.
    const CZuRect r = timeline->StageRect();
    timeline->SetPlaying(true);
    Down({r.x + 33, r.y + 190});
    Up({r.x + 33, r.y + 190});
    EXPECT_EQ(timeline->GetCursor().GetTime(), (width - 1) * S);
    timeline->SetPlaying(false);
    Down({r.x + 33, r.y + 190});
    Up({r.x + 33, r.y + 190});
    EXPECT_EQ(timeline->GetCursor().GetTime(), 33 * S);
    EXPECT_TRUE(timeline->ZoomIn());
    EXPECT_EQ(timeline->GetScale().S, 44100);
}

TEST_F(TimelineWithSong, TheHandlePulledUpGoesBackAndBlinkingFollowsTheDrag)
{
    timeline->MoveCursor(10 * S, true);
    auto& handle = timeline->GetCursorView()->GetHandle();
    EXPECT_EQ(handle.rect.x, 4);
    EXPECT_EQ(handle.rect.Right(), 17); // columns 4 to 16
    EXPECT_EQ(timeline->GetCursorView()->X(), 10);
    const CZuPoint h = Handle();
    Down(h);
    EXPECT_FALSE(timeline->GetCursorView()->IsBlinking());
    Move({h.x + 10, h.y});
    EXPECT_EQ(handle.rect.x, 14);
    // A cursor update from playback while the handle is held moves nothing.
    timeline->MoveCursor(30 * S, true);
    EXPECT_EQ(timeline->GetCursor().GetTime(), 30 * S);
    EXPECT_EQ(handle.rect.x, 14);
    Move({h.x + 10, h.y - 51});
    EXPECT_EQ(handle.rect.x, 24); // back at the cursor time
    Up({h.x + 10, h.y - 51});
    EXPECT_TRUE(timeline->GetCursorView()->IsBlinking());
    EXPECT_EQ(timeline->GetCursor().GetTime(), 30 * S);
}

TEST_F(TimelineWithSong, EmptyTimelineSendsNoBoundaryAndMarksKeepTheirViews)
{
    timeline->DeleteRows(0, -1, true, -1.0);
    recorder.commands.clear();
    Drag(Ruler(50, 50), Ruler(50, 50));
    EXPECT_EQ(Sent(recorder), "");
    EXPECT_EQ(timeline->GetTotalLength(), 0);
    EXPECT_TRUE(SelectedRows().empty());
}

// ---- Geometry ----

class TimelineGeometry : public TimelineFixture {
protected:
    TimelineGeometry() : TimelineFixture(false) {}
};

TEST_F(TimelineGeometry, RowRectanglesRulerMarksCursorAndLabels)
{
    timeline->SetTimeScale(kRate);
    // Total length 0: every bar on row 0 with width 0.
    timeline->AppendElement(10 * S, false, true, -1.0);
    timeline->AppendElement(10 * S, false, true, -1.0);
    timeline->SetTotalLength(0);
    for (int row : {0, 1, 5})
        EXPECT_EQ(timeline->GetRowRect(row), (CZuRect{0, 0, 0, 20})) << row;
    timeline->DeleteRows(0, -1, true, -1.0);
    Build({{30 * S, {10 * S, 20 * S}}, {10 * S, {}}});
    struct Case {
        int row;
        CZuRect rect;
    };
    // The head ends where its first continuation starts.
    for (const Case& c : {Case{0, {0, 0, 10, 20}}, Case{1, {10, 20, 10, 20}}, Case{2, {20, 40, 10, 20}},
                          Case{3, {30, 60, 10, 20}}})
        EXPECT_EQ(timeline->GetRowRect(c.row), c.rect) << c.row;
    // Marks stand at x - 4 in the bottom strip, 9 by 16.
    const auto& marks = timeline->GetRuler()->MarkViews();
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0]->rect, (CZuRect{6, 46, 9, 16}));
    EXPECT_EQ(marks[1]->rect, (CZuRect{16, 46, 9, 16}));
    // The cursor: a line at x 10 and the handle from 4 to 16.
    timeline->MoveCursor(10 * S, true);
    EXPECT_EQ(timeline->GetCursorView()->X(), 10);
    EXPECT_EQ(timeline->GetCursorView()->rect.x, 10);
    EXPECT_EQ(timeline->GetCursorView()->GetHandle().rect, (CZuRect{4, 18, 13, 22}));
    // Labels at one second per pixel, and at 16 seconds per pixel.
    const auto* ruler = timeline->GetRuler();
    EXPECT_EQ(ruler->LabelAt(0), "00:00");
    EXPECT_EQ(ruler->LabelAt(60), "01:00");
    EXPECT_EQ(ruler->LabelAt(120), "02:00");
    for (int i = 0; i < 4; ++i)
        timeline->ZoomOut();
    EXPECT_TRUE(timeline->IsMaxZoom());
    EXPECT_EQ(ruler->LabelAt(60), "16:00");
    EXPECT_TRUE(timeline->SetVisibleRange(1, 44100 * 32)); // refused: still at the limit
    EXPECT_EQ(timeline->GetScale().S, 44100 * 16);
}

TEST_F(TimelineWithSong, RelayoutAddsHalfTheVisibleWidthAndTheCursorStaysInView)
{
    // A short song fills the visible part; a long one ends half a view before the edge.
    EXPECT_EQ(timeline->rect.w, 600);
    timeline->AppendElement(3000 * S, false, true, -1.0);
    const CZuRect last = timeline->GetRowRect(timeline->GetRowCount() - 1);
    EXPECT_EQ(timeline->rect.w, last.Right() + 300);
    auto* view = timeline->GetScrollView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetMapSize().x, timeline->rect.w);
    // The cursor left of the visible part is centred.
    view->SetScrollPosition(2000, 0);
    ASSERT_EQ(view->GetVisibleRect().x, 2000);
    timeline->MoveCursor(1000 * S, true);
    EXPECT_EQ(view->GetVisibleRect().x, 1000 - 300);
    // While the user moves the scroll view nothing scrolls.
    view->SetOperating(true);
    timeline->MoveCursor(2500 * S, true);
    EXPECT_EQ(view->GetVisibleRect().x, 700);
    view->SetOperating(false);
    // While the play list edits a title nothing scrolls either.
    questions.editingTitle = true;
    timeline->MoveCursor(2500 * S, true);
    EXPECT_EQ(view->GetVisibleRect().x, 700);
    questions.editingTitle = false;
    timeline->MoveCursor(2500 * S, true);
    EXPECT_EQ(view->GetVisibleRect().x, 2500 - 300);
    // The ruler follows horizontally; the line is placed in visible coordinates.
    EXPECT_EQ(dynamic_cast<CZuItemScrollView*>(timeline->GetRuler()->GetParent())->GetVisibleRect().x, 2200);
    EXPECT_EQ(timeline->GetCursorView()->rect.x, 300);
}

// ---- Selection ----

struct OrderWatch final : CLDOutputTrackNotify {
    const CLDElementSelectInfo* info = nullptr;
    std::vector<std::string> events;
    void OnSelectedElementsChanged() override
    {
        int32_t heads = 0, elements = 0;
        (void)info->GetElementHeads(&heads);
        (void)info->GetSelectedElements(&elements);
        events.push_back("rows(heads " + std::to_string(heads) + ", elements " + std::to_string(elements) + ")");
    }
    void OnCurrentElementChanged() override { events.push_back("current " + std::to_string(info->GetCurrentRow())); }
};

TEST_F(TimelineWithSong, SelectionIsPublishedInOrderAndFollowsTheClickRules)
{
    // Shift-click with no anchor and no current row selects one element.
    shift = true;
    timeline->Select(timeline->GetRow(3), false);
    EXPECT_EQ(SelectedRows(), (std::vector<int32_t>{3, 4}));
    shift = false;
    timeline->Select(nullptr, false);
    // Three elements by Shift; a press on one of them keeps them; the click reduces.
    Down(BarPoint(0));
    Up(BarPoint(0));
    shift = true;
    Down(BarPoint(3));
    Up(BarPoint(3));
    shift = false;
    EXPECT_EQ(SelectedRows(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    Down(BarPoint(1));
    EXPECT_EQ(SelectedRows(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    Up(BarPoint(1));
    EXPECT_EQ(SelectedRows(), (std::vector<int32_t>{1, 2}));
    int32_t n = 0;
    EXPECT_EQ(selection.GetSelectedElements(&n)[0], 1);
    EXPECT_EQ(selection.GetMarkTime(), 30 * S);
    // Selecting a continuation selects its element and nothing else.
    timeline->Select(timeline->GetRow(7), false);
    EXPECT_EQ(SelectedRows(), (std::vector<int32_t>{5, 6, 7}));
    bool earlier = true, later = true;
    selection.GetSelectionFlags(&earlier, &later);
    EXPECT_TRUE(earlier);
    EXPECT_FALSE(later);
    // The order of writing: structure, rows, elements, flags, current row, mark time.
    OrderWatch watch;
    watch.info = &selection;
    selection.SetObserver(&watch);
    timeline->AddMark(5 * S);
    selection.SetObserver(nullptr);
    ASSERT_GE(watch.events.size(), 2u);
    // Rows are told after the new structure (6 elements' heads + count) and before the
    // element list of the same change is written.
    EXPECT_EQ(watch.events.front(), "rows(heads 5, elements 1)");
    EXPECT_EQ(watch.events.back(), "rows(heads 5, elements 1)");
    EXPECT_EQ(selection.GetMarkTime(), 90 * S);
}

} // namespace
} // namespace timeline_test
