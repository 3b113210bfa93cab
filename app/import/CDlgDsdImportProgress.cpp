/*
 * Shows how far a recorder import has come and lets the user break it off. Data runs one way: a
 * setter packs its values into a message, and OnMessage unpacks it and writes the labels and bars.
 * Control runs back through two events: reject holds the worker, asks, and may signal the cancel.
 * SetEvents and a phase of 1 or 2 have to come first, since without them reject does nothing.
 */
#include "app/import/CDlgDsdImportProgress.h"

#include "platform/messages/Messages.h"
#include "platform/ui/CBWVelmoraProgressCtrl.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const platform::MessageId kPhase = platform::RegisterMessage("QVLDDsdImportProgressPhase");
const platform::MessageId kFile = platform::RegisterMessage("QVLDDsdImportProgressFile");
const platform::MessageId kProgress = platform::RegisterMessage("QVLDDsdImportProgressUpdate");
const platform::MessageId kClose = platform::RegisterMessage("QVLDDsdImportProgressClose");

// Owns a copy of the text, because the message is handled later, when the caller's string may be
// gone.
struct TextPayload final : platform::MessagePayload {
    explicit TextPayload(std::string t) : text(std::move(t)) {}
    std::string text;
};

struct ProgressPayload final : platform::MessagePayload {
    int file = 0;
    int whole = 0;
    int64_t seconds = -1;
};

} // namespace

CDlgDsdImportProgress::CDlgDsdImportProgress(QWidget* parent)
    : QDialog(parent), m_fileBar(new platform::ui::CBWVelmoraProgressCtrl(this)),
      m_wholeBar(new platform::ui::CBWVelmoraProgressCtrl(this)), m_phaseText(new QLabel(this)),
      m_time(new QLabel(this)), m_percent(new QLabel(this)), m_file(new QLabel(this)), m_static(new QLabel(this))
{
    m_target = std::make_unique<platform::MessageTarget>(
        "CDlgDsdImportProgress", [this](platform::Message& message) { return OnMessage(message); });
    m_fileBar->setObjectName("1314");
    m_wholeBar->setObjectName("1315");
    m_phaseText->setObjectName("1316");
    m_time->setObjectName("1317");
    m_percent->setObjectName("1318");
    m_file->setObjectName("1319");
    m_static->setObjectName("1320");
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName("2");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_phaseText);
    layout->addWidget(m_file);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_fileBar, 1);
    fileRow->addWidget(m_percent);
    layout->addLayout(fileRow);
    layout->addWidget(m_wholeBar);
    auto* row = new QHBoxLayout;
    row->addWidget(m_time);
    row->addStretch();
    row->addWidget(m_static);
    row->addWidget(cancel);
    layout->addLayout(row);
    setWindowTitle(QString::fromStdString(LoadMessageText(57344)));
    setModal(true);
    resize(420, 170);
    m_fileBar->setRange(0, 100);
    m_wholeBar->setRange(0, 100);
    m_percent->setText(QString::fromStdString(FillTextId(11020, {"0"})));
    // Escape and closing the window also end in reject for a QDialog, so they ask the same
    // question.
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
}

CDlgDsdImportProgress::~CDlgDsdImportProgress()
{
    m_fileBar->StopAnimation();
    m_wholeBar->StopAnimation();
}

void CDlgDsdImportProgress::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    (void)m_fileBar->StartAnimation(false);
    (void)m_wholeBar->StartAnimation(false);
    // The event is manual, so it stays set and a wait that begins later passes at once.
    m_shown.Set();
}

void CDlgDsdImportProgress::SetPhase(int phase)
{
    (void)platform::PostMessage(Target(), kPhase, static_cast<platform::WParam>(phase));
}

void CDlgDsdImportProgress::SetFileName(const std::string& name)
{
    (void)platform::PostMessage(Target(), kFile, 0, 0, std::make_unique<TextPayload>(name));
}

void CDlgDsdImportProgress::UpdateProgress(int filePercent, int wholePercent, int64_t remainingSeconds)
{
    auto payload = std::make_unique<ProgressPayload>();
    // A percent of -1, meaning not known, becomes 0 here, and 130 would become 100. The seconds
    // stay unclamped, as OnMessage reads a negative value as not known.
    payload->file = std::clamp(filePercent, 0, 100);
    payload->whole = std::clamp(wholePercent, 0, 100);
    payload->seconds = remainingSeconds;
    (void)platform::PostMessage(Target(), kProgress, 0, 0, std::move(payload));
}

void CDlgDsdImportProgress::PostClose(platform::TargetHandle dialog)
{
    (void)platform::PostMessage(dialog, kClose);
}

platform::LResult CDlgDsdImportProgress::OnMessage(platform::Message& message)
{
    if (message.id == kPhase) {
        const int phase = static_cast<int>(message.wParam);
        // The phase also decides whether reject may ask, so a value other than 1 or 2 switches
        // Cancel off along with the text.
        m_phase = phase == 1 || phase == 2 ? phase : 0;
        m_phaseText->setText(m_phase == 0 ? QString() : QString::fromStdString(LoadMessageText(m_phase == 1 ? 8018 : 8026)));
    } else if (message.id == kFile) {
        if (auto* text = dynamic_cast<TextPayload*>(message.payload.get()))
            m_file->setText(QString::fromStdString(text->text));
    } else if (message.id == kProgress) {
        // A known time is written only from 3 percent of the file on. At 2 percent with 90 seconds
        // left the label keeps what it showed; at 3 percent it gets the new text.
        if (auto* progress = dynamic_cast<ProgressPayload*>(message.payload.get())) {
            m_fileBar->setValue(progress->file);
            m_wholeBar->setValue(progress->whole);
            m_percent->setText(QString::fromStdString(FillTextId(11020, {std::to_string(progress->file)})));
            // The time stays empty while it is not known.
            if (progress->seconds < 0)
                m_time->clear();
            else if (progress->file >= 3)
                m_time->setText(QString::fromStdString(ImportRemainingText(progress->seconds)));
        }
    } else if (message.id == kClose) {
        accept();
    }
    return 0;
}

// Leaves the dialog open whatever the answer: the base class's reject is not called, and the close
// message ends the dialog through accept. m_asking drops a second Cancel that arrives while the
// question is open.
void CDlgDsdImportProgress::reject()
{
    if (m_asking || m_pause == nullptr || m_cancel == nullptr || m_phase == 0)
        return;
    m_asking = true;
    m_pause->Reset();
    const int answer = ShowMessageId(m_phase == 1 ? 8028 : 8027, MB_YESNO | MB_ICONEXCLAMATION);
    // Set on either answer, or a worker waiting for the pause event would stay held.
    m_pause->Set();
    m_asking = false;
    if (answer == IDYES)
        m_cancel->Set();
}
