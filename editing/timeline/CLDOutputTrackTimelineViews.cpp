/*
 * Shows the timeline's records as items on the stage and turns mouse input on them into commands.
 * Positions rest on one scale, P pixels for S samples, which Pixels() applies and the mouse
 * handlers undo. During a drag the items' rectangles move as a preview, and the wanted order or
 * time goes out as a command on release. Commands of the marks and of the cursor handle pass
 * through the ruler, which looks up or converts what they carry and sends it on. Row bars and
 * marks register with their records when made and unregister when destroyed, so a record has to
 * outlive its view.
 */
#include "editing/timeline/CLDOutputTrackTimelineViews.h"

#include "editing/CLDElementSelectInfo.h"
#include "editing/timeline/CLDTimelinePeakWatch.h"
#include "editing/timeline/LDTimelineQuestions.h"
#include "platform/ui/Skin.h"
#include "platform/ui/stage/CZuStage.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using platform::ui::stage::CZuCommand;
using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuItemScrollView;
using platform::ui::stage::CZuPoint;
using platform::ui::stage::CZuRect;
using platform::ui::stage::EqualsNoCase;
using Timeline = CLDOutputTrackTimeline;

namespace {

std::string Hex(uint32_t colorRef)
{
    return platform::ui::FromColorRef(colorRef).name().toStdString();
}

// "%02d:%02d" of a time in seconds, "%03d:%02d" past 99 minutes.
std::string TimeText(double seconds)
{
    // The half second is added before minutes and seconds are split, so both round together: 59.6
    // becomes 60.1 and gives "01:00".
    const double s = seconds + 0.5;
    const int minutes = static_cast<int>(std::trunc(s / 60));
    const int rest = static_cast<int>(std::trunc(s)) % 60;
    char text[32];
    std::snprintf(text, sizeof text, minutes > 99 ? "%03d:%02d" : "%02d:%02d", minutes, rest);
    return text;
}

// Converts a time in samples to a pixel, rounding halves upwards. With p 1 and s 44100, a t of
// 66150 is 1.5 pixels and gives 2. s must not be zero.
int Pixels(int p, int s, double t)
{
    return static_cast<int>(std::floor(p * t / s + 0.5));
}

// The remainder with the sign of the dividend.
int SignedRemainder(int d, int h)
{
    return d % h;
}

} // namespace

// ---- Row bar ----

Timeline::CSegmentView::CSegmentView(CLDOutputTrackTimeline& timeline, CSegmentDataEx& row)
    : m_timeline(timeline), m_row(row)
{
    className = "CLDOutputTrackTimeline::CSegmentView";
    m_row.AddInterface(this);
    // The back pointer lets a dragged bar reach the views of neighbouring rows, see OnMouseMove.
    m_row.m_pView = this;
    SetMode("Normal");
}

Timeline::CSegmentView::~CSegmentView()
{
    m_row.RemoveInterface(this);
    // Another view may have taken over the row by now, and its pointer must stay.
    if (m_row.m_pView == this)
        m_row.m_pView = nullptr;
    // The connector was made by this bar but is owned by the timeline, so it would stay on screen
    // if it were not removed here. The decoration items below are borrowed and are therefore just
    // hidden.
    if (m_connector != nullptr)
        m_timeline.RemoveChild(m_connector);
    for (CZuItem* item : {m_focusLine, m_startText, m_endText, m_icon1, m_icon2})
        if (item != nullptr)
            item->SetVisible(false);
}

// Builds the mode name from state and width. Focus outranks selection, and rows with a negative
// piece index get no fade suffix. A selected row with both fades gives "SelectedFadeInOut" at 24
// pixels but plain "Selected" at 15: it doesn't fall back to showing one of the two fades.
std::string Timeline::CSegmentView::GetDrawMode() const
{
    std::string mode = m_row.m_bFocused ? "Focused" : m_row.m_bSelected ? "Selected" : "Normal";
    if (m_row.m_nPieceIndex >= 0) {
        if (m_row.m_bFadeIn && m_row.m_bFadeOut) {
            if (rect.w >= 20)
                mode += "FadeInOut";
        } else if (m_row.m_bFadeIn || m_row.m_bFadeOut) {
            if (rect.w >= 10)
                mode += m_row.m_bFadeIn ? "FadeIn" : "FadeOut";
        }
    }
    return mode;
}

void Timeline::CSegmentView::UpdateModes()
{
    // Looked up again until found, because the child may come with the layout; OnXMLLoadEnd calls
    // this once more for that reason.
    if (m_glue == nullptr)
        m_glue = SearchChildCItem("SegmentViewGlue", "", false);
    const std::string base = m_row.m_bFocused ? "Focused" : m_row.m_bSelected ? "Selected" : "Normal";
    if (m_glue != nullptr) {
        m_glue->SetVisible(m_row.m_bGlued);
        // The glue item gets the state without the fade suffix, which is meant for the bar alone.
        m_glue->SetMode(base);
    }
    SetMode(GetDrawMode());
}

