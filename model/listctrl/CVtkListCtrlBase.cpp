/*
 * Draws, edits and steers a list on a tree widget whose rows are all top-level items, so a row
 * number is also a model index; indent, image and data word sit in roles of column 0. Painting
 * goes from paintEvent() through PaintBackground() to drawRow() and DrawItem(). EditLabel() opens
 * either the one reusable field m_edit or a fresh combo, and both editors come back through
 * EndLabelEdit(), which stores the text. m_editItem and m_editColumn name the running edit and are
 * shared by drawing, deleting and finishing. Keys from list and field meet in HandleKey().
 */
#include "model/listctrl/CVtkListCtrlBase.h"

#include "model/helpers/CBWRegistry.h"
#include "platform/text/LabelText.h"
#include "model/listctrl/CVtkCellCombo.h"
#include "model/listctrl/CVtkCellEdit.h"
#include "platform/messages/Messages.h"
#include "platform/ui/CommandEvent.h"
#include "platform/ui/MenuResource.h"

#include <algorithm>
#include <cstring>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {

constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kIndentRole = Qt::UserRole + 2;
constexpr int kDataRole = Qt::UserRole + 3;
constexpr int kIndentWidth = 16;
constexpr int kLabelMargin = 2;
constexpr int kSubItemMargin = 6;

} // namespace

// The field is a child of the viewport, so its geometry and visualRect() share one coordinate
// system.
CVtkListCtrlBase::CVtkListCtrlBase(QWidget* parent)
    : QTreeWidget(parent), m_edit(new CVtkCellEdit(*this, viewport()))
{
    // The widget's own tree look is off, because CellRect() and DrawItem() work out the indent
    // themselves from kIndentRole.
    setRootIsDecorated(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    const QPalette& p = palette();
    m_rowColors[kNormal][0] = m_rowColors[kNormal][1] = p.color(QPalette::Base);
    m_rowColors[kSelected][0] = m_rowColors[kSelected][1] = p.color(QPalette::Highlight);
    m_rowColors[kUnfocused][0] = m_rowColors[kUnfocused][1] = p.color(QPalette::Midlight);
    m_gridColor = p.color(QPalette::Mid);
}

CVtkListCtrlBase::~CVtkListCtrlBase()
{
    // The editors go first, with no edit running, so that no focus change reaches a
    // list that is half gone.
    m_editItem = m_editColumn = -1;
    if (m_combo)
        delete m_combo.data();
    delete m_edit;
    m_edit = nullptr;
}

void CVtkListCtrlBase::SetColumnAlignment(int column, Qt::Alignment alignment)
{
    if (column < 0)
        return;
    // Columns skipped over get left alignment: setting column 3 when only column 0 is stored makes
    // columns 1 and 2 left. DrawItem() ignores the entry of column 0.
    if (static_cast<std::size_t>(column) >= m_alignments.size())
        m_alignments.resize(static_cast<std::size_t>(column) + 1, Qt::AlignLeft);
    m_alignments[static_cast<std::size_t>(column)] = alignment;
}

void CVtkListCtrlBase::EnableColors(bool on)
{
    m_colorsEnabled = on;
    // With colours on, PaintBackground() fills the viewport itself, so Qt's automatic fill is
    // switched off; with colours off that fill is the ground below the last row.
    viewport()->setAutoFillBackground(!on);
    viewport()->update();
}

void CVtkListCtrlBase::SetFillEmptyRows(bool on)
{
    m_fillEmptyRows = on;
    viewport()->update();
}

// Slot 0 belongs to odd row numbers and slot 1 to even ones, the order GetRowColors() reads them
// in; row 0 therefore takes the even colour.
void CVtkListCtrlBase::SetRowColors(ColorPair pair, const QColor& odd, const QColor& even)
{
    m_rowColors[pair][0] = odd;
    m_rowColors[pair][1] = even;
    viewport()->update();
}

void CVtkListCtrlBase::SetGridLines(bool on, const QColor& color)
{
    m_gridLines = on;
    m_gridColor = color;
    viewport()->update();
}

void CVtkListCtrlBase::SetImageList(std::vector<QPixmap> images)
{
    m_images = std::move(images);
    viewport()->update();
}

// --- rows

int CVtkListCtrlBase::InsertRow(int row, const QString& label, int indent, quintptr data, int image)
{
    // The clamped position is the one returned, so with 3 rows a request for 10 gives 3 and one
    // for -1 gives 0.
    row = std::clamp(row, 0, GetItemCount());
    auto* item = new QTreeWidgetItem(QStringList{label});
    item->setData(0, kIndentRole, indent);
    item->setData(0, kDataRole, QVariant::fromValue<quintptr>(data));
    item->setData(0, kImageRole, image);
    insertTopLevelItem(row, item);
    return row;
}

bool CVtkListCtrlBase::DeleteRow(int row)
{
    if (row < 0 || row >= GetItemCount())
        return false;
    // A running edit of this row is dropped without storing its text; the item numbers are reset
    // so that no later finish writes into the row that moves up.
    if (row == m_editItem) {
        m_edit->Release();
        m_editItem = m_editColumn = -1;
    }
    delete takeTopLevelItem(row);
    viewport()->update();
    return true;
}

void CVtkListCtrlBase::SetItemText(int row, int column, const QString& text)
{
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setText(column, text);
}

QString CVtkListCtrlBase::GetItemText(int row, int column) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr ? item->text(column) : QString();
}

