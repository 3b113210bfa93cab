#pragma once
// A rebar: a bar of bands side by side, each holding one child bar with a minimum
// size, drawn over a background painter and, when given, a background picture that
// every band shows. UI thread only.

#include <cstdint>
#include <vector>

#include <QPixmap>
#include <QWidget>

namespace platform::ui {

inline constexpr int kToolBarId = 0xE800;

class CCoolBar : public QWidget {
    Q_OBJECT
public:
    explicit CCoolBar(QWidget* parent = nullptr);

    // Places the bar in `parent` with the control id as object name and builds the
    // bands; false when BuildBands fails.
    bool Create(QWidget* parent, uint32_t barStyle, int id);
    bool AddBand(QWidget* child, int minWidth, int minHeight, int bandWidth, int index = -1, bool lineBreak = false);
    void SetBandMinSize(QWidget* child, int minWidth, int minHeight);
    // Every band's background; a null picture is ignored. The picture is shared, not taken.
    void UseBackgroundBitmap(const QPixmap& picture);

    [[nodiscard]] int BandCount() const noexcept { return static_cast<int>(m_bands.size()); }
    [[nodiscard]] QSize BandMinSize(int band) const;
    [[nodiscard]] const QPixmap& BackgroundBitmap() const noexcept { return m_background; }
    [[nodiscard]] uint32_t BarStyle() const noexcept { return m_barStyle; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    virtual bool BuildBands() { return true; }
    // Fills the background before the picture; the base uses the window colour.
    virtual void PaintBackground(QPainter& painter);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Band {
        QWidget* child;
        int minWidth;
        int minHeight;
        int width;
    };
    void LayoutBands();

    std::vector<Band> m_bands;
    QPixmap m_background;
    uint32_t m_barStyle = 0;
};

} // namespace platform::ui
