#pragma once
// The items the timeline is made of: the row bars, the ruler with its track boundary
// marks, and the cursor line with its handle. Each turns the user's mouse on it into
// "OutputTrackTimeline" commands for the timeline (or "Edit" / "Play" requests for the
// stage) and follows the timeline's records through their observer interfaces.
//
// UI thread only.

#include "editing/timeline/CLDOutputTrackTimeline.h"
#include "editing/timeline/LDPeakColumns.h"
#include "platform/ui/stage/CItemsTimer.h"

#include <string>
#include <vector>

// One row's bar: its mode shows the row's state; dragging it vertically reorders.
class CLDOutputTrackTimelineRecords::CSegmentView : public platform::ui::stage::CZuItemButton,
                                                     public CSegmentNotifyInterface {
public:
    using CZuMouse = platform::ui::stage::CZuMouse;

    CSegmentView(CLDOutputTrackTimeline& timeline, CSegmentDataEx& row);
    ~CSegmentView() override;

    [[nodiscard]] CSegmentDataEx& Row() const noexcept { return m_row; }
    void SetRowMoveEnabled(bool enabled) noexcept { m_rowMove = enabled; }
    // "Normal", "Selected" or "Focused", with "FadeIn", "FadeOut" or "FadeInOut" when
    // the bar is wide enough to show it.
    [[nodiscard]] std::string GetDrawMode() const;
    void UpdateModes();
    [[nodiscard]] platform::ui::stage::CZuItem* GetConnector() const noexcept { return m_connector; }
    [[nodiscard]] bool HoldsDecoration() const noexcept { return m_focusLine != nullptr; }

    // Row notifications.
    void OnGluedChanged() override;
    void OnSelectedChanged(bool toPrev, bool toNext) override;
    void OnFocusedChanged() override;
    void OnGeometryChanged() override {}
    void OnIndexChanged() override {}

    // Kit events.
    void OnXMLLoadEnd() override;
    void OnChangedRect() override;
    [[nodiscard]] bool WantsMouse() const override { return true; }
    void OnMouseDown(const CZuMouse& mouse) override;
    void OnMouseMove(const CZuMouse& mouse) override;
    void OnCaptureLost() override;
    void OnClickAt(const CZuMouse& mouse) override;
    void OnRightDown(const CZuMouse& mouse) override;
    void OnDoubleClick(const CZuMouse& mouse) override;
    void OnContextMenu(const CZuMouse& mouse) override;
    [[nodiscard]] std::string GetToolTip() const override;

    // The waveform over the bar's image: one column per pixel from the lowest to the
    // highest level of the row's stretch, read from the peak files when first drawn at
    // this place and scale; nothing where the signal is silent.
    [[nodiscard]] bool HasDrawingOver() const noexcept override { return true; }
    void OnDrawOver(void* painter, const platform::ui::stage::CZuRect& dirty) const override;
    // The lowest and highest level (-1..1, all channels) of each pixel column; empty
    // until the peaks could be read.
    [[nodiscard]] const std::vector<LDPeakColumn>& GetPeakColumns() const;
    // Reads the peaks again at the next drawing (a peak file was built).
    void DropPeaks() noexcept;

private:
    void UpdateConnector();
    void UpdateDecoration();
    void PlaceDecoration();
    void Send(platform::ui::stage::CZuCommand command) { SendCommand(command); }

    CLDOutputTrackTimeline& m_timeline;
    CSegmentDataEx& m_row;
    platform::ui::stage::CZuItem* m_connector = nullptr; // child of the timeline
    platform::ui::stage::CZuItem* m_focusLine = nullptr;
    platform::ui::stage::CZuItem* m_startText = nullptr;
    platform::ui::stage::CZuItem* m_endText = nullptr;
    platform::ui::stage::CZuItem* m_icon1 = nullptr;
    platform::ui::stage::CZuItem* m_icon2 = nullptr;
    platform::ui::stage::CZuItem* m_glue = nullptr;
    platform::ui::stage::CZuPoint m_pressAt;
    platform::ui::stage::CZuRect m_pressRect;
    int m_direction = 0;
    bool m_rowMove = true;
    bool m_pressed = false;
    // The waveform as last read, and what it was read for.
    struct CPeakKey {
        int width = -1;
        int P = 0;
        int S = 0;
        double start = 0.0;
        double length = 0.0;
        friend bool operator==(const CPeakKey&, const CPeakKey&) = default;
    };
    mutable std::vector<LDPeakColumn> m_columns;
    mutable CPeakKey m_peakKey;
};