quintptr CVtkListCtrlBase::GetItemData(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr ? item->data(0, kDataRole).value<quintptr>() : 0;
}

void CVtkListCtrlBase::SetItemData(int row, quintptr data)
{
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setData(0, kDataRole, QVariant::fromValue<quintptr>(data));
}

int CVtkListCtrlBase::GetItemIndent(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr ? item->data(0, kIndentRole).toInt() : 0;
}

void CVtkListCtrlBase::SetItemImage(int row, int image)
{
    if (QTreeWidgetItem* item = topLevelItem(row)) {
        item->setData(0, kImageRole, image);
        viewport()->update();
    }
}

bool CVtkListCtrlBase::GetItemImage(int row, int& image) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr)
        return false;
    image = item->data(0, kImageRole).toInt();
    return true;
}

int CVtkListCtrlBase::GetSelectedIndex() const
{
    for (int row = 0; row < GetItemCount(); ++row)
        if (topLevelItem(row)->isSelected())
            return row;
    return -1;
}

int CVtkListCtrlBase::GetSelectedCount() const
{
    int count = 0;
    for (int row = 0; row < GetItemCount(); ++row)
        count += topLevelItem(row)->isSelected() ? 1 : 0;
    return count;
}

void CVtkListCtrlBase::EnsureVisible(int row)
{
    if (QTreeWidgetItem* item = topLevelItem(row))
        scrollToItem(item);
}

void CVtkListCtrlBase::SelectRange(int first, int last)
{
    if (first < 0 || last < 0 || first >= GetItemCount())
        return;
    // Moves only the current row; NoUpdate keeps the selection, and the select() below adds to it
    // without clearing other rows.
    selectionModel()->setCurrentIndex(model()->index(first, 0), QItemSelectionModel::NoUpdate);
    last = std::min(last, GetItemCount() - 1);
    const QItemSelection range(model()->index(first, 0), model()->index(last, columnCount() - 1));
    selectionModel()->select(range, QItemSelectionModel::Select);
}

QRect CVtkListCtrlBase::CellRect(int row, int column) const
{
    QRect rect = visualRect(model()->index(row, column));
    if (column == 0 && rect.isValid()) {
        int image = -1;
        GetItemImage(row, image);
        int left = GetItemIndent(row) * kIndentWidth;
        if (image >= 0 && image < static_cast<int>(m_images.size()))
            left += m_images[static_cast<std::size_t>(image)].width() + 2;
        // Indent 2 and a picture 16 wide shift the text by 2 * 16 + 16 + 2 = 50. The limit keeps
        // the left edge from passing the right one in a narrow column, so the rectangle stays
        // valid.
        rect.setLeft(std::min(rect.left() + left, rect.right()));
    }
    return rect;
}

QString CVtkListCtrlBase::GetCellText(int item, int column) const
{
    return GetItemText(item, column);
}

// --- drawing

