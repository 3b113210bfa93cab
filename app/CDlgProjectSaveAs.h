#pragma once
// The save-as dialog: a project name and the folder the project goes to. For a new
// project the folder follows the name inside the work directory, made a valid and
// unused folder name. UI thread.

#include <QDialog>

#include <string>

class CLDControllerProject;
class QLineEdit;
namespace platform::ui {
class CByteLimitEdit;
}

class CDlgProjectSaveAs final : public QDialog {
    Q_OBJECT
public:
    // The controller is not owned.
    CDlgProjectSaveAs(CLDControllerProject& controller, QWidget* parent = nullptr);

    // After OK: the full path of the new project file.
    [[nodiscard]] std::string GetPath() const { return m_path; }
    [[nodiscard]] std::string GetName() const;
    [[nodiscard]] platform::ui::CByteLimitEdit& NameEdit() const noexcept { return *m_name; }
    [[nodiscard]] QLineEdit& FolderEdit() const noexcept { return *m_folder; }

public slots:
    void accept() override;

private:
    void OnNameChanged();

    platform::ui::CByteLimitEdit* m_name;
    QLineEdit* m_folder;
    std::string m_workDirectory;
    bool m_newProject = false;
    std::string m_path;
};
