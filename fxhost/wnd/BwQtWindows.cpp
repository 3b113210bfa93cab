/*
 * Implements the host's window interfaces with Qt: a repeating timer, an editor window and a plain
 * child window, all handed out by the provider as owning pointers to the interface types. The
 * editor window goes from CreateEditor to DestroyKitWindow, and its m_widget and m_openFailed
 * decide what each call does. Widgets have a Qt parent but are owned by unique_ptr, so they must
 * be destroyed before that parent, which would otherwise delete them too.
 */
#include "fxhost/wnd/BwQtWindows.h"

#include "fxhost/wnd/BwDxPropertyWnd.h"

#include <QPalette>

namespace fxhost {

BW_BS_TIMERWND_timerwnd1::BW_BS_TIMERWND_timerwnd1(int32_t intervalMs, void (*callback)(void*), void* data)
    : m_callback(callback), m_data(data)
{
    m_timer.setInterval(intervalMs);
    // The lambda holds this; the timer is a member, so the connection ends with the object it
    // points to.
    QObject::connect(&m_timer, &QTimer::timeout, [this] { OnTimer(); });
    StartTimer();
}

bool BW_BS_VSTPROPERTYWND_vstpropertywnd2::CreateEditor(void* parent)
{
    // Already there: the same answer as when it was made, so an editor that failed to
    // open is not reported as open by a second call.
    if (m_widget)
        return !m_openFailed;
    m_openFailed = false;
    // A child of the caller's editor area; its own window is native so the plug-in
    // can draw into it.
    auto widget = std::make_unique<QWidget>(static_cast<QWidget*>(parent));
    // The attribute has to be set before winId is asked for below, so that the widget gets a
    // window of its own.
    widget->setAttribute(Qt::WA_NativeWindow);
    widget->setAutoFillBackground(true);
    QPalette pal = widget->palette();
    pal.setBrush(QPalette::Window, m_background.GetBrush());
    widget->setPalette(pal);
    widget->resize(0, 0);
    if (m_host.HasEditor()) {
        void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(widget->winId()));
        // The right and bottom edges are used directly as width and height, which takes the
        // rectangle to start at (0, 0). A host without an editor skips this block, and the call
        // still returns true.
        BW_RECT r{};
        if (!m_host.EditorOpen(handle) || !m_host.GetEditorRect(r))
            m_openFailed = true;
        else
            widget->resize(r.right, r.bottom);
    }
    widget->show();
    // The widget is kept after a failed open as well; only DestroyKitWindow clears the way for
    // another attempt.
    m_widget = std::move(widget);
    return !m_openFailed;
}

void BW_BS_VSTPROPERTYWND_vstpropertywnd2::Move(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (m_widget)
        m_widget->setGeometry(x, y, width, height);
}

void BW_BS_VSTPROPERTYWND_vstpropertywnd2::GetSize(int32_t* width, int32_t* height) const
{
    if (width)
        *width = m_widget ? m_widget->width() : 0;
    if (height)
        *height = m_widget ? m_widget->height() : 0;
}

void BW_BS_VSTPROPERTYWND_vstpropertywnd2::DestroyKitWindow()
{
    if (!m_widget)
        return;
    // The plug-in closes its editor while the native window it was given still exists. An open
    // that failed is not followed by a close.
    if (m_host.HasEditor() && !m_openFailed)
        m_host.EditorClose();
    m_widget.reset();
}

std::unique_ptr<BwIdleTimer> BwQtWindowProvider::CreateTimerWindow(void*, int32_t intervalMs,
                                                                   void (*callback)(void*), void* data)
{
    return std::make_unique<BW_BS_TIMERWND_timerwnd1>(intervalMs, callback, data);
}

std::unique_ptr<BwEditorWindow> BwQtWindowProvider::MakeEditorWindow(BW_BS_VSTHOST_vsthost2& host, void*)
{
    return std::make_unique<BW_BS_VSTPROPERTYWND_vstpropertywnd2>(host);
}

std::unique_ptr<BwDxPropertyWindow> BwQtWindowProvider::MakeDxPropertyWindow()
{
    return std::make_unique<BW_BS_COMPROPERTYWND_compropertywnd1>();
}

std::unique_ptr<BwChildWindow> BwQtWindowProvider::MakeChildWindow(void* parent, int32_t x, int32_t y,
                                                                   int32_t width, int32_t height, void*)
{
    // Without a parent Qt would make a top-level window, so none is made.
    if (parent == nullptr)
        return nullptr;
    auto widget = std::make_unique<QWidget>(static_cast<QWidget*>(parent));
    // Negative sizes become 0.
    widget->setGeometry(x, y, width > 0 ? width : 0, height > 0 ? height : 0);
    widget->show();
    return std::make_unique<BwQtChildWindow>(std::move(widget));
}

} // namespace fxhost