QString CVtkListCtrlBase::FitText(const QFontMetrics& metrics, const QString& text, int width) const
{
    if (text.isEmpty() || metrics.horizontalAdvance(text) <= width)
        return text;
    const QString dots = QStringLiteral("...");
    // The longest start of the text (never splitting a surrogate pair) that fits with the dots.
    qsizetype low = 0;
    qsizetype high = text.size();
    while (low < high) {
        // Rounding up is what ends the loop: with low 3 and high 4, mid is 4 and one of the bounds
        // moves, while 3 could repeat for ever.
        const qsizetype mid = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(text.left(mid) + dots) <= width)
            low = mid;
        else
            high = mid - 1;
    }
    if (low > 0 && text[low - 1].isHighSurrogate())
        --low;
    return text.left(low) + dots;
}

void CVtkListCtrlBase::GetRowColors(int row, bool selected, bool focused, QColor& text, QColor& back) const
{
    const int parity = row % 2 != 0 ? 0 : 1;
    const QPalette& p = palette();
    // While a cell is edited, selected rows are painted like unselected ones.
    if (!selected || m_editItem >= 0) {
        text = p.color(QPalette::Text);
        back = m_colorsEnabled ? m_rowColors[kNormal][parity] : p.color(QPalette::Base);
    } else if (focused) {
        text = p.color(QPalette::HighlightedText);
        back = m_colorsEnabled ? m_rowColors[kSelected][parity] : p.color(QPalette::Highlight);
    } else {
        text = p.color(QPalette::Text);
        back = m_colorsEnabled ? m_rowColors[kUnfocused][parity] : p.color(QPalette::Midlight);
    }
}

void CVtkListCtrlBase::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QRect rowRect = option.rect;
    // Widened to the viewport's edge so that the colours also cover the space right of the last
    // column.
    rowRect.setRight(std::max(rowRect.right(), viewport()->width() - 1));
    DrawItem(*painter, index.row(), rowRect);
}

void CVtkListCtrlBase::DrawItem(QPainter& painter, int row, const QRect& bounds) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr)
        return;
    QRect rowRect = bounds;
    // The top pixel line of the row belongs to the grid line, so fill and text start one lower.
    if (m_gridLines)
        rowRect.setTop(rowRect.top() + 1);
    // Focus inside an editor over the list still counts as the list's own.
    const bool focused = hasFocus() || IsChildWidget(QApplication::focusWidget());
    const bool selected = item->isSelected() && m_showSelectionAlways;
    QColor text;
    QColor back;
    GetRowColors(row, selected, focused, text, back);

    painter.save();
    painter.fillRect(rowRect, back);
    if (m_gridLines) {
        painter.setPen(m_gridColor);
        painter.drawLine(bounds.left(), bounds.top(), bounds.right(), bounds.top());
    }
    painter.setPen(text);
    const QFontMetrics metrics(font());
    for (int column = 0; column < columnCount(); ++column) {
        // The editor covers this cell, so its stored text is left out.
        if (row == m_editItem && column == m_editColumn)
            continue;
        QRect cell = CellRect(row, column);
        cell.setTop(rowRect.top());
        cell.setBottom(rowRect.bottom());
        const int margin = column == 0 ? kLabelMargin : kSubItemMargin;
        cell.adjust(margin, 0, -margin, 0);
        if (cell.width() <= 0)
            continue;
        const Qt::Alignment horizontal = column == 0 || static_cast<std::size_t>(column) >= m_alignments.size()
                                             ? Qt::AlignLeft
                                             : m_alignments[static_cast<std::size_t>(column)];
        painter.drawText(cell, horizontal | Qt::AlignVCenter | Qt::TextSingleLine,
                         FitText(metrics, GetCellText(row, column), cell.width()));
    }
    if (currentIndex().row() == row && hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rowRect;
        focus.backgroundColor = back;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
    int image = -1;
    // The picture comes last because of the clip to column 0, which would cut off the other
    // columns' text; save() and restore() keep it from the next row.
    if (GetItemImage(row, image) && image >= 0 && image < static_cast<int>(m_images.size())) {
        const QPixmap& picture = m_images[static_cast<std::size_t>(image)];
        const QRect first = visualRect(model()->index(row, 0));
        const int x = first.left() + GetItemIndent(row) * kIndentWidth;
        painter.setClipRect(QRect(first.left(), rowRect.top(), std::max(first.width() - 2, 0), rowRect.height()));
        painter.drawPixmap(x + 1, rowRect.top() + (rowRect.height() - picture.height()) / 2, picture);
    }
    painter.restore();
}

