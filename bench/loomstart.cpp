// loomstart: the program's own start, exactly as QVLD makes it, ended as soon as the main
// window shows: the whole-process time of a start to the first window. It loads its
// modules from its own folder, so bench/compare-jobs.sh runs a copy beside the program.
//
// `loomstart new` goes on as the user does: the opening screen's New, ended once the new
// project's first step ("Step1") has painted. It prints the seconds from the click to
// that paint ("new project to Step 1: S s") on standard output.
#include "app/CBrantwellDlg.h"
#include "app/ProgramMain.h"
#include "platform/messages/Messages.h"
#include "shell/stage/CZuStageCustom.h"

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

void Quit(CBrantwellDlg& dialog)
{
    platform::PostQuitMessage(0);
    dialog.close();
}

} // namespace

int main(int argc, char** argv)
{
    // The job's word is no file argument of the program's.
    const bool newProject = argc > 1 && std::strcmp(argv[1], "new") == 0;
    if (newProject) {
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    bool shown = false;
    bool reached = !newProject;
    const int code = RunProgram(argc, argv, [&](CBrantwellDlg& dialog) {
        shown = true;
        // Once the window has painted: the loop's first turn after the show.
        QTimer::singleShot(0, &dialog, [&] {
            if (!newProject) {
                Quit(dialog);
                return;
            }
            CZuStageCustom& stage = dialog.Stage();
            const auto clicked = std::chrono::steady_clock::now();
            stage.DispatchCommand({"Project", "New", {}, {}, {}});
            reached = stage.GetSceneChanger().GetCurrentScene() == "Step1";
            // The step's first paint: the loop's first turn after the change.
            QTimer::singleShot(0, &dialog, [&, clicked] {
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - clicked;
                if (reached)
                    std::printf("new project to Step 1: %.3f s\n", took.count());
                else
                    std::fprintf(stderr, "loomstart: New did not reach Step 1\n");
                Quit(dialog);
            });
        });
    });
    return shown && reached ? code : 1;
}
