/*
 * Mirrors the output tracks as rows of data and bars on screen, two lists that must stay in step
 * index by index. An element is a head row plus glued continuations, one for each mark on the
 * head; the head's length spans the whole element. Ends are inclusive, so the next row starts at
 * end + 1, and a mark at t makes the next piece start at t + 1. User gestures on tracks and marks
 * go out as "Edit" commands, while the row and mark methods carry out edits here. Structural edits
 * renumber the rows before they publish the selection, which reads those numbers.
 */
#include "editing/timeline/CLDOutputTrackTimeline.h"

#include "editing/Editing.h"
#include "editing/timeline/CLDOutputTrackTimelineViews.h"
#include "editing/timeline/CLDTimelinePeakWatch.h"
#include "editing/timeline/LDTimelineQuestions.h"
#include "shell/stage/CZuStageCustom.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using platform::ui::stage::CZuElement;
using platform::ui::stage::CZuItem;
using platform::ui::stage::CZuItemScrollView;
using platform::ui::stage::EqualsNoCase;

namespace {

// Reads whole numbers parted by commas or spaces and stops at the first thing that is not one:
// "12, 8" gives 12 and 8, "12;8" gives only 12. Empty text gives an empty list, so callers check
// the size.
std::vector<int> Numbers(const CZuElement& e)
{
    std::vector<int> out;
    const char* p = e.text.c_str();
    char* end = nullptr;
    for (long v = std::strtol(p, &end, 10); end != p; v = std::strtol(p, &end, 10)) {
        out.push_back(static_cast<int>(v));
        p = end;
        while (*p == ',' || *p == ' ')
            ++p;
    }
    return out;
}

} // namespace

CLDOutputTrackTimeline::CLDOutputTrackTimeline()
{
    className = "CLDOutputTrackTimeline";
    // A finished peak build: every bar reads its peaks again when next drawn.
    m_peakTarget = std::make_unique<platform::MessageTarget>("", [this](platform::Message& message) {
        if (message.id == CLDTimelinePeakWatch::BuiltMessage())
            for (CSegmentView* bar : m_bars)
                bar->DropPeaks();
        return platform::LResult{0};
    });
    CLDTimelinePeakWatch::Get().Watch(m_peakTarget->Handle());
}

// The watch ends before its target goes, so no message is sent to a dead handle. The target goes
// before the parts, because its handler walks the bars.
CLDOutputTrackTimeline::~CLDOutputTrackTimeline()
{
    CLDTimelinePeakWatch::Get().Unwatch(m_peakTarget->Handle());
    m_peakTarget.reset();
    DestroyParts();
}

// Letting go drops the peaks of all bars, so that what they kept during the hold is read afresh.
// Repeating the same value costs nothing.
void CLDOutputTrackTimeline::HoldPeaks(bool hold)
{
    if (hold == m_peaksHeld)
        return;
    m_peaksHeld = hold;
    if (!hold)
        for (CSegmentView* bar : m_bars)
            bar->DropPeaks();
}

void CLDOutputTrackTimeline::DestroyParts()
{
    // Bars and mark views observe rows and marks: they go first.
    for (CSegmentView* bar : m_bars)
        RemoveChild(bar);
    m_bars.clear();
    // These point into the rows, so they are cleared before the rows are deleted at the end.
    m_anchor = nullptr;
    m_current = nullptr;
    m_selected.clear();
    if (m_ruler != nullptr)
        m_ruler->RemoveAllMarkViews();
    // The ruler and the line stand outside the timeline; when their parent is going
    // too it deletes them itself.
    if (m_cursorView != nullptr) {
        m_cursorView->Detach();
        if (m_cursorView->GetParent() != nullptr)
            m_cursorView->GetParent()->RemoveChild(m_cursorView);
    }
    m_cursorView = nullptr;
    if (m_rulerView != nullptr) {
        m_rulerView->Detach();
        if (m_rulerView->GetParent() != nullptr)
            m_rulerView->GetParent()->RemoveChild(m_rulerView);
    }
    m_rulerView = nullptr;
    m_ruler = nullptr;
    m_rows.DeleteAll();
}

// The ruler is a child of its scroll view and goes with it, so both pointers are cleared together.
// DestroyParts then finds null and does not remove a part a second time. Only addresses are
// compared; the part itself is not touched.
void CLDOutputTrackTimeline::OnPartGone(const CZuItem* part) noexcept
{
    if (part == m_rulerView) {
        m_rulerView = nullptr;
        m_ruler = nullptr;
    }
    if (part == m_cursorView)
        m_cursorView = nullptr;
}

// A height of zero or less is ignored, because rows are found by dividing by the row height. The
// offset is taken only when both numbers are there. The three layouts are borrowed from this
// item's elements.
void CLDOutputTrackTimeline::ReadLayout()
{
    if (const CZuElement* e = FindElement("SegmentViewHeight")) {
        const std::vector<int> n = Numbers(*e);
        if (!n.empty() && n[0] > 0)
            m_rowHeight = n[0];
    }
    if (const CZuElement* e = FindElement("MarkTimelineViewHeight")) {
        const std::vector<int> n = Numbers(*e);
        if (!n.empty() && n[0] > 0)
            m_rulerHeight = n[0];
    }
    if (const CZuElement* e = FindElement("SegmentViewOffset")) {
        const std::vector<int> n = Numbers(*e);
        if (n.size() >= 2) {
            m_offsetX = n[0];
            m_offsetY = n[1];
        }
    }
    m_barLayout = FindElement("SegmentView");
    m_markLayout = FindElement("MarkView");
    m_cursorLayout = FindElement("CursorButton");
}

// Takes the nearest scroll view above, and looks up the shared selection info only when none was
// set before. Both come before CreateParts, which picks the parent of its parts by the scroll
// view.
void CLDOutputTrackTimeline::OnXMLLoadEnd()
{
    ReadLayout();
    for (CZuItem* p = GetParent(); p != nullptr && m_scrollView == nullptr; p = p->GetParent())
        m_scrollView = dynamic_cast<CZuItemScrollView*>(p);
    if (m_selectInfo == nullptr)
        if (auto* stage = dynamic_cast<CZuStageCustom*>(GetStage()))
            if (auto* editing = stage->FindExtension<CLDEditingExtension>())
                m_selectInfo = &editing->GetElementSelectInfo();
    CreateParts();
}

// Runs once; the ruler's pointer is the sign that the parts exist. With a scroll view the ruler
// and the cursor line become its popup children, not the timeline's, so they do not scroll with
// the rows and are moved by hand when the view scrolls.
void CLDOutputTrackTimeline::CreateParts()
{
    if (m_ruler != nullptr)
        return;
    CZuItem& host = m_scrollView != nullptr ? static_cast<CZuItem&>(*m_scrollView) : *this;
    auto rulerView = std::make_unique<CRulerView>(this);
    rulerView->className = "CZuItemScrollView";
    rulerView->SetScrollBar(0, 0, 0);
    rulerView->SetScrollBar(1, 0, 0);
    rulerView->SetDragScroll(0, 0);
    rulerView->popup = m_scrollView != nullptr;
    m_rulerView = static_cast<CRulerView*>(host.AddChild(std::move(rulerView)));
    m_rulerView->SetZOrder(0);
    auto ruler = std::make_unique<CMarkTimeline>(this);
    ruler->className = "CLDOutputTrackTimeline::CMarkTimeline";
    ruler->name = "MarkTimelineOnStep2Hint2";
    ruler->font.size = 8;
    m_ruler = static_cast<CMarkTimeline*>(m_rulerView->AddChild(std::move(ruler)));
    m_ruler->SetRate(m_scale.R);
    m_ruler->SetScale(m_scale.P, m_scale.S);
    // Observing the ruler is what brings the mark commands to OnCommand.
    m_ruler->AddItemObserver(this);

    auto line = std::make_unique<CCursorView>(*this, m_cursor);
    line->className = "CLDOutputTrackTimeline::CCursorView";
    line->popup = m_scrollView != nullptr;
    line->SetMouseEnabled(false);
    m_cursorView = static_cast<CCursorView*>(host.AddChild(std::move(line)));
    m_cursor.AddCallback(m_cursorView);
    m_cursorView->SetRect({0, 0, 0, 0});
    m_cursorView->SetZOrder(0);
    m_cursorView->SetZOrder(1);
    m_cursorView->SetBlink(true);
    m_cursorView->SetColour(0xFFFF00);
    m_cursorView->SetScale(m_scale.P, m_scale.S);
    const CZuPoint size = GetMinimumSize();
    SetTimelineRect({rect.x, rect.y, size.x, size.y}, false);
}