int CVtkListCtrlBase::RowHeight() const
{
    // Uniform row heights let the first two rows speak for all; with no rows, the font height plus
    // 4 stands in.
    if (GetItemCount() >= 2)
        return visualRect(model()->index(1, 0)).top() - visualRect(model()->index(0, 0)).top();
    if (GetItemCount() == 1)
        return visualRect(model()->index(0, 0)).height();
    return fontMetrics().height() + 4;
}

void CVtkListCtrlBase::PaintBackground(QPainter& painter) const
{
    // At least 1, since a zero height would never bring the loop below to the client's bottom.
    const int height = std::max(RowHeight(), 1);
    const int count = GetItemCount();
    const int clientBottom = viewport()->height();
    const int top0 = count > 0 ? visualRect(model()->index(0, 0)).top() : 0;
    const int width = viewport()->width();
    // Bands from one above row 0 down to the client's bottom; band k holds row k.
    bool firstEmpty = true;
    for (int band = -1; top0 + band * height < clientBottom; ++band) {
        const int y = top0 + band * height;
        // With row 0 at -60 and height 20, bands -1 to 2 end at or above 0 and band 3 is the first
        // drawn.
        if (y + height <= 0)
            continue;
        const QRect rect(0, y, width, height);
        const bool hasRow = band >= 0 && band < count;
        QColor back;
        bool grid = m_gridLines;
        if (hasRow) {
            QColor text;
            GetRowColors(band, topLevelItem(band)->isSelected() && m_showSelectionAlways, hasFocus(), text, back);
        } else {
            // The parity of an empty band follows the row it would hold.
            const int virtualRow = band < 0 ? band + 2 : band;
            // Adding 2 keeps band -1 odd; after three rows, band 3 is odd and takes slot 0.
            // Without the fill option all empty bands share slot 0.
            back = m_fillEmptyRows ? m_rowColors[kNormal][virtualRow % 2 != 0 ? 0 : 1] : m_rowColors[kNormal][0];
            // Without the fill option only the first band below the rows gets a line, which closes
            // the grid under the last row.
            grid = m_gridLines && (m_fillEmptyRows || (firstEmpty && band >= count));
            if (band >= count)
                firstEmpty = false;
        }
        painter.fillRect(rect, back);
        if (grid) {
            painter.setPen(m_gridColor);
            painter.drawLine(0, y, width - 1, y);
        }
    }
}

void CVtkListCtrlBase::paintEvent(QPaintEvent* event)
{
    if (m_colorsEnabled) {
        // The block ends this painter before the base class paints, because a widget allows one
        // active painter at a time.
        QPainter painter(viewport());
        PaintBackground(painter);
    }
    QTreeWidget::paintEvent(event);
}

void CVtkListCtrlBase::RedrawSelection()
{
    const int current = currentIndex().row();
    for (int row = 0; row < GetItemCount(); ++row) {
        if (row == current || (!m_showSelectionAlways && topLevelItem(row)->isSelected())) {
            QRect rect = visualRect(model()->index(row, 0));
            rect.setRight(viewport()->width());
            viewport()->update(rect);
        }
    }
    viewport()->update();
}

bool CVtkListCtrlBase::IsChildWidget(const QWidget* widget) const
{
    return widget != nullptr && widget != this && isAncestorOf(widget);
}

void CVtkListCtrlBase::focusInEvent(QFocusEvent* event)
{
    QTreeWidget::focusInEvent(event);
    RedrawSelection();
    if (GetSelectedIndex() < 0 && GetItemCount() > 0)
        selectionModel()->setCurrentIndex(model()->index(0, 0), QItemSelectionModel::NoUpdate);
}

void CVtkListCtrlBase::focusOutEvent(QFocusEvent* event)
{
    QTreeWidget::focusOutEvent(event);
    if (!IsChildWidget(QApplication::focusWidget()))
        RedrawSelection();
}

// --- editing

int CVtkListCtrlBase::EditKind(int column) const
{
    return column >= 0 && static_cast<std::size_t>(column) < m_editKinds.size() ? m_editKinds[static_cast<std::size_t>(column)]
                                                                                : kNotEditable;
}

