// The output-track timeline's edit mirroring, headless and without animation: the
// full rebuild after a project loads (20 elements, 99 output tracks) and the move of a
// block of 10 elements. The time column is per rebuild and per two moves; the targets
// are 5 ms per rebuild and 1 ms per move.

#include "editing/timeline/CLDOutputTrackTimeline.h"

#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

namespace {

constexpr double kRate = 44100.0;

// 20 elements of 200 s with 79 boundaries among them: 99 rows.
void Rebuild(CLDOutputTrackTimeline& timeline)
{
    timeline.DeleteRows(0, -1, true, -1.0);
    timeline.SetMarkRange(0, 0, false);
    double start = 0;
    for (int e = 0; e < 20; ++e) {
        const double length = 200 * kRate;
        timeline.AppendElement(length, false, true, -1.0);
        const int marks = e < 19 ? 4 : 3;
        for (int m = 1; m <= marks; ++m)
            (void)timeline.AddMark(start + m * 40 * kRate);
        start += length + 1;
    }
}

void BM_TimelineFullRebuild(benchmark::State& state)
{
    platform::ui::stage::CZuItem::SetMovesAnimated(false);
    CLDOutputTrackTimeline timeline;
    timeline.OnXMLLoadEnd();
    for (auto _ : state)
        Rebuild(timeline);
    benchmark::DoNotOptimize(timeline.GetRowCount());
    state.counters["rows"] = timeline.GetRowCount();
}
BENCHMARK(BM_TimelineFullRebuild)->Unit(benchmark::kMillisecond);

void BM_TimelineMoveTenElements(benchmark::State& state)
{
    platform::ui::stage::CZuItem::SetMovesAnimated(false);
    CLDOutputTrackTimeline timeline;
    timeline.OnXMLLoadEnd();
    Rebuild(timeline);
    // Elements 5 to 14 (rows 25 to 74) go to the front and back again.
    std::vector<int> block(50);
    std::iota(block.begin(), block.end(), 25);
    std::vector<int> back(50);
    std::iota(back.begin(), back.end(), 0);
    for (auto _ : state) {
        timeline.MoveElements(block.data(), static_cast<int>(block.size()), 0);
        timeline.MoveElements(back.data(), static_cast<int>(back.size()), 75);
    }
    state.SetItemsProcessed(state.iterations() * 2); // moves
}
BENCHMARK(BM_TimelineMoveTenElements)->Unit(benchmark::kMicrosecond);

} // namespace
