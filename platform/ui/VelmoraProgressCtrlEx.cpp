/*
 * Hands positions, markers and range to its painter object and requests a repaint after each
 * change. Painting draws the background, then the bar at a fraction taken from the control's own
 * value and range. The animation step moves only when a derived class calls AdvanceAnimation.
 */
#include "platform/ui/VelmoraProgressCtrlEx.h"

#include <cstdint>

#include <QPainter>

namespace platform::ui {

VelmoraProgressCtrlEx::VelmoraProgressCtrlEx(QWidget* parent)
    : QProgressBar(parent), m_painter(std::make_unique<VelmoraProgressPainterEx>())
{
    setTextVisible(false);
}

VelmoraProgressCtrlEx::~VelmoraProgressCtrlEx() = default;

void VelmoraProgressCtrlEx::SetFirstPosition(int position)
{
    m_painter->SetFirstPosition(position);
    update();
}

void VelmoraProgressCtrlEx::SetSecondPosition(int position)
{
    m_painter->SetSecondPosition(position);
    update();
}

void VelmoraProgressCtrlEx::SetMarkerCount(int count)
{
    m_painter->SetMarkerCount(count);
    update();
}

void VelmoraProgressCtrlEx::SetMarker(int index, int position)
{
    m_painter->SetMarker(index, position);
    update();
}

void VelmoraProgressCtrlEx::SetRange(int minimum, int maximum)
{
    // The range message carries 16-bit bounds.
    setRange(static_cast<int16_t>(minimum), static_cast<int16_t>(maximum));
    // The painter keeps the full bounds: a maximum of 70000 stays so here but is 4464 in the
    // control.
    m_painter->SetRange(minimum, maximum);
    update();
}

bool VelmoraProgressCtrlEx::LoadBarBitmap(int bitmapId)
{
    const bool loaded = m_painter->LoadBarBitmap(bitmapId);
    update();
    return loaded;
}

void VelmoraProgressCtrlEx::Reset()
{
    m_painter->Reset();
    update();
}

void VelmoraProgressCtrlEx::AdvanceAnimation()
{
    ++m_step;
    update();
}

void VelmoraProgressCtrlEx::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Must come first, since it records the width by which the next call scales.
    m_painter->DrawBackGround(painter, rect());
    const int range = maximum() - minimum();
    // QProgressBar's value lies below its minimum until one is set; DrawSmoothBar clamps the
    // negative fraction to 0.
    const double fraction = range > 0 ? double(value() - minimum()) / range : 0.0;
    m_painter->DrawHorizontalSmoothBar(painter, rect(), fraction, m_step);
}

} // namespace platform::ui