int CVtkListCtrlBase::TextKind(int column) const
{
    return column >= 0 && static_cast<std::size_t>(column) < m_textKinds.size() ? m_textKinds[static_cast<std::size_t>(column)]
                                                                                : kTextAsTyped;
}

// Picks the column from the start mode, then opens the field or the combo over that cell. A row
// that fails the first check leaves a running edit open; past it, that edit is accepted before the
// new one begins.
bool CVtkListCtrlBase::EditLabel(int row)
{
    if (row < 0 || row >= GetItemCount() || !CanEditItem(row))
        return false;
    if (m_edit->isVisible())
        FinishCellEdit(m_edit->text());
    if (m_combo)
        m_combo->Close(true);
    int column = -1;
    if (m_editStartMode == kStartInEditingColumn) {
        column = m_editColumn;
    } else {
        const QPoint point = m_editStartMode == kStartAtStoredPoint ? m_storedPoint : m_mousePoint;
        // Only the x coordinate of the point counts; the row comes from the caller.
        column = columnAt(point.x());
    }
    if (column < 0 || column >= columnCount() || EditKind(column) == kNotEditable || !CanEditCell(row, column)) {
        m_editColumn = m_editItem = -1;
        return false;
    }
    m_editItem = row;
    m_editColumn = column;
    const QString text = GetCellText(row, column);
    if (EditKind(column) == kDropDown) {
        m_choices.clear();
        int selected = -1;
        GetCellChoices(column, m_choices, selected);
        if (OpenCellCombo(row, column, m_choices, selected, text) == nullptr) {
            m_editColumn = m_editItem = -1;
            return false;
        }
        // EndLabelEdit() restores this value when the combo finishes.
        m_dropsBeforeCombo = acceptDrops();
        setAcceptDrops(false); // no drops while the drop-down is open
        return true;
    }
    // Scrolling has to come before the field is shown, because scrollContentsBy() ends the edit of
    // a visible field, and the cell's rectangle is only right afterwards.
    EnsureVisible(row);
    QRect rect = CellRect(row, column);
    rect.setTop(rect.top() - 1);
    m_edit->Pin(rect);
    m_edit->SetOldText(text);
    m_edit->show();
    m_edit->setFocus(Qt::OtherFocusReason);
    m_edit->selectAll();
    viewport()->update();
    return true;
}

CVtkCellCombo* CVtkListCtrlBase::OpenCellCombo(int item, int column, const std::vector<std::string>& choices,
                                               int selected, const QString& text)
{
    if (item < 0 || item >= GetItemCount() || column < 0 || column >= columnCount() || columnWidth(column) < 10)
        return nullptr;
    EnsureVisible(item);
    QRect cell = visualRect(model()->index(item, column));
    if (cell.left() < 0 || cell.left() > viewport()->width()) {
        // Moves the cell's left edge to the viewport's: at value 40 with the cell at -30, the bar
        // goes to 10.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + cell.left());
        cell = visualRect(model()->index(item, column));
    }
    cell.setRight(std::min(cell.right(), viewport()->width() - 1));
    auto* combo = new CVtkCellCombo(*this, item, column, choices, selected, text, viewport());
    combo->setGeometry(cell.left(), cell.top(), cell.width(), std::max(cell.height(), combo->sizeHint().height()));
    combo->view()->setMinimumWidth(cell.width());
    combo->show();
    combo->setFocus(Qt::OtherFocusReason);
    // Stored after the scrolling above, which would otherwise close the new combo through
    // scrollContentsBy().
    m_combo = combo;
    return combo;
}

void CVtkListCtrlBase::FinishCellEdit(const QString& text)
{
    // Makes repeated calls harmless: EndLabelEdit() clears m_editItem before it hides the field,
    // so the focus loss that follows stops here.
    if (m_editItem < 0 || !m_edit->isVisible())
        return;
    EndLabelEdit(m_editItem, m_editColumn, text);
}

