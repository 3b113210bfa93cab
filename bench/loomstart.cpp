// loomstart: the program's own start, exactly as QVLD makes it, ended as soon as the main
// window shows: the whole-process time of a start to the first window. It loads its
// modules from its own folder, so bench/compare-jobs.sh runs a copy beside the program.
#include "app/CBrantwellDlg.h"
#include "app/ProgramMain.h"
#include "platform/messages/Messages.h"

#include <QTimer>

int main(int argc, char** argv)
{
    bool shown = false;
    const int code = RunProgram(argc, argv, [&shown](CBrantwellDlg& dialog) {
        shown = true;
        // Once the window has painted: the loop's first turn after the show.
        QTimer::singleShot(0, &dialog, [&dialog] {
            platform::PostQuitMessage(0);
            dialog.close();
        });
    });
    return shown ? code : 1;
}
