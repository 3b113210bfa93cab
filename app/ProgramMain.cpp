#include "app/ProgramMain.h"

#include "app/CQtStartupHost.h"
#include "app/DefaultProgramParts.h"
#include "app/StagePalette.h"
#include "platform/messages/qt/QtMessagePump.h"
#include "platform/module/Module.h"
#include "platform/ui/TextCatalogue.h"
#include "shell/common/ui/CQtMessageBoxSink.h"
#include "shell/startup/CBrantwellApp.h"

#include <QApplication>

int RunProgram(int argc, char** argv, std::function<void(CBrantwellDlg&)> shown)
{
    QApplication app(argc, argv);
    // The dialogs take the colours of the dark stage they open on.
    ApplyStagePalette();
    // Pumps the message targets of this thread for as long as the program runs.
    platform::QtMessagePump pump;
    platform::ui::CTextCatalogue catalogue;
    (void)catalogue.LoadFile(platform::ProgramFolder() / "Text" / "QVLDRes.txt");
    std::string title = catalogue.Text(57344);
    if (title.empty())
        title = "Marovane Loomdeck";
    QApplication::setApplicationName(QString::fromStdString(title));
    CQtMessageBoxSink sink(catalogue, title);
    CMessageBoxSink* previous = SetMessageBoxSink(&sink);
    // The file argument is handed on exactly as it came.
    CQtStartupHost host(argc > 1 ? std::string(argv[1]) : std::string(), DefaultProgramParts());
    if (shown)
        host.SetWindowShown(std::move(shown));
    const int code = CBrantwellApp::InitInstance(host, argc > 1 ? argv[1] : "");
    SetMessageBoxSink(previous);
    return code;
}