void Timeline::CSegmentView::OnGluedChanged()
{
    UpdateModes();
    UpdateConnector();
}

void Timeline::CSegmentView::OnSelectedChanged(bool, bool)
{
    UpdateModes();
}

void Timeline::CSegmentView::OnFocusedChanged()
{
    UpdateModes();
    UpdateDecoration();
}

void Timeline::CSegmentView::OnXMLLoadEnd()
{
    UpdateModes();
}

// The mode depends on the width, and the connector and decoration lie in the timeline's
// coordinates rather than inside the bar, so they don't follow it by themselves.
void Timeline::CSegmentView::OnChangedRect()
{
    UpdateModes();
    UpdateConnector();
    PlaceDecoration();
}

// Returns the cached columns if width, scale and stretch are unchanged, and otherwise reads them
// again. An empty result doesn't count as cached, so a failed read is tried again at the next
// call. The reference is to a member that the next read or DropPeaks changes.
const std::vector<LDPeakColumn>& Timeline::CSegmentView::GetPeakColumns() const
{
    const CTimeScale& scale = m_timeline.GetScale();
    const CPeakKey key{rect.w, scale.P, scale.S, m_row.m_dPosition, m_row.m_dLength};
    if ((key == m_peakKey || m_timeline.ArePeaksHeld()) && !m_columns.empty())
        return m_columns;
    // While peaks are held nothing is read: old columns are shown even if they belong to another
    // scale, and a bar without columns stays without.
    if (m_timeline.ArePeaksHeld())
        return m_columns;
    m_peakKey = key;
    m_columns.clear();
    ILDTimelineQuestions* questions = FindTimelineQuestions(GetStage());
    const int width = rect.w;
    if (questions == nullptr || width <= 0 || scale.P <= 0 || m_row.m_dLength <= 0.0)
        return m_columns;
    // The stretch the bar covers: a head with continuations ends where they begin.
    const double start = m_row.GetStart();
    // The bar's width limits the stretch too: 100 pixels at P 1 and S 44100 cover at most 4410000
    // samples from the start.
    const double end = std::min(m_row.GetEnd(), start + static_cast<double>(width) * scale.S / scale.P);
    constexpr int kChannels = 2;
    const int points = 2 * width; // a lowest and a highest frame per column
    // Room for both channels at each point: a bar of 100 pixels asks for 200 points and needs 400
    // floats.
    std::vector<float> values(static_cast<size_t>(points) * kChannels, 0.0f);
    const int got = questions->GetWavePeaks(start, end, points, kChannels, values.data(), &CLDTimelinePeakWatch::Get());
    // The reported count is capped at the buffer's size so that the conversion can't read past its
    // end.
    m_columns = ToPeakColumns(values.data(), std::min(got, static_cast<int>(values.size())), kChannels, width);
    return m_columns;
}

// Clears the key along with the columns and asks for a redraw, which does the actual reading. If
// peaks are held at that moment, the bar shows no waveform until a drawing after the hold.
void Timeline::CSegmentView::DropPeaks() noexcept
{
    m_columns.clear();
    m_peakKey = {};
    UpdateItem();
}

void Timeline::CSegmentView::OnDrawOver(void* painter, const CZuRect& dirty) const
{
    auto* p = static_cast<QPainter*>(painter);
    if (p == nullptr)
        return;
    const std::vector<LDPeakColumn>& columns = GetPeakColumns();
    if (columns.empty())
        return;
    // Inside the bar's one-pixel frame, full scale reaching the frame.
    p->save();
    p->setClipRect(QRect(dirty.x, dirty.y, dirty.w, dirty.h));
    p->setPen(QPen(QColor(0x14, 0x11, 0x0b, 220), 0));
    // A bar 20 pixels high gets its centre line at 10 and a reach of 8 either way. The minimum of
    // 1 keeps the reach positive for bars under 6 pixels.
    DrawPeakColumns(*p, columns, 0, rect.h / 2, std::max(1, rect.h / 2 - 2));
    p->restore();
}

// Keeps a connector just as long as the row is glued. Safe to call repeatedly: an existing
// connector is reused and moved.
void Timeline::CSegmentView::UpdateConnector()
{
    if (!m_row.m_bGlued) {
        if (m_connector != nullptr)
            m_timeline.RemoveChild(m_connector);
        // RemoveChild ends the timeline's hold on the item, so the pointer has to be cleared
        // before the next call tests it.
        m_connector = nullptr;
        return;
    }
    if (m_connector == nullptr) {
        auto connector = std::make_unique<platform::ui::stage::CZuItemPlain>();
        connector->className = "CZuItemPlain";
        connector->SetMouseEnabled(false);
        connector->fill = "#ffffff";
        connector->SetColorDepth(20);
        m_connector = m_timeline.AddChild(std::move(connector));
        m_connector->SetZOrder(0);
    }
    // A line one pixel wide at the bar's left edge, from the top of the timeline down to one pixel
    // into the bar.
    m_connector->SetRect({rect.x, 0, 1, rect.y + 1});
}

