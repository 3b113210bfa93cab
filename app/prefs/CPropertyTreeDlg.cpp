/*
 * Lets the user choose a page from a tree and shows it in one shared area of the dialog.
 * CPropertyTreeInfo entries describe the tree; on the first show InsertEntries turns them into
 * items that carry a page id, and m_pages maps that id to the page. A change of selection
 * validates and deactivates the old page, then creates the window of the new one on first use.
 * Apply, accept and reject deal only with pages that have a window, since a page never opened has
 * no controls to read. Page objects are not deleted here; only their windows are destroyed.
 */
#include "app/prefs/CPropertyTreeDlg.h"

#include "app/prefs/CPropertyTreePage.h"
#include "platform/ui/Skin.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

std::unique_ptr<CPropertyTreeInfo> CPropertyTreeInfo::Create(int pageId, std::string text)
{
    auto entry = std::make_unique<CPropertyTreeInfo>();
    entry->m_pageId = pageId;
    entry->m_text = std::move(text);
    return entry;
}

// The entry takes over the child and owns it from here on. The result is the index for GetChild,
// so the first child gives 0.
int CPropertyTreeInfo::AddChild(std::unique_ptr<CPropertyTreeInfo> child)
{
    m_children.push_back(std::move(child));
    return static_cast<int>(m_children.size()) - 1;
}

// Gives null for an index outside the children, negative ones included. The pointer is borrowed
// and lives as long as this entry.
CPropertyTreeInfo* CPropertyTreeInfo::GetChild(int index) const
{
    return index >= 0 && index < GetChildCount() ? m_children[static_cast<size_t>(index)].get() : nullptr;
}

CPropertyTreeDlg::CPropertyTreeDlg(int templateId, QWidget* parent)
    : QDialog(parent), m_tree(new QTreeWidget(this)), m_ok(new QPushButton(this)), m_cancel(new QPushButton(this)),
      m_apply(new QPushButton(this)), m_help(new QPushButton(this))
{
    platform::ui::SetControlId(*this, templateId);
    platform::ui::SetControlId(*m_tree, kTreeId);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    const std::pair<QPushButton*, int> buttons[] = {{m_ok, 1}, {m_cancel, 2}, {m_apply, 3}, {m_help, 9}};
    for (const auto& [button, id] : buttons) {
        platform::ui::SetControlId(*button, id);
        // Without this, Qt lets the focused button answer the Enter key. With it off, Enter in the
        // dialog goes to OK, the one default button.
        button->setAutoDefault(false);
        button->resize(82, 26);
    }
    m_ok->setText("OK");
    m_cancel->setText("Cancel");
    m_apply->setText("Apply");
    m_help->setText("Help");
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &CPropertyTreeDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CPropertyTreeDlg::reject);
    connect(m_apply, &QPushButton::clicked, this, [this] { (void)Apply(); });
    connect(m_help, &QPushButton::clicked, this, [this] { ShowHelp(); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &CPropertyTreeDlg::OnSelectionChanged);
    platform::ui::ApplySkin(*this);
}

// The pages are called through plain pointers here, so they have to outlive the dialog.
CPropertyTreeDlg::~CPropertyTreeDlg()
{
    DestroyPages();
}

void CPropertyTreeDlg::DestroyPages()
{
    for (auto& [id, page] : m_pages)
        page->DestroyPageWindow();
}

// Adding a second page under the same id replaces the first one in the map; the dialog never
// deletes either.
void CPropertyTreeDlg::AddPage(int templateId, CPropertyTreePage* page)
{
    m_pages[templateId] = page;
}

// Searches depth first and tests the entry itself before its children, so the first match in tree
// order wins when an id occurs twice.
CPropertyTreeInfo* CPropertyTreeDlg::FindTreeInfo(CPropertyTreeInfo* entry, int pageId)
{
    if (entry == nullptr)
        return nullptr;
    if (entry->GetPageId() == pageId)
        return entry;
    for (int i = 0; i < entry->GetChildCount(); ++i)
        if (CPropertyTreeInfo* found = FindTreeInfo(entry->GetChild(i), pageId))
            return found;
    return nullptr;
}

