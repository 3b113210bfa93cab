#pragma once
// A brush of the host's windows: solid, hatched or none, in a colour of its own or
// following one of the system colours (taken from the application's palette, so a
// changed palette gives a fresh brush on the next use). UI thread only.

#include <QBrush>

#include <cstdint>

namespace fxhost {

class BwBrush {
public:
    // Brush types: 1 none, 2..7 the hatches (backward diagonal, cross, diagonal
    // cross, forward diagonal, horizontal, vertical); 0 and any other value solid.
    void SetType(int32_t type) noexcept;
    void SetColor(uint8_t red, uint8_t green, uint8_t blue) noexcept;
    // A system colour index (5 window, 8 window text, 13 highlight, 14 highlight
    // text, 15 button face, 18 button text); -1 follows the brush's own colour.
    void SetSysColor(int32_t index) noexcept;

    // The brush after a refresh; type 1 gives the shared empty brush.
    [[nodiscard]] const QBrush& GetBrush();

private:
    QBrush m_brush;
    bool m_dirty = true;
    uint8_t m_red = 0, m_green = 0, m_blue = 0;
    int32_t m_sysColor = -1;
    int32_t m_type = 0;
};

} // namespace fxhost