CLDOutputTrackTimeline::CSegmentView* CLDOutputTrackTimeline::GetBar(int row) const noexcept
{
    return row >= 0 && row < static_cast<int>(m_bars.size()) ? m_bars[static_cast<size_t>(row)] : nullptr;
}

// Any index may be asked for; the callers rely on null for row - 1 and row + 1 at the ends.
CLDOutputTrackTimeline::CSegmentDataEx* CLDOutputTrackTimeline::GetRow(int row) const noexcept
{
    return row >= 0 && row < GetRowCount() ? m_rows.rows[static_cast<size_t>(row)].get() : nullptr;
}

// The row's own number is only a guess, since it is stale between a change of the list and
// Renumber; it is checked before use, then the list is searched. The row must still be alive, as
// its number is read, but it may have left the list, which gives -1.
int CLDOutputTrackTimeline::IndexOf(const CSegmentData* row) const
{
    if (row == nullptr)
        return -1;
    const int guess = row->m_nPieceIndex;
    if (GetRow(guess) == row)
        return guess;
    for (int i = 0; i < GetRowCount(); ++i)
        if (GetRow(i) == row)
            return i;
    return -1;
}

// With rows 0 | 1 2 3 | 4, row 3 leads back to row 1. A row not in the list gives null.
CLDOutputTrackTimeline::CSegmentDataEx* CLDOutputTrackTimeline::HeadOf(CSegmentData* row) const
{
    int i = IndexOf(row);
    while (i > 0 && GetRow(i)->m_bGlued)
        --i;
    return GetRow(i);
}

CZuItem* CLDOutputTrackTimeline::FindDecoration(std::string_view itemName) const
{
    if (CZuItem* found = SearchChildCItem(itemName, "", false))
        return found;
    return GetParent() != nullptr ? GetParent()->SearchChildCItem(itemName, "", false) : nullptr;
}

// ---- Geometry ----

platform::ui::stage::CZuRect CLDOutputTrackTimeline::GetRowRect(int row) const
{
    // A missing row, or a timeline with no length, gets an empty rect at the top left.
    CZuRect r{m_offsetX, m_offsetY, 0, m_rowHeight};
    const CSegmentDataEx* data = GetRow(row);
    if (data == nullptr || m_totalLength == 0)
        return r;
    // The end is inclusive, so a row covers one sample more than its length. A head with
    // continuations spans the whole element, but its bar must stop where the first continuation
    // starts: a head at 0 of length 9999 with a continuation at 4000 is drawn 4000 samples wide,
    // not 10000.
    double w = data->m_dLength + 1;
    const CSegmentDataEx* next = GetRow(row + 1);
    if (!data->m_bGlued && next != nullptr && next->m_bGlued)
        w = next->m_dPosition - data->m_dPosition;
    r.x = m_scale.RowLeft(data->m_dPosition, m_offsetX);
    r.y = row * m_rowHeight + m_offsetY;
    r.w = std::max(0, m_scale.RowWidth(w));
    return r;
}

// A negative count means up to the last row. Element numbers carry on from the row before first,
// which must already be numbered rightly. Rows are told of a new index only when it did change.
void CLDOutputTrackTimeline::RelayoutRows(int first, int count)
{
    first = std::max(first, 0);
    int end = first + count;
    const int bars = static_cast<int>(m_bars.size());
    if (count < 0 || end > bars)
        end = bars;
    if (end > 0) {
        int e = first == 0 ? -1 : GetRow(first - 1)->m_nElementIndex;
        for (int k = first; k < end; ++k) {
            CSegmentDataEx* row = GetRow(k);
            m_bars[static_cast<size_t>(k)]->SetRect(GetRowRect(k), m_bRowMoveEnabled ? kMoveMs : 0);
            if (!row->m_bGlued)
                ++e;
            bool changed = false;
            if (e != row->m_nElementIndex) {
                row->m_nElementIndex = e;
                changed = true;
            }
            if (k != row->m_nPieceIndex) {
                row->m_nPieceIndex = k;
                changed = true;
            }
            if (changed)
                row->NotifyIndexChanged();
        }
    }
    // The timeline reaches to the last row's right and bottom edges, plus half a visible width, so
    // that a cursor at the very end can still be scrolled to the middle.
    CZuPoint size = GetMinimumSize();
    if (!m_rows.rows.empty()) {
        const CZuRect last = GetRowRect(GetRowCount() - 1);
        size = {last.Right(), last.Bottom()};
        if (m_scrollView != nullptr)
            size.x += m_scrollView->GetVisibleRect().w / 2;
    }
    SetTimelineRect({rect.x, rect.y, size.x, size.y}, false);
    if (CZuItem* glow = GetParent() != nullptr ? GetParent()->SearchChildCItem("EffectEditPanelGlow", "", true) : nullptr)
        glow->SetRect(rect);
}

// The timeline fills at least the visible area, or one row when there is no scroll view.
platform::ui::stage::CZuPoint CLDOutputTrackTimeline::GetMinimumSize() const
{
    if (m_scrollView == nullptr)
        return {m_offsetX, m_rowHeight + m_offsetY};
    const CZuRect v = m_scrollView->GetVisibleRect();
    return {v.w, v.h};
}

// The scroll range and the ruler are set at once even when the rect itself is to glide there, so
// both already fit the final size.
void CLDOutputTrackTimeline::SetTimelineRect(const CZuRect& r, bool animate)
{
    const CZuPoint min = GetMinimumSize();
    CZuRect target = r;
    target.w = std::max(target.w, min.x);
    target.h = std::max(target.h, min.y);
    if (m_scrollView != nullptr)
        m_scrollView->SetMapSize(target.w, target.h);
    if (m_ruler != nullptr) {
        if (m_scrollView != nullptr) {
            const CZuRect v = m_scrollView->GetVisibleRect();
            LayoutRuler(v.w, v.h, target.w, target.h);
        } else {
            LayoutRuler(target.w, target.h, target.w, target.h);
        }
    }
    SetRect(target, animate ? kMoveMs : 0);
}

// The ruler view is as wide as the visible part, while the ruler inside it has the full width and
// is scrolled sideways. In a scroll view it sits one ruler height above the rows, at a negative y.
void CLDOutputTrackTimeline::LayoutRuler(int visibleWidth, int /*visibleHeight*/, int width, int height)
{
    if (m_ruler == nullptr || m_rulerView == nullptr)
        return;
    CZuRect r{m_offsetX, 0, std::max(0, visibleWidth - m_offsetX), m_rulerHeight};
    if (m_scrollView != nullptr)
        r.y -= m_rulerHeight;
    m_ruler->SetRect({0, 0, width, m_rulerHeight});
    m_rulerView->SetRect(r);
    m_rulerView->SetMapSize(width, height);
}

int CLDOutputTrackTimeline::GetVisibleRows(int* first, int* last) const
{
    // The result is how many rows fit, not last - first + 1. With rows 20 high, no offset and a
    // view from 10 to 70, row 0 is cut at the top and skipped, rows 1 to 3 are named and 3 is
    // returned. Row 3 counts although its lower part is cut. Without a scroll view and without
    // rows, last is -1.
    const int count = GetRowCount();
    if (m_scrollView == nullptr) {
        *first = 0;
        *last = count - 1;
        return count;
    }
    const CZuRect v = m_scrollView->GetVisibleRect();
    int f = 0;
    while (f < count && m_offsetY + f * m_rowHeight < v.y)
        ++f;
    int l = f;
    while (l < count && m_offsetY + l * m_rowHeight < v.Bottom())
        ++l;
    *first = f;
    *last = std::max(f, l - 1);
    return v.h / m_rowHeight;
}

