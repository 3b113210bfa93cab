#pragma once
// The list control the views create: the owner-drawn list with rows that form a tree.
// Every row points at a row record; the children of an expanded record appear as
// indented rows below it, and the children of a collapsed one are kept inside it
// with their texts, images and values, so expanding again restores the whole
// sub-tree. UI thread only.

#include "model/listctrl/CVtkListCtrlBase.h"
#include "model/listctrl/CVtkRowRecord.h"

class CVtkListCtrl : public CVtkListCtrlBase {
    Q_OBJECT
public:
    enum ExpandOperation { kCollapse = 1, kExpand = 2, kMatchFlag = 3, kDeleteChildren = 0x8000 };

    explicit CVtkListCtrl(QWidget* parent = nullptr);
    ~CVtkListCtrl() override;

    // Inserts a new record under `parent` (null: top level) before `before` (null: at
    // the end of the parent's rows); the parent is expanded first. The row index, -1
    // on failure or when the parent itself is not shown (the record is kept then).
    int InsertItemRecord(CVtkRowRecord* parent, CVtkRowRecord* before, const QString& text, int image = -1);
    // 1 when done (or nothing to do), 0 for an unknown operation.
    int ExpandItem(CVtkRowRecord* record, int operation);
    // Deletes the row with its record and all records below it.
    bool DeleteItem(int row);
    void DeleteAllItems();

    [[nodiscard]] CVtkRowRecord* GetItemRecord(int row) const;
    [[nodiscard]] int FindItem(const CVtkRowRecord* record) const;
    // The nearest row above with a smaller indent, -1 for none.
    [[nodiscard]] int GetParentItem(int row) const;
    bool SetItemValue(int row, uint32_t value);
    [[nodiscard]] uint32_t GetItemValue(int row) const;

private:
    int ShowChildren(CVtkRowRecord& record, int row, int indent);
    void HideChildren(CVtkRowRecord& record);
    [[nodiscard]] int VisibleDescendants(const CVtkRowRecord& record) const;

    std::vector<std::unique_ptr<CVtkRowRecord>> m_roots;
};
