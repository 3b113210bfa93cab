/*
 * Checks the editing side of CBwPlayList without a song or playback: sections, snapshots and
 * discs. Fill builds a list with sections named a, b, c in order, and Layout turns the list back
 * into one string, so an edit can be judged by ranges and names together. Section positions are
 * inclusive at both ends, and discs refer to sections by index, not by position.
 */
#include "model/play/CBwPlayList.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// "start-end:name" for every section.
std::string Layout(const CBwPlayList& list)
{
    int count = 0;
    (void)list.GetItemCount(count);
    std::string out;
    for (int i = 0; i < count; ++i) {
        double s = 0, e = 0;
        (void)list.GetSectionTimes(i, s, e);
        out += (i ? " " : "") + std::to_string(static_cast<int>(s)) + "-" + std::to_string(static_cast<int>(e)) +
               ":" + list.GetSectionName(i);
    }
    return out;
}

// Works on an empty list only, since section i is named by its index in ranges. A failed ASSERT
// leaves just this helper; the calling test goes on.
void Fill(CBwPlayList& list, const std::vector<std::pair<double, double>>& ranges)
{
    for (size_t i = 0; i < ranges.size(); ++i) {
        ASSERT_EQ(list.AddSection(ranges[i].first, ranges[i].second), S_OK);
        ASSERT_EQ(list.SetSectionName(static_cast<int>(i), std::string(1, static_cast<char>('a' + i))), S_OK);
    }
}

} // namespace

TEST(CBwPlayListTest, SectionEdits)
{
    const std::vector<std::pair<double, double>> three = {{0, 999}, {1000, 1999}, {2000, 2999}};
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> start;
        std::function<HRESULT(CBwPlayList&)> edit;
        HRESULT result;
        const char* layout;
    };
    // Sections keep their length when they are moved or repacked: putting b (20 long) and c (30)
    // before a (10) gives 0-19, 20-49 and 50-59. A split at 499 leaves 499 in the first half. A
    // move's target counts places before the move, so 3 means behind the last of three. A refused
    // edit leaves the list untouched, even when only one of its indices is bad.
    const Case cases[] = {
        {"split", {{0, 999}}, [](CBwPlayList& l) { int n = 0; HRESULT hr = l.SplitSectionAt(499, n); EXPECT_EQ(n, 1); return hr; },
         S_OK, "0-499:a 500-999:a"},
        {"split outside", {{0, 999}}, [](CBwPlayList& l) { int n = 7; return l.SplitSectionAt(1000, n); },
         E_INVALIDARG, "0-999:a"},
        {"join", three, [](CBwPlayList& l) { return l.JoinSectionAt(1500); }, S_OK, "0-999:a 1000-2999:b"},
        {"join last", three, [](CBwPlayList& l) { return l.JoinSectionAt(2500); }, E_INVALIDARG,
         "0-999:a 1000-1999:b 2000-2999:c"},
        {"join over a gap", {{0, 999}, {1100, 1999}}, [](CBwPlayList& l) { return l.JoinSectionAt(10); }, E_FAIL,
         "0-999:a 1100-1999:b"},
        {"remove within", three, [](CBwPlayList& l) { return l.RemoveSectionsWithin(1000, 1999); }, S_OK,
         "0-999:a 1000-1999:c"},
        {"move first to the end", three, [](CBwPlayList& l) { const int i[] = {0}; return l.MoveSections(i, 1, 3); },
         S_OK, "0-999:b 1000-1999:c 2000-2999:a"},
        {"move two to the front", {{0, 9}, {10, 29}, {30, 59}},
         [](CBwPlayList& l) { const int i[] = {1, 2}; return l.MoveSections(i, 2, 0); }, S_OK,
         "0-19:b 20-49:c 50-59:a"},
        {"move bad index", three, [](CBwPlayList& l) { const int i[] = {0, 3}; return l.MoveSections(i, 2, 0); },
         E_INVALIDARG, "0-999:a 1000-1999:b 2000-2999:c"},
        {"move unordered", three, [](CBwPlayList& l) { const int i[] = {1, 1}; return l.MoveSections(i, 2, 0); },
         E_INVALIDARG, "0-999:a 1000-1999:b 2000-2999:c"},
        {"repack", {{5, 9}, {100, 109}}, [](CBwPlayList& l) { return l.RepackSections(0, 1); }, S_OK,
         "0-4:a 5-14:b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBwPlayList list;
        Fill(list, c.start);
        EXPECT_EQ(c.edit(list), c.result);
        EXPECT_EQ(Layout(list), c.layout);
    }
}