// The glow is fitted to the timeline each time, but shown or hidden only when that changes
// something.
void CLDOutputTrackTimeline::HideEffectGlow(bool hide)
{
    CZuItem* glow = GetParent() != nullptr ? GetParent()->SearchChildCItem("EffectEditPanelGlow", "", true) : nullptr;
    if (glow == nullptr)
        return;
    glow->SetRect(rect);
    if (hide && glow->IsVisible()) {
        BringToTop();
        glow->SetVisible(false);
    } else if (!hide && !glow->IsVisible()) {
        BringToTop();
        glow->SetVisible(true);
    }
}

// ---- Zoom ----

void CLDOutputTrackTimeline::SetTimeScale(double rate)
{
    m_scale.R = rate;
    if (m_ruler != nullptr)
        m_ruler->SetRate(rate);
}

// The answer tells whether the zoom now stands at one of its limits, not whether it changed. A
// refused or equal scale leaves the ruler, the line and the rows as they are.
bool CLDOutputTrackTimeline::SetVisibleRange(int pixels, int samples)
{
    if (m_scale.SetScale(pixels, samples)) {
        if (m_ruler != nullptr)
            m_ruler->SetScale(m_scale.P, m_scale.S);
        if (m_cursorView != nullptr)
            m_cursorView->SetScale(m_scale.P, m_scale.S);
        RelayoutRows(0, -1);
    }
    return IsMaxZoom() || IsMinZoom();
}

bool CLDOutputTrackTimeline::FitLength(double length)
{
    const int width = (m_scrollView != nullptr ? m_scrollView->GetVisibleRect().w : rect.w) - m_offsetX;
    // The search works on a copy, so SetVisibleRange still sees the old scale and notices the
    // change. It starts at one pixel per second: 1000 seconds need 1000 pixels, so a width of 300
    // zooms out until the length takes 300 or less, or the limit is met. A length or width of zero
    // keeps the starting scale.
    CTimeScale fit = m_scale;
    fit.P = 1;
    fit.S = static_cast<int>(std::lround(m_scale.R));
    if (length > 0 && width > 0) {
        const auto fits = [length, width](const CTimeScale& s) { return length * s.P / s.S <= width; };
        while (!fits(fit) && fit.ZoomOut()) {
        }
        // The finer scale is tried before it is taken, so the first one that is too wide is
        // dropped.
        for (CTimeScale finer = fit; fits(fit) && finer.ZoomIn() && fits(finer);)
            fit = finer;
    }
    return SetVisibleRange(fit.P, fit.S);
}

// ---- Cursor ----

void CLDOutputTrackTimeline::MoveCursor(double t, bool update)
{
    if (update) {
        // While the handle is dragged only the time is stored, without telling the callbacks, so
        // the line is not moved a second time under the pointer. HandleIfMade avoids making a
        // handle just to ask.
        CCursorButton* handle = m_cursorView != nullptr ? m_cursorView->HandleIfMade() : nullptr;
        if (handle != nullptr && handle->IsDragging())
            m_cursor.m_dTime = t;
        else
            m_cursor.SetTime(t, true);
        if (m_selectInfo != nullptr) {
            int row = -1;
            const int element = FindElementAt(t, &row);
            m_selectInfo->SetCursorPosition(t, element, row);
        }
    }
    // The view does not scroll by itself while the user works it or while a title is being edited.
    // The time and the selection info above are updated all the same.
    if (m_scrollView == nullptr || m_scrollView->IsOperating())
        return;
    if (ILDTimelineQuestions* questions = FindTimelineQuestions(GetStage()))
        if (!questions->IsNotEditingTitle())
            return;
    const int64_t x = m_scale.ViewX(t);
    const CZuRect v = m_scrollView->GetVisibleRect();
    // The view moves only when the cursor is outside it, and then centres it: x 900 in a view 400
    // wide gives a left edge of 700. Vertically it moves only if the row's bar is wholly out of
    // sight.
    int left = v.x;
    if (x < v.x || x > v.Right())
        left = static_cast<int>(x - v.w / 2);
    int top = v.y;
    if (CSegmentDataEx* row = FindRowAt(t)) {
        const CZuRect bar = GetRowRect(IndexOf(row));
        if (!bar.Intersects(v))
            top = bar.y - v.h / 2;
    }
    m_scrollView->SetScrollPosition(left, top);
}

// Does nothing during playback. A row that does not exist sends the cursor to time 0.
void CLDOutputTrackTimeline::MoveCursorToRow(int row)
{
    if (m_bPlaying)
        return;
    const CSegmentDataEx* data = GetRow(row);
    MoveCursor(data != nullptr ? data->m_dPosition : 0.0, true);
}

void CLDOutputTrackTimeline::ShowCursor(bool show)
{
    if (m_cursorView == nullptr)
        return;
    CCursorButton& handle = m_cursorView->GetHandle();
    m_cursorView->SetVisible(show);
    handle.SetVisible(show);
}

void CLDOutputTrackTimeline::SetCursorBlink(bool on)
{
    if (m_cursorView != nullptr)
        m_cursorView->SetBlink(on);
}

// The cursor starts at -1, which is no time. That and a time on no row both give -1.0 and leave
// the out parameter untouched.
double CLDOutputTrackTimeline::GetCursorRow(int* row) const
{
    const double t = m_cursor.GetTime();
    const CSegmentDataEx* data = t < 0 ? nullptr : FindRowAt(t);
    if (data == nullptr)
        return -1.0;
    if (row != nullptr)
        *row = IndexOf(data);
    return t;
}

// ---- Selection ----

void CLDOutputTrackTimeline::DeselectAll()
{
    // The list holds heads only, so clearing one has to spread to its continuations.
    for (CSegmentData* head : m_selected)
        head->SetSelected(false, true, true);
    m_selected.clear();
}

// Without Shift, keep false leaves an already selected element alone, so a press on one of several
// does not break up the group, and keep true reduces the selection to that element. With Shift,
// keep false selects the range and keep true changes nothing. The row must belong to this
// timeline. Returns the anchor from before.
CLDOutputTrackTimeline::CSegmentData* CLDOutputTrackTimeline::Select(CSegmentData* row, bool keep)
{
    CSegmentData* previous = m_anchor;
    if (row == nullptr) {
        DeselectAll();
        m_anchor = nullptr;
    } else {
        CSegmentDataEx* head = HeadOf(row);
        const bool shift = GetStage() != nullptr && GetStage()->IsShiftDown();
        // Shift measures from the anchor, or from the current row when there is none. The anchor
        // does not move, so a further Shift press measures from the same place.
        CSegmentData* base = m_anchor != nullptr ? m_anchor : m_current;
        if (shift && base != nullptr) {
            if (!keep) {
                const int a = IndexOf(base);
                const int b = IndexOf(head);
                const int lo = std::min(a, b);
                const int hi = std::max(a, b);
                for (CSegmentData* selected : m_selected) {
                    const int i = IndexOf(selected);
                    if (i < lo || i > hi)
                        selected->SetSelected(false, true, true);
                }
                // The list is built again in row order, heads only. With rows 0 | 1 2 3 | 4,
                // anchor 0 and a press on row 2, the range is 0 to head 1; rows 2 and 3 follow
                // through the spread.
                m_selected.clear();
                for (int i = lo; i <= hi; ++i) {
                    CSegmentDataEx* r = GetRow(i);
                    if (r != nullptr && !r->m_bGlued) {
                        r->SetSelected(true, true, true);
                        m_selected.push_back(r);
                    }
                }
            }
        } else if (!head->m_bSelected || keep) {
            DeselectAll();
            m_anchor = head;
            head->SetSelected(true, true, true);
            m_selected.push_back(head);
        }
    }
    PublishSelection();
    PublishMarkTime();
    return previous;
}

// Passing the row that is already current is useful: it publishes its index again, which
// DeleteRows and AddMark need after rows have moved.
CLDOutputTrackTimeline::CSegmentData* CLDOutputTrackTimeline::SetCurrent(CSegmentData* row)
{
    CSegmentData* previous = m_current;
    if (previous != nullptr && previous != row)
        previous->SetFocused(false);
    m_current = row;
    if (row != nullptr)
        row->SetFocused(true);
    if (m_selectInfo != nullptr)
        m_selectInfo->SetCurrentRow(row != nullptr ? IndexOf(row) : -1);
    return previous;
}