void Timeline::CSegmentView::UpdateDecoration()
{
    if (m_row.m_bFocused) {
        // A null focus line means that this bar holds no decoration yet. The icons are fetched as
        // well but not shown, since PlaceDecoration decides on them from the piece's effects.
        if (m_focusLine == nullptr) {
            m_focusLine = m_timeline.FindDecoration("FocusedLine");
            m_startText = m_timeline.FindDecoration("StartTimeText");
            m_endText = m_timeline.FindDecoration("EndTimeText");
            m_icon1 = m_timeline.FindDecoration("OfflineEffectIcon1");
            m_icon2 = m_timeline.FindDecoration("OfflineEffectIcon2");
            for (CZuItem* item : {m_focusLine, m_startText, m_endText})
                if (item != nullptr)
                    item->SetVisible(true);
        }
        PlaceDecoration();
        return;
    }
    for (CZuItem* item : {m_focusLine, m_startText, m_endText, m_icon1, m_icon2})
        if (item != nullptr)
            item->SetVisible(false);
    // Forgetting the items makes the next focus fetch and show them again.
    m_focusLine = m_startText = m_endText = m_icon1 = m_icon2 = nullptr;
}

// Lays the decoration out around the focused bar. OnChangedRect calls this for unfocused bars too,
// hence the early return.
void Timeline::CSegmentView::PlaceDecoration()
{
    if (!m_row.m_bFocused)
        return;
    const double rate = m_timeline.GetScale().R;
    if (m_focusLine != nullptr)
        m_focusLine->SetRect({0, rect.y, m_timeline.rect.w, rect.h});
    const std::string start = TimeText(m_row.GetStart() / rate);
    int endRight = rect.Right();
    if (m_startText != nullptr) {
        // Five characters are "mm:ss"; from 100 minutes on there are six, as in "100:00", and the
        // text needs 40 pixels instead of 36. Either way it ends 2 pixels before the bar.
        const bool wide = start.size() > 5;
        const int x = rect.x - (wide ? 42 : 38);
        m_startText->SetText(start);
        m_startText->SetRect({x, rect.y + 1, wide ? 40 : 36, rect.h});
        // Without room to the left of the bar the start time is hidden rather than cut off.
        m_startText->SetVisible(x >= 0);
    }
    // An unglued row with marks ends, for this display, at its first mark; a glued row or one
    // without marks shows its own end.
    const double endTime = !m_row.m_bGlued && m_row.GetMarkCount() > 0 ? m_row.GetMark(0)->GetTime() : m_row.GetEnd();
    const std::string end = TimeText(endTime / rate);
    if (m_endText != nullptr) {
        const int w = end.size() > 5 ? 40 : 36;
        m_endText->SetText(end);
        m_endText->SetRect({rect.Right() + 2, rect.y + 1, w, rect.h});
        endRight = m_endText->rect.Right();
    }
    ILDTimelineQuestions* questions = FindTimelineQuestions(GetStage());
    const int index = m_row.m_nPieceIndex;
    // A negative answer means the piece has no such effect. Without anyone to ask, both icons are
    // hidden.
    const bool noise = questions != nullptr && questions->HasNoiseReduction(index) >= 0;
    const bool normalize = questions != nullptr && questions->HasNormalize(index) >= 0;
    if (m_icon1 != nullptr) {
        m_icon1->SetRect({endRight + 2, rect.y + 2, 18, rect.h});
        m_icon1->SetVisible(noise);
    }
    if (m_icon2 != nullptr) {
        // The second icon closes the gap if the first is hidden. With the end text finishing at
        // 338, it stands at 340 alone and at 360 beside the first.
        const int x = noise && m_icon1 != nullptr ? m_icon1->rect.Right() + 2 : endRight + 2;
        m_icon2->SetRect({x, rect.y + 2, 18, rect.h});
        m_icon2->SetVisible(normalize);
    }
}

void Timeline::CSegmentView::OnMouseDown(const CZuMouse& mouse)
{
    CZuCommand position{"OutputTrackTimeline", "SetCursorPos", {}, {0, mouse.at.x}, {}};
    position.pointers[0] = &m_row;
    Send(position);
    CZuCommand select{"OutputTrackTimeline", "Select", {}, {0}, {}};
    select.pointers[0] = &m_row;
    Send(select);
    // Asked after both commands, so a capture lost while they were handled doesn't start a drag.
    // The press rectangle is likewise the one they leave behind.
    m_pressed = HasCapture() && m_rowMove;
    if (m_pressed) {
        m_pressAt = mouse.stage;
        m_pressRect = rect;
        m_direction = 0;
    }
}