TEST(CBwPlayListTest, IndicesTotalsAndSnapshots)
{
    CBwPlayList list;
    Fill(list, {{0, 999}, {1000, 1999}, {2000, 2999}});
    int index = 9;
    EXPECT_EQ(list.GetCurrentIndex(index), S_OK);
    EXPECT_EQ(index, 2);  // the last added
    double x = 0;
    // Index -1 means the current section, here the last one added.
    EXPECT_EQ(list.GetItemStart(x, -1), S_OK);
    EXPECT_EQ(x, 2000);
    EXPECT_EQ(list.GetItemEnd(x, 3), E_FAIL);
    EXPECT_EQ(list.GetSectionName(10), "");
    EXPECT_EQ(list.SetSectionName(3, "x"), E_INVALIDARG);
    list.SetSectionValue(1, 42);
    // An index out of range is ignored on writing and reads back as 0.
    list.SetSectionValue(7, 1);
    EXPECT_EQ(list.GetSectionValue(1), 42);
    EXPECT_EQ(list.GetSectionValue(7), 0);
    int64_t total = 0;
    EXPECT_EQ(list.GetTotalLength(total), S_OK);
    // Each section counts as end minus start, 999, so the total is 2997 rather than 3000
    // positions.
    EXPECT_EQ(total, 2997);
    EXPECT_EQ(list.FindSection(3000, index), E_INVALIDARG);
    EXPECT_EQ(index, -1);

    const std::unique_ptr<CBwSectionList> snapshot = list.CloneSections();
    // The snapshot has to survive the removal of every section from the list; restoring it brings
    // back ranges, names and values.
    EXPECT_EQ(list.RemoveSectionsWithin(0, 5000), S_OK);
    EXPECT_EQ(Layout(list), "");
    EXPECT_EQ(list.GetItemStart(x, -1), E_FAIL);
    EXPECT_EQ(list.RestoreSections(*snapshot), S_OK);
    EXPECT_EQ(Layout(list), "0-999:a 1000-1999:b 2000-2999:c");
    EXPECT_EQ(list.GetSectionValue(1), 42);
    int count = 0;
    EXPECT_EQ(list.GetItemCountAndRewind(count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(list.GetCurrentIndex(index), S_OK);
    EXPECT_EQ(index, 0);
}

TEST(CBwPlayListTest, DiscsStaySortedAndSpanToTheNextDisc)
{
    CBwPlayList list;
    Fill(list, {{0, 9}, {10, 19}, {20, 29}, {30, 39}, {40, 49}, {50, 59}});
    // AddDisc returns the index after sorting: five lands at 0, zero then pushes it to 1, and
    // three goes between them at 1.
    EXPECT_EQ(list.AddDisc(5, "five", "", "", 1), 0);
    EXPECT_EQ(list.AddDisc(0, "zero", "", "", 1), 0);
    EXPECT_EQ(list.AddDisc(3, "three", "A", "T", 0), 1);
    EXPECT_EQ(list.AddDisc(3, "again", "", "", 1), E_FAIL);
    EXPECT_EQ(list.AddDisc(-4, "neg", "", "", 1), -1);
    ASSERT_EQ(list.GetDiscCount(), 3);

    struct Range {
        int disc;
        HRESULT hr;
        int32_t first, last;
    };
    // A disc runs up to the section before the next disc's start, the last one up to the last
    // section. Index -1 gives disc 1, the last one added; a bad index sets both ends to -1.
    const Range ranges[] = {{0, S_OK, 0, 2}, {1, S_OK, 3, 4}, {2, S_OK, 5, 5}, {-1, S_OK, 3, 4}, {3, E_FAIL, -1, -1}};
    for (const Range& r : ranges) {
        int32_t first = 7, last = 7;
        EXPECT_EQ(list.GetDiscRange(r.disc, first, last), r.hr) << r.disc;
        EXPECT_EQ(first, r.first) << r.disc;
        EXPECT_EQ(last, r.last) << r.disc;
    }
    std::string name, artist, third;
    int32_t selected = 5, first = 0, last = 0;
    EXPECT_EQ(list.GetDiscInfo(1, name, artist, third, selected, first, last), S_OK);
    EXPECT_EQ(name + artist + third, "threeAT");
    EXPECT_EQ(selected, 0);

    // Moving a disc's start keeps the order; moving onto another disc is refused.
    EXPECT_EQ(list.SetDiscStart(2, 1), S_OK);
    EXPECT_EQ(list.GetDiscName(1, name), S_OK);
    EXPECT_EQ(name, "five");
    EXPECT_EQ(list.SetDiscStart(0, 3), E_FAIL);
    EXPECT_EQ(list.SetDiscName(9, "x"), E_FAIL);

    list.ClearDiscs();
    EXPECT_EQ(list.GetDiscCount(), 0);
    EXPECT_EQ(list.GetDiscSelected(-1, selected), E_FAIL);
    CBwPlayList empty;
    EXPECT_EQ(empty.AddDisc(0, "", "", "", 1), 0);
    // A disc can be added before there are sections; its range then ends at 0.
    EXPECT_EQ(empty.GetDiscRange(0, first, last), S_OK);
    EXPECT_EQ(last, 0);
}
