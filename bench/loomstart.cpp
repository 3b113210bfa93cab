// loomstart: the program's own start, exactly as QVLD makes it, ended as soon as the main
// window shows: the whole-process time of a start to the first window. It loads its
// modules from its own folder, so bench/compare-jobs.sh runs a copy beside the program.
#include "app/CBrantwellDlg.h"
#include "app/CQtStartupHost.h"
#include "app/DefaultProgramParts.h"
#include "app/StagePalette.h"
#include "platform/messages/Messages.h"
#include "platform/messages/qt/QtMessagePump.h"
#include "platform/module/Module.h"
#include "platform/ui/TextCatalogue.h"
#include "shell/common/ui/CQtMessageBoxSink.h"
#include "shell/startup/CBrantwellApp.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ApplyStagePalette();
    platform::QtMessagePump pump;
    platform::ui::CTextCatalogue catalogue;
    (void)catalogue.LoadFile(platform::ProgramFolder() / "Text" / "QVLDRes.txt");
    std::string title = catalogue.Text(57344);
    if (title.empty())
        title = "Marovane Loomdeck";
    QApplication::setApplicationName(QString::fromStdString(title));
    CQtMessageBoxSink sink(catalogue, title);
    CMessageBoxSink* previous = SetMessageBoxSink(&sink);
    CQtStartupHost host(std::string(), DefaultProgramParts());
    bool shown = false;
    host.SetWindowShown([&shown](CBrantwellDlg& dialog) {
        shown = true;
        // Once the window has painted: the loop's first turn after the show.
        QTimer::singleShot(0, &dialog, [&dialog] {
            platform::PostQuitMessage(0);
            dialog.close();
        });
    });
    const int code = CBrantwellApp::InitInstance(host, "");
    SetMessageBoxSink(previous);
    return shown ? code : 1;
}
