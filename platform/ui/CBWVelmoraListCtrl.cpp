/*
 * Draws a report list in two layers: paintEvent first fills the viewport with stripes or a plain
 * colour, then the base class paints the rows and calls drawRow for them. Image indexes live in
 * the items under kImageRole, while the pictures live in m_images. Row height follows from the
 * first picture, and the delegate and the stripes both take it from GetRowHeight, so they must
 * keep agreeing.
 */
#include "platform/ui/CBWVelmoraListCtrl.h"

#include "platform/ui/Skin.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

namespace platform::ui {

namespace {

constexpr int kImageRole = Qt::UserRole + 1;

// Gives every row the control's row height.
class RowHeightDelegate final : public QStyledItemDelegate {
public:
    // The list becomes the delegate's QObject parent, which needs a non-const pointer; the parent
    // also deletes the delegate.
    explicit RowHeightDelegate(const CBWVelmoraListCtrl& list) : QStyledItemDelegate(const_cast<CBWVelmoraListCtrl*>(&list)), m_list(list) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(m_list.GetRowHeight());
        return size;
    }

private:
    const CBWVelmoraListCtrl& m_list;
};

} // namespace

CBWVelmoraListCtrl::CBWVelmoraListCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    // Lets the view measure one row and use that height for the others, which holds because the
    // delegate gives them all the same height.
    setUniformRowHeights(true);
    setIndentation(0);
    setItemDelegate(new RowHeightDelegate(*this));
    viewport()->setAutoFillBackground(false);
}

void CBWVelmoraListCtrl::SetSmallImageList(std::vector<QPixmap> images)
{
    m_images = std::move(images);
    // New pictures can change GetRowHeight, so the rows are laid out again before repainting.
    doItemsLayout();
    viewport()->update();
}

void CBWVelmoraListCtrl::SetItemImage(int row, int image)
{
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setData(0, kImageRole, image);
}

int CBWVelmoraListCtrl::GetItemImage(int row) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr)
        return -1;
    // Separates an unset role from image 0: toInt returns 0 for both, but ok is false when nothing
    // was stored.
    bool ok = false;
    const int image = item->data(0, kImageRole).toInt(&ok);
    return ok ? image : -1;
}

int CBWVelmoraListCtrl::GetRowHeight() const
{
    return m_images.empty() ? 18 : m_images.front().height() + 1;
}

void CBWVelmoraListCtrl::RowColors(int row, bool selected, bool disabled, uint32_t& text, uint32_t& back)
{
    // Disabled wins over selection, and selection wins over the stripe.
    if (disabled) {
        text = kDisabledText;
        back = kDisabledBack;
        return;
    }
    text = 0x000000;
    back = selected ? kSelectedBack : (row % 2 != 0 ? kOddBack : kEvenBack);
}

void CBWVelmoraListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const int image = GetItemImage(row);
    // Also catches an index left over from a longer image list, since SetSmallImageList does not
    // touch the items.
    if (image < 0 || image >= static_cast<int>(m_images.size())) {
        QTreeWidget::drawRow(painter, option, index);
        return;
    }
    uint32_t text = 0;
    uint32_t back = 0;
    RowColors(row, selectionModel()->isRowSelected(row, index.parent()), !isEnabled(), text, back);
    painter->save();
    painter->fillRect(option.rect, FromColorRef(back));
    const QPixmap& picture = m_images[static_cast<std::size_t>(image)];
    const QRect firstCell = visualRect(model()->index(row, 0, index.parent()));
    // Centres the picture vertically: a 16 pixel picture in a 17 pixel row gets offset (17 - 16) /
    // 2 = 0, leaving the spare pixel below.
    const QRect iconRect(firstCell.left() + 1, option.rect.top() + (option.rect.height() - picture.height()) / 2,
                         picture.width(), picture.height());
    painter->drawPixmap(iconRect.topLeft(), picture);
    painter->setPen(FromColorRef(text));
    for (int column = 0; column < header()->count(); ++column) {
        QRect cell = visualRect(model()->index(row, column, index.parent()));
        // Only the first column gives up room for the picture. With the cell at 0 and a 16 pixel
        // picture, the icon covers 1 to 16, and the text starts at 17 + 2 = 19.
        if (column == 0)
            cell.setLeft(iconRect.right() + 1);
        cell.setLeft(cell.left() + 2);
        const QString label = model()->index(row, column, index.parent()).data().toString();
        painter->drawText(cell, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          painter->fontMetrics().elidedText(label, Qt::ElideRight, cell.width()));
    }
    painter->restore();
}

void CBWVelmoraListCtrl::paintEvent(QPaintEvent* event)
{
    {
        // The inner block ends this painter before the base class opens its own on the same
        // viewport; two cannot be active at once.
        QPainter painter(viewport());
        const QRect area = viewport()->rect();
        if (!isEnabled()) {
            painter.fillRect(area, FromColorRef(kDisabledBack));
        } else if (m_images.empty()) {
            painter.fillRect(area, palette().base());
        } else {
            const int height = GetRowHeight();
            const QModelIndex top = indexAt(QPoint(0, 0));
            int first = top.isValid() ? top.row() : 0;
            // Negative when the top row is partly scrolled out, so the stripes start above the
            // edge and stay aligned with the rows. Without rows they start at 0 with stripe 0.
            int y = top.isValid() ? visualRect(top).top() : 0;
            for (int stripe = first; y < area.bottom() + 1; ++stripe, y += height)
                painter.fillRect(QRect(0, y, area.width(), height),
                                 FromColorRef(stripe % 2 != 0 ? kOddBack : kEvenBack));
        }
    }
    QTreeWidget::paintEvent(event);
}

} // namespace platform::ui
