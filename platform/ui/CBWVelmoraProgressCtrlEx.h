#pragma once
// The extended progress bar with an animation timer that always runs until stopped.

#include "platform/ui/VelmoraProgressCtrlEx.h"

#include <QBasicTimer>

namespace platform::ui {

class CBWVelmoraProgressCtrlEx : public VelmoraProgressCtrlEx {
    Q_OBJECT
public:
    explicit CBWVelmoraProgressCtrlEx(QWidget* parent = nullptr);

    // Restarts the timer (id 200, every 67 ms).
    void StartAnimation();
    void StopAnimation();
    [[nodiscard]] int TimerId() const noexcept { return m_timerId; }
    // One tick of the timer: advances the animation and repaints.
    void OnAnimationTimer() { AdvanceAnimation(); }
    [[nodiscard]] int Step() const noexcept { return AnimationStep(); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer m_timer;
    int m_timerId = 0;
};

} // namespace platform::ui
