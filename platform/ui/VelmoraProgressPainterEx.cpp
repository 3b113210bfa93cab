/*
 * Paints the bar in layers from stored values: segment, smooth bar, picture, then markers on top.
 * DrawBackGround must run before DrawHorizontalSmoothBar, because it records the width used for
 * scaling. The setters keep positions as given, and the two main ones are clamped only when drawn.
 */
#include "platform/ui/VelmoraProgressPainterEx.h"

#include "platform/ui/Skin.h"

#include <algorithm>

#include <QPainter>

namespace platform::ui {

void VelmoraProgressPainterEx::DrawBackGround(QPainter& painter, const QRect& rect)
{
    DrawProgressBackground(painter, rect);
    m_rect = rect;
    m_barWidth = rect.width();
}

int VelmoraProgressPainterEx::ScaledX(int position, int width, int minimum, int maximum, int maxX)
{
    const double range = double(maximum) - double(minimum);
    if (range <= 0)
        return 0;
    const double x = double(position) * width / range;
    if (x <= 0)
        return 0;
    // Limited before the cast, so a huge position cannot overflow int. Position 50 in a range of 0
    // to 100 on a width of 200 gives 100.
    return x >= maxX ? std::max(maxX, 0) : static_cast<int>(x);
}

void VelmoraProgressPainterEx::DrawHorizontalSmoothBar(QPainter& painter, const QRect& rect, double fraction, int phase)
{
    m_rect = rect;
    const int width = m_barWidth;
    const int x1 = ScaledX(m_first, width, m_min, m_max, width - rect.left());
    painter.fillRect(QRect(rect.left(), rect.top(), x1, rect.height()), FromColorRef(kSegmentColor));
    // Covers the segment where they overlap, so the segment shows mainly beyond the filled part.
    DrawSmoothBar(painter, rect, fraction, phase);
    if (!m_picture.isNull()) {
        const int x2 = ScaledX(m_second, width, m_min, m_max, width - rect.left());
        if (x2 > 0)
            painter.drawPixmap(QRect(rect.left(), rect.top(), x2, rect.height()), m_picture);
    }
    const double range = double(m_max) - double(m_min);
    if (range > 0) {
        painter.setPen(QPen(Qt::black, 1));
        for (const int marker : m_markers) {
            // Markers are not clamped: 25 in a range of 0 to 100 on a width of 200 is drawn at x =
            // 51.
            const int x = static_cast<int>(double(marker) * width / range + 1);
            painter.drawLine(x, rect.top(), x, rect.bottom());
        }
    }
}

void VelmoraProgressPainterEx::SetMarkerCount(int count)
{
    // Shrinking drops the last markers; growing keeps the present ones and adds new ones at 0.
    m_markers.resize(static_cast<std::size_t>(std::max(count, 0)), 0);
}

void VelmoraProgressPainterEx::SetMarker(int index, int position)
{
    if (index >= 0 && index < GetMarkerCount())
        m_markers[static_cast<std::size_t>(index)] = position;
}

void VelmoraProgressPainterEx::SetRange(int minimum, int maximum)
{
    m_min = minimum;
    m_max = maximum;
}

bool VelmoraProgressPainterEx::LoadBarBitmap(int bitmapId)
{
    QPixmap picture = BitmapResource(bitmapId);
    // A failed load keeps the previous picture.
    if (picture.isNull())
        return false;
    m_picture = picture;
    return true;
}

// The range and the picture survive a reset.
void VelmoraProgressPainterEx::Reset()
{
    m_rect = QRect();
    m_first = 0;
    m_second = 0;
    m_barWidth = 0;
    m_markers.clear();
}

} // namespace platform::ui
