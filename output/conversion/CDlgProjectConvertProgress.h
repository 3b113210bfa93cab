#pragma once
// The progress of a project conversion: source and target names, one bar, the percent
// and the time left that its owner hands in, and a Cancel that pauses the conversion
// while it asks, resumes it on No and notes the request on Yes (its owner then stops the
// conversion). The owner ends it with the close message. UI thread.

#include "platform/Result.h"
#include "platform/messages/MessageTarget.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class CAutoCloseMessageBox;
class QLabel;
class QPushButton;
namespace platform::ui {
class CBWVelmoraProgressCtrl;
}

class CDlgProjectConvertProgress final : public QDialog {
public:
    // `pause` pauses (1) or resumes (0) the conversion; a failure keeps the run going
    // without asking.
    CDlgProjectConvertProgress(std::function<HRESULT(int)> pause, QWidget* parent);
    ~CDlgProjectConvertProgress() override;

    // Shows the current value and the seconds left.
    void Refresh();
    // Ends an open cancel question as if closed from outside.
    void CloseQuestion();
    [[nodiscard]] platform::TargetHandle Target() const noexcept { return m_target->Handle(); }
    [[nodiscard]] bool IsCancelRequested() const noexcept { return m_cancelRequested; }
    [[nodiscard]] bool IsAsking() const noexcept { return m_question != nullptr; }
    [[nodiscard]] QLabel& PercentText() const noexcept { return *m_percentText; }
    [[nodiscard]] QLabel& TimeText() const noexcept { return *m_timeText; }
    [[nodiscard]] QPushButton& CancelButton() const noexcept { return *m_cancel; }

    // Set by the owner before the dialog runs.
    double m_maximum = 100.0;
    double m_current = 0;
    int m_secondsLeft = 0;
    std::string m_sourceName, m_targetName;
    uint32_t m_titleId = 0, m_questionId = 0;
    bool m_askBeforeCancel = false;
    bool m_showTimeLeft = false;
    int m_threshold = 10;

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    platform::LResult OnMessage(platform::Message& message);

    std::function<HRESULT(int)> m_pause;
    std::unique_ptr<platform::MessageTarget> m_target;
    QLabel* m_source;
    QLabel* m_targetText;
    QLabel* m_title;
    QLabel* m_detail;
    platform::ui::CBWVelmoraProgressCtrl* m_bar;
    QLabel* m_timeText;
    QLabel* m_percentText;
    QPushButton* m_cancel;
    CAutoCloseMessageBox* m_question = nullptr;
    bool m_cancelRequested = false;
    bool m_started = false;
    int m_lastSeconds = -1;
};
