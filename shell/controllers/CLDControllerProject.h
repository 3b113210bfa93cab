#pragma once
// The project controller: owns the current project and makes, opens, saves and lists
// projects. Dialogs come from a host so that the controller runs without windows.
// UI thread.

#include "shell/controllers/CLDViewProject.h"
#include "shell/controllers/ILDProject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBWRecentFileList;
class CLDControllerProject;

// The dialogs the controller opens.
class CLDProjectDialogs {
public:
    virtual ~CLDProjectDialogs() = default;
    // The open dialog: false on Cancel, else the chosen path.
    virtual bool ChooseProjectFile(const std::string& initialFolder, std::string& path) = 0;
    // The save-as dialog: false on Cancel, else the project name and the file path.
    virtual bool ChooseSaveAs(const std::string& currentName, std::string& name, std::string& path) = 0;
    // The project manager, modally: IDOK, or IDCANCEL when closed with Cancel.
    virtual int RunProjectManager(CLDControllerProject& /*controller*/) { return 2; }
};

// What the controller asks of the stage that creates it.
class CLDProjectStage {
public:
    virtual ~CLDProjectStage() = default;
    // Before the current project is deleted: the undo history goes back to its save
    // point and is cleared, and the play/record managers let go of the project.
    virtual void ReleaseProject() {}
    // The kind of the current input device (4: an ASIO device); -1 without one.
    [[nodiscard]] virtual int GetCurrentInputDevice() { return -1; }
};

class CLDControllerProject {
public:
    virtual ~CLDControllerProject() = default;
    virtual ILDProject* NewProject(const std::string& name) = 0;
    virtual ILDProject* NewDefaultProject() = 0;
    virtual ILDProject* OpenProject(const std::string& path) = 0;
    virtual ILDProject* OpenProjectDialog(bool& chosen) = 0;
    virtual void AddView(CLDViewProject* view) = 0;
    virtual void RemoveView(CLDViewProject* view) = 0;
    virtual bool SaveProjectTo(const std::string& path) = 0;
    virtual bool SaveProject() = 0;
    virtual bool SaveProjectAs() = 0;
    // Runs the project manager; true unless it ended with Cancel.
    virtual bool ShowProjectManager() = 0;
    // Deletes the project files of a folder ("*.smp" directly in it), or with whole the
    // folder and all it holds; then its entries leave the recent file list. False when
    // nothing could be deleted, for a path that is not a folder, and for the folder of
    // the current project.
    virtual bool DeleteProject(const std::string& folder, bool whole) = 0;
    [[nodiscard]] virtual ILDProject* GetProject() const = 0;
    // Counts the projects the controller has made or loaded: a project that takes the
    // place of another has a number of its own, even at the address of the one it
    // replaced. 0: not counted.
    [[nodiscard]] virtual uint64_t GetProjectSerial() const { return 0; }
    virtual void SetProjectMode(int mode) = 0;
    [[nodiscard]] virtual int GetProjectMode() const = 0;
    virtual bool NotifyNewProject() = 0;
    virtual bool NotifyOpenProject() = 0;
    virtual int ListProjects(std::vector<std::string>& titles, std::vector<std::string>& paths) = 0;
    [[nodiscard]] virtual HRESULT QuerySaveChanges(bool& saved) = 0;
    [[nodiscard]] virtual bool IsNewProject() const = 0;
    [[nodiscard]] virtual bool IsProjectFolder(const std::string& folder) const = 0;
    // At the start: when the folder for new projects still holds takes or imports of a
    // project that was never saved (the program ended without asking), offers to keep
    // them as a project of the work directory. Nothing is deleted here.
    virtual void OfferLeftFilesAsProject() {}
};

class CLDControllerProjectImp final : public CLDControllerProject {
public:
    // The factory and the dialogs are not owned and outlive the controller.
    CLDControllerProjectImp(ILDProjectFactory& factory, CLDProjectDialogs& dialogs);
    ~CLDControllerProjectImp() override;

    ILDProject* NewProject(const std::string& name) override;
    ILDProject* NewDefaultProject() override { return NewProject({}); }
    ILDProject* OpenProject(const std::string& path) override;
    ILDProject* OpenProjectDialog(bool& chosen) override;
    void AddView(CLDViewProject* view) override;
    void RemoveView(CLDViewProject* view) override;
    bool SaveProjectTo(const std::string& path) override;
    bool SaveProject() override;
    bool SaveProjectAs() override;
    bool ShowProjectManager() override;
    bool DeleteProject(const std::string& folder, bool whole) override;
    [[nodiscard]] ILDProject* GetProject() const override { return m_project.get(); }
    [[nodiscard]] uint64_t GetProjectSerial() const override { return m_projectSerial; }
    void SetProjectMode(int mode) override;
    [[nodiscard]] int GetProjectMode() const override { return m_mode; }
    bool NotifyNewProject() override;
    bool NotifyOpenProject() override;
    int ListProjects(std::vector<std::string>& titles, std::vector<std::string>& paths) override;
    [[nodiscard]] HRESULT QuerySaveChanges(bool& saved) override;
    [[nodiscard]] bool IsNewProject() const override;
    [[nodiscard]] bool IsProjectFolder(const std::string& folder) const override;
    void OfferLeftFilesAsProject() override;

    // The stage around the controller (not owned; may be null).
    void SetStage(CLDProjectStage* stage) noexcept { m_stage = stage; }
    // The list whose entries deleted projects leave (not owned; may be null).
    void SetRecentFileList(CBWRecentFileList* list) noexcept { m_recent = list; }
    // The folder of the project last made or opened, without a trailing '/'.
    [[nodiscard]] std::string GetCurrentProjectPath() const { return m_currentPath; }
    // Prepares the one folder for new projects below base: base + "/." + the name (text 4),
    // hidden by its leading dot and, when `empty`, emptied. "" (and nothing touched) when
    // the name is empty, holds a separator or is "." or "..", or the folder cannot be made.
    [[nodiscard]] static std::string PrepareNewProjectFolder(const std::string& base, const std::string& name,
                                                             bool empty = true);
    // The `settingfile` values of the effects of a project file that are bare file names.
    [[nodiscard]] static std::vector<std::string> EffectSettingFiles(const std::string& projectFile);

private:
    ILDProject* CreateProject(const std::string& name);
    // Whether the folder for new projects may be emptied: true when it holds no takes or
    // imports, when the user declined to save them, or once they were kept as a project
    // after the user's answer.
    bool MayEmptyNewProjectFolder(const std::string& workDir);
    // Moves the folder for new projects to a visible project folder of the work directory
    // with a project file of one track per sound file. "" on success, else the reason;
    // on failure the files stay where they were.
    std::string KeepAsProject(const std::string& workDir, const std::vector<std::string>& files, std::string& kept);

    ILDProjectFactory& m_factory;
    CLDProjectDialogs& m_dialogs;
    std::unique_ptr<ILDProject> m_project;
    uint64_t m_projectSerial = 0;
    std::vector<CLDViewProject*> m_views;
    CBWRecentFileList* m_recent = nullptr;
    CLDProjectStage* m_stage = nullptr;
    int m_mode = 1;
    std::string m_currentPath;
    // The user answered No to saving the unsaved new project: its files may go.
    bool m_discardAnswered = false;
};
