#pragma once
// Painter of the extended progress bar: beside the bar's own position it shows a dark
// segment up to the first position, a picture stretched up to the second position and
// vertical markers. Positions are measured in the painter's range.

#include <cstdint>
#include <vector>

#include <QPixmap>
#include <QRect>

class QPainter;

namespace platform::ui {

class VelmoraProgressPainterEx {
public:
    static constexpr uint32_t kSegmentColor = 0x41352A;

    virtual ~VelmoraProgressPainterEx() = default;

    // Draws the skin's background and takes the rectangle's width as the bar width.
    virtual void DrawBackGround(QPainter& painter, const QRect& rect);
    // Segment, the skin's bar at `fraction` of the width, picture part and markers.
    virtual void DrawHorizontalSmoothBar(QPainter& painter, const QRect& rect, double fraction, int phase);

    [[nodiscard]] virtual int GetFirstPosition() const { return m_first; }
    virtual void SetFirstPosition(int position) { m_first = position; }
    [[nodiscard]] virtual int GetSecondPosition() const { return m_second; }
    virtual void SetSecondPosition(int position) { m_second = position; }
    [[nodiscard]] virtual int GetMarkerCount() const { return static_cast<int>(m_markers.size()); }
    // Resizes the markers; new ones are 0, a negative count empties them.
    virtual void SetMarkerCount(int count);
    // An index outside the markers is ignored.
    virtual void SetMarker(int index, int position);
    virtual void SetRange(int minimum, int maximum);
    // The bar picture from the bitmap resources; false (picture unchanged) when unknown.
    virtual bool LoadBarBitmap(int bitmapId);
    virtual void Reset();

    [[nodiscard]] int BarWidth() const noexcept { return m_barWidth; }
    [[nodiscard]] const std::vector<int>& Markers() const noexcept { return m_markers; }
    [[nodiscard]] bool HasBarPicture() const noexcept { return !m_picture.isNull(); }

    // x offset of a position for a bar of `width` pixels, truncated, 0 for an empty
    // range, within [0, maxX].
    [[nodiscard]] static int ScaledX(int position, int width, int minimum, int maximum, int maxX);

private:
    int m_first = 0;
    int m_second = 0;
    QRect m_rect;
    std::vector<int> m_markers;
    QPixmap m_picture;
    int m_barWidth = 0;
    int m_min = 0;
    int m_max = 100;
};

} // namespace platform::ui