// Only records the id and does not touch the tree; SelectPage is the one that moves the selection.
// An id that is not in the tree is refused and the old one stays.
bool CPropertyTreeDlg::SetCurrentPage(int pageId)
{
    if (FindTreeInfo(m_root, pageId) == nullptr)
        return false;
    m_currentPage = pageId;
    return true;
}

CPropertyTreePage* CPropertyTreeDlg::GetCurrentPage() const
{
    const auto it = m_pages.find(m_currentPage);
    return it != m_pages.end() ? it->second : nullptr;
}

CPropertyTreePage* CPropertyTreeDlg::PageOf(QTreeWidgetItem* item) const
{
    if (item == nullptr)
        return nullptr;
    const auto it = m_pages.find(item->data(0, Qt::UserRole).toInt());
    return it != m_pages.end() ? it->second : nullptr;
}

QTreeWidgetItem* CPropertyTreeDlg::ItemOf(int pageId) const
{
    for (QTreeWidgetItemIterator it(m_tree); *it != nullptr; ++it)
        if ((*it)->data(0, Qt::UserRole).toInt() == pageId)
            return *it;
    return nullptr;
}

// The setup waits for the first show so that the title, captions, rectangles and entries can be
// set after construction. Later shows keep the tree and the pages as they are.
void CPropertyTreeDlg::showEvent(QShowEvent* event)
{
    if (!m_initialised) {
        m_initialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CPropertyTreeDlg::OnInitDialog()
{
    if (QWidget* label = platform::ui::FindControl(*this, kTreeLabelId)) {
        label->move(m_treeRect.left(), m_treeRect.top() - label->height());
        label->show();
    }
    setFixedSize(m_clientSize);
    m_tree->setGeometry(m_treeRect);
    if (!m_title.empty())
        setWindowTitle(QString::fromStdString(m_title));
    const std::pair<QPushButton*, const std::string*> captions[] = {
        {m_ok, &m_okText}, {m_cancel, &m_cancelText}, {m_apply, &m_applyText}, {m_help, &m_helpText}};
    for (const auto& [button, text] : captions)
        if (!text->empty())
            button->setText(QString::fromStdString(*text));
    if (m_root != nullptr && m_root->GetPageId() == m_currentPage)
        m_root->SetSelected(true);
    // The root entry itself gets no item: its children become the top level of the tree.
    QTreeWidgetItem* selected = m_root != nullptr ? InsertEntries(*m_root, nullptr) : nullptr;
    // Without a marked entry the first item is taken. Setting it as current emits
    // currentItemChanged, which creates and shows the first page; an empty tree leaves the page
    // area empty.
    if (selected == nullptr)
        selected = m_tree->topLevelItem(0);
    if (selected != nullptr) {
        for (QTreeWidgetItem* up = selected->parent(); up != nullptr; up = up->parent())
            up->setExpanded(true);
        m_tree->setCurrentItem(selected);
    }
    // Needed after the captions are set, because a longer text can widen a button and move its
    // neighbours.
    LayoutButtons();
}

// Returns the item of the marked entry, or null. With several marks the last one in tree order
// wins: if a parent and its second child are both marked, the child is returned, because the
// result from below replaces the parent.
QTreeWidgetItem* CPropertyTreeDlg::InsertEntries(const CPropertyTreeInfo& entry, QTreeWidgetItem* parent)
{
    QTreeWidgetItem* remembered = nullptr;
    for (int i = 0; i < entry.GetChildCount(); ++i) {
        const CPropertyTreeInfo& child = *entry.GetChild(i);
        auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, QString::fromStdString(child.GetText()));
        item->setData(0, Qt::UserRole, child.GetPageId());
        if (child.IsSelected())
            remembered = item;
        if (QTreeWidgetItem* below = InsertEntries(child, item))
            remembered = below;
        if (m_expandAll)
            item->setExpanded(true);
    }
    return remembered;
}

void CPropertyTreeDlg::OnSelectionChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    if (m_reverting)
        return;
    CPropertyTreePage* oldPage = PageOf(previous);
    if (oldPage != nullptr && oldPage->HasWindow() && !oldPage->Validate()) {
        // A refusing page keeps the selection.
        m_reverting = true;
        m_tree->setCurrentItem(previous);
        m_reverting = false;
        return;
    }
    // The old page is deactivated before the new one is activated. For pages with meters this
    // stops the input monitor first, so the stop cannot hit the monitoring the new page has just
    // asked for.
    if (oldPage != nullptr && oldPage->HasWindow())
        oldPage->OnActivatePage(false);
    if (CPropertyTreePage* page = PageOf(current)) {
        if (!page->HasWindow()) {
            page->CreatePageWindow(*this, m_pageRect.size());
            page->SetTreeItem(current);
        }
        page->OnActivatePage(true);
        page->Window()->setGeometry(m_pageRect);
        page->Window()->stackUnder(m_ok);
        page->Window()->show();
        // A title of the dialog's own wins over the captions of the pages.
        if (!m_title.empty())
            setWindowTitle(QString::fromStdString(m_title));
        else if (!page->GetCaption().empty())
            setWindowTitle(QString::fromStdString(page->GetCaption()));
        (void)SetCurrentPage(current->data(0, Qt::UserRole).toInt());
    }
    // Two tree items can carry the same page id. In that case the old and the new page are one
    // object, and hiding it would remove the page just shown.
    if (oldPage != nullptr && oldPage->HasWindow() && oldPage != PageOf(current))
        oldPage->Window()->hide();
    m_tree->setFocus();
    m_tree->update();
}

