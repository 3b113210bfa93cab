#pragma once
// Closes, maximises, minimises and restores the main window for item commands.

#include "shell/stage/StageEngines.h"

class CZuApplicationController final {
public:
    explicit CZuApplicationController(IStageMainWindow* window) noexcept : m_window(window) {}
    void Close(bool post)
    {
        if (m_window != nullptr)
            m_window->Close(post);
    }
    // Restored when maximised, maximised otherwise.
    void ToggleMaximize()
    {
        if (m_window == nullptr)
            return;
        if (m_window->IsMaximized())
            m_window->ShowNormal();
        else
            m_window->ShowMaximized();
    }
    void Minimize()
    {
        if (m_window != nullptr)
            m_window->ShowMinimized();
    }
    void Restore()
    {
        if (m_window != nullptr)
            m_window->ShowNormal();
    }

private:
    IStageMainWindow* m_window;
};
