#pragma once
// The edit field of a running cell edit: the list's label editor, pinned over its cell,
// that hands Tab, Up and Down to the list for row navigation, puts the old text back on
// Escape and ends the edit on Escape, Enter or focus loss. Owned by the list; UI thread
// only.

#include "model/listctrl/CVtkLabelEdit.h"

class CVtkListCtrlBase;

class CVtkCellEdit final : public CVtkLabelEdit {
    Q_OBJECT
public:
    CVtkCellEdit(CVtkListCtrlBase& list, QWidget* parent);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    CVtkListCtrlBase& m_list;
};
