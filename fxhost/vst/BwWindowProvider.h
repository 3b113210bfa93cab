#pragma once
// What the VST host needs of windows, kept free of any toolkit: an idle timer, an
// editor window, and a plain child window for editors not hosted by the VST host. The UI library installs a provider; without one there is no idle
// timer and editors cannot be opened (as on a machine without a display).

#include "fxhost/dx/BwDxPropertyWindow.h"

#include <cstdint>
#include <memory>

namespace fxhost {

class BW_BS_VSTHOST_vsthost2;

class BwIdleTimer {
public:
    virtual ~BwIdleTimer() = default; // destroying the timer stops it
    virtual void StopTimer() = 0;
};

class BwEditorWindow {
public:
    virtual ~BwEditorWindow() = default;
    // Creates the child window in parent and opens the plug-in's editor in it (true
    // at once when it exists already); false when the editor failed to open.
    virtual bool CreateEditor(void* parent) = 0;
    // The window exists (the plug-in is not asked).
    [[nodiscard]] virtual bool IsWindowValid() const = 0;
    virtual void Move(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void GetSize(int32_t* width, int32_t* height) const = 0;
    // Destroys the window; the editor is asked to close unless it failed to open.
    virtual void DestroyKitWindow() = 0;
};

// A plain visible child window into which an editor draws itself.
class BwChildWindow {
public:
    virtual ~BwChildWindow() = default; // destroying it destroys the window
    // The window handed to the editor (a QWidget pointer in the Qt provider).
    [[nodiscard]] virtual void* Handle() const = 0;
};

class BwWindowProvider {
public:
    virtual ~BwWindowProvider() = default;
    // The idle timer's window, already ticking: callback(data) every intervalMs.
    [[nodiscard]] virtual std::unique_ptr<BwIdleTimer> CreateTimerWindow(void* moduleInstance, int32_t intervalMs,
                                                                         void (*callback)(void*), void* data) = 0;
    [[nodiscard]] virtual std::unique_ptr<BwEditorWindow> MakeEditorWindow(BW_BS_VSTHOST_vsthost2& host,
                                                                           void* moduleInstance) = 0;
    // A child of parent at (x, y) with the size; null when none can be made.
    [[nodiscard]] virtual std::unique_ptr<BwChildWindow> MakeChildWindow(void* /*parent*/, int32_t /*x*/,
                                                                         int32_t /*y*/, int32_t /*width*/,
                                                                         int32_t /*height*/,
                                                                         void* /*moduleInstance*/)
    {
        return nullptr;
    }
    // The property-page window of a DirectX plug-in; null when none can be made.
    [[nodiscard]] virtual std::unique_ptr<BwDxPropertyWindow> MakeDxPropertyWindow() { return nullptr; }
};

// UI thread only; null removes the provider.
void BwSetWindowProvider(BwWindowProvider* provider) noexcept;
[[nodiscard]] BwWindowProvider* BwGetWindowProvider() noexcept;

} // namespace fxhost
