/*
 * Shows a tree of records in a list whose rows are flat: depth is only an indent number, and the
 * data word of a row holds the address of its record. m_roots and the children vectors own the
 * records while rows merely point at them, so a row has to go before its record is freed.
 * ShowChildren() writes records out as rows and HideChildren() reads rows back into records;
 * expanding, collapsing and deleting are built on these two. Row numbers shift with insertions and
 * deletions, so FindItem() looks them up afresh.
 */
#include "model/listctrl/CVtkListCtrl.h"

#include <algorithm>

CVtkListCtrl::CVtkListCtrl(QWidget* parent) : CVtkListCtrlBase(parent) {}

CVtkListCtrl::~CVtkListCtrl()
{
    // Rows go before the records they point at.
    clear();
}

CVtkRowRecord* CVtkListCtrl::GetItemRecord(int row) const
{
    if (row < 0 || row >= GetItemCount())
        return nullptr;
    return reinterpret_cast<CVtkRowRecord*>(GetItemData(row));
}

int CVtkListCtrl::FindItem(const CVtkRowRecord* record) const
{
    if (record == nullptr)
        return -1;
    for (int row = 0; row < GetItemCount(); ++row)
        if (GetItemRecord(row) == record)
            return row;
    return -1;
}

int CVtkListCtrl::GetParentItem(int row) const
{
    if (row < 0 || row >= GetItemCount())
        return -1;
    const int indent = GetItemIndent(row);
    // The first smaller indent upwards is the parent: with indents 0, 1, 2, 1, row 3 passes rows 2
    // and 1 and finds row 0.
    for (int above = row - 1; above >= 0; --above)
        if (GetItemIndent(above) < indent)
            return above;
    return -1;
}

bool CVtkListCtrl::SetItemValue(int row, uint32_t value)
{
    CVtkRowRecord* record = GetItemRecord(row);
    if (record == nullptr)
        return false;
    record->value = value;
    return true;
}

uint32_t CVtkListCtrl::GetItemValue(int row) const
{
    const CVtkRowRecord* record = GetItemRecord(row);
    return record != nullptr ? record->value : 0;
}

int CVtkListCtrl::VisibleDescendants(const CVtkRowRecord& record) const
{
    if (!record.expanded)
        return 0;
    int count = 0;
    // A collapsed child counts as one row: two children, the first expanded with three leaves,
    // give 1 + 3 + 1 = 5.
    for (const auto& child : record.children)
        count += 1 + VisibleDescendants(*child);
    return count;
}

// Returns the row after the last one inserted, which is where the caller's next sibling goes when
// the recursion comes back.
int CVtkListCtrl::ShowChildren(CVtkRowRecord& record, int row, int indent)
{
    int at = row + 1;
    for (const auto& child : record.children) {
        const QString label = child->cellTexts.empty() ? QString() : QString::fromStdString(child->cellTexts.front());
        InsertRow(at, label, indent + 1, reinterpret_cast<quintptr>(child.get()), child->image);
        for (std::size_t column = 1; column < child->cellTexts.size(); ++column)
            SetItemText(at, static_cast<int>(column), QString::fromStdString(child->cellTexts[column]));
        at = child->expanded ? ShowChildren(*child, at, indent + 1) : at + 1;
    }
    return at;
}

// Saves the texts and image of each shown record below this one, then removes its row. The
// expanded flags stay as they are, so ShowChildren() can rebuild the same nesting.
void CVtkListCtrl::HideChildren(CVtkRowRecord& record)
{
    for (const auto& child : record.children) {
        HideChildren(*child);
        const int row = FindItem(child.get());
        // No row means it is hidden already, and its saved texts must not be overwritten.
        if (row < 0)
            continue;
        child->cellTexts.clear();
        for (int column = 0; column < columnCount(); ++column)
            child->cellTexts.push_back(GetItemText(row, column).toStdString());
        GetItemImage(row, child->image);
        DeleteRow(row);
    }
}

int CVtkListCtrl::ExpandItem(CVtkRowRecord* record, int operation)
{
    if (record == nullptr)
        return 0;
    const int row = FindItem(record);
    switch (operation) {
    case kCollapse:
        if (record->expanded) {
            HideChildren(*record);
            record->expanded = false;
        }
        return 1;
    case kExpand:
        if (!record->expanded) {
            record->expanded = true;
            // A record with no row only changes its flag; its children appear once ShowChildren()
            // reaches it from above.
            if (row >= 0)
                ShowChildren(*record, row, GetItemIndent(row));
        }
        return 1;
    case kMatchFlag:
        HideChildren(*record);
        if (record->expanded && row >= 0)
            ShowChildren(*record, FindItem(record), GetItemIndent(FindItem(record)));
        return 1;
    case kDeleteChildren:
        HideChildren(*record);
        record->children.clear();
        return 1;
    default:
        return 0;
    }
}

int CVtkListCtrl::InsertItemRecord(CVtkRowRecord* parent, CVtkRowRecord* before, const QString& text, int image)
{
    try {
        auto record = std::make_unique<CVtkRowRecord>();
        record->expanded = true;
        record->image = image;
        record->cellTexts.push_back(text.toStdString());
        record->parent = parent;
        auto& siblings = parent != nullptr ? parent->children : m_roots;
        const auto position = std::find_if(siblings.begin(), siblings.end(),
                                           [before](const auto& r) { return r.get() == before; });
        if (before != nullptr && position == siblings.end())
            return -1; // "before" is not one of the parent's children

        int row = -1;
        int indent = 0;
        if (parent != nullptr) {
            // Comes before the row lookups, since "before" may have no row until the parent is
            // open.
            if (!parent->expanded)
                ExpandItem(parent, kExpand);
            const int parentRow = FindItem(parent);
            if (parentRow >= 0) {
                // With the parent at row 4 and three visible descendants the new row is 4 + 1 + 3
                // = 8.
                row = before != nullptr ? FindItem(before) : parentRow + 1 + VisibleDescendants(*parent);
                indent = GetItemIndent(parentRow) + 1;
            }
        } else {
            row = before != nullptr ? FindItem(before) : GetItemCount();
        }
        CVtkRowRecord* raw = record.get();
        siblings.insert(position, std::move(record));
        if (row < 0)
            return -1;
        return InsertRow(row, text, indent, reinterpret_cast<quintptr>(raw), image);
    } catch (...) {
        return -1;
    }
}

bool CVtkListCtrl::DeleteItem(int row)
{
    if (row < 0 || row >= GetItemCount())
        return false;
    CVtkRowRecord* record = GetItemRecord(row);
    if (record == nullptr)
        return DeleteRow(row);
    // Rows below go first and the data word is cleared, so nothing in the list points at the
    // record when erase() frees it with its sub-tree.
    HideChildren(*record);
    SetItemData(row, 0);
    DeleteRow(row);
    auto& siblings = record->parent != nullptr ? record->parent->children : m_roots;
    const auto it = std::find_if(siblings.begin(), siblings.end(), [record](const auto& r) { return r.get() == record; });
    if (it != siblings.end())
        siblings.erase(it);
    viewport()->update();
    return true;
}

void CVtkListCtrl::DeleteAllItems()
{
    for (int row = GetItemCount() - 1; row >= 0; --row)
        DeleteItem(std::min(row, GetItemCount() - 1));
    clear();
    m_roots.clear();
}
