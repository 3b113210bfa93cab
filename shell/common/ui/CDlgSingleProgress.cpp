/*
 * Shows the progress of one piece of work and passes the user's wish to cancel on to it. Showing
 * the dialog runs InitDialog, which resets the display, takes the start time and posts a message
 * to the dialog's own target; handling that message starts DoCommand. The owner then sets m_done
 * and calls UpdateProgress as the work advances. Cancelling merely sets a flag and leaves the
 * dialog open, so the work has to notice it and post the close message.
 */
#include "shell/common/ui/CDlgSingleProgress.h"

#include "platform/messages/Messages.h"
#include "platform/ui/CBWVelmoraProgressCtrl.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/stage/RegisteredMessages.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace {

// A steady clock keeps changes of the system time out of the elapsed time.
int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CDlgSingleProgress::CDlgSingleProgress(QWidget* parent)
    : QDialog(parent), m_now(SteadyMs), m_descriptionText(new QLabel(this)), m_detailText(new QLabel(this)),
      m_bar(new platform::ui::CBWVelmoraProgressCtrl(this)), m_time(new QLabel(this)), m_percent(new QLabel(this)),
      m_cancel(new QPushButton(this))
{
    m_target = std::make_unique<platform::MessageTarget>(
        "CDlgSingleProgress", [this](platform::Message& message) { return OnMessage(message); });
    m_descriptionText->setObjectName("1023");
    m_detailText->setObjectName("1216");
    m_bar->setObjectName("1062");
    m_time->setObjectName("1070");
    m_percent->setObjectName("1071");
    m_cancel->setObjectName("2");
    m_cancel->setText(tr("Cancel"));
    m_detailText->setWordWrap(true);
    m_detailText->hide();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_descriptionText);
    layout->addWidget(m_detailText);
    layout->addWidget(m_bar);
    platform::ui::AddProgressFooter(*layout, m_time, m_percent, m_cancel);
    setModal(true);
    resize(380, 140);
    // The button goes through reject, as Escape does, so both get the same question and the same
    // guards.
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

CDlgSingleProgress::~CDlgSingleProgress()
{
    m_bar->StopAnimation();
}

// Only stored; the display changes with the next UpdateProgress.
HRESULT CDlgSingleProgress::SetProgressTotal(double total)
{
    m_total = total;
    return S_OK;
}

void CDlgSingleProgress::InitDialog()
{
    // A dialog can receive several show events; without this guard each would restart the clock
    // and post the start message again.
    if (m_initialised)
        return;
    m_initialised = true;
    setWindowTitle(QString::fromStdString(LoadMessageText(57344)));
    m_descriptionText->setText(QString::fromStdString(m_description != 0 ? LoadMessageText(m_description) : ""));
    m_asking = false;
    m_cancelRequested = false;
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    (void)m_bar->StartAnimation(false);
    m_time->clear();
    m_percent->clear();
    // UpdateProgress measures the elapsed time from here.
    m_start = m_now();
    if (!m_detail.empty()) {
        m_detailText->setText(QString::fromStdString(m_detail));
        m_detailText->show();
    }
    (void)platform::PostMessage(m_target->Handle(), g_msgSingleProgressDoCommand);
}

void CDlgSingleProgress::showEvent(QShowEvent* event)
{
    InitDialog();
    QDialog::showEvent(event);
}

HRESULT CDlgSingleProgress::UpdateProgress()
{
    const SingleProgressValues values = ComputeSingleProgress(m_done, m_total, m_now() - m_start);
    m_bar->setValue(values.percent);
    // Both last values start at -1, so the first 0 percent or 0 seconds is still written. Later
    // calls touch a label only when its number changes.
    if (values.percent != m_lastPercent) {
        m_lastPercent = values.percent;
        m_percent->setText(QString::fromStdString(FillTextId(14003, {std::to_string(values.percent)})));
    }
    // No time appears until the estimate exists and the percentage has reached the threshold, 10
    // by default.
    if (m_showRemainingTime && values.remainingMs && values.percent >= m_timeThreshold) {
        // Whole seconds, rounded down: 61900 and 61200 ms both give 61, so the text is not set
        // again.
        const int64_t seconds = *values.remainingMs / 1000;
        if (seconds != m_lastSeconds) {
            m_lastSeconds = seconds;
            m_time->setText(QString::fromStdString(SingleRemainingText(*values.remainingMs)));
        }
    }
    return S_OK;
}

// A non-null pointer must still refer to a living dialog, since its target is read before the
// message is posted.
HRESULT CDlgSingleProgress::PostSingleProgressClose(CDlgSingleProgress* dialog)
{
    if (dialog != nullptr)
        (void)platform::PostMessage(dialog->Target(), g_msgSingleProgressClose);
    return S_OK;
}

int CDlgSingleProgress::DoModal()
{
    // A failed DoCommand also ends through accept, so 1 does not prove that the work succeeded.
    return exec() == QDialog::Accepted ? 1 : 2;
}

void CDlgSingleProgress::reject()
{
    // Cancel asks the work to stop; the work closes the dialog.
    if (m_asking || m_cancelRequested)
        return;
    if (m_askBeforeCancel) {
        // The question runs its own event loop, in which reject could be called again; the flag
        // prevents a second question on top of the first.
        m_asking = true;
        const int answer = ShowMessageId(m_cancelQuestion, MB_YESNO | MB_ICONEXCLAMATION);
        m_asking = false;
        if (answer != IDYES)
            return;
    }
    m_cancelRequested = true;
    m_cancel->setEnabled(false);
}

platform::LResult CDlgSingleProgress::OnMessage(platform::Message& message)
{
    // A result of 0 or more leaves the dialog open until the close message arrives.
    if (message.id == g_msgSingleProgressDoCommand) {
        if (DoCommand() < 0)
            accept();
    } else if (message.id == g_msgSingleProgressClose) {
        if (m_cancelRequested && parentWidget() != nullptr)
            parentWidget()->activateWindow();
        accept();
    }
    return 0;
}

HRESULT CDlgCommandProgress::DoCommand()
{
    if (!m_command)
        return E_FAIL;
    const HRESULT result = m_command();
    // Positive results become S_OK. A missing command fails above, which makes OnMessage close the
    // dialog at once.
    return result < 0 ? result : S_OK;
}
