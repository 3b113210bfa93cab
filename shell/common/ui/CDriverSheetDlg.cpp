/*
 * Ties an engine's edit session to the life of a dialog. The first show begins the session and
 * opens the sheet; accept or reject ends it before the base class closes the dialog. The caller
 * sets the engine and the driver index beforehand, and without an engine just the empty dialog
 * runs.
 */
#include "shell/common/ui/CDriverSheetDlg.h"

#include "platform/ui/Skin.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/TextIds.h"

#include <QPushButton>

namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 360;

} // namespace

CDriverSheetDlg::CDriverSheetDlg(QWidget* parent) : QDialog(parent), m_sheetArea(new QWidget(this))
{
    platform::ui::ApplySkin(*this);
    setWindowTitle(QString::fromStdString(LoadMessageText(kTextDriverSheetCaption)));
    setFixedSize(kWidth, kHeight);
    platform::ui::SetControlId(*m_sheetArea, kSheetArea);
    // The area is 416 by 303 and ends at y 315, 12 above the buttons at y 327.
    m_sheetArea->setGeometry(12, 12, kWidth - 24, kHeight - 24 - 21 - 12);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    platform::ui::SetControlId(*ok, IDOK);
    platform::ui::SetControlId(*cancel, IDCANCEL);
    ok->setGeometry(kWidth - 12 - 2 * 88 - 6, kHeight - 12 - 21, 88, 21);
    cancel->setGeometry(kWidth - 12 - 88, kHeight - 12 - 21, 88, 21);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CDriverSheetDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CDriverSheetDlg::reject);
}

void CDriverSheetDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Qt can show a dialog more than once; a second pass would replace the kept copy and open
    // another sheet.
    if (m_initialised)
        return;
    m_initialised = true;
    if (m_engine != nullptr) {
        (void)m_engine->BeginDriverEdit();
        (void)m_engine->OpenDriverSheet(m_driverIndex, m_sheetArea, 0, 0);
    }
}

void CDriverSheetDlg::accept()
{
    // The sheet's values have to be taken over before they can be committed.
    if (m_engine != nullptr) {
        (void)m_engine->EndDriverSheet(&m_resultIndex);
        (void)m_engine->CommitDriverEdit();
    }
    QDialog::accept();
}

void CDriverSheetDlg::reject()
{
    // Stays -1 when there is no engine to write an index.
    m_resultIndex = -1;
    if (m_engine != nullptr) {
        (void)m_engine->EndDriverSheet(&m_resultIndex);
        (void)m_engine->RestoreDriverSheet(nullptr);
    }
    QDialog::reject();
}