// The ruler: minute labels and ticks, the play-position band, a highlight range and
// the mark strip with one CMarkView per track boundary.
class CLDOutputTrackTimeline::CMarkTimeline : public platform::ui::stage::CZuItemButton,
                                              public platform::ui::stage::CZuCommandObserver,
                                              public CMarkViewRectInterface {
public:
    using CZuMouse = platform::ui::stage::CZuMouse;

    explicit CMarkTimeline(CLDOutputTrackTimeline* owner) noexcept : m_owner(owner) {}
    ~CMarkTimeline() override;

    [[nodiscard]] CMarkRect GetMarkViewRect(CMarkView* markView) override;
    CMarkView* CreateMarkView(CMark* mark, const platform::ui::stage::CZuElement* layout);
    void RemoveMarkViewAt(double t);
    void RemoveMarkViewOf(const CMark* mark);
    void SetHighlight(double start, double length, bool emphasis);
    void SetScale(int pixels, int samples);
    void SetRate(double rate) noexcept { m_rate = rate; }
    void RepositionMarks();
    [[nodiscard]] const std::vector<CMarkView*>& MarkViews() const noexcept { return m_markViews; }
    void RemoveAllMarkViews();
    [[nodiscard]] bool HasEmphasis() const noexcept { return m_emphasis; }
    [[nodiscard]] int P() const noexcept { return m_P; }
    [[nodiscard]] int S() const noexcept { return m_S; }
    // The minute label at x pixels ("%02d:%02d").
    [[nodiscard]] std::string LabelAt(int x) const;

    void OnChangedRect() override { RepositionMarks(); }
    [[nodiscard]] bool WantsMouse() const override { return true; }
    void OnClickAt(const CZuMouse& mouse) override;
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override;
    [[nodiscard]] bool HasOwnDrawing() const noexcept override { return true; }
    void OnDraw(void* painter, const platform::ui::stage::CZuRect& dirty) const override;

private:
    void SendOut(const platform::ui::stage::CZuCommand& command);

    int m_P = 1;
    int m_S = 44100;
    double m_rate = 44100.0;
    CLDOutputTrackTimeline* m_owner;
    double m_highlightStart = 0.0;
    double m_highlightLength = 0.0;
    bool m_emphasis = false;
    std::vector<CMarkView*> m_markViews; // children of the ruler
};

// One track boundary in the ruler's mark strip: dragged sideways to move it, off the
// strip to remove it.
class CLDOutputTrackTimelineRecords::CMarkView : public platform::ui::stage::CZuItemButton,
                                                  public CMarkNotifyInterface {
public:
    using CZuMouse = platform::ui::stage::CZuMouse;

    CMarkView(CMark& mark, CMarkViewRectInterface& provider);
    ~CMarkView() override;

    [[nodiscard]] CMark& Mark() const noexcept { return m_mark; }
    void SetImmediate(bool immediate) noexcept { m_immediate = immediate; }
    void SetLimits(int minX, int maxX) noexcept { m_minX = minX; m_maxX = maxX; }
    [[nodiscard]] bool IsInside() const noexcept { return m_inside; }
    void Reposition(bool animate);

    void OnMarkChanged(CMark* mark) override;
    [[nodiscard]] bool WantsMouse() const override { return true; }
    void OnMouseDown(const CZuMouse& mouse) override;
    void OnMouseMove(const CZuMouse& mouse) override;
    void OnCaptureLost() override;
    void OnDoubleClick(const CZuMouse& mouse) override;
    void OnContextMenu(const CZuMouse& mouse) override;

private:
    CMark& m_mark;
    CMarkViewRectInterface& m_provider;
    bool m_immediate = false;
    bool m_inside = true;
    platform::ui::stage::CZuPoint m_pressAt;
    platform::ui::stage::CZuRect m_pressRect;
    int m_direction = 0;
    int m_minX = 0;
    int m_maxX = 0;
};