// The old list is dropped without deselecting, since each head in it is selected again at once.
// The anchor stays.
void CLDOutputTrackTimeline::SelectAllElements()
{
    m_selected.clear();
    for (auto& row : m_rows.rows)
        if (!row->m_bGlued) {
            row->SetSelected(true, true, true);
            m_selected.push_back(row.get());
        }
    PublishSelection();
}

// Expects a head; a continuation is not in the list, so nothing would be deselected.
void CLDOutputTrackTimeline::Deselect(CSegmentData* row)
{
    const auto it = std::find(m_selected.begin(), m_selected.end(), row);
    if (it != m_selected.end()) {
        row->SetSelected(false, true, true);
        m_selected.erase(it);
    }
    if (m_anchor == row)
        m_anchor = nullptr;
    PublishSelection();
}

void CLDOutputTrackTimeline::SetRowMoveEnabled(bool enabled)
{
    m_bRowMoveEnabled = enabled;
    for (CSegmentView* bar : m_bars)
        bar->SetRowMoveEnabled(enabled);
}

// Rows 0 | 1 2 3 | 4 give 0, 1, 4, 5. The closing row count lets the end of the last element be
// read like that of the others.
void CLDOutputTrackTimeline::PublishStructure()
{
    if (m_selectInfo == nullptr)
        return;
    std::vector<int32_t> heads;
    for (int i = 0; i < GetRowCount(); ++i)
        if (!GetRow(i)->m_bGlued)
            heads.push_back(i);
    heads.push_back(GetRowCount());
    m_selectInfo->SetElementHeads(std::move(heads));
}

// Widens each selected head to its rows: head 1 with two continuations gives rows 1, 2, 3 and
// element 1. Element numbers come from the rows, so Renumber has to run first.
void CLDOutputTrackTimeline::PublishSelection()
{
    if (m_selectInfo == nullptr)
        return;
    std::vector<int32_t> rows;
    std::vector<int32_t> elements;
    for (CSegmentData* head : m_selected) {
        int i = IndexOf(head);
        rows.push_back(i);
        for (CSegmentDataEx* next = GetRow(++i); next != nullptr && next->m_bGlued; next = GetRow(++i))
            rows.push_back(i);
        elements.push_back(head->m_nElementIndex);
    }
    int elementCount = 0;
    for (auto& row : m_rows.rows)
        elementCount += row->m_bGlued ? 0 : 1;
    bool earlier = true;
    bool later = true;
    // Must come before the element list is moved away below.
    CLDElementSelectInfo::ComputeSelectionFlags(elements, elementCount, &earlier, &later);
    m_selectInfo->SetSelectedRows(std::move(rows));
    m_selectInfo->SetSelectedElements(std::move(elements));
    m_selectInfo->SetSelectionFlags(earlier, later);
}

// Takes the first mark of the first selected element that has marks. When none has, the time
// published earlier stays.
void CLDOutputTrackTimeline::PublishMarkTime()
{
    if (m_selectInfo == nullptr)
        return;
    for (CSegmentData* head : m_selected)
        if (head->GetMarkCount() > 0) {
            m_selectInfo->SetMarkTime(head->GetMark(0)->GetTime());
            return;
        }
}

// ---- Queries ----

bool CLDOutputTrackTimeline::GetRowRange(int row, double* start, double* length) const
{
    // The length is end minus start, one less than the number of samples the row covers. Both
    // queries leave their out parameters alone when they return false.
    const CSegmentDataEx* data = GetRow(row);
    if (data == nullptr)
        return false;
    *start = data->m_dPosition;
    *length = data->m_dLength;
    return true;
}

bool CLDOutputTrackTimeline::GetRowBounds(int row, double* start, double* end) const
{
    const CSegmentDataEx* data = GetRow(row);
    if (data == nullptr)
        return false;
    *start = data->GetStart();
    *end = data->GetEnd();
    return true;
}

// A head's range covers its continuations too, so a hit on a head is looked at again among them.
// With a head from 0 to 9999 and a continuation from 4000, time 5000 first meets the head and then
// gives the continuation. The search trusts that there is one continuation per mark.
CLDOutputTrackTimeline::CSegmentDataEx* CLDOutputTrackTimeline::FindRowAt(double t) const
{
    for (int i = 0; i < GetRowCount(); ++i) {
        CSegmentDataEx* row = GetRow(i);
        if (t < row->GetStart() || t > row->GetEnd())
            continue;
        if (!row->m_bGlued)
            for (int k = 1; k <= row->GetMarkCount(); ++k) {
                CSegmentDataEx* c = GetRow(i + k);
                if (c != nullptr && t >= c->GetStart() && t <= c->GetEnd())
                    return c;
            }
        return row;
    }
    return nullptr;
}

CLDOutputTrackTimeline::CSegmentDataEx* CLDOutputTrackTimeline::FindHeadAt(double t, int* index) const
{
    for (int i = 0; i < GetRowCount(); ++i) {
        CSegmentDataEx* row = GetRow(i);
        if (!row->m_bGlued && t >= row->GetStart() && t <= row->GetEnd()) {
            if (index != nullptr)
                *index = i;
            return row;
        }
    }
    return nullptr;
}

// When no head holds t, the result is the last element with row -1, so a caller who must know of a
// hit has to look at the row. Only a timeline without elements gives -1.
int CLDOutputTrackTimeline::FindElementAt(double t, int* row) const
{
    int element = -1;
    for (int i = 0; i < GetRowCount(); ++i) {
        const CSegmentDataEx* head = GetRow(i);
        if (head->m_bGlued)
            continue;
        ++element;
        if (t >= head->GetStart() && t <= head->GetEnd()) {
            int at = i;
            // Takes the last continuation that starts at or before t, so a time between two pieces
            // goes to the earlier one.
            for (int k = i + 1; k < GetRowCount() && GetRow(k)->m_bGlued && t >= GetRow(k)->GetStart(); ++k) {
                at = k;
                if (t <= GetRow(k)->GetEnd())
                    break;
            }
            if (row != nullptr)
                *row = at;
            return element;
        }
    }
    if (row != nullptr)
        *row = -1;
    return element;
}

// Rows are matched by their own number, so a row that does not exist changes nothing. A row may
// have no view yet.
void CLDOutputTrackTimeline::SetRowFadeIn(int row, bool on)
{
    for (auto& data : m_rows.rows)
        if (data->m_nPieceIndex == row) {
            data->m_bFadeIn = on;
            if (data->m_pView != nullptr)
                data->m_pView->UpdateModes();
        }
}

void CLDOutputTrackTimeline::SetRowFadeOut(int row, bool on)
{
    for (auto& data : m_rows.rows)
        if (data->m_nPieceIndex == row) {
            data->m_bFadeOut = on;
            if (data->m_pView != nullptr)
                data->m_pView->UpdateModes();
        }
}

void CLDOutputTrackTimeline::SetMarkRange(double start, double length, bool emphasis)
{
    if (m_ruler != nullptr)
        m_ruler->SetHighlight(start, length, emphasis);
}

// ---- Edit mirroring ----

void CLDOutputTrackTimeline::Renumber()
{
    // RelayoutRows numbers as well, but only the rows it lays out and only when it is called. This
    // pass covers all rows, so the numbers hold when the relayout is skipped. Rows hear of it only
    // if their number changed.
    int e = -1;
    for (int k = 0; k < GetRowCount(); ++k) {
        CSegmentDataEx* row = GetRow(k);
        if (!row->m_bGlued)
            ++e;
        if (row->m_nPieceIndex != k || row->m_nElementIndex != e) {
            row->m_nPieceIndex = k;
            row->m_nElementIndex = e;
            row->NotifyIndexChanged();
        }
    }
}

