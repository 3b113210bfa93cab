#pragma once
// Shows a CFrame inside a host's native X11 window, and the editor thread rules.
//
// The editor thread is the thread of the process's QApplication. In a host without
// Qt the kit makes one on the thread of the first open and runs its events from the
// editor's idle. Values arriving on other threads wait in PendingValues for the
// editor's idle.

#include "platform/vst/gui/VstGui.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QWidget;
class QWindow;

namespace platform::vst::gui {

// True on the editor thread, and in a process without any Qt application. Allocates
// nothing once the editor thread has asked (the editors ask when they are made and
// opened), so the audio thread may ask.
[[nodiscard]] bool OnEditorThread();
// Handles pending events when the kit made the application itself. Editor thread.
void PumpKitEvents();

class EditorWindow {
public:
    EditorWindow();
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // Embeds a widget drawing `frame` into the native window `parent` (an X11 window
    // id). False without an X11 display, and when parent is 0.
    bool open(void* parent, CFrame& frame);
    // Shows `frame` as a child widget of `parent` in this process's own window tree
    // (a host that links the editor in); false without a parent or application.
    bool openChild(QWidget* parent, CFrame& frame);
    void close();
    [[nodiscard]] bool isOpen() const noexcept { return m_widget != nullptr; }
    // Asks for a repaint of what is dirty.
    void invalidate();
    [[nodiscard]] QWidget* widget() const noexcept;

private:
    std::unique_ptr<QWindow> m_parent;
    std::unique_ptr<QWidget> m_widget;
    CFrame* m_frame = nullptr;
    QPointer<QWidget> m_guard; // the child widget, gone when its parent deleted it
    bool m_child = false;
};

} // namespace platform::vst::gui
