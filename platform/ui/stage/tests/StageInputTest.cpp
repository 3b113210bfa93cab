// Mouse input with capture, posted item commands, z-order, animated moves, scroll
// views, list lines and layout nodes loaded into items.

#include "platform/ui/stage/CZuKitItems.h"
#include "platform/ui/stage/CZuStage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::ui::stage;

namespace {

// Records its mouse callbacks in the test's shared log, so one vector shows their order across
// items. The handlers use log unchecked, so it must be set before input arrives.
struct Tracker : CZuItem {
    std::vector<std::string>* log = nullptr;
    bool WantsMouse() const override { return true; }
    void OnMouseDown(const CZuMouse& m) override { log->push_back(name + " down " + std::to_string(m.at.x)); }
    void OnMouseMove(const CZuMouse& m) override { log->push_back(name + " move " + std::to_string(m.at.x)); }
    void OnMouseUp(const CZuMouse&) override { log->push_back(name + " up"); }
    void OnClickAt(const CZuMouse&) override { log->push_back(name + " click"); }
    void OnCaptureLost() override { log->push_back(name + " lost"); }
};

struct Catch : CZuCommandObserver {
    std::vector<std::string> names;
    bool OnCommand(const CZuCommand& c) override
    {
        names.push_back(c.name);
        return true;
    }
};

struct Stage : ::testing::Test {
    CZuStage stage;
    std::vector<std::string> log;
    void SetUp() override
    {
        ASSERT_EQ(stage.CreateFromText(R"(<Stage width="400" height="300"><Scene name="S"><Mode name="All"/>
            <Item name="View" class="CZuItemScrollView" rect="10,10,100,50"/>
            <Item name="List" class="CZuItemListView" rect="200,10,150,100">
              <Column name="A" width="50"/><Column name="B" width="60"/><ListAttr line="10" header="20"/>
              <Node rect="1,2,3,4" mode="On"><Image mode="On" file="x.png"/><Item name="Kid" class="CZuItemPlain"/>tail</Node>
            </Item></Scene></Stage>)", "/img"), S_OK);
        stage.CreateSceneChanger().ChangeScene("S");
    }
    Tracker& AddTracker(CZuItem& parent, const char* itemName, CZuRect r)
    {
        // AddChild takes the unique_ptr, so the tracker is no longer the test's, and the returned
        // reference is good only while the parent keeps the child.
        auto t = std::make_unique<Tracker>();
        t->name = itemName;
        t->rect = r;
        t->log = &log;
        return static_cast<Tracker&>(*parent.AddChild(std::move(t)));
    }
};

TEST_F(Stage, PressCapturesMovesFollowAndReleaseInsideClicks)
{
    auto& view = static_cast<CZuItemScrollView&>(*stage.FindItem("View"));
    Tracker& a = AddTracker(view, "a", {0, 0, 20, 20});
    // The view starts at x 10 and the tracker gets positions relative to itself: stage x 15 is
    // logged as 5, and the captured move to 200 as 190.
    stage.MouseDown(15, 15);
    stage.MouseMove(200, 15); // outside: still a's
    stage.MouseUp(200, 15);   // outside: no click
    stage.MouseDown(15, 15);
    stage.MouseUp(16, 15);
    EXPECT_EQ(log, (std::vector<std::string>{"a down 5", "a move 190", "a up", "a lost", "a down 5", "a up", "a click",
                                             "a lost"}));
    // Scrolled map: the item moves with the map; positions stay inside it.
    view.SetMapSize(300, 50);
    // Both axes are held to the map size less the view size: 500 becomes 300 - 100 = 200, and 9
    // becomes 50 - 50 = 0.
    view.SetScrollPosition(500, 9);
    EXPECT_EQ(view.GetVisibleRect(), (CZuRect{200, 0, 100, 50}));
    EXPECT_EQ(a.StageRect().x, 10 - 200);
    EXPECT_EQ(stage.MouseItemAt(15, 15), &view);
    // A pop-up child stays put and is reachable outside the view.
    Tracker& pop = AddTracker(view, "pop", {0, -8, 20, 8});
    pop.popup = true;
    EXPECT_EQ(pop.StageRect(), (CZuRect{10, 2, 20, 8}));
    EXPECT_EQ(stage.MouseItemAt(15, 5), &pop);
}

TEST_F(Stage, ItemCommandsBubblePostedOnesWaitAndGoWithTheirSender)
{
    CZuItem& list = *stage.FindItem("List");
    Catch atStage, atList;
    stage.AddCommandObserver("", &atStage);
    Tracker& a = AddTracker(list, "a", {});
    // Sent before the list has an observer, so it goes on up to the stage at once. The posted one
    // below meets the list's observer first, whose true ends its way there.
    a.SendCommand({"G", "now", {}, {}, {}});
    list.AddItemObserver(&atList);
    CZuCommand later{"G", "later", {}, {}, {}};
    later.SetPost(100);
    a.SendCommand(later);
    EXPECT_EQ(stage.PostedCommandCount(), 1u);
    EXPECT_TRUE(atList.names.empty());
    stage.AdvanceTime(10);
    EXPECT_EQ(atList.names, std::vector<std::string>{"later"});
    EXPECT_EQ(atStage.names, std::vector<std::string>{"now"});
    a.SendCommand(later);
    // The second posted command is still waiting here. Removing its sender has to drop it, or it
    // would be delivered later for an item that is gone.
    list.RemoveChild(&a);
    EXPECT_EQ(stage.PostedCommandCount(), 0u);
    // The observers live on this function's stack, while the stage belongs to the fixture and
    // outlives them, so they are taken off before they go.
    list.RemoveItemObserver(&atList);
    stage.RemoveCommandObserver(&atStage);
}

TEST_F(Stage, ZOrderMovesAndLayoutNodes)
{
    CZuItem& list = *stage.FindItem("List");
    Tracker& a = AddTracker(list, "a", {});
    Tracker& b = AddTracker(list, "b", {});
    a.BringToTop();
    EXPECT_GT(a.GetZOrder(), b.GetZOrder());
    a.SetZOrder(0);
    EXPECT_EQ(a.GetZOrder(), 0u);
    // A move over 100 ms: half way after 50, there after 100.
    b.SetRect({0, 0, 10, 10});
    b.SetRect({100, 0, 10, 10}, 100);
    stage.AdvanceTime(50);
    EXPECT_EQ(b.rect.x, 50);
    EXPECT_TRUE(b.IsMoving());
    stage.AdvanceTime(50);
    EXPECT_EQ(b.rect.x, 100);
    // The switch is static and so shared by items of other tests too. It is set back below, or
    // later timed moves would jump to their end.
    CZuItem::SetMovesAnimated(false);
    b.SetRect({7, 0, 10, 10}, 100);
    EXPECT_EQ(b.rect.x, 7);
    CZuItem::SetMovesAnimated(true);
    // A kept layout node read into another item.
    ASSERT_EQ(list.elements.size(), 4u);
    // The two Column elements and ListAttr come first, so index 3 is the Node.
    const CZuElement& node = list.elements[3];
    EXPECT_EQ(node.text, "tail");
    CZuItemPlain target;
    ASSERT_EQ(stage.LoadItemLayout(target, node), S_OK);
    EXPECT_EQ(target.rect, (CZuRect{1, 2, 3, 4}));
    EXPECT_EQ(target.GetImage(), "x.png");
    EXPECT_NE(target.SearchChildCItem("Kid", "", false), nullptr);
    EXPECT_EQ(stage.LoadItemLayout(target, CZuElement{}), E_FAIL);
}

TEST_F(Stage, ListLinesLayOutAndEditOneColumn)
{
    auto& list = static_cast<CZuItemListView&>(*stage.FindItem("List"));
    EXPECT_EQ(list.GetHeaderHeight(), 20);
    list.InsertLines(0, 3);
    list.InsertLines(1, 1);
    ASSERT_EQ(list.GetLineCount(), 4);
    EXPECT_EQ(list.GetLine(3)->rect.y, 30);
    EXPECT_EQ(list.GetLine(2)->StageRect().y, 10 + 20 + 20);
    EXPECT_EQ(list.ColumnAt(55), "B");
    EXPECT_EQ(list.GetCellStageRect(1, "B"), (CZuRect{250, 40, 60, 10}));
    // The plain line edits no column; the list never begins an edit for it.
    EXPECT_FALSE(list.DoTextEditMode(1, "A"));
    // The later lines move up and are numbered from 0 again. The map height becomes 3 * 10 = 30,
    // without the header.
    list.DeleteLine(0);
    EXPECT_EQ(list.GetLineCount(), 3);
    EXPECT_EQ(list.GetLine(0)->GetIndex(), 0);
    EXPECT_EQ(list.GetMapSize().y, 30);
}

} // namespace
