#pragma once
// The project manager: the project folders of the work directory with their sizes, the
// project files of the selected folder, and deleting a folder. UI thread.

#include "shell/controllers/CLDControllerConvert.h"
#include "shell/controllers/CProjectManagerModel.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <vector>

class QPushButton;
class QTreeWidget;

class CDlgProjectManager final : public QDialog {
    Q_OBJECT
public:
    // The controller is not owned. Without a conversion controller project files are
    // still read and shown, and Convert is not offered.
    CDlgProjectManager(CLDControllerProject& controller, QWidget* parent = nullptr,
                       std::unique_ptr<CLDControllerConvert> convert = nullptr);
    ~CDlgProjectManager() override;

    // The DSD engine manager (not owned; null: none). Convert needs one.
    void SetDSDManager(CBWDSDProcessManager* manager);
    [[nodiscard]] QPushButton& ConvertButton() const noexcept { return *m_convert; }
    // The rest before the tree follows the selection (500 ms).
    void SetRestInterval(int milliseconds) { m_rest.setInterval(milliseconds); }
    // The projects read from the selected folder's files.
    [[nodiscard]] const std::vector<std::unique_ptr<ILDProject>>& LoadedProjects() const noexcept { return m_loaded; }

    [[nodiscard]] QTreeWidget& ProjectList() const noexcept { return *m_list; }
    [[nodiscard]] QTreeWidget& ProjectTree() const noexcept { return *m_tree; }
    [[nodiscard]] QPushButton& DeleteButton() const noexcept { return *m_delete; }
    // Shows the project files of the selected folder at once (the timer does it after
    // the selection has rested).
    void ShowSelectedFolder();

private:
    void FillList();
    void OnDelete();
    void OnConvert();
    [[nodiscard]] std::unique_ptr<ILDProject> LoadProject(const std::string& path);
    void ClearTree();
    void UpdateButtons();
    [[nodiscard]] int Selected() const;

    CProjectManagerModel m_model;
    QTreeWidget* m_list;
    QTreeWidget* m_tree;
    QPushButton* m_delete;
    QPushButton* m_convert;
    QTimer m_rest;
    std::unique_ptr<CLDControllerConvert> m_convertController;
    CBWDSDProcessManager* m_dsdManager = nullptr;
    // Every project read for the tree stays alive until the tree is emptied: tree items
    // point to them.
    std::vector<std::unique_ptr<ILDProject>> m_loaded;
};