void Timeline::CSegmentView::OnMouseMove(const CZuMouse& mouse)
{
    if (!m_pressed || !HasCapture() || !m_rowMove)
        return;
    const int d = mouse.stage.y - m_pressAt.y;
    // The bar has to be pulled more than 3 pixels up or down before it counts as a drag; until
    // then the release is still a click.
    if (m_direction == 0 && std::abs(d) > 3)
        m_direction = 1;
    if (m_direction != 1)
        return;
    const int h = std::max(1, rect.h);
    const int remainder = SignedRemainder(d, h);
    // Snaps the distance to whole rows. With rows of 20, a pull of 31 down leaves a remainder of
    // 11, more than half, and becomes 40; a pull of 29 becomes 20. Upwards the remainder is not
    // positive, so -31 becomes -20.
    int m = d - remainder;
    if (remainder > h / 2)
        m += h;
    int y = m_pressRect.y + m;
    if (y < 0)
        y = 0;
    else if (m_pressRect.Bottom() + m > m_timeline.rect.h)
        y = m_timeline.rect.h - rect.h;
    // Measured from the present position, not from the press, because the block was already
    // shifted by earlier moves.
    const int offset = y - rect.y;
    const CZuRect before = rect;
    // The whole element and the selected elements next to it move as one block.
    std::vector<CSegmentView*> block{this};
    for (CSegmentData* r = &m_row; r->m_pPrev != nullptr && (r->m_bGlued || r->m_pPrev->m_bSelected); r = r->m_pPrev)
        if (auto* view = static_cast<CSegmentDataEx*>(r->m_pPrev)->m_pView)
            block.push_back(view);
    for (CSegmentData* r = &m_row; r->m_pNext != nullptr && (r->m_pNext->m_bGlued || r->m_pNext->m_bSelected);
         r = r->m_pNext)
        if (auto* view = static_cast<CSegmentDataEx*>(r->m_pNext)->m_pView)
            block.push_back(view);
    if (offset != 0)
        for (CSegmentView* view : block)
            view->SetRect({view->rect.x, view->rect.y + offset, view->rect.w, view->rect.h});
    CZuPoint scrolled;
    CZuCommand moved{"OutputTrackTimeline", "SegmentViewMoved", {}, {}, {}};
    CZuRect sent = before;
    // The command points at two locals, so it has to be handled before Send returns. The receiver
    // can report through the second how far it scrolled.
    moved.pointers = {&sent, &scrolled};
    Send(moved);
    if (!(scrolled == CZuPoint{})) {
        // Shifting the press point by the scrolled distance keeps later distances in step with the
        // rows, which moved under a resting pointer.
        m_pressAt.x -= scrolled.x;
        m_pressAt.y -= scrolled.y;
    }
}

void Timeline::CSegmentView::OnCaptureLost()
{
    if (m_rowMove && m_direction == 1) {
        // The first number is the direction, -1 for a bar at or above its starting height and 1
        // for one below. The drag state is cleared before sending, and the view isn't touched
        // afterwards.
        CZuCommand order{"OutputTrackTimeline", "OrderChange", {}, {rect.y <= m_pressRect.y ? -1 : 1, 1}, {}};
        order.pointers[0] = &m_row;
        m_direction = 0;
        m_pressed = false;
        Send(order);
        return;
    }
    m_direction = 0;
    m_pressed = false;
}

void Timeline::CSegmentView::OnClickAt(const CZuMouse&)
{
    // A press that became a drag is no click. This works as long as OnCaptureLost hasn't yet reset
    // m_direction.
    if (m_direction != 0)
        return;
    CZuCommand select{"OutputTrackTimeline", "Select", {}, {1}, {}};
    select.pointers[0] = &m_row;
    Send(select);
}

void Timeline::CSegmentView::OnRightDown(const CZuMouse&)
{
    CZuCommand select{"OutputTrackTimeline", "Select", {}, {0}, {}};
    select.pointers[0] = &m_row;
    Send(select);
}

void Timeline::CSegmentView::OnDoubleClick(const CZuMouse&)
{
    Send({"Play", "Play", {}, {1, m_row.m_nPieceIndex}, {0.0, 0.0}});
}

void Timeline::CSegmentView::OnContextMenu(const CZuMouse&)
{
    Send({"Edit", "MenuOnSegment", {}, {}, {}});
}

std::string Timeline::CSegmentView::GetToolTip() const
{
    if (m_row.m_nPieceIndex < 0)
        return {};
    std::string text;
    // The text is used just on a non-negative answer, so whatever a failed request left in it is
    // dropped.
    if (ILDTimelineQuestions* questions = FindTimelineQuestions(GetStage()))
        if (questions->GetTrackInfoText(m_row.m_nPieceIndex, text) >= 0)
            return text;
    return {};
}

// ---- Ruler ----

Timeline::CMarkTimeline::~CMarkTimeline()
{
    // Done here while the ruler is still whole, since the mark views refer to it as their
    // provider.
    RemoveAllMarkViews();
}

void Timeline::CMarkTimeline::RemoveAllMarkViews()
{
    for (CMarkView* view : m_markViews)
        RemoveChild(view);
    m_markViews.clear();
}

