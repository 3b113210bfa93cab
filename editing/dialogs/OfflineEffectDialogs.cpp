#include "editing/dialogs/OfflineEffectDialogs.h"

#include "editing/controllers/CLDControllerOfflineEffect.h"
#include "model/helpers/CBWRegistry.h"
#include "platform/module/Module.h"
#include "platform/ui/Skin.h"
#include "platform/ui/stage/CZuStage.h"
#include "platform/ui/stage/CZuStageView.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <filesystem>

std::string TrimPresetName(const std::string& name)
{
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
    m_ok->setEnabled(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_edit, &QLineEdit::textChanged, this, [this] { OnChange(); });
}

void CDlgEffectRealtimeAskPreset::OnChange()
{
    m_name = TrimPresetName(m_edit->text().toStdString());
    m_ok->setEnabled(!m_name.empty());
}

void CDlgEffectRealtimeAskPreset::accept()
{
    m_name = TrimPresetName(m_edit->text().toStdString());
    if (m_name.empty())
        return;
    QDialog::accept();
}

struct CDlgEffectOfflineZu::StageParts {
    platform::ui::stage::CZuStage stage;
    platform::ui::stage::CZuStageView* view = nullptr;
};

CDlgEffectOfflineZu::CDlgEffectOfflineZu(CLDControllerOfflineEffect& controller, QWidget* parent)
    : QDialog(parent), m_controller(controller)
{
    setWindowTitle("Noise reduction");
    platform::ui::ApplySkin(*this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The offline-effect screen's layout, when it is installed beside the program.
    CBWRegistry settings;
    settings.SetKey("Quenvar Corporation", "Marovane Loomdeck", "Settings");
    std::string xml = "Data/XML/QVLDOfflineEffect.xml";
    std::string images = "Data/Image";
    (void)settings.ReadString("XmlPathOfflineEffect", xml);
    (void)settings.ReadString("DataPath", images);
    const std::filesystem::path folder = platform::ProgramFolder();
    const std::filesystem::path file = std::filesystem::path(xml).is_absolute() ? std::filesystem::path(xml) : folder / xml;
    m_stage = std::make_unique<StageParts>();
    std::error_code error;
    if (std::filesystem::exists(file, error) && SUCCEEDED(m_stage->stage.Create(file, folder / images))) {
        m_stage->view = new platform::ui::stage::CZuStageView(m_stage->stage, this);
        layout->addWidget(m_stage->view, 1);
    } else {
        layout->addStretch(1);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_anchor = new QWidget(this);
    m_anchor->setObjectName("Dummy");
    resize(kWidth, kHeight);
}

CDlgEffectOfflineZu::~CDlgEffectOfflineZu() = default;

void CDlgEffectOfflineZu::Initialise()
{
    (void)m_controller.PrepareNoiseReduction(0, 0);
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
    if (m_anchor != nullptr)
        m_anchor->setGeometry(25, 20, 276, 0);
}

namespace {

class QtOfflineEffectDialogs final : public IOfflineEffectDialogs {
public:
    int RunNoiseReduction(CLDControllerOfflineEffect& controller) override
    {
        CDlgEffectOfflineZu dialog(controller);
        dialog.Initialise();
        return dialog.exec() == QDialog::Accepted ? 1 : 2;
    }
    bool AskPresetName(std::string& name, uint32_t notifyMessage) override
    {
        CDlgEffectRealtimeAskPreset dialog;
        dialog.SetNotifyMessage(notifyMessage);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        name = dialog.GetName();
        return true;
    }
};

} // namespace

std::unique_ptr<IOfflineEffectDialogs> CreateQtOfflineEffectDialogs()
{
    return std::make_unique<QtOfflineEffectDialogs>();
}
