#pragma once
// One QApplication for the whole test program: the X11 platform when a display is
// set, the offscreen one otherwise.

#include <QApplication>

#include <cstdlib>

namespace fxhost::testing {

inline void EnsureTestApp()
{
    if (QApplication::instance())
        return;
    const char* display = std::getenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", display && *display ? "xcb" : "offscreen", 1);
    static int argc = 1;
    static char name[] = "fxhost_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv); // lives for the whole test program
    (void)app;
}

} // namespace fxhost::testing
