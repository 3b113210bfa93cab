#pragma once
// The progress of a recorder-project import: a bar for the current file and one for the
// whole, the percent of the file, the remaining time, the phase and the file name.
// SetPhase, SetFileName, UpdateProgress and PostClose may be called from the import
// worker: they post to the dialog's message target, and the UI thread applies them.
// Cancel holds the worker (pause event reset) while it asks, and sets the cancel event
// on Yes; the worker then closes the dialog. The events are not owned.

#include "platform/messages/MessageTarget.h"
#include "platform/sync/Event.h"

#include <QDialog>

#include <memory>
#include <string>

class QLabel;
namespace platform::ui {
class CBWVelmoraProgressCtrl;
}

class CDlgDsdImportProgress final : public QDialog {
    Q_OBJECT
public:
    explicit CDlgDsdImportProgress(QWidget* parent = nullptr);
    ~CDlgDsdImportProgress() override;

    void SetEvents(platform::Event* pause, platform::Event* cancel) noexcept
    {
        m_pause = pause;
        m_cancel = cancel;
    }
    [[nodiscard]] platform::TargetHandle Target() const noexcept { return m_target->Handle(); }
    // Set when the dialog has been shown (the worker waits for it); not owned by callers.
    [[nodiscard]] platform::Event& ShownEvent() noexcept { return m_shown; }

    // Any thread. 1 copying, 2 making reference files; anything else clears the phase.
    void SetPhase(int phase);
    void SetFileName(const std::string& name);
    // Percents are clamped to 0..100; a negative time leaves the time text empty.
    void UpdateProgress(int filePercent, int wholePercent, int64_t remainingSeconds);
    // Ends the dialog with OK, when it still exists. Any thread.
    static void PostClose(platform::TargetHandle dialog);

    [[nodiscard]] int Phase() const noexcept { return m_phase; }
    [[nodiscard]] QLabel& PhaseText() const noexcept { return *m_phaseText; }
    [[nodiscard]] QLabel& FileText() const noexcept { return *m_file; }
    [[nodiscard]] QLabel& TimeText() const noexcept { return *m_time; }
    [[nodiscard]] QLabel& PercentText() const noexcept { return *m_percent; }
    [[nodiscard]] platform::ui::CBWVelmoraProgressCtrl& FileBar() const noexcept { return *m_fileBar; }
    [[nodiscard]] platform::ui::CBWVelmoraProgressCtrl& WholeBar() const noexcept { return *m_wholeBar; }

    // Cancel: asks in phase 1 or 2 while the worker holds.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    platform::LResult OnMessage(platform::Message& message);

    std::unique_ptr<platform::MessageTarget> m_target;
    platform::ui::CBWVelmoraProgressCtrl* m_fileBar;
    platform::ui::CBWVelmoraProgressCtrl* m_wholeBar;
    QLabel* m_phaseText;
    QLabel* m_time;
    QLabel* m_percent;
    QLabel* m_file;
    QLabel* m_static;
    platform::Event* m_pause = nullptr;
    platform::Event* m_cancel = nullptr;
    platform::Event m_shown{platform::EventReset::Manual};
    int m_phase = 0;
    bool m_asking = false;
};
