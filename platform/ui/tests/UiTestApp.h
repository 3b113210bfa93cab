#pragma once
// The Qt application object that widget tests need, made once per test process on
// the offscreen platform unless the environment names another.

#include <cstdlib>
#include <string_view>

#include <QApplication>
#include <QThreadPool>

namespace platform::ui::uitest {

inline QApplication& EnsureApplication()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *app;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // X11 asked for without a display: offscreen (the X11 cases then skip), unless X11
    // is required, where Qt's refusal fails the test program.
    const char* display = std::getenv("DISPLAY");
    if (std::string_view(std::getenv("QT_QPA_PLATFORM")) == "xcb" && (display == nullptr || *display == '\0') &&
        std::getenv("QVLD_REQUIRE_X11") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own teardown at process exit would race its input devices.
    static QApplication* app = new QApplication(argc, argv);
#if defined(__SANITIZE_THREAD__)
    // Qt splits large image work over its global thread pool, whose threads hand their
    // own bookkeeping to each other under locks that ThreadSanitizer cannot see (Qt is not
    // built with it, and that code has no exported symbol to suppress by). One pool thread
    // that never expires leaves that hand-over out; the work itself still runs on it.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
#endif
    return *app;
}

// A base for fixtures whose members are widgets: bases are made before members.
struct WithApplication {
    WithApplication() { EnsureApplication(); }
};

} // namespace platform::ui::uitest