// A negative start puts the rows after the one before them and pushes the later ones on. A start
// of 0 or more sets the place outright, as for a continuation inside its head. After a row ending
// at 999, lengths 99 and 49 start at 1000 and 1100 and push the rest by 150.
void CLDOutputTrackTimeline::InsertRows(int first, const double* lengths, int count, bool glued, bool relayout,
                                        double start)
{
    if (lengths == nullptr || count < 1 || first < 0 || first > GetRowCount())
        return;
    if (m_rows.rows.empty() && GetParent() != nullptr)
        GetParent()->SendCommand({"ViewRecord", "AddFirstSegment", {}, {}, {}});
    double pos = std::max(start, 0.0);
    CSegmentData* prev = GetRow(first - 1);
    CSegmentData* next = GetRow(first);
    if (start < 0 && prev != nullptr)
        pos = prev->GetEnd() + 1;
    double inserted = 0;
    int at = first;
    for (int i = 0; i < count; ++i) {
        const double length = lengths[i];
        auto row = std::make_unique<CSegmentDataEx>();
        row->SetPosition(pos);
        row->SetLength(length);
        row->SetGlued(glued);
        row->m_nPieceIndex = at;
        pos += length + 1;
        auto bar = std::make_unique<CSegmentView>(*this, *row);
        CSegmentView* rawBar = static_cast<CSegmentView*>(AddChild(std::move(bar)));
        rawBar->SetRowMoveEnabled(m_bRowMoveEnabled);
        if (m_barLayout != nullptr && GetStage() != nullptr)
            (void)GetStage()->LoadItemLayout(*rawBar, *m_barLayout);
        const double rowStart = row->m_dPosition;
        // The new bar starts at the height of the one before it, so the relayout can let it glide
        // down to its own row.
        if (prev != nullptr && static_cast<CSegmentDataEx*>(prev)->m_pView != nullptr) {
            const CZuRect p = static_cast<CSegmentDataEx*>(prev)->m_pView->rect;
            const int left = static_cast<int>(std::trunc(m_scale.P * rowStart / m_scale.S));
            const int right = static_cast<int>(std::trunc(m_scale.P * (rowStart + length) / m_scale.S));
            rawBar->SetRect({left, p.y, right - left, p.h});
        } else {
            rawBar->SetRect({m_offsetX, m_offsetY, static_cast<int>(std::trunc(m_scale.P * length / m_scale.S)),
                             m_rowHeight});
        }
        rawBar->AddItemObserver(this);
        row->SetPrev(prev);
        if (prev != nullptr)
            prev->SetNext(row.get());
        prev = row.get();
        inserted += length + 1;
        // Rows and bars go in at the same index; the rest of the class finds a row's bar by that.
        m_rows.rows.insert(m_rows.rows.begin() + at, std::move(row));
        m_bars.insert(m_bars.begin() + at, rawBar);
        ++at;
    }
    // Here prev is the last new row, and it exists because count is at least 1.
    prev->SetNext(next);
    if (next != nullptr)
        next->SetPrev(prev);
    // Glued rows lie inside their head's length, so they add nothing to the total and push nobody.
    if (start < 0 && !glued && inserted != 0) {
        for (int k = at; k < GetRowCount(); ++k)
            GetRow(k)->OffsetPosition(inserted);
        m_totalLength += inserted;
    }
    Renumber();
    if (relayout)
        RelayoutRows(first, -1);
    PublishStructure();
    // Rows after the new ones changed their indexes: the selection follows them.
    PublishSelection();
}

// Turns the element number into a row by stepping over each head and its marks: with rows 0 | 1 2
// 3 | 4, element 2 is row 4. A number past the end appends.
void CLDOutputTrackTimeline::InsertElement(int element, double length)
{
    int row = 0;
    int e = 0;
    for (int i = 0; i < GetRowCount() && e < element; ++i)
        if (!GetRow(i)->m_bGlued) {
            row += GetRow(i)->GetMarkCount() + 1;
            ++e;
        }
    InsertRow(std::min(row, GetRowCount()), length, false, true, -1.0);
}

// Takes one row out of everything that points to it, views first and the row last. The index must
// be valid. Positions and numbers are left to the caller.
void CLDOutputTrackTimeline::RemoveRowAt(int index)
{
    CSegmentDataEx* row = GetRow(index);
    if (row->m_pPrev != nullptr)
        row->m_pPrev->SetNext(row->m_pNext);
    if (row->m_pNext != nullptr)
        row->m_pNext->SetPrev(row->m_pPrev);
    if (m_ruler != nullptr)
        for (int m = 0; m < row->GetMarkCount(); ++m)
            m_ruler->RemoveMarkViewOf(row->GetMark(m));
    const auto it = std::find(m_selected.begin(), m_selected.end(), row);
    if (it != m_selected.end()) {
        row->m_bSelected = false;
        m_selected.erase(it);
    }
    if (m_anchor == row)
        m_anchor = nullptr;
    // Must run while the row still lives, because it takes the focus away from it.
    if (m_current == row)
        SetCurrent(nullptr);
    CSegmentView* bar = m_bars[static_cast<size_t>(index)];
    m_bars.erase(m_bars.begin() + index);
    RemoveChild(bar);
    m_rows.rows.erase(m_rows.rows.begin() + index);
}

// A negative count deletes to the end. Rows go from the back so that the indexes still to come
// stay right. Only heads count towards the removed length, as a continuation's samples are part of
// its head's.
void CLDOutputTrackTimeline::DeleteRows(int first, int count, bool relayout, double align)
{
    const int rows = GetRowCount();
    first = std::max(first, 0);
    const int end = (count < 0 || first + count > rows) ? rows : first + count;
    if (end == 0)
        return;
    double removed = 0;
    for (int k = end - 1; k >= first; --k) {
        const CSegmentDataEx* row = GetRow(k);
        if (!row->m_bGlued)
            removed += row->m_dLength + 1;
        RemoveRowAt(k);
    }
    // With align given, the rest moves so that the next row starts at align + 1. RemoveMarkAt
    // passes the sample before the next row, which makes the shift 0.
    double shift = removed;
    if (align >= 0 && first < GetRowCount())
        shift = GetRow(first)->m_dPosition - align - 1;
    for (int k = first; k < GetRowCount(); ++k)
        GetRow(k)->OffsetPosition(-shift);
    m_totalLength -= shift;
    Renumber();
    // Starts one row earlier, since the width of a head's bar depends on whether the row after it
    // is glued.
    if (relayout)
        RelayoutRows(first - 1, -1);
    // If the current row survived, its index may have changed and is published again; if it went,
    // the selection is cleared.
    if (m_current != nullptr)
        SetCurrent(m_current);
    else
        Select(nullptr, false);
    PublishStructure();
    PublishSelection();
}

void CLDOutputTrackTimeline::DeleteElement(int element)
{
    for (int i = 0; i < GetRowCount(); ++i) {
        const CSegmentDataEx* row = GetRow(i);
        if (!row->m_bGlued && row->m_nElementIndex == element) {
            DeleteRows(i, row->GetMarkCount() + 1, true, -1.0);
            return;
        }
    }
}

// A glued row changes alone. For a head, the last continuation is stretched to the new end and the
// later elements move by the difference. Head at 0 cut from 9999 to 8999, last continuation at
// 4000: that one gets length 4999, and the rest moves back by 1000.
void CLDOutputTrackTimeline::SetRowLength(int row, double length, bool relayout)
{
    CSegmentDataEx* r = GetRow(row);
    if (r == nullptr)
        return;
    const double old = r->m_dLength;
    r->SetLength(length);
    if (!r->m_bGlued) {
        const double d = length - old;
        int k = row + 1;
        for (; k < GetRowCount() && GetRow(k)->m_bGlued; ++k) {
            const bool last = k + 1 >= GetRowCount() || !GetRow(k + 1)->m_bGlued;
            if (last)
                GetRow(k)->SetLength(r->GetEnd() - GetRow(k)->m_dPosition);
        }
        for (; k < GetRowCount(); ++k)
            GetRow(k)->OffsetPosition(d);
        m_totalLength += d;
    }
    if (relayout)
        RelayoutRows(row, -1);
}

