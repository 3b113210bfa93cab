/*
 * Drives a tree-shaped list control through inserts, expanding, collapsing and deletes, and checks
 * the rows it then shows. Row numbers count only shown rows, so a number can mean another record
 * after a collapse; the tests therefore keep record pointers across such steps. Rows() turns the
 * shown rows into indented labels, which lets one comparison check order and depth together. Each
 * test gets a new two-column list from the fixture.
 */
#include "model/listctrl/CVtkListCtrl.h"
#include "platform/ui/tests/UiTestApp.h"

#include <gtest/gtest.h>

namespace {

class TreeRows : public ::testing::Test, protected platform::ui::uitest::WithApplication {
protected:
    void SetUp() override
    {
        platform::ui::uitest::EnsureApplication();
        list.setColumnCount(2);
    }

    // Labels of the shown rows, indented by two blanks per level.
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        // The indent comes from the tree level: "a1" one level below "A" reads "  a1".
        for (int row = 0; row < list.GetItemCount(); ++row)
            rows.push_back(std::string(static_cast<std::size_t>(2 * list.GetItemIndent(row)), ' ') +
                           list.GetItemText(row, 0).toStdString());
        return rows;
    }

    CVtkListCtrl list;
};

} // namespace

TEST_F(TreeRows, InsertingUnderACollapsedParentExpandsItAndKeepsRowOrder)
{
    // The result is the shown row of the new record. These are asserted because the record lookup
    // below needs row 0 to exist.
    ASSERT_EQ(list.InsertItemRecord(nullptr, nullptr, "A"), 0);
    ASSERT_EQ(list.InsertItemRecord(nullptr, nullptr, "B"), 1);
    CVtkRowRecord* a = list.GetItemRecord(0);
    EXPECT_EQ(list.InsertItemRecord(a, nullptr, "a1"), 1);
    EXPECT_EQ(list.ExpandItem(a, CVtkListCtrl::kCollapse), 1);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"A", "B"}));

    // "A" is collapsed here, so "a1" has no row. The insert brings it back at row 1, which puts
    // "a2" at row 2 and moves "B" to 3.
    EXPECT_EQ(list.InsertItemRecord(a, nullptr, "a2"), 2);
    EXPECT_TRUE(a->expanded);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"A", "  a1", "  a2", "B"}));

    // Before the first child: first in the child list, and it stays first.
    CVtkRowRecord* a1 = list.GetItemRecord(1);
    EXPECT_EQ(list.InsertItemRecord(a, a1, "a0"), 1);
    EXPECT_EQ(a->children.front()->cellTexts.front(), "a0");
    // Collapsing and expanding again would reveal a child list whose order differs from the rows.
    list.ExpandItem(a, CVtkListCtrl::kCollapse);
    list.ExpandItem(a, CVtkListCtrl::kExpand);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"A", "  a0", "  a1", "  a2", "B"}));

    // The rows are now A 0, a0 1, a1 2, a2 3 and B 4. Top-level rows report -1 as parent, and row
    // 9 is past the end.
    EXPECT_EQ(list.GetParentItem(0), -1);
    EXPECT_EQ(list.GetParentItem(2), 0);
    EXPECT_EQ(list.GetParentItem(4), -1);
    EXPECT_EQ(list.GetItemRecord(9), nullptr);
    EXPECT_EQ(list.FindItem(a1), 2);
}

TEST_F(TreeRows, CollapsingKeepsTheSubtreeWithTextsImagesAndValues)
{
    list.InsertItemRecord(nullptr, nullptr, "root");
    CVtkRowRecord* root = list.GetItemRecord(0);
    list.InsertItemRecord(root, nullptr, "child");
    CVtkRowRecord* child = list.GetItemRecord(1);
    list.InsertItemRecord(child, nullptr, "grandchild", 3);
    list.InsertItemRecord(nullptr, nullptr, "next");
    list.SetItemText(2, 1, "second column");
    EXPECT_TRUE(list.SetItemValue(2, 42));
    list.SetItemImage(2, 5);
    ASSERT_EQ(Rows(), (std::vector<std::string>{"root", "  child", "    grandchild", "next"}));

    // Row 2 is gone while the root is collapsed, so what is read from it afterwards must have been
    // kept with the record.
    list.ExpandItem(root, CVtkListCtrl::kCollapse);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"root", "next"}));
    EXPECT_TRUE(child->expanded) << "the child keeps its own flag";
    list.ExpandItem(root, CVtkListCtrl::kExpand);
    ASSERT_EQ(Rows(), (std::vector<std::string>{"root", "  child", "    grandchild", "next"}));
    EXPECT_EQ(list.GetItemText(2, 1), "second column");
    EXPECT_EQ(list.GetItemValue(2), 42u);
    int image = -1;
    EXPECT_TRUE(list.GetItemImage(2, image));
    EXPECT_EQ(image, 5);

    // Operation 3 follows the flag; an unknown operation does nothing.
    child->expanded = false;
    // The flag was written straight into the record; this call brings the rows in line with it and
    // hides "grandchild".
    EXPECT_EQ(list.ExpandItem(child, CVtkListCtrl::kMatchFlag), 1);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"root", "  child", "next"}));
    EXPECT_EQ(list.ExpandItem(child, 7), 0);
    EXPECT_EQ(list.ExpandItem(root, CVtkListCtrl::kDeleteChildren), 1);
    EXPECT_TRUE(root->children.empty());
    EXPECT_EQ(Rows(), (std::vector<std::string>{"root", "next"}));
}

TEST_F(TreeRows, DeletingARowTakesItsSubtreeAndLeavesTheParentsList)
{
    list.InsertItemRecord(nullptr, nullptr, "P");
    CVtkRowRecord* p = list.GetItemRecord(0);
    list.InsertItemRecord(p, nullptr, "c1");
    list.InsertItemRecord(list.GetItemRecord(1), nullptr, "g");
    list.InsertItemRecord(p, nullptr, "c2");
    ASSERT_EQ(Rows(), (std::vector<std::string>{"P", "  c1", "    g", "  c2"}));
    // Row 1 is "c1"; "g" below it goes too, so four rows become two.
    EXPECT_TRUE(list.DeleteItem(1));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"P", "  c2"}));
    ASSERT_EQ(p->children.size(), 1u);
    EXPECT_EQ(p->children.front()->cellTexts.front(), "c2");
    EXPECT_FALSE(list.DeleteItem(5));
    EXPECT_EQ(list.GetItemValue(5), 0u);
    EXPECT_FALSE(list.SetItemValue(5, 1));
    list.DeleteAllItems();
    EXPECT_EQ(list.GetItemCount(), 0);
}
