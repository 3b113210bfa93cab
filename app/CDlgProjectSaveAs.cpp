/*
 * Turns a typed project name and folder into one project file path. The constructor fills both
 * fields from the controller's project; for a new project each change of the name runs
 * OnNameChanged, which rewrites the folder field. accept checks the name, builds the path and asks
 * before an existing file is replaced. Only then is the path stored and the dialog closed, so a
 * refused OK leaves it open for another try.
 */
#include "app/CDlgProjectSaveAs.h"

#include "model/helpers/PathHelpers.h"
#include "output/work/WorkFolders.h"
#include "platform/ui/CByteLimitEdit.h"
#include "platform/ui/Skin.h"
#include "shell/common/MessageBox.h"
#include "shell/controllers/CLDControllerProject.h"
#include "shell/stage/CHelpTopicRef.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

CDlgProjectSaveAs::CDlgProjectSaveAs(CLDControllerProject& controller, QWidget* parent)
    : QDialog(parent), m_name(new platform::ui::CByteLimitEdit(this)), m_folder(new QLineEdit(this))
{
    const std::string title = LoadMessageText(57344);
    setWindowTitle(QString::fromStdString(title));
    platform::ui::ApplySkin(*this);
    m_name->setObjectName("1098");
    m_folder->setObjectName("1994");
    auto* form = new QFormLayout;
    form->addRow(tr("Project name:"), m_name);
    form->addRow(tr("Folder:"), m_folder);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    buttons->button(QDialogButtonBox::Help)->setObjectName("57670");
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    resize(480, 130);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
    connect(buttons, &QDialogButtonBox::helpRequested, this, [this] {
        if (CHelpTopicRef* ref = GetHelpTopicRef())
            (void)ref->ShowHelp(this, kProgramHelpMap, "ID_SAVEPROJECT");
    });

    ILDProject* project = controller.GetProject();
    m_newProject = controller.IsNewProject();
    if (!m_newProject) {
        if (project != nullptr)
            m_folder->setText(QString::fromStdString(project->GetFolder()));
    } else if (FAILED(GetWorkDirectory(m_workDirectory))) {
        // Without a work directory the dialog starts without a folder or limit.
        m_workDirectory.clear();
        // This road also skips the name from the project and the textChanged connection below, so
        // the folder field holds just what the user types.
        return;
    }
    m_name->SetLimitText(80);
    if (project != nullptr)
        m_name->setText(QString::fromStdString(project->GetName()));
    connect(m_name, &QLineEdit::textChanged, this, [this] { OnNameChanged(); });
    // The name was set before the connection was made, so the folder for it is worked out here
    // once by hand.
    OnNameChanged();
}

std::string CDlgProjectSaveAs::GetName() const
{
    return m_name->text().toStdString();
}

void CDlgProjectSaveAs::OnNameChanged()
{
    if (!m_newProject || m_workDirectory.empty())
        return;
    std::string name = GetName();
    // Only the folder's copy of the name is made valid; the name field keeps what was typed, and
    // accept judges that text by itself.
    MakeValidFileName(name);
    std::string folder = PathWithBackslash(m_workDirectory) + name;
    // With an empty name the path is the work directory itself, which is not a name to make
    // unique.
    if (!name.empty())
        (void)MakeUniqueFileName(folder);
    m_folder->setText(QString::fromStdString(folder));
}

void CDlgProjectSaveAs::accept()
{
    const std::string name = GetName();
    const std::string folder = m_folder->text().toStdString();
    if (name.empty())
        return;
    if (name.find_first_not_of(" \t") == std::string::npos) {
        (void)ShowMessageId(12011, MB_ICONEXCLAMATION);
        return;
    }
    // "." and ".." name the folder itself or its parent, and any name of dots alone
    // would make a hidden folder and file.
    if (ContainsInvalidFileNameChar(name) || name.find_first_not_of('.') == std::string::npos) {
        (void)ShowMessageId(12010, MB_ICONEXCLAMATION);
        return;
    }
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    // The fallback keeps the path from ending in a bare dot. Folder "/work/Song" with the name
    // "Song" and the extension "smp" gives "/work/Song/Song.smp".
    std::string extension = LoadMessageText(1);
    if (extension.empty())
        extension = "smp";
    const std::string chosen = path + name + "." + extension;
    // Another project's file is replaced only when the user says so.
    std::error_code ec;
    if (std::filesystem::exists(chosen, ec) &&
        ShowMessageId(12042, MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return;
    m_path = chosen;
    QDialog::accept();
}
