/*
 * Runs the two modal dialogs of the offline noise reduction and carries calls between the effect
 * controller and the stage drawn on screen. A small adapter object owns the stage: preview and
 * preset requests go from the stage through it to the controller, and the end of the screen comes
 * back as the dialog's result. The factory's object remembers the noise-reduction dialog while it
 * runs, so that play-time and sleep notices find its view and the preset-name question gets it as
 * parent. The dialog must be constructed, then initialised, then executed.
 */
#include "editing/dialogs/OfflineEffectDialogs.h"

#include "editing/controllers/CLDControllerOfflineEffect.h"
#include "effects/views/CLDViewEffectOfflineMain.h"
#include "effects/views/EffectStages.h"
#include "platform/messages/Messages.h"
#include "platform/ui/Skin.h"
#include "platform/ui/stage/CZuStage.h"
#include "platform/ui/stage/CZuStageView.h"
#include "shell/common/MessageBox.h"
#include "shell/startup/CBrantwellApp.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <filesystem>

// Each pass either removes one trailing space character or returns, so the loop ends for every
// input, an empty name included. "Hall" followed by U+0020 and U+3000 has 8 bytes: the first pass
// cuts it to 5, the second to 4, the third returns "Hall".
std::string TrimPresetName(const std::string& name)
{
    // The three UTF-8 bytes of U+3000. The first is a lead byte, so in valid UTF-8 a match at the
    // end is one whole character and never the tail of another.
    static const std::string kIdeographicSpace = "\xE3\x80\x80";
    std::string out = name;
    for (;;) {
        if (!out.empty() && out.back() == ' ') {
            out.pop_back();
        } else if (out.size() >= kIdeographicSpace.size() &&
                   out.compare(out.size() - kIdeographicSpace.size(), kIdeographicSpace.size(), kIdeographicSpace) == 0) {
            out.resize(out.size() - kIdeographicSpace.size());
        } else {
            return out;
        }
    }
}

CDlgEffectRealtimeAskPreset::CDlgEffectRealtimeAskPreset(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Preset name");
    platform::ui::ApplySkin(*this);
    auto* layout = new QVBoxLayout(this);
    m_edit = new QLineEdit(this);
    m_edit->setMaxLength(kMaxLength);
    layout->addWidget(m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    // The edit starts empty and textChanged comes only with a change, so OK has to be disabled
    // here by hand.
    m_ok->setEnabled(false);
    layout->addWidget(buttons);
    // QDialog::accept is virtual, so this connection reaches the override below with its check for
    // an empty name.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_edit, &QLineEdit::textChanged, this, [this] { OnChange(); });
    // The handler captures this, which holds because the target is a member and goes with the
    // dialog. Every message is answered with 0, whether it cancels the dialog or not.
    m_target = std::make_unique<platform::MessageTarget>("CDlgEffectRealtimeAskPreset", [this](platform::Message& m) {
        if (m.id == kCommandMessage && m.wParam == IDCANCEL)
            reject();
        return platform::LResult{0};
    });
}

CDlgEffectRealtimeAskPreset::~CDlgEffectRealtimeAskPreset() = default;

platform::TargetHandle CDlgEffectRealtimeAskPreset::Target() const noexcept
{
    return m_target ? m_target->Handle() : platform::TargetHandle{};
}

void CDlgEffectRealtimeAskPreset::SetName(const std::string& name)
{
    m_edit->setText(QString::fromStdString(name));
    // setText emits no textChanged when the text is the same as before, so the name and the OK
    // button are brought up to date here in any case.
    OnChange();
}

void CDlgEffectRealtimeAskPreset::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_edit->setFocus();
    if (!m_told && m_message != 0 && platform::IsTarget(m_window))
        (void)platform::PostMessage(m_window, m_message, 0, Target().ToLParam());
    // Set on the first show even if nothing was posted, so a message or window given after that is
    // not told on a later show.
    m_told = true;
}

void CDlgEffectRealtimeAskPreset::OnChange()
{
    m_name = TrimPresetName(m_edit->text().toStdString());
    m_ok->setEnabled(!m_name.empty());
}

void CDlgEffectRealtimeAskPreset::accept()
{
    // The name is taken from the edit again, and an empty one leaves the dialog open, so a call to
    // accept that does not come from the OK button keeps the same rule.
    m_name = TrimPresetName(m_edit->text().toStdString());
    if (m_name.empty())
        return;
    QDialog::accept();
}

