#pragma once
// The progress dialog of an output run: the disc form (CD-R and DSD disc runs, a bar of
// one segment per disc, the animation and the size still to write) and the file form.
// Window-modal on the UI thread; its timers read the controller's progress.

#include "output/controllers/CBWDiskBoundary.h"
#include "output/controllers/CLDControllerOutput.h"
#include "output/views/OutputViews.h"
#include "platform/messages/Messages.h"
#include "platform/ui/CBWVelmoraProgressCtrl.h"
#include "shell/common/ImportTexts.h"
#include "shell/common/MessageBox.h"
#include "shell/startup/CBrantwellApp.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

// Asks text over parent on the UI thread (from any thread) as a self-closing box; with a
// closer, another thread may end the box meanwhile. The button.
int AskOutputQuestion(const std::string& text, uint32_t flags, CPromptCloser* closer, QWidget* parent);

// The disc chooser of a multi-disc output: the caller sets caption, label and the number
// of discs (at most 5 are offered), runs it modally and reads the chosen disc (0-based).
class CDlgOutputDiskSelect final : public QDialog {
public:
    explicit CDlgOutputDiskSelect(QWidget* parent);
    void SetCaption(const std::string& caption);
    void SetLabel(const std::string& label);
    void SetDiscCount(int count);
    [[nodiscard]] int GetSelectedDisc() const;

private:
    QLabel* m_label = nullptr; // owned by the dialog, as the box
    QComboBox* m_discs = nullptr;
};

