/*
 * Answers the start-up code's questions about version and work folder and runs the main window.
 * RunMainWindow prepares the item classes, the effect host, the project factory and the window
 * provider before it makes the dialog, then stays in Qt's event loop and returns its exit code.
 */
#include "app/CQtStartupHost.h"

#include "app/CBrantwellDlg.h"
#include "fxhost/wnd/BwQtWindows.h"
#include "fxhost/wnd/BwQtWindows.h"
#include "model/formats/IMtEffectHost.h"
#include "output/work/WorkFolders.h"
#include "shell/controllers/CLDModelProject.h"

#include <libburn/libburn.h>

#include <QApplication>

uint32_t CQtStartupHost::GetPxEngineVersion()
{
    int major = 0, minor = 0, micro = 0;
    burn::burn_version(&major, &minor, &micro);
    return CBrantwellApp::PackVersion(major, minor, micro);
}

bool CQtStartupHost::GetWorkFolder(std::string& folder)
{
    std::string projectName, soundDir;
    return GetWorkFolderSettings(folder, projectName, soundDir);
}

int CQtStartupHost::RunMainWindow(platform::InstanceChannel& channel)
{
    std::string layout, images;
    GetStageLayoutPath(layout);
    GetImageDataPath(images);
    (void)m_parts.RegisterItemClasses();
    const std::unique_ptr<IMtEffectHost> effectHost = m_parts.effectHost ? m_parts.effectHost() : nullptr;
    // effectHost is owned here and declared first, so it outlives the factory and the dialog; it
    // is null when the parts offer no maker.
    CLDModelProjectFactory projects(effectHost.get());
    // Plug-in editors and idle timers live in Qt windows while the main window does.
    fxhost::BwQtWindowProvider windows;
    fxhost::BwSetWindowProvider(&windows);
    CBrantwellDlg dialog(projects, layout, images, m_commandLine, &channel, &m_parts);
    dialog.PlaceFromSettings();
    dialog.show();
    if (m_shown)
        m_shown(dialog);
    const int code = QApplication::exec();
    // The provider is a local registered by its address, so it must be withdrawn before this
    // function returns.
    fxhost::BwSetWindowProvider(nullptr);
    return code;
}
