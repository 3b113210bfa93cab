// The Qt form of the output runs' questions and progress dialogs. The dialogs are
// window-modal and live on the UI thread; a worker thread that shows or closes one
// waits until the UI thread has done it. Questions from any thread run on the UI
// thread as self-closing boxes.

#include "output/views/OutputViews.h"

#include "model/helpers/Trace.h"
#include "output/controllers/CBWDiskBoundary.h"
#include "platform/messages/Messages.h"
#include "platform/ui/CBWVelmoraProgressCtrl.h"
#include "shell/common/MessageBox.h"
#include "shell/common/ui/CAutoCloseMessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

namespace {

bool OnUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// Runs body on the UI thread and waits for it.
void OnUi(const std::function<void()>& body)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    if (OnUiThread())
        body();
    else
        QMetaObject::invokeMethod(app, body, Qt::BlockingQueuedConnection);
}

int AskOnUi(const std::string& text, uint32_t flags, CPromptCloser* closer, QWidget* parent)
{
    int result = 0;
    OnUi([&] {
        CAutoCloseMessageBox box(parent != nullptr ? parent : QApplication::activeWindow());
        if (closer != nullptr) {
            box.EnableQueryCancelAutoPlay(true);
            closer->Attach([&box] { QMetaObject::invokeMethod(&box, [&box] { box.CloseFromOutside(); }, Qt::QueuedConnection); });
        }
        result = box.ShowText(text, LoadMessageText(57344), flags);
        if (closer != nullptr)
            closer->Detach();
    });
    return result;
}

