#pragma once
// A skinned report list: rows with a small image are drawn striped (white odd rows,
// light grey even rows, light blue selection, grey when disabled) with the image and
// one-line texts ending in an ellipsis; rows without a usable image are drawn the
// standard way. The background below the rows continues the stripes. UI thread only.

#include <cstdint>
#include <vector>

#include <QPixmap>
#include <QTreeWidget>

namespace platform::ui {

class CBWVelmoraListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr uint32_t kDisabledBack = 0xCCC6B8;
    static constexpr uint32_t kDisabledText = 0xB3B1AC;
    static constexpr uint32_t kSelectedBack = 0xFFDF8E;
    static constexpr uint32_t kOddBack = 0xFFFFFF;
    static constexpr uint32_t kEvenBack = 0xF1EFEE;

    explicit CBWVelmoraListCtrl(QWidget* parent = nullptr);

    // The small image list (all pictures of one size); empty for none.
    void SetSmallImageList(std::vector<QPixmap> images);
    [[nodiscard]] bool HasSmallImageList() const noexcept { return !m_images.empty(); }
    // Image index of a row (-1 for none).
    void SetItemImage(int row, int image);
    [[nodiscard]] int GetItemImage(int row) const;
    // The image list's picture height + 1, or 18 without an image list.
    [[nodiscard]] virtual int GetRowHeight() const;

    // Back and text colours (0x00BBGGRR) of a row drawn by this control.
    static void RowColors(int row, bool selected, bool disabled, uint32_t& text, uint32_t& back);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QPixmap> m_images;
};

} // namespace platform::ui
