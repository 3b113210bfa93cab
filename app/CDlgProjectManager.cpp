/*
 * Lets the user look through the project folders, delete one or convert the projects in it.
 * Selecting a row empties the tree at once and starts a short timer; when it runs out, the
 * folder's projects are loaded into m_loaded and shown with their sections. Rows of the list are
 * indices into the model's entries, and the tree's top items carry indices into m_loaded, so each
 * pair has to be rebuilt together. A successful deletion or conversion goes back through FillList,
 * which starts over from the model.
 */
#include "app/CDlgProjectManager.h"

#include "model/play/CBwPlayList.h"
#include "model/project/CLDProject.h"
#include "output/work/WorkFolders.h"
#include "shell/common/MessageBox.h"
#include "shell/controllers/CLDModelProject.h"
#include "shell/stage/CHelpTopicRef.h"
#include "shell/startup/CBrantwellApp.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <filesystem>

namespace {

// The section texts of a loaded project: name (or text 13003) and length.
void AddSections(QTreeWidgetItem& root, ILDProject& project)
{
    // Sections are known only for this project class. Any other project, or one without a play
    // list, shows its top line alone.
    auto* model = dynamic_cast<CLDModelProject*>(&project);
    CBwPlayList* list = model != nullptr ? model->Model().GetPlayer() : nullptr;
    if (list == nullptr)
        return;
    int count = 0;
    (void)list->GetItemCount(count);
    const int rate = project.GetAudioFormat().rate;
    for (int i = 0; i < count; ++i) {
        double start = 0, end = 0;
        (void)list->GetSectionTimes(i, start, end);
        std::string name = list->GetSectionName(i);
        if (name.empty())
            name = LoadMessageText(13003);
        std::string length;
        (void)FormatPlayTime(length, static_cast<int32_t>(end - start), rate);
        // Filled by hand, name first and length second. With "%s (%s)", "Intro" and "0:42" the
        // result is "Intro (0:42)". The second search starts behind the inserted name, so a "%s"
        // within a name is not taken for the placeholder.
        std::string filled = LoadMessageText(12021);
        const size_t first = filled.find("%s");
        if (first != std::string::npos) {
            filled.replace(first, 2, name);
            const size_t second = filled.find("%s", first + name.size());
            if (second != std::string::npos)
                filled.replace(second, 2, length);
        } else {
            filled = name + "  " + length;
        }
        new QTreeWidgetItem(&root, {QString::fromStdString(filled)});
    }
}

// Falls back to the bare project name when the text is missing. Mode 2, which OnConvert treats as
// DSD, has a text of its own.
std::string RootText(ILDProject& project)
{
    const LDAudioFormat format = project.GetAudioFormat();
    std::string text = LoadMessageText(project.GetMode() == 2 ? 12020 : 12019);
    if (text.empty())
        return project.GetName();
    const std::string values[] = {project.GetName(), std::to_string(format.bits), std::to_string(format.rate)};
    size_t next = 0;
    // The values go in by position, whatever the letter: name, bits, rate. "%s, %d bit, %d Hz"
    // becomes "Demo, 16 bit, 44100 Hz". Continuing behind each inserted value keeps a percent sign
    // in the name from being read as a placeholder, and a percent sign without s or d stays as it
    // is.
    for (size_t at = text.find('%'); at != std::string::npos && next < 3; at = text.find('%', at)) {
        if (at + 1 < text.size() && (text[at + 1] == 's' || text[at + 1] == 'd')) {
            text.replace(at, 2, values[next]);
            at += values[next++].size();
        } else {
            ++at;
        }
    }
    return text;
}

} // namespace