// The ruler's own scroll view, kept horizontally in step with the rows. It tells the
// timeline when it goes with its parent.
class CLDOutputTrackTimeline::CRulerView : public platform::ui::stage::CZuItemScrollView {
public:
    explicit CRulerView(CLDOutputTrackTimeline* owner) noexcept : m_owner(owner) {}
    ~CRulerView() override
    {
        if (m_owner != nullptr)
            m_owner->OnPartGone(this);
    }
    void Detach() noexcept { m_owner = nullptr; }

private:
    CLDOutputTrackTimeline* m_owner;
};

// The blinking cursor line over the rows.
class CLDOutputTrackTimeline::CCursorView : public platform::ui::stage::CZuItemPlain,
                                            public CCursorCallback,
                                            public platform::ui::stage::CItemsTimer {
public:
    static constexpr int kOverhang = 23;

    CCursorView(CLDOutputTrackTimeline& timeline, CCursor& cursor)
        : CItemsTimer(static_cast<platform::ui::stage::CZuItem&>(*this)), m_timeline(&timeline), m_cursor(cursor)
    {
    }
    ~CCursorView() override;
    void Detach() noexcept { m_timeline = nullptr; }

    void SetBlink(bool on);
    [[nodiscard]] bool IsBlinking() const noexcept { return GetTimerInterval() > 0; }
    void OnTimer() override;
    void MoveTo(double t);
    void OnCursorMoved(double t) override;
    void SetScale(int pixels, int samples);
    void SetColour(uint32_t colorRef);
    [[nodiscard]] CCursorButton& GetHandle();
    [[nodiscard]] CCursorButton* HandleIfMade() const noexcept { return m_handle; }
    [[nodiscard]] int X() const noexcept { return m_x; }
    [[nodiscard]] CLDOutputTrackTimeline& Timeline() const noexcept { return *m_timeline; }

private:
    CLDOutputTrackTimeline* m_timeline; // null once the timeline went
    int m_P = 1;
    int m_S = 44100;
    CCursor& m_cursor;
    CCursorButton* m_handle = nullptr; // child of the ruler
    uint32_t m_colour = 0xFFFFFF;
    int m_x = 0;
};

// The cursor handle in the ruler: dragged to choose a new play position.
class CLDOutputTrackTimeline::CCursorButton : public platform::ui::stage::CZuItemButton, public CCursorCallback {
public:
    using CZuMouse = platform::ui::stage::CZuMouse;
    static constexpr int kWidth = 13;
    static constexpr int kHeight = 22;

    CCursorButton(CCursor& cursor, CCursorView& line) noexcept : m_cursor(cursor), m_line(line) {}

    void Place(double t);
    void OnCursorMoved(double t) override;
    void SetScale(int pixels, int samples);
    void SetDragging(bool dragging);
    [[nodiscard]] bool IsDragging() const noexcept { return m_dragging; }

    [[nodiscard]] bool WantsMouse() const override { return true; }
    void OnMouseDown(const CZuMouse& mouse) override;
    void OnMouseMove(const CZuMouse& mouse) override;
    void OnMouseUp(const CZuMouse& mouse) override;

private:
    [[nodiscard]] int ClampDx(int dx) const;
    [[nodiscard]] double TimeOfX(int x) const;

    CCursor& m_cursor;
    CCursorView& m_line;
    platform::ui::stage::CZuPoint m_pressAt;
    platform::ui::stage::CZuRect m_pressRect;
    int m_direction = 0;
    int m_pressLineX = 0;
    int m_P = 1;
    int m_S = 44100;
    bool m_dragging = false;
};