// The offline-effect screen's stage and what it asks of the dialog: the preview and
// presets go to the offline-effect controller, the end of the screen ends the dialog,
// and the "Help" button's commands also go to the main stage.
struct CDlgEffectOfflineZu::StageParts final : effectviews::IOfflineEffectController,
                                               effectviews::IEffectStageHost,
                                               platform::ui::stage::CZuCommandObserver {
    // The stage receives this object as its controller while the object is still being built. The
    // controller, help and dialog members are declared before the stage and are therefore already
    // set by then.
    StageParts(CLDControllerOfflineEffect& c, platform::ui::stage::CZuCommandObserver* h, QDialog& d)
        : controller(c), help(h), dialog(d), stage(this)
    {
        stage.SetHost(this);
    }
    // The destructor's body runs before the members are destroyed, so the stage still exists when
    // the observer is taken off it.
    ~StageParts() override { stage.RemoveCommandObserver(this); }

    HRESULT StartPreview(int) override { return controller.StartPreview(); }
    HRESULT StopPreview() override { return controller.StopPreview(); }
    double GetPreviewLength() override { return controller.GetPreviewLength(); }
    HRESULT SetPreviewBypass(int bypass) override { return controller.SetBypass(bypass); }
    HRESULT SetPreviewPosition(int percent) override { return controller.SeekPreview(percent); }
    HRESULT GetPresetNames(effectviews::Texts& names) override { return controller.GetPresetNames(names); }
    HRESULT SavePreset(std::string* name, platform::MessageId message) override
    {
        // A null name is turned down here because the controller takes the string by reference.
        return name != nullptr ? controller.SavePreset(*name, message) : E_INVALIDARG;
    }
    HRESULT DeletePreset(int index) override { return controller.DeletePreset(index); }
    HRESULT ApplyPreset(int index, bool* isUserPreset) override { return controller.LoadPreset(index, isUserPreset); }

    // done() ends the dialog's exec() with this code, which RunNoiseReduction turns into its own
    // result.
    void EndScreen(bool ok) override { dialog.done(ok ? QDialog::Accepted : QDialog::Rejected); }
    [[nodiscard]] platform::ui::stage::CZuStage* GetStage() const override
    {
        // The interface asks for a changeable stage from a const method, hence the cast; the stage
        // itself is not a const object.
        return const_cast<effectviews::CZuStageOfflineEffect*>(&stage);
    }

    // The Help button's commands: the main stage hears them too.
    bool OnCommand(const platform::ui::stage::CZuCommand& command) override
    {
        // Without a main stage the command counts as not handled.
        return help != nullptr && help->OnCommand(command);
    }

    CLDControllerOfflineEffect& controller;
    platform::ui::stage::CZuCommandObserver* help;
    QDialog& dialog;
    effectviews::CZuStageOfflineEffect stage;
    // Created with the dialog as Qt parent, but deleted by the dialog's destructor; null when the
    // layout was not loaded.
    platform::ui::stage::CZuStageView* view = nullptr;
    // True only after the stage's Create succeeded. The stage object exists either way, so Stage()
    // goes by this flag and not by the pointer.
    bool loaded = false;
};