// In head mode the head keeps its full length and a continuation is put in behind its first piece.
// Otherwise the row itself is cut at the first time and the new rows follow it. Times must ascend.
// A head from 0 to 9999 split at 3999 gets a continuation at 4000 of length 5999.
void CLDOutputTrackTimeline::SplitRow(int row, const double* times, int count, bool headMode)
{
    CSegmentDataEx* r = GetRow(row);
    if (r == nullptr || times == nullptr || count < 1)
        return;
    // Read before the row is shortened below, because the last new row has to end where the old
    // piece did.
    double e = r->GetEnd();
    if (headMode && GetRow(row + 1) != nullptr && GetRow(row + 1)->m_bGlued)
        e = GetRow(row + 1)->m_dPosition - 1;
    const bool glued = headMode || r->m_bGlued;
    if (!headMode) {
        SetRowLength(row, times[0] - r->m_dPosition, false);
        RelayoutRows(row, 1);
    }
    std::vector<double> lengths(static_cast<size_t>(count));
    for (int j = 0; j + 1 < count; ++j)
        lengths[static_cast<size_t>(j)] = times[j + 1] - (times[j] + 1);
    lengths[static_cast<size_t>(count - 1)] = e - (times[count - 1] + 1);
    InsertRows(row + 1, lengths.data(), count, glued, true, headMode ? times[0] + 1 : -1.0);
    // The new rows start unselected, and the pieces of one element share one state.
    r->SpreadSelection(true, true);
    if (headMode)
        RelayoutRows(row, 1);
}

CLDOutputTrackTimeline::CMark* CLDOutputTrackTimeline::AddMark(double t)
{
    int headIndex = -1;
    CSegmentDataEx* head = FindHeadAt(t, &headIndex);
    // A boundary on an existing one or at the element's end would make an empty track.
    if (head == nullptr || t >= head->GetEnd())
        return nullptr;
    for (int m = 0; m < head->GetMarkCount(); ++m)
        if (head->GetMark(m)->GetTime() == t)
            return nullptr;
    // The mark goes to the head even when t lies in a continuation, since marks are kept on heads
    // only.
    auto owned = std::make_unique<CMark>(t);
    CMark* mark = owned.get();
    mark->SetRange(head->GetStart(), head->GetEnd());
    head->AddMark(std::move(owned));
    bool split = false;
    for (int k = headIndex + 1; k < GetRowCount() && GetRow(k)->m_bGlued; ++k) {
        const CSegmentDataEx* c = GetRow(k);
        if (t >= c->GetStart() && t <= c->GetEnd()) {
            SplitRow(k, &t, 1, false);
            split = true;
            break;
        }
        if (t < c->GetStart())
            break;
    }
    // No continuation holds t, so it lies in the head's own piece and the new row goes right
    // behind the head.
    if (!split)
        SplitRow(headIndex, &t, 1, true);
    // The inserted row may have pushed the current one on, so its index is published again.
    SetCurrent(m_current);
    PublishStructure();
    PublishSelection();
    PublishMarkTime();
    if (m_ruler != nullptr)
        m_ruler->CreateMarkView(mark, m_markLayout);
    return mark;
}

// Without divide, the pieces on both sides of the mark become one. With divide, the element is cut
// in two there. A wrong time gives false; t must equal the stored mark time exactly, as the piece
// is looked up at t + 1.
bool CLDOutputTrackTimeline::RemoveMarkAt(double t, bool divide)
{
    int headIndex = -1;
    CSegmentDataEx* head = FindHeadAt(t, &headIndex);
    if (head == nullptr)
        return false;
    // The view goes before the mark it shows.
    if (m_ruler != nullptr)
        m_ruler->RemoveMarkViewAt(t);
    (void)head->RemoveMarkAtTime(t, true);
    int s = -1;
    for (int k = headIndex + 1; k < GetRowCount() && GetRow(k)->m_bGlued; ++k)
        if (GetRow(k)->m_dPosition == t + 1) {
            s = k;
            break;
        }
    if (s < 0)
        return false;
    // The piece before is a continuation only if it is not the head. The head needs no new length,
    // since it spans the element already.
    const int r = s - 1 > headIndex ? s - 1 : -1;
    CSegmentDataEx* sRow = GetRow(s);
    if (!divide) {
        const CSegmentDataEx* after = GetRow(s + 1);
        const double newEnd = after != nullptr && after->m_bGlued ? after->m_dPosition - 1 : head->GetEnd();
        if (r >= 0)
            SetRowLength(r, sRow->GetEnd() - GetRow(r)->m_dPosition, true);
        DeleteRow(s, true, newEnd);
        return true;
    }
    // Later marks belong to the new element. They are taken from the back, which works because
    // marks are kept sorted. A head from 0 to 9999 with marks 2999 and 5999, divided at 2999,
    // becomes 0 to 2999 and 3000 to 9999, and the mark at 5999 moves over.
    std::vector<std::unique_ptr<CMark>> taken;
    while (head->GetMarkCount() > 0 && head->GetMark(head->GetMarkCount() - 1)->GetTime() > t) {
        std::unique_ptr<CMark> mark;
        head->RemoveMark(head->GetMark(head->GetMarkCount() - 1), &mark);
        taken.push_back(std::move(mark));
    }
    // The old end is needed after the head is shortened, so it is read first. No later row moves,
    // as the two parts cover the same samples.
    const double oldEnd = head->GetEnd();
    head->SetLength(t - head->m_dPosition);
    sRow->SetGlued(false);
    sRow->SetLength(oldEnd - t - 1);
    for (auto& mark : taken) {
        mark->SetRange(sRow->GetStart(), sRow->GetEnd());
        sRow->AddMark(std::move(mark));
    }
    Renumber();
    // The new element leaves the selection unless its row is the current one, which is then
    // selected alone. Numbers must be right by now, because Select publishes.
    if (sRow == m_current) {
        Select(sRow, true);
    } else {
        sRow->SetSelected(false, false, true);
        const auto it = std::find(m_selected.begin(), m_selected.end(), sRow);
        if (it != m_selected.end())
            m_selected.erase(it);
    }
    RelayoutRows(0, -1);
    PublishStructure();
    PublishSelection();
    return true;
}

// All continuations are worked out anew from the sorted marks, so a mark may pass another. Marks
// 2999 and 5999 in 0 to 9999 give rows at 3000 of length 2999 and at 6000 of length 3999. oldTime
// must match exactly, and newTime is expected to lie in the same element.
void CLDOutputTrackTimeline::MoveMark(double oldTime, double newTime)
{
    int headIndex = -1;
    CSegmentDataEx* head = FindHeadAt(oldTime, &headIndex);
    if (head == nullptr)
        return;
    CMark* mark = nullptr;
    for (int m = 0; m < head->GetMarkCount() && mark == nullptr; ++m)
        if (head->GetMark(m)->GetTime() == oldTime)
            mark = head->GetMark(m);
    if (mark == nullptr)
        return;
    mark->SetTime(newTime);
    head->SortMarks();
    const int marks = head->GetMarkCount();
    for (int j = 0; j < marks; ++j) {
        CSegmentDataEx* c = GetRow(headIndex + 1 + j);
        if (c == nullptr || !c->m_bGlued)
            break;
        const double from = head->GetMark(j)->GetTime();
        const double to = j + 1 < marks ? head->GetMark(j + 1)->GetTime() : head->GetEnd();
        c->SetPosition(from + 1);
        c->SetLength(to - from - 1);
    }
    // Starts at the head, whose bar ends where the first continuation begins.
    RelayoutRows(headIndex, marks + 1);
}

