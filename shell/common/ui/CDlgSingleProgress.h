#pragma once
// Progress of long work the owner drives: one bar, the percent, the remaining time, a
// description and an optional detail text, and a Cancel that raises a flag the work
// polls. The work may end the dialog from any thread with PostSingleProgressClose.
// The dialog itself lives on the UI thread.

#include "platform/Result.h"
#include "platform/messages/MessageTarget.h"

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
namespace platform::ui {
class CBWVelmoraProgressCtrl;
}

class CDlgSingleProgress : public QDialog {
    Q_OBJECT
public:
    explicit CDlgSingleProgress(QWidget* parent = nullptr);
    ~CDlgSingleProgress() override;

    HRESULT SetProgressTotal(double total);
    // Shows done of the total (set m_done first).
    HRESULT UpdateProgress();
    // Posts the close message to the dialog's window; any thread, the dialog may be null.
    static HRESULT PostSingleProgressClose(CDlgSingleProgress* dialog);
    // The work to start once the dialog is up; negative ends the dialog.
    virtual HRESULT DoCommand() { return S_OK; }
    // Runs the dialog modally: IDOK (1) when the work closed it.
    int DoModal();

    [[nodiscard]] platform::TargetHandle Target() const noexcept { return m_target->Handle(); }
    [[nodiscard]] bool IsCancelRequested() const noexcept { return m_cancelRequested.load(); }
    [[nodiscard]] QLabel& TimeText() const noexcept { return *m_time; }
    [[nodiscard]] QLabel& PercentText() const noexcept { return *m_percent; }
    [[nodiscard]] QPushButton& CancelButton() const noexcept { return *m_cancel; }
    [[nodiscard]] platform::ui::CBWVelmoraProgressCtrl& Bar() const noexcept { return *m_bar; }

    // Set by the owner before DoModal.
    double m_done = 0;
    uint32_t m_description = 0;
    uint32_t m_cancelQuestion = 0;
    bool m_askBeforeCancel = false;
    bool m_showRemainingTime = false;
    std::string m_detail;
    int m_timeThreshold = 10;
    // Milliseconds of a steady clock; replaceable in tests.
    std::function<int64_t()> m_now;

protected:
    void reject() override;
    void showEvent(QShowEvent* event) override;

private:
    void InitDialog();
    platform::LResult OnMessage(platform::Message& message);

    std::unique_ptr<platform::MessageTarget> m_target;
    QLabel* m_descriptionText;
    QLabel* m_detailText;
    platform::ui::CBWVelmoraProgressCtrl* m_bar;
    QLabel* m_time;
    QLabel* m_percent;
    QPushButton* m_cancel;
    double m_total = 0;
    int64_t m_start = 0;
    bool m_asking = false;
    std::atomic<bool> m_cancelRequested{false};
    int m_lastPercent = -1;
    int64_t m_lastSeconds = -1;
    bool m_initialised = false;
};

// A single-progress dialog that runs one command when it is up.
class CDlgCommandProgress final : public CDlgSingleProgress {
    Q_OBJECT
public:
    using Command = std::function<HRESULT()>;
    explicit CDlgCommandProgress(QWidget* parent = nullptr) : CDlgSingleProgress(parent) {}
    void SetCommand(Command command) { m_command = std::move(command); }
    // E_FAIL without a command; a negative result of the command, else 0.
    HRESULT DoCommand() override;

private:
    Command m_command;
};
