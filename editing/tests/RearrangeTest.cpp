#include "editing/commands/CBWCmdOutputTrack.h"
#include "editing/commands/CBWCommandController.h"
#include "editing/tests/ModelFixture.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Follows the moves it is told of on its own list, as a view would.
class FollowingView final : public CBWCommandViewBase {
public:
    std::vector<int> order{0, 1, 2, 3, 4, 5};
    int moves = 0;
    HRESULT OnOutputTracksRearranged(const int* indices, int count, int position) override
    {
        const std::vector<int> moved =
            CBWCmdOtRearrange::MovedOrder(static_cast<int>(order.size()), std::vector<int>(indices, indices + count),
                                          position);
        std::vector<int> next;
        for (int place : moved)
            next.push_back(order[static_cast<size_t>(place)]);
        order = next;
        ++moves;
        return S_OK;
    }
};

// Six tracks of one element; section i is named "s<i>", output track i titled "t<i>".
struct Tracks : ModelFixture {
    Tracks()
    {
        AddElement("a.wav", 60000);
        for (int b = 1; b < 6; ++b)
            AddBoundary(0, b * 10000.0 - 1);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(playList->SetSectionName(i, "s" + std::to_string(i)), S_OK);
            EXPECT_EQ(manager->SetOutputTrackText(i, "title", "t" + std::to_string(i)), S_OK);
        }
        (void)controller.AddView(&view);
    }
    std::string Order() const
    {
        std::string out;
        for (int i = 0; i < manager->GetOutputTrackCount(); ++i) {
            const CMtOutputTrack& track = *manager->GetSong()->GetOutputTrack(i);
            out += track.texts.at("title").substr(1) + playList->GetSectionName(i).substr(1) + " ";
        }
        return out;
    }
    CBWCommandController controller;
    FollowingView view;
};

TEST(CBWCmdOtRearrange, UndoRestoresEveryOrder)
{
    struct Case {
        const char* what;
        std::vector<int> indices;
        int position;
        const char* afterDo; // model title digit, then section digit, per place
        int undoMoves;
    };
    const Case cases[] = {
        {"a run to the front", {2, 3}, 0, "22 33 00 11 44 55 ", 1},
        {"a run later", {1, 2}, 5, "00 33 44 11 22 55 ", 1},
        {"a run to the end", {1, 2}, 6, "00 33 44 55 11 22 ", 1},
        {"tracks 2 and 4 to the front", {2, 4}, 0, "22 44 00 11 33 55 ", 2},
        {"tracks 1 and 3 to the end", {1, 3}, 6, "00 22 44 55 11 33 ", 2},
        {"tracks 2 and 4 into their own block", {2, 4}, 3, "00 11 22 44 33 55 ", 1},
        {"a run into its own block", {1, 2}, 2, "00 11 22 33 44 55 ", 0},
        {"one track onto itself", {5}, 5, "00 11 22 33 44 55 ", 0},
        {"first to last", {0}, 6, "11 22 33 44 55 00 ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tracks t;
        ASSERT_EQ(t.Order(), "00 11 22 33 44 55 ");
        ASSERT_EQ(t.controller.Execute(std::make_unique<CBWCmdOtRearrange>(
                      t.playList, c.indices.data(), static_cast<int>(c.indices.size()), c.position)),
                  S_OK);
        EXPECT_EQ(t.Order(), c.afterDo);
        const std::vector<int> afterDo = t.view.order;
        t.view.moves = 0;
        ASSERT_EQ(t.controller.Undo(), S_OK);
        EXPECT_EQ(t.Order(), "00 11 22 33 44 55 ");
        EXPECT_EQ(t.view.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(t.view.moves, c.undoMoves);
        ASSERT_EQ(t.controller.Redo(), S_OK);
        EXPECT_EQ(t.Order(), c.afterDo);
        EXPECT_EQ(t.view.order, afterDo);
    }
}

TEST(CBWCmdOtRearrange, BadIndicesChangeNothing)
{
    Tracks t;
    const int bad[] = {4, 6};
    EXPECT_EQ(t.controller.Execute(std::make_unique<CBWCmdOtRearrange>(t.playList, bad, 2, 0)), E_INVALIDARG);
    const int unordered[] = {3, 1};
    EXPECT_EQ(t.controller.Execute(std::make_unique<CBWCmdOtRearrange>(t.playList, unordered, 2, 0)), E_INVALIDARG);
    EXPECT_EQ(t.Order(), "00 11 22 33 44 55 ");
    EXPECT_EQ(t.view.moves, 0);
}

} // namespace