// Besides the rectangle, this refreshes the view's drag limits, so they follow the scale whenever
// a mark is placed. The view is 9 pixels wide and centred on its time: pixel 100 gives 96 to 105.
Timeline::CMarkRect Timeline::CMarkTimeline::GetMarkViewRect(CMarkView* markView)
{
    const CMark& mark = markView->Mark();
    markView->SetLimits(Pixels(m_P, m_S, mark.m_dRangeStart), Pixels(m_P, m_S, mark.m_dRangeEnd));
    const int x = Pixels(m_P, m_S, mark.GetTime()) - 4;
    const int top = rect.h - 16;
    return {x, top, x + 9, top + 16};
}

// The layout is loaded before placing, so the computed rectangle is the one that stays. Observing
// the view brings its commands to OnCommand, which accepts just views in m_markViews.
Timeline::CMarkView* Timeline::CMarkTimeline::CreateMarkView(CMark* mark, const platform::ui::stage::CZuElement* layout)
{
    if (mark == nullptr)
        return nullptr;
    auto owned = std::make_unique<CMarkView>(*mark, *this);
    CMarkView* view = static_cast<CMarkView*>(AddChild(std::move(owned)));
    if (layout != nullptr && GetStage() != nullptr)
        (void)GetStage()->LoadItemLayout(*view, *layout);
    view->SetImmediate(m_emphasis);
    view->Reposition(false);
    view->AddItemObserver(this);
    m_markViews.push_back(view);
    return view;
}

// Removes the first view whose time equals t exactly. The pointer leaves the list before the child
// is removed, and the return is needed because erasing invalidates the iterator.
void Timeline::CMarkTimeline::RemoveMarkViewAt(double t)
{
    for (auto it = m_markViews.begin(); it != m_markViews.end(); ++it)
        if ((*it)->Mark().GetTime() == t) {
            CMarkView* view = *it;
            m_markViews.erase(it);
            RemoveChild(view);
            return;
        }
}

// Goes by the record's address, so it finds the right view even if two marks share a time.
void Timeline::CMarkTimeline::RemoveMarkViewOf(const CMark* mark)
{
    for (auto it = m_markViews.begin(); it != m_markViews.end(); ++it)
        if (&(*it)->Mark() == mark) {
            CMarkView* view = *it;
            m_markViews.erase(it);
            RemoveChild(view);
            return;
        }
}

void Timeline::CMarkTimeline::SetHighlight(double start, double length, bool emphasis)
{
    if (start == m_highlightStart && length == m_highlightLength && emphasis == m_emphasis)
        return;
    m_highlightStart = start;
    m_highlightLength = length;
    m_emphasis = emphasis;
    // Under emphasis the marks jump instead of gliding, and they don't open their context menu.
    for (CMarkView* view : m_markViews)
        view->SetImmediate(emphasis);
    UpdateItem();
}

void Timeline::CMarkTimeline::SetScale(int pixels, int samples)
{
    if (pixels == m_P && samples == m_S)
        return;
    m_P = pixels;
    m_S = samples;
    RepositionMarks();
    UpdateItem(); // the labels and ticks name other times now
}

void Timeline::CMarkTimeline::RepositionMarks()
{
    for (CMarkView* view : m_markViews)
        view->Reposition(!m_emphasis);
}

// Pixels become samples, then seconds. With the initial values of P 1, S 44100 and rate 44100, x
// 120 is 120 seconds and reads "02:00".
std::string Timeline::CMarkTimeline::LabelAt(int x) const
{
    const double s = static_cast<double>(x) * m_S / m_P / m_rate;
    const int minutes = static_cast<int>(std::trunc(s)) / 60;
    const int seconds = static_cast<int>(std::trunc(s + 0.5)) % 60;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", minutes, seconds);
    return text;
}

void Timeline::CMarkTimeline::SendOut(const CZuCommand& command)
{
    SendCommand(command);
}

void Timeline::CMarkTimeline::OnClickAt(const CZuMouse& mouse)
{
    const int h = rect.h;
    const double t = static_cast<double>(mouse.at.x) * m_S / m_P;
    // The bottom 16 pixels are the mark strip; rows 19 to 46 are the band between the two lines
    // that OnDraw paints. AddMark carries its time in the first number, SetPlayPos in the second.
    if (mouse.at.y >= h - 16)
        SendOut({"OutputTrackTimeline", "AddMark", {}, {}, {t, 0.0}});
    if (mouse.at.y >= 19 && mouse.at.y < 47)
        SendOut({"OutputTrackTimeline", "SetPlayPos", {}, {}, {0.0, t}});
}

