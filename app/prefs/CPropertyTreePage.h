#pragma once
// The base of the preference pages. A page object lives for one run of the dialog; its
// window (a widget with the controls, their ids as object names) is made the first
// time its tree entry is selected, so a page never shown takes no part in validation,
// apply or cancel. The heading band at the top is drawn from the hidden control 1085
// (left and right text split at a tab). Controls exchange their values with the page
// explicitly (Exchange); a number out of range stays in its edit, shows the range
// message and refuses. UI thread only.

#include "shell/prefs/CLDControllerConfig.h"

#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <string>

class QLineEdit;
class QToolButton;
class QWidget;

// An edit with up and down buttons. The buttons step within the range; a typed number
// is never changed by the edit, so an out-of-range text reaches the range check.
class CRangeEdit final {
public:
    // Makes the edit (id editId) and its buttons (a box with id spinId) inside parent.
    CRangeEdit(QWidget& parent, int editId, int spinId);
    void SetRange(int low, int high) noexcept;
    void SetLimit(int characters);
    void SetValue(int value);
    // The number in the edit when it is one within the range; else shows the range
    // message, gives the edit the focus and returns false.
    [[nodiscard]] bool GetValue(int& value) const;
    void Step(int delta);
    void SetEnabled(bool enabled);
    [[nodiscard]] QLineEdit* Edit() const noexcept { return m_edit; }
    [[nodiscard]] QWidget* Spin() const noexcept { return m_spin; }

private:
    QLineEdit* m_edit;
    QWidget* m_spin;
    int m_low = 0;
    int m_high = 100;
};

class CPropertyTreePage {
public:
    static constexpr int kHeadingControl = 1085;
    static constexpr uint32_t kHeadingTextColor = 0xFFFFFF;
    static constexpr uint32_t kHeadingBandColor = 0x9B9B9B;

    CPropertyTreePage(int templateId, QWidget* parent);
    virtual ~CPropertyTreePage();
    CPropertyTreePage(const CPropertyTreePage&) = delete;
    CPropertyTreePage& operator=(const CPropertyTreePage&) = delete;

    [[nodiscard]] int GetTemplateId() const noexcept { return m_templateId; }
    void SetConfig(CLDControllerConfig* config) noexcept { m_config = config; }
    [[nodiscard]] CLDControllerConfig* GetConfig() const noexcept { return m_config; }
    void SetCaption(std::string caption) { m_caption = std::move(caption); }
    [[nodiscard]] const std::string& GetCaption() const noexcept { return m_caption; }
    void SetTreeItem(void* item) noexcept { m_treeItem = item; }
    [[nodiscard]] void* GetTreeItem() const noexcept { return m_treeItem; }

    // The page's window; null until CreatePageWindow.
    [[nodiscard]] QWidget* Window() const noexcept { return m_window; }
    [[nodiscard]] bool HasWindow() const noexcept { return m_window != nullptr; }
    // Makes the window inside parent at the size: the controls, the heading, then the
    // page's own initialisation. Nothing when it exists already.
    void CreatePageWindow(QWidget& parent, const QSize& size = QSize(460, 390));
    // Unregisters what the page registered, then deletes the window.
    void DestroyPageWindow();

    virtual void OnHelp();
    virtual void OnApply() {}
    virtual bool Validate() { return true; }
    virtual void OnActivatePage(bool shown) { (void)shown; }
    // Cancel of the dialog; a page never closes itself.
    virtual void OnCancel() {}
    // The enable rules of the controls; run after each change the user makes.
    virtual void UpdateControls() {}

    [[nodiscard]] const QString& HeadingLeft() const noexcept { return m_headingLeft; }
    [[nodiscard]] const QString& HeadingRight() const noexcept { return m_headingRight; }
    [[nodiscard]] const QRect& HeadingRect() const noexcept { return m_headingRect; }
    // Paints the heading band (the window's paint handler calls it).
    void PaintHeading(QWidget& window) const;

protected:
    // Adds the controls of the page's template to the window.
    virtual void BuildControls(QWidget& window) = 0;
    // Loads the page's values after the base initialisation.
    virtual void OnInitPage() {}
    // Called before the window is deleted: an input view unregisters here.
    virtual void OnDestroyWindow() {}
    [[nodiscard]] virtual const char* HelpTopic() const = 0;

    // The control with the id inside the window.
    [[nodiscard]] QWidget* Control(int id) const;
    template <class T>
    [[nodiscard]] T* ControlAs(int id) const
    {
        return dynamic_cast<T*>(Control(id));
    }
    void EnableControl(int id, bool enabled) const;
    void ShowControl(int id, bool shown) const;
    // The heading control 1085, with the page caption as its left text.
    void AddHeadingControl(QWidget& window, const QString& text);
    // A write of the page's values: shows 5002 (stop icon) on failure.
    static bool WriteOrReport(bool written);

private:
    void OnInitDialog();

    int m_templateId;
    QWidget* m_parent;
    CLDControllerConfig* m_config = nullptr;
    std::string m_caption;
    void* m_treeItem = nullptr;
    QWidget* m_window = nullptr;
    QString m_headingLeft, m_headingRight;
    QRect m_headingRect;
};

// The catalogue's text of an id, as a QString.
[[nodiscard]] QString CatalogueText(uint32_t id);
// Yes/No question (flags 0x34); true on Yes.
[[nodiscard]] bool AskYesNo(uint32_t textId);
