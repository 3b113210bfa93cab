#pragma once
// The preferences dialog: a tree of entries (control 1001) on the left, the page of the
// selected entry at the page rectangle, and OK (1), Cancel (2), Apply (3) and Help (9)
// laid out from the bottom-right corner. Pages are kept by template id; every walk
// over them goes in ascending id order and skips pages without a window. Leaving an
// entry validates its page (a refusal keeps the selection); Apply and OK validate every
// page, deactivate the current one and apply them all. UI thread only.

#include <QDialog>
#include <QRect>
#include <QSize>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CPropertyTreePage;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// One entry of the settings tree; the parent owns its children.
class CPropertyTreeInfo {
public:
    virtual ~CPropertyTreeInfo() = default;
    [[nodiscard]] static std::unique_ptr<CPropertyTreeInfo> Create(int pageId, std::string text);
    // Appends the child; its index.
    int AddChild(std::unique_ptr<CPropertyTreeInfo> child);
    [[nodiscard]] CPropertyTreeInfo* GetChild(int index) const;
    [[nodiscard]] int GetChildCount() const noexcept { return static_cast<int>(m_children.size()); }
    void SetText(std::string text) { m_text = std::move(text); }
    [[nodiscard]] const std::string& GetText() const noexcept { return m_text; }
    [[nodiscard]] int GetPageId() const noexcept { return m_pageId; }
    void SetSelected(bool selected) noexcept { m_selected = selected; }
    [[nodiscard]] bool IsSelected() const noexcept { return m_selected; }
    void DeleteChildren() { m_children.clear(); }

private:
    std::vector<std::unique_ptr<CPropertyTreeInfo>> m_children;
    std::string m_text;
    int m_pageId = 0;
    bool m_selected = false;
};

class CPropertyTreeDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTreeId = 1001;
    static constexpr int kTreeLabelId = 1992;

    CPropertyTreeDlg(int templateId, QWidget* parent);
    ~CPropertyTreeDlg() override;

    void SetTreeInfo(CPropertyTreeInfo* root) noexcept { m_root = root; }
    void SetTreeRect(int left, int top, int right, int bottom) { m_treeRect = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)); }
    void SetPageRect(int left, int top, int right, int bottom) { m_pageRect = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)); }
    void SetClientSize(int width, int height) { m_clientSize = QSize(width, height); }
    void SetTitle(std::string text) { m_title = std::move(text); }
    void SetOkText(std::string text) { m_okText = std::move(text); }
    void SetCancelText(std::string text) { m_cancelText = std::move(text); }
    void SetHelpText(std::string text) { m_helpText = std::move(text); }
    void SetApplyText(std::string text) { m_applyText = std::move(text); }
    [[nodiscard]] const std::string& GetTitle() const noexcept { return m_title; }
    void SetExpandAll(bool expand) noexcept { m_expandAll = expand; }
    // Enters (or replaces) the page under its id; not owned.
    void AddPage(int templateId, CPropertyTreePage* page);

    // Validates and applies every page with a window; false (the refusing page selected)
    // when one refuses.
    virtual bool Apply();
    virtual void ShowHelp();
    [[nodiscard]] static CPropertyTreeInfo* FindTreeInfo(CPropertyTreeInfo* entry, int pageId);
    bool SetCurrentPage(int pageId);
    [[nodiscard]] CPropertyTreePage* GetCurrentPage() const;
    [[nodiscard]] int GetCurrentPageId() const noexcept { return m_currentPage; }
    [[nodiscard]] QTreeWidget* Tree() const noexcept { return m_tree; }
    // Selects the tree entry of the page id, as a click would; false when refused or absent.
    bool SelectPage(int pageId);
    // Runs the enable rules of every page with a window.
    void UpdateControls();

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnInitDialog();
    QTreeWidgetItem* InsertEntries(const CPropertyTreeInfo& entry, QTreeWidgetItem* parent);
    void OnSelectionChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void LayoutButtons();
    void DestroyPages();
    [[nodiscard]] CPropertyTreePage* PageOf(QTreeWidgetItem* item) const;
    [[nodiscard]] QTreeWidgetItem* ItemOf(int pageId) const;

    QTreeWidget* m_tree;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_apply;
    QPushButton* m_help;
    std::map<int, CPropertyTreePage*> m_pages;
    std::string m_title, m_okText, m_cancelText, m_helpText, m_applyText;
    QRect m_treeRect{10, 10, 180, 390};
    QRect m_pageRect{200, 10, 440, 390};
    QSize m_clientSize{650, 440};
    CPropertyTreeInfo* m_root = nullptr;
    int m_currentPage = 0;
    bool m_expandAll = false;
    bool m_initialised = false;
    bool m_reverting = false;
};
