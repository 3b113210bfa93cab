#pragma once
// The report-style list under the tables of the editing and output views: owner-drawn
// rows with configurable colours and grid lines, in-place editing of any cell with an
// edit field or a drop-down list chosen per column, Tab/Up/Down moving the edit from
// row to row, a context menu supplied by the owner, a column layout kept in the
// settings and drag-and-drop events handed to overridable operations. Owners
// customise it by deriving from it.
//
// Rows are the list's top-level items; each row keeps an image index, an indent (the
// tree rows of the derived list) and an item data word. After every handled key the
// list sends the registered message "VtkListCtrlKeyDown" (wParam = control id,
// lParam = the list) to its notify target; the key is in LastKey(). A left click, a
// double click and Return are told to the owner as the signals below; Return stays in the
// list (a dialog's default button does not take it).
// UI thread only.

#include "model/listctrl/CVtkCellCombo.h"
#include "platform/messages/Message.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QTreeWidget>

class CVtkCellEdit;

class CVtkListCtrlBase : public QTreeWidget {
    Q_OBJECT
public:
    enum EditKind { kNotEditable = 0, kEditField = 1, kDropDown = 2 };
    enum TextKind { kTextAsTyped = 0, kTextNormalized = 1, kTextDigits = 2 };
    enum EditStart { kStartAtMouse = 0, kStartAtStoredPoint = 1, kStartInEditingColumn = 2 };
    enum ColorPair { kNormal = 0, kSelected = 1, kUnfocused = 2 };

    // A column layout record: five values, the fourth being the column identifier.
    struct ColumnRecord {
        int32_t values[5] = {};
        [[nodiscard]] int32_t Id() const noexcept { return values[3]; }
        friend bool operator==(const ColumnRecord&, const ColumnRecord&) = default;
    };
    static_assert(sizeof(ColumnRecord) == 20, "column layouts are stored as five 32-bit values");
    struct LastKey {
        int key = 0;
        int repeat = 0;
        Qt::KeyboardModifiers modifiers;
    };

    explicit CVtkListCtrlBase(QWidget* parent = nullptr);
    ~CVtkListCtrlBase() override;

    // --- set-up by the owner
    void SetColumnEditKinds(std::vector<int> kinds) { m_editKinds = std::move(kinds); }
    void SetColumnTextKinds(std::vector<int> kinds) { m_textKinds = std::move(kinds); }
    void SetColumnAlignment(int column, Qt::Alignment alignment);
    void SetEditStartMode(int mode) { m_editStartMode = mode; }
    void SetStoredPoint(const QPoint& point) { m_storedPoint = point; }
    [[nodiscard]] QPoint StoredPoint() const noexcept { return m_storedPoint; }
    void EnableColors(bool on);
    void SetFillEmptyRows(bool on);
    // Colours of a pair: odd rows take the first, even rows the second.
    void SetRowColors(ColorPair pair, const QColor& odd, const QColor& even);
    void SetGridLines(bool on, const QColor& color);
    void SetShowSelectionAlways(bool on) { m_showSelectionAlways = on; }
    void SetImageList(std::vector<QPixmap> images);
    void SetControlId(int id) { m_controlId = id; }
    void SetNotifyTarget(platform::TargetHandle target) { m_notifyTarget = target; }

    // --- the overridable operations
    virtual void DrawItem(QPainter& painter, int row, const QRect& rowRect) const;
    virtual void RedrawSelection();
    // The text, or when wider than `width` the text shortened from the end with "..."
    // appended so that it fits.
    [[nodiscard]] virtual QString FitText(const QFontMetrics& metrics, const QString& text, int width) const;
    virtual int OnDragEnter(QDragEnterEvent*) { return 0; }
    virtual int OnDragLeave(QDragLeaveEvent*) { return 0; }
    virtual int OnDragOver(QDragMoveEvent*) { return 0; }
    // Each move of a drag over the list, before OnDragOver: the owner may scroll here.
    virtual int OnDragScroll(QDragMoveEvent*) { return 0; }
    // A drop: OnDropEx first; when it did nothing (0) OnDrop.
    virtual int OnDrop(QDropEvent*) { return 0; }
    virtual int OnDropEx(QDropEvent*) { return 0; }
    // The stored records of the settings value under vendor\product\key when they
    // hold every default identifier, else the defaults (which end at the first
    // record whose identifier is 0).
    virtual std::vector<ColumnRecord> LoadColumnLayout(const std::string& vendor, const std::string& product,
                                                       const std::string& key, const std::string& valueName,
                                                       const std::vector<ColumnRecord>& defaults);
    [[nodiscard]] virtual uint32_t GetContextMenuId() { return 0; }
    [[nodiscard]] virtual uint32_t GetContextMenuDefault() { return 0; }
    [[nodiscard]] virtual QWidget* GetContextMenuOwner() { return window(); }
    virtual void OnCellEdited(int /*item*/, int /*column*/, const std::string& /*text*/) {}
    virtual void GetCellChoices(int /*column*/, std::vector<std::string>& /*choices*/, int& /*selected*/) {}
    virtual void OnChoiceAdded(int /*column*/, std::vector<std::string>& /*choices*/) {}
    [[nodiscard]] virtual bool CanEditCell(int /*item*/, int /*column*/) { return true; }
    [[nodiscard]] virtual bool CanEditItem(int /*item*/) { return true; }
    [[nodiscard]] virtual QString GetCellText(int item, int column) const;
    virtual void GetRowColors(int row, bool selected, bool focused, QColor& text, QColor& back) const;

