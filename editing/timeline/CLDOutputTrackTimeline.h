#pragma once
// The output-track timeline of the editing step: one bar per output track (row), laid
// out as a staircase by time, a ruler above with the track boundaries as marks, and a
// play cursor (a line over the rows, a handle in the ruler). It never changes the song:
// gestures become stage commands ("Edit", "Play", "ViewRecord"), and the record/edit
// view mirrors every change of the song back through the edit operations below. The
// selection is published into the stage's CLDElementSelectInfo.
//
// Layout children read: "SegmentViewHeight", "MarkTimelineViewHeight",
// "SegmentViewOffset" (numbers) and the layout nodes "SegmentView", "MarkView" and
// "CursorButton" of every bar, mark and cursor handle.
//
// UI thread only.

#include "editing/CLDElementSelectInfo.h"
#include "editing/timeline/CLDOutputTrackTimelineRecords.h"
#include "platform/messages/MessageTarget.h"
#include "platform/ui/stage/CZuKitItems.h"

#include <memory>
#include <string>
#include <vector>

class CLDOutputTrackTimeline : public platform::ui::stage::CZuItem,
                               public CLDOutputTrackTimelineRecords,
                               public platform::ui::stage::CZuCommandObserver {
public:
    using CZuRect = platform::ui::stage::CZuRect;
    using CZuPoint = platform::ui::stage::CZuPoint;
    using CZuMouse = platform::ui::stage::CZuMouse;
    using CZuCommand = platform::ui::stage::CZuCommand;

    class CMarkTimeline;
    class CCursorView;
    class CCursorButton;
    class CRulerView;

    static constexpr int kMoveMs = 300;

    CLDOutputTrackTimeline();
    ~CLDOutputTrackTimeline() override;

    // Kit events.
    void OnXMLLoadEnd() override;
    [[nodiscard]] bool WantsMouse() const override { return true; }
    void OnMouseDown(const CZuMouse& mouse) override;
    void OnDoubleClick(const CZuMouse& mouse) override;
    void OnContextMenu(const CZuMouse& mouse) override;
    bool OnCommand(const CZuCommand& command) override;

    // The selection record (the stage's, found when the layout loads; tests set it).
    void SetElementSelectInfo(CLDElementSelectInfo* info) noexcept { m_selectInfo = info; }
    [[nodiscard]] CLDElementSelectInfo* GetElementSelectInfo() const noexcept { return m_selectInfo; }

    // Layout and geometry.
    [[nodiscard]] CZuRect GetRowRect(int row) const;
    void RelayoutRows(int first, int count);
    [[nodiscard]] CZuPoint GetMinimumSize() const;
    void SetTimelineRect(const CZuRect& r, bool animate);
    void LayoutRuler(int visibleWidth, int visibleHeight, int width, int height);
    int GetVisibleRows(int* first, int* last) const;
    void HideEffectGlow(bool hide);
    [[nodiscard]] int GetRowHeight() const noexcept { return m_rowHeight; }
    [[nodiscard]] int GetRulerHeight() const noexcept { return m_rulerHeight; }
    [[nodiscard]] int GetOffsetX() const noexcept { return m_offsetX; }
    [[nodiscard]] int GetOffsetY() const noexcept { return m_offsetY; }

    // Zoom: the scale is taken only within 1 to 16 seconds per pixel.
    void SetTimeScale(double rate);
    // True when afterwards the zoom is at either limit.
    bool SetVisibleRange(int pixels, int samples);
    bool ZoomIn() { return SetVisibleRange(m_scale.P, m_scale.S / 2); }
    bool ZoomOut() { return SetVisibleRange(m_scale.P, m_scale.S * 2); }
    // From one second per pixel, the finest zoom step at which `length` samples fit the
    // visible width (the coarsest when none does). True when afterwards the zoom is at
    // either limit.
    bool FitLength(double length);
    [[nodiscard]] bool IsMinZoom() const noexcept { return m_scale.IsMinZoom(); }
    [[nodiscard]] bool IsMaxZoom() const noexcept { return m_scale.IsMaxZoom(); }
    [[nodiscard]] const CTimeScale& GetScale() const noexcept { return m_scale; }

    // The play cursor.
    void MoveCursor(double t, bool update);
    void MoveCursorToRow(int row);
    void ShowCursor(bool show);
    void SetCursorBlink(bool on);
    // The cursor time and the row under it (-1 and no row when none).
    double GetCursorRow(int* row) const;
    void SetPlaying(bool playing) noexcept { m_bPlaying = playing; }
    // While held (a take is being written) the bars ask for no peaks, so that no peak
    // file is built from a sound file still growing; letting go reads them all again.
    void HoldPeaks(bool hold);
    [[nodiscard]] bool ArePeaksHeld() const noexcept { return m_peaksHeld; }
    [[nodiscard]] bool IsPlaying() const noexcept { return m_bPlaying; }
    [[nodiscard]] CCursor& GetCursor() noexcept { return m_cursor; }

    // Selection.
    void SelectRow(int row, bool keep) { Select(GetRow(row), keep); }
    void FocusRow(int row) { SetCurrent(GetRow(row)); }
    // The click selection; returns the previous anchor.
    CSegmentData* Select(CSegmentData* row, bool keep);
    // Returns the previous current row.
    CSegmentData* SetCurrent(CSegmentData* row);
    void SelectAllElements();
    void Deselect(CSegmentData* row);
    void SetRowMoveEnabled(bool enabled);
    [[nodiscard]] CSegmentData* GetCurrent() const noexcept { return m_current; }
    [[nodiscard]] const std::vector<CSegmentData*>& GetSelectedHeads() const noexcept { return m_selected; }

    // Queries.
    [[nodiscard]] int GetRowCount() const noexcept { return static_cast<int>(m_rows.rows.size()); }
    [[nodiscard]] CSegmentDataEx* GetRow(int row) const noexcept;
    bool GetRowRange(int row, double* start, double* length) const;
    bool GetRowBounds(int row, double* start, double* end) const;
    [[nodiscard]] CSegmentDataEx* FindRowAt(double t) const;
    int FindElementAt(double t, int* row) const;
    void SetRowFadeIn(int row, bool on);
    void SetRowFadeOut(int row, bool on);
    void SetMarkRange(double start, double length, bool emphasis);

    // Edit mirroring (start -1: after the previous row; alignment -1: none).
    void InsertRows(int first, const double* lengths, int count, bool glued, bool relayout, double start);
    void InsertRow(int first, double length, bool glued, bool relayout, double start)
    {
        InsertRows(first, &length, 1, glued, relayout, start);
    }
    void AppendElement(double length, bool glued, bool relayout, double start)
    {
        InsertRow(GetRowCount(), length, glued, relayout, start);
    }
    void InsertElement(int element, double length);
    void DeleteRows(int first, int count, bool relayout, double align);
    void DeleteRow(int row, bool relayout, double align) { DeleteRows(row, 1, relayout, align); }
    void DeleteElement(int element);
    void SetRowLength(int row, double length, bool relayout);
    void SplitRow(int row, const double* times, int count, bool headMode);
    // The new mark, or null when no row holds the time (or a mark is there already).
    CMark* AddMark(double t);
    bool RemoveMarkAt(double t, bool divide);
    void MoveMark(double oldTime, double newTime);
    void JoinElements(const int* rows, int count);
    void JoinAt(double t);
    void MoveElements(const int* rows, int count, int target);
    void SetTotalLength(double length) noexcept { m_totalLength = length; }
    [[nodiscard]] double GetTotalLength() const noexcept { return m_totalLength; }

    // The parts.
    [[nodiscard]] CSegmentView* GetBar(int row) const noexcept;
    [[nodiscard]] CMarkTimeline* GetRuler() const noexcept { return m_ruler; }
    [[nodiscard]] CCursorView* GetCursorView() const noexcept { return m_cursorView; }
    [[nodiscard]] platform::ui::stage::CZuItemScrollView* GetScrollView() const noexcept { return m_scrollView; }
    [[nodiscard]] const platform::ui::stage::CZuElement* GetMarkLayout() const noexcept { return m_markLayout; }
    [[nodiscard]] const platform::ui::stage::CZuElement* GetCursorLayout() const noexcept { return m_cursorLayout; }
    [[nodiscard]] bool IsRowMoveEnabled() const noexcept { return m_bRowMoveEnabled; }
    // The item that a bar shows its focus with ("FocusedLine", "StartTimeText", ...).
    [[nodiscard]] platform::ui::stage::CZuItem* FindDecoration(std::string_view name) const;

    // A part outside the timeline's own children went with its parent.
    void OnPartGone(const platform::ui::stage::CZuItem* part) noexcept;
    // Corrects a drop target and asks for the rearrangement of the dragged row.
    void RequestRearrange(int row, int target);

private:
    void ReadLayout();
    void CreateParts();
    void DestroyParts();
    [[nodiscard]] CSegmentDataEx* HeadOf(CSegmentData* row) const;
    [[nodiscard]] int IndexOf(const CSegmentData* row) const;
    [[nodiscard]] CSegmentDataEx* FindHeadAt(double t, int* index) const;
    void RemoveRowAt(int index);
    void Renumber();
    void DeselectAll();
    void PublishStructure();
    void PublishSelection();
    void PublishMarkTime();
    void ScrollBarIntoView(const CZuRect& bar, CZuPoint* moved);
    void SendPlay(double t);
    void Send(const std::string& group, const std::string& name, std::vector<int> ints = {}, double real1 = 0.0,
              double real2 = 0.0);

    bool m_bRowMoveEnabled = true;
    bool m_bPlaying = false;
    const platform::ui::stage::CZuElement* m_barLayout = nullptr;
    const platform::ui::stage::CZuElement* m_markLayout = nullptr;
    const platform::ui::stage::CZuElement* m_cursorLayout = nullptr;
    double m_totalLength = 0.0;
    CTimeScale m_scale;
    std::vector<CSegmentView*> m_bars; // children of the timeline, parallel to the rows
    CSegmentData* m_anchor = nullptr;
    CSegmentData* m_current = nullptr;
    std::vector<CSegmentData*> m_selected; // heads, in selection order
    CSegmentDataArray m_rows;
    CMarkTimeline* m_ruler = nullptr;                         // child of m_rulerView
    CRulerView* m_rulerView = nullptr;                        // child of the scroll view (or the timeline)
    CCursor m_cursor;
    CCursorView* m_cursorView = nullptr;                      // child of the scroll view (or the timeline)
    platform::ui::stage::CZuItemScrollView* m_scrollView = nullptr;
    CLDElementSelectInfo* m_selectInfo = nullptr;
    int m_rowHeight = 20;
    int m_rulerHeight = 62;
    int m_offsetX = 0;
    int m_offsetY = 0;
    std::unique_ptr<platform::MessageTarget> m_peakTarget; // hears of finished peak builds
    bool m_peaksHeld = false;
};

// The scroll view the timeline stands in: relays its rectangle and scroll changes.
class CLDOutputTrackTimelineScrollView : public platform::ui::stage::CZuItemScrollView {
public:
    // The timeline child "TrackTimelineEdit", found on first use.
    [[nodiscard]] CLDOutputTrackTimeline* GetTimeline();
    void OnChangedRect() override;

protected:
    void OnVisibleChanged() override;

private:
    CLDOutputTrackTimeline* m_timeline = nullptr;
};
