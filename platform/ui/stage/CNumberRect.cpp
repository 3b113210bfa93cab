/*
 * Converts between a range of positions and pixels at one zoom, kept by the same object. Tick
 * listing turns its pixel stretch back into positions first, so a change of range or zoom alters
 * the ticks too.
 */
#include "platform/ui/stage/CNumberRect.h"

#include <algorithm>
#include <cmath>

namespace platform::ui::stage {

int CNumberRect::ToPixel(double position) const noexcept
{
    // Floors rather than truncates, so positions before the range's begin also round downwards;
    // the clamp keeps the cast to int defined.
    const double x = std::floor((position - m_range.begin) * m_zoom);
    return static_cast<int>(std::clamp(x, -1.0e9, 1.0e9));
}

double CNumberRect::FitZoom(int width) const noexcept
{
    const double span = m_range.end - m_range.begin;
    return span > 0.0 && width > 0 ? width / span : m_zoom;
}

std::vector<int64_t> CNumberRect::TickPositions(int left, int width) const
{
    std::vector<int64_t> ticks;
    const double from = std::max(m_range.begin, ToPosition(left));
    const double to = std::min(m_range.end, ToPosition(left + width));
    if (to < from)
        return ticks;
    // A zoom so coarse that the stretch holds very many ticks lists none rather than millions.
    const double count = (to - from) / static_cast<double>(m_step);
    if (count > 100000.0)
        return ticks;
    // From 1200 with step 1000, ceil(1.2) makes 2000 the first tick.
    for (int64_t p = static_cast<int64_t>(std::ceil(from / static_cast<double>(m_step))) * m_step;
         static_cast<double>(p) <= to; p += m_step)
        ticks.push_back(p);
    return ticks;
}

} // namespace platform::ui::stage