// Joins each named element to the one named before it; the two should be neighbours in time, as
// the first is stretched to the second's end. Any row of an element may stand for it. Going
// through HeadOf lets a third element join the head that took the second.
void CLDOutputTrackTimeline::JoinElements(const int* rows, int count)
{
    if (rows == nullptr || count < 2)
        return;
    for (int i = 1; i < count && rows[i] >= 1 && rows[i] <= GetRowCount() - 1; ++i) {
        CSegmentDataEx* q = HeadOf(GetRow(rows[i - 1]));
        CSegmentDataEx* d = HeadOf(GetRow(rows[i]));
        if (q == nullptr || d == nullptr)
            break;
        if (q == d)
            continue; // one element already
        q->SetLength(d->GetEnd() - q->m_dPosition);
        // Marks come off from the back, so this ends up as the earliest one, where the second
        // head's own piece must now end. With 0 to 4999 joined by 5000 to 9999 marked at 6999, the
        // second row shrinks to length 1999 and the marks are 4999 and 6999.
        double firstMoved = -1.0;
        while (d->GetMarkCount() > 0) {
            std::unique_ptr<CMark> mark;
            d->RemoveMark(d->GetMark(d->GetMarkCount() - 1), &mark);
            firstMoved = mark->GetTime();
            mark->SetRange(q->GetStart(), q->GetEnd());
            q->AddMark(std::move(mark));
        }
        if (firstMoved >= 0)
            d->SetLength(firstMoved - d->m_dPosition);
        d->SetGlued(true);
        auto junction = std::make_unique<CMark>(d->m_dPosition - 1);
        CMark* raw = junction.get();
        junction->SetRange(q->GetStart(), q->GetEnd());
        q->AddMark(std::move(junction));
        if (m_ruler != nullptr)
            m_ruler->CreateMarkView(raw, m_markLayout);
        if (d->m_bSelected != q->m_bSelected) {
            // A joined element shares one selected state: that of its first part.
            d->SetSelected(q->m_bSelected, false, true);
        }
        // It is a continuation now, and the selected list and the anchor hold heads only.
        std::erase(m_selected, d);
        if (m_anchor == d)
            m_anchor = q;
    }
    Renumber();
    RelayoutRows(0, -1);
    PublishStructure();
    PublishSelection();
}

// Needs a row that ends exactly at t and one that starts at t + 1; if either is missing nothing
// happens. A continuation may be found on either side, which JoinElements accepts.
void CLDOutputTrackTimeline::JoinAt(double t)
{
    if (GetRowCount() < 2)
        return;
    int b = -1;
    int a = -1;
    for (int i = 0; i < GetRowCount(); ++i) {
        if (b < 0 && GetRow(i)->GetEnd() == t)
            b = i;
        if (a < 0 && GetRow(i)->m_dPosition == t + 1)
            a = i;
    }
    if (a >= 0 && b >= 0) {
        const int rows[2] = {b, a};
        JoinElements(rows, 2);
    }
}

// Target is a gap counted with the rows still in place, from 0 to the row count. The rows should
// cover whole elements, heads with their continuations. Bad input leaves everything as it was.
void CLDOutputTrackTimeline::MoveElements(const int* rows, int count, int target)
{
    const int total = GetRowCount();
    if (rows == nullptr || count < 1 || target < 0 || target > total)
        return;
    for (int i = 0; i < count; ++i)
        if (rows[i] < 0 || rows[i] >= total || (i > 0 && rows[i] <= rows[i - 1]))
            return; // only ascending, valid rows
    // Rows put down inside one of their own runs, or at either end of their only run, stay.
    for (int begin = 0; begin < count;) {
        int end = begin + 1;
        while (end < count && rows[end] == rows[end - 1] + 1)
            ++end;
        if ((target > rows[begin] && target <= rows[end - 1]) ||
            (begin == 0 && end == count && (target == rows[0] || target == rows[count - 1] + 1)))
            return;
        begin = end;
    }
    const int lo = std::min(rows[0], target);
    int hi = rows[count - 1];
    if (hi < target)
        hi = target == total ? total - 1 : target + GetRow(target)->GetMarkCount();
    std::vector<std::unique_ptr<CSegmentDataEx>> movedRows;
    std::vector<CSegmentView*> movedBars;
    CSegmentData* laterRunFirst = nullptr;
    // Neighbouring rows are taken out as runs, the last run first, so the indexes of earlier runs
    // stay valid. Putting each run in front of those already taken keeps the original order.
    int end = count;
    while (end > 0) {
        int begin = end - 1;
        while (begin > 0 && rows[begin - 1] == rows[begin] - 1)
            --begin;
        const int a = rows[begin];
        const int b = rows[end - 1];
        const int runLength = b - a + 1;
        CSegmentDataEx* firstRow = GetRow(a);
        CSegmentDataEx* lastRow = GetRow(b);
        CSegmentData* before = firstRow->m_pPrev;
        CSegmentData* after = lastRow->m_pNext;
        std::vector<std::unique_ptr<CSegmentDataEx>> runRows;
        for (int k = a; k <= b; ++k)
            runRows.push_back(std::move(m_rows.rows[static_cast<size_t>(k)]));
        movedRows.insert(movedRows.begin(), std::make_move_iterator(runRows.begin()),
                         std::make_move_iterator(runRows.end()));
        movedBars.insert(movedBars.begin(), m_bars.begin() + a, m_bars.begin() + b + 1);
        m_rows.rows.erase(m_rows.rows.begin() + a, m_rows.rows.begin() + b + 1);
        m_bars.erase(m_bars.begin() + a, m_bars.begin() + b + 1);
        if (before != nullptr)
            before->SetNext(after);
        if (after != nullptr)
            after->SetPrev(before);
        // Chains this run to the one taken before it, so the moved rows are already linked among
        // themselves when they go back in.
        lastRow->SetNext(laterRunFirst);
        if (laterRunFirst != nullptr)
            laterRunFirst->SetPrev(lastRow);
        firstRow->SetPrev(nullptr);
        // Rows taken from before the target move the gap down by as many places.
        if (a < target) {
            target -= runLength;
            hi -= runLength;
        }
        laterRunFirst = firstRow;
        end = begin;
    }
    // Positions of lo..hi are recomputed below, so the rows that closed the gaps need
    // no shift of their own.
    CSegmentData* before = GetRow(target - 1);
    CSegmentData* after = GetRow(target);
    CSegmentData* firstMoved = movedRows.front().get();
    CSegmentData* lastMoved = movedRows.back().get();
    firstMoved->SetPrev(before);
    if (before != nullptr)
        before->SetNext(firstMoved);
    lastMoved->SetNext(after);
    if (after != nullptr)
        after->SetPrev(lastMoved);
    m_rows.rows.insert(m_rows.rows.begin() + target, std::make_move_iterator(movedRows.begin()),
                       std::make_move_iterator(movedRows.end()));
    m_bars.insert(m_bars.begin() + target, movedBars.begin(), movedBars.end());
    // Rows moved from before the target and rows moved from after it shift the range
    // that changed by different amounts: every start from lo on is recomputed (the
    // rows after it keep theirs, as the lengths they follow are the same).
    hi = GetRowCount() - 1;
    // Row lo is the first whose place can change, so counting starts behind the row before it.
    double pos = lo == 0 ? 0.0 : GetRow(lo - 1)->GetEnd() + 1;
    for (int k = lo; k <= hi; ++k) {
        CSegmentDataEx* row = GetRow(k);
        row->SetPosition(pos);
        // A head's end is the element's end, so with marks the next row starts behind the first
        // mark instead. The mark is read after SetPosition and must have moved with its head. Rows
        // of 100 and 200 samples, swapped, start at 0 and 200.
        pos = !row->m_bGlued && row->GetMarkCount() > 0 ? row->GetMark(0)->GetTime() + 1 : row->GetEnd() + 1;
    }
    Renumber();
    RelayoutRows(lo, hi - lo + 1);
    PublishStructure();
    PublishSelection();
    // The current row is the same but may stand elsewhere now.
    if (m_selectInfo != nullptr)
        m_selectInfo->SetCurrentRow(m_current != nullptr ? IndexOf(m_current) : -1);
}

// ---- Commands ----

void CLDOutputTrackTimeline::Send(const std::string& group, const std::string& event, std::vector<int> ints,
                                  double real1, double real2)
{
    CZuCommand command{group, event, {}, std::move(ints), {real1, real2}};
    SendCommand(command);
}

// Adds the row's index and the offset from that row's start, not from the timeline's. A time on no
// row sends the command without either.
void CLDOutputTrackTimeline::SendPlay(double t)
{
    CZuCommand command{"Play", "Play", {}, {1}, {}};
    if (CSegmentDataEx* row = FindRowAt(t)) {
        command.SetInt(1, IndexOf(row));
        command.reals[0] = t - row->m_dPosition;
    }
    SendCommand(command);
}

void CLDOutputTrackTimeline::OnMouseDown(const CZuMouse& mouse)
{
    if (!m_bPlaying)
        MoveCursor(m_scale.TimeAt(mouse.at.x, m_offsetX), true);
}

