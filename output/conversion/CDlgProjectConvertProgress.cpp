/*
 * Shows the progress of a conversion in a modal dialog and turns a cancel into a request rather
 * than closing at once. The first show posts a start command to the dialog's own message target,
 * Refresh redraws the figures from the member values, and reject pauses the run while it asks the
 * user. The dialog closes when the close message reaches OnMessage.
 */
#include "output/conversion/CDlgProjectConvertProgress.h"

#include "platform/messages/Messages.h"
#include "platform/ui/CBWVelmoraProgressCtrl.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/stage/RegisteredMessages.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

CDlgProjectConvertProgress::CDlgProjectConvertProgress(std::function<HRESULT(int)> pause, QWidget* parent)
    : QDialog(parent), m_pause(std::move(pause)), m_source(new QLabel(this)), m_targetText(new QLabel(this)),
      m_title(new QLabel(this)), m_detail(new QLabel(this)), m_bar(new platform::ui::CBWVelmoraProgressCtrl(this)),
      m_timeText(new QLabel(this)), m_percentText(new QLabel(this)), m_cancel(new QPushButton(tr("Cancel"), this))
{
    m_target = std::make_unique<platform::MessageTarget>(
        "CDlgProjectConvertProgress", [this](platform::Message& message) { return OnMessage(message); });
    m_source->setObjectName("1264");
    m_targetText->setObjectName("1265");
    m_title->setObjectName("1023");
    m_detail->setObjectName("1216");
    m_bar->setObjectName("1062");
    m_timeText->setObjectName("1070");
    m_percentText->setObjectName("1071");
    m_cancel->setObjectName("2");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_title);
    layout->addWidget(m_source);
    layout->addWidget(m_targetText);
    layout->addWidget(m_detail);
    layout->addWidget(m_bar);
    platform::ui::AddProgressFooter(*layout, m_timeText, m_percentText, m_cancel);
    setModal(true);
    resize(400, 180);
    // Goes through reject, so the button and the Escape key follow the same path.
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
}

CDlgProjectConvertProgress::~CDlgProjectConvertProgress() { m_bar->StopAnimation(); }

void CDlgProjectConvertProgress::showEvent(QShowEvent* event)
{
    // A dialog can be hidden and shown again; the flag keeps the texts from being reset and the
    // start command from being posted twice.
    if (!m_started) {
        m_started = true;
        m_source->setText(QString::fromStdString(m_sourceName));
        m_targetText->setText(QString::fromStdString(m_targetName));
        setWindowTitle(QString::fromStdString(LoadMessageText(57344)));
        m_title->setText(QString::fromStdString(m_titleId != 0 ? LoadMessageText(m_titleId) : ""));
        m_bar->setRange(0, 100);
        m_bar->setValue(0);
        (void)m_bar->StartAnimation(false);
        m_percentText->clear();
        m_timeText->clear();
        (void)platform::PostMessage(m_target->Handle(), g_msgSingleProgressDoCommand);
    }
    QDialog::showEvent(event);
}

void CDlgProjectConvertProgress::Refresh()
{
    // A maximum of zero counts as no progress and avoids a division by zero; 1 of 3 truncates to
    // 33 percent.
    const double ratio = m_maximum > 0 ? m_current / m_maximum : 0.0;
    const int percent = std::clamp(static_cast<int>(std::trunc(ratio * 100.0)), 0, 100);
    m_bar->setValue(percent);
    m_percentText->setText(QString::fromStdString(FillTextId(14003, {std::to_string(percent)})));
    if (!m_showTimeLeft || percent < m_threshold)
        return;
    const int seconds = std::max(m_secondsLeft, 0);
    // The text is rewritten only when the value changes; 125 seconds are shown as 2 and 5.
    if (seconds == m_lastSeconds)
        return;
    m_lastSeconds = seconds;
    const std::string text = seconds < 60
                                 ? FillTextId(14002, {std::to_string(seconds)})
                                 : FillTextId(14004, {std::to_string(seconds / 60), std::to_string(seconds % 60)});
    m_timeText->setText(QString::fromStdString(text));
}

void CDlgProjectConvertProgress::CloseQuestion()
{
    // Non-null only while reject is waiting for an answer.
    if (m_question != nullptr)
        m_question->CloseFromOutside();
}

void CDlgProjectConvertProgress::reject()
{
    // The question runs its own event loop, so a second cancel can arrive while it is open.
    if (m_cancelRequested || m_question != nullptr)
        return;
    if (m_askBeforeCancel) {
        // The run must be paused before the question appears; if pausing fails, the cancel is
        // dropped.
        if (!m_pause || FAILED(m_pause(1)))
            return;
        CAutoCloseMessageBox box(this);
        // Points at a local object, so it must be cleared as soon as the box returns.
        m_question = &box;
        const int answer = box.ShowStringId(m_questionId, MB_YESNO | MB_ICONEXCLAMATION);
        m_question = nullptr;
        // The run ended meanwhile: its owner closes this dialog.
        if (box.ClosedFromOutside())
            return;
        (void)m_pause(0);
        if (answer != IDYES)
            return;
    }
    // QDialog::reject is not called: the dialog stays open, with its button disabled, until the
    // close message arrives.
    m_cancelRequested = true;
    m_cancel->setEnabled(false);
}

platform::LResult CDlgProjectConvertProgress::OnMessage(platform::Message& message)
{
    if (message.id == g_msgSingleProgressClose) {
        if (m_cancelRequested && parentWidget() != nullptr)
            parentWidget()->activateWindow();
        // Also used after a cancel, so the dialog's result code does not tell the two endings
        // apart.
        accept();
    }
    return 0;
}
