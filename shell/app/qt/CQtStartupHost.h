#pragma once
// The running program's start-up host: the libburn version as the disc engine's, the
// work folder from the output step's settings, and the main window on Qt.

#include "shell/app/CBrantwellApp.h"

#include <string>

class CQtStartupHost final : public CStartupHost {
public:
    explicit CQtStartupHost(std::string commandLine) : m_commandLine(std::move(commandLine)) {}
    [[nodiscard]] uint32_t GetEngineVersion() override;
    bool GetWorkFolder(std::string& folder) override;
    int RunMainWindow(platform::InstanceChannel& channel) override;

private:
    std::string m_commandLine;
};
