#pragma once
// What the project manager asks of the project conversion controller: the DSD engine
// to convert with, reading a project file into a project object, the size of a folder,
// and running the conversion setup dialog over the projects of a folder. UI thread.

#include "shell/controllers/ILDProject.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBWDSDProcessManager;
class QWidget;

class CLDControllerConvert {
public:
    virtual ~CLDControllerConvert() = default;
    // The DSD engine's processing object (not owned; may be null).
    virtual HRESULT SetDSDProcess(CBWDSDProcessManager* process) = 0;
    // The project read from the file; null after the controller's own message.
    [[nodiscard]] virtual std::unique_ptr<ILDProject> LoadProject(const std::string& path) = 0;
    // The folder's size in kilobytes.
    [[nodiscard]] virtual uint64_t GetFolderSizeKB(const std::string& folder) = 0;
    // Runs the conversion setup over the projects with one preselected; true when a
    // conversion was made.
    virtual bool RunConvertSetup(QWidget* parent, const std::vector<ILDProject*>& projects, int preselect) = 0;
};