    // --- other operations
    [[nodiscard]] int GetSelectedIndex() const;
    void SetItemImage(int row, int image);
    bool GetItemImage(int row, int& image) const;
    // Focuses `first` and selects first..last; nothing when an index is negative or
    // first is past the end.
    void SelectRange(int first, int last);
    // Moves a running edit to the next (previous) row; false when it did not move.
    bool EditAdjacentRow(bool down);
    // Starts an edit of the row as the edit start mode says; false when refused.
    bool EditLabel(int row);
    [[nodiscard]] CVtkCellEdit* GetEditControl() const noexcept { return m_edit; }
    [[nodiscard]] CVtkCellCombo* GetCellCombo() const noexcept { return m_combo; }
    [[nodiscard]] int EditingItem() const noexcept { return m_editItem; }
    [[nodiscard]] int EditingColumn() const noexcept { return m_editColumn; }
    [[nodiscard]] int RightClickedItem() const noexcept { return m_rightClicked; }
    [[nodiscard]] const LastKey& GetLastKey() const noexcept { return m_lastKey; }
    [[nodiscard]] const std::vector<ColumnRecord>& ColumnLayout() const noexcept { return m_columnLayout; }
    [[nodiscard]] QMenu* OpenContextMenu() const noexcept { return m_contextMenuShown; }

    // Thin wrappers of the rows.
    [[nodiscard]] int GetItemCount() const { return topLevelItemCount(); }
    [[nodiscard]] int GetSelectedCount() const;
    void EnsureVisible(int row);
    int InsertRow(int row, const QString& label, int indent, quintptr data, int image);
    bool DeleteRow(int row);
    void SetItemText(int row, int column, const QString& text);
    [[nodiscard]] QString GetItemText(int row, int column) const;
    [[nodiscard]] quintptr GetItemData(int row) const;
    void SetItemData(int row, quintptr data);
    [[nodiscard]] int GetItemIndent(int row) const;
    // The cell rectangle of a row and column in viewport coordinates (column 0 without
    // the indent and the image).
    [[nodiscard]] QRect CellRect(int row, int column) const;

    // Opens the drop-down editor over a cell; null when the row or column cannot be shown.
    CVtkCellCombo* OpenCellCombo(int item, int column, const std::vector<std::string>& choices, int selected,
                                 const QString& text);
    // The end of an edit, from the edit field or the drop-down editor.
    void EndLabelEdit(int item, int column, const QString& text);
    // Ends the running edit field with its text.
    void FinishCellEdit(const QString& text);
    // Key handling shared by the list and the edit field.
    void HandleKey(QKeyEvent& event);

signals:
    // A left click released on the list: the row pressed (-1: none) and the point of the
    // release in viewport coordinates. Not sent for the release of a double click.
    void Clicked(int row, QPoint point);
    // A left double click that started no cell edit.
    void DoubleClicked(int row, QPoint point);
    // Return or Enter while no cell is edited.
    void ReturnPressed();

protected:
    bool event(QEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    [[nodiscard]] int EditKind(int column) const;
    [[nodiscard]] int TextKind(int column) const;
    [[nodiscard]] int RowHeight() const;
    [[nodiscard]] bool IsChildWidget(const QWidget* widget) const;
    void MoveFocusToSibling(bool forward);
    void SendKeyDown();
    void PaintBackground(QPainter& painter) const;

    std::vector<int> m_editKinds;
    std::vector<int> m_textKinds;
    std::vector<Qt::Alignment> m_alignments;
    int m_editColumn = -1;
    int m_editItem = -1;
    int m_editStartMode = kStartAtMouse;
    QPoint m_storedPoint;
    QPoint m_mousePoint;
    LastKey m_lastKey;
    int m_rightClicked = -1;
    int m_pressedRow = -1;
    bool m_releaseOfDoubleClick = false;
    bool m_colorsEnabled = false;
    bool m_fillEmptyRows = false;
    bool m_showSelectionAlways = true;
    QColor m_rowColors[3][2];
    bool m_gridLines = false;
    QColor m_gridColor;
    std::vector<ColumnRecord> m_columnLayout;
    std::vector<QPixmap> m_images;
    int m_controlId = 0;
    platform::TargetHandle m_notifyTarget;
    CVtkCellEdit* m_edit;                // child of the viewport, owned by it
    QPointer<CVtkCellCombo> m_combo;     // deletes itself when its edit ends
    std::vector<std::string> m_choices;  // feeds the drop-down editor
    bool m_dropsBeforeCombo = false;
    std::unique_ptr<QMenu> m_contextMenu;
    QPointer<QMenu> m_contextMenuShown;
};
