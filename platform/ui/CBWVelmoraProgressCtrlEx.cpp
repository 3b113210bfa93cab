/*
 * Feeds the base class's animation from a timer, using the period and id of
 * CBWVelmoraProgressCtrl. A tick goes from timerEvent through OnAnimationTimer to
 * AdvanceAnimation.
 */
#include "platform/ui/CBWVelmoraProgressCtrlEx.h"

#include "platform/ui/CBWVelmoraProgressCtrl.h"

#include <QTimerEvent>

namespace platform::ui {

CBWVelmoraProgressCtrlEx::CBWVelmoraProgressCtrlEx(QWidget* parent) : VelmoraProgressCtrlEx(parent) {}

void CBWVelmoraProgressCtrlEx::StartAnimation()
{
    // Stopping first makes a repeated call begin a full new period.
    StopAnimation();
    m_timer.start(CBWVelmoraProgressCtrl::kAnimationPeriodMs, this);
    m_timerId = m_timer.isActive() ? CBWVelmoraProgressCtrl::kAnimationTimerId : 0;
}

void CBWVelmoraProgressCtrlEx::StopAnimation()
{
    m_timer.stop();
    m_timerId = 0;
}

void CBWVelmoraProgressCtrlEx::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        OnAnimationTimer();
    VelmoraProgressCtrlEx::timerEvent(event);
}

} // namespace platform::ui
