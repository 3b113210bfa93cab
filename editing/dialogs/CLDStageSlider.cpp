#include "editing/dialogs/CLDStageSlider.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using platform::ui::stage::CZuRect;

void CLDStageSlider::OnXMLLoadEnd()
{
    for (const auto& element : elements)
        if (platform::ui::stage::EqualsNoCase(element.name, "SliderRange"))
            SetRange(GetNumber(element, "min", 0), GetNumber(element, "max", 100));
}

void CLDStageSlider::SetRange(int minimum, int maximum)
{
    m_min = minimum;
    m_max = std::max(minimum, maximum);
    SetPosition(m_position);
}

void CLDStageSlider::SetPosition(int position)
{
    m_position = std::clamp(position, m_min, m_max);
    SetValue(m_max > m_min ? static_cast<double>(m_position - m_min) / (m_max - m_min) : 0.0);
}

CZuRect CLDStageSlider::GetThumbRect() const noexcept
{
    if (rect.w <= kThumbWidth)
        return {};
    const int travel = rect.w - kThumbWidth;
    return {static_cast<int>(std::lround(GetValue() * travel)), 0, kThumbWidth, rect.h};
}

CZuRect CLDStageSlider::GetThumbStageRect() const noexcept
{
    CZuRect thumb = GetThumbRect();
    const CZuRect at = StageRect();
    thumb.x += at.x;
    thumb.y += at.y;
    return thumb;
}

void CLDStageSlider::Drag(int x)
{
    if (!IsEnabled() || rect.w <= kThumbWidth)
        return;
    const double t = std::clamp(static_cast<double>(x - kThumbWidth / 2) / (rect.w - kThumbWidth), 0.0, 1.0);
    const int position = m_min + static_cast<int>(std::lround(t * (m_max - m_min)));
    if (position == m_position)
        return;
    SetPosition(position);
    for (const auto& command : commands)
        SendCommand(command);
}
