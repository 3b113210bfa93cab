/*
 * Checks the timeline's plain records (time scale, marks, rows, cursor) and the selection info,
 * without a stage or a view. Times are sample positions with inclusive ends, so a head at 10000 of
 * length 10000 ends at 20000. The row test links its rows by hand, because selection travels along
 * those links from a continuation to its head. The selection tests feed in the list of element
 * heads first, since the move targets are worked out from it.
 */
#include "editing/CLDElementSelectInfo.h"
#include "editing/timeline/CLDOutputTrackTimelineRecords.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using R = CLDOutputTrackTimelineRecords;

TEST(TimelineRecords, ZoomLimits)
{
    struct Case {
        int p, s;
        bool taken;
    };
    // A new scale is 1 pixel to 44100 samples. The pair decides, not the ratio: 2 to 88200 is the
    // same zoom yet counts as a change, while 1 to 44100 does not. Beyond the limits, at 22050 or
    // 1411200 samples per pixel, SetScale refuses.
    const Case cases[] = {{1, 44100 * 16, true}, {1, 44100 * 32, false}, {1, 22050, false}, {2, 44100 * 2, true},
                          {1, 44100, false /* the same scale */}};
    for (const Case& c : cases) {
        R::CTimeScale scale;
        EXPECT_EQ(scale.SetScale(c.p, c.s), c.taken) << c.p << " " << c.s;
    }
    R::CTimeScale scale;
    EXPECT_TRUE(scale.IsMinZoom());
    EXPECT_FALSE(scale.ZoomIn());
    // Four steps lead from 44100 to 44100 x 16 = 705600 samples per pixel, the coarsest scale
    // accepted above.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(scale.ZoomOut());
    EXPECT_TRUE(scale.IsMaxZoom());
    EXPECT_FALSE(scale.ZoomOut());
    // The extra sample is far below one pixel, so the cursor stays on pixel 3. A mark at pixel 3
    // is placed 4 pixels further left, at -1.
    EXPECT_EQ(scale.CursorX(44100.0 * 16 * 3 + 1), 3);
    EXPECT_EQ(scale.MarkX(44100.0 * 16 * 3), -1);
    // The offset of 10 comes off first: pixel 13 is 3 pixels into the rows, or 3 x 705600 samples.
    EXPECT_EQ(scale.TimeAt(13, 10), 44100.0 * 16 * 3);
}

TEST(TimelineRecords, MarksSortStablyAndFollowAMovedHead)
{
    R::CSegmentDataEx head;
    head.SetPosition(10000);
    head.SetLength(10000);
    // The head takes over the mark; the raw pointer returned stays good only while the head holds
    // it.
    auto mark = [&](double t) {
        auto m = std::make_unique<R::CMark>(t);
        m->SetRange(head.GetStart(), head.GetEnd());
        R::CMark* raw = m.get();
        head.AddMark(std::move(m));
        return raw;
    };
    // The latest mark goes in first, so the indexes below show sorting and not the order of
    // adding. The two marks at 15000 keep their order of adding.
    R::CMark* late = mark(18000);
    R::CMark* first = mark(15000);
    R::CMark* second = mark(15000);
    EXPECT_EQ(head.FindMark(first), 0);
    EXPECT_EQ(head.FindMark(second), 1);
    EXPECT_EQ(head.FindMark(late), 2);

    // Moving the head carries its marks along, and their allowed range with them: 11000 to 11000 +
    // 10000.
    head.OffsetPosition(1000);
    EXPECT_EQ(first->GetTime(), 16000);
    EXPECT_EQ(late->GetTime(), 19000);
    EXPECT_EQ(late->m_dRangeStart, 11000);
    EXPECT_EQ(late->m_dRangeEnd, 21000);

    // The returned owner dies at the end of this statement, so `first` must not be used after it.
    EXPECT_EQ(head.RemoveMarkAtTime(16000, false).get(), first); // the first of the two
    EXPECT_EQ(head.GetMark(0), second);
    std::unique_ptr<R::CMark> kept;
    // The out parameter takes over the mark, which keeps `late` valid for the next comparison.
    EXPECT_EQ(head.RemoveMark(late, &kept), 1);
    EXPECT_EQ(kept.get(), late);
    EXPECT_EQ(head.GetMarkCount(), 1);
    EXPECT_EQ(head.GetMark(1), nullptr);
}

TEST(TimelineRecords, SelectingAContinuationSelectsItsWholeElementOnly)
{
    // Element 0: one row; element 1: head and two continuations; element 2: one row.
    R::CSegmentDataArray rows;
    const bool glued[] = {false, false, true, true, false};
    for (int i = 0; i < 5; ++i) {
        rows.rows.push_back(std::make_unique<R::CSegmentDataEx>());
        rows.rows.back()->m_nPieceIndex = i;
        rows.rows.back()->SetGlued(glued[i]);
    }
    // A second pass is needed because a row can be linked to its next one only once that exists.
    for (int i = 0; i < 5; ++i) {
        rows.rows[static_cast<size_t>(i)]->SetPrev(i > 0 ? rows.rows[static_cast<size_t>(i) - 1].get() : nullptr);
        rows.rows[static_cast<size_t>(i)]->SetNext(i < 4 ? rows.rows[static_cast<size_t>(i) + 1].get() : nullptr);
    }
    // Row 2 is the middle of element 1. The state spreads back to head 1 and on to row 3, and
    // stops at rows 0 and 4, which belong to other elements.
    rows.rows[2]->SetSelected(true, true, true);
    std::string selected;
    for (const auto& row : rows.rows)
        selected += row->m_bSelected ? '1' : '0';
    EXPECT_EQ(selected, "01110");
    rows.DeleteAll();
    EXPECT_TRUE(rows.rows.empty());
}

