#pragma once
// Maps a range of positions (any unit, e.g. milliseconds) onto pixels of a map by a
// zoom in pixels per position unit, and lists the tick positions of a step inside a
// stretch of pixels. Draws nothing; time-axis views use it for rulers and handles.
//
// Threads: the owner's (the UI thread).

#include <cstdint>
#include <vector>

namespace platform::ui::stage {

class CNumberRect final {
public:
    struct Range {
        double begin = 0.0;
        double end = 0.0;
        bool operator==(const Range&) const = default;
    };

    void SetRange(Range range) noexcept { m_range = range; }
    [[nodiscard]] Range GetRange() const noexcept { return m_range; }
    // A zoom of 0 or less is refused (the old one stays).
    void SetZoom(double zoom) noexcept
    {
        if (zoom > 0.0)
            m_zoom = zoom;
    }
    [[nodiscard]] double GetZoom() const noexcept { return m_zoom; }
    void SetTickStep(int64_t step) noexcept { m_step = step > 0 ? step : 1; }
    [[nodiscard]] int64_t GetTickStep() const noexcept { return m_step; }

    // Pixel x of a position (0 at the range's begin), and back.
    [[nodiscard]] int ToPixel(double position) const noexcept;
    [[nodiscard]] double ToPosition(int pixel) const noexcept { return m_range.begin + pixel / m_zoom; }
    // The map's width at the current zoom.
    [[nodiscard]] int MapWidth() const noexcept { return ToPixel(m_range.end); }
    // The zoom at which the whole range fits `width` pixels (the current zoom for an
    // empty range or width).
    [[nodiscard]] double FitZoom(int width) const noexcept;
    // The multiples of the tick step inside the range whose pixels lie in
    // [left, left + width], ascending.
    [[nodiscard]] std::vector<int64_t> TickPositions(int left, int width) const;

private:
    Range m_range;
    double m_zoom = 1.0;
    int64_t m_step = 1000;
};

} // namespace platform::ui::stage
