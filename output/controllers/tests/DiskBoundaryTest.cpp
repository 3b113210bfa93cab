// Disc splits and boundary moves of the output controller, and the disc boundary
// object's texts and play-list round trip.

#include "model/play/CBwPlayList.h"
#include "output/controllers/CBWDiskBoundary.h"
#include "output/controllers/tests/OutputTestSupport.h"
#include "shell/common/tests/FakeMessageBoxSink.h"

#include <gtest/gtest.h>

using namespace output_test;

namespace {

constexpr double kMB = 1000.0 * 1000.0;
// Frames of a CD track of `mb` megabytes at 44.1 kHz (4 bytes a frame on disc).
double Frames(double mb) { return mb * kMB / 4.0; }

std::vector<std::pair<int32_t, int32_t>> Discs(const DiscRanges& ranges)
{
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& [disc, range] : ranges)
        out.emplace_back(DiscFirst(range), DiscLast(range));
    return out;
}

struct Rig {
    explicit Rig(const std::vector<double>& mb)
    {
        std::vector<double> frames;
        for (double m : mb)
            frames.push_back(Frames(m));
        project = MakeTrackProject(frames);
        controller.SetOutputKind(kOutputCdr);
        controller.SetProject(project.get());
    }
    std::unique_ptr<CLDProject> project;
    CLDControllerOutputImp controller{nullptr};
};

} // namespace

TEST(DiskBoundary, SplitsTracksOverDiscs)
{
    using D = std::vector<std::pair<int32_t, int32_t>>;
    struct Case {
        const char* name;
        std::vector<double> mb;
        double capacity;
        D discs;
    } cases[] = {
        {"three of 300 at 700", {300, 300, 300}, 700, {{0, 1}, {2, 2}}},
        {"a large track between small ones", {100, 900, 100}, 700, {{0, 0}, {1, 1}, {2, 2}}},
        {"an exact fit", {350, 350, 100}, 700, {{0, 1}, {2, 2}}},
        {"all on one disc", {100, 100, 100}, 700, {{0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.mb);
        DiscRanges ranges;
        EXPECT_EQ(rig.controller.SetDiskBoundaries(c.capacity * kMB, ranges, -1, -1),
                  static_cast<int32_t>(c.discs.size()));
        EXPECT_EQ(Discs(ranges), c.discs);
    }
    Rig rig({300, 300});
    DiscRanges kept{{0, MakeDiscRange(0, 1)}};
    EXPECT_EQ(rig.controller.SetDiskBoundaries(0, kept, -1, -1), 0);
    EXPECT_EQ(Discs(kept), (D{{0, 1}}));
}

TEST(DiskBoundary, MovesBoundariesBothWays)
{
    using D = std::vector<std::pair<int32_t, int32_t>>;
    struct Case {
        const char* name;
        std::vector<double> mb;
        D before;
        int32_t disc, toNext;
        D after;
    } cases[] = {
        // The last track of disc 0 moves on to disc 1.
        {"move on", {200, 200, 200, 200}, {{0, 2}, {3, 3}}, 1, 1, {{0, 1}, {2, 3}}},
        // The single track of disc 1 joins disc 0.
        {"merge back", {200, 200, 200}, {{0, 1}, {2, 2}}, 1, 0, {{0, 2}}},
        // The first track of disc 1 moves back.
        {"move back", {200, 200, 200, 200}, {{0, 1}, {2, 3}}, 1, 0, {{0, 2}, {3, 3}}},
        // Disc 1 cannot take another track: the rest is split again.
        {"re-split", {300, 300, 400, 250}, {{0, 1}, {2, 3}}, 1, 1, {{0, 0}, {1, 2}, {3, 3}}},
        // The re-split would need six discs: nothing changes.
        {"five-disc limit", {100, 300, 300, 400, 400, 400, 400, 400},
         {{0, 1}, {2, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}, 1, 1,
         {{0, 1}, {2, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
        {"disc 0 has no boundary", {200, 200}, {{0, 0}, {1, 1}}, 0, 0, {{0, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.mb);
        DiscRanges ranges;
        for (size_t d = 0; d < c.before.size(); ++d)
            ranges[static_cast<int32_t>(d)] = MakeDiscRange(c.before[d].first, c.before[d].second);
        EXPECT_EQ(rig.controller.MoveDiskBoundary(700 * kMB, ranges, c.disc, c.toNext),
                  static_cast<int32_t>(c.after.size()));
        EXPECT_EQ(Discs(ranges), c.after);
    }
}

TEST(DiskBoundary, DefaultTextsCanMoveAndPlayListRoundTrip)
{
    FakeMessageBoxSink texts;
    texts.texts = {{11072, "Disc %d"}, {11111, "Artist %d"}, {11123, "DSD Disc"}};
    Rig rig({300, 300, 300, 300, 300});
    CBWDiskBoundary& b = *rig.controller.GetDiskBoundary();
    b.SetCapacity(700 * kMB);
    EXPECT_EQ(b.Split(), 3);
    EXPECT_EQ(b.GetDiskTitle(2), "Disc 3");
    EXPECT_EQ(b.GetDiskArtist(0), "Artist 1");
    EXPECT_EQ(b.CountSelectedDisks(), 3);
    EXPECT_EQ(b.CanMoveBoundary(1, 1), 1);
    EXPECT_EQ(b.CanMoveBoundary(0, 1), 0);
    EXPECT_EQ(b.IsTrackListChanged(), 0);

    // A user title on disc 1, the defaults elsewhere; every disc survives a save and a
    // load, and a default title reads as empty after the load.
    b.SetDiskTitle(1, "Second");
    b.SetDiskSelected(2, 0);
    EXPECT_EQ(b.SaveDiskBoundary(), 1);
    EXPECT_EQ(rig.project->GetPlayer()->GetDiscCount(), 3);
    CBWDiskBoundary loaded;
    loaded.SetController(&rig.controller);
    EXPECT_EQ(loaded.LoadDiskBoundary(), 1);
    EXPECT_EQ(loaded.GetDiskCount(), 3);
    EXPECT_EQ(Discs(loaded.Ranges()), Discs(b.Ranges()));
    EXPECT_EQ(loaded.GetDiskTitle(0), "");
    EXPECT_EQ(loaded.GetDiskTitle(1), "Second");
    EXPECT_EQ(loaded.GetDiskSelected(2), 0);
    EXPECT_EQ(loaded.SaveDiskBoundary(), 1);
    EXPECT_EQ(rig.project->GetPlayer()->GetDiscCount(), 3);

    // The DSD disc's boundaries are their own object with their own default title.
    rig.controller.SetOutputKind(kOutputDsdDisc);
    CBWDiskBoundary& dsd = *rig.controller.GetDiskBoundary();
    EXPECT_NE(&dsd, &b);
    dsd.SetCapacity(8000 * kMB); // a DSD disc holds four times the bytes of CD audio
    EXPECT_EQ(dsd.Split(), 1);
    EXPECT_EQ(dsd.GetDiskTitle(0), "DSD Disc");
}
