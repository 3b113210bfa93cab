#pragma once
// The project manager: the project folders of the work directory with their sizes, the
// project files of the selected folder, and deleting a folder. UI thread.

#include "shell/controllers/CProjectManagerModel.h"

#include <QDialog>
#include <QTimer>

class QPushButton;
class QTreeWidget;

class CDlgProjectManager final : public QDialog {
    Q_OBJECT
public:
    // The controller is not owned.
    CDlgProjectManager(CLDControllerProject& controller, QWidget* parent = nullptr);

    [[nodiscard]] QTreeWidget& ProjectList() const noexcept { return *m_list; }
    [[nodiscard]] QTreeWidget& ProjectTree() const noexcept { return *m_tree; }
    [[nodiscard]] QPushButton& DeleteButton() const noexcept { return *m_delete; }
    // Shows the project files of the selected folder at once (the timer does it after
    // the selection has rested).
    void ShowSelectedFolder();

private:
    void FillList();
    void OnDelete();
    [[nodiscard]] int Selected() const;

    CProjectManagerModel m_model;
    QTreeWidget* m_list;
    QTreeWidget* m_tree;
    QPushButton* m_delete;
    QTimer m_rest;
};
