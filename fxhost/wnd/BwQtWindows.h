#pragma once
// The Qt side of the VST host's windows: the idle timer (every 25 ms on the UI
// thread) and the editor window, a child widget whose native window id is handed to
// the plug-in's editor. Parents are QWidget pointers. Install the provider once on
// the UI thread after the QApplication exists; without a display platform the
// editors simply stay unavailable.

#include "fxhost/vst/BwVstHost.h"
#include "fxhost/vst/BwWindowProvider.h"
#include "fxhost/wnd/BwBrush.h"

#include <QTimer>
#include <QWidget>

#include <memory>

namespace fxhost {

class BW_BS_TIMERWND_timerwnd1 final : public BwIdleTimer {
public:
    BW_BS_TIMERWND_timerwnd1(int32_t intervalMs, void (*callback)(void*), void* data);
    ~BW_BS_TIMERWND_timerwnd1() override { StopTimer(); }
    void StartTimer() { m_timer.start(); }
    void StopTimer() override { m_timer.stop(); }
    // What each timeout runs: the callback with its data.
    void OnTimer() const
    {
        if (m_callback)
            m_callback(m_data);
    }
    [[nodiscard]] QTimer& Timer() noexcept { return m_timer; }

private:
    void (*m_callback)(void*);
    void* m_data;
    QTimer m_timer;
};

class BW_BS_VSTPROPERTYWND_vstpropertywnd2 final : public BwEditorWindow {
public:
    explicit BW_BS_VSTPROPERTYWND_vstpropertywnd2(BW_BS_VSTHOST_vsthost2& host) noexcept : m_host(host) {}
    ~BW_BS_VSTPROPERTYWND_vstpropertywnd2() override { DestroyKitWindow(); }
    bool CreateEditor(void* parent) override;
    [[nodiscard]] bool IsWindowValid() const override { return m_widget != nullptr; }
    void Move(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void GetSize(int32_t* width, int32_t* height) const override;
    void DestroyKitWindow() override;
    // The window; null while there is none.
    [[nodiscard]] QWidget* GetWindowHandle() const noexcept { return m_widget.get(); }

private:
    BW_BS_VSTHOST_vsthost2& m_host;
    std::unique_ptr<QWidget> m_widget;
    BwBrush m_background; // solid black behind the plug-in's editor
    bool m_openFailed = false;
};

class BwQtChildWindow final : public BwChildWindow {
public:
    explicit BwQtChildWindow(std::unique_ptr<QWidget> widget) noexcept : m_widget(std::move(widget)) {}
    [[nodiscard]] void* Handle() const override { return m_widget.get(); }

private:
    std::unique_ptr<QWidget> m_widget;
};

class BwQtWindowProvider final : public BwWindowProvider {
public:
    std::unique_ptr<BwChildWindow> MakeChildWindow(void* parent, int32_t x, int32_t y, int32_t width,
                                                   int32_t height, void* moduleInstance) override;
    std::unique_ptr<BwIdleTimer> CreateTimerWindow(void* moduleInstance, int32_t intervalMs, void (*callback)(void*),
                                                   void* data) override;
    std::unique_ptr<BwEditorWindow> MakeEditorWindow(BW_BS_VSTHOST_vsthost2& host, void* moduleInstance) override;
    std::unique_ptr<BwDxPropertyWindow> MakeDxPropertyWindow() override;
};

} // namespace fxhost
