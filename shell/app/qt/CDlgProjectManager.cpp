/*
 * Fills one list with the model's project folders and a second one with the project files of the
 * selected folder. A selection change empties the file list, disables Delete and starts a timer;
 * when it runs out, ShowSelectedFolder lists the files and decides whether Delete is enabled. A
 * successful delete goes back through FillList, which rebuilds the rows from the model. Row
 * numbers double as indexes into the model's entries, so the two must stay in the same order.
 */
#include "shell/app/qt/CDlgProjectManager.h"

#include "shell/common/MessageBox.h"
#include "shell/stage/CHelpTopicRef.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

CDlgProjectManager::CDlgProjectManager(CLDControllerProject& controller, QWidget* parent)
    : QDialog(parent), m_model(controller), m_list(new QTreeWidget(this)), m_tree(new QTreeWidget(this)),
      m_delete(new QPushButton(tr("&Delete"), this))
{
    const std::string title = LoadMessageText(57344);
    // LoadMessageText gives an empty text when no message sink is installed or the id is unknown,
    // so the window still gets a title.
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
    // Each change restarts the 500 ms wait: changes at 0, 200 and 400 ms lead to one listing at
    // about 900 ms. Delete is disabled meanwhile, because the new folder's files have not been
    // read yet.
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, [this] {
        m_tree->clear();
        m_delete->setEnabled(false);
        m_rest.start();
    });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    connect(help, &QPushButton::clicked, this, [this] {
        if (CHelpTopicRef* ref = GetHelpTopicRef())
            (void)ref->ShowHelp(this, kProgramHelpMap, "ID_CONVERTPROJECT");
    });
    // Comes last because it uses both lists and the button; it also leaves Delete disabled at the
    // start.
    FillList();
}

// The row of the first selected item, or -1 without a selection. FillList adds one row per entry
// in order, so the row is also the entry's index.
int CDlgProjectManager::Selected() const
{
    const QList<QTreeWidgetItem*> items = m_list->selectedItems();
    return items.isEmpty() ? -1 : m_list->indexOfTopLevelItem(items.front());
}

void CDlgProjectManager::FillList()
{
    // A wait begun for the old rows must not end on the new ones.
    m_rest.stop();
    m_list->clear();
    m_tree->clear();
    for (const CProjectManagerModel::Entry& entry : m_model.Entries()) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, QString::fromStdString(entry.title));
        item->setText(1, QString::fromStdString(CProjectManagerModel::SizeText(entry.sizeKB)));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    m_delete->setEnabled(false);
}

void CDlgProjectManager::ShowSelectedFolder()
{
    m_rest.stop();
    m_tree->clear();
    const int index = Selected();
    // The check must precede the cast below, where -1 would become a huge index.
    if (index < 0)
        return;
    const std::vector<std::string> files = m_model.ProjectFiles(static_cast<size_t>(index));
    for (const std::string& file : files)
        new QTreeWidgetItem(m_tree, {QString::fromStdString(file)});
    // Only a folder that holds projects is offered for deleting.
    m_delete->setEnabled(!files.empty());
}

void CDlgProjectManager::OnDelete()
{
    const int index = Selected();
    if (index < 0)
        return;
    // Any other result leaves the rows and the selection as they were.
    if (m_model.Delete(static_cast<size_t>(index)) == CProjectManagerModel::DeleteResult::Deleted)
        FillList();
}
