// The edit operations that mirror the song into the timeline, checked against rows
// derived independently from a plain list of element lengths and mark times.

#include "TimelineFixture.h"

#include <algorithm>
#include <random>
#include <sstream>

namespace timeline_test {
namespace {

// What one timeline row should hold. Times are absolute samples; glued marks a continuation row
// that follows a boundary inside its element.
struct Row {
    double start, length;
    bool glued;
    int element;
};

// One element of the reference song: its length and its boundaries as offsets from
// the element's start, so they move with it.
struct Part {
    double length = 0;
    // Ascending and without duplicates, because Check compares the m-th offset with the m-th mark.
    std::vector<double> offsets;
};

// Each element takes its length plus one sample, as the next starts one after its end. Lengths
// 5000 and 7000 put element 2 at 5001 + 7001 = 12002. With e equal to the song's size the result
// is the timeline's total length.
double StartOf(const std::vector<Part>& song, size_t e)
{
    double pos = 0;
    for (size_t i = 0; i < e; ++i)
        pos += song[i].length + 1;
    return pos;
}

// The rows a song of these elements must show.
std::vector<Row> Expected(const std::vector<Part>& song)
{
    std::vector<Row> rows;
    for (size_t e = 0; e < song.size(); ++e) {
        const Part& el = song[e];
        const double pos = StartOf(song, e);
        // The head row keeps the length of the whole element, also when marks divide it.
        rows.push_back({pos, el.length, false, static_cast<int>(e)});
        for (size_t k = 0; k < el.offsets.size(); ++k) {
            // A continuation runs from one sample after its mark to the next mark, or to the
            // element's end. For length 100 with offsets 30 and 60 at position 0, the rows are
            // 0+100, 31+29 and 61+39.
            const double end = pos + (k + 1 < el.offsets.size() ? el.offsets[k + 1] : el.length);
            const double mark = pos + el.offsets[k];
            rows.push_back({mark + 1, end - mark - 1, true, static_cast<int>(e)});
        }
    }
    return rows;
}

// Writes one line per row for failure messages: "0 h 0+100 e0 m30 m60" is a head with two marks,
// "1 c 31+29 e0" its first continuation.
std::string Dump(const Timeline& t)
{
    std::ostringstream out;
    for (int i = 0; i < t.GetRowCount(); ++i) {
        const auto* r = t.GetRow(i);
        out << i << (r->m_bGlued ? " c " : " h ") << r->m_dPosition << "+" << r->m_dLength << " e" << r->m_nElementIndex;
        for (int m = 0; m < r->GetMarkCount(); ++m)
            out << " m" << r->GetMark(m)->GetTime();
        out << "\n";
    }
    return out.str();
}

// The invariants of the timeline's records and their equality with the song.
void Check(const Timeline& t, const CLDElementSelectInfo& info, const std::vector<Part>& song, const std::string& step)
{
    // Adds the step and the whole row table to each failure reported in this function.
    SCOPED_TRACE(step + "\n" + Dump(t));
    const std::vector<Row> rows = Expected(song);
    // Must stop here on a mismatch, because the loop below indexes the expected rows by the
    // timeline's count.
    ASSERT_EQ(t.GetRowCount(), static_cast<int>(rows.size()));
    double total = 0;
    for (const Part& e : song)
        total += e.length + 1;
    EXPECT_EQ(t.GetTotalLength(), total);
    size_t marks = 0;
    std::vector<int32_t> heads;
    for (int i = 0; i < t.GetRowCount(); ++i) {
        const auto* r = t.GetRow(i);
        const Row& want = rows[static_cast<size_t>(i)];
        // Exact comparison of doubles works because all times are whole samples, far below the
        // range where doubles lose integers.
        EXPECT_EQ(r->m_dPosition, want.start) << i;
        EXPECT_EQ(r->m_dLength, want.length) << i;
        EXPECT_EQ(r->m_bGlued, want.glued) << i;
        EXPECT_EQ(r->m_nElementIndex, want.element) << i;
        EXPECT_EQ(r->m_nPieceIndex, i);
        EXPECT_EQ(r->m_pPrev, i == 0 ? nullptr : t.GetRow(i - 1));
        // For the last row this asks GetRow for the index just past the end, so GetRow has to
        // accept it.
        EXPECT_EQ(r->m_pNext, t.GetRow(i + 1));
        ASSERT_NE(t.GetBar(i), nullptr);
        EXPECT_EQ(&t.GetBar(i)->Row(), r);
        EXPECT_EQ(r->m_pView, t.GetBar(i));
        if (i > 0 && !r->m_bGlued) {
            // The row before a head ends where its element ends, whether it is a head itself or
            // the last continuation, so one sample always separates the two.
            EXPECT_EQ(r->GetStart(), t.GetRow(i - 1)->GetEnd() + 1) << "gap before " << i;
        }
        if (!r->m_bGlued) {
            heads.push_back(i);
            const Part& el = song[static_cast<size_t>(want.element)];
            ASSERT_EQ(r->GetMarkCount(), static_cast<int>(el.offsets.size())) << i;
            for (int m = 0; m < r->GetMarkCount(); ++m) {
                EXPECT_EQ(r->GetMark(m)->GetTime(), r->GetStart() + el.offsets[static_cast<size_t>(m)]);
                // Mark m of a head opens the m-th continuation after it, so marks and continuation
                // rows must stay in the same order.
                EXPECT_EQ(t.GetRow(i + 1 + m)->GetStart(), r->GetMark(m)->GetTime() + 1);
                // The range of a mark is the whole element, not the space between its neighbouring
                // marks.
                EXPECT_EQ(r->GetMark(m)->m_dRangeStart, r->GetStart());
                EXPECT_EQ(r->GetMark(m)->m_dRangeEnd, r->GetEnd());
            }
            marks += el.offsets.size();
        } else {
            // Marks are kept on the head alone.
            EXPECT_EQ(r->GetMarkCount(), 0);
        }
    }
    // The published list ends with the row count: elements of one and three rows give 0, 1, 4.
    heads.push_back(t.GetRowCount());
    ASSERT_NE(t.GetRuler(), nullptr);
    EXPECT_EQ(t.GetRuler()->MarkViews().size(), marks);
    int32_t count = 0;
    const int32_t* published = info.GetElementHeads(&count);
    if (count > 0 || t.GetRowCount() > 0) { // an empty timeline that never had rows publishes nothing
        EXPECT_EQ(std::vector<int32_t>(published, published + count), heads);
    }
    for (int i = 1; i < t.GetRowCount(); ++i) {
        // Selection goes by element, so a continuation has the flag of the row before it and,
        // through the chain, that of its head.
        if (t.GetRow(i)->m_bGlued) {
            EXPECT_EQ(t.GetRow(i)->m_bSelected, t.GetRow(i - 1)->m_bSelected) << i;
        }
    }
}

class TimelineMirroring : public TimelineFixture {};

// Applies each random edit to the timeline and, by plain arithmetic, to the song, then compares
// the two. The runs share one timeline and one selection object, so whatever a clear leaves behind
// reaches the next run.
TEST_F(TimelineMirroring, RandomEditSequencesKeepTheRowsEqualToTheSong)
{
    // The fixed seed repeats the same edits with the same standard library; another library's
    // distribution may draw others.
    std::mt19937 random(20261215);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    std::vector<Part> song;
    for (int run = 0; run < 6; ++run) {
        song.clear();
        timeline->DeleteRows(0, -1, true, -1.0);
        Check(*timeline, selection, song, "cleared");
        // Some selection, so deletions and moves must keep it consistent.
        for (int step = 0; step < 120; ++step) {
            std::string what;
            // Adding a mark and moving elements have two numbers each and come up more often. With
            // a single element, 2 adds a mark instead of deleting, while 8, 10 and 11 do nothing.
            const int op = pick(0, 11);
            const int elements = static_cast<int>(song.size());
            // An empty song can only grow, so the branches below can pick from at least one
            // element.
            if (elements == 0 || op == 0) {
                const double length = pick(5, 200) * 1000.0;
                timeline->AppendElement(length, false, true, -1.0);
                song.push_back({length, {}});
                what = "append";
            } else if (op == 1) {
                // The value elements is allowed and inserts at the end.
                const int e = pick(0, elements);
                const double length = pick(5, 200) * 1000.0;
                timeline->InsertElement(e, length);
                song.insert(song.begin() + e, Part{length, {}});
                what = "insert " + std::to_string(e);
            } else if (op == 2 && elements > 1) {
                const int e = pick(0, elements - 1);
                timeline->DeleteElement(e);
                song.erase(song.begin() + e);
                what = "delete " + std::to_string(e);
            } else if (op <= 4) {
                const int e = pick(0, elements - 1);
                Part& el = song[static_cast<size_t>(e)];
                // The largest offset, length - 1, leaves a continuation of length 0 behind the
                // mark.
                const double offset = pick(0, static_cast<int>(el.length) - 1);
                const bool taken = std::find(el.offsets.begin(), el.offsets.end(), offset) != el.offsets.end();
                // A second mark at the same time must be refused with null and leave the rows as
                // they were.
                EXPECT_EQ(timeline->AddMark(StartOf(song, static_cast<size_t>(e)) + offset) != nullptr, !taken);
                if (!taken)
                    el.offsets.insert(std::upper_bound(el.offsets.begin(), el.offsets.end(), offset), offset);
                what = "add mark at +" + std::to_string(offset) + " of " + std::to_string(e);
            } else if (op == 5 || op == 6) {
                const int e = pick(0, elements - 1);
                Part& el = song[static_cast<size_t>(e)];
                if (el.offsets.empty())
                    continue;
                const auto k = static_cast<size_t>(pick(0, static_cast<int>(el.offsets.size()) - 1));
                const double offset = el.offsets[k];
                const bool divide = op == 6;
                // With divide false the mark goes and its two sides become one stretch again; with
                // divide true the element is split there in two.
                EXPECT_TRUE(timeline->RemoveMarkAt(StartOf(song, static_cast<size_t>(e)) + offset, divide));
                if (!divide) {
                    el.offsets.erase(el.offsets.begin() + static_cast<std::ptrdiff_t>(k));
                } else {
                    // Length 100 with offsets 30 and 60, divided at 30, leaves a first part of
                    // length 30 and a later one of length 69 with its mark at 29. The total stays
                    // the same: 31 + 70 = 101.
                    Part later{el.length - offset - 1, {}};
                    for (size_t m = k + 1; m < el.offsets.size(); ++m)
                        later.offsets.push_back(el.offsets[m] - offset - 1);
                    el.offsets.resize(k);
                    el.length = offset;
                    // The insertion can move the song's storage and invalidate el, so el is
                    // finished before it and not used after.
                    song.insert(song.begin() + e + 1, later);
                }
                what = std::string(divide ? "divide " : "remove mark ") + std::to_string(e);
            } else if (op == 7) {
                const int e = pick(0, elements - 1);
                Part& el = song[static_cast<size_t>(e)];
                if (el.offsets.empty())
                    continue;
                const auto k = static_cast<size_t>(pick(0, static_cast<int>(el.offsets.size()) - 1));
                // The mark stays strictly between its neighbours, so the order of offsets holds:
                // with 10, 20 and 30 the middle one may go from 11 to 29. The old place is a
                // possible target too.
                const double lo = k == 0 ? 0 : el.offsets[k - 1] + 1;
                const double hi = k + 1 < el.offsets.size() ? el.offsets[k + 1] - 1 : el.length - 1;
                if (hi < lo)
                    continue;
                const double to = lo + pick(0, static_cast<int>(hi - lo));
                const double start = StartOf(song, static_cast<size_t>(e));
                timeline->MoveMark(start + el.offsets[k], start + to);
                what = "move mark of " + std::to_string(e);
                el.offsets[k] = to;
            } else if (op == 8 && elements > 1) {
                const int e = pick(0, elements - 2);
                Part& a = song[static_cast<size_t>(e)];
                const Part b = song[static_cast<size_t>(e) + 1];
                // A join is addressed by the end time of the earlier element.
                timeline->JoinAt(StartOf(song, static_cast<size_t>(e)) + a.length);
                // The former end becomes a boundary and the second element's marks shift behind
                // it. Lengths 100 and 50, the second with a mark at 20, give length 151 with marks
                // at 100 and 121. The length must change last, as the offsets use the old one.
                a.offsets.push_back(a.length);
                for (double o : b.offsets)
                    a.offsets.push_back(a.length + 1 + o);
                a.length += b.length + 1;
                song.erase(song.begin() + e + 1);
                what = "join " + std::to_string(e);
            } else if (op == 9) {
                // Selections the edits must carry along.
                const int row = pick(0, timeline->GetRowCount() - 1);
                shift = pick(0, 1) == 1;
                // The song stays unchanged here; Check must find the same rows and whole elements
                // selected.
                timeline->SetCurrent(timeline->GetRow(row));
                timeline->Select(timeline->GetRow(row), false);
                shift = false;
                what = "select " + std::to_string(row);
            } else if (elements > 1) {
                // A set of elements goes before another element (or to the end).
                std::vector<int> chosen;
                for (int e = 0; e < elements; ++e)
                    if (pick(0, 2) == 0)
                        chosen.push_back(e);
                // Moving nothing, or everything, would change no order.
                if (chosen.empty() || static_cast<int>(chosen.size()) == elements)
                    continue;
                int target = pick(0, elements);
                // Ends for certain, since the value elements, meaning the end, is never among the
                // chosen.
                while (std::find(chosen.begin(), chosen.end(), target) != chosen.end())
                    target = pick(0, elements);
                std::vector<int> rows;
                int targetRow = 0;
                int row = 0;
                for (int e = 0; e < elements; ++e) {
                    const int n = static_cast<int>(song[static_cast<size_t>(e)].offsets.size()) + 1;
                    if (e == target)
                        targetRow = row;
                    // MoveElements takes rows, so a chosen element contributes its head and all
                    // its continuations. With 1, 3 and 2 rows, choosing element 1 gives rows 1, 2
                    // and 3.
                    if (std::find(chosen.begin(), chosen.end(), e) != chosen.end())
                        for (int k = 0; k < n; ++k)
                            rows.push_back(row + k);
                    row += n;
                }
                // The end is expressed as the row count.
                if (target == elements)
                    targetRow = row;
                timeline->MoveElements(rows.data(), static_cast<int>(rows.size()), targetRow);
                std::vector<Part> before, moved, after;
                for (int e = 0; e < elements; ++e) {
                    // Chosen elements keep their order and land together before the target, which
                    // itself falls into the last group. From A B C D, moving A and C before D
                    // gives B A C D.
                    const bool isChosen = std::find(chosen.begin(), chosen.end(), e) != chosen.end();
                    (isChosen ? moved : e < target ? before : after).push_back(song[static_cast<size_t>(e)]);
                }
                song = before;
                song.insert(song.end(), moved.begin(), moved.end());
                song.insert(song.end(), after.begin(), after.end());
                what = "move " + std::to_string(chosen.size()) + " elements before " + std::to_string(target);
            } else {
                continue;
            }
            Check(*timeline, selection, song, "run " + std::to_string(run) + " step " + std::to_string(step) + ": " + what);
            // A failed assertion leaves only Check, so the test ends here itself; after the first
            // difference later steps would just report its consequences.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

} // namespace
} // namespace timeline_test