// The progress of a disc run (disc) or a file run.
class CDlgOutputProgress final : public QDialog {
public:
    CDlgOutputProgress(bool disc, CLDControllerOutput& controller, QWidget* parent)
        : QDialog(parent), m_disc(disc), m_controller(controller)
    {
        setObjectName(disc ? "CDlgOutputDiscProgress" : "CDlgOutputProgress");
        setWindowTitle(parent != nullptr ? parent->windowTitle() : QString::fromStdString(LoadMessageText(57344)));
        auto* layout = new QVBoxLayout(this); // owned by the dialog
        m_picture = new QLabel(this);
        m_picture->setObjectName("OutputAnimation");
        m_picture->setAlignment(Qt::AlignCenter);
        m_status = new QLabel(this);
        m_bar = new platform::ui::CBWVelmoraProgressCtrl(this);
        m_percent = new QLabel(this);
        m_time = new QLabel(this);
        m_size = new QLabel(this);
        m_cancel = new QPushButton(QString::fromStdString(LoadMessageText(5019)), this);
        m_size->setObjectName("OutputDiscSize");
        for (QWidget* w : std::initializer_list<QWidget*>{m_picture, m_status, m_bar, m_percent, m_time, m_size, m_cancel})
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
            m_dsd = controller.GetOutputKind() == kOutputDsdDisc;
            double capacity = 0;
            const double megabytes = SUCCEEDED(controller.GetMediaCapacity(&capacity)) ? capacity / 1048576.0 : 0;
            m_label = m_dsd ? (megabytes >= 4700 ? 8500 : 4700) : (megabytes >= 700 ? 700 : 650);
            LoadFrames();
            if (!m_frames[0].empty()) {
                m_picture->setFixedSize(m_frames[0][0].width() * 3, m_frames[0][0].height());
                m_picture->setPixmap(m_frames[0][0]);
            }
            m_animation.setInterval(500);
            connect(&m_animation, &QTimer::timeout, this, [this] { OnAnimate(); });
            m_animation.start();
        } else {
            m_picture->hide();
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
        // The disc is written: an open cancel question no longer applies.
        if (code == 10)
            (void)m_question.Close();
    }
    // A refused system suspend is told once, while no other box of the dialog is open.
    void OnSuspendRefused()
    {
        if (!m_disc || m_asking)
            return;
        m_asking = true;
        (void)AskOutputQuestion(LoadMessageText(11105), MB_ICONEXCLAMATION, &m_question, this);
        m_asking = false;
        if (m_disposeWhenAnswered)
            deleteLater();
    }
    [[nodiscard]] int32_t State() const noexcept { return m_state; }
    // Deletes the dialog; while one of its questions is open (its own call still runs in
    // the question's loop), the question is closed as No and the dialog goes once that
    // call has returned.
    static void Dispose(CDlgOutputProgress* dialog)
    {
        if (dialog == nullptr)
            return;
        if (!dialog->m_asking) {
            delete dialog;
            return;
        }
        dialog->m_disposeWhenAnswered = true;
        dialog->hide(); // closes the open question
    }
    // One step of the animation: the next frame of the list the state shows.
    void OnAnimate()
    {
        int list = -1;
        if (m_state == 4 || m_state == 6)
            list = 0;
        else if (m_state == 9 || m_state == 11 || m_state == 14 || m_state == 16 || m_state == 19 || m_state == 20)
            list = 1;
        if (list < 0 || m_frames[list].empty())
            return;
        m_frame[list] = (m_frame[list] + 1) % m_frames[list].size();
        m_picture->setPixmap(m_frames[list][m_frame[list]]);
    }
    // One tick of the progress (timer, every second).
    void OnProgress()
    {
        if (m_controller.IsMasteringRunning() == 0)
            return;
        int32_t p = 0, t = 0, total = 0, T = 0;
        if (FAILED(m_controller.GetProgress(&p, &t, &total, &T)))
            return;
        if (!m_disc) {
            m_bar->setValue(std::clamp(p, 0, 100));
            m_percent->setText(QString::fromStdString(FillTextId(11020, {std::to_string(p)})));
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
        ShowSizeLeft(disc);
        for (QWidget* detail : std::initializer_list<QWidget*>{m_percent, m_time})
            detail->setVisible(!formatting);
        m_size->show();
        m_percent->setText(QString::fromStdString(FillTextId(11020, {std::to_string(p)})));
        if (m_state == 19 || m_state == 20)
            m_time->setText(QString::fromStdString(FillTextId(11022, {"--", "--"})));
        else if (p > 2 || m_state == 9)
            m_time->setText(QString::fromStdString(TimeText(t) + "  " + TimeText(T)));
    }

protected:
    void reject() override { OnCancel(); }
    // The run closes the dialog when it ends: an open cancel question goes with it,
    // answered No.
    void hideEvent(QHideEvent* event) override
    {
        (void)m_question.Close();
        QDialog::hideEvent(event);
    }

private:
    // The bytes of the discs after the current one, in GB from 1024 MB on.
    void ShowSizeLeft(int32_t disc)
    {
        double bytes = 0;
        int count = 0;
        for (const int32_t d : m_discs) {
            double b = 0;
            if (d > disc && SUCCEEDED(m_controller.GetDiscOutputBytes(d, &b))) {
                bytes += b;
                ++count;
            }
        }
        const double megabytes = bytes / 1048576.0;
        const bool giga = megabytes >= 1024;
        std::string text;
        const std::string size = giga ? FillNumber(megabytes / 1024) : std::to_string(static_cast<int>(megabytes));
        const std::string discs = std::to_string(count);
        if (m_dsd)
            text = FillTextId(giga ? 11130 : 11131, {size, FillNumber(m_label * 0.001), discs});
        else
            text = FillTextId(giga ? 11116 : 11117, {size, std::to_string(m_label), discs});
        const QString shown = QString::fromStdString(text);
        if (m_size->text() != shown)
            m_size->setText(shown);
    }
    // The frames of the program's data folder; frames that do not load are left out.
    void LoadFrames()
    {
        std::string images;
        GetImageDataPath(images);
        const char* const lists[] = {"encording", "burning"};
        for (int list = 0; list < 2; ++list)
            for (int i = 1; i <= 4; ++i) {
                QPixmap frame;
                if (frame.load(QString::fromStdString(images + "/Step3/" + lists[list] + "/" + std::to_string(i) + ".bmp")))
                    m_frames[list].push_back(frame);
            }
    }
    static std::string TimeText(int32_t seconds)
    {
        return seconds >= 60 ? FillTextId(11018, {std::to_string(seconds / 60), std::to_string(seconds % 60)})
                             : FillTextId(11019, {std::to_string(seconds)});
    }
    void OnCancel()
    {
        if (m_asking || !m_cancel->isEnabled())
            return;
        // Cancel is offered only while the image is made (4, 6) or the disc is written
        // (9, 11): every question names what it would stop.
        uint32_t id = 11077;
        if (m_disc)
            id = m_state == 4 || m_state == 6 ? 11094 : 11065;
        m_asking = true;
        (void)m_controller.PauseMastering(1);
        const int answer = AskOutputQuestion(LoadMessageText(id), MB_YESNO | MB_ICONEXCLAMATION, &m_question, this);
        (void)m_controller.PauseMastering(0);
        m_asking = false;
        if (m_disposeWhenAnswered) {
            deleteLater();
            return;
        }
        if (answer == IDYES)
            (void)platform::SendMessage(m_controller.GetNotifyWindow(), kOutputMsgStopOutput, 0, 0);
    }

    const bool m_disc;
    CLDControllerOutput& m_controller;
    std::vector<int32_t> m_discs;
    int32_t m_state = 4;
    bool m_asking = false;
    bool m_disposeWhenAnswered = false;
    bool m_dsd = false;
    int m_label = 650; // the disc size in MB
    std::vector<QPixmap> m_frames[2]; // "encording" and "burning"
    size_t m_frame[2] = {0, 0};
    CPromptCloser m_question; // the open box
    QLabel* m_picture;
    QLabel* m_status;
    platform::ui::CBWVelmoraProgressCtrl* m_bar;
    QLabel* m_percent;
    QLabel* m_time;
    QLabel* m_size;
    QPushButton* m_cancel;
    QTimer m_timer;
    QTimer m_animation;
};