bool Timeline::CMarkTimeline::OnCommand(const CZuCommand& command)
{
    if (!EqualsNoCase(command.group, "OutputTrackTimeline"))
        return false;
    // Compares addresses without following the pointer, because a mark view may be gone before its
    // command is handled.
    const auto viewOf = [this](void* p) -> CMarkView* {
        for (CMarkView* view : m_markViews)
            if (view == p)
                return view;
        return nullptr;
    };
    if (EqualsNoCase(command.name, "MoveMark")) {
        CMarkView* view = viewOf(command.pointers[1]);
        if (view == nullptr)
            return true; // the mark went meanwhile
        const double t = static_cast<double>(m_S) * command.Int(0) / m_P;
        // Two marks can't share a time: one dropped exactly on another is removed instead of
        // moved.
        const bool taken = std::any_of(m_markViews.begin(), m_markViews.end(), [&](const CMarkView* other) {
            return other != view && other->Mark().GetTime() == t;
        });
        CZuCommand out{"OutputTrackTimeline", taken ? "RemoveMark" : "MoveMark", {}, {}, {taken ? 0.0 : t, 0.0}};
        out.pointers[0] = &view->Mark();
        SendOut(out);
        return true;
    }
    if (EqualsNoCase(command.name, "RemoveMark")) {
        CMarkView* view = viewOf(command.pointers[1]);
        if (view == nullptr)
            return true;
        CZuCommand out{"OutputTrackTimeline", "RemoveMark", {}, {}, {}};
        out.pointers[0] = &view->Mark();
        SendOut(out);
        return true;
    }
    if (EqualsNoCase(command.name, "SetPlayPos")) {
        SendOut(command);
        return true;
    }
    return false;
}

void Timeline::CMarkTimeline::OnDraw(void* rawPainter, const CZuRect& dirty) const
{
    const int d = GetDepth();
    if (d <= 0 || rawPainter == nullptr)
        return;
    QPainter& p = *static_cast<QPainter*>(rawPainter);
    const int h = rect.h;
    const int w = rect.w;
    const QColor line = platform::ui::FromColorRef(0xAB8E72);
    p.save();
    // The item's colour depth serves as its opacity, so 128 is about half.
    p.setOpacity(p.opacity() * std::min(1.0, d / 255.0));
    p.fillRect(QRect(0, 19, w, 1), line);
    p.fillRect(QRect(0, 46, w, 1), line);
    p.fillRect(QRect(0, h - 18, w, 18), line);
    // Painted one pixel inside the fill before it, which leaves a line along the top and bottom of
    // the strip.
    p.fillRect(QRect(0, h - 17, w, 16), platform::ui::FromColorRef(0x382E26));
    if (m_highlightLength > 0) {
        const int x1 = static_cast<int>(static_cast<int64_t>(std::trunc(m_highlightStart)) * m_P / m_S);
        // The length is converted by itself and added, so the highlight keeps its width wherever
        // it starts.
        const int x2 = x1 + static_cast<int>(static_cast<int64_t>(std::trunc(m_highlightLength)) * m_P / m_S);
        p.fillRect(QRect(x1, 38, x2 - x1, 6), platform::ui::FromColorRef(m_emphasis ? 0x0000FF : 0xE5D79F));
        p.fillRect(QRect(x1 + 1, 39, std::max(0, x2 - x1 - 2), 4),
                   platform::ui::FromColorRef(m_emphasis ? 0x335CFF : 0x8C7F68));
    }
    p.setPen(line);
    for (int n = 0; n <= w; n += 10) {
        if (n < dirty.x || n > dirty.Right())
            continue;
        // Every sixth tick, the one with a label, is 3 pixels longer.
        p.drawLine(n, n % 60 == 0 ? 29 : 32, n, 35);
    }
    QFont font(QString::fromStdString(this->font.family), this->font.size);
    p.setFont(font);
    p.setPen(QColor(0xFF, 0xFF, 0xFF));
    for (int n = 0; n <= w; n += 60) {
        // The cell reaches to the right edge so that a label isn't cut at the next tick.
        const QRect cell(n, 0, w - n, 18);
        if (!cell.intersects(QRect(dirty.x, dirty.y, dirty.w, dirty.h)))
            continue;
        p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(LabelAt(n)));
    }
    p.restore();
}

// ---- Mark view ----

Timeline::CMarkView::CMarkView(CMark& mark, CMarkViewRectInterface& provider) : m_mark(mark), m_provider(provider)
{
    className = "CLDOutputTrackTimeline::CMarkView";
    m_mark.AddInterface(this);
}

Timeline::CMarkView::~CMarkView()
{
    m_mark.RemoveInterface(this);
}

void Timeline::CMarkView::Reposition(bool animate)
{
    const CMarkRect r = m_provider.GetMarkViewRect(this);
    // Emphasis, set through SetImmediate, overrides a request to animate.
    SetRect({r.left, r.top, r.right - r.left, r.bottom - r.top}, animate && !m_immediate ? Timeline::kMoveMs : 0);
}

void Timeline::CMarkView::OnMarkChanged(CMark*)
{
    Reposition(true);
}

void Timeline::CMarkView::OnMouseDown(const CZuMouse& mouse)
{
    if (HasCapture()) {
        m_pressAt = mouse.stage;
        m_pressRect = rect;
        m_direction = 0;
    }
}