CDlgEffectOfflineZu::CDlgEffectOfflineZu(CLDControllerOfflineEffect& controller,
                                         platform::ui::stage::CZuCommandObserver* help, QWidget* parent)
    : QDialog(parent), m_controller(controller)
{
    setWindowTitle("Noise reduction");
    platform::ui::ApplySkin(*this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The offline-effect screen's layout and images, as the program's settings name them.
    std::string xml, images;
    GetOfflineEffectLayoutPath(xml);
    GetImageDataPath(images);
    const std::filesystem::path file(xml);
    const std::filesystem::path imageFolder(images);
    m_stage = std::make_unique<StageParts>(controller, help, *this);
    std::error_code error;
    // With the error_code overload a failing file check gives false instead of an exception, and
    // the dialog falls back to the plain buttons. Create is not tried for a missing file.
    if (std::filesystem::exists(file, error) && SUCCEEDED(m_stage->stage.Create(file, imageFolder))) {
        m_stage->loaded = true;
        m_stage->view = new platform::ui::stage::CZuStageView(m_stage->stage, this);
        layout->addWidget(m_stage->view, 1);
        // The Help item is optional in the layout; the observer is added only when the stage has
        // one.
        if (m_stage->stage.FindItem("Help", "CZuItemButton") != nullptr)
            m_stage->stage.AddCommandObserver("Help", m_stage.get());
    } else {
        // Without the screen's layout the dialog still offers its two answers.
        layout->addStretch(1);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    }
    // Made after the stage view, so Qt stacks it above the view and the effect's editor is not
    // covered by the stage.
    m_anchor = new QWidget(this);
    m_anchor->setObjectName("Dummy");
    resize(kWidth, kHeight);
}

platform::ui::stage::CZuStage* CDlgEffectOfflineZu::Stage() const noexcept
{
    return m_stage && m_stage->loaded ? &m_stage->stage : nullptr;
}

// Null in three cases: the stage was not loaded, the item was not found, or it is of another type.
// Callers have to check.
effectviews::CLDViewEffectOfflineMain* CDlgEffectOfflineZu::View() const
{
    platform::ui::stage::CZuStage* stage = Stage();
    return stage != nullptr ? dynamic_cast<effectviews::CLDViewEffectOfflineMain*>(
                                  stage->FindItem("ViewEffectOfflineMain", "CLDViewEffectOfflineMain"))
                            : nullptr;
}

// Qt would delete the child view only in the QWidget destructor, which runs after the m_stage
// member is gone.
CDlgEffectOfflineZu::~CDlgEffectOfflineZu()
{
    // The stage's view goes before the stage it shows.
    if (m_stage)
        delete m_stage->view;
}

// The effect is prepared before its editor is opened, and the anchor has its place and width by
// then. winId() makes the anchor a native window, whose handle the editor is opened with. The
// results are dropped, so a failure in one step does not stop the following ones.
void CDlgEffectOfflineZu::Initialise()
{
    (void)m_controller.PrepareNoiseReduction(0, 0);
    // Centres the dialog on its parent: at 327 x 637 its own centre is (163, 318), so a parent
    // centre of (500, 400) puts the top left corner at (337, 82).
    if (parentWidget() != nullptr)
        move(parentWidget()->geometry().center() - rect().center());
    // The anchor sits at (25, 20), 276 pixels wide, inside the dialog.
    m_anchor->setGeometry(25, 20, 276, 0);
    (void)m_controller.OpenEffectEditor(static_cast<uintptr_t>(m_anchor->winId()));
    m_anchor->show();
    (void)m_controller.SetBypass(0);
}

void CDlgEffectOfflineZu::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The pointer is null until the constructor has made the anchor. Position and width stay fixed
    // whatever the dialog's new size is.
    if (m_anchor != nullptr)
        m_anchor->setGeometry(25, 20, 276, 0);
}

namespace {

class QtOfflineEffectDialogs final : public IOfflineEffectDialogs {
public:
    explicit QtOfflineEffectDialogs(platform::ui::stage::CZuCommandObserver* help) : m_help(help) {}
    // Blocks until the dialog ends and returns 1 for accepted, 2 for every other end. The parent
    // is the active window; when there is none, the dialog is not centred.
    int RunNoiseReduction(CLDControllerOfflineEffect& controller) override
    {
        CDlgEffectOfflineZu dialog(controller, m_help, QApplication::activeWindow());
        dialog.Initialise();
        // Set only after Initialise, so a notice that arrives during the set-up finds no open
        // dialog and is not delivered.
        m_open = &dialog;
        const int result = dialog.exec() == QDialog::Accepted ? 1 : 2;
        // The dialog lives on this function's stack, so the pointer must be cleared before the
        // return.
        m_open = nullptr;
        return result;
    }
    // On cancel it returns false and leaves the caller's name untouched. Outside a noise-reduction
    // run m_open is null and the question has no parent.
    bool AskPresetName(std::string& name, uint32_t notifyMessage) override
    {
        CDlgEffectRealtimeAskPreset dialog(m_open);
        dialog.SetNotifyMessage(notifyMessage);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        name = dialog.GetName();
        return true;
    }
    // Returns true only when a view was there to take the play time, so the caller can tell a
    // delivered notice from a dropped one.
    bool NotifyOfflineView(int first, int second) override
    {
        effectviews::CLDViewEffectOfflineMain* view = m_open != nullptr ? m_open->View() : nullptr;
        if (view == nullptr)
            return false;
        view->OnPlayTime(first, second);
        return true;
    }
    void NotifySleep() override
    {
        if (effectviews::CLDViewEffectOfflineMain* view = m_open != nullptr ? m_open->View() : nullptr)
            view->StopIfPlaying();
    }

private:
    platform::ui::stage::CZuCommandObserver* m_help;
    CDlgEffectOfflineZu* m_open = nullptr;
};

} // namespace

// The observer is kept as a plain pointer and handed to each noise-reduction dialog, so it has to
// outlive the returned object.
std::unique_ptr<IOfflineEffectDialogs> CreateQtOfflineEffectDialogs(platform::ui::stage::CZuCommandObserver* help)
{
    return std::make_unique<QtOfflineEffectDialogs>(help);
}