void CLDOutputTrackTimeline::OnDoubleClick(const CZuMouse& mouse)
{
    SendPlay(m_scale.TimeAt(mouse.at.x, m_offsetX));
}

void CLDOutputTrackTimeline::OnContextMenu(const CZuMouse& /*mouse*/)
{
    Send("Edit", "MenuOnTrackTimeline");
}

// Scrolls by no more than is needed to show the bar and adds the same distance to moved, so that
// whoever drags the bar can follow. With a view from 100 to 500, a right edge at 530 scrolls and
// moves by 30.
void CLDOutputTrackTimeline::ScrollBarIntoView(const CZuRect& bar, CZuPoint* moved)
{
    if (m_scrollView == nullptr)
        return;
    const CZuRect v = m_scrollView->GetVisibleRect();
    int left = v.x;
    int top = v.y;
    if (bar.x < v.x) {
        left = bar.x;
        if (moved != nullptr)
            moved->x += bar.x - v.x;
    } else if (bar.Right() > v.Right()) {
        left += bar.Right() - v.Right();
        if (moved != nullptr)
            moved->x += bar.Right() - v.Right();
    }
    if (bar.y < v.y) {
        top = bar.y;
        if (moved != nullptr)
            moved->y += bar.y - v.y;
    } else if (bar.Bottom() > v.Bottom()) {
        top += bar.Bottom() - v.Bottom();
        if (moved != nullptr)
            moved->y += bar.Bottom() - v.Bottom();
    }
    m_scrollView->SetScrollPosition(left, top);
}

// Shifts the target to a gap between elements outside the selection, then only asks the parent for
// the move. With rows 0 | 1 2 3 | 4, row 4 put on row 2 goes to 1, before that element, and row 0
// put there goes to 4, behind it.
void CLDOutputTrackTimeline::RequestRearrange(int row, int target)
{
    const int count = GetRowCount();
    target = std::max(target, 0);
    if (target >= count) {
        target = count;
    } else {
        for (;;) {
            while (target < count && GetRow(target)->m_bSelected)
                ++target;
            if (target >= count)
                break;
            if (GetRow(target)->m_bGlued && target > 0) {
                if (row > target) {
                    while (target > 0 && GetRow(target)->m_bGlued)
                        --target;
                } else {
                    while (target < count && GetRow(target)->m_bGlued)
                        ++target;
                }
            }
            // The step to a head can land on a selected row again, so the search goes round once
            // more.
            if (target >= count || !GetRow(target)->m_bSelected)
                break;
        }
    }
    if (GetParent() != nullptr) {
        CZuCommand command{"Edit", "RearrrangeOutputTrack", {}, {0, target}, {}};
        GetParent()->SendCommand(command);
    }
}

// "Edit" commands are only overheard: false lets them travel on. True is returned for the
// timeline's own events even when their row is gone or playback blocks them.
bool CLDOutputTrackTimeline::OnCommand(const CZuCommand& command)
{
    if (EqualsNoCase(command.group, "Edit")) {
        if (EqualsNoCase(command.name, "MenuOnSegment"))
            RelayoutRows(0, -1);
        return false;
    }
    if (!EqualsNoCase(command.group, "OutputTrackTimeline"))
        return false;
    // The pointer from the command is only compared until a live row matches, so one to a deleted
    // row does no harm.
    const auto rowOf = [this](void* p) -> CSegmentDataEx* {
        for (auto& row : m_rows.rows)
            if (row.get() == p)
                return row.get();
        return nullptr; // not one of ours (any more)
    };
    const std::string& event = command.name;
    if (EqualsNoCase(event, "Select")) {
        if (CSegmentDataEx* row = rowOf(command.pointers[0])) {
            // The first number tells the two steps apart: 0 makes the row current and keeps a
            // group together, others reduce the selection to its element.
            if (command.Int(0) == 0) {
                SetCurrent(row);
                Select(row, false);
            } else {
                Select(row, true);
            }
        }
    } else if (EqualsNoCase(event, "SetCursorPos")) {
        if (CSegmentDataEx* row = rowOf(command.pointers[0]); row != nullptr && !m_bPlaying)
            MoveCursor(m_scale.RowTimeAt(row->m_dPosition, command.Int(1), m_offsetX), true);
    } else if (EqualsNoCase(event, "SegmentViewMoved")) {
        if (command.pointers[0] != nullptr)
            ScrollBarIntoView(*static_cast<const CZuRect*>(command.pointers[0]),
                              static_cast<CZuPoint*>(command.pointers[1]));
    } else if (EqualsNoCase(event, "OrderChange")) {
        if (CSegmentDataEx* row = rowOf(command.pointers[0]); row != nullptr && row->m_pView != nullptr) {
            const int i = IndexOf(row);
            // The slot follows from where the bar was dropped. Moving down needs one more, as the
            // target is a gap counted with the row in place: row 1 dropped on slot 3 asks for gap
            // 4.
            int target = (row->m_pView->rect.y - m_offsetY) / m_rowHeight;
            if (i < target)
                ++target;
            RequestRearrange(i, target);
        }
    } else if (EqualsNoCase(event, "AddMark")) {
        if (m_ruler != nullptr) {
            // Adding, moving and removing marks only sends the request on with the element's
            // number; the marks themselves do not change here.
            const double t = command.reals[0];
            const int e = FindElementAt(t, nullptr);
            if (e >= 0)
                Send("Edit", "AddTB", {e}, t);
        }
    } else if (EqualsNoCase(event, "MoveMark")) {
        if (const auto* mark = static_cast<const CMark*>(command.pointers[0])) {
            const double old = mark->GetTime();
            const int e = FindElementAt(old, nullptr);
            if (e >= 0)
                Send("Edit", "MoveTB", {e}, old, command.reals[0]);
        }
    } else if (EqualsNoCase(event, "RemoveMark")) {
        if (const auto* mark = static_cast<const CMark*>(command.pointers[0])) {
            const double t = mark->GetTime();
            const int e = FindElementAt(t, nullptr);
            if (e >= 0)
                Send("Edit", "DeleteTB", {e}, t);
        }
    } else if (EqualsNoCase(event, "SetPlayPos")) {
        // During playback a press on the ruler restarts play from there instead of moving the
        // cursor.
        if (!m_bPlaying)
            MoveCursor(command.reals[1], true);
        else
            SendPlay(command.reals[1]);
    } else {
        return false;
    }
    return true;
}

// ---- Scroll view ----

CLDOutputTrackTimeline* CLDOutputTrackTimelineScrollView::GetTimeline()
{
    // Kept once found; until then each call searches again, so early calls before the timeline
    // exists are harmless.
    if (m_timeline == nullptr)
        m_timeline = dynamic_cast<CLDOutputTrackTimeline*>(SearchChildCItem("TrackTimelineEdit", "CLDOutputTrackTimeline", true));
    return m_timeline;
}

void CLDOutputTrackTimelineScrollView::OnChangedRect()
{
    // The timeline's least size and its right margin come from the visible area, so a new size
    // needs a full relayout.
    if (CLDOutputTrackTimeline* timeline = GetTimeline())
        timeline->RelayoutRows(0, -1);
}

void CLDOutputTrackTimelineScrollView::OnVisibleChanged()
{
    CLDOutputTrackTimeline* timeline = GetTimeline();
    if (timeline == nullptr)
        return;
    // The line and the ruler do not scroll with the rows, so they are placed again after each
    // scroll. The ruler follows only sideways.
    if (CLDOutputTrackTimeline::CCursorView* line = timeline->GetCursorView())
        line->MoveTo(timeline->GetCursor().GetTime());
    if (auto* ruler = timeline->GetRuler())
        if (auto* rulerView = dynamic_cast<CZuItemScrollView*>(ruler->GetParent()))
            rulerView->SetScrollPosition(GetVisibleRect().x, 0);
    const platform::ui::stage::CZuRect v = GetVisibleRect();
    // Vertical position first, then horizontal, as in the play list's scroll command.
    SendCommand({"ViewRecord", "TimelineScrollPositionChanged", {}, {v.y, v.x}, {}});
}