TEST(TimelineRecords, CursorStartsUnsetAndTellsItsCallbacks)
{
    struct Callback final : R::CCursorCallback {
        std::vector<double> seen;
        void OnCursorMoved(double t) override { seen.push_back(t); }
    } callback;
    R::CCursor cursor;
    cursor.AddCallback(&callback);
    EXPECT_EQ(cursor.GetTime(), -1.0);
    // Setting the time it already has tells nobody, and neither does a change made with false;
    // only 700 arrives.
    cursor.SetTime(-1.0, true);
    cursor.SetTime(500, false);
    cursor.SetTime(700, true);
    EXPECT_EQ(callback.seen, std::vector<double>{700});
}

TEST(CLDElementSelectInfo, DefaultsAndLookUps)
{
    CLDElementSelectInfo info;
    // Starts at 7 so that the zero written for an empty list can be told from an untouched value.
    int32_t count = 7;
    EXPECT_EQ(info.GetSelectedRows(&count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(info.GetSelectedElements(&count), nullptr);
    EXPECT_EQ(info.GetElementHeads(&count), nullptr);
    bool earlier = false, later = false;
    info.GetSelectionFlags(&earlier, &later);
    EXPECT_TRUE(earlier && later);
    int32_t element = 0, row = 0;
    EXPECT_EQ(info.GetCursorPosition(&element, &row), 0.0);
    EXPECT_EQ(element, -1);
    EXPECT_EQ(row, -1);
    EXPECT_EQ(info.GetCurrentRow(), -1);
    EXPECT_EQ(info.GetMarkTime(), 0.0);

    // Five elements; element 1 has two continuations: rows 0 | 1 2 3 | 4 | 5 | 6.
    info.SetElementHeads({0, 1, 4, 5, 6, 7});
    // The head list has one entry more than there are elements, so index 5 is valid and 6 is not.
    EXPECT_EQ(info.GetElementHead(5), 7);  // the row count
    EXPECT_EQ(info.GetElementHead(6), -1);
    EXPECT_EQ(info.GetElementHead(-1), -1);
    EXPECT_EQ(info.FindElementOfRow(2), -1); // a continuation
    EXPECT_EQ(info.FindElementOfRow(7), 5);  // the extra last entry
}

TEST(CLDElementSelectInfo, MoveFlagsAndTargetsOfFiveElements)
{
    struct Case {
        std::vector<int32_t> elements;
        std::vector<int32_t> rows;
        bool earlier, later;
        int32_t earlierTarget, laterTarget;
    };
    // Rows 0 | 1 2 3 | 4 | 5 | 6.
    const Case cases[] = {
        {{2, 4}, {4, 6}, true, true, 1, -1},
        {{0, 1}, {0, 1, 2, 3}, false, true, -1, 5},
        {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5, 6}, false, false, -1, -1},
        {{3}, {5}, true, true, 4, 7},
    };
    struct Observer final : CLDOutputTrackNotify {
        std::string log;
        void OnSelectedElementsChanged() override { log += "rows "; }
        void OnCurrentElementChanged() override { log += "current "; }
    };
    // Targets are head rows. For elements 0 and 1 moving later, the next element is 2 at row 4,
    // and the target is the head after that, row 5. For element 3 it is the closing entry, 7.
    // Elements 2 and 4 may move later by the flag, yet have no target, as 4 is the last element.
    for (const Case& c : cases) {
        CLDElementSelectInfo info;
        Observer observer;
        info.SetElementHeads({0, 1, 4, 5, 6, 7});
        info.SetSelectedRows(c.rows); // no observer yet: nobody told
        info.SetObserver(&observer);
        info.SetSelectedRows(c.rows);
        info.SetSelectedElements(c.elements);
        bool earlier = true, later = true;
        CLDElementSelectInfo::ComputeSelectionFlags(c.elements, 5, &earlier, &later);
        info.SetSelectionFlags(earlier, later);
        info.SetCurrentRow(c.rows.front());
        // The three selection setters together report once, and the current row once.
        EXPECT_EQ(observer.log, "rows current ");
        bool e = true, l = true;
        info.GetSelectionFlags(&e, &l);
        EXPECT_EQ(e, c.earlier) << c.rows.front();
        EXPECT_EQ(l, c.later) << c.rows.front();
        EXPECT_EQ(info.GetMoveEarlierTarget(), c.earlierTarget) << c.rows.front();
        EXPECT_EQ(info.GetMoveLaterTarget(), c.laterTarget) << c.rows.front();
    }
}

} // namespace
