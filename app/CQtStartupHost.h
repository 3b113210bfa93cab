#pragma once
// The running program's start-up host: the libburn version as the disc engine's, the
// work folder from the output step's settings, and the main window on Qt with the
// program's parts.

#include "shell/stage/ProgramParts.h"
#include "shell/startup/CBrantwellApp.h"

#include <functional>
#include <string>

class CBrantwellDlg;

class CQtStartupHost final : public CStartupHost {
public:
    explicit CQtStartupHost(std::string commandLine, CProgramParts parts = {})
        : m_commandLine(std::move(commandLine)), m_parts(std::move(parts))
    {
    }
    [[nodiscard]] uint32_t GetPxEngineVersion() override;
    bool GetWorkFolder(std::string& folder) override;
    // Registers the item makers, makes the effect host and the project factory, then
    // shows the main window and runs the event loop until it ends.
    int RunMainWindow(platform::InstanceChannel& channel) override;

    // Called with the main window once it is shown, before the loop runs (tests).
    void SetWindowShown(std::function<void(CBrantwellDlg&)> shown) { m_shown = std::move(shown); }

private:
    std::string m_commandLine;
    CProgramParts m_parts;
    std::function<void(CBrantwellDlg&)> m_shown;
};
