#pragma once
// A skinned progress bar whose sheen animates on a timer, optionally only until the
// bar is full. UI thread only.

#include <QBasicTimer>
#include <QProgressBar>

class QVBoxLayout;

namespace platform::ui {

class CBWVelmoraProgressCtrl : public QProgressBar {
    Q_OBJECT
public:
    static constexpr int kAnimationTimerId = 200;
    static constexpr int kAnimationPeriodMs = 67;

    explicit CBWVelmoraProgressCtrl(QWidget* parent = nullptr);

    // Starts the animation unless it runs already and keeps the flag; the timer id,
    // 0 when the timer could not start.
    int StartAnimation(bool stopWhenFull);
    void StopAnimation();
    [[nodiscard]] int TimerId() const noexcept { return m_timerId; }
    [[nodiscard]] int AnimationStep() const noexcept { return m_step; }

    // One tick of the animation timer: stops at a full bar when asked to, else
    // advances the animation and repaints.
    void OnAnimationTimer();

protected:
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QBasicTimer m_timer;
    int m_timerId = 0;
    bool m_stopWhenFull = false;
    int m_step = 0;
};

// The last rows of a progress window under its bar: the time left and the percent on one
// row, the button (Cancel) at the right below them.
void AddProgressFooter(QVBoxLayout& layout, QWidget* time, QWidget* percent, QWidget* button);

} // namespace platform::ui
