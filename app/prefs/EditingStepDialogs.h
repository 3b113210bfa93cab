#pragma once
// The plug-in scan dialog (402), which the preferences share with the editing step.
// UI thread only, except the scan, which runs on the dialog's worker thread while the
// dialog is shown.

#include "platform/Result.h"

#include <QDialog>

#include <string>
#include <thread>
#include <vector>

namespace platform::ui {
class CBWVelmoraProgressCtrl;
}

// What the scan dialog drives: the effect list manager's scans and list files.
class IEffectListScan {
public:
    virtual ~IEffectListScan() = default;
    virtual HRESULT ScanVst(const std::vector<std::string>& folders, int* total, bool force) = 0;
    virtual HRESULT ScanDx(int* count, bool force) = 0;
    [[nodiscard]] virtual HRESULT SaveLists(const std::string& vstPath, const std::string& dxPath) = 0;
    // Reads the stored lists before a rescan removes them, for the save to weigh the
    // new lists against.
    virtual void KeepStoredLists(const std::string& /*vstPath*/, const std::string& /*dxPath*/) {}
    // After a failed save, the file and the reason ("path: reason"); empty when unknown.
    [[nodiscard]] virtual std::string SaveFailure() const { return {}; }
};

class CEffectListManager;

// The scans of an effect list manager (not owned) as the scan dialog drives them.
class CEffectListManagerRef : public IEffectListScan {
public:
    explicit CEffectListManagerRef(CEffectListManager& manager) noexcept : m_manager(manager) {}
    HRESULT ScanVst(const std::vector<std::string>& folders, int* total, bool force) override;
    HRESULT ScanDx(int* count, bool force) override;
    HRESULT SaveLists(const std::string& vstPath, const std::string& dxPath) override;
    void KeepStoredLists(const std::string& vstPath, const std::string& dxPath) override;
    [[nodiscard]] std::string SaveFailure() const override;

private:
    CEffectListManager& m_manager;
};

class CDlgEffectListScan final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 402;

    // The list object and the folder paths are the caller's; the caller frees the paths
    // after the dialog has ended. Every caller passes flag 1.
    CDlgEffectListScan(QWidget* parent, IEffectListScan* list, int folderCount, const std::string* folders, int flag);
    ~CDlgEffectListScan() override;

    // VST and DirectX plug-ins found; 0 until the scan has ended.
    HRESULT GetScanCounts(int& vst, int& dx) const;
    [[nodiscard]] IEffectListScan* List() const noexcept { return m_list; }
    [[nodiscard]] int FolderCount() const noexcept { return m_folderCount; }
    [[nodiscard]] const std::string* Folders() const noexcept { return m_folders; }
    [[nodiscard]] int Flag() const noexcept { return m_flag; }

    // Enter and Escape do nothing while the scan runs; the dialog closes itself.
    void reject() override;
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StartWorker(std::vector<std::string> folders);
    platform::ui::CBWVelmoraProgressCtrl* m_progress;
    IEffectListScan* m_list;
    int m_folderCount;
    const std::string* m_folders;
    int m_flag;
    int m_vstCount = 0;
    int m_dxCount = 0;
    void* m_internal = nullptr;
    std::thread m_worker;
    bool m_done = false;
};

// Makes this dialog the editing step's plug-in scan (its bar follows the scan's
// progress messages).
void InstallEffectListScanDialog();
