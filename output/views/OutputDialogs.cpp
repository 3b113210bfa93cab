// The Qt form of the output runs' questions and progress dialogs. The dialogs are
// window-modal and live on the UI thread; a worker thread that shows or closes one
// waits until the UI thread has done it. Questions from any thread run on the UI
// thread as self-closing boxes.

#include "output/views/OutputDialogs.h"

#include "model/helpers/Trace.h"
#include "output/controllers/CBWDiskBoundary.h"
#include "platform/messages/Messages.h"
#include "platform/ui/CBWVelmoraProgressCtrl.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"
#include "shell/startup/CBrantwellApp.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

namespace {

// False when there is no application object, so callers must not take a false result to mean that
// a UI thread exists elsewhere.
bool OnUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// Runs body on the UI thread and waits for it.
void OnUi(const std::function<void()>& body)
{
    // Without an application object body is dropped silently, so a caller has to set its result to
    // a usable default beforehand.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    // A blocking queued call made from the receiver's own thread deadlocks, so body runs directly
    // there. From another thread the caller sleeps until the UI thread's event loop has run body.
    // It must therefore hold no lock that the UI thread may be waiting for, and the UI thread must
    // not be blocked waiting for that caller. The wait also makes it sound for body to capture the
    // caller's locals by reference.
    if (OnUiThread())
        body();
    else
        QMetaObject::invokeMethod(app, body, Qt::BlockingQueuedConnection);
}

} // namespace

// Shows the box through OnUi and hands its answer back in result. A null parent falls back to the
// active window, and the return value stays 0 if there is no application object to run on.
int AskOutputQuestion(const std::string& text, uint32_t flags, CPromptCloser* closer, QWidget* parent)
{
    int result = 0;
    OnUi([&] {
        CAutoCloseMessageBox box(parent != nullptr ? parent : QApplication::activeWindow());
        if (closer != nullptr) {
            box.EnableQueryCancelAutoPlay(true);
            // The closer may fire on another thread while ShowText is still running, so the
            // callback only queues the close to the box's own thread. A close still queued when
            // the box is destroyed is discarded by Qt with its receiver.
            closer->Attach([&box] { QMetaObject::invokeMethod(&box, [&box] { box.CloseFromOutside(); }, Qt::QueuedConnection); });
        }
        result = box.ShowText(text, LoadMessageText(57344), flags);
        // Must come before box goes out of scope, because the attached callback holds a reference
        // to it.
        if (closer != nullptr)
            closer->Detach();
    });
    return result;
}

namespace {

// Progress for an output run. The dialog is created at the first Show and reused by later ones, as
// Close only hides it. The controller is held by reference and must outlive this object.
class CQtOutputProgress final : public IOutputProgress {
public:
    CQtOutputProgress(bool disc, CLDControllerOutput& controller) : m_disc(disc), m_controller(controller) {}
    ~CQtOutputProgress() override
    {
        OnUi([this] { CDlgOutputProgress::Dispose(m_dialog.data()); });
    }
    void SetState(int32_t code) override
    {
        // Kept even when no dialog exists yet, so that Show can start a new dialog in the latest
        // state.
        m_state = code;
        if (m_dialog)
            m_dialog->SetState(code);
    }
    int32_t Show() override
    {
        OnUi([this] {
            // The pointer is also null again if the parent window has destroyed the dialog, in
            // which case a fresh one is built and given the remembered state.
            if (!m_dialog) {
                m_dialog = new CDlgOutputProgress(m_disc, m_controller, QApplication::activeWindow()); // owned here
                m_dialog->SetState(m_state);
            }
            m_dialog->setWindowModality(Qt::WindowModal);
            m_dialog->show();
            m_shown = true;
        });
        // Returned even if OnUi had no application to run on; IsShown then still reports false.
        return 1;
    }
    void Close() override
    {
        OnUi([this] {
            if (m_dialog)
                m_dialog->hide();
            m_shown = false;
        });
    }
    [[nodiscard]] bool IsShown() const override { return m_shown.load(); }
    void NotifySuspendRefused() override
    {
        if (m_dialog)
            m_dialog->OnSuspendRefused();
    }

private:
    const bool m_disc;
    CLDControllerOutput& m_controller;
    // A QPointer because the dialog has a parent window that may delete it first; the pointer then
    // clears itself instead of dangling.
    QPointer<CDlgOutputProgress> m_dialog;
    // Written on the UI thread and atomic so that IsShown can read it from a worker without
    // waiting. It follows Show and Close, not the widget's own visibility.
    std::atomic<bool> m_shown{false};
    int32_t m_state = 4;
};

class CQtOutputUi final : public IOutputUi {
public:
    std::string Text(uint32_t id) override { return LoadMessageText(id); }
    int Ask(uint32_t, const std::string& text, uint32_t flags, CPromptCloser* closer) override
    {
        // With no user interface the question is traced and answered as cancelled.
        // AskOutputQuestion alone would return 0 here, which is not a button's answer.
        if (QCoreApplication::instance() == nullptr) {
            TracePrintf(0, "output question (no user interface): %s", text.c_str());
            return IDCANCEL;
        }
        return AskOutputQuestion(text, flags, closer, nullptr);
    }
    std::unique_ptr<IOutputProgress> MakeProgress(bool disc, CLDControllerOutput& controller) override
    {
        return std::make_unique<CQtOutputProgress>(disc, controller);
    }
};

// The erase progress: the controller's percent once a second; no cancel.
class CDlgMediaEraseProgress final : public QDialog {
public:
    CDlgMediaEraseProgress(CLDControllerOutput& controller, QWidget* parent) : QDialog(parent), m_controller(controller)
    {
        setObjectName("CDlgMediaEraseProgress");
        setWindowTitle(parent != nullptr ? parent->windowTitle() : QString::fromStdString(LoadMessageText(57344)));
        // Takes the close button and system menu off the title bar, matching the empty reject and
        // accept below.
        setWindowFlags(windowFlags() & ~Qt::WindowSystemMenuHint & ~Qt::WindowCloseButtonHint);
        auto* layout = new QVBoxLayout(this); // owned by the dialog
        m_status = new QLabel(QString::fromStdString(LoadMessageText(11062)), this);
        m_bar = new platform::ui::CBWVelmoraProgressCtrl(this);
        m_bar->setRange(0, 100);
        layout->addWidget(m_status);
        layout->addWidget(m_bar);
        m_timer.setInterval(1000);
        // A failed query leaves the bar at its last value. A reported 130 shows as 100 and a -1 as
        // 0. The other three outputs are fetched only because GetProgress takes them.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            int32_t p = 0, t = 0, total = 0, T = 0;
            if (SUCCEEDED(m_controller.GetProgress(&p, &t, &total, &T)))
                m_bar->setValue(std::clamp(p, 0, 100));
            m_status->setText(QString::fromStdString(LoadMessageText(11062)));
        });
        // Ticks start with construction, not with show, and go on while the dialog is hidden, so
        // the controller must stay valid until the dialog is deleted.
        m_timer.start();
        resize(360, 100);
    }
    void OnSuspendRefused() { (void)AskOutputQuestion(LoadMessageText(11108), MB_ICONSTOP, nullptr, this); }