// Common end of both editors. A visible field supplies the text itself and the argument is then
// unused; otherwise the text comes from the combo. The order matters: the edit is marked as over
// first, then the filtered text is stored, then OnCellEdited() is told, and only then is the
// editor put away.
void CVtkListCtrlBase::EndLabelEdit(int item, int column, const QString& edited)
{
    if (item < 0 || item >= GetItemCount() || column < 0)
        return;
    const bool wasSelected = topLevelItem(item)->isSelected();
    const bool wasCurrent = currentIndex().row() == item;
    const bool fromEditField = m_edit->isVisible();
    m_editItem = -1;
    std::string text = (fromEditField ? m_edit->text() : edited).toStdString();
    if (TextKind(column) == kTextNormalized)
        platform::NormalizeLabelText(text, false, false);
    else if (TextKind(column) == kTextDigits)
        platform::KeepDigits(text);
    SetItemText(item, column, QString::fromStdString(text));
    OnCellEdited(item, column, text);
    if (fromEditField) {
        // Read before Release(), since hiding the field takes its focus away.
        const bool hadFocus = m_edit->hasFocus();
        m_edit->Release();
        if (hadFocus)
            setFocus(Qt::OtherFocusReason);
    } else {
        // m_choices is the list from GetCellChoices(), not the combo's own copy, so a cell text
        // the combo had to put first counts as new here. The comparison uses the filtered text.
        if (std::find(m_choices.begin(), m_choices.end(), text) == m_choices.end()) {
            m_choices.push_back(text);
            OnChoiceAdded(column, m_choices);
        }
        m_choices.clear();
        m_combo = nullptr;
        setAcceptDrops(m_dropsBeforeCombo);
    }
    m_editColumn = -1;
    topLevelItem(item)->setSelected(wasSelected);
    if (wasCurrent)
        selectionModel()->setCurrentIndex(model()->index(item, 0), QItemSelectionModel::NoUpdate);
    viewport()->update();
}

// Moves the edit one row up or down in the same column. False means no field is open or there is
// no row to go to, and nothing has changed then; true is returned even if the new row refuses the
// edit, since the selection has moved.
bool CVtkListCtrlBase::EditAdjacentRow(bool down)
{
    if (!m_edit->isVisible())
        return false;
    const int from = GetSelectedIndex();
    const int target = from + (down ? 1 : -1);
    if (from < 0 || target < 0 || target >= GetItemCount())
        return false;
    const QRect field = m_edit->geometry();
    // A point inside the edited column; its x is what EditLabel() uses to find the same column
    // again.
    QPoint point(field.right() - 1, down ? field.bottom() + 2 : field.top() - 1);
    const QRect before = visualRect(model()->index(target, 0));
    if (!viewport()->rect().contains(before)) {
        // A scroll here already ends the edit through scrollContentsBy(), and the FinishCellEdit()
        // further down then returns at once.
        EnsureVisible(target);
        point.ry() += visualRect(model()->index(target, 0)).top() - before.top();
    }
    m_storedPoint = point;
    FinishCellEdit(m_edit->text());
    clearSelection();
    topLevelItem(target)->setSelected(true);
    selectionModel()->setCurrentIndex(model()->index(target, 0), QItemSelectionModel::NoUpdate);
    const int mode = m_editStartMode;
    // Set for this one call only, so that later clicks and F2 follow the configured mode.
    m_editStartMode = kStartAtStoredPoint;
    EditLabel(target);
    m_editStartMode = mode;
    return true;
}

void CVtkListCtrlBase::scrollContentsBy(int dx, int dy)
{
    // Both editors were placed for the present scroll position and end before it changes. The
    // combo falls back to the old text, the field keeps what was typed.
    if (m_combo)
        m_combo->Close(false);
    if (m_edit->isVisible())
        FinishCellEdit(m_edit->text());
    QTreeWidget::scrollContentsBy(dx, dy);
}

// --- keys

bool CVtkListCtrlBase::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Caught here because QWidget::event() would turn Tab into a focus change before
        // keyPressEvent() saw it.
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QTreeWidget::event(event);
}

void CVtkListCtrlBase::keyPressEvent(QKeyEvent* event)
{
    HandleKey(*event);
}

