/*
 * Shows how far the pool's import has come and turns every attempt to dismiss the dialog into a
 * question. Start resets the display and starts the timer, whose ticks read position and phase
 * from the pool. The flag m_asking, shared with callers through IsAsking, keeps a second question
 * from opening over the first.
 */
#include "app/import/CDlgImportProgress.h"

#include "platform/ui/CBWVelmoraProgressCtrl.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "soundpool/CBwSoundPool.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CDlgImportProgress::CDlgImportProgress(QWidget* parent)
    : QDialog(parent), m_bar(new platform::ui::CBWVelmoraProgressCtrl(this)), m_time(new QLabel(this)),
      m_percent(new QLabel(this)), m_phase(new QLabel(this))
{
    m_bar->setObjectName("1054");
    m_time->setObjectName("1174");
    m_percent->setObjectName("1175");
    m_phase->setObjectName("1251");
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName("2");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_phase);
    layout->addWidget(m_bar);
    platform::ui::AddProgressFooter(*layout, m_time, m_percent, cancel);
    setWindowTitle(QString::fromStdString(LoadMessageText(57344)));
    resize(380, 130);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CDlgImportProgress::~CDlgImportProgress()
{
    m_timer.stop();
    m_bar->StopAnimation();
}

void CDlgImportProgress::Start()
{
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_percent->setText("0 %");
    m_time->clear();
    // The first tick comes a second after the start, so the phase is filled in here.
    ShowPhase();
    m_timer.start();
    (void)m_bar->StartAnimation(false);
    setWindowModality(Qt::WindowModal);
    show();
}

// When several state bits are set, converting wins over referencing, and referencing over copying.
// With none set, the last text stays.
void CDlgImportProgress::ShowPhase()
{
    int state = 0;
    if (m_pool == nullptr || FAILED(m_pool->GetImportState(&state)))
        return;
    uint32_t text = 0;
    if ((state & kBwSoundPoolConverting) != 0)
        text = 8017;
    else if ((state & kBwSoundPoolReferencing) != 0)
        text = 8026;
    else if ((state & kBwSoundPoolCopying) != 0)
        text = 8018;
    if (text != 0)
        m_phase->setText(QString::fromStdString(LoadMessageText(text)));
}

void CDlgImportProgress::OnTimer()
{
    int percent = 0, seconds = 0;
    if (m_pool != nullptr && SUCCEEDED(m_pool->GetImportPosition(&percent, &seconds))) {
        // Keeps the label within the bar's range: a reported 104 shows as 100 %.
        percent = std::clamp(percent, 0, 100);
        m_bar->setValue(percent);
        m_percent->setText(QString("%1 %").arg(percent));
        // Below 3 percent the remaining time is left as it was, which is blank after Start.
        if (percent >= 3)
            m_time->setText(QString::fromStdString(ImportRemainingText(seconds)));
    }
    ShowPhase();
}

// Escape and the window's close button also arrive here, and QDialog::reject is never called.
void CDlgImportProgress::reject()
{
    // The dialog stays open; the controller closes it when the pool reports the end.
    if (m_asking || m_pool == nullptr)
        return;
    int state = 0;
    if (FAILED(m_pool->GetImportState(&state)))
        return;
    uint32_t question = 0;
    if ((state & kBwSoundPoolConverting) != 0)
        question = 8002;
    else if ((state & kBwSoundPoolReferencing) != 0)
        question = 8027;
    else if ((state & kBwSoundPoolCopying) != 0)
        question = 8028;
    // With no phase under way there is nothing to stop, so the request is dropped.
    if (question == 0)
        return;
    (void)m_pool->PauseImport(1);
    m_asking = true;
    const int answer = ShowMessageId(question, MB_YESNO | MB_ICONEXCLAMATION);
    m_asking = false;
    (void)m_pool->PauseImport(0);
    // The pause is already lifted for both answers, so No simply lets the import run on.
    if (answer == IDYES)
        (void)m_pool->StopImport();
}
