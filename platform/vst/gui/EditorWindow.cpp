/*
 * Puts a CFrame on screen through one QWidget that paints the frame and hands it mouse presses,
 * moves, releases and dropped files. open() embeds that widget in a native X11 window and makes a
 * QApplication if the process has none; openChild() places it under a widget of the same process.
 * Both register the widget with the frame, so that pop-ups can open over it, and close() withdraws
 * it. The frame is only referenced, so it must stay alive until close() has run.
 */
#include "platform/vst/gui/EditorWindow.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <atomic>

namespace platform::vst::gui {

namespace {

// The application the kit made for a host without Qt, kept until the module unloads.
std::unique_ptr<QApplication>& KitApplication()
{
    // Stays null in a process that already had an application; PumpKitEvents() reads that to leave
    // a host's own event loop alone.
    static std::unique_ptr<QApplication> app;
    return app;
}

bool EnsureApplication()
{
    // A process holds one application object, so an existing one is used or refused: a plain
    // QCoreApplication cannot show windows and gives false.
    if (QCoreApplication::instance() != nullptr)
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    // QApplication keeps references to argc and argv, so these must live as long as it does.
    static int argc = 1;
    static char name[] = "vst-editor";
    static char* argv[] = {name, nullptr};
    KitApplication() = std::make_unique<QApplication>(argc, argv);
    return true;
}

int32_t Buttons(Qt::MouseButtons b, Qt::KeyboardModifiers m)
{
    // Left button with Shift gives 1 | 8 = 9, so a control comparing with kLButton alone sees a
    // plain left click only.
    int32_t out = 0;
    if (b & Qt::LeftButton)
        out |= kLButton;
    if (b & Qt::RightButton)
        out |= kRButton;
    if (b & Qt::MiddleButton)
        out |= kMButton;
    if (m & Qt::ShiftModifier)
        out |= kShift;
    if (m & Qt::ControlModifier)
        out |= kControl;
    if (m & Qt::AltModifier)
        out |= kAlt;
    return out;
}

CPoint Where(const QPointF& p)
{
    return {static_cast<int>(p.x()), static_cast<int>(p.y())};
}

class FrameWidget final : public QWidget {
public:
    explicit FrameWidget(CFrame& frame) : m_frame(frame)
    {
        setAcceptDrops(true);
        // Qt no longer erases before painting, which is why drawAll starts with the background
        // bitmap or a black fill.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // One widget pixel is one frame pixel, so mouse positions need no scaling.
        setFixedSize(frame.width(), frame.height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_frame.drawAll(painter);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        m_frame.mouseDown(Where(e->position()), Buttons(e->buttons(), e->modifiers()));
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        m_frame.mouseMove(Where(e->position()), Buttons(e->buttons(), e->modifiers()));
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // On a release Qt's buttons() no longer holds the button let go: a plain left release
        // passes 0.
        m_frame.mouseUp(Where(e->position()), Buttons(e->buttons(), e->modifiers()));
    }
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        // Without this acceptance Qt sends no dropEvent. Links that are not local files are sorted
        // out there.
        if (e->mimeData()->hasUrls())
            e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override
    {
        std::vector<std::string> files;
        for (const QUrl& url : e->mimeData()->urls())
            if (url.isLocalFile())
                files.push_back(url.toLocalFile().toStdString());
        if (files.empty())
            return;
        m_frame.drop(files, Where(e->position()));
        e->acceptProposedAction();
    }

private:
    CFrame& m_frame;
};

} // namespace

bool OnEditorThread()
{
    // The editor thread's id is learnt on that thread, so that other threads (audio,
    // host) answer from a plain comparison: QThread::currentThread() would make them
    // a thread object (an allocation) the first time they ask.
    static std::atomic<QCoreApplication*> learntApp{nullptr};
    static std::atomic<Qt::HANDLE> learntThread{nullptr};
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return true;
    // The acquire pairs with the release store below: whoever sees this application also sees the
    // thread id stored before it. Another application object fails the comparison and is learnt
    // anew.
    if (learntApp.load(std::memory_order_acquire) == app)
        return QThread::currentThreadId() == learntThread.load(std::memory_order_relaxed);
    const bool on = QThread::currentThread() == app->thread();
    if (on) {
        // The id goes first and the application last, because the application is what other
        // threads test.
        learntThread.store(QThread::currentThreadId(), std::memory_order_relaxed);
        learntApp.store(app, std::memory_order_release);
    }
    return on;
}

void PumpKitEvents()
{
    if (KitApplication() && OnEditorThread())
        QCoreApplication::processEvents();
}

EditorWindow::EditorWindow() = default;

EditorWindow::~EditorWindow()
{
    close();
}

bool EditorWindow::open(void* parent, CFrame& frame)
{
    close();
    // The tests run in this order because the platform name is known only once a GUI application
    // exists. A null parent returns before one is made.
    if (parent == nullptr || !EnsureApplication() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    m_parent.reset(QWindow::fromWinId(static_cast<WId>(reinterpret_cast<uintptr_t>(parent))));
    if (!m_parent)
        return false;
    m_widget = std::make_unique<FrameWidget>(frame);
    m_widget->setAttribute(Qt::WA_NativeWindow);
    // Closing an editor never counts as closing the host's last window.
    m_widget->setAttribute(Qt::WA_QuitOnClose, false);
    // Asking for the id creates the native window now; before that windowHandle() may be null.
    m_widget->winId();
    // Done before show(), so the widget does not first appear as a window of its own.
    m_widget->windowHandle()->setParent(m_parent.get());
    m_widget->move(0, 0);
    m_widget->show();
    m_frame = &frame;
    frame.setWidget(m_widget.get());
    return true;
}

bool EditorWindow::openChild(QWidget* parent, CFrame& frame)
{
    close();
    if (parent == nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    m_widget = std::make_unique<FrameWidget>(frame);
    m_widget->setParent(parent);
    m_widget->move(0, 0);
    m_widget->show();
    // The widget now has two owners, m_widget and its Qt parent. The guard turns null if the
    // parent deletes it first, and close() then gives up the pointer instead of deleting twice.
    m_guard = m_widget.get();
    m_child = true;
    m_frame = &frame;
    frame.setWidget(m_widget.get());
    return true;
}

void EditorWindow::close()
{
    // The frame forgets the widget before it is destroyed.
    if (m_frame != nullptr)
        m_frame->setWidget(nullptr);
    m_frame = nullptr;
    if (m_child && m_guard.isNull())
        (void)m_widget.release(); // already deleted with its parent
    m_child = false;
    // The widget goes before m_parent: in open() its window became a child of that QWindow, which
    // would delete it along with itself.
    m_widget.reset();
    m_parent.reset();
}

void EditorWindow::invalidate()
{
    // update() only schedules a paint, so several calls before the next one merge.
    if (m_widget)
        m_widget->update();
}

QWidget* EditorWindow::widget() const noexcept
{
    return m_widget.get();
}

} // namespace platform::vst::gui