// Handles keys for the list and, through CVtkCellEdit, for the open field. Ctrl+A and a successful
// Up or Down return early, so they neither update m_lastKey nor send the notice; the other
// branches fall through to both.
void CVtkListCtrlBase::HandleKey(QKeyEvent& event)
{
    const int key = event.key();
    const bool shift = (event.modifiers() & Qt::ShiftModifier) != 0 || key == Qt::Key_Backtab;
    if (key == Qt::Key_A && (event.modifiers() & Qt::ControlModifier) != 0) {
        SelectRange(0, GetItemCount() - 1);
        return;
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        // Without an edit to carry on, Tab leaves the list; an open field is finished first.
        if (!EditAdjacentRow(!shift)) {
            if (m_edit->isVisible())
                FinishCellEdit(m_edit->text());
            MoveFocusToSibling(!shift);
        }
    } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
        if (EditAdjacentRow(key == Qt::Key_Down))
            return;
        QTreeWidget::keyPressEvent(&event);
    } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !m_edit->isVisible() && !m_combo) {
        event.accept();
        emit ReturnPressed();
    } else if (key == Qt::Key_F2) {
        // One pixel into column 0, so that EditLabel() finds the label column wherever the mouse
        // last was.
        if (m_editStartMode == kStartAtMouse)
            m_mousePoint = QPoint(columnViewportPosition(0) + 1, 0); // F2 edits the label
        EditLabel(currentIndex().row());
    } else {
        QTreeWidget::keyPressEvent(&event);
    }
    // Stored first, so the key is in place while the receiver of SendKeyDown() works with the list
    // it is handed.
    m_lastKey = LastKey{key, event.isAutoRepeat() ? 2 : 1, event.modifiers()};
    SendKeyDown();
}

void CVtkListCtrlBase::SendKeyDown()
{
    if (!m_notifyTarget)
        return;
    static const platform::MessageId message = platform::RegisterMessage("VtkListCtrlKeyDown");
    platform::SendMessage(m_notifyTarget, message, static_cast<platform::WParam>(m_controlId),
                          reinterpret_cast<platform::LParam>(this));
}

void CVtkListCtrlBase::MoveFocusToSibling(bool forward)
{
    QWidget* parent = parentWidget();
    if (parent == nullptr)
        return;
    std::vector<QWidget*> siblings;
    // The list itself is taken in without the checks, so the search for it below succeeds and
    // gives a valid position.
    for (QWidget* child : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child == this || (child->isEnabled() && child->isVisibleTo(parent) && child->focusPolicy() != Qt::NoFocus))
            siblings.push_back(child);
    const auto self = std::find(siblings.begin(), siblings.end(), this);
    const std::ptrdiff_t at = self - siblings.begin();
    // Order A, list, B: forward goes to B, backward to A. At either end the choice wraps round,
    // and a list on its own keeps the focus.
    QWidget* target = nullptr;
    if (forward && at + 1 < static_cast<std::ptrdiff_t>(siblings.size()))
        target = siblings[static_cast<std::size_t>(at + 1)];
    else if (!forward && at > 0)
        target = siblings[static_cast<std::size_t>(at - 1)];
    else if (siblings.size() > 1)
        target = forward ? siblings.front() : siblings.back(); // the last one the other way round
    if (target != nullptr && target != this)
        target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

// --- mouse, context menu, drag and drop

void CVtkListCtrlBase::mousePressEvent(QMouseEvent* event)
{
    m_mousePoint = event->position().toPoint();
    const QModelIndex hit = indexAt(m_mousePoint);
    if (event->button() == Qt::RightButton)
        m_rightClicked = hit.isValid() ? hit.row() : -1;
    if (event->button() == Qt::LeftButton) {
        // Remembered for the release, which reports the row pressed and not the one under the
        // pointer by then.
        m_pressedRow = hit.isValid() ? hit.row() : -1;
        m_releaseOfDoubleClick = false;
    }
    QTreeWidget::mousePressEvent(event);
}

void CVtkListCtrlBase::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // Qt sends press, release, double click, release; the second release must not count as another
    // click.
    if (m_releaseOfDoubleClick) {
        m_releaseOfDoubleClick = false;
        return;
    }
    emit Clicked(m_pressedRow, event->position().toPoint());
}

