/*
 * Answers the start-up code's questions about version and work folder, then builds the main window
 * and runs the Qt event loop until it ends.
 */
#include "shell/app/qt/CQtStartupHost.h"

#include "output/work/WorkFolders.h"
#include "shell/app/qt/CBrantwellDlg.h"
#include "shell/controllers/CLDModelProject.h"

#include <libburn/libburn.h>

#include <QApplication>

uint32_t CQtStartupHost::GetEngineVersion()
{
    int major = 0, minor = 0, micro = 0;
    burn::burn_version(&major, &minor, &micro);
    return CBrantwellApp::PackVersion(major, minor, micro);
}

bool CQtStartupHost::GetWorkFolder(std::string& folder)
{
    // The settings call fills three values; these two are dropped.
    std::string projectName, soundDir;
    return GetWorkFolderSettings(folder, projectName, soundDir);
}

int CQtStartupHost::RunMainWindow(platform::InstanceChannel& channel)
{
    std::string layout, images;
    GetStageLayoutPath(layout);
    GetImageDataPath(images);
    // Declared before the dialog that receives it, so it is destroyed after the dialog.
    CLDModelProjectFactory projects;
    CBrantwellDlg dialog(projects, layout, images, m_commandLine, &channel);
    dialog.PlaceFromSettings();
    dialog.show();
    return QApplication::exec();
}