bool CPropertyTreeDlg::SelectPage(int pageId)
{
    QTreeWidgetItem* item = ItemOf(pageId);
    if (item == nullptr)
        return false;
    m_tree->setCurrentItem(item);
    // The old page may have refused the change and put the selection back, so the current item is
    // compared instead of assuming success.
    return m_tree->currentItem() == item;
}

bool CPropertyTreeDlg::Apply()
{
    // All opened pages are validated before the first one is applied, so a refusal on the last
    // page leaves the earlier ones unsaved too. The refusing page is brought to the front if it is
    // not the current one.
    for (auto& [id, page] : m_pages) {
        if (!page->HasWindow())
            continue;
        if (!page->Validate()) {
            if (id != m_currentPage)
                (void)SelectPage(id);
            return false;
        }
    }
    // Comes before the OnApply calls, so a page with meters has stopped its monitoring before it
    // stores its values and unregisters.
    if (CPropertyTreePage* current = GetCurrentPage(); current != nullptr && current->HasWindow())
        current->OnActivatePage(false);
    for (auto& [id, page] : m_pages)
        if (page->HasWindow())
            page->OnApply();
    return true;
}

void CPropertyTreeDlg::ShowHelp()
{
    if (CPropertyTreePage* page = GetCurrentPage())
        page->OnHelp();
}

void CPropertyTreeDlg::UpdateControls()
{
    for (auto& [id, page] : m_pages)
        if (page->HasWindow())
            page->UpdateControls();
}

// The dialog closes only when every opened page has passed its validation; otherwise it stays open
// on the refusal.
void CPropertyTreeDlg::accept()
{
    if (Apply())
        QDialog::accept();
}

// No validation here, so a page with invalid input cannot block the cancel. Each opened page gets
// OnCancel first, and then the current one is deactivated.
void CPropertyTreeDlg::reject()
{
    for (auto& [id, page] : m_pages)
        if (page->HasWindow())
            page->OnCancel();
    if (CPropertyTreePage* current = GetCurrentPage(); current != nullptr && current->HasWindow())
        current->OnActivatePage(false);
    QDialog::reject();
}

void CPropertyTreeDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutButtons();
}

void CPropertyTreeDlg::LayoutButtons()
{
    // x is the distance from the right edge, so the buttons are placed from right to left: Apply,
    // Help, Cancel, OK. With widths of 82, Apply ends 15 from the edge and Help 15 + 82 + 5 = 102
    // from it. A disabled button is skipped and leaves no gap.
    int x = 15;
    const int y = 10;
    for (QPushButton* button : {m_apply, m_help, m_cancel, m_ok}) {
        if (!button->isEnabled())
            continue;
        // Buttons only grow: a caption that needs more than the current width widens its button,
        // and a shorter one keeps it.
        const int width = std::max(button->width(), button->sizeHint().width());
        button->resize(width, button->height());
        button->move(this->width() - x - width, this->height() - y - button->height());
        x += width + 5;
    }
}