void CVtkListCtrlBase::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_mousePoint = event->position().toPoint();
    const QModelIndex hit = indexAt(m_mousePoint);
    if (event->button() != Qt::LeftButton) {
        QTreeWidget::mouseDoubleClickEvent(event);
        return;
    }
    m_releaseOfDoubleClick = true;
    // A double click that opens an editor is used up and emits no DoubleClicked.
    if (hit.isValid() && EditLabel(hit.row()))
        return;
    QTreeWidget::mouseDoubleClickEvent(event);
    emit DoubleClicked(hit.isValid() ? hit.row() : -1, m_mousePoint);
}

void CVtkListCtrlBase::contextMenuEvent(QContextMenuEvent* event)
{
    QPoint point = event->pos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        if (GetSelectedIndex() < 0)
            return;
        point = QPoint(5, 5);
    }
    m_storedPoint = point;
    m_rightClicked = GetSelectedIndex();
    const uint32_t menuId = GetContextMenuId();
    if (menuId == 0)
        return;
    m_contextMenu = platform::ui::LoadMenuResource(menuId);
    // The resource's first entry holds the popup; m_contextMenu keeps the whole menu, because
    // popup() returns while it is still open.
    if (!m_contextMenu || m_contextMenu->actions().isEmpty() || m_contextMenu->actions().front()->menu() == nullptr)
        return;
    QMenu* popup = m_contextMenu->actions().front()->menu();
    const uint32_t defaultId = GetContextMenuDefault();
    for (QAction* action : popup->actions())
        if (defaultId != 0 && action->data().isValid() && action->data().toUInt() == defaultId)
            popup->setDefaultAction(action);
    // The owner may be deleted while the menu is open; the QPointer turns null then and the
    // command is dropped.
    QPointer<QWidget> owner = GetContextMenuOwner();
    connect(popup, &QMenu::triggered, this, [owner](QAction* action) {
        if (owner && action->data().isValid())
            QCoreApplication::postEvent(owner, new platform::ui::CommandEvent(action->data().toUInt()));
    });
    m_contextMenuShown = popup;
    popup->popup(viewport()->mapToGlobal(point));
}

void CVtkListCtrlBase::dragEnterEvent(QDragEnterEvent* event)
{
    OnDragEnter(event);
}

void CVtkListCtrlBase::dragLeaveEvent(QDragLeaveEvent* event)
{
    OnDragLeave(event);
}

void CVtkListCtrlBase::dragMoveEvent(QDragMoveEvent* event)
{
    (void)OnDragScroll(event);
    OnDragOver(event);
}

void CVtkListCtrlBase::dropEvent(QDropEvent* event)
{
    if (OnDropEx(event) == 0)
        OnDrop(event);
}

// --- column layout

std::vector<CVtkListCtrlBase::ColumnRecord> CVtkListCtrlBase::LoadColumnLayout(
    const std::string& vendor, const std::string& product, const std::string& key, const std::string& valueName,
    const std::vector<ColumnRecord>& defaults)
{
    // The defaults run up to the first Id of 0, which ends the list.
    std::vector<ColumnRecord> wanted;
    for (const ColumnRecord& record : defaults) {
        if (record.Id() == 0)
            break;
        wanted.push_back(record);
    }
    // Set first, so each early return below hands back the defaults.
    m_columnLayout = wanted;
    if (wanted.empty())
        return m_columnLayout;
    std::vector<ColumnRecord> stored(wanted.size());
    CBWRegistry settings;
    settings.SetKey(vendor, product, key);
    // The records are read as raw bytes, so a change to ColumnRecord's layout changes the meaning
    // of saved values.
    if (!settings.ReadBinary(valueName, stored.data(), static_cast<uint32_t>(stored.size() * sizeof(ColumnRecord))))
        return m_columnLayout;
    const auto end = std::find_if(stored.begin(), stored.end(), [](const ColumnRecord& r) { return r.Id() == 0; });
    stored.erase(end, stored.end());
    // The saved order is used only if each default Id occurs in it: for 1, 2, 3 a saved 3, 1, 2 is
    // taken as it stands, while 1, 2 falls back to the defaults.
    const bool complete = std::all_of(wanted.begin(), wanted.end(), [&](const ColumnRecord& r) {
        return std::any_of(stored.begin(), stored.end(), [&](const ColumnRecord& s) { return s.Id() == r.Id(); });
    });
    if (complete)
        m_columnLayout = stored;
    return m_columnLayout;
}
