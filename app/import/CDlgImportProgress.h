#pragma once
// The progress of a sound-pool import: one bar, the percent, the remaining time and the
// phase, polled from the pool once a second. Cancel pauses the pool, asks, and stops it
// on Yes; the import controller closes the dialog when the pool reports the end.
// Window-modal over its parent. UI thread.

#include <QDialog>
#include <QTimer>

class CBwSoundPool;
class QLabel;
namespace platform::ui {
class CBWVelmoraProgressCtrl;
}

class CDlgImportProgress final : public QDialog {
    Q_OBJECT
public:
    explicit CDlgImportProgress(QWidget* parent = nullptr);
    ~CDlgImportProgress() override;

    void SetSoundPool(CBwSoundPool* pool) noexcept { m_pool = pool; }
    // Shows the dialog without blocking (window-modal).
    void Start();
    // One poll of the pool (the timer's work).
    void OnTimer();
    [[nodiscard]] QLabel& TimeText() const noexcept { return *m_time; }
    [[nodiscard]] QLabel& PercentText() const noexcept { return *m_percent; }
    [[nodiscard]] QLabel& PhaseText() const noexcept { return *m_phase; }
    [[nodiscard]] bool IsAsking() const noexcept { return m_asking; }

protected:
    void reject() override;

private:
    void ShowPhase();

    CBwSoundPool* m_pool = nullptr;
    platform::ui::CBWVelmoraProgressCtrl* m_bar;
    QLabel* m_time;
    QLabel* m_percent;
    QLabel* m_phase;
    QTimer m_timer;
    bool m_asking = false;
};
