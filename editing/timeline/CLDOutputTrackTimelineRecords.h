#pragma once
// The output-track timeline's own records of what it shows, mirrored from the song by
// the record/edit view: one row per output track, the track boundaries ("marks") of
// each element on its head row, the play cursor, and the time scale that maps sample
// positions to pixels. The timeline item derives from this class, so the records are
// its nested types. UI thread only; no record is shared with another thread.
//
// An element without boundaries is one row; with N boundaries it is its head row and
// N continuation rows (glued). Times are sample positions; a mark's time is the last
// position of the track that ends there.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

class CLDOutputTrackTimelineRecords {
public:
    class CSegmentView; // the row bar that shows a row (the timeline's own)
    class CMarkView;    // the ruler's mark

    class CSegmentList {
    public:
        virtual ~CSegmentList() = default;
    };

    class CSegmentNotifyInterface {
    public:
        virtual ~CSegmentNotifyInterface() = default;
        virtual void OnGluedChanged() = 0;
        virtual void OnSelectedChanged(bool toPrev, bool toNext) = 0;
        virtual void OnFocusedChanged() = 0;
        virtual void OnGeometryChanged() = 0;
        virtual void OnIndexChanged() = 0;
    };

    class CSegmentNotify {
    public:
        void AddInterface(CSegmentNotifyInterface* observer) { m_observers.push_back(observer); }
        void RemoveInterface(CSegmentNotifyInterface* observer);

    protected:
        std::vector<CSegmentNotifyInterface*> m_observers; // not owned
    };

    class CMark;

    class CMarkNotifyInterface {
    public:
        virtual ~CMarkNotifyInterface() = default;
        virtual void OnMarkChanged(CMark* mark) = 0;
    };

    class CMarkNotify {
    public:
        explicit CMarkNotify(CMark* payload) noexcept : m_payload(payload) {}
        void AddInterface(CMarkNotifyInterface* observer) { m_observers.push_back(observer); }
        void RemoveInterface(CMarkNotifyInterface* observer);
        void NotifyAll();

    private:
        std::vector<CMarkNotifyInterface*> m_observers; // not owned
        CMark* m_payload;
    };

    // One track boundary; its range is the span of the head row that owns it.
    class CMark : public CMarkNotify {
    public:
        explicit CMark(double time) noexcept : CMarkNotify(this), m_dTime(time) {}
        void SetTime(double t);
        void SetRange(double start, double end);
        [[nodiscard]] double GetTime() const noexcept { return m_dTime; }

        double m_dTime;
        double m_dRangeStart = 0.0;
        double m_dRangeEnd = 0.0;
    };

    // One row (output track).
    class CSegmentData : public CSegmentList {
    public:
        CSegmentData() = default;
        ~CSegmentData() override;
        CSegmentData(const CSegmentData&) = delete;
        CSegmentData& operator=(const CSegmentData&) = delete;

        void SetPrev(CSegmentData* row) noexcept { m_pPrev = row; }
        void SetNext(CSegmentData* row) noexcept { m_pNext = row; }
        void SetPosition(double t);
        void SetLength(double t);
        [[nodiscard]] double GetStart() const noexcept { return m_dPosition; }
        [[nodiscard]] double GetEnd() const noexcept { return m_dPosition + m_dLength; }
        double OffsetPosition(double delta);
        void SetGlued(bool glued);
        void SetSelected(bool selected, bool toPrev, bool toNext);
        void SetFocused(bool focused);
        // Carries the selected state to the previous row (when this is a continuation)
        // and to the next (when that is one), so an element's rows share it.
        void SpreadSelection(bool toPrev, bool toNext);

        [[nodiscard]] int GetMarkCount() const noexcept { return static_cast<int>(m_aMarks.size()); }
        [[nodiscard]] CMark* GetMark(int i) const noexcept;
        [[nodiscard]] int FindMark(const CMark* mark) const noexcept;
        // Takes the mark and sorts; a mark at the time of another sorts after it.
        void AddMark(std::unique_ptr<CMark> mark);
        void SortMarks();
        // The first mark at exactly t; deleted when asked, otherwise handed back.
        std::unique_ptr<CMark> RemoveMarkAtTime(double t, bool deleteIt);
        // Its former index, -1 when the row does not hold it. The mark is handed to
        // `keep` when given, deleted otherwise.
        int RemoveMark(CMark* mark, std::unique_ptr<CMark>* keep = nullptr);
        // Keeps each mark at its distance from the row start and gives it the row span.
        void UpdateMarkRanges();