// Moves the mark sideways from where it was pressed and stops it at its range. Beyond the range,
// or more than its own height up or down, m_inside turns false and a release removes it.
void Timeline::CMarkView::OnMouseMove(const CZuMouse& mouse)
{
    if (!HasCapture())
        return;
    const int dx = std::abs(mouse.stage.x - m_pressAt.x);
    const int dy = std::abs(mouse.stage.y - m_pressAt.y);
    if (m_direction == 0)
        m_direction = dy > dx ? 1 : dx > dy ? 2 : 0;
    CZuRect r = m_pressRect;
    r.x += mouse.stage.x - m_pressAt.x;
    const int half = r.w / 2;
    // Limits are for the centre: with a width of 9 and a lower limit of 50, the left edge stops at
    // 46.
    if (r.x < m_minX - half) {
        r.x = m_minX - half;
        m_inside = false;
    } else if (r.Right() > m_maxX + half) {
        r.x = m_maxX + half - r.w;
        m_inside = false;
    } else {
        m_inside = true;
    }
    SetRect(r);
    if (dy > rect.h) {
        m_inside = false;
        SetColorDepth(0);
    } else {
        SetColorDepth(m_inside ? 128 : 0);
    }
}

void Timeline::CMarkView::OnCaptureLost()
{
    // A press without movement sends nothing.
    if (m_direction == 0)
        return;
    m_direction = 0;
    CZuCommand command{"OutputTrackTimeline", m_inside ? "MoveMark" : "RemoveMark", {}, {}, {}};
    // The centre pixel, the reverse of GetMarkViewRect: a left edge of 96 gives 100. The ruler
    // turns it into a time.
    if (m_inside)
        command.SetInt(0, rect.w / 2 + rect.x);
    command.pointers = {&m_mark, this};
    command.SetPost(100);
    SendCommand(command);
}

void Timeline::CMarkView::OnDoubleClick(const CZuMouse&)
{
    SendCommand({"Edit", "ShowMoveTBPanel", {}, {}, {m_mark.GetTime(), 0.0}});
}

void Timeline::CMarkView::OnContextMenu(const CZuMouse&)
{
    if (m_immediate)
        return;
    for (CZuItem* p = GetParent(); p != nullptr; p = p->GetParent())
        if (auto* timeline = dynamic_cast<CLDOutputTrackTimeline*>(p)) {
            // The menu command carries no time, so the mark's time is stored before it is sent.
            if (CLDElementSelectInfo* info = timeline->GetElementSelectInfo())
                info->SetMarkTime(m_mark.GetTime());
            break;
        }
    SendCommand({"Edit", "ShowTrackBoundaryMenu", {}, {}, {}});
}

// ---- Cursor line ----

Timeline::CCursorView::~CCursorView()
{
    // The handle belongs to the ruler and goes with it.
    if (m_timeline != nullptr)
        m_timeline->OnPartGone(this);
}

namespace {
bool g_blinkShown = true; // one phase for every cursor line
}

void Timeline::CCursorView::SetBlink(bool on)
{
    const int cycle = GetStage() != nullptr ? GetStage()->GetCaretBlinkTime() : 1000;
    // The line is toggled twice per cycle, so 1000 gives an interval of 500. A cycle of zero or
    // less leaves it steady and visible.
    SetTimerInterval(on && cycle > 0 ? cycle / 2 : 0);
    SetVisible(true);
    SetZOrder(0);
    SetZOrder(1);
}

void Timeline::CCursorView::OnTimer()
{
    g_blinkShown = !g_blinkShown;
    SetVisible(g_blinkShown);
    SetZOrder(0);
    SetZOrder(1);
}

// Remembers the unscrolled pixel in m_x and places the line relative to the visible part: pixel
// 500 with 200 scrolled away stands at 300. It starts kOverhang above the parent and still ends at
// the client area's bottom.
void Timeline::CCursorView::MoveTo(double t)
{
    m_x = Pixels(m_P, m_S, t);
    CZuRect v;
    CZuRect c;
    if (auto* view = dynamic_cast<CZuItemScrollView*>(GetParent())) {
        v = view->GetVisibleRect();
        c = view->GetClientRect();
    } else if (GetParent() != nullptr) {
        c = {0, 0, GetParent()->rect.w, GetParent()->rect.h};
    }
    SetRect({m_x - v.x, -kOverhang, 1, c.h + kOverhang});
}

void Timeline::CCursorView::OnCursorMoved(double t)
{
    if (GetParent() == nullptr)
        return;
    MoveTo(t);
    BringToTop();
}

void Timeline::CCursorView::SetScale(int pixels, int samples)
{
    if (pixels != m_P || samples != m_S) {
        m_P = pixels;
        m_S = samples;
        MoveTo(m_cursor.GetTime());
    }
    // Passed on even if the line's own scale is unchanged. GetHandle creates the handle if needed,
    // so a first call here also makes it.
    GetHandle().SetScale(pixels, samples);
}

void Timeline::CCursorView::SetColour(uint32_t colorRef)
{
    m_colour = colorRef;
    fill = Hex(colorRef);
}