CDlgProjectManager::CDlgProjectManager(CLDControllerProject& controller, QWidget* parent,
                                       std::unique_ptr<CLDControllerConvert> convert)
    : QDialog(parent), m_model(controller), m_list(new QTreeWidget(this)), m_tree(new QTreeWidget(this)),
      m_delete(new QPushButton(tr("&Delete"), this)), m_convert(new QPushButton(tr("Con&vert..."), this)),
      m_convertController(std::move(convert))
{
    m_delete->setObjectName("1032");
    m_convert->setObjectName("1106");
    // Decided once for the life of the dialog. Whether a visible button can be pressed changes
    // later, in UpdateButtons.
    m_convert->setVisible(IsDSDAvailable() && m_convertController != nullptr);
    m_convert->setEnabled(false);
    const std::string title = LoadMessageText(57344);
    setWindowTitle(QString::fromStdString(title.empty() ? std::string("Marovane Loomdeck") : title));
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({tr("Project"), tr("Disk")});
    m_list->setRootIsDecorated(false);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->setHeaderHidden(true);
    auto* close = new QPushButton(tr("&Close"), this);
    auto* help = new QPushButton(tr("&Help"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_delete);
    buttons->addWidget(m_convert);
    buttons->addStretch();
    buttons->addWidget(help);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 3);
    layout->addWidget(m_tree, 2);
    layout->addLayout(buttons);
    resize(560, 480);
    setMinimumSize(400, 320);

    // The tree follows the selection only once it has rested for half a second.
    m_rest.setSingleShot(true);
    m_rest.setInterval(500);
    connect(&m_rest, &QTimer::timeout, this, [this] { ShowSelectedFolder(); });
    // Each change restarts the timer, so running through the list with the arrow keys loads only
    // the folder where it stops. Clearing at once keeps Convert from acting on the projects of the
    // row just left.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        ClearTree();
        m_rest.start();
    });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_convert, &QPushButton::clicked, this, [this] { OnConvert(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    connect(help, &QPushButton::clicked, this, [this] {
        if (CHelpTopicRef* ref = GetHelpTopicRef())
            (void)ref->ShowHelp(this, kProgramHelpMap, "ID_CONVERTPROJECT");
    });
    FillList();
}

// The projects may have been made by the conversion controller, so they are released here while it
// surely still exists, whatever the order of the members.
CDlgProjectManager::~CDlgProjectManager()
{
    m_rest.stop();
    m_tree->clear();
    m_loaded.clear();
}

// Called after construction, since the constructor does not take the manager. Null is allowed and
// keeps Convert disabled.
void CDlgProjectManager::SetDSDManager(CBWDSDProcessManager* manager)
{
    m_dsdManager = manager;
    if (manager != nullptr && m_convertController)
        (void)m_convertController->SetDSDProcess(manager);
    UpdateButtons();
}

// The tree items hold positions in m_loaded, so neither may be emptied without the other.
void CDlgProjectManager::ClearTree()
{
    m_tree->clear();
    m_loaded.clear();
    UpdateButtons();
}

void CDlgProjectManager::UpdateButtons()
{
    const bool ready = Selected() >= 0 && !m_loaded.empty();
    m_convert->setEnabled(ready && m_dsdManager != nullptr && m_convertController != nullptr);
}

// The row number doubles as the index into the model's entries. That holds because FillList adds
// the rows in the model's order; sorting the list would break it.
int CDlgProjectManager::Selected() const
{
    const QList<QTreeWidgetItem*> items = m_list->selectedItems();
    return items.isEmpty() ? -1 : m_list->indexOfTopLevelItem(items.front());
}

void CDlgProjectManager::FillList()
{
    m_rest.stop();
    m_list->clear();
    ClearTree();
    for (const CProjectManagerModel::Entry& entry : m_model.Entries()) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, QString::fromStdString(entry.title));
        item->setText(1, QString::fromStdString(CProjectManagerModel::SizeText(entry.sizeKB)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    m_delete->setEnabled(false);
}

// Loads each project file of the selected folder. Delete depends on the files found and not on
// those that loaded, so a folder whose projects cannot be read can still be deleted.
void CDlgProjectManager::ShowSelectedFolder()
{
    m_rest.stop();
    ClearTree();
    const int index = Selected();
    if (index < 0)
        return;
    const std::vector<std::string> files = m_model.ProjectFiles(static_cast<size_t>(index));
    const std::filesystem::path folder = m_model.Entries()[static_cast<size_t>(index)].path;
    for (const std::string& file : files) {
        std::unique_ptr<ILDProject> project = LoadProject((folder / file).string());
        if (!project) {
            // A file that does not load is listed by name without an index, which is how OnConvert
            // tells it from a loaded project.
            new QTreeWidgetItem(m_tree, {QString::fromStdString(file)});
            continue;
        }
        auto* root = new QTreeWidgetItem(m_tree, {QString::fromStdString(RootText(*project))});
        // Taken before the project is appended, so it equals the place the project is about to
        // get. If the second of three files fails, the first and third carry 0 and 1.
        root->setData(0, Qt::UserRole, static_cast<int>(m_loaded.size()));
        AddSections(*root, *project);
        root->setExpanded(true);
        m_loaded.push_back(std::move(project));
    }
    // Only a folder that holds projects is offered for deleting.
    m_delete->setEnabled(!files.empty());
    UpdateButtons();
}

void CDlgProjectManager::OnConvert()
{
    const int index = Selected();
    if (index < 0 || m_loaded.empty() || !m_convertController)
        return;
    // Up to the first DSD project: PCM projects of more than two channels cannot be
    // converted and leave the list; the others stay as they are.
    std::vector<ILDProject*> convertible;
    // Stays false only when every loaded project is PCM with more than two channels. For stereo
    // PCM, six-channel PCM, DSD and six-channel PCM in that order, the list becomes the first,
    // third and fourth.
    bool canConvert = false;
    size_t i = 0;
    for (; i < m_loaded.size(); ++i) {
        ILDProject& project = *m_loaded[i];
        if (project.GetMode() == 2) {
            canConvert = true;
            break;
        }
        if (project.GetAudioFormat().channels > 2)
            continue;
        canConvert = true;
        convertible.push_back(&project);
    }
    // Goes on from where the first loop stopped, so the first DSD project and all after it are
    // added without a channel test.
    for (; i < m_loaded.size(); ++i)
        convertible.push_back(m_loaded[i].get());
    if (!canConvert) {
        (void)ShowMessageId(12030, MB_ICONINFORMATION);
        return;
    }
    if (m_model.IsCurrentProjectFolder(static_cast<size_t>(index))) {
        (void)ShowMessageId(12028, MB_ICONEXCLAMATION);
        return;
    }
    // Offers the project chosen in the tree. Skipped projects shift the positions, so the index
    // into m_loaded cannot be used directly and the match is made by name; the first of equal
    // names wins, and 0 remains when nothing matches.
    int preselect = 0;
    if (QTreeWidgetItem* item = m_tree->currentItem()) {
        // Only top items carry an index, so a selected section leads up to its project.
        while (item->parent() != nullptr)
            item = item->parent();
        const QVariant held = item->data(0, Qt::UserRole);
        if (held.isValid() && held.toInt() >= 0 && static_cast<size_t>(held.toInt()) < m_loaded.size()) {
            const std::string name = m_loaded[static_cast<size_t>(held.toInt())]->GetName();
            for (size_t p = 0; p < convertible.size(); ++p)
                if (convertible[p]->GetName() == name) {
                    preselect = static_cast<int>(p);
                    break;
                }
        }
    }
    // The list holds borrowed pointers into m_loaded. They stay valid during the setup, but
    // FillList destroys the projects, so it has to come afterwards.
    if (m_convertController->RunConvertSetup(this, convertible, preselect))
        FillList();
}

// Null means the file could not be loaded, and the caller then shows just its name.
std::unique_ptr<ILDProject> CDlgProjectManager::LoadProject(const std::string& path)
{
    if (m_convertController)
        return m_convertController->LoadProject(path);
    // Without a conversion the tree still shows what the files hold.
    auto project = std::make_unique<CLDModelProject>();
    if (FAILED(project->Load(path)))
        return nullptr;
    return project;
}

void CDlgProjectManager::OnDelete()
{
    const int index = Selected();
    if (index < 0)
        return;
    // With any other result the list, the selection and the loaded projects stay as they were.
    if (m_model.Delete(static_cast<size_t>(index)) == CProjectManagerModel::DeleteResult::Deleted)
        FillList();
}