        CSegmentData* m_pPrev = nullptr;
        CSegmentData* m_pNext = nullptr;
        int m_nPieceIndex = 0;
        int m_nElementIndex = 0;
        bool m_bFadeIn = false;
        bool m_bFadeOut = false;
        bool m_bSelected = false;
        bool m_bFocused = false;
        bool m_bGlued = false;
        double m_dPosition = 0.0;
        double m_dLength = 0.0;
        std::vector<std::unique_ptr<CMark>> m_aMarks; // head rows only, by time

    protected:
        virtual void OnGluedChanged() {}
        virtual void OnSelectedChanged(bool /*toPrev*/, bool /*toNext*/) {}
        virtual void OnFocusedChanged() {}
        virtual void OnGeometryChanged() { UpdateMarkRanges(); }
        virtual void OnIndexChanged() {}
    };

    // The record made for every row: tells its observers of every change.
    class CSegmentDataEx final : public CSegmentData, public CSegmentNotify {
    public:
        // Tells the observers that the index changed (the timeline renumbers rows).
        void NotifyIndexChanged() { OnIndexChanged(); }

        CSegmentView* m_pView = nullptr;

    protected:
        void OnGluedChanged() override;
        void OnSelectedChanged(bool toPrev, bool toNext) override;
        void OnFocusedChanged() override;
        void OnGeometryChanged() override;
        void OnIndexChanged() override;
    };

    class CSegmentDataArray {
    public:
        std::vector<std::unique_ptr<CSegmentDataEx>> rows;
        void DeleteAll() noexcept { rows.clear(); }
    };

    class CCursorCallback {
    public:
        virtual ~CCursorCallback() = default;
        virtual void OnCursorMoved(double time) = 0;
    };

    class CCursor {
    public:
        // Stores t when it differs and, with notify, tells every callback in order.
        void SetTime(double t, bool notify);
        [[nodiscard]] double GetTime() const noexcept { return m_dTime; }
        void AddCallback(CCursorCallback* callback) { m_callbacks.push_back(callback); }

        double m_dTime = -1.0;

    private:
        std::vector<CCursorCallback*> m_callbacks; // not owned
    };

    struct CMarkRect {
        int left = 0, top = 0, right = 0, bottom = 0;
    };

    class CMarkViewRectInterface {
    public:
        virtual ~CMarkViewRectInterface() = default;
        [[nodiscard]] virtual CMarkRect GetMarkViewRect(CMarkView* markView) = 0;
    };

    // P pixels per unit, S samples per unit, R the song's sample rate: zoom S / R / P
    // seconds per pixel, accepted only from 1 to 16.
    struct CTimeScale {
        int P = 1;
        int S = 44100;
        double R = 44100.0;

        [[nodiscard]] double Zoom() const noexcept { return static_cast<double>(S) / R / P; }
        [[nodiscard]] bool IsMinZoom() const noexcept { return Zoom() <= 1; }
        [[nodiscard]] bool IsMaxZoom() const noexcept { return Zoom() >= 16; }
        // False (nothing changes) when the scale is the same or its zoom is outside 1..16.
        bool SetScale(int p, int s) noexcept;
        bool ZoomIn() noexcept { return SetScale(P, S / 2); }
        bool ZoomOut() noexcept { return SetScale(P, S * 2); }

        [[nodiscard]] int RowLeft(double start, int offsetX) const noexcept { return Pixels(start) + offsetX; }
        [[nodiscard]] int RowWidth(double width) const noexcept { return Pixels(width); }
        [[nodiscard]] int CursorX(double t) const noexcept { return Pixels(t); }
        [[nodiscard]] int MarkX(double t) const noexcept { return Pixels(t) - 4; }
        [[nodiscard]] double TimeAt(int x, int offsetX) const noexcept
        {
            return static_cast<double>(x - offsetX) * S / P;
        }
        [[nodiscard]] double RulerTimeAt(int x) const noexcept { return static_cast<double>(x) * S / P; }
        [[nodiscard]] double RowTimeAt(double rowStart, int x, int offsetX) const noexcept
        {
            return rowStart + TimeAt(x, offsetX);
        }
        // Integer arithmetic with truncating division, for keeping the cursor in view.
        [[nodiscard]] int64_t ViewX(double t) const noexcept
        {
            return static_cast<int64_t>(std::trunc(t)) * P / S;
        }

    private:
        [[nodiscard]] int Pixels(double t) const noexcept
        {
            return static_cast<int>(std::floor(P * t / S + 0.5));
        }
    };
};
