/*
 * Runs the plug-in scan on a worker thread behind a progress dialog. Showing the dialog starts the
 * worker, which scans the VST folders, then DirectX, and posts its results to the UI thread, where
 * the last posted call closes the dialog. InstallEffectListScanDialog registers the runner that
 * wraps a manager for the dialog and steers the manager's progress messages to the bar.
 */
#include "app/prefs/EditingStepDialogs.h"

#include "app/prefs/CPropertyTreePage.h"
#include "editing/chains/EffectListScan.h"
#include "effects/effect-list/CEffectListManager.h"
#include "platform/messages/MessageTarget.h"
#include "platform/ui/CBWVelmoraProgressCtrl.h"
#include "platform/ui/Skin.h"
#include "shell/stage/RegisteredMessages.h"

#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>

CDlgEffectListScan::CDlgEffectListScan(QWidget* parent, IEffectListScan* list, int folderCount,
                                       const std::string* folders, int flag)
    : QDialog(parent), m_progress(new platform::ui::CBWVelmoraProgressCtrl(this)), m_list(list), m_folderCount(folderCount),
      m_folders(folders), m_flag(flag)
{
    platform::ui::SetControlId(*this, kTemplateId);
    setWindowTitle(CatalogueText(5025));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(CatalogueText(5039), this));
    // The VST scan fills the first half and the DirectX scan the second, so the bar is put at 100
    // between them and at 200 at the end.
    m_progress->setRange(0, 200);
    m_progress->setValue(0);
    m_progress->setMinimumWidth(320);
    layout->addWidget(m_progress);
    platform::ui::ApplySkin(*this);
}

CDlgEffectListScan::~CDlgEffectListScan()
{
    // Destroying a thread that is still joinable would terminate the program, and the worker uses
    // this object until it ends.
    if (m_worker.joinable())
        m_worker.join();
}

HRESULT CDlgEffectListScan::GetScanCounts(int& vst, int& dx) const
{
    vst = m_vstCount;
    dx = m_dxCount;
    return S_OK;
}

void CDlgEffectListScan::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Being shown again must not start a second scan. With no list, closing is queued, because
    // exec shows the dialog before its event loop runs.
    if (m_worker.joinable() || m_done || m_list == nullptr) {
        if (m_list == nullptr)
            QMetaObject::invokeMethod(this, [this] { m_done = true; accept(); }, Qt::QueuedConnection);
        return;
    }
    // The worker gets its own copy of the paths. A negative count is taken as 0, which skips the
    // VST scan.
    std::vector<std::string> folders(m_folders, m_folders + std::max(m_folderCount, 0));
    // A worker that cannot start ends the dialog at once.
    try {
        StartWorker(std::move(folders));
    } catch (...) {
        QMetaObject::invokeMethod(this, [this] { m_done = true; accept(); }, Qt::QueuedConnection);
    }
}

void CDlgEffectListScan::StartWorker(std::vector<std::string> folders)
{
    m_worker = std::thread([this, folders = std::move(folders)] {
        int vst = 0, dx = 0;
        // A scan that fails on its way still ends the dialog; the lists keep what it found.
        try {
            if (!folders.empty())
                (void)m_list->ScanVst(folders, &vst, m_flag != 0);
        } catch (...) {
            // An exception leaving the thread function would end the program, so it stops here,
            // the count becomes 0 and the DirectX scan still runs.
            vst = 0;
        }
        QMetaObject::invokeMethod(this, [this] { m_progress->setValue(100); }, Qt::QueuedConnection);
        try {
            (void)m_list->ScanDx(&dx, m_flag != 0);
        } catch (...) {
            dx = 0;
        }
        // The counts travel by value and are stored on the UI thread, so the members need no lock.
        QMetaObject::invokeMethod(
            this,
            [this, vst, dx] {
                m_vstCount = vst;
                m_dxCount = dx;
                m_progress->setValue(200);
                m_done = true;
                accept();
            },
            Qt::QueuedConnection);
    });
}

void CDlgEffectListScan::accept()
{
    // Enter reaches this too, so the call is ignored until the scan has reported its end.
    if (!m_done)
        return;
    if (m_worker.joinable())
        m_worker.join();
    QDialog::accept();
}

void CDlgEffectListScan::reject()
{
    // The scan cannot be interrupted; the dialog ends when it is done.
}

HRESULT CEffectListManagerRef::ScanVst(const std::vector<std::string>& folders, int* total, bool force)
{
    return m_manager.ScanVst(folders, total, force);
}

HRESULT CEffectListManagerRef::ScanDx(int* count, bool force)
{
    return m_manager.ScanDx(count, force);
}

HRESULT CEffectListManagerRef::SaveLists(const std::string& vstPath, const std::string& dxPath)
{
    return m_manager.SaveLists(vstPath, dxPath);
}

void CEffectListManagerRef::KeepStoredLists(const std::string& vstPath, const std::string& dxPath)
{
    m_manager.KeepStoredLists(vstPath, dxPath);
}

std::string CEffectListManagerRef::SaveFailure() const
{
    return m_manager.GetSaveFailure();
}

void InstallEffectListScanDialog()
{
    SetEffectListScanRunner([](CEffectListManager& manager, const std::vector<std::string>& folders) {
        CEffectListManagerRef scan(manager);
        CDlgEffectListScan dialog(nullptr, &scan, static_cast<int>(folders.size()), folders.data(), 1);
        auto* bar = dialog.findChild<platform::ui::CBWVelmoraProgressCtrl*>();
        // Declared after the dialog and so destroyed before it, which keeps bar valid for as long
        // as the handler exists. A negative position leaves the bar where it is.
        platform::MessageTarget progress("CDlgEffectListScanProgress", [bar](platform::Message& m) {
            const bool vst = m.id == g_msgEffectListScanNotifyVST;
            if (vst || m.id == g_msgEffectListScanNotifyDX)
                if (const int at = ScanProgressPosition(vst, m.wParam, m.lParam); at >= 0 && bar != nullptr)
                    bar->setValue(at);
            return platform::LResult{0};
        });
        // The message ids and the target must be set before exec, since showing the dialog starts
        // the scan.
        manager.SetVstScanMessage(g_msgEffectListScanNotifyVST);
        manager.SetDxScanMessage(g_msgEffectListScanNotifyDX);
        manager.SetNotifyWindow(progress.Handle());
        (void)dialog.exec();
        // Detaches the target before it goes out of scope; accept has joined the worker by then,
        // so no scan is still running.
        manager.SetNotifyWindow({});
    });
}