// Makes the handle on first use and returns the same one later. The timeline must not have been
// detached, as it supplies the parent and the layout.
Timeline::CCursorButton& Timeline::CCursorView::GetHandle()
{
    if (m_handle != nullptr)
        return *m_handle;
    auto handle = std::make_unique<CCursorButton>(m_cursor, *this);
    handle->className = "CLDOutputTrackTimeline::CCursorButton";
    handle->rect = {0, 0, CCursorButton::kWidth, CCursorButton::kHeight};
    CZuItem* parent = m_timeline->GetRuler() != nullptr ? static_cast<CZuItem*>(m_timeline->GetRuler()) : static_cast<CZuItem*>(m_timeline);
    m_handle = static_cast<CCursorButton*>(parent->AddChild(std::move(handle)));
    m_cursor.AddCallback(m_handle);
    if (m_timeline->GetCursorLayout() != nullptr && GetStage() != nullptr)
        (void)GetStage()->LoadItemLayout(*m_handle, *m_timeline->GetCursorLayout());
    if (m_handle->images.empty())
        m_handle->fill = fill.empty() ? "#00ffff" : fill;
    // With the ruler observing, the handle's SetPlayPos reaches CMarkTimeline::OnCommand and is
    // sent on from there.
    if (auto* ruler = m_timeline->GetRuler())
        m_handle->AddItemObserver(ruler);
    m_handle->SetScale(m_P, m_S);
    return *m_handle;
}

// ---- Cursor handle ----

void Timeline::CCursorButton::Place(double t)
{
    const int h = GetParent() != nullptr ? GetParent()->rect.h : 0;
    const int x = Pixels(m_P, m_S, t);
    // The handle is 13 pixels wide, so 6 to the left centres it on its time: pixel 100 gives 94 to
    // 107.
    SetRect({x - 6, h - 44, kWidth, kHeight});
}

void Timeline::CCursorButton::OnCursorMoved(double t)
{
    if (GetParent() == nullptr)
        return;
    Place(t);
    BringToTop();
}

void Timeline::CCursorButton::SetScale(int pixels, int samples)
{
    if (pixels == m_P && samples == m_S)
        return;
    m_P = pixels;
    m_S = samples;
    Place(m_cursor.GetTime());
}

void Timeline::CCursorButton::SetDragging(bool dragging)
{
    if (dragging == m_dragging)
        return;
    m_dragging = dragging;
    // The line stays steady during a drag. Blinking resumes afterwards unless the timeline is
    // playing.
    if (dragging || !m_line.Timeline().IsPlaying())
        m_line.SetBlink(!dragging);
}

int Timeline::CCursorButton::ClampDx(int dx) const
{
    const int width = GetParent() != nullptr ? GetParent()->rect.w : 0;
    // Limits the line, not the pointer, to the parent: pressed at 30 and pulled 50 to the left, it
    // moves by -30. The inner maximum keeps the bounds in order for std::clamp when there is no
    // width.
    return std::clamp(m_pressLineX + dx, 0, std::max(0, width - 1)) - m_pressLineX;
}

double Timeline::CCursorButton::TimeOfX(int x) const
{
    return static_cast<double>(x - m_line.Timeline().GetOffsetX()) * m_S / m_P;
}

void Timeline::CCursorButton::OnMouseDown(const CZuMouse& mouse)
{
    SetDragging(true);
    if (HasCapture()) {
        m_pressAt = mouse.stage;
        m_pressRect = rect;
        m_direction = 0;
        m_pressLineX = m_line.X();
    }
}

void Timeline::CCursorButton::OnMouseMove(const CZuMouse& mouse)
{
    if (!HasCapture())
        return;
    const int dx0 = std::abs(mouse.stage.x - m_pressAt.x);
    const int dy0 = std::abs(mouse.stage.y - m_pressAt.y);
    if (m_direction == 0)
        m_direction = dx0 < dy0 ? 1 : 2;
    // Pulling more than 50 pixels above the press point suspends the drag and shows the cursor's
    // real position; coming back down resumes it.
    if (mouse.stage.y - m_pressAt.y < -50) {
        SetDragging(false);
        Place(m_cursor.GetTime());
        m_line.MoveTo(m_cursor.GetTime());
        return;
    }
    SetDragging(true);
    const int dx = ClampDx(mouse.stage.x - m_pressAt.x);
    SetRect({m_pressRect.x + dx, m_pressRect.y, m_pressRect.w, m_pressRect.h});
    m_line.MoveTo(TimeOfX(m_pressLineX + dx));
}

void Timeline::CCursorButton::OnMouseUp(const CZuMouse& mouse)
{
    if (m_direction != 0) {
        m_direction = 0;
        if (mouse.stage.y - m_pressAt.y < -50) {
            Place(m_cursor.GetTime());
            // A release that high cancels: handle and line return to the cursor's time and no
            // command is sent.
            m_line.MoveTo(m_cursor.GetTime());
        } else if (mouse.stage.x - m_pressAt.x != 0) {
            const double t = TimeOfX(m_pressLineX + ClampDx(mouse.stage.x - m_pressAt.x));
            // Ended before the command goes out, so the blinking isn't changed again after it has
            // been handled; the call at the end then finds nothing to do.
            SetDragging(false);
            SendCommand({"OutputTrackTimeline", "SetPlayPos", {}, {}, {0.0, t}});
        }
    }
    SetDragging(false);
}