protected:
    // Escape, Enter and closing the window do not end an erase.
    void reject() override {}
    void accept() override {}

private:
    CLDControllerOutput& m_controller;
    QLabel* m_status;
    platform::ui::CBWVelmoraProgressCtrl* m_bar;
    QTimer m_timer;
};

class CQtEraseProgress final : public IOutputProgress {
public:
    explicit CQtEraseProgress(CLDControllerOutput& controller) : m_controller(controller) {}
    ~CQtEraseProgress() override
    {
        // Widgets have to be deleted on the UI thread. If the parent has already destroyed the
        // dialog, the pointer is null and the delete does nothing.
        OnUi([this] { delete m_dialog.data(); });
    }
    // The erase dialog has no states to show; it polls the controller for its percent instead.
    void SetState(int32_t) override {}
    int32_t Show() override
    {
        OnUi([this] {
            if (!m_dialog)
                m_dialog = new CDlgMediaEraseProgress(m_controller, QApplication::activeWindow()); // owned here
            m_dialog->setWindowModality(Qt::WindowModal);
            m_dialog->show();
            m_shown = true;
        });
        return 1;
    }
    void Close() override
    {
        OnUi([this] {
            if (m_dialog)
                m_dialog->hide();
            m_shown = false;
        });
    }
    [[nodiscard]] bool IsShown() const override { return m_shown.load(); }
    void NotifySuspendRefused() override
    {
        if (m_dialog)
            m_dialog->OnSuspendRefused();
    }

private:
    CLDControllerOutput& m_controller;
    QPointer<CDlgMediaEraseProgress> m_dialog;
    std::atomic<bool> m_shown{false};
};

} // namespace

std::unique_ptr<IOutputUi> MakeQtOutputUi() { return std::make_unique<CQtOutputUi>(); }

std::unique_ptr<IOutputProgress> MakeEraseProgress(CLDControllerOutput& controller)
{
    return std::make_unique<CQtEraseProgress>(controller);
}

CDlgOutputDiskSelect::CDlgOutputDiskSelect(QWidget* parent) : QDialog(parent)
{
    setObjectName("CDlgOutputDiskSelect");
    auto* layout = new QVBoxLayout(this); // owned by the dialog
    m_label = new QLabel(this);
    layout->addWidget(m_label);
    m_discs = new QComboBox(this);
    layout->addWidget(m_discs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CDlgOutputDiskSelect::SetCaption(const std::string& caption)
{
    setWindowTitle(QString::fromStdString(caption));
}

void CDlgOutputDiskSelect::SetLabel(const std::string& label)
{
    m_label->setText(QString::fromStdString(label));
}

// Fills the list with " 1", " 2" and so on, stopping at five entries: a count of 7 gives 5 and a
// count of 3 gives 3. Clearing first lets it be called again.
void CDlgOutputDiskSelect::SetDiscCount(int count)
{
    m_discs->clear();
    for (int i = 1; i <= std::min(count, 5); ++i)
        m_discs->addItem(QString::asprintf(" %d", i));
    m_discs->setCurrentIndex(0);
}

// Zero-based, so picking " 3" gives 2; -1 if the list is empty.
int CDlgOutputDiskSelect::GetSelectedDisc() const
{
    return m_discs->currentIndex();
}

// Returns the zero-based choice, or -1 for cancel, a count below 1 or no application object.
// Unlike the questions above it does not go through OnUi, so it has to be called on the UI thread.
int ChooseDisc(const std::string& caption, const std::string& label, int count)
{
    if (QCoreApplication::instance() == nullptr || count <= 0)
        return -1;
    CDlgOutputDiskSelect dialog(QApplication::activeWindow());
    dialog.SetCaption(caption);
    dialog.SetLabel(label);
    dialog.SetDiscCount(count);
    return dialog.exec() == QDialog::Accepted ? dialog.GetSelectedDisc() : -1;
}
