/*
 * Animates a progress bar by counting steps: a timer event reaches OnAnimationTimer, which raises
 * m_step and asks for a repaint, and paintEvent passes the step to DrawSmoothBar.
 * AddProgressFooter is separate and only arranges widgets below a bar.
 */
#include "platform/ui/CBWVelmoraProgressCtrl.h"

#include "platform/ui/Skin.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimerEvent>

namespace platform::ui {

CBWVelmoraProgressCtrl::CBWVelmoraProgressCtrl(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
}

int CBWVelmoraProgressCtrl::StartAnimation(bool stopWhenFull)
{
    m_stopWhenFull = stopWhenFull;
    // While the timer runs, a second call changes only the flag and does not restart the period.
    if (m_timerId == 0) {
        m_timer.start(kAnimationPeriodMs, this);
        m_timerId = m_timer.isActive() ? kAnimationTimerId : 0;
    }
    return m_timerId;
}

void CBWVelmoraProgressCtrl::StopAnimation()
{
    m_timer.stop();
    m_timerId = 0;
}

void CBWVelmoraProgressCtrl::OnAnimationTimer()
{
    if (m_stopWhenFull && maximum() - value() <= 0) {
        StopAnimation();
        return;
    }
    ++m_step;
    update();
}

void CBWVelmoraProgressCtrl::timerEvent(QTimerEvent* event)
{
    // Compares Qt's own timer id, not the fixed kAnimationTimerId; other timers of the widget go
    // just to the base class.
    if (event->timerId() == m_timer.timerId())
        OnAnimationTimer();
    QProgressBar::timerEvent(event);
}

void CBWVelmoraProgressCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawProgressBackground(painter, rect());
    const int range = maximum() - minimum();
    // An empty range draws as 0 instead of dividing by zero; 50 in 0 to 200 gives 0.25.
    const double fraction = range > 0 ? double(value() - minimum()) / range : 0.0;
    DrawSmoothBar(painter, rect(), fraction, m_step);
}

void AddProgressFooter(QVBoxLayout& layout, QWidget* time, QWidget* percent, QWidget* button)
{
    auto* row = new QHBoxLayout;
    row->addWidget(time);
    row->addStretch();
    row->addWidget(percent);
    layout.addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(button);
    layout.addLayout(buttons);
}

} // namespace platform::ui
