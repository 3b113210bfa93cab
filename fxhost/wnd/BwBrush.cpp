/*
 * Builds a QBrush from a type, a colour and an optional system colour index and keeps it for
 * reuse. The setters only store values and set m_dirty; GetBrush compares the palette with the
 * stored colour and rebuilds when the flag is set.
 */
#include "fxhost/wnd/BwBrush.h"

#include <QGuiApplication>
#include <QPalette>

#include <optional>

namespace fxhost {

namespace {

std::optional<QPalette::ColorRole> SysColorRole(int32_t index) noexcept
{
    switch (index) {
    case 5: return QPalette::Window;
    case 8: return QPalette::WindowText;
    case 13: return QPalette::Highlight;
    case 14: return QPalette::HighlightedText;
    case 15: return QPalette::Button;
    case 18: return QPalette::ButtonText;
    default: return std::nullopt;
    }
}

Qt::BrushStyle StyleOf(int32_t type) noexcept
{
    switch (type) {
    case 2: return Qt::BDiagPattern;
    case 3: return Qt::CrossPattern;
    case 4: return Qt::DiagCrossPattern;
    case 5: return Qt::FDiagPattern;
    case 6: return Qt::HorPattern;
    case 7: return Qt::VerPattern;
    default: return Qt::SolidPattern;
    }
}

} // namespace

void BwBrush::SetType(int32_t type) noexcept
{
    m_type = type;
    m_dirty = true;
}

void BwBrush::SetColor(uint8_t red, uint8_t green, uint8_t blue) noexcept
{
    m_red = red;
    m_green = green;
    m_blue = blue;
    m_dirty = true;
}

void BwBrush::SetSysColor(int32_t index) noexcept
{
    m_sysColor = index;
    m_dirty = true;
}

const QBrush& BwBrush::GetBrush()
{
    static const QBrush s_none(Qt::NoBrush);
    // Returning here leaves m_dirty as it is, so a pending change still takes effect once the type
    // is no longer 1.
    if (m_type == 1)
        return s_none;
    // With index 13, black stored and a highlight of 0, 120, 215, the first call copies the colour
    // and rebuilds; the next finds it equal and returns the kept brush.
    if (const auto role = SysColorRole(m_sysColor); role && QGuiApplication::instance()) {
        const QColor c = QGuiApplication::palette().color(QPalette::Active, *role);
        if (c.red() != m_red || c.green() != m_green || c.blue() != m_blue) {
            m_red = static_cast<uint8_t>(c.red());
            m_green = static_cast<uint8_t>(c.green());
            m_blue = static_cast<uint8_t>(c.blue());
            m_dirty = true;
        }
    }
    if (m_dirty) {
        m_brush = QBrush(QColor(m_red, m_green, m_blue), StyleOf(m_type));
        m_dirty = false;
    }
    return m_brush;
}

} // namespace fxhost
