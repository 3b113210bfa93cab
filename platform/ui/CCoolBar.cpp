/*
 * Lays child widgets side by side as bands and paints a background behind them. Create builds the
 * bands before the first layout; later changes to bands or the bar's size run LayoutBands again.
 * All bands share one height, the largest minimum height, which sizeHint works out.
 */
#include "platform/ui/CCoolBar.h"

#include "platform/ui/Skin.h"

#include <algorithm>

#include <QPainter>

namespace platform::ui {

namespace {

constexpr uint32_t kHideInPlace = 0x0008;

} // namespace

CCoolBar::CCoolBar(QWidget* parent) : QWidget(parent) {}

bool CCoolBar::Create(QWidget* parent, uint32_t barStyle, int id)
{
    // The extra style bit is added only for the tool bar's id; other bars keep the style as
    // passed.
    m_barStyle = id == kToolBarId ? barStyle | kHideInPlace : barStyle;
    setParent(parent);
    SetControlId(*this, id);
    // On failure the bar is neither laid out nor shown, though its parent and id are already set.
    if (!BuildBands())
        return false;
    LayoutBands();
    show();
    return true;
}

bool CCoolBar::AddBand(QWidget* child, int minWidth, int minHeight, int bandWidth, int index, bool)
{
    // Refusing null here lets sizeHint and LayoutBands use band.child without a check.
    if (child == nullptr)
        return false;
    child->setParent(this);
    const Band band{child, minWidth, minHeight, bandWidth};
    // An index outside the present bands, such as -1, appends instead of failing.
    if (index < 0 || index >= BandCount())
        m_bands.push_back(band);
    else
        m_bands.insert(m_bands.begin() + index, band);
    // setParent hides a widget, so the child has to be shown again.
    child->show();
    LayoutBands();
    return true;
}

void CCoolBar::SetBandMinSize(QWidget* child, int minWidth, int minHeight)
{
    if (m_bands.empty())
        return;
    Band& band = m_bands.front();
    if (child != nullptr && band.child != child)
        return;
    band.minWidth = minWidth;
    band.minHeight = minHeight;
    LayoutBands();
}

QSize CCoolBar::BandMinSize(int band) const
{
    if (band < 0 || band >= BandCount())
        return QSize();
    const Band& b = m_bands[static_cast<std::size_t>(band)];
    return QSize(b.minWidth, b.minHeight);
}

void CCoolBar::UseBackgroundBitmap(const QPixmap& picture)
{
    // A null picture leaves the current background in place.
    if (picture.isNull())
        return;
    m_background = picture;
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->update();
    update();
}

QSize CCoolBar::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const Band& band : m_bands) {
        width += std::max(band.minWidth, band.child->sizeHint().width());
        height = std::max(height, band.minHeight);
    }
    return QSize(width, height);
}

void CCoolBar::LayoutBands()
{
    int x = 0;
    const int height = sizeHint().height();
    for (std::size_t i = 0; i < m_bands.size(); ++i) {
        Band& band = m_bands[i];
        const bool last = i + 1 == m_bands.size();
        // The last band takes what is left: in a bar 500 wide, after a band of 200, it gets 300
        // even if its own width is 100. No band goes below its minimum, so bands can run past the
        // bar's edge.
        const int width = last ? std::max(band.minWidth, this->width() - x) : std::max(band.minWidth, band.width);
        band.child->setGeometry(x, 0, width, height);
        x += width;
    }
    // A change of the bar's height lets the parent lay its bars out again.
    if (height != this->height())
        updateGeometry();
}

void CCoolBar::PaintBackground(QPainter& painter)
{
    painter.fillRect(rect(), palette().window());
}

void CCoolBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The plain fill comes first so that it shows through transparent parts of the tiled picture.
    PaintBackground(painter);
    if (!m_background.isNull())
        painter.drawTiledPixmap(rect(), m_background);
}

void CCoolBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayoutBands();
}

} // namespace platform::ui