// The progress of a disc run (disc) or a file run.
class CDlgOutputProgress final : public QDialog {
public:
    CDlgOutputProgress(bool disc, CLDControllerOutput& controller, QWidget* parent)
        : QDialog(parent), m_disc(disc), m_controller(controller)
    {
        setObjectName(disc ? "CDlgOutputDiscProgress" : "CDlgOutputProgress");
        setWindowTitle(parent != nullptr ? parent->windowTitle() : QString::fromStdString(LoadMessageText(57344)));
        auto* layout = new QVBoxLayout(this); // owned by the dialog
        m_status = new QLabel(this);
        m_bar = new platform::ui::CBWVelmoraProgressCtrl(this);
        m_percent = new QLabel(this);
        m_time = new QLabel(this);
        m_size = new QLabel(this);
        m_cancel = new QPushButton(QString::fromStdString(LoadMessageText(5019)), this);
        for (QWidget* w : std::initializer_list<QWidget*>{m_status, m_bar, m_percent, m_time, m_size, m_cancel})
            layout->addWidget(w);
        connect(m_cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
        if (disc) {
            if (CBWDiskBoundary* boundary = controller.GetDiskBoundary())
                for (int32_t d = 0; d < boundary->GetDiskCount(); ++d)
                    if (boundary->GetDiskSelected(d) != 0)
                        m_discs.push_back(d);
            m_bar->setRange(0, 100 * std::max<int>(1, static_cast<int>(m_discs.size())));
            m_cancel->setEnabled(false);
            m_size->hide();
        } else {
            m_bar->setRange(0, 100);
            m_status->setText(QString::fromStdString(LoadMessageText(11064)));
        }
        m_timer.setInterval(1000);
        connect(&m_timer, &QTimer::timeout, this, [this] { OnProgress(); });
        m_timer.start();
        resize(420, 200);
    }
    void SetState(int32_t code)
    {
        m_state = code;
        if (code == 10 || code == 19 || code == 20)
            m_cancel->setEnabled(false);
        if (code == 10 && m_box != nullptr)
            m_box->Close();
    }
    void OnSuspendRefused()
    {
        if (m_disc && !m_asking)
            (void)AskOnUi(LoadMessageText(11105), MB_ICONEXCLAMATION, nullptr, this);
    }
    [[nodiscard]] int32_t State() const noexcept { return m_state; }
    // One tick of the progress (public for tests and benchmarks).
    void OnProgress()
    {
        if (m_controller.IsMasteringRunning() == 0)
            return;
        int32_t p = 0, t = 0, total = 0, T = 0;
        if (FAILED(m_controller.GetProgress(&p, &t, &total, &T)))
            return;
        if (!m_disc) {
            m_bar->setValue(std::clamp(p, 0, 100));
            m_percent->setText(QString::fromStdString(FormatTextId(11020, p)));
            if (p >= 2)
                m_time->setText(QString::fromStdString(TimeText(t)));
            return;
        }
        const bool formatting = m_state >= 14 && m_state <= 18;
        if (m_state == 4 || m_state == 6 || m_state == 9 || m_state == 11) {
            m_status->setText(QString::fromStdString(LoadMessageText(m_state <= 6 ? 11091 : 11063)));
            m_cancel->setEnabled(true);
        } else if (m_state == 14 || m_state == 16 || m_state == 19 || m_state == 20) {
            m_status->setText(QString::fromStdString(LoadMessageText(m_state <= 16 ? 11062 : 11079)));
            m_cancel->setEnabled(false);
        }
        if (formatting)
            p = p * 10 / 100;
        else if (m_controller.GetEraseMode())
            p = p * 90 / 100 + 10;
        int32_t disc = 0;
        (void)m_controller.GetOutputDiscId(&disc);
        if (m_state == 10) {
            p = 100;
            t = 0;
            if (static_cast<int32_t>(m_discs.size()) == disc + 1)
                T = 0;
        } else {
            p = std::min(p, 99);
            t = std::max(t, 1);
            T = std::max(T, 1);
        }
        int position = 0;
        for (size_t i = 0; i < m_discs.size(); ++i)
            if (m_discs[i] == disc)
                position = static_cast<int>(i);
        m_bar->setValue(100 * position + std::clamp(p, 0, 100));
        m_percent->setText(QString::fromStdString(FormatTextId(11020, p)));
        if (m_state == 19 || m_state == 20)
            m_time->setText(QString::fromStdString(FormatTextId(11022, "--", "--")));
        else if (p > 2 || m_state == 9)
            m_time->setText(QString::fromStdString(TimeText(t) + "  " + TimeText(T)));
    }

protected:
    void reject() override { OnCancel(); }

private:
    static std::string TimeText(int32_t seconds)
    {
        return seconds >= 60 ? FormatTextId(11018, seconds / 60, seconds % 60) : FormatTextId(11019, seconds);
    }
    void OnCancel()
    {
        if (m_asking || !m_cancel->isEnabled())
            return;
        uint32_t id = 11077;
        if (m_disc)
            id = m_state == 6 ? 11094 : m_state == 11 ? 11065 : 0;
        m_asking = true;
        (void)m_controller.PauseMastering(1);
        const int answer = AskOnUi(id != 0 ? LoadMessageText(id) : std::string(), MB_YESNO | MB_ICONEXCLAMATION, nullptr, this);
        (void)m_controller.PauseMastering(0);
        m_asking = false;
        if (answer == IDYES)
            (void)platform::SendMessage(m_controller.GetNotifyWindow(), kOutputMsgStopOutput, 0, 0);
    }

    const bool m_disc;
    CLDControllerOutput& m_controller;
    std::vector<int32_t> m_discs;
    int32_t m_state = 4;
    bool m_asking = false;
    CPromptCloser* m_box = nullptr;
    QLabel* m_status;
    platform::ui::CBWVelmoraProgressCtrl* m_bar;
    QLabel* m_percent;
    QLabel* m_time;
    QLabel* m_size;
    QPushButton* m_cancel;
    QTimer m_timer;
};

class CQtOutputProgress final : public IOutputProgress {
public:
    CQtOutputProgress(bool disc, CLDControllerOutput& controller) : m_disc(disc), m_controller(controller) {}
    ~CQtOutputProgress() override
    {
        OnUi([this] { delete m_dialog.data(); });
    }
    void SetState(int32_t code) override
    {
        m_state = code;
        if (m_dialog)
            m_dialog->SetState(code);
    }
    int32_t Show() override
    {
        OnUi([this] {
            if (!m_dialog) {
                m_dialog = new CDlgOutputProgress(m_disc, m_controller, QApplication::activeWindow()); // owned here
                m_dialog->SetState(m_state);
            }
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
    const bool m_disc;
    CLDControllerOutput& m_controller;
    QPointer<CDlgOutputProgress> m_dialog;
    std::atomic<bool> m_shown{false};
    int32_t m_state = 4;
};

class CQtOutputUi final : public IOutputUi {
public:
    std::string Text(uint32_t id) override { return LoadMessageText(id); }
    int Ask(uint32_t, const std::string& text, uint32_t flags, CPromptCloser* closer) override
    {
        if (QCoreApplication::instance() == nullptr) {
            TracePrintf(0, "output question (no user interface): %s", text.c_str());
            return IDCANCEL;
        }
        return AskOnUi(text, flags, closer, nullptr);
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
        setWindowFlags(windowFlags() & ~Qt::WindowSystemMenuHint & ~Qt::WindowCloseButtonHint);
        auto* layout = new QVBoxLayout(this); // owned by the dialog
        m_status = new QLabel(QString::fromStdString(LoadMessageText(11062)), this);
        m_bar = new platform::ui::CBWVelmoraProgressCtrl(this);
        m_bar->setRange(0, 100);
        layout->addWidget(m_status);
        layout->addWidget(m_bar);
        m_timer.setInterval(1000);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            int32_t p = 0, t = 0, total = 0, T = 0;
            if (SUCCEEDED(m_controller.GetProgress(&p, &t, &total, &T)))
                m_bar->setValue(std::clamp(p, 0, 100));
            m_status->setText(QString::fromStdString(LoadMessageText(11062)));
        });
        m_timer.start();
        resize(360, 100);
    }
    void OnSuspendRefused() { (void)AskOnUi(LoadMessageText(11108), MB_ICONSTOP, nullptr, this); }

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
        OnUi([this] { delete m_dialog.data(); });
    }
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

int ChooseDisc(const std::string& caption, const std::string& label, int count)
{
    if (QCoreApplication::instance() == nullptr || count <= 0)
        return -1;
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName("CDlgOutputDiskSelect");
    dialog.setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(&dialog); // owned by the dialog
    layout->addWidget(new QLabel(QString::fromStdString(label), &dialog));
    auto* combo = new QComboBox(&dialog);
    for (int i = 1; i <= std::min(count, 5); ++i)
        combo->addItem(QString::asprintf(" %d", i));
    combo->setCurrentIndex(0);
    layout->addWidget(combo);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog.exec() == QDialog::Accepted ? combo->currentIndex() : -1;
}
